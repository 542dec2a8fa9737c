#include "store/ValueIndex.h"

#include "store/Item.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace {

const size_t g_minimumCapacity = 16;

}  // namespace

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

Item* ValueIndex::Find(std::string_view i_bytes, quint32 i_hash) const
{
    if (m_slots.empty())
        return nullptr;
    const quintptr l_tag = Tag(i_hash);
    for (size_t l_slot = Home(i_hash);; l_slot = Next(l_slot)) {
        const quintptr l_entry = m_slots[l_slot];
        if (!l_entry)
            return nullptr;
        if ((l_entry & s_tagMask) == l_tag && HoldsItem(l_entry) && ItemOf(l_entry)->GetValue().Bytes() == i_bytes)
            return ItemOf(l_entry);
    }
}

// Takes the first free or erased slot on the hash's probe path: the value is not indexed, so no
// later slot can hold it.
void ValueIndex::Place(quintptr i_slot, quint32 i_hash)
{
    size_t l_slot = Home(i_hash);
    while (HoldsItem(m_slots[l_slot]))
        l_slot = Next(l_slot);
    if (m_slots[l_slot] == s_erased)
        --m_erased;
    m_slots[l_slot] = i_slot;
}

void ValueIndex::Insert(Item* ip_item, quint32 i_hash)
{
    // Items and erased marks fill at most seven eighths, so every probe sequence ends at an empty
    // slot. When marks fill it, the table is rebuilt at its size unless items fill three quarters.
    // It grows by half: a million values then leave a quarter of their slots empty on average, not
    // a third as when doubling.
    if ((m_size + m_erased + 1) * 8 > m_slots.size() * 7) {
        const bool l_grow = (m_size + 1) * 4 > m_slots.size() * 3;
        Resize(l_grow ? std::max(g_minimumCapacity, m_slots.size() + m_slots.size() / 2) : m_slots.size());
    }
    Q_ASSERT((reinterpret_cast<quintptr>(ip_item) & s_tagMask) == 0);
    Place(Slot(ip_item, i_hash), i_hash);
    ++m_size;
}

void ValueIndex::Reserve(size_t i_count)
{
    // Three quarters full at most.
    const size_t l_capacity = std::max(g_minimumCapacity, i_count + i_count / 3 + 1);
    if (l_capacity > m_slots.size())
        Resize(l_capacity);
}

void ValueIndex::Erase(Item* ip_item)
{
    if (m_slots.empty())
        return;
    const quint32 l_hash = HashOf(ip_item);
    size_t l_slot = Home(l_hash);
    while (ItemOf(m_slots[l_slot]) != ip_item) {
        if (!m_slots[l_slot])
            return;  // not indexed
        l_slot = Next(l_slot);
    }
    --m_size;
    // At the end of a cluster no probe goes past the slot: it and the marks before it become free.
    if (m_slots[Next(l_slot)]) {
        m_slots[l_slot] = s_erased;
        ++m_erased;
    } else {
        m_slots[l_slot] = 0;
        for (l_slot = Previous(l_slot); m_slots[l_slot] == s_erased; l_slot = Previous(l_slot)) {
            m_slots[l_slot] = 0;
            --m_erased;
        }
    }
    // Give memory back after mass removals (a closed search), with room to grow again.
    if (m_slots.size() > g_minimumCapacity && m_size * 8 < m_slots.size())
        Resize(m_slots.size() / 2);
}

void ValueIndex::GetAll(std::vector<Item*>& o_items) const
{
    o_items.reserve(o_items.size() + m_size);
    for (const quintptr l_entry : m_slots) {
        if (HoldsItem(l_entry))
            o_items.push_back(ItemOf(l_entry));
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
    std::vector<quintptr>().swap(m_slots);
    m_size = 0;
    m_erased = 0;
}

void ValueIndex::Resize(size_t i_capacity)
{
    std::vector<quintptr> l_old(i_capacity, 0);
    l_old.swap(m_slots);
    m_erased = 0;
    // Rebuilding reads every item, which waits on memory for each: done in batches, the items of
    // the next batch and the new slots of this one are fetched together, so that the waits overlap.
    // A table of millions is rebuilt in a few turns' time rather than half a second.
    const size_t l_batch = 16;
    const auto l_fetchItems = [&l_old](size_t i_from, size_t i_to) {
        for (size_t l_index = i_from; l_index < i_to; ++l_index) {
            if (HoldsItem(l_old[l_index]))
                __builtin_prefetch(ItemOf(l_old[l_index]));
        }
    };
    quint32 l_hashes[l_batch];
    l_fetchItems(0, std::min(l_batch, l_old.size()));
    for (size_t l_start = 0; l_start < l_old.size(); l_start += l_batch) {
        const size_t l_end = std::min(l_start + l_batch, l_old.size());
        l_fetchItems(l_end, std::min(l_end + l_batch, l_old.size()));
        for (size_t l_index = l_start; l_index < l_end; ++l_index) {
            if (HoldsItem(l_old[l_index])) {
                l_hashes[l_index - l_start] = HashOf(ItemOf(l_old[l_index]));
                Prefetch(l_hashes[l_index - l_start]);
            }
        }
        for (size_t l_index = l_start; l_index < l_end; ++l_index) {
            if (HoldsItem(l_old[l_index]))
                Place(l_old[l_index], l_hashes[l_index - l_start]);
        }
    }
}
