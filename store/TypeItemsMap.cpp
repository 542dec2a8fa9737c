#include "store/TypeItemsMap.h"

#include "store/Type.h"

const ItemSet* TypeItemsMap::Iterator::Set() const
{
    if (!mp_currentType)
        return nullptr;
    return mp_currentSet ? mp_currentSet : &m_inlineSet;
}

void TypeItemsMap::Iterator::Settle()
{
    mp_currentSet = nullptr;
    m_inlineSet.Clear();
    if (mp_map->IsSingle() || mp_map->m_storage == 0 || m_position == mp_map->MultiMap()->end()) {
        mp_currentType = nullptr;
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
        m_inlineSet.Clear();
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

TypeItemsMap::TypeItemsMap(const TypeItemsMap& i_other)
    : mp_singleType(i_other.mp_singleType)
{
    if (i_other.IsInline())
        m_storage = i_other.m_storage;
    else if (i_other.IsSingle())
        SetSingleSet(new ItemSet(*i_other.SingleSet()));
    else if (i_other.m_storage)
        m_storage = reinterpret_cast<quintptr>(new Map(*i_other.MultiMap()));
}

TypeItemsMap& TypeItemsMap::operator=(const TypeItemsMap& i_other)
{
    if (this == &i_other)
        return *this;
    TypeItemsMap l_copy(i_other);
    Clear();
    mp_singleType = l_copy.mp_singleType;
    m_storage = l_copy.m_storage;
    l_copy.mp_singleType = nullptr;
    l_copy.m_storage = 0;
    return *this;
}

TypeItemsMap::~TypeItemsMap()
{
    Clear();
}

void TypeItemsMap::Clear()
{
    if (IsSingle()) {
        if (!IsInline())
            delete SingleSet();
    } else {
        delete MultiMap();
    }
    mp_singleType = nullptr;
    m_storage = 0;
}

TypeItemsMap::Iterator TypeItemsMap::Begin() const
{
    Iterator l_iterator;
    l_iterator.mp_map = this;
    if (IsInline()) {
        l_iterator.mp_currentType = mp_singleType;
        l_iterator.m_inlineSet.Insert(ItemPtr(InlineItem()));
    } else if (IsSingle()) {
        l_iterator.mp_currentType = mp_singleType;
        l_iterator.mp_currentSet = SingleSet();
    } else if (m_storage) {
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
    return m_storage ? MultiMap()->size() : 0;
}

TypeItemsMap::Iterator TypeItemsMap::Find(const Type* ip_type) const
{
    if (IsSingle())
        return mp_singleType == ip_type ? Begin() : End();
    Iterator l_iterator = End();
    if (!m_storage)
        return l_iterator;
    l_iterator.m_position = MultiMap()->find(const_cast<Type*>(ip_type));
    l_iterator.Settle();
    return l_iterator;
}

ItemSet& TypeItemsMap::operator[](Type* ip_type)
{
    // Insert fills an empty map inline itself.
    Q_ASSERT(m_storage);
    if (IsSingle() && mp_singleType == ip_type) {
        if (IsInline()) {
            ItemSet* const lp_set = new ItemSet;
            lp_set->Insert(ItemPtr(InlineItem()));
            SetSingleSet(lp_set);
        }
        return *SingleSet();
    }
    if (IsSingle()) {
        Map* const lp_map = new Map;
        lp_map->emplace(mp_singleType, Items(mp_singleType));
        Clear();
        m_storage = reinterpret_cast<quintptr>(lp_map);
    }
    return (*MultiMap())[ip_type];
}

const ItemSet* TypeItemsMap::FindSet(const Type* ip_type) const
{
    if (IsSingle())
        return !IsInline() && mp_singleType == ip_type ? SingleSet() : nullptr;
    if (!m_storage)
        return nullptr;
    const Map::const_iterator l_entry = MultiMap()->find(const_cast<Type*>(ip_type));
    return l_entry == MultiMap()->end() ? nullptr : &l_entry->second;
}

Item* TypeItemsMap::First(const Type* ip_type) const
{
    if (IsInline())
        return mp_singleType == ip_type ? InlineItem() : nullptr;
    const ItemSet* const lp_set = FindSet(ip_type);
    return lp_set ? static_cast<ItemPtr>(*lp_set).GetItem() : nullptr;
}

bool TypeItemsMap::Contains(const Type* ip_type, const Item* ip_item) const
{
    if (IsInline())
        return mp_singleType == ip_type && InlineItem() == ip_item;
    const ItemSet* const lp_set = FindSet(ip_type);
    return lp_set && lp_set->Contains(ItemPtr(const_cast<Item*>(ip_item)));
}

size_t TypeItemsMap::Count(const Type* ip_type) const
{
    if (IsInline())
        return mp_singleType == ip_type ? 1 : 0;
    const ItemSet* const lp_set = FindSet(ip_type);
    return lp_set ? lp_set->Size() : 0;
}

ItemSet TypeItemsMap::Items(const Type* ip_type) const
{
    ItemSet l_items;
    if (IsInline()) {
        if (mp_singleType == ip_type)
            l_items.Insert(ItemPtr(InlineItem()));
        return l_items;
    }
    if (const ItemSet* const lp_set = FindSet(ip_type))
        l_items = *lp_set;
    return l_items;
}

void TypeItemsMap::Insert(Type* ip_type, Item* ip_item)
{
    if (!m_storage) {
        mp_singleType = ip_type;
        m_storage = reinterpret_cast<quintptr>(ip_item);
        return;
    }
    if (IsInline() && mp_singleType == ip_type && InlineItem() == ip_item)
        return;
    (*this)[ip_type].Insert(ItemPtr(ip_item));
}

void TypeItemsMap::Remove(const Type* ip_type, Item* ip_item)
{
    if (IsSingle()) {
        if (mp_singleType != ip_type)
            return;
        if (IsInline()) {
            if (InlineItem() == ip_item)
                Clear();
            return;
        }
        ItemSet* const lp_set = SingleSet();
        lp_set->Erase(ItemPtr(ip_item));
        if (lp_set->Size() == 1) {
            Item* const lp_last = static_cast<ItemPtr>(*lp_set).GetItem();
            delete lp_set;
            m_storage = reinterpret_cast<quintptr>(lp_last);
        } else if (lp_set->Empty()) {
            Clear();
        }
        return;
    }
    if (!m_storage)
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
    // Back to the compact forms when a map holds one type or none.
    Map* const lp_map = MultiMap();
    if (lp_map->size() > 1)
        return;
    if (lp_map->empty()) {
        delete lp_map;
        m_storage = 0;
        return;
    }
    Type* const lp_type = lp_map->begin()->first;
    const ItemSet& l_set = lp_map->begin()->second;
    if (l_set.Size() == 1) {
        m_storage = reinterpret_cast<quintptr>(static_cast<ItemPtr>(l_set).GetItem());
    } else {
        ItemSet* const lp_set = new ItemSet(std::move(lp_map->begin()->second));
        SetSingleSet(lp_set);
    }
    mp_singleType = lp_type;
    delete lp_map;
}
