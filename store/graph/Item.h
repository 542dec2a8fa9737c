#pragma once

#include "store/graph/ItemPtr.h"
#include "store/graph/TypeItemsMap.h"
#include "store/graph/Value.h"

#include <QtGlobal>

#include <string>

class Data;
class Type;

// The live types by their registry index: an item names its type in a few bits of its word.
extern Type* g_typesByIndex[];

// One node of the store's graph: an item of one type, keyed within it by its value (empty for a
// value-less type), with its connections. Items are made and owned by their type and destroyed only
// by removal. Value and type never change.
class Item final
{
    Q_DISABLE_COPY(Item)

public:
    Type* GetType() const { return g_typesByIndex[m_typeIndex]; }
    Data* GetData() const;
    const Value& GetValue() const { return m_value; }
    // Identity: creation order within the store.
    quint64 Serial() const { return m_serial; }
    // True from the start of its removal: the store then refuses new connections to it and skips
    // it in walks, and frees it once the outermost store operation has finished.
    bool IsRemoved() const { return m_removed; }

    const TypeItemsMap& Connections() const { return m_connections; }
    void GetConnectedItems(TypeItemsMap& o_connections) const;
    // The connected items of one type, how many there are, the first of them, and a direct test.
    ItemSet ConnectedItems(const Type* ip_type) const { return m_connections.Items(ip_type); }
    size_t ConnectedCount(const Type* ip_type) const { return m_connections.Count(ip_type); }
    Item* FirstConnected(const Type* ip_type) const { return m_connections.First(ip_type); }
    bool IsConnectedTo(const Item* ip_other) const { return m_connections.Contains(ip_other->GetType(), ip_other); }
    // Whether a connected item of the type is not being removed.
    bool HasLiveConnected(const Type* ip_type) const;

    // Connects the two items under their relation's multiplicities, telling the events in their fixed
    // order; NotRelatedException for unrelated types. Returns the other item.
    ItemPtr Connect(Item* ip_other);
    // Tells the disconnection in full, whether or not the two were connected; true when a link was
    // removed.
    bool Disconnect(Item* ip_other);
    // Disconnects every connected item of the type, one by one, in identity order.
    void Disconnect(Type* ip_type);
    ItemPtr NewItem(const std::string& i_typeName);
    void Remove();

private:
    friend class Type;
    friend class Data;
    friend class SlicedCollection;
    friend class ValueIndex;

    Item(Type* ip_type, Value&& i_value, quint64 i_serial);
    ~Item() = default;
    // Destroys the item and gives its memory back to its type.
    static void Destroy(Item* ip_item);

    // True when the two were connected.
    bool DisconnectTelling(Item* ip_other);

    // Thirty-two bytes in all, in a slot of its type's pool: a shared file is five items.
    // Forty-three bits of serial outlast a store making a million items a second for three months.
    // The candidate bit is garbage collection's: set while a running collection has not yet found
    // the item reachable, clear at every other time.
    quint64 m_serial : 43;
    quint64 m_removed : 1;
    quint64 m_candidate : 1;
    quint64 m_typeIndex : 19;
    Value m_value;
    TypeItemsMap m_connections;
};
