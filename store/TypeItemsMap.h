#pragma once

#include "store/ItemSet.h"
#include "store/TypeIdentityLess.h"

#include <map>

class Type;

// An item's connections: for each connected type, the set of connected items of that type, in
// type identity order. Compact like ItemSet: empty is two null words, one type is a single entry,
// two or more types an ordered map. An entry exists only while its set is not empty.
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
        // The connected type and its set; null at End.
        Type* GetType() const { return mp_currentType; }
        const ItemSet* Set() const { return mp_currentSet; }

    private:
        friend class TypeItemsMap;
        void Settle();

        const TypeItemsMap* mp_map = nullptr;
        Type* mp_currentType = nullptr;
        const ItemSet* mp_currentSet = nullptr;
        Map::const_iterator m_position;
    };

    TypeItemsMap() = default;
    TypeItemsMap(const TypeItemsMap& i_other);
    TypeItemsMap& operator=(const TypeItemsMap& i_other);
    ~TypeItemsMap();

    Iterator Begin() const;
    Iterator End() const;
    size_t Size() const;
    bool Empty() const { return mp_storage == nullptr; }
    Iterator Find(const Type* ip_type) const;
    void Clear();

    // Store-internal: the entry's set, made empty when missing; and dropping an entry.
    ItemSet& operator[](Type* ip_type);
    void Erase(const Type* ip_type);

    // Store-internal: the set of one type or null, and the two changes a connection makes. Removing
    // the last item of a type drops its entry.
    const ItemSet* FindSet(const Type* ip_type) const;
    void Insert(Type* ip_type, Item* ip_item);
    void Remove(const Type* ip_type, Item* ip_item);

private:
    void Normalise();
    ItemSet* SingleSet() const { return static_cast<ItemSet*>(mp_storage); }
    Map* MultiMap() const { return static_cast<Map*>(mp_storage); }
    bool IsSingle() const { return mp_singleType != nullptr; }

    Type* mp_singleType = nullptr;  // the type of the single entry; null when empty or a map
    void* mp_storage = nullptr;     // the single entry's ItemSet, or the Map; null when empty
};
