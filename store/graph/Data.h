#pragma once

#include "store/graph/ConnectionInfo.h"
#include "store/graph/DataHandler.h"
#include "store/graph/Events.h"
#include "store/graph/ItemPtr.h"
#include "store/graph/ItemSet.h"
#include "store/graph/PathNodeRelation.h"
#include "store/graph/Primacy.h"
#include "store/base/SliceBudget.h"
#include "store/graph/Type.h"
#include "store/graph/Value.h"

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class Item;
class PathNode;
class QObject;
class SlicedCollection;

// The typed graph store: types by name, the store-wide item and connection events, and the
// handlers of type pairs. The program has one, the global d; tests may make their own.
class Data : public DataHandler
{
    Q_DISABLE_COPY(Data)

public:
    using TypeMap = std::map<std::string, Type*>;

    Data();
    ~Data() override;

    // TypeAlreadyExistsException when the name is taken.
    Type* NewType(const std::string& i_name, Primacy i_primacy, bool i_isNull, bool i_autoCreate);
    // TypeNotFoundException when no type has the name.
    Type* GetType(const std::string& i_name) const;
    Type* operator[](const std::string& i_name) const { return GetType(i_name); }
    // The type or null; never throws.
    Type* HasType(const std::string& i_name) const;
    void GetTypes(TypeMap& o_types) const;

    Event<ItemPtr>& ItemAddedEvent() { return m_itemAddedEvent; }
    Event<ItemPtr>& ItemRemovedEvent() { return m_itemRemovedEvent; }
    Event<ConnectionInfo>& ConnectedEvent() { return m_connectedEvent; }
    Event<ConnectionInfo>& DisconnectedEvent() { return m_disconnectedEvent; }

    // Told after every connection (disconnection) between an item of the first type and one of the
    // second, with the item of the first type first, whichever side made it. NotRelatedException
    // when the types are not related. The store owns the handler.
    void AddConnectionEventHandler(Type* ip_first, Type* ip_second, EventHandlerBase<ConnectionInfo&>* ip_handler);
    void AddDisconnectionEventHandler(Type* ip_first, Type* ip_second, EventHandlerBase<ConnectionInfo&>* ip_handler);
    // Tells the handlers of (A's type, B's type) with (A, B), then those of (B's type, A's type).
    void NotifyConnectionEventHandlers(ItemPtr i_first, ItemPtr i_second);
    // Whether a connection between items of the two types would be told to anyone: a handler of
    // either type's, the store's or the pair's (either way round) connection events.
    bool HearsOfConnection(Type* ip_first, Type* ip_second) const;
    void NotifyDisconnectionEventHandlers(ItemPtr i_first, ItemPtr i_second, bool i_linkChanged = true);

    // Path handlers. The handler is called with the item matching the root each time a watched
    // connection or disconnection leaves the whole pattern satisfied; never for what already holds
    // when it is registered, and never with a null item. The store owns the pattern and the handler
    // from here on; the registration ends when the handler's subscriber is destroyed.
    // NotRelatedException, with nothing registered (pattern and handler freed), when a link joins
    // two unrelated types. A pattern that watches nothing is freed at once.
    void AddPathEventHandler(PathNode* ip_root, EventHandlerBase<ItemPtr>* ip_handler);
    // How many type pairs, by kind (connection, disconnection), the path handlers watch now.
    size_t WatchedPathPairCount() const { return m_pathConnectionHandlers.size() + m_pathDisconnectionHandlers.size(); }

    // One link of a registered pattern.
    struct PathNodePairInfo
    {
        PathNode* mp_parent = nullptr;
        PathNode* mp_child = nullptr;
        PathNodeRelation m_relation = ConnectedTrigger;
    };

    // Ordered type pairs, in type identity order, so that walks over them repeat from run to run.
    using TypePair = std::pair<Type*, Type*>;
    struct TypePairLess
    {
        bool operator()(const TypePair& i_left, const TypePair& i_right) const;
    };
    using PathNodePairMap = std::map<TypePair, PathNodePairInfo, TypePairLess>;

    // One registration: its links by type pair, the handler and the pattern, both owned.
    struct PathNodeHandlerInfo
    {
        PathNodeHandlerInfo(quint64 i_serial, PathNode* ip_root, EventHandlerBase<ItemPtr>* ip_handler);
        ~PathNodeHandlerInfo();
        Q_DISABLE_COPY(PathNodeHandlerInfo)

        quint64 m_serial;
        PathNodePairMap m_pairs;
        EventHandlerBase<ItemPtr>* mp_handler;
        PathNode* mp_root;
        bool m_unregistered = false;
    };

    // Garbage collection: removes every item that no longer has one of its owners, or that no item
    // of a primacy-0 type reaches, with the ordinary removal events; returns how many it removed.
    // Items that handlers create meanwhile stay. A collection asked for inside a running one does
    // nothing and returns 0. Asked for while one runs in slices, it finishes that one at once, then
    // runs its own: a whole collection lies behind it when it returns.
    int RemoveDisconnectedItems();
    // The same collection a slice per turn of the event loop, so that the window keeps answering;
    // i_whenDone is told the count once it has ended. While one runs, this asks for another after
    // it. Anything connected during the collection survives it.
    void RemoveDisconnectedItemsInSlices(std::function<void(int)> i_whenDone);
    // Whether a collection runs, whole or in slices.
    bool IsCollecting() const;
    // The work of one slice (tests make it a single unit).
    void SetCollectionSlice(qint64 i_nanoseconds, int i_unitsBeforeTiming);
    // The collection running in slices, or null: told of every connection made.
    SlicedCollection* RunningSlicedCollection() const { return mp_slicedCollection.get(); }
    // Adds the types that own the given type (declared with the owns flag on their side).
    void GetTypeOwningTypes(Type* ip_type, std::set<Type*>& io_owners) const;
    // The marking step of a collection: takes the item and everything it passes reachability on to
    // out of the candidates.
    void MarkItemConnections(Item* ip_item);

    // Called by the five-minute tick after garbage collection; checks nothing.
    void Audit();

    // Type::RemoveAllItems for every type in name order.
    void RemoveAllItems();

    // The union of the members' connected items of the named type.
    ItemSet GetItems(const ItemSet& i_items, const std::string& i_typeName) const;
    // The items of the named type connected to every member; empty for an empty set or as soon as a
    // member has none. TypeNotFoundException even for an empty set.
    ItemSet GetItemSubset(const ItemSet& i_items, const std::string& i_typeName) const;
    ItemPtr GetItem(const ItemSet& i_items, const std::string& i_typeName) const;
    // The same for the two items (non-null); the same item twice acts as a set of one.
    ItemSet GetItems(ItemPtr i_first, ItemPtr i_second, const std::string& i_typeName) const;
    ItemPtr GetItem(ItemPtr i_first, ItemPtr i_second, const std::string& i_typeName) const;

    // Told of every link made or removed between two items, as the link changes and before any event
    // handler runs (they may change the pair again), never of a disconnection that removed nothing.
    // One at a time: the background save's journal. An empty function stops the telling.
    void SetLinkWatcher(std::function<void(Item*, Item*, bool)> i_watcher) { m_linkWatcher = std::move(i_watcher); }
    void TellLinkWatcher(Item* ip_first, Item* ip_second, bool i_linkedNow)
    {
        if (m_linkWatcher)
            m_linkWatcher(ip_first, ip_second, i_linkedNow);
    }

    // Store-internal: identity serials, and keeping removed items alive until the outermost store
    // operation ends, so that walks over copies (and the handlers they tell) never meet freed memory.
    quint64 NextItemSerial() { return m_nextItemSerial++; }
    quint64 UpcomingItemSerial() const { return m_nextItemSerial; }
    void BeginOperation() { ++m_operationDepth; }
    void EndOperation();
    void Bury(Item* ip_item);
    // Frees one item kept since its removal, when the caller's operation is the only one open, so
    // that nothing can still read it: a long collection hands its removed items back a slice at a
    // time rather than all at its end. False when none is kept or another operation is open.
    bool FreeOneRemovedItem();

    // Holds the store busy for a scope.
    class Operation final
    {
        Q_DISABLE_COPY(Operation)

    public:
        explicit Operation(Data* ip_store)
            : mp_store(ip_store)
        {
            mp_store->BeginOperation();
        }
        ~Operation() { mp_store->EndOperation(); }

    private:
        Data* mp_store;
    };

private:
    using PairKey = std::pair<const Type*, const Type*>;
    using PairTable = std::map<PairKey, std::unique_ptr<Event<ConnectionInfo&>>>;

    void AddPairHandler(PairTable& io_table, Type* ip_first, Type* ip_second,
                        EventHandlerBase<ConnectionInfo&>* ip_handler);
    static void NotifyPair(PairTable& io_table, ItemPtr i_first, ItemPtr i_second, bool i_linkChanged);

    struct RegistrationLess
    {
        bool operator()(const PathNodeHandlerInfo* ip_left, const PathNodeHandlerInfo* ip_right) const
        {
            return ip_left->m_serial < ip_right->m_serial;
        }
    };
    using RegistrationSet = std::set<PathNodeHandlerInfo*, RegistrationLess>;
    using RegistrationTable = std::map<TypePair, RegistrationSet, TypePairLess>;
    using PathPairHandlerMap = std::map<TypePair, EventHandlerBase<ConnectionInfo&>*, TypePairLess>;

    void GetPathNodePairs(PathNode* ip_node, PathNodePairMap& io_pairs);
    bool VerifyPathNodeSubNodeConnections(Item* ip_item, PathNode* ip_node, PathNode* ip_excludedChild);
    bool VerifyPathNodeParentNodeConnections(Item* ip_item, PathNode* ip_node, PathNode* ip_fromChild, Item*& op_root);
    void OnPathNodeEventConnection(ConnectionInfo& i_connection);
    void OnPathNodeEventDisconnection(ConnectionInfo& i_connection);
    void DeliverPathEvent(bool i_isConnection, ConnectionInfo& i_connection);
    void SubscribePathPair(const TypePair& i_pair, bool i_isConnection, PathNodeHandlerInfo* ip_registration);
    void UnsubscribePathPair(const TypePair& i_pair, bool i_isConnection, PathNodeHandlerInfo* ip_registration);
    // Only from a delivery, for a registration not yet unregistered.
    void RemovePathEventHandler(PathNodeHandlerInfo* ip_registration);
    RegistrationTable& PathRegistrations(bool i_isConnection)
    {
        return i_isConnection ? m_pathConnectionRegistrations : m_pathDisconnectionRegistrations;
    }
    PathPairHandlerMap& PathPairHandlers(bool i_isConnection)
    {
        return i_isConnection ? m_pathConnectionHandlers : m_pathDisconnectionHandlers;
    }

    Event<ItemPtr> m_itemAddedEvent;
    Event<ItemPtr> m_itemRemovedEvent;
    Event<ConnectionInfo> m_connectedEvent;
    Event<ConnectionInfo> m_disconnectedEvent;
    PairTable m_connectionHandlers;
    PairTable m_disconnectionHandlers;
    std::map<std::string, std::unique_ptr<Type>> m_types;
    // The same types by the name the map holds: a look-up by name is one hash, where the map compared
    // long names of a common start (user_...) a dozen times, for every listed user at start-up.
    std::unordered_map<std::string_view, Type*> m_typesByName;
    quint64 m_nextItemSerial = 1;
    quint64 m_nextTypeSerial = 1;
    int m_operationDepth = 0;
    std::vector<Item*> m_removedItems;
    std::function<void(Item*, Item*, bool)> m_linkWatcher;

    // Path handlers: registrations by watched pair, the store's own handler of each pair, and the
    // owned registrations. An unregistered one waits in m_unregisteredPaths until no delivery runs,
    // so that an outer delivery holding it in its copy can still see it is gone.
    RegistrationTable m_pathConnectionRegistrations;
    RegistrationTable m_pathDisconnectionRegistrations;
    PathPairHandlerMap m_pathConnectionHandlers;
    PathPairHandlerMap m_pathDisconnectionHandlers;
    std::map<quint64, std::unique_ptr<PathNodeHandlerInfo>> m_pathRegistrations;
    std::vector<std::unique_ptr<PathNodeHandlerInfo>> m_unregisteredPaths;
    quint64 m_nextPathRegistrationSerial = 1;
    int m_pathDeliveryDepth = 0;

    void ScheduleCollectionSlice();
    void RunCollectionSlice();
    void EndSlicedCollection();

    // Garbage collection: a whole collection or a slice of one is running; the one running in
    // slices, and those waiting for the one after it.
    bool m_collecting = false;
    std::unique_ptr<SlicedCollection> mp_slicedCollection;
    std::vector<std::function<void(int)>> m_whenNextCollectionDone;
    std::unique_ptr<QObject> mp_sliceContext;
    bool m_collectionSliceQueued = false;
    qint64 m_collectionSliceNanoseconds = SliceBudget::kSliceNanoseconds;
    int m_collectionSliceUnitsBeforeTiming = SliceBudget::kUnitsBeforeTiming;
};

// The program's one store.
extern Data d;

// A set holding the item of the named type with that value, or empty; never creates.
// TypeNotFoundException, and NullTypeException for a value-less type.
ItemSet i(const std::string& i_typeName, const Value& i_value);
// Every item of the named type; TypeNotFoundException.
ItemSet g(const std::string& i_typeName);
