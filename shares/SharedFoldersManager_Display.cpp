#include "shares/SharedFoldersManager.h"

namespace {

constexpr char kVbrMode[] = "vbr";
constexpr char kCbrMode[] = "cbr";
constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kSecondsPerDay = 86400;

QString LengthText(qint64 i_seconds)
{
    const qint64 l_days = i_seconds / kSecondsPerDay;
    const qint64 l_hours = i_seconds % kSecondsPerDay / kSecondsPerHour;
    const qint64 l_minutes = i_seconds % kSecondsPerHour / kSecondsPerMinute;
    const qint64 l_seconds = i_seconds % kSecondsPerMinute;
    QString l_text;
    if (l_days > 0)
        l_text += QStringLiteral("%1d").arg(l_days);
    if (l_days > 0 || l_hours > 0)
        l_text += QStringLiteral("%1h").arg(l_hours);
    return l_text + QStringLiteral("%1m%2s").arg(l_minutes).arg(l_seconds);
}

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
    const ItemPtr l_length = i_file["length_seconds"];
    if (l_length.IsNotNull())
        l_text += QStringLiteral(", ") + LengthText(l_length.AsInt64());
    return l_text;
}
