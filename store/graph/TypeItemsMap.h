#pragma once

#include "store/graph/ItemSet.h"
#include "store/graph/TypeIdentityLess.h"

#include <QtGlobal>

class Item;
class Type;

// An item's connections: for each connected type, the set of connected items of that type, in
// type identity order. Compact, since every item has one: one word, null when empty; one type is
// held as its set alone, the type being its members' (the common case: an item's attribute, status
// or owner); two or more types are one block of exactly as many type indexes and sets, sorted. An
// entry exists only while its set is not empty.
class TypeItemsMap final
{
public:
    class Iterator final
    {
    public:
        Iterator() = default;
        Iterator& operator++();
        Iterator operator++(int);
        bool operator==(const Iterator& i_other) const
        {
            return mp_map == i_other.mp_map && mp_currentType == i_other.mp_currentType;
        }
        bool operator!=(const Iterator& i_other) const { return !(*this == i_other); }
        // The connected type and its set; null at End. The set lives as long as the map is unchanged.
        Type* GetType() const { return mp_currentType; }
        const ItemSet* Set() const { return mp_currentSet; }

    private:
        friend class TypeItemsMap;
        void Settle();

        const TypeItemsMap* mp_map = nullptr;
        Type* mp_currentType = nullptr;
        const ItemSet* mp_currentSet = nullptr;
        size_t m_index = 0;
    };

    TypeItemsMap() = default;
    TypeItemsMap(const TypeItemsMap& i_other);
    TypeItemsMap& operator=(const TypeItemsMap& i_other);
    ~TypeItemsMap();

    Iterator Begin() const;
    Iterator End() const;
    size_t Size() const;
    bool Empty() const { return m_set.m_word == 0; }
    Iterator Find(const Type* ip_type) const;
    void Clear();

    // Store-internal: reading one type's entry, and the two changes a connection makes. Removing the
    // last item of a type drops its entry. Where an item is passed, the type is that item's own.
    Item* First(const Type* ip_type) const;
    bool Contains(const Type* ip_type, const Item* ip_item) const;
    size_t Count(const Type* ip_type) const;
    ItemSet Items(const Type* ip_type) const;
    void Insert(Type* ip_type, Item* ip_item);
    void Remove(const Type* ip_type, Item* ip_item);

private:
    struct Entries;

    // Two or more types: the word of m_set then holds the entry array, with both tag bits set,
    // instead of a set.
    static const quintptr s_entriesTag = 3;
    bool IsMulti() const { return (m_set.m_word & s_entriesTag) == s_entriesTag; }
    bool IsSingle() const { return m_set.m_word != 0 && !IsMulti(); }
    Type* SingleType() const;
    Entries* AsEntries() const { return reinterpret_cast<Entries*>(m_set.m_word & ~s_entriesTag); }
    void SetEntries(Entries* ip_entries) { m_set.m_word = reinterpret_cast<quintptr>(ip_entries) | s_entriesTag; }
    const ItemSet* FindSet(const Type* ip_type) const;
    ItemSet* FindSet(const Type* ip_type);

    ItemSet m_set;
};
