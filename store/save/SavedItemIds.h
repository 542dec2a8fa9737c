#pragma once

#include <QtGlobal>

#include <cstddef>

class Item;

// The id a save gave each item it wrote, found by the item: a table open to probing over the
// items' 32-bit numbers, eight bytes a slot. Its storage is mapped zeroed from the system and a
// page is touched only when an id lands in it, so a save of millions of items clears nothing up
// front; a hashed map reserved for them clears its whole bucket array (tens of megabytes) in one
// slice of the window.
class SavedItemIds final
{
    Q_DISABLE_COPY(SavedItemIds)

public:
    SavedItemIds() = default;
    ~SavedItemIds();

    // Room for this many ids before the table grows.
    void Reserve(size_t i_count);
    // An item not yet in the table, with its id (from 1 up).
    void Insert(const Item* ip_item, qint32 i_id);
    // The item's id, or 0 when the save did not write it.
    qint32 Find(const Item* ip_item) const;
    size_t Size() const { return m_count; }

private:
    struct Slot
    {
        quint32 m_number;
        // 0 in an empty slot.
        qint32 m_id;
    };

    size_t Home(quint32 i_number) const;
    void Place(quint32 i_number, qint32 i_id);
    void Resize(size_t i_capacity);

    Slot* mp_slots = nullptr;
    // A power of two, or 0.
    size_t m_capacity = 0;
    size_t m_count = 0;
};
