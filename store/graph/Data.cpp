/*
 * Holds the graph's types, passes connection events to the handlers of type pairs, and delays the
 * freeing of removed items. m_types owns each type, while look-ups go through m_typesByName.
 * Connections and disconnections have separate tables but share AddPairHandler and NotifyPair,
 * which work on ordered pairs of types. A removed item handed to Bury stays in memory until the
 * outermost operation ends, FreeOneRemovedItem takes it, or the store is destroyed.
 */
#include "store/graph/Data.h"

#include "store/graph/Item.h"
#include "store/graph/SlicedCollection.h"
#include "store/graph/StoreExceptions.h"
#include "store/graph/Type.h"

#include <QObject>

#include <algorithm>

// A static object: static initializers in other source files cannot count on it being built before
// them.
Data d;

Data::Data() = default;

Data::~Data()
{
    // A collection still running in slices lets go of its operation before the items go.
    mp_slicedCollection.reset();
    // The destructor's body runs before the members go, so the types still exist while these items
    // are destroyed.
    for (Item* const lp_item : m_removedItems)
        Item::Destroy(lp_item);
    m_removedItems.clear();
}

Type* Data::NewType(const std::string& i_name, Primacy i_primacy, bool i_isNull, bool i_autoCreate)
{
    // The exceptions here are thrown as pointers, so a catch must name the pointer type, and the
    // object is the catcher's to delete.
    if (m_types.count(i_name) != 0)
        throw new TypeAlreadyExistsException;
    const auto l_type = m_types.emplace(i_name, nullptr).first;
    l_type->second.reset(new Type(this, i_name, i_primacy, i_isNull, i_autoCreate, m_nextTypeSerial++));
    // The key is a view, so it must point into the map's own string: i_name may end with the call,
    // while a std::map entry never moves.
    m_typesByName.emplace(l_type->first, l_type->second.get());
    return l_type->second.get();
}

Type* Data::GetType(const std::string& i_name) const
{
    Type* const lp_type = HasType(i_name);
    if (!lp_type)
        throw new TypeNotFoundException;
    return lp_type;
}

Type* Data::HasType(const std::string& i_name) const
{
    const auto l_type = m_typesByName.find(i_name);
    return l_type == m_typesByName.end() ? nullptr : l_type->second;
}

void Data::GetTypes(TypeMap& o_types) const
{
    o_types.clear();
    for (const auto& l_type : m_types)
        o_types.emplace(l_type.first, l_type.second.get());
}

void Data::AddConnectionEventHandler(Type* ip_first, Type* ip_second, EventHandlerBase<ConnectionInfo&>* ip_handler)
{
    AddPairHandler(m_connectionHandlers, ip_first, ip_second, ip_handler);
}

void Data::AddDisconnectionEventHandler(Type* ip_first, Type* ip_second, EventHandlerBase<ConnectionInfo&>* ip_handler)
{
    AddPairHandler(m_disconnectionHandlers, ip_first, ip_second, ip_handler);
}

void Data::NotifyConnectionEventHandlers(ItemPtr i_first, ItemPtr i_second)
{
    NotifyPair(m_connectionHandlers, i_first, i_second, true);
}

bool Data::HearsOfConnection(Type* ip_first, Type* ip_second) const
{
    if (m_connectedEvent.HasHandlers() || ip_first->ConnectedEvent().HasHandlers() ||
        ip_second->ConnectedEvent().HasHandlers())
        return true;
    if (m_connectionHandlers.empty())
        return false;
    // Looked up with find, so that asking adds no entry. An entry alone is not enough either: its
    // event must have handlers now.
    const auto l_forward = m_connectionHandlers.find(PairKey(ip_first, ip_second));
    if (l_forward != m_connectionHandlers.end() && l_forward->second->HasHandlers())
        return true;
    const auto l_backward = m_connectionHandlers.find(PairKey(ip_second, ip_first));
    return l_backward != m_connectionHandlers.end() && l_backward->second->HasHandlers();
}

void Data::NotifyDisconnectionEventHandlers(ItemPtr i_first, ItemPtr i_second, bool i_linkChanged)
{
    NotifyPair(m_disconnectionHandlers, i_first, i_second, i_linkChanged);
}

void Data::Audit()
{}

void Data::RemoveAllItems()
{
    // Holds one operation open across all the types, so items removed from an early type stay
    // readable for handlers told while later types are emptied.
    Operation l_operation(this);
    for (const auto& l_type : m_types)
        l_type.second->RemoveAllItems();
}

ItemSet Data::GetItems(const ItemSet& i_items, const std::string& i_typeName) const
{
    return i_items.GetItems(i_typeName);
}

ItemSet Data::GetItemSubset(const ItemSet& i_items, const std::string& i_typeName) const
{
    Type* const lp_type = GetType(i_typeName);
    if (i_items.Empty())
        return ItemSet();

    // Start from the member with the fewest connected items of the type, and stop as soon as the
    // candidates run out. A stable sort keeps equal counts in identity order.
    std::vector<std::pair<size_t, Item*>> l_members;
    l_members.reserve(i_items.Size());
    for (const ItemPtr& l_member : i_items) {
        const size_t l_count = l_member.GetItem()->ConnectedCount(lp_type);
        if (l_count == 0)
            return ItemSet();
        l_members.emplace_back(l_count, l_member.GetItem());
    }
    std::stable_sort(l_members.begin(), l_members.end(),
                     [](const std::pair<size_t, Item*>& i_left, const std::pair<size_t, Item*>& i_right) {
                         return i_left.first < i_right.first;
                     });

    // With members that have 3, 40 and 900 connected items, the candidates start as those 3, and
    // each further member can only reduce them.
    ItemSet l_candidates = l_members.front().second->ConnectedItems(lp_type);
    for (size_t l_index = 1; l_index < l_members.size(); ++l_index) {
        l_candidates = l_candidates.Common(l_members[l_index].second->ConnectedItems(lp_type));
        if (l_candidates.Empty())
            break;
    }
    return l_candidates;
}

ItemPtr Data::GetItem(const ItemSet& i_items, const std::string& i_typeName) const
{
    return GetItemSubset(i_items, i_typeName);
}

ItemSet Data::GetItems(ItemPtr i_first, ItemPtr i_second, const std::string& i_typeName) const
{
    ItemSet l_pair;
    l_pair.Insert(i_first);
    l_pair.Insert(i_second);
    return GetItemSubset(l_pair, i_typeName);
}

ItemPtr Data::GetItem(ItemPtr i_first, ItemPtr i_second, const std::string& i_typeName) const
{
    return GetItems(i_first, i_second, i_typeName);
}

void Data::EndOperation()
{
    // Operations nest: at depth 2 an inner end lowers the count to 1 and frees nothing, and the
    // outer end brings it to 0 and goes on.
    if (--m_operationDepth > 0)
        return;
    // Nothing walks the store now: free what was removed. Freeing tells nothing, so no new removal
    // can arrive while this runs.
    if (m_removedItems.empty())
        return;
    std::vector<Item*> l_removed;
    l_removed.swap(m_removedItems);
    for (Item* const lp_item : l_removed)
        Item::Destroy(lp_item);
    // Keep the buffer for the next removal rather than allocate one per operation.
    l_removed.clear();
    // Swapped only into an empty list, as anything waiting in m_removedItems would otherwise move
    // to l_removed and be lost with it.
    if (m_removedItems.empty())
        m_removedItems.swap(l_removed);
}

// Takes over the item without freeing it. One buried while no operation is open waits for the next
// operation to end.
void Data::Bury(Item* ip_item)
{
    m_removedItems.push_back(ip_item);
}

bool Data::FreeOneRemovedItem()
{
    // Depth 1 is the caller's own operation. At 2 or more another walk may still hold the item,
    // and at 0 the caller holds no operation at all.
    if (m_operationDepth != 1 || m_removedItems.empty())
        return false;
    Item* const lp_item = m_removedItems.back();
    // Taken off the list before it is destroyed, so the list never holds a freed item.
    m_removedItems.pop_back();
    Item::Destroy(lp_item);
    return true;
}

void Data::AddPairHandler(PairTable& io_table, Type* ip_first, Type* ip_second,
                          EventHandlerBase<ConnectionInfo&>* ip_handler)
{
    if (!ip_first->IsRelated(ip_second)) {
        // The handler was handed over: free it rather than leave it to nobody.
        delete ip_handler;
        throw new NotRelatedException;
    }
    // The key keeps the order of the types: (A, B) and (B, A) are separate entries. The first
    // handler of a pair finds a null pointer here and has the event made for it.
    std::unique_ptr<Event<ConnectionInfo&>>& l_event = io_table[PairKey(ip_first, ip_second)];
    if (!l_event)
        l_event.reset(new Event<ConnectionInfo&>);
    l_event->AddHandler(ip_handler);
}

void Data::NotifyPair(PairTable& io_table, ItemPtr i_first, ItemPtr i_second, bool i_linkChanged)
{
    if (io_table.empty())
        return;
    // Both types are read before any handler runs, so the second look-up does not depend on what
    // the first handlers did to the items.
    const Type* const lp_firstType = i_first.GetType();
    const Type* const lp_secondType = i_second.GetType();
    // Events in the table are never dropped while the store lives, so these stay valid across the
    // handlers below.
    const auto l_forward = io_table.find(PairKey(lp_firstType, lp_secondType));
    if (l_forward != io_table.end()) {
        ConnectionInfo l_connection(i_first, i_second, i_linkChanged);
        l_forward->second->Notify(l_connection);
    }
    // Looked up only after the forward handlers have run, so a first handler they add for this
    // order is told too. When both items have the same type, this is the forward entry again, and
    // its handlers hear of the link twice, once with each item first.
    const auto l_backward = io_table.find(PairKey(lp_secondType, lp_firstType));
    if (l_backward != io_table.end()) {
        // A fresh argument, since handlers take it by reference and may have changed the forward
        // one.
        ConnectionInfo l_connection(i_second, i_first, i_linkChanged);
        l_backward->second->Notify(l_connection);
    }
}

// Reads the global d, as g does, so neither reaches the types of a separately made store.
ItemSet i(const std::string& i_typeName, const Value& i_value)
{
    ItemSet l_items;
    l_items.Insert(d.GetType(i_typeName)->HasItem(i_value));
    return l_items;
}

ItemSet g(const std::string& i_typeName)
{
    return d.GetType(i_typeName)->GetItems();
}
