/*
 * Reads a shared root's visibility out of the store into a plain struct that a test can check
 * field by field.
 */
#pragma once

#include "store/graph/ItemPtr.h"
#include "store/graph/ItemSet.h"

#include <QStringList>

namespace TestSupport {

// Who may see a shared root, as the store holds it.
struct ShareAccess
{
    bool m_public = false;
    bool m_userList = false;
    QStringList m_groups;
};

inline ShareAccess AccessOf(ItemPtr i_root)
{
    ShareAccess l_access;
    l_access.m_public = i_root.IsConnected("shared_public");
    l_access.m_userList = i_root.IsConnected("shared_userlist");
    for (const ItemPtr l_group : i_root.GetItems("user_list_group"))
        l_access.m_groups.append(l_group.AsString());
    // Sorted so that the result doesn't depend on the order the store gives.
    l_access.m_groups.sort();
    return l_access;
}

}
