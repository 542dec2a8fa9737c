#include "store/Store.h"
#include "tests/store/EventRecorder.h"

#include <QtTest>

#include <functional>
#include <memory>

// A subscriber whose handlers (two at most, one member function each) log their call and then run
// whatever the test gives them. The log belongs to the test, so it survives the subscriber.
class Subscriber final : public DataHandler
{
public:
    using Action = std::function<void(ItemPtr)>;

    Subscriber(QStringList* ip_log, const QString& i_name)
        : mp_log(ip_log)
        , m_name(i_name)
    {}

    void Listen(Event<ItemPtr>& io_event, Action i_action = Action())
    {
        m_actions.push_back(i_action);
        const auto lp_function = m_actions.size() == 1 ? &Subscriber::OnFirst : &Subscriber::OnSecond;
        io_event.AddHandler(new EventHandler<Subscriber, ItemPtr>(this, lp_function));
    }

    void OnFirst(ItemPtr i_item) { Run(0, i_item); }
    void OnSecond(ItemPtr i_item) { Run(1, i_item); }

private:
    void Run(size_t i_index, ItemPtr i_item)
    {
        *mp_log << m_name + QString::number(i_index) + ":" + i_item.AsString();
        if (m_actions[i_index])
            m_actions[i_index](i_item);
    }

    QStringList* mp_log;
    QString m_name;
    std::vector<Action> m_actions;
};

// Logs connections and disconnections as "a+b" and "a-b".
class ConnectionLog final : public DataHandler
{
public:
    using Action = std::function<void(const ConnectionInfo&)>;

    void ListenToConnected(Event<ConnectionInfo>& io_event)
    {
        io_event.AddHandler(new EventHandler<ConnectionLog, ConnectionInfo>(this, &ConnectionLog::OnConnected));
    }
    void ListenToDisconnected(Event<ConnectionInfo>& io_event)
    {
        io_event.AddHandler(new EventHandler<ConnectionLog, ConnectionInfo>(this, &ConnectionLog::OnDisconnected));
    }

    void OnConnected(ConnectionInfo i_connection)
    {
        m_lines << i_connection.m_item.AsString() + "+" + i_connection.m_connectedItem.AsString();
        if (m_onConnected)
            m_onConnected(i_connection);
    }
    void OnDisconnected(ConnectionInfo i_connection)
    {
        m_lines << i_connection.m_item.AsString() + "-" + i_connection.m_connectedItem.AsString();
        if (m_onDisconnected)
            m_onDisconnected(i_connection);
    }
    void OnPair(ConnectionInfo& i_connection) { m_addresses << &i_connection; }

    QStringList m_lines;
    QList<const ConnectionInfo*> m_addresses;
    Action m_onConnected;
    Action m_onDisconnected;
};

// Store events and the lifetime of their handlers, above all while handlers change the store, destroy
// subscribers or tell events again in the middle of a walk. The test build runs under AddressSanitizer:
// a walk that touched a freed item or handler would end the run.
class TestEvents final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        mp_store.reset(new Data);
        mp_user = mp_store->NewType("user", PrimacyRoot, false, false);
        mp_group = mp_store->NewType("group", PrimacyRoot, false, false);
        mp_item = mp_store->NewType("item", PrimacyRoot, false, false);
        mp_user->RelateToType(mp_group, Many, Many);
        m_log.clear();
    }

    void cleanup() { mp_store.reset(); }

    void TellingWithoutHandlers()
    {
        Event<ItemPtr> l_event;
        l_event.Notify(ItemPtr());
        QVERIFY(!l_event.HasHandlers());
    }

    void SubscriberDestroyedInsideItsOwnHandler()
    {
        auto* const lp_doomed = new Subscriber(&m_log, "doomed");
        lp_doomed->Listen(mp_item->ItemAddedEvent(), [lp_doomed](ItemPtr) { delete lp_doomed; });
        lp_doomed->Listen(mp_item->ItemAddedEvent());
        Subscriber l_survivor(&m_log, "survivor");
        l_survivor.Listen(mp_item->ItemAddedEvent());
        QCOMPARE(mp_item->ItemAddedEvent().HandlerCount(), size_t(3));

        mp_item->NewItem("first");
        // The doomed subscriber's later handler is not called, and is released by this walk; the
        // running one waits for the next telling.
        QCOMPARE(m_log, QStringList({"doomed0:first", "survivor0:first"}));
        QCOMPARE(mp_item->ItemAddedEvent().HandlerCount(), size_t(2));

        mp_item->NewItem("second");
        QCOMPARE(m_log, QStringList({"doomed0:first", "survivor0:first", "survivor0:second"}));
        QCOMPARE(mp_item->ItemAddedEvent().HandlerCount(), size_t(1));
    }

    void HandlerAddedDuringATellingWaitsForTheNext()
    {
        Subscriber l_late(&m_log, "late");
        Subscriber l_adder(&m_log, "adder");
        bool l_added = false;
        l_adder.Listen(mp_item->ItemAddedEvent(), [&](ItemPtr) {
            if (l_added)
                return;
            l_added = true;
            l_late.Listen(mp_item->ItemAddedEvent());
        });
        mp_item->NewItem("first");
        QCOMPARE(m_log, QStringList({"adder0:first"}));
        mp_item->NewItem("second");
        QCOMPARE(m_log, QStringList({"adder0:first", "adder0:second", "late0:second"}));
    }

    void NestedTellingLeavesMarkedHandlersToTheOuterWalk()
    {
        // The first handler destroys the subscriber of a later handler, then tells the same event
        // again by making another item. The inner telling meets the marked handler while the outer
        // still holds it in its copy: it must leave it alone.
        auto* const lp_doomed = new Subscriber(&m_log, "doomed");
        Subscriber l_maker(&m_log, "maker");
        bool l_nested = false;
        l_maker.Listen(mp_item->ItemAddedEvent(), [&](ItemPtr) {
            if (l_nested)
                return;
            l_nested = true;
            delete lp_doomed;
            mp_item->NewItem("inner");
        });
        lp_doomed->Listen(mp_item->ItemAddedEvent());
        Subscriber l_last(&m_log, "last");
        l_last.Listen(mp_item->ItemAddedEvent());

        mp_item->NewItem("outer");
        QCOMPARE(m_log, QStringList({"maker0:outer", "maker0:inner", "last0:inner", "last0:outer"}));
        // Released by the outer walk.
        QCOMPARE(mp_item->ItemAddedEvent().HandlerCount(), size_t(2));
    }

    void HandlerIsNotAddedTwice()
    {
        Subscriber l_subscriber(&m_log, "s");
        auto* const lp_handler = new EventHandler<Subscriber, ItemPtr>(&l_subscriber, &Subscriber::OnFirst);
        mp_item->ItemAddedEvent().AddHandler(lp_handler);
        mp_item->ItemAddedEvent().AddHandler(lp_handler);
        // Nor given to a second event: it has one owner.
        mp_item->ItemRemovedEvent().AddHandler(lp_handler);
        QCOMPARE(mp_item->ItemAddedEvent().HandlerCount(), size_t(1));
        QCOMPARE(mp_item->ItemRemovedEvent().HandlerCount(), size_t(0));
    }

    void SubscriberOutlivesItsStore()
    {
        auto* const lp_store = new Data;
        Type* const lp_user = lp_store->NewType("user", PrimacyRoot, false, false);
        Type* const lp_group = lp_store->NewType("group", PrimacyRoot, false, false);
        lp_user->RelateToType(lp_group, Many, Many);
        auto* const lp_recorder = new EventRecorder(lp_store);
        lp_recorder->ListenToStore();
        lp_recorder->ListenToType(lp_user);
        lp_recorder->ListenToPair(lp_user, lp_group);
        lp_user->NewItem("bob") += lp_group->NewItem("g");
        delete lp_store;     // frees the handlers, which tell the subscriber to forget them
        delete lp_recorder;  // must not touch them
    }

    void PairHandlersGetTheFirstTypeFirst()
    {
        EventRecorder l_recorder(mp_store.get());
        l_recorder.ListenToPair(mp_user, mp_group);
        const ItemPtr l_bob = mp_user->NewItem("bob");
        const ItemPtr l_group = mp_group->NewItem("g");
        l_group += l_bob;
        l_group -= l_bob;
        QCOMPARE(l_recorder.m_lines, QStringList({"pair(user,group)(bob,g)", "unpair(user,group)(bob,g)"}));
    }

    void PairHandlersShareOneConnectionInfo()
    {
        ConnectionLog l_log;
        for (int l_handler = 0; l_handler < 2; ++l_handler)
            mp_store->AddConnectionEventHandler(
                mp_user, mp_group, new EventHandler<ConnectionLog, ConnectionInfo&>(&l_log, &ConnectionLog::OnPair));
        mp_user->NewItem("bob") += mp_group->NewItem("g");
        QCOMPARE(l_log.m_addresses.size(), 2);
        QCOMPARE(l_log.m_addresses[0], l_log.m_addresses[1]);
    }

    void SetRemovalSkipsMembersRemovedOnTheWay()
    {
        ItemSet l_items;
        for (const char* lp_name : {"a", "b", "c"})
            l_items.Insert(mp_item->NewItem(lp_name));
        Subscriber l_remover(&m_log, "removed");
        l_remover.Listen(mp_item->ItemRemovedEvent(), [this](ItemPtr i_item) {
            if (i_item.AsStdString() == "a")
                mp_item->HasItem("c").Remove();
        });
        l_items.Remove();
        QCOMPARE(m_log, QStringList({"removed0:a", "removed0:c", "removed0:b"}));
        QCOMPARE(mp_item->ItemCount(), size_t(0));
    }

    void RemovalSkipsPartnersRemovedOnTheWay()
    {
        ConnectionLog l_log;
        const ItemPtr l_user = UserInThreeGroups(l_log, "g3");
        l_user.Remove();
        QCOMPARE(l_log.m_lines, QStringList({"u-g1", "g3-u", "u-g2"}));
        QCOMPARE(mp_group->ItemCount(), size_t(2));
        QVERIFY(mp_group->HasItem("g2").IsDisconnectedFromAll());
    }

    void DisconnectByNameSkipsPartnersRemovedOnTheWay()
    {
        ConnectionLog l_log;
        const ItemPtr l_user = UserInThreeGroups(l_log, "g2");
        l_user.Disconnect("group");
        QCOMPARE(l_log.m_lines, QStringList({"u-g1", "g2-u", "u-g3"}));
        QVERIFY(l_user.IsDisconnectedFromAll());
    }

    void RemoveAllItemsSkipsItemsRemovedOnTheWay()
    {
        for (const char* lp_name : {"a", "b", "c", "d"})
            mp_item->NewItem(lp_name);
        mp_user->NewItem("u");
        Subscriber l_remover(&m_log, "removed");
        l_remover.Listen(mp_store->ItemRemovedEvent(), [this](ItemPtr i_item) {
            // Removing "group" first, then "item": the first item removes the rest of its type and
            // an item of a type still to come.
            if (i_item.AsStdString() == "a") {
                mp_item->HasItem("c").Remove();
                mp_item->HasItem("b").Remove();
                mp_user->HasItem("u").Remove();
            }
        });
        mp_store->RemoveAllItems();
        QCOMPARE(m_log, QStringList({"removed0:a", "removed0:c", "removed0:b", "removed0:u", "removed0:d"}));
        QCOMPARE(mp_item->ItemCount() + mp_user->ItemCount(), size_t(0));
    }

    void ItemRemovedDuringItsCreation()
    {
        Subscriber l_remover(&m_log, "added");
        l_remover.Listen(mp_item->ItemAddedEvent(), [](ItemPtr i_item) { i_item.Remove(); });
        Subscriber l_later(&m_log, "later");
        l_later.Listen(mp_store->ItemAddedEvent());
        QVERIFY(mp_item->NewItem("brief").IsNull());
        QVERIFY(mp_item->HasItem("brief").IsNull());
        // The store's event was still told, with an item that is already removed but not yet freed.
        QCOMPARE(m_log, QStringList({"added0:brief", "later0:brief"}));
    }

    void ConnectionUndoneByAHandlerIsToldNoFurther()
    {
        const ItemPtr l_user = mp_user->NewItem("u");
        const ItemPtr l_group = mp_group->NewItem("g");
        ConnectionLog l_typeLog;
        l_typeLog.ListenToConnected(mp_user->ConnectedEvent());
        l_typeLog.m_onConnected = [](const ConnectionInfo& i_connection) { i_connection.m_item.Remove(); };
        ConnectionLog l_storeLog;
        l_storeLog.ListenToConnected(mp_store->ConnectedEvent());
        l_storeLog.ListenToConnected(mp_group->ConnectedEvent());

        l_user += l_group;
        QCOMPARE(l_typeLog.m_lines, QStringList({"u+g"}));
        QVERIFY(l_storeLog.m_lines.isEmpty());
        QVERIFY(mp_user->HasItem("u").IsNull());
        QVERIFY(l_group.IsDisconnectedFromAll());
    }

    void RemovedItemTakesNoNewConnection()
    {
        const ItemPtr l_user = mp_user->NewItem("u");
        const ItemPtr l_group = mp_group->NewItem("g");
        const ItemPtr l_other = mp_group->NewItem("other");
        l_user += l_group;
        Subscriber l_reconnector(&m_log, "removed");
        l_reconnector.Listen(mp_user->ItemRemovedEvent(), [&](ItemPtr i_item) { i_item += l_other; });
        ConnectionLog l_log;
        l_log.ListenToDisconnected(mp_store->DisconnectedEvent());
        l_log.m_onDisconnected = [&](const ConnectionInfo& i_connection) { i_connection.m_item += l_group; };

        l_user.Remove();
        // Neither partner is left pointing at the freed item.
        QVERIFY(l_group.IsDisconnectedFromAll());
        QVERIFY(l_other.IsDisconnectedFromAll());
        QCOMPARE(l_log.m_lines, QStringList({"u-g"}));
    }

    void ItemPartlyRemovedInsideAnotherRemoval()
    {
        // Two connected items, each removing the other from its item-removed handler.
        const ItemPtr l_user = mp_user->NewItem("u");
        const ItemPtr l_group = mp_group->NewItem("g");
        l_user += l_group;
        Subscriber l_chain(&m_log, "removed");
        l_chain.Listen(mp_store->ItemRemovedEvent(), [this](ItemPtr i_item) {
            if (i_item.AsStdString() == "u")
                mp_group->HasItem("g").Remove();
        });
        ConnectionLog l_log;
        l_log.ListenToDisconnected(mp_store->DisconnectedEvent());
        l_user.Remove();
        QCOMPARE(m_log, QStringList({"removed0:u", "removed0:g"}));
        // The connection between them is told gone exactly once.
        QCOMPARE(l_log.m_lines, QStringList({"g-u"}));
        QCOMPARE(mp_user->ItemCount() + mp_group->ItemCount(), size_t(0));
    }

private:
    // User "u" in groups g1, g2 and g3, with io_log told the store's disconnections; when g1 goes,
    // the log's action removes the group named ip_removedWithFirst.
    ItemPtr UserInThreeGroups(ConnectionLog& io_log, const char* ip_removedWithFirst)
    {
        const ItemPtr l_user = mp_user->NewItem("u");
        for (const char* lp_name : {"g1", "g2", "g3"})
            l_user += mp_group->NewItem(lp_name);
        io_log.ListenToDisconnected(mp_store->DisconnectedEvent());
        io_log.m_onDisconnected = [this, ip_removedWithFirst](const ConnectionInfo& i_connection) {
            if (i_connection.m_connectedItem.AsStdString() == "g1")
                mp_group->HasItem(ip_removedWithFirst).Remove();
        };
        return l_user;
    }

    std::unique_ptr<Data> mp_store;
    Type* mp_user = nullptr;
    Type* mp_group = nullptr;
    Type* mp_item = nullptr;
    QStringList m_log;
};

QTEST_GUILESS_MAIN(TestEvents)
#include "tst_Events.moc"
