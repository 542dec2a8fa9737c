#include "shares/SharedFoldersManager.h"

void SharedFoldersManager::GetSharedFilesAsUserShare(QString i_user, FileInfoMap& o_folders,
                                                     AttributeTranslationTable& o_table)
{
    // Which folders a user may see is not decided here yet: the listing offers nothing until it is.
    Q_UNUSED(i_user);
    Q_UNUSED(o_folders);
    Q_UNUSED(o_table);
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
