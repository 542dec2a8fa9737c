/*
 * Forwards what is asked of a handle to the item it points to, after testing for null, so that
 * reads and changes through a null handle end quietly with an empty result. Type names are
 * resolved in the item's own store, and only once the handle is known to be non-null. HasItem and
 * GetItem are operator[] under other names, and operators += and -= are thin forms of Connect and
 * Disconnect.
 */
#include "store/graph/ItemPtr.h"

#include "store/graph/Data.h"
#include "store/graph/Item.h"
#include "store/graph/ItemSet.h"
#include "store/graph/StoreExceptions.h"
#include "store/base/ToQString.h"
#include "store/graph/Type.h"

namespace {

// GetValue returns a reference, so a null handle needs a value that outlives the call.
const Value g_emptyValue;

Type* LookUpType(const Item* ip_item, const std::string& i_typeName)
{
    return ip_item->GetData()->GetType(i_typeName);
}

}  // namespace

bool ItemPtr::operator<(const ItemPtr& i_other) const
{
    // Two null handles compare as neither before the other, which keeps this a strict ordering for
    // sorted containers.
    if (!mp_item || !i_other.mp_item)
        return !mp_item && i_other.mp_item;
    return mp_item->Serial() < i_other.mp_item->Serial();
}

std::string ItemPtr::AsStdString() const
{
    return mp_item ? std::string(mp_item->GetValue().Bytes()) : std::string();
}

QString ItemPtr::AsString() const
{
    return mp_item ? mp_item->GetValue().AsString() : QString();
}

qint32 ItemPtr::AsInt() const
{
    return mp_item ? mp_item->GetValue().AsInt() : 0;
}

quint32 ItemPtr::AsUInt() const
{
    return mp_item ? mp_item->GetValue().AsUInt() : 0;
}

qint64 ItemPtr::AsInt64() const
{
    return mp_item ? mp_item->GetValue().AsInt64() : 0;
}

quint64 ItemPtr::AsUInt64() const
{
    return mp_item ? mp_item->GetValue().AsUInt64() : 0;
}

const Value& ItemPtr::GetValue() const
{
    return mp_item ? mp_item->GetValue() : g_emptyValue;
}

ItemPtr ItemPtr::operator[](const std::string& i_typeName) const
{
    if (!mp_item)
        return ItemPtr();
    return ItemPtr(mp_item->FirstConnected(LookUpType(mp_item, i_typeName)));
}

ItemPtr ItemPtr::HasItem(const std::string& i_typeName) const
{
    return (*this)[i_typeName];
}

ItemPtr ItemPtr::GetItem(const std::string& i_typeName) const
{
    return (*this)[i_typeName];
}

bool ItemPtr::IsConnected(const std::string& i_typeName) const
{
    return mp_item && mp_item->FirstConnected(LookUpType(mp_item, i_typeName)) != nullptr;
}

bool ItemPtr::IsConnected(const Type* ip_type) const
{
    return mp_item && mp_item->FirstConnected(ip_type) != nullptr;
}

bool ItemPtr::IsConnected(ItemPtr i_other) const
{
    return mp_item && i_other.mp_item && mp_item->IsConnectedTo(i_other.mp_item);
}

bool ItemPtr::IsDisconnectedFromAll() const
{
    return !mp_item || mp_item->Connections().Empty();
}

Type* ItemPtr::GetType() const
{
    return mp_item ? mp_item->GetType() : nullptr;
}

ItemSet ItemPtr::GetItems(const std::string& i_typeName) const
{
    // Starts empty, so the case in which the other overload leaves its set alone comes out here as
    // an empty set.
    ItemSet l_items;
    GetItems(i_typeName, l_items);
    return l_items;
}

void ItemPtr::GetItems(const std::string& i_typeName, ItemSet& o_items) const
{
    if (!mp_item) {
        o_items.Clear();
        return;
    }
    Type* const lp_type = LookUpType(mp_item, i_typeName);
    // Tested before the count, so that an unrelated type throws instead of passing for a related
    // one with no links.
    if (!mp_item->GetType()->IsRelated(lp_type))
        throw new NotRelatedException;
    if (mp_item->ConnectedCount(lp_type) != 0)
        o_items = mp_item->ConnectedItems(lp_type);
}

void ItemPtr::GetConnectedItems(TypeItemsMap& o_connections) const
{
    if (mp_item)
        mp_item->GetConnectedItems(o_connections);
    else
        o_connections.Clear();
}

ItemPtr ItemPtr::Connect(ItemPtr i_other) const
{
    // With a null on either side nothing is connected, and the caller gets back the handle it
    // passed, which may itself be null.
    if (!mp_item || !i_other.mp_item)
        return i_other;
    return mp_item->Connect(i_other.mp_item);
}

ItemPtr ItemPtr::operator+=(ItemPtr i_other) const
{
    return Connect(i_other);
}

bool ItemPtr::Disconnect(ItemPtr i_other) const
{
    return mp_item && i_other.mp_item && mp_item->Disconnect(i_other.mp_item);
}

ItemPtr ItemPtr::operator-=(ItemPtr i_other) const
{
    Disconnect(i_other);
    return i_other;
}

void ItemPtr::Disconnect(const std::string& i_typeName) const
{
    if (mp_item)
        mp_item->Disconnect(LookUpType(mp_item, i_typeName));
}

ItemPtr ItemPtr::NewItem(const std::string& i_typeName) const
{
    return mp_item ? mp_item->NewItem(i_typeName) : ItemPtr();
}

void ItemPtr::Remove() const
{
    if (mp_item)
        mp_item->Remove();
}
