#include "store/TypeItemsMap.h"

#include "store/Type.h"

void TypeItemsMap::Iterator::Settle()
{
    if (mp_map->IsSingle() || !mp_map->MultiMap() || m_position == mp_map->MultiMap()->end()) {
        mp_currentType = nullptr;
        mp_currentSet = nullptr;
        return;
    }
    mp_currentType = m_position->first;
    mp_currentSet = &m_position->second;
}

TypeItemsMap::Iterator& TypeItemsMap::Iterator::operator++()
{
    if (!mp_currentType)
        return *this;
    if (mp_map->IsSingle()) {
        mp_currentType = nullptr;
        mp_currentSet = nullptr;
        return *this;
    }
    ++m_position;
    Settle();
    return *this;
}

TypeItemsMap::Iterator TypeItemsMap::Iterator::operator++(int)
{
    Iterator l_before = *this;
    ++*this;
    return l_before;
}

TypeItemsMap::TypeItemsMap(const TypeItemsMap& i_other) : mp_singleType(i_other.mp_singleType)
{
    if (i_other.IsSingle())
        mp_storage = new ItemSet(*i_other.SingleSet());
    else if (i_other.mp_storage)
        mp_storage = new Map(*i_other.MultiMap());
}

TypeItemsMap& TypeItemsMap::operator=(const TypeItemsMap& i_other)
{
    if (this == &i_other)
        return *this;
    TypeItemsMap l_copy(i_other);
    Clear();
    mp_singleType = l_copy.mp_singleType;
    mp_storage = l_copy.mp_storage;
    l_copy.mp_singleType = nullptr;
    l_copy.mp_storage = nullptr;
    return *this;
}

TypeItemsMap::~TypeItemsMap()
{
    Clear();
}

void TypeItemsMap::Clear()
{
    if (IsSingle())
        delete SingleSet();
    else
        delete MultiMap();
    mp_singleType = nullptr;
    mp_storage = nullptr;
}

TypeItemsMap::Iterator TypeItemsMap::Begin() const
{
    Iterator l_iterator;
    l_iterator.mp_map = this;
    if (IsSingle()) {
        l_iterator.mp_currentType = mp_singleType;
        l_iterator.mp_currentSet = SingleSet();
    } else if (mp_storage) {
        l_iterator.m_position = MultiMap()->begin();
        l_iterator.Settle();
    }
    return l_iterator;
}

TypeItemsMap::Iterator TypeItemsMap::End() const
{
    Iterator l_iterator;
    l_iterator.mp_map = this;
    return l_iterator;
}

size_t TypeItemsMap::Size() const
{
    if (IsSingle())
        return 1;
    return mp_storage ? MultiMap()->size() : 0;
}

TypeItemsMap::Iterator TypeItemsMap::Find(const Type* ip_type) const
{
    Iterator l_iterator = End();
    if (IsSingle()) {
        if (mp_singleType == ip_type) {
            l_iterator.mp_currentType = mp_singleType;
            l_iterator.mp_currentSet = SingleSet();
        }
        return l_iterator;
    }
    if (!mp_storage)
        return l_iterator;
    l_iterator.m_position = MultiMap()->find(const_cast<Type*>(ip_type));
    l_iterator.Settle();
    return l_iterator;
}

ItemSet& TypeItemsMap::operator[](Type* ip_type)
{
    if (!mp_storage) {
        mp_singleType = ip_type;
        mp_storage = new ItemSet;
        return *SingleSet();
    }
    if (IsSingle()) {
        if (mp_singleType == ip_type)
            return *SingleSet();
        Map* const lp_map = new Map;
        lp_map->emplace(mp_singleType, std::move(*SingleSet()));
        delete SingleSet();
        mp_singleType = nullptr;
        mp_storage = lp_map;
    }
    return (*MultiMap())[ip_type];
}

void TypeItemsMap::Erase(const Type* ip_type)
{
    if (IsSingle()) {
        if (mp_singleType == ip_type)
            Clear();
        return;
    }
    if (!mp_storage)
        return;
    MultiMap()->erase(const_cast<Type*>(ip_type));
    Normalise();
}

const ItemSet* TypeItemsMap::FindSet(const Type* ip_type) const
{
    if (IsSingle())
        return mp_singleType == ip_type ? SingleSet() : nullptr;
    if (!mp_storage)
        return nullptr;
    const Map::const_iterator l_entry = MultiMap()->find(const_cast<Type*>(ip_type));
    return l_entry == MultiMap()->end() ? nullptr : &l_entry->second;
}

void TypeItemsMap::Insert(Type* ip_type, Item* ip_item)
{
    (*this)[ip_type].Insert(ItemPtr(ip_item));
}

void TypeItemsMap::Remove(const Type* ip_type, Item* ip_item)
{
    if (IsSingle()) {
        if (mp_singleType != ip_type)
            return;
        SingleSet()->Erase(ItemPtr(ip_item));
        if (SingleSet()->Empty())
            Clear();
        return;
    }
    if (!mp_storage)
        return;
    const Map::iterator l_entry = MultiMap()->find(const_cast<Type*>(ip_type));
    if (l_entry == MultiMap()->end())
        return;
    l_entry->second.Erase(ItemPtr(ip_item));
    if (l_entry->second.Empty()) {
        MultiMap()->erase(l_entry);
        Normalise();
    }
}

void TypeItemsMap::Normalise()
{
    // Back to the compact forms: no map for one type or none.
    Map* const lp_map = MultiMap();
    if (lp_map->size() > 1)
        return;
    if (lp_map->empty()) {
        delete lp_map;
        mp_storage = nullptr;
        return;
    }
    ItemSet* const lp_set = new ItemSet(std::move(lp_map->begin()->second));
    mp_singleType = lp_map->begin()->first;
    delete lp_map;
    mp_storage = lp_set;
}
