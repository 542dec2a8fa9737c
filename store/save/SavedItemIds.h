#pragma once

#include "store/memory/ItemRegion.h"

#include <QtGlobal>

#include <cstddef>

class Item;

// The id a save gave each item it wrote, found by the item: an array of ids indexed by the item's
// number in the item region, four bytes a number. A type's items sit side by side in its pool's
// blocks in the order they were made, which is near the order a save writes them in, and an item's
// partners were mostly made beside it: writing the ids and looking up the partners read neighbouring
// entries. A hashed table scattered neighbouring items over all its slots, a cache miss an item, and
// was the largest cost of writing a million files. The array is mapped zeroed from the system, as long
// as the region's numbers handed out when the first id is written, and a page of it is touched only
// when an id lands in it: what is resident is a quarter of the bytes of the pool blocks holding
// written items, and nothing is cleared up front.
class SavedItemIds final
{
    Q_DISABLE_COPY(SavedItemIds)

public:
    SavedItemIds() = default;
    ~SavedItemIds();

    // An item not yet in the table, with its id (from 1 up).
    void Insert(const Item* ip_item, qint32 i_id);
    // The item's id, or 0 when the save did not write it.
    qint32 Find(const Item* ip_item) const
    {
        const size_t l_number = ItemRegion::Number(ip_item);
        return l_number < m_capacity ? mp_ids[l_number] : 0;
    }
    size_t Size() const { return m_count; }
    // The numbers the array spans: the region's when the first id was written, or more once an item
    // made later was written.
    size_t Capacity() const { return m_capacity; }

private:
    // Lengthens the array over the number, and over every number handed out by then.
    void Grow(size_t i_number);

    qint32* mp_ids = nullptr;
    // Numbers, a whole number of pages.
    size_t m_capacity = 0;
    size_t m_count = 0;
};
