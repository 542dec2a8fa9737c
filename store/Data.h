#pragma once

#include "store/ConnectionInfo.h"
#include "store/DataHandler.h"
#include "store/Events.h"
#include "store/ItemPtr.h"
#include "store/ItemSet.h"
#include "store/Primacy.h"
#include "store/Type.h"
#include "store/Value.h"

#include <QtGlobal>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Item;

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
    void NotifyDisconnectionEventHandlers(ItemPtr i_first, ItemPtr i_second);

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

    // Store-internal: identity serials, and keeping removed items alive until the outermost store
    // operation ends, so that walks over copies (and the handlers they tell) never meet freed memory.
    quint64 NextItemSerial() { return m_nextItemSerial++; }
    void BeginOperation() { ++m_operationDepth; }
    void EndOperation();
    void Bury(Item* ip_item);

    // Holds the store busy for a scope.
    class Operation final
    {
        Q_DISABLE_COPY(Operation)

    public:
        explicit Operation(Data* ip_store) : mp_store(ip_store) { mp_store->BeginOperation(); }
        ~Operation() { mp_store->EndOperation(); }

    private:
        Data* mp_store;
    };

private:
    using PairKey = std::pair<const Type*, const Type*>;
    using PairTable = std::map<PairKey, std::unique_ptr<Event<ConnectionInfo&>>>;

    void AddPairHandler(PairTable& io_table, Type* ip_first, Type* ip_second,
                        EventHandlerBase<ConnectionInfo&>* ip_handler);
    static void NotifyPair(PairTable& io_table, ItemPtr i_first, ItemPtr i_second);

    Event<ItemPtr> m_itemAddedEvent;
    Event<ItemPtr> m_itemRemovedEvent;
    Event<ConnectionInfo> m_connectedEvent;
    Event<ConnectionInfo> m_disconnectedEvent;
    PairTable m_connectionHandlers;
    PairTable m_disconnectionHandlers;
    std::map<std::string, std::unique_ptr<Type>> m_types;
    quint64 m_nextItemSerial = 1;
    quint64 m_nextTypeSerial = 1;
    int m_operationDepth = 0;
    std::vector<Item*> m_removedItems;
};

// The program's one store.
extern Data d;

// A set holding the item of the named type with that value, or empty; never creates.
// TypeNotFoundException, and NullTypeException for a value-less type.
ItemSet i(const std::string& i_typeName, const Value& i_value);
// Every item of the named type; TypeNotFoundException.
ItemSet g(const std::string& i_typeName);
