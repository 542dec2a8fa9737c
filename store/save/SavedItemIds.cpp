#include "store/save/SavedItemIds.h"

#include "store/memory/ItemRegion.h"
#include "store/memory/MappedAllocator.h"

namespace {

const size_t g_minimumCapacity = 64;

// Filled to three quarters at most, so that a probe rarely runs past a few slots.
size_t CapacityFor(size_t i_count)
{
    size_t l_capacity = g_minimumCapacity;
    while (l_capacity / 4 * 3 < i_count)
        l_capacity *= 2;
    return l_capacity;
}

}  // namespace

SavedItemIds::~SavedItemIds()
{
    MappedAllocator<Slot>::ReleaseZeroed(mp_slots, m_capacity * sizeof(Slot));
}

void SavedItemIds::Reserve(size_t i_count)
{
    const size_t l_capacity = CapacityFor(i_count);
    if (l_capacity > m_capacity)
        Resize(l_capacity);
}

void SavedItemIds::Insert(const Item* ip_item, qint32 i_id)
{
    Q_ASSERT(i_id > 0);
    if (m_capacity / 4 * 3 <= m_count)
        Resize(CapacityFor(m_count + 1));
    Place(ItemRegion::Number(ip_item), i_id);
    ++m_count;
}

qint32 SavedItemIds::Find(const Item* ip_item) const
{
    if (m_capacity == 0)
        return 0;
    const quint32 l_number = ItemRegion::Number(ip_item);
    for (size_t l_slot = Home(l_number);; l_slot = (l_slot + 1) & (m_capacity - 1)) {
        const Slot& l_found = mp_slots[l_slot];
        if (l_found.m_id == 0 || l_found.m_number == l_number)
            return l_found.m_id;
    }
}

size_t SavedItemIds::Home(quint32 i_number) const
{
    // Items sit at neighbouring numbers: multiplying spreads them over the whole table.
    return size_t((quint64(i_number) * Q_UINT64_C(0x9E3779B97F4A7C15)) >> 32) & (m_capacity - 1);
}

void SavedItemIds::Place(quint32 i_number, qint32 i_id)
{
    size_t l_slot = Home(i_number);
    while (mp_slots[l_slot].m_id != 0)
        l_slot = (l_slot + 1) & (m_capacity - 1);
    mp_slots[l_slot] = Slot{i_number, i_id};
}

void SavedItemIds::Resize(size_t i_capacity)
{
    Slot* const lp_old = mp_slots;
    const size_t l_oldCapacity = m_capacity;
    mp_slots = static_cast<Slot*>(MappedAllocator<Slot>::AllocateZeroed(i_capacity * sizeof(Slot)));
    m_capacity = i_capacity;
    for (size_t l_slot = 0; l_slot < l_oldCapacity; ++l_slot) {
        if (lp_old[l_slot].m_id != 0)
            Place(lp_old[l_slot].m_number, lp_old[l_slot].m_id);
    }
    MappedAllocator<Slot>::ReleaseZeroed(lp_old, l_oldCapacity * sizeof(Slot));
}
