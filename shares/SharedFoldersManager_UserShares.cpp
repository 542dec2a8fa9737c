#include "shares/SharedFoldersManager.h"

#include "store/GeneralFunctions.h"

void SharedFoldersManager::GetSharedFilesAsUserShare(QString i_user, FileInfoMap& o_folders,
                                                     AttributeTranslationTable& o_table)
{
    // Which folders a user may see is not decided here yet: the listing offers nothing until it is.
    Q_UNUSED(i_user);
    Q_UNUSED(o_folders);
    Q_UNUSED(o_table);
}

QString SharedFoldersManager::GetFileItemDisplayString(ItemPtr i_file) const
{
    QString l_text;
    const ItemPtr l_bitrate = i_file["bitrate"];
    if (l_bitrate.IsNotNull())
        l_text = l_bitrate.AsString();
    const ItemPtr l_mode = i_file["bitrate_mode"];
    if (l_mode.IsNotNull() && l_mode.AsStdString() == "vbr")
        l_text += QStringLiteral(" VBR");
    else if (l_mode.IsNotNull() && l_mode.AsStdString() == "cbr")
        l_text += QStringLiteral(" CBR");
    const ItemPtr l_length = i_file["length_seconds"];
    if (l_length.IsNotNull())
        l_text += QStringLiteral(", ") + FormatSeconds(l_length.AsInt64());
    return l_text;
}

void SharedFoldersManager::RemoveUserShare(QString i_user)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    const ItemPtr l_share = l_user["user_share"];
    if (l_share.IsNull())
        return;
    const ItemSet l_folders = l_share.GetItems("user_share_folder");
    l_folders.GetItems("user_share_file").Remove();
    l_folders.Remove();
    l_share.Remove();
    d.RemoveDisconnectedItems();
}
