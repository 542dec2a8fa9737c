#pragma once

#include "store/graph/ConnectionInfo.h"
#include "store/graph/Events.h"
#include "store/memory/ItemPool.h"
#include "store/graph/ItemPtr.h"
#include "store/graph/ItemSet.h"
#include "store/graph/Primacy.h"
#include "store/graph/RelationInfo.h"
#include "store/graph/TypeIdentityLess.h"
#include "store/graph/Value.h"
#include "store/graph/ValueIndex.h"

#include <QtGlobal>

#include <map>
#include <string>
#include <vector>

class Data;
class TypeSnapshot;

// A named kind of item. It owns its items: a type with values indexes them by value (at most one
// item per value), a value-less type keeps them in a set. Types are made by Data::NewType and live
// as long as their store.
class Type final
{
    Q_DISABLE_COPY(Type)

public:
    using RelationMap = std::map<Type*, RelationInfo, TypeIdentityLess>;

    Type(Data* ip_store, const std::string& i_name, Primacy i_primacy, bool i_isNull, bool i_autoCreate,
         quint64 i_serial);
    ~Type();

    // Told after an item of this type is created, and when one is being removed.
    Event<ItemPtr>& ItemAddedEvent() { return m_itemAddedEvent; }
    Event<ItemPtr>& ItemRemovedEvent() { return m_itemRemovedEvent; }
    // Told after an item of this type gains or loses a connection; the item of this type comes first.
    Event<ConnectionInfo>& ConnectedEvent() { return m_connectedEvent; }
    Event<ConnectionInfo>& DisconnectedEvent() { return m_disconnectedEvent; }

    Data* GetData() const { return mp_store; }
    const std::string& Name() const { return m_name; }
    Primacy GetPrimacy() const { return m_primacy; }
    // Value-less: its items carry no value and are told apart by identity only.
    bool IsNull() const { return m_isNull; }
    bool IsAutoCreate() const { return m_autoCreate; }
    // Identity order of types: declaration order in the store.
    quint64 Serial() const { return m_serial; }
    // Where the type stands among every live type of the process: its items name it by this.
    quint32 RegistryIndex() const { return m_registryIndex; }

    // Relates this type T to the other type U, on both. i_thisEnd is how many T items one U item may
    // hold, i_otherEnd how many U items one T item may hold; i_owns makes T an owner of U.
    // AlreadyRelatedException when the pair is related already (from either side).
    void RelateToType(Type* ip_other, OneOrMany i_thisEnd, OneOrMany i_otherEnd, bool i_owns = false);
    // Looks the other type up in this type's store (TypeNotFoundException); never owns.
    void RelateToType(const std::string& i_otherName, OneOrMany i_thisEnd, OneOrMany i_otherEnd);
    bool IsRelated(const Type* ip_other) const;
    // NotRelatedException when not related.
    RelationInfo GetRelation(const Type* ip_other) const;
    // The record about the other type, or null; never throws.
    const RelationInfo* FindRelation(const Type* ip_other) const;
    void GetRelatedTypes(RelationMap& o_relations) const;

    // Types with values (NullTypeException on a value-less type):
    // the item of exactly that value; when missing, a new one if the type auto-creates, else null.
    ItemPtr GetItem(const Value& i_value);
    ItemPtr operator[](const Value& i_value) { return GetItem(i_value); }
    // Lookup only: never creates, tells nothing.
    ItemPtr HasItem(const Value& i_value) const;
    // The same by the value's bytes, building no Value: a look-up of a long name copies nothing.
    ItemPtr HasItemOfBytes(std::string_view i_bytes) const;
    // Get or create, whatever the auto-create flag.
    ItemPtr NewItem(const Value& i_value);
    ItemPtr NewItem(Value&& i_value);

    // Value-less types (NullTypeException on a type with values):
    // always a new item.
    ItemPtr NewItem();
    // The shared item of a flag: the first item in identity order, made when there is none.
    ItemPtr GetGlobalNullItem();
    ItemPtr GetGlobalItem() { return GetGlobalNullItem(); }

    // Every item of the type.
    ItemSet GetItems() const;
    void GetItems(ItemSet& o_items) const;
    size_t ItemCount() const;
    // Every item in identity order, as plain pointers: cheaper than an item set for walks over a
    // whole type (saving, garbage collection). Nothing is told.
    void GetItemList(std::vector<Item*>& o_items) const;
    // The same without the sort, for walks where order does not matter.
    void GetItemListInAnyOrder(std::vector<Item*>& o_items) const;

    // Room for this many more items without the index growing on the way (a bulk load).
    void Reserve(size_t i_count);
    // Starts fetching the memory a lookup of the value reads, ahead of a NewItem (a bulk load).
    void Prefetch(const Value& i_value) const;

    // Removes every item: a type with values in value order, a value-less type in identity order.
    void RemoveAllItems();

private:
    friend class Item;
    // Reads the index or the set in place across turns, told of each change (see TypeSnapshot).
    friend class TypeSnapshot;

    ItemPtr CreateItem(Value&& i_value, quint32 i_hash);
    void Unindex(Item* ip_item);
    void CheckHasValues() const;
    void CheckValueLess() const;

    Event<ItemPtr> m_itemAddedEvent;
    Event<ItemPtr> m_itemRemovedEvent;
    Event<ConnectionInfo> m_connectedEvent;
    Event<ConnectionInfo> m_disconnectedEvent;
    Data* mp_store;
    std::string m_name;
    Primacy m_primacy;
    bool m_isNull;
    bool m_autoCreate;
    quint64 m_serial;
    quint32 m_registryIndex;
    RelationMap m_relations;
    ValueIndex m_index;
    ItemSet m_nullItems;
    // Snapshots of a value-less type with members still to read (those of a type with values watch
    // its index).
    std::vector<TypeSnapshot*> m_snapshots;
    // The memory of the items: the destructor destroys those left before the pool gives it back.
    ItemPool m_pool;
};
