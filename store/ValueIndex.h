#pragma once

#include <QtGlobal>

#include <string>
#include <vector>

class Item;

// A type's items by value: at most one item per distinct value, matched by exact bytes. An open
// hash table of item pointers (each item keeps its value's hash), so a million values cost a few
// words each and a lookup one or two probes. Walks that need value order sort a copy.
class ValueIndex final
{
    Q_DISABLE_COPY(ValueIndex)

public:
    ValueIndex() = default;
    ~ValueIndex() = default;

    static quint32 Hash(const std::string& i_bytes);

    Item* Find(const std::string& i_bytes, quint32 i_hash) const;
    // The item's value must not be in the index yet.
    void Insert(Item* ip_item);
    void Erase(Item* ip_item);
    size_t Size() const { return m_size; }
    // Every item, in no particular order.
    void GetAll(std::vector<Item*>& o_items) const;
    // Every item, in bytewise value order.
    void GetAllInValueOrder(std::vector<Item*>& o_items) const;
    // Frees every item (the store's destruction).
    void DeleteAll();

private:
    size_t Home(quint32 i_hash) const { return i_hash & (m_slots.size() - 1); }
    void Resize(size_t i_capacity);

    std::vector<Item*> m_slots;  // a power of two in size, or empty
    size_t m_size = 0;
};
