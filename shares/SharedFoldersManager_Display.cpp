/*
 * Builds a file's one-line description from the bitrate, bitrate mode and length stored for it,
 * leaving out what is missing.
 */
#include "shares/SharedFoldersManager.h"

#include "store/base/GeneralFunctions.h"

namespace {

constexpr char kVbrMode[] = "vbr";
constexpr char kCbrMode[] = "cbr";

}

QString SharedFoldersManager::GetFileItemDisplayString(ItemPtr i_file)
{
    QString l_text;
    const ItemPtr l_bitrate = i_file["bitrate"];
    if (l_bitrate.IsNotNull())
        l_text = QString::number(l_bitrate.AsInt());
    const std::string l_mode = i_file["bitrate_mode"].AsStdString();
    if (l_mode == kVbrMode)
        l_text += QStringLiteral(" VBR");
    else if (l_mode == kCbrMode)
        l_text += QStringLiteral(" CBR");
    // A bitrate of 192 with mode cbr gives "192 CBR" before the length; with neither, the text
    // starts with the comma.
    const ItemPtr l_length = i_file["length_seconds"];
    if (l_length.IsNotNull())
        l_text += QStringLiteral(", ") + FormatSeconds(l_length.AsInt64());
    return l_text;
}
