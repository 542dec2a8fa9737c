/*
 * Reads out a type's items as of one moment while the type goes on changing. Take registers the
 * snapshot with the type's index, or with the type itself when it has no values, so that the
 * Before hooks run ahead of changes and keep the old state of what is still unread. Next then
 * reads the live tables or set where they are untouched, and the kept state elsewhere. The
 * registration ends once the type has nothing left to give.
 */
#include "store/graph/TypeSnapshot.h"

#include "store/graph/Data.h"
#include "store/graph/Item.h"
#include "store/graph/Type.h"
#include "store/graph/ValueIndex.h"

#include <algorithm>
#include <cstring>

TypeSnapshot::~TypeSnapshot()
{
    // A watcher list would otherwise keep a pointer to a destroyed snapshot.
    StopWatching();
}

void TypeSnapshot::Take(Type* ip_type)
{
    // Must come first: mp_type and m_valueLess still describe the former type here, and they tell
    // StopWatching which list to leave.
    Clear();
    mp_type = ip_type;
    m_valueLess = ip_type->IsNull();
    if (m_valueLess) {
        m_momentEnd = ip_type->GetData()->UpcomingItemSerial();
        m_member = ip_type->m_nullItems.Begin();
        mp_nextMember = m_member.Item().GetItem();
        m_memberFound = true;
        if (!mp_nextMember) {
            mp_type = nullptr;
            return;
        }
        ip_type->m_snapshots.push_back(this);
        return;
    }
    // During a resize the items are spread over both tables. Arrays are noted by address, since a
    // resize hands the array of m_slots on to m_moving.
    const ValueIndex& l_index = ip_type->m_index;
    const ValueIndex::Slots* const lp_tables[2] = {&l_index.m_slots, &l_index.m_moving};
    for (size_t l_table = 0; l_table < 2; ++l_table) {
        m_tables[l_table].mp_live = lp_tables[l_table]->begin();
        m_tables[l_table].m_size = lp_tables[l_table]->Size();
    }
    // Never registered in this case, so mp_type goes back to null and StopWatching has no list to
    // search.
    if (l_index.Size() == 0) {
        mp_type = nullptr;
        return;
    }
    ip_type->m_index.m_snapshots.push_back(this);
}

Item* TypeSnapshot::Next()
{
    return m_valueLess ? NextMember() : NextIndexed();
}

// An item that moves between the tables meanwhile still comes out once: marking its old slot and
// filling its new one both pass through BeforeSlotWrite, which keeps unread stretches as they
// were.
Item* TypeSnapshot::NextIndexed()
{
    if (!mp_type)
        return nullptr;
    for (; m_table < 2; ++m_table) {
        Table& l_table = m_tables[m_table];
        while (l_table.m_read < l_table.m_size) {
            // With m_read at 5000, the stretch is 1 and starts at slot 4096, so a kept copy is
            // read at index 904.
            const size_t l_stretch = l_table.m_read / kStretchSlots;
            const size_t l_first = l_stretch * kStretchSlots;
            const size_t l_end = std::min(l_table.m_size, l_first + kStretchSlots);
            const bool l_kept = l_stretch < l_table.m_kept.size() && l_table.m_kept[l_stretch];
            // A table freed before it was read held none of the moment's items in its unkept stretches.
            const quintptr* const lp_slots = l_kept            ? l_table.m_kept[l_stretch].get()
                                             : l_table.mp_live ? l_table.mp_live + l_first
                                                               : nullptr;
            Item* lp_item = nullptr;
            while (lp_slots && !lp_item && l_table.m_read < l_end)
                lp_item = ValueIndex::ItemInSlot(lp_slots[l_table.m_read++ - l_first]);
            if (!lp_slots)
                l_table.m_read = l_end;
            if (l_table.m_read == l_end && l_kept)
                l_table.m_kept[l_stretch].reset();
            if (lp_item)
                return lp_item;
        }
    }
    StopWatching();
    return nullptr;
}

// Gives the members still in the set first, then those erased before their turn.
Item* TypeSnapshot::NextMember()
{
    if (Item* const lp_item = mp_nextMember) {
        if (!m_memberFound) {
            m_member = mp_type->m_nullItems.Find(ItemPtr(lp_item));
            m_memberFound = true;
        }
        ++m_member;
        mp_nextMember = m_member.Item().GetItem();
        // Members made since the moment come after every member of it.
        if (mp_nextMember && mp_nextMember->Serial() >= m_momentEnd)
            mp_nextMember = nullptr;
        // What remains is in m_erasedAhead, the snapshot's own, so the type need not report
        // further changes.
        if (!mp_nextMember)
            StopWatching();
        return lp_item;
    }
    if (m_nextErased < m_erasedAhead.size())
        return m_erasedAhead[m_nextErased++];
    return nullptr;
}

void TypeSnapshot::Clear()
{
    StopWatching();
    for (Table& l_table : m_tables)
        l_table = Table();
    m_table = 0;
    m_member = ItemSet::Iterator();
    mp_nextMember = nullptr;
    m_memberFound = false;
    // Swapping with an empty vector frees the memory, which clear() would not.
    std::vector<Item*>().swap(m_erasedAhead);
    m_nextErased = 0;
}

void TypeSnapshot::BeforeSlotWrite(const quintptr* ip_table, size_t i_slot)
{
    Table* const lp_table = TableAt(ip_table);
    // A slot already read changes nothing still to read.
    if (lp_table && i_slot >= lp_table->m_read)
        KeepStretch(*lp_table, i_slot / kStretchSlots);
}

void TypeSnapshot::BeforeTableFree(const quintptr* ip_table, bool i_mayHoldItems)
{
    Table* const lp_table = TableAt(ip_table);
    if (!lp_table)
        return;
    if (i_mayHoldItems) {
        for (size_t l_slot = lp_table->m_read; l_slot < lp_table->m_size; ++l_slot) {
            if (ValueIndex::ItemInSlot(lp_table->mp_live[l_slot])) {
                KeepStretch(*lp_table, l_slot / kStretchSlots);
                // Jumps to the stretch's last slot, so the loop goes on at the next one: from 5000
                // to 8191, then 8192.
                l_slot = (l_slot / kStretchSlots + 1) * kStretchSlots - 1;
            }
        }
    }
    lp_table->mp_live = nullptr;
}

void TypeSnapshot::BeforeMemberAdded()
{
    m_memberFound = false;
}

void TypeSnapshot::BeforeMemberErased(Item* ip_item)
{
    if (!mp_nextMember)
        return;
    const quint64 l_serial = ip_item->Serial();
    // With the next member at serial 40 and the moment ending at 100, erasing 40 or 70 is
    // recorded; 39 was already given and 100 joined later.
    if (l_serial >= mp_nextMember->Serial() && l_serial < m_momentEnd) {
        m_erasedAhead.push_back(ip_item);
        if (ip_item == mp_nextMember) {
            // Step past it while the set still holds it.
            NextMember();
            m_member = ItemSet::Iterator();
        }
    }
    m_memberFound = false;
}

// Leaves the watcher list alone, because ValueIndex::Clear is walking it during this call and
// empties it afterwards. Items in m_erasedAhead are still given.
void TypeSnapshot::Detach()
{
    mp_type = nullptr;
    for (Table& l_table : m_tables)
        l_table = Table();
    mp_nextMember = nullptr;
}

void TypeSnapshot::KeepStretch(Table& io_table, size_t i_stretch)
{
    if (!io_table.mp_live)
        return;
    // Rounded up: 10000 slots make three stretches, the last of 1808 slots.
    if (io_table.m_kept.size() <= i_stretch)
        io_table.m_kept.resize((io_table.m_size + kStretchSlots - 1) / kStretchSlots);
    std::unique_ptr<quintptr[]>& lp_kept = io_table.m_kept[i_stretch];
    // The first copy shows the moment; a second would take in changes made since.
    if (lp_kept)
        return;
    const size_t l_first = i_stretch * kStretchSlots;
    const size_t l_count = std::min(kStretchSlots, io_table.m_size - l_first);
    lp_kept.reset(new quintptr[l_count]);
    std::memcpy(lp_kept.get(), io_table.mp_live + l_first, l_count * sizeof(quintptr));
}

TypeSnapshot::Table* TypeSnapshot::TableAt(const quintptr* ip_table)
{
    for (Table& l_table : m_tables) {
        // The null test keeps a freed table from matching a null address.
        if (l_table.mp_live && l_table.mp_live == ip_table)
            return &l_table;
    }
    return nullptr;
}

void TypeSnapshot::StopWatching()
{
    if (!mp_type)
        return;
    std::vector<TypeSnapshot*>& l_watchers = m_valueLess ? mp_type->m_snapshots : mp_type->m_index.m_snapshots;
    l_watchers.erase(std::remove(l_watchers.begin(), l_watchers.end(), this), l_watchers.end());
    mp_type = nullptr;
}
