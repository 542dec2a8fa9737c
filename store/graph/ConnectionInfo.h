#pragma once

#include "store/graph/ItemPtr.h"

// The argument of every connection and disconnection event: the item whose event it is, then its
// partner, and whether a link changed (a disconnection of two items never connected is told in full
// too, with false).
struct ConnectionInfo
{
    ConnectionInfo() = default;
    ConnectionInfo(ItemPtr i_item, ItemPtr i_connectedItem, bool i_linkChanged = true)
        : m_item(i_item)
        , m_connectedItem(i_connectedItem)
        , m_linkChanged(i_linkChanged)
    {}

    ItemPtr m_item;
    ItemPtr m_connectedItem;
    bool m_linkChanged = true;
};
