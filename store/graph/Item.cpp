#include "store/graph/Item.h"

#include "store/graph/Data.h"
#include "store/graph/SlicedCollection.h"
#include "store/graph/StoreExceptions.h"
#include "store/base/StoreThread.h"
#include "store/graph/Type.h"

#include <algorithm>

Item::Item(Type* ip_type, Value&& i_value, quint64 i_serial)
    : m_serial(i_serial)
    , m_removed(0)
    , m_candidate(0)
    , m_typeIndex(ip_type->RegistryIndex())
    , m_value(std::move(i_value))
{
    QUILLFEN_ASSERT_STORE_THREAD("Item::Item");
}

void Item::Destroy(Item* ip_item)
{
    Type* const lp_type = ip_item->GetType();
    ip_item->~Item();
    lp_type->m_pool.Free(ip_item);
}

Data* Item::GetData() const
{
    return GetType()->GetData();
}

bool Item::HasLiveConnected(const Type* ip_type) const
{
    const TypeItemsMap::Iterator l_entry = m_connections.Find(ip_type);
    if (l_entry == m_connections.End())
        return false;
    const ItemSet& l_items = *l_entry.Set();
    return std::any_of(l_items.begin(), l_items.end(),
                       [](const ItemPtr& i_other) { return !i_other.GetItem()->IsRemoved(); });
}

void Item::GetConnectedItems(TypeItemsMap& o_connections) const
{
    o_connections = m_connections;
}

ItemPtr Item::Connect(Item* ip_other)
{
    QUILLFEN_ASSERT_STORE_THREAD("Item::Connect");
    Item* const lp_first = this;
    Item* const lp_second = ip_other;
    Type* const lp_firstType = GetType();
    Type* const lp_secondType = ip_other->GetType();
    const RelationInfo* const lp_relation = lp_firstType->FindRelation(lp_secondType);
    if (!lp_relation)
        throw new NotRelatedException;
    // Read once: relations never change, and the record stays where it is.
    const bool l_firstHoldsOne = lp_relation->m_otherEnd == One;
    const bool l_secondHoldsOne = lp_relation->m_thisEnd == One;
    // An item being removed takes no new connection: it would outlive its partner's handle to it.
    if (lp_first->m_removed || lp_second->m_removed || lp_first->IsConnectedTo(lp_second))
        return ItemPtr(lp_second);

    Data* const lp_store = GetData();
    Data::Operation l_operation(lp_store);

    // A One end that already holds a partner lets it go first, with the whole disconnection told:
    // one pass for this item's side, then one for the other's. Those handlers may change anything;
    // one that puts an earlier partner back (or connects another) wins, and this connection is not
    // made, since a One end holds one item. Looking again would let such a handler loop for ever.
    if (l_firstHoldsOne) {
        if (Item* const lp_earlier = lp_first->FirstConnected(lp_secondType))
            lp_first->DisconnectTelling(lp_earlier);
        if (lp_first->m_removed || lp_second->m_removed || lp_first->IsConnectedTo(lp_second))
            return ItemPtr(lp_second);
    }
    if (l_secondHoldsOne) {
        if (Item* const lp_earlier = lp_second->FirstConnected(lp_firstType))
            lp_second->DisconnectTelling(lp_earlier);
        if (lp_first->m_removed || lp_second->m_removed || lp_first->IsConnectedTo(lp_second))
            return ItemPtr(lp_second);
    }
    if ((l_firstHoldsOne && lp_first->FirstConnected(lp_secondType)) ||
        (l_secondHoldsOne && lp_second->FirstConnected(lp_firstType)))
        return ItemPtr(lp_second);

    lp_first->m_connections.Insert(lp_secondType, lp_second);
    lp_second->m_connections.Insert(lp_firstType, lp_first);
    lp_store->TellLinkWatcher(lp_first, lp_second, true);
    // A collection running in slices must not lose what this connection makes reachable.
    if (SlicedCollection* const lp_collection = lp_store->RunningSlicedCollection())
        lp_collection->OnConnected(lp_first, lp_second);
    // Most connections (a load's, a share merge's) are heard by nobody: nothing more to do.
    if (!lp_store->HearsOfConnection(lp_firstType, lp_secondType))
        return ItemPtr(lp_second);

    // The fixed order. A handler may undo the connection (or remove an item) on the way; the rest
    // is then not told, so that nobody hears of a connection that no longer exists.
    const ItemPtr l_first(lp_first);
    const ItemPtr l_second(lp_second);
    lp_firstType->ConnectedEvent().Notify(ConnectionInfo(l_first, l_second));
    if (!lp_first->IsConnectedTo(lp_second))
        return l_second;
    lp_store->ConnectedEvent().Notify(ConnectionInfo(l_first, l_second));
    if (!lp_first->IsConnectedTo(lp_second))
        return l_second;
    lp_secondType->ConnectedEvent().Notify(ConnectionInfo(l_second, l_first));
    if (!lp_first->IsConnectedTo(lp_second))
        return l_second;
    lp_store->NotifyConnectionEventHandlers(l_first, l_second);
    return l_second;
}

bool Item::Disconnect(Item* ip_other)
{
    QUILLFEN_ASSERT_STORE_THREAD("Item::Disconnect");
    // A removed item has lost its connections already (or is losing them in its removal's walk).
    if (m_removed || ip_other->m_removed)
        return false;
    Data::Operation l_operation(GetData());
    return DisconnectTelling(ip_other);
}

bool Item::DisconnectTelling(Item* ip_other)
{
    Type* const lp_firstType = GetType();
    Type* const lp_secondType = ip_other->GetType();
    const bool l_linked = IsConnectedTo(ip_other);
    Data* const lp_store = GetData();
    if (l_linked) {
        m_connections.Remove(lp_secondType, ip_other);
        ip_other->m_connections.Remove(lp_firstType, this);
        // Heard before any handler, which may change the pair again.
        lp_store->TellLinkWatcher(this, ip_other, false);
    }

    // Told in full whether or not the two were connected.
    const ItemPtr l_first(this);
    const ItemPtr l_second(ip_other);
    lp_firstType->DisconnectedEvent().Notify(ConnectionInfo(l_first, l_second, l_linked));
    lp_store->DisconnectedEvent().Notify(ConnectionInfo(l_first, l_second, l_linked));
    lp_secondType->DisconnectedEvent().Notify(ConnectionInfo(l_second, l_first, l_linked));
    lp_store->NotifyDisconnectionEventHandlers(l_first, l_second, l_linked);
    return l_linked;
}

void Item::Disconnect(Type* ip_type)
{
    QUILLFEN_ASSERT_STORE_THREAD("Item::Disconnect");
    if (m_removed)
        return;
    if (m_connections.Count(ip_type) == 0)
        return;
    Data::Operation l_operation(GetData());
    const ItemSet l_copy = m_connections.Items(ip_type);
    for (const ItemPtr& l_other : l_copy) {
        // Handlers told earlier in this walk may have removed or disconnected a later member.
        if (m_removed)
            return;
        Item* const lp_other = l_other.GetItem();
        if (IsConnectedTo(lp_other))
            DisconnectTelling(lp_other);
    }
}

ItemPtr Item::NewItem(const std::string& i_typeName)
{
    Data* const lp_store = GetData();
    Type* const lp_type = lp_store->GetType(i_typeName);
    const RelationInfo* const lp_relation = GetType()->FindRelation(lp_type);
    if (!lp_relation)
        throw new NotRelatedException;
    if (!lp_type->IsNull())
        throw new NullTypeException;
    if (m_removed)
        return ItemPtr();

    Data::Operation l_operation(lp_store);
    ItemPtr l_item;
    if (lp_relation->m_otherEnd == Many) {
        l_item = lp_type->NewItem();
    } else if (Item* const lp_held = FirstConnected(lp_type)) {
        return ItemPtr(lp_held);
    } else if (lp_relation->m_thisEnd == Many) {
        // A flag: every holder shares the one item.
        l_item = lp_type->GetGlobalNullItem();
    } else {
        l_item = lp_type->NewItem();
    }
    if (l_item.IsNull() || l_item.GetItem()->m_removed || m_removed)
        return ItemPtr();
    Connect(l_item.GetItem());
    // A handler may have removed either one meanwhile; never hand out an item about to be freed.
    if (l_item.GetItem()->m_removed)
        return ItemPtr();
    return l_item;
}

void Item::Remove()
{
    QUILLFEN_ASSERT_STORE_THREAD("Item::Remove");
    if (m_removed)
        return;
    Data* const lp_store = GetData();
    Data::Operation l_operation(lp_store);

    m_removed = true;
    GetType()->Unindex(this);
    const ItemPtr l_self(this);
    GetType()->ItemRemovedEvent().Notify(l_self);
    lp_store->ItemRemovedEvent().Notify(l_self);

    // One disconnection per connection, types in identity order, items in identity order, this item
    // first in each. Partners that a handler told earlier in the walk has removed or disconnected
    // are skipped.
    const TypeItemsMap l_copy = m_connections;
    for (TypeItemsMap::Iterator l_entry = l_copy.Begin(); l_entry != l_copy.End(); ++l_entry) {
        for (const ItemPtr& l_other : *l_entry.Set()) {
            // Still allocated even when removed meanwhile: the store frees removed items only once
            // its outermost operation ends.
            Item* const lp_other = l_other.GetItem();
            if (IsConnectedTo(lp_other))
                DisconnectTelling(lp_other);
        }
    }
    // Nothing can connect to a removed item, so this is empty; clear it anyway rather than leave a
    // partner pointing at freed memory.
    while (!m_connections.Empty()) {
        const TypeItemsMap::Iterator l_entry = m_connections.Begin();
        Item* const lp_other = static_cast<ItemPtr>(*l_entry.Set()).GetItem();
        m_connections.Remove(lp_other->GetType(), lp_other);
        lp_other->m_connections.Remove(GetType(), this);
    }
    lp_store->Bury(this);
}

// Every item of the store is one of these: keep it small.
static_assert(sizeof(Item) <= 32, "an item outgrew its slot size");
