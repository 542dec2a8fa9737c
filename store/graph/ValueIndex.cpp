#include "store/graph/ValueIndex.h"

#include "store/graph/Item.h"
#include "store/memory/MappedAllocator.h"
#include "store/graph/TypeSnapshot.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

namespace {

const size_t g_minimumCapacity = 16;
// Slots of the old table each change moves over. A table that grows by half is emptied within a
// sixteenth of its size in changes, well before the new one can fill; one rebuilt at its size
// for its marks, within half the changes it has room for.
const size_t g_slotsMovedPerChange = 16;
// A table is prepared for growing only once items and marks fill 27/32 of it, a thirty-second short
// of growing: the table half as large again is resident from then on, and a million values would
// otherwise hold a prepared table of sixteen bytes a value for most of their table's life. It is
// zeroed by the time it is needed at 48 slots a change; at least this many, and more when erase
// marks leave fewer inserts before the table is full.
const size_t g_preparedFromThirtySeconds = 27;
const size_t g_slotsZeroedPerChange = 32;
// Tables no larger are made whole when they are needed: a few microseconds.
const size_t g_smallestPrepared = 8192;

}  // namespace

ValueIndex::Slots::Slots(size_t i_count, Zeroing i_zeroing)
    : m_count(i_count)
    , m_zeroing(i_zeroing)
{
    if (i_count == 0)
        return;
    if (i_zeroing == Zeroing::kByMapping)
        mp_slots = static_cast<quintptr*>(MappedAllocator<quintptr>::AllocateZeroed(i_count * sizeof(quintptr)));
    else
        mp_slots = static_cast<quintptr*>(i_zeroing == Zeroing::kByHeap ? std::calloc(i_count, sizeof(quintptr))
                                                                        : std::malloc(i_count * sizeof(quintptr)));
    if (mp_slots == nullptr)
        throw std::bad_alloc();
}

ValueIndex::Slots::~Slots()
{
    if (m_zeroing == Zeroing::kByMapping)
        MappedAllocator<quintptr>::ReleaseZeroed(mp_slots, m_count * sizeof(quintptr));
    else
        std::free(mp_slots);
}

quint32 ValueIndex::Hash(std::string_view i_bytes)
{
    const size_t l_hash = std::hash<std::string_view>()(i_bytes);
    // Fold the high half in: the table places by the top bits and tags with the low ones.
    return static_cast<quint32>(l_hash ^ (static_cast<quint64>(l_hash) >> 32));
}

quint32 ValueIndex::HashOf(const Item* ip_item)
{
    return Hash(ip_item->GetValue().Bytes());
}

Item* ValueIndex::FindIn(const Slots& i_slots, std::string_view i_bytes, quint32 i_hash)
{
    if (i_slots.Empty())
        return nullptr;
    const quintptr l_tag = Tag(i_hash);
    for (size_t l_slot = Home(i_slots, i_hash);; l_slot = Next(i_slots, l_slot)) {
        const quintptr l_entry = i_slots[l_slot];
        if (!l_entry)
            return nullptr;
        if ((l_entry & s_tagMask) == l_tag && HoldsItem(l_entry) && ItemOf(l_entry)->GetValue().Bytes() == i_bytes)
            return ItemOf(l_entry);
    }
}

Item* ValueIndex::Find(std::string_view i_bytes, quint32 i_hash) const
{
    if (Item* const lp_item = FindIn(m_slots, i_bytes, i_hash))
        return lp_item;
    return FindIn(m_moving, i_bytes, i_hash);
}

bool ValueIndex::Locate(const Slots& i_slots, const Item* ip_item, quint32 i_hash, size_t& o_slot)
{
    if (i_slots.Empty())
        return false;
    for (size_t l_slot = Home(i_slots, i_hash);; l_slot = Next(i_slots, l_slot)) {
        if (ItemOf(i_slots[l_slot]) == ip_item) {
            o_slot = l_slot;
            return true;
        }
        if (!i_slots[l_slot])
            return false;
    }
}

// Takes the first free or erased slot on the hash's probe path: the value is not indexed, so no
// later slot can hold it.
void ValueIndex::Place(quintptr i_slot, quint32 i_hash)
{
    size_t l_slot = Home(m_slots, i_hash);
    while (HoldsItem(m_slots[l_slot]))
        l_slot = Next(m_slots, l_slot);
    if (m_slots[l_slot] == s_erased)
        --m_erased;
    BeforeWrite(m_slots, l_slot);
    m_slots[l_slot] = i_slot;
}

void ValueIndex::Insert(Item* ip_item, quint32 i_hash)
{
    if (!m_moving.Empty())
        MoveSome();
    else
        PrepareSome();
    // Items, those still to move, and erased marks fill at most seven eighths, so every probe
    // sequence ends at an empty slot. When marks fill it, the table is rebuilt at its size unless
    // items fill three quarters. It grows by half: a million values then leave a quarter of their
    // slots empty on average, not a third as when doubling.
    if ((m_size + m_erased + 1) * 8 > m_slots.Size() * 7) {
        const bool l_grow = (m_size + 1) * 4 > m_slots.Size() * 3;
        FinishMove();  // done long before, at the pace it moves
        BeginMove(l_grow ? GrownCapacity() : m_slots.Size());
    }
    Q_ASSERT((reinterpret_cast<quintptr>(ip_item) & s_tagMask) == 0);
    Place(Slot(ip_item, i_hash), i_hash);
    ++m_size;
}

void ValueIndex::Reserve(size_t i_count)
{
    // Three quarters full at most.
    const size_t l_capacity = std::max(g_minimumCapacity, i_count + i_count / 3 + 1);
    if (l_capacity > m_slots.Size()) {
        FinishMove();
        // Made for a load: zeroed at once, by the heap, whose pages are resident already.
        BeginMove(l_capacity, Zeroing::kByHeap);
    }
}

void ValueIndex::Erase(Item* ip_item)
{
    if (m_size == 0)
        return;
    const quint32 l_hash = HashOf(ip_item);
    size_t l_slot = 0;
    if (Locate(m_slots, ip_item, l_hash, l_slot)) {
        --m_size;
        // At the end of a cluster no probe goes past the slot: it and the marks before it become free.
        BeforeWrite(m_slots, l_slot);
        if (m_slots[Next(m_slots, l_slot)]) {
            m_slots[l_slot] = s_erased;
            ++m_erased;
        } else {
            m_slots[l_slot] = 0;
            for (l_slot = Previous(m_slots, l_slot); m_slots[l_slot] == s_erased; l_slot = Previous(m_slots, l_slot)) {
                BeforeWrite(m_slots, l_slot);
                m_slots[l_slot] = 0;
                --m_erased;
            }
        }
    } else if (Locate(m_moving, ip_item, l_hash, l_slot)) {
        // The old table is read only until it is empty: a mark keeps its probes going.
        --m_size;
        BeforeWrite(m_moving, l_slot);
        m_moving[l_slot] = s_erased;
    } else {
        return;  // not indexed
    }
    if (!m_moving.Empty())
        MoveSome();
    else if (m_slots.Size() > g_minimumCapacity && m_size * 8 < m_slots.Size())
        BeginMove(m_slots.Size() / 2);  // gives memory back after mass removals, with room to grow again
}

size_t ValueIndex::GrownCapacity() const
{
    return std::max(g_minimumCapacity, m_slots.Size() + m_slots.Size() / 2);
}

void ValueIndex::PrepareSome()
{
    const size_t l_capacity = m_slots.Size();
    const size_t l_filled = m_size + m_erased;
    if (GrownCapacity() <= g_smallestPrepared || l_filled * 32 <= l_capacity * g_preparedFromThirtySeconds)
        return;
    // The size Insert will ask for if only inserts come until the table is full: it grows unless
    // marks fill it.
    const size_t l_sizeWhenFull = l_capacity * 7 / 8 - std::min(m_erased, l_capacity * 7 / 8);
    const size_t l_next = (l_sizeWhenFull + 1) * 4 > l_capacity * 3 ? GrownCapacity() : l_capacity;
    if (m_prepared.Size() != l_next) {
        Slots(l_next, Zeroing::kNone).Swap(m_prepared);
        m_preparedZeroed = 0;
    }
    // Each insert fills one slot at most: the slots still to zero are shared among the inserts that
    // can come before Insert grows the table.
    const size_t l_fullAt = l_capacity * 7 / 8;
    const size_t l_insertsLeft = l_fullAt > l_filled ? l_fullAt - l_filled : 1;
    const size_t l_unzeroed = m_prepared.Size() - m_preparedZeroed;
    const size_t l_pace = std::max(g_slotsZeroedPerChange, (l_unzeroed + l_insertsLeft - 1) / l_insertsLeft);
    ZeroPrepared(std::min(m_preparedZeroed + l_pace, m_prepared.Size()));
}

void ValueIndex::ZeroPrepared(size_t i_end)
{
    std::memset(m_prepared.Data() + m_preparedZeroed, 0, (i_end - m_preparedZeroed) * sizeof(quintptr));
    CountZeroed(i_end - m_preparedZeroed);
    m_preparedZeroed = i_end;
}

void ValueIndex::BeginMove(size_t i_capacity, Zeroing i_zeroing)
{
    Q_ASSERT(m_moving.Empty());
    Slots l_fresh;
    if (m_prepared.Size() == i_capacity) {
        // Zeroed long before at the pace it fills; one filled faster, by a reservation, here.
        ZeroPrepared(m_prepared.Size());
        l_fresh.Swap(m_prepared);
    } else {
        Slots(i_capacity, i_zeroing).Swap(l_fresh);
        CountZeroed(i_capacity);
        Slots().Swap(m_prepared);
    }
    m_preparedZeroed = 0;
    m_erased = 0;
    if (m_size == 0) {
        BeforeFree(m_slots, false);
        m_slots.Swap(l_fresh);
        return;
    }
    m_moving.Swap(m_slots);
    m_slots.Swap(l_fresh);
    m_nextToMove = 0;
    MoveSome();
}

void ValueIndex::MoveSome()
{
    const size_t l_end = std::min(m_nextToMove + g_slotsMovedPerChange, m_moving.Size());
    // The hashes first, fetching the new slots they name, then the placing: the waits overlap.
    quintptr l_entries[g_slotsMovedPerChange];
    quint32 l_hashes[g_slotsMovedPerChange];
    size_t l_moved = 0;
    for (; m_nextToMove < l_end; ++m_nextToMove) {
        const quintptr l_entry = m_moving[m_nextToMove];
        if (!HoldsItem(l_entry))
            continue;
        // Marked rather than freed: probes for the items still here go on past it.
        BeforeWrite(m_moving, m_nextToMove);
        m_moving[m_nextToMove] = s_erased;
        l_entries[l_moved] = l_entry;
        l_hashes[l_moved] = HashOf(ItemOf(l_entry));
        Prefetch(l_hashes[l_moved]);
        ++l_moved;
    }
    for (size_t l_index = 0; l_index < l_moved; ++l_index)
        Place(l_entries[l_index], l_hashes[l_index]);
    CountMoved(l_moved);
    if (m_nextToMove == m_moving.Size()) {
        // Each of its items was marked as it moved: none is left in it.
        BeforeFree(m_moving, false);
        Slots().Swap(m_moving);
        m_nextToMove = 0;
        return;
    }
    // Each item moved waits on memory for its value: the next change's items are fetched meanwhile.
    const size_t l_next = std::min(m_nextToMove + g_slotsMovedPerChange, m_moving.Size());
    for (size_t l_slot = m_nextToMove; l_slot < l_next; ++l_slot) {
        if (HoldsItem(m_moving[l_slot]))
            __builtin_prefetch(ItemOf(m_moving[l_slot]));
    }
}

void ValueIndex::FinishMove()
{
    size_t l_moved = 0;
    for (; m_nextToMove < m_moving.Size(); ++m_nextToMove) {
        const quintptr l_entry = m_moving[m_nextToMove];
        if (HoldsItem(l_entry)) {
            Place(l_entry, HashOf(ItemOf(l_entry)));
            ++l_moved;
        }
    }
    CountMoved(l_moved);
    BeforeFree(m_moving, true);
    Slots().Swap(m_moving);
    m_nextToMove = 0;
}

void ValueIndex::TellWrite(const Slots& i_table, size_t i_slot) const
{
    for (TypeSnapshot* const lp_snapshot : m_snapshots)
        lp_snapshot->BeforeSlotWrite(i_table.begin(), i_slot);
}

void ValueIndex::BeforeFree(const Slots& i_table, bool i_mayHoldItems) const
{
    for (TypeSnapshot* const lp_snapshot : m_snapshots)
        lp_snapshot->BeforeTableFree(i_table.begin(), i_mayHoldItems);
}

void ValueIndex::CountMoved(size_t i_moved)
{
    m_mostMoved = std::max(m_mostMoved, i_moved);
}

void ValueIndex::CountZeroed(size_t i_zeroed)
{
    m_mostZeroed = std::max(m_mostZeroed, i_zeroed);
}

void ValueIndex::GetAll(std::vector<Item*>& o_items) const
{
    o_items.reserve(o_items.size() + m_size);
    for (const Slots* const lp_slots : {&m_slots, &m_moving}) {
        for (const quintptr l_entry : *lp_slots) {
            if (HoldsItem(l_entry))
                o_items.push_back(ItemOf(l_entry));
        }
    }
}

void ValueIndex::GetAllInValueOrder(std::vector<Item*>& o_items) const
{
    std::vector<Item*> l_items;
    GetAll(l_items);
    std::sort(l_items.begin(), l_items.end(),
              [](const Item* ip_left, const Item* ip_right) { return ip_left->GetValue() < ip_right->GetValue(); });
    o_items.insert(o_items.end(), l_items.begin(), l_items.end());
}

void ValueIndex::Clear()
{
    for (TypeSnapshot* const lp_snapshot : m_snapshots)
        lp_snapshot->Detach();
    m_snapshots.clear();
    Slots().Swap(m_slots);
    Slots().Swap(m_moving);
    Slots().Swap(m_prepared);
    m_preparedZeroed = 0;
    m_nextToMove = 0;
    m_size = 0;
    m_erased = 0;
}
