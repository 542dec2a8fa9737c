#include "store/TypeSnapshot.h"

#include "store/Type.h"
#include "store/ValueIndex.h"

void TypeSnapshot::Take(const Type* ip_type)
{
    // The last snapshot's memory is reused: a walk takes one type after another.
    ip_type->CopyItemSlots(m_slots);
    m_next = 0;
}

Item* TypeSnapshot::Next()
{
    while (m_next < m_slots.size()) {
        if (Item* const lp_item = ValueIndex::ItemInSlot(m_slots[m_next++]))
            return lp_item;
    }
    return nullptr;
}

void TypeSnapshot::Clear()
{
    std::vector<quintptr>().swap(m_slots);
    m_next = 0;
}
