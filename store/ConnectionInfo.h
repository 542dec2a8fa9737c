#pragma once

#include "store/ItemPtr.h"

// The argument of every connection and disconnection event: the item whose event it is, then its
// partner.
struct ConnectionInfo
{
    ConnectionInfo() = default;
    ConnectionInfo(ItemPtr i_item, ItemPtr i_connectedItem)
        : m_item(i_item)
        , m_connectedItem(i_connectedItem)
    {}

    ItemPtr m_item;
    ItemPtr m_connectedItem;
};
