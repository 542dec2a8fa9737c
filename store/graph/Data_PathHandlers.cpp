// Path handlers: patterns of linked items watched through the store's type-pair handlers.

#include "store/graph/Data.h"

#include "store/graph/Item.h"
#include "store/graph/PathNode.h"
#include "store/graph/StoreExceptions.h"
#include "store/graph/Type.h"

namespace {

// Calls the function with each connected item of the type, in identity order, until it returns
// true; true when it did. An item whose removal is under way still counts until its removal has
// disconnected it, as it does for lookups. Walks the live set: the checks that use it change nothing.
template <typename Function>
bool AnyConnected(const Item* ip_item, const Type* ip_type, bool& o_hasConnected, Function&& i_function)
{
    o_hasConnected = false;
    const TypeItemsMap& l_connections = ip_item->Connections();
    const TypeItemsMap::Iterator l_entry = l_connections.Find(ip_type);
    if (l_entry == l_connections.End())
        return false;
    for (const ItemPtr& l_other : *l_entry.Set()) {
        Item* const lp_other = l_other.GetItem();
        o_hasConnected = true;
        if (i_function(lp_other))
            return true;
    }
    return false;
}

// Counts the deliveries running, and frees the registrations unregistered meanwhile once the
// outermost one ends.
class DeliveryScope final
{
    Q_DISABLE_COPY(DeliveryScope)

public:
    DeliveryScope(int& io_depth, std::vector<std::unique_ptr<Data::PathNodeHandlerInfo>>& io_unregistered)
        : m_depth(io_depth)
        , m_unregistered(io_unregistered)
    {
        ++m_depth;
    }
    ~DeliveryScope()
    {
        if (--m_depth == 0)
            m_unregistered.clear();
    }

private:
    int& m_depth;
    std::vector<std::unique_ptr<Data::PathNodeHandlerInfo>>& m_unregistered;
};

}  // namespace

bool Data::TypePairLess::operator()(const TypePair& i_left, const TypePair& i_right) const
{
    if (i_left.first->Serial() != i_right.first->Serial())
        return i_left.first->Serial() < i_right.first->Serial();
    return i_left.second->Serial() < i_right.second->Serial();
}

Data::PathNodeHandlerInfo::PathNodeHandlerInfo(quint64 i_serial, PathNode* ip_root,
                                               EventHandlerBase<ItemPtr>* ip_handler)
    : m_serial(i_serial)
    , mp_handler(ip_handler)
    , mp_root(ip_root)
{}

Data::PathNodeHandlerInfo::~PathNodeHandlerInfo()
{
    delete mp_handler;
    delete mp_root;
}

void Data::AddPathEventHandler(PathNode* ip_root, EventHandlerBase<ItemPtr>* ip_handler)
{
    std::unique_ptr<PathNodeHandlerInfo> lp_registration(
        new PathNodeHandlerInfo(m_nextPathRegistrationSerial++, ip_root, ip_handler));
    GetPathNodePairs(ip_root, lp_registration->m_pairs);

    // Checked before anything is subscribed, so that a faulty pattern leaves no half registration.
    bool l_watches = false;
    for (const auto& l_pair : lp_registration->m_pairs) {
        if (!l_pair.first.first->IsRelated(l_pair.first.second))
            throw new NotRelatedException;
        const PathNodeRelation l_relation = l_pair.second.m_relation;
        l_watches = l_watches || WatchesConnection(l_relation) || WatchesDisconnection(l_relation);
    }
    // Nothing could ever call it: free it now rather than keep it for the store's lifetime.
    if (!l_watches)
        return;

    for (const auto& l_pair : lp_registration->m_pairs) {
        const PathNodeRelation l_relation = l_pair.second.m_relation;
        if (WatchesConnection(l_relation))
            SubscribePathPair(l_pair.first, true, lp_registration.get());
        else if (WatchesDisconnection(l_relation))
            SubscribePathPair(l_pair.first, false, lp_registration.get());
    }
    const quint64 l_serial = lp_registration->m_serial;
    m_pathRegistrations.emplace(l_serial, std::move(lp_registration));
}

void Data::GetPathNodePairs(PathNode* ip_node, PathNodePairMap& io_pairs)
{
    for (const PathNode::Child& l_child : ip_node->GetChildren()) {
        PathNodePairInfo l_info;
        l_info.mp_parent = ip_node;
        l_info.mp_child = l_child.first;
        l_info.m_relation = l_child.second;
        // A later link of the same ordered pair replaces the earlier: only one of them triggers.
        io_pairs[TypePair(ip_node->GetType(), l_child.first->GetType())] = l_info;
        GetPathNodePairs(l_child.first, io_pairs);
    }
}

void Data::SubscribePathPair(const TypePair& i_pair, bool i_isConnection, PathNodeHandlerInfo* ip_registration)
{
    PathPairHandlerMap& l_handlers = PathPairHandlers(i_isConnection);
    if (l_handlers.count(i_pair) == 0) {
        // One handler of the store's own serves every registration of the pair.
        EventHandlerBase<ConnectionInfo&>* const lp_handler = new EventHandler<Data, ConnectionInfo&>(
            this, i_isConnection ? &Data::OnPathNodeEventConnection : &Data::OnPathNodeEventDisconnection);
        l_handlers[i_pair] = lp_handler;
        if (i_isConnection)
            AddConnectionEventHandler(i_pair.first, i_pair.second, lp_handler);
        else
            AddDisconnectionEventHandler(i_pair.first, i_pair.second, lp_handler);
    }
    RegistrationTable& l_table = PathRegistrations(i_isConnection);
    l_table[i_pair].insert(ip_registration);
}

void Data::UnsubscribePathPair(const TypePair& i_pair, bool i_isConnection, PathNodeHandlerInfo* ip_registration)
{
    RegistrationTable& l_table = PathRegistrations(i_isConnection);
    const auto l_registrations = l_table.find(i_pair);
    if (l_registrations == l_table.end())
        return;
    l_registrations->second.erase(ip_registration);
    if (!l_registrations->second.empty())
        return;
    l_table.erase(l_registrations);

    // The last registration of the pair is gone: withdraw the store's handler. Its event releases it
    // at its next telling; a later registration of the pair makes a new one.
    PathPairHandlerMap& l_handlers = PathPairHandlers(i_isConnection);
    const auto l_handler = l_handlers.find(i_pair);
    if (l_handler == l_handlers.end())
        return;
    l_handler->second->MarkRemoved();
    l_handlers.erase(l_handler);
}

void Data::RemovePathEventHandler(PathNodeHandlerInfo* ip_registration)
{
    for (const auto& l_pair : ip_registration->m_pairs) {
        const PathNodeRelation l_relation = l_pair.second.m_relation;
        if (WatchesConnection(l_relation))
            UnsubscribePathPair(l_pair.first, true, ip_registration);
        else if (WatchesDisconnection(l_relation))
            UnsubscribePathPair(l_pair.first, false, ip_registration);
    }
    ip_registration->m_unregistered = true;

    const auto l_owned = m_pathRegistrations.find(ip_registration->m_serial);
    if (l_owned == m_pathRegistrations.end())
        return;
    // Deliveries may hold it in their copies: freed when the outermost one ends.
    m_unregisteredPaths.push_back(std::move(l_owned->second));
    m_pathRegistrations.erase(l_owned);
}

void Data::OnPathNodeEventConnection(ConnectionInfo& i_connection)
{
    DeliverPathEvent(true, i_connection);
}

void Data::OnPathNodeEventDisconnection(ConnectionInfo& i_connection)
{
    DeliverPathEvent(false, i_connection);
}

void Data::DeliverPathEvent(bool i_isConnection, ConnectionInfo& i_connection)
{
    Item* const lp_item = i_connection.m_item.GetItem();
    Item* const lp_partner = i_connection.m_connectedItem.GetItem();
    if (!lp_item || !lp_partner)
        return;
    RegistrationTable& l_table = PathRegistrations(i_isConnection);
    const TypePair l_pair(lp_item->GetType(), lp_partner->GetType());
    const auto l_registrations = l_table.find(l_pair);
    if (l_registrations == l_table.end())
        return;

    // Handlers may register, unregister and change the store: walk a copy, and keep both the items
    // and the unregistered registrations allocated until the walk is over.
    const std::vector<PathNodeHandlerInfo*> l_copy(l_registrations->second.begin(), l_registrations->second.end());
    Operation l_operation(this);
    DeliveryScope l_scope(m_pathDeliveryDepth, m_unregisteredPaths);
    for (PathNodeHandlerInfo* const lp_registration : l_copy) {
        if (lp_registration->m_unregistered)
            continue;
        if (lp_registration->mp_handler->IsRemoved()) {
            RemovePathEventHandler(lp_registration);
            continue;
        }
        // An earlier handler may have undone the connection: nobody hears of one that no longer exists.
        if (i_isConnection && (lp_item->IsRemoved() || lp_partner->IsRemoved() || !lp_item->IsConnectedTo(lp_partner)))
            continue;
        const auto l_link = lp_registration->m_pairs.find(l_pair);
        if (l_link == lp_registration->m_pairs.end())
            continue;
        // Sets the root whenever it holds.
        Item* lp_root = nullptr;
        if (!VerifyPathNodeParentNodeConnections(lp_item, l_link->second.mp_parent, l_link->second.mp_child, lp_root))
            continue;
        if (!VerifyPathNodeSubNodeConnections(lp_partner, l_link->second.mp_child, nullptr))
            continue;
        lp_registration->mp_handler->Handle(ItemPtr(lp_root));
    }
}

bool Data::VerifyPathNodeSubNodeConnections(Item* ip_item, PathNode* ip_node, PathNode* ip_excludedChild)
{
    if (!ip_node->MatchesValue(ip_item->GetValue().Bytes()))
        return false;
    for (const PathNode::Child& l_child : ip_node->GetChildren()) {
        PathNode* const lp_child = l_child.first;
        if (lp_child == ip_excludedChild)
            continue;
        // An exclusive link fires only through its own event.
        if (IsExclusive(l_child.second))
            return false;
        bool l_hasConnected = false;
        if (IsConnectedRelation(l_child.second)) {
            const bool l_satisfied = AnyConnected(ip_item, lp_child->GetType(), l_hasConnected, [&](Item* ip_other) {
                return VerifyPathNodeSubNodeConnections(ip_other, lp_child, nullptr);
            });
            if (!l_satisfied)
                return false;
        } else {
            // Fails only when there are connected items and every one of them satisfies the child.
            const bool l_oneFails = AnyConnected(ip_item, lp_child->GetType(), l_hasConnected, [&](Item* ip_other) {
                return !VerifyPathNodeSubNodeConnections(ip_other, lp_child, nullptr);
            });
            if (l_hasConnected && !l_oneFails)
                return false;
        }
    }
    return true;
}

bool Data::VerifyPathNodeParentNodeConnections(Item* ip_item, PathNode* ip_node, PathNode* ip_fromChild, Item*& op_root)
{
    if (!VerifyPathNodeSubNodeConnections(ip_item, ip_node, ip_fromChild))
        return false;
    PathNode* const lp_parent = ip_node->Parent();
    if (!lp_parent) {
        op_root = ip_item;
        return true;
    }
    if (IsExclusive(ip_node->Relation()))
        return false;
    // No root is reached across a not-connected link: such a pattern never fires through a link
    // below it (handlers are never called without a root).
    if (!IsConnectedRelation(ip_node->Relation()))
        return false;
    bool l_hasConnected = false;
    return AnyConnected(ip_item, lp_parent->GetType(), l_hasConnected, [&](Item* ip_other) {
        return VerifyPathNodeParentNodeConnections(ip_other, lp_parent, ip_node, op_root);
    });
}
