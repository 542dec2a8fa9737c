#pragma once

#include "store/ItemSet.h"
#include "store/TypeIdentityLess.h"

#include <QtGlobal>

#include <map>

class Item;
class Type;

// An item's connections: for each connected type, the set of connected items of that type, in
// type identity order. Compact, since every item has one: empty is two null words; one type is a
// single entry, held inline while it has one item (the common case: an item's attribute, status or
// owner); two or more types are an ordered map. An entry exists only while its set is not empty.
class TypeItemsMap final
{
public:
    using Map = std::map<Type*, ItemSet, TypeIdentityLess>;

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
        // The connected type and its set; null at End. The set lives as long as the map is unchanged
        // (and, for an inline entry, as long as this iterator).
        Type* GetType() const { return mp_currentType; }
        const ItemSet* Set() const;

    private:
        friend class TypeItemsMap;
        void Settle();

        const TypeItemsMap* mp_map = nullptr;
        Type* mp_currentType = nullptr;
        const ItemSet* mp_currentSet = nullptr;  // null for an inline entry
        ItemSet m_inlineSet;                     // the inline entry's one item, as a set
        Map::const_iterator m_position;
    };

    TypeItemsMap() = default;
    TypeItemsMap(const TypeItemsMap& i_other);
    TypeItemsMap& operator=(const TypeItemsMap& i_other);
    ~TypeItemsMap();

    Iterator Begin() const;
    Iterator End() const;
    size_t Size() const;
    bool Empty() const { return m_storage == 0; }
    Iterator Find(const Type* ip_type) const;
    void Clear();

    // Store-internal: reading one type's entry, and the two changes a connection makes. Removing the
    // last item of a type drops its entry.
    Item* First(const Type* ip_type) const;
    bool Contains(const Type* ip_type, const Item* ip_item) const;
    size_t Count(const Type* ip_type) const;
    ItemSet Items(const Type* ip_type) const;
    void Insert(Type* ip_type, Item* ip_item);
    void Remove(const Type* ip_type, Item* ip_item);

private:
    // The storage word: an Item* (inline entry), an ItemSet* tagged with the low bit (single entry
    // of several items), or a Map* (no single type).
    static const quintptr s_setTag = 1;

    bool IsSingle() const { return mp_singleType != nullptr; }
    bool IsInline() const { return IsSingle() && (m_storage & s_setTag) == 0; }
    Item* InlineItem() const { return reinterpret_cast<Item*>(m_storage); }
    ItemSet* SingleSet() const { return reinterpret_cast<ItemSet*>(m_storage & ~s_setTag); }
    Map* MultiMap() const { return reinterpret_cast<Map*>(m_storage); }
    void SetSingleSet(ItemSet* ip_set) { m_storage = reinterpret_cast<quintptr>(ip_set) | s_setTag; }
    // The set of the single entry, or the map entry's set, or null.
    const ItemSet* FindSet(const Type* ip_type) const;
    void Normalise();
    // The entry's set, made empty when missing; the map is not empty.
    ItemSet& operator[](Type* ip_type);

    Type* mp_singleType = nullptr;  // the type of the single entry; null when empty or a map
    quintptr m_storage = 0;
};
