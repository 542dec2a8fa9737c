#pragma once

#include "store/graph/Value.h"

#include <QMetaType>
#include <QString>

#include <string>

class Item;
class ItemSet;
class Type;
class TypeItemsMap;

// A non-owning handle to one item of the store, or null. Copying copies the reference; removing the
// item leaves every handle to it dangling (holders learn of removals through the item-removed
// events). Handles compare by item identity, the order every item set uses.
//
// The read accessors accept a null handle and give the empty text, 0, a null handle or an empty
// set. Every operation that takes a type name looks it up in the item's own store and throws
// TypeNotFoundException for a name that is not a type.
class ItemPtr final
{
public:
    ItemPtr() = default;
    explicit ItemPtr(Item* ip_item)
        : mp_item(ip_item)
    {}

    Item* GetItem() const { return mp_item; }
    bool IsNull() const { return mp_item == nullptr; }
    bool IsNotNull() const { return mp_item != nullptr; }

    bool operator==(const ItemPtr& i_other) const { return mp_item == i_other.mp_item; }
    bool operator!=(const ItemPtr& i_other) const { return mp_item != i_other.mp_item; }
    // Identity order: the item's creation serial in its store; a null handle comes first.
    bool operator<(const ItemPtr& i_other) const;

    // The value.
    std::string AsStdString() const;
    QString AsString() const;
    qint32 AsInt() const;
    quint32 AsUInt() const;
    qint64 AsInt64() const;
    quint64 AsUInt64() const;
    template <typename T>
    T* AsPtr() const
    {
        return reinterpret_cast<T*>(static_cast<quintptr>(AsUInt64()));
    }
    // Needs a non-null handle.
    const Value& GetValue() const;

    // The first connected item of the named type in identity order, or null. A null handle gives
    // null without looking the name up. No relation check: an unrelated type finds nothing.
    ItemPtr operator[](const std::string& i_typeName) const;
    ItemPtr HasItem(const std::string& i_typeName) const;
    ItemPtr GetItem(const std::string& i_typeName) const;

    bool IsConnected(const std::string& i_typeName) const;
    bool IsConnected(const Type* ip_type) const;
    bool IsConnected(ItemPtr i_other) const;
    bool IsDisconnectedFromAll() const;
    Type* GetType() const;

    // The connected items of the named type; NotRelatedException for an unrelated type.
    ItemSet GetItems(const std::string& i_typeName) const;
    // Makes the set equal to them; left as it was when there are none; emptied for a null handle.
    void GetItems(const std::string& i_typeName, ItemSet& o_items) const;
    void GetConnectedItems(TypeItemsMap& o_connections) const;

    // Changes (non-null handles). Connect and operator+= return the other item.
    ItemPtr Connect(ItemPtr i_other) const;
    ItemPtr operator+=(ItemPtr i_other) const;
    // True when a link was removed.
    bool Disconnect(ItemPtr i_other) const;
    ItemPtr operator-=(ItemPtr i_other) const;
    void Disconnect(const std::string& i_typeName) const;
    // A value-less item of the named type connected to this one (shared for a flag).
    ItemPtr NewItem(const std::string& i_typeName) const;
    void Remove() const;

private:
    Item* mp_item = nullptr;
};

Q_DECLARE_METATYPE(ItemPtr)
