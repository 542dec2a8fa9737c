/*
 * Takes a share apart from the bottom up, one file or folder per pass, with the share itself last.
 * Each pass starts again from m_share, so Remove can stop after any of them and be called again
 * until it returns true.
 */
#include "shares/UserShareRemoval.h"

#include "store/graph/Item.h"
#include "store/base/SliceBudget.h"
#include "store/Store.h"
#include "store/graph/Type.h"
#include "store/graph/TypeItemsMap.h"

#include <vector>

UserShareRemoval::UserShareRemoval(ItemPtr i_share)
    : m_share(i_share)
{}

bool UserShareRemoval::Remove(SliceBudget& io_budget)
{
    while (m_share.IsNotNull()) {
        const ItemPtr l_folder = m_share["user_share_folder"];
        if (l_folder.IsNull()) {
            m_share.Remove();
            m_share = ItemPtr();
            break;
        }
        const ItemPtr l_file = l_folder["user_share_file"];
        if (l_file.IsNotNull())
            RemoveWithWhatOnlyItHeld(l_file);
        else {
            l_folder.GetItems("user_share_folder_parent").Remove();
            l_folder.GetItems("user_share_folder_child").Remove();
            RemoveWithWhatOnlyItHeld(l_folder);
        }
        // Spending comes after the removal, so a call makes progress even on a spent budget.
        if (!io_budget.Spend())
            return m_share.IsNull();
    }
    return true;
}

void UserShareRemoval::RemoveWithWhatOnlyItHeld(ItemPtr i_item)
{
    // Removed items stay readable until the outermost store operation ends.
    const Data::Operation l_operation(&d);
    std::vector<ItemPtr> l_held;
    const TypeItemsMap& l_connections = i_item.GetItem()->Connections();
    for (TypeItemsMap::Iterator l_entry = l_connections.Begin(); l_entry != l_connections.End(); ++l_entry) {
        const std::string& l_type = l_entry.GetType()->Name();
        // Folders and the share are left out because Remove takes them itself once they are empty.
        if (l_type != "user_share_folder" && l_type != "user_share")
            l_held.insert(l_held.end(), l_entry.Set()->begin(), l_entry.Set()->end());
    }
    // The connected items are gathered before this removal and tested after it: one still
    // connected elsewhere stays, as does a root, and one gathered twice is removed once.
    i_item.Remove();
    for (const ItemPtr& l_item : l_held) {
        if (!l_item.GetItem()->IsRemoved() && l_item.IsDisconnectedFromAll() &&
            l_item.GetType()->GetPrimacy() != PrimacyRoot)
            l_item.Remove();
    }
}
