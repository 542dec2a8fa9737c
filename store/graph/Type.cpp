#include "store/graph/Type.h"

#include "store/graph/Data.h"
#include "store/graph/Item.h"
#include "store/graph/StoreExceptions.h"
#include "store/graph/TypeSnapshot.h"

#include <algorithm>
#include <new>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Nineteen bits of an item's word: half a million types alive at once.
const quint32 g_typeIndexLimit = 1u << 19;

// Never destroyed: a store that is a global (the program's own) outlives every other global.
struct TypeIndexes
{
    std::mutex m_mutex;
    quint32 m_next = 0;
    std::vector<quint32> m_free;
};

TypeIndexes& Indexes()
{
    static TypeIndexes* const sp_indexes = new TypeIndexes;
    return *sp_indexes;
}

quint32 TakeTypeIndex()
{
    TypeIndexes& l_indexes = Indexes();
    const std::lock_guard<std::mutex> l_lock(l_indexes.m_mutex);
    if (!l_indexes.m_free.empty()) {
        const quint32 l_index = l_indexes.m_free.back();
        l_indexes.m_free.pop_back();
        return l_index;
    }
    if (l_indexes.m_next == g_typeIndexLimit)
        throw std::length_error("too many types");
    return l_indexes.m_next++;
}

void GiveTypeIndexBack(quint32 i_index)
{
    TypeIndexes& l_indexes = Indexes();
    const std::lock_guard<std::mutex> l_lock(l_indexes.m_mutex);
    l_indexes.m_free.push_back(i_index);
}

}  // namespace

// Untouched pages of it cost nothing.
Type* g_typesByIndex[g_typeIndexLimit];

bool TypeIdentityLess::operator()(const Type* ip_left, const Type* ip_right) const
{
    return ip_left->Serial() < ip_right->Serial();
}

Type::Type(Data* ip_store, const std::string& i_name, Primacy i_primacy, bool i_isNull, bool i_autoCreate,
           quint64 i_serial)
    : mp_store(ip_store)
    , m_name(i_name)
    , m_primacy(i_primacy)
    , m_isNull(i_isNull)
    , m_autoCreate(i_autoCreate)
    , m_serial(i_serial)
    , m_registryIndex(TakeTypeIndex())
{
    g_typesByIndex[m_registryIndex] = this;
}

Type::~Type()
{
    // The store is going: free the items without telling anything. Their sets of connections point
    // at each other but are never walked from here.
    std::vector<Item*> l_items;
    if (m_isNull)
        GetItemList(l_items);
    else
        m_index.GetAll(l_items);
    for (TypeSnapshot* const lp_snapshot : m_snapshots)
        lp_snapshot->Detach();
    m_index.Clear();
    m_nullItems.Clear();
    for (Item* const lp_item : l_items)
        Item::Destroy(lp_item);
    g_typesByIndex[m_registryIndex] = nullptr;
    GiveTypeIndexBack(m_registryIndex);
}

void Type::RelateToType(Type* ip_other, OneOrMany i_thisEnd, OneOrMany i_otherEnd, bool i_owns)
{
    if (m_relations.count(ip_other) != 0)
        throw new AlreadyRelatedException;
    RelationInfo l_mine;
    l_mine.m_thisEnd = i_thisEnd;
    l_mine.m_otherEnd = i_otherEnd;
    l_mine.m_owns = i_owns;
    l_mine.m_ownedBy = false;
    RelationInfo l_theirs;
    l_theirs.m_thisEnd = i_otherEnd;
    l_theirs.m_otherEnd = i_thisEnd;
    l_theirs.m_owns = false;
    l_theirs.m_ownedBy = i_owns;
    // A type related to itself keeps the first record: both ends are its own.
    m_relations.emplace(ip_other, l_mine);
    ip_other->m_relations.emplace(this, l_theirs);
}

void Type::RelateToType(const std::string& i_otherName, OneOrMany i_thisEnd, OneOrMany i_otherEnd)
{
    RelateToType(mp_store->GetType(i_otherName), i_thisEnd, i_otherEnd, false);
}

bool Type::IsRelated(const Type* ip_other) const
{
    return FindRelation(ip_other) != nullptr;
}

RelationInfo Type::GetRelation(const Type* ip_other) const
{
    const RelationInfo* const lp_relation = FindRelation(ip_other);
    if (!lp_relation)
        throw new NotRelatedException;
    return *lp_relation;
}

const RelationInfo* Type::FindRelation(const Type* ip_other) const
{
    const auto l_relation = m_relations.find(const_cast<Type*>(ip_other));
    return l_relation == m_relations.end() ? nullptr : &l_relation->second;
}

void Type::GetRelatedTypes(RelationMap& o_relations) const
{
    o_relations = m_relations;
}

ItemPtr Type::GetItem(const Value& i_value)
{
    return m_autoCreate ? NewItem(i_value) : HasItem(i_value);
}

ItemPtr Type::HasItem(const Value& i_value) const
{
    return HasItemOfBytes(i_value.Bytes());
}

ItemPtr Type::HasItemOfBytes(std::string_view i_bytes) const
{
    CheckHasValues();
    return ItemPtr(m_index.Find(i_bytes, ValueIndex::Hash(i_bytes)));
}

ItemPtr Type::NewItem(const Value& i_value)
{
    CheckHasValues();
    const quint32 l_hash = ValueIndex::Hash(i_value.Bytes());
    if (Item* const lp_item = m_index.Find(i_value.Bytes(), l_hash))
        return ItemPtr(lp_item);
    return CreateItem(Value(i_value), l_hash);
}

ItemPtr Type::NewItem(Value&& i_value)
{
    CheckHasValues();
    const quint32 l_hash = ValueIndex::Hash(i_value.Bytes());
    if (Item* const lp_item = m_index.Find(i_value.Bytes(), l_hash))
        return ItemPtr(lp_item);
    return CreateItem(std::move(i_value), l_hash);
}

ItemPtr Type::NewItem()
{
    CheckValueLess();
    return CreateItem(Value(), 0);
}

ItemPtr Type::GetGlobalNullItem()
{
    CheckValueLess();
    if (!m_nullItems.Empty())
        return m_nullItems;
    return NewItem();
}

ItemSet Type::GetItems() const
{
    ItemSet l_items;
    GetItems(l_items);
    return l_items;
}

void Type::GetItems(ItemSet& o_items) const
{
    // In identity order, so the set grows at its end.
    std::vector<Item*> l_items;
    GetItemList(l_items);
    if (o_items.Empty()) {
        o_items = ItemSet::FromSorted(l_items);
        return;
    }
    for (Item* const lp_item : l_items)
        o_items.Insert(ItemPtr(lp_item));
}

void Type::GetItemListInAnyOrder(std::vector<Item*>& o_items) const
{
    o_items.clear();
    if (m_isNull) {
        GetItemList(o_items);
        return;
    }
    m_index.GetAll(o_items);
}

void Type::GetItemList(std::vector<Item*>& o_items) const
{
    o_items.clear();
    if (m_isNull) {
        o_items.reserve(m_nullItems.Size());
        for (const ItemPtr& l_item : m_nullItems)
            o_items.push_back(l_item.GetItem());
        return;
    }
    m_index.GetAll(o_items);
    // The serials are read once into a flat list and sorted there: comparing through the items
    // themselves missed the cache at nearly every step, and a save lists every type this way.
    std::vector<std::pair<quint64, Item*>> l_bySerial;
    l_bySerial.reserve(o_items.size());
    for (Item* const lp_item : o_items)
        l_bySerial.emplace_back(lp_item->Serial(), lp_item);
    std::sort(l_bySerial.begin(), l_bySerial.end(),
              [](const std::pair<quint64, Item*>& i_left, const std::pair<quint64, Item*>& i_right) {
                  return i_left.first < i_right.first;
              });
    for (size_t l_index = 0; l_index < l_bySerial.size(); ++l_index)
        o_items[l_index] = l_bySerial[l_index].second;
}

size_t Type::ItemCount() const
{
    return m_isNull ? m_nullItems.Size() : m_index.Size();
}

void Type::Reserve(size_t i_count)
{
    if (m_isNull)
        m_nullItems.Reserve(m_nullItems.Size() + i_count);
    else
        m_index.Reserve(m_index.Size() + i_count);
}

void Type::Prefetch(const Value& i_value) const
{
    if (!m_isNull)
        m_index.Prefetch(ValueIndex::Hash(i_value.Bytes()));
}

void Type::RemoveAllItems()
{
    std::vector<Item*> l_items;
    if (m_isNull)
        GetItemList(l_items);
    else
        m_index.GetAllInValueOrder(l_items);
    // Items that a handler removes during the walk stay allocated until it ends, and are skipped.
    Data::Operation l_operation(mp_store);
    for (Item* const lp_item : l_items)
        lp_item->Remove();
}

ItemPtr Type::CreateItem(Value&& i_value, quint32 i_hash)
{
    Item* const lp_item = new (m_pool.Allocate()) Item(this, std::move(i_value), mp_store->NextItemSerial());
    if (m_isNull) {
        for (TypeSnapshot* const lp_snapshot : m_snapshots)
            lp_snapshot->BeforeMemberAdded();
        m_nullItems.Insert(ItemPtr(lp_item));
    } else {
        m_index.Insert(lp_item, i_hash);
    }

    Data::Operation l_operation(mp_store);
    const ItemPtr l_item(lp_item);
    m_itemAddedEvent.Notify(l_item);
    mp_store->ItemAddedEvent().Notify(l_item);
    // A handler may have removed it already; it is freed when this operation ends.
    return lp_item->IsRemoved() ? ItemPtr() : l_item;
}

void Type::Unindex(Item* ip_item)
{
    if (m_isNull) {
        // From the back: a snapshot that has read its last member stops watching here.
        for (size_t l_snapshot = m_snapshots.size(); l_snapshot-- > 0;)
            m_snapshots[l_snapshot]->BeforeMemberErased(ip_item);
        m_nullItems.Erase(ItemPtr(ip_item));
    } else {
        m_index.Erase(ip_item);
    }
}

void Type::CheckHasValues() const
{
    if (m_isNull)
        throw new NullTypeException;
}

void Type::CheckValueLess() const
{
    if (!m_isNull)
        throw new NullTypeException;
}
