/*
 * Pins down how the store connects, disconnects and removes items, and in which order it tells of
 * it. init() builds a fresh store whose types cover each kind of relation: many to many, a shared
 * status or flag, many downloads per user and a private list entry. Tests set up their items first
 * and only then switch the recorder on, so its lines hold just the step under test. Two small
 * handlers at the end act from within the disconnection event, to check what the store looks like
 * halfway through a change.
 */
#include "store/Store.h"
#include "tests/store/EventRecorder.h"

#include <QtTest>

#include <memory>

// Items and connections: multiplicities, the fixed order of the events a connection, a
// disconnection and a removal tell, and the value-less items an item makes for itself.
class TestConnections final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        mp_store.reset(new Data);
        // Declaration order fixes type identity order: user, group, room, entry, status, ...
        mp_user = mp_store->NewType("user", PrimacyRoot, false, false);
        mp_group = mp_store->NewType("group", PrimacyRoot, false, false);
        mp_room = mp_store->NewType("room", PrimacyRoot, false, false);
        mp_entry = mp_store->NewType("entry", PrimacyRoot, false, false);
        mp_status = mp_store->NewType("status", PrimacyRoot, false, false);
        // The third argument marks a type whose items carry no value. Such items have no name to
        // be found by, so NewItem on a holder has to decide from the relation whether to share,
        // reuse or create one.
        mp_online = mp_store->NewType("is_online", PrimacyLeaf, true, false);
        mp_download = mp_store->NewType("download", PrimacyPassing, true, false);
        mp_listEntry = mp_store->NewType("in_user_list", PrimacyPassing, true, false);
        // The first multiplicity counts items of this type per partner, the second counts partners
        // per item. For user and download below, One, Many means one user per download and many
        // downloads per user.
        mp_user->RelateToType(mp_group, Many, Many);
        mp_user->RelateToType(mp_room, Many, Many);
        // An entry holds one status; a status serves many entries.
        mp_entry->RelateToType(mp_status, Many, One);
        // A flag shared by every user that has it.
        mp_user->RelateToType(mp_online, Many, One);
        // A user holds many downloads, each download belongs to one user.
        mp_user->RelateToType(mp_download, One, Many);
        // One private list entry per user.
        mp_user->RelateToType(mp_listEntry, One, One);
        // It records nothing until a test calls one of its ListenTo methods.
        mp_recorder.reset(new EventRecorder(mp_store.get()));
    }

    void cleanup()
    {
        // The recorder listens to the store's events, so it goes before the store does.
        mp_recorder.reset();
        mp_store.reset();
    }

    void ConnectionIsSymmetric()
    {
        const ItemPtr l_bob = mp_user->NewItem("bob");
        const ItemPtr l_group = mp_group->NewItem("friends");
        // Connect and -= both return the partner, not the item they are called on.
        QCOMPARE(l_bob.Connect(l_group), l_group);
        QVERIFY(l_bob.IsConnected(l_group));
        QVERIFY(l_group.IsConnected(l_bob));
        QCOMPARE(l_group["user"], l_bob);
        QCOMPARE((l_bob -= l_group), l_group);
        QVERIFY(!l_group.IsConnected(l_bob));
        QVERIFY(l_bob.IsDisconnectedFromAll());
        QVERIFY(l_group.IsDisconnectedFromAll());
        QVERIFY(!l_bob.IsConnected("group"));
    }

    void ReplacingAOneEnd_data()
    {
        QTest::addColumn<bool>("fromEntrySide");
        QTest::addColumn<QStringList>("expected");

        // Letting the old status go is told from the entry's side whichever side starts the new
        // connection, because the entry is the one whose single place must be freed. Both rows
        // therefore begin with the same five lines.
        const QStringList l_letGo = {"entry.disconnected(a,queued)", "store.disconnected(a,queued)",
                                     "status.disconnected(queued,a)", "unpair(entry,status)(a,queued)",
                                     "unpair(status,entry)(queued,a)"};
        // The side that starts is told first, then the store, then the partner, and the pair
        // events follow in the same order.
        QTest::newRow("entry += status") << true
                                         << l_letGo +
                                                QStringList({"entry.connected(a,done)", "store.connected(a,done)",
                                                             "status.connected(done,a)", "pair(entry,status)(a,done)",
                                                             "pair(status,entry)(done,a)"});
        // Started from the status, so the connecting lines are mirrored, down to the order of the
        // two names.
        QTest::newRow("status += entry") << false
                                         << l_letGo +
                                                QStringList({"status.connected(done,a)", "store.connected(done,a)",
                                                             "entry.connected(a,done)", "pair(status,entry)(done,a)",
                                                             "pair(entry,status)(a,done)"});
    }

    void ReplacingAOneEnd()
    {
        QFETCH(bool, fromEntrySide);
        QFETCH(QStringList, expected);

        const ItemPtr l_entry = mp_entry->NewItem("a");
        const ItemPtr l_other = mp_entry->NewItem("b");
        const ItemPtr l_queued = mp_status->NewItem("queued");
        const ItemPtr l_done = mp_status->NewItem("done");
        // Both entries share "queued", so moving "a" to "done" must leave "b" where it is.
        l_entry += l_queued;
        l_other += l_queued;
        ListenToEverything();
        // A pair event belongs to an ordered pair of types, so each direction needs its own
        // listener.
        mp_recorder->ListenToPair(mp_entry, mp_status);
        mp_recorder->ListenToPair(mp_status, mp_entry);

        if (fromEntrySide)
            l_entry += l_done;
        else
            l_done += l_entry;

        QCOMPARE(mp_recorder->m_lines, expected);
        QCOMPARE(l_entry["status"], l_done);
        // The old status is replaced, not joined by the new one.
        QCOMPARE(l_entry.GetItems("status").Size(), size_t(1));
        QVERIFY(l_queued.IsConnected(l_other));  // the old status keeps its other entries
        QVERIFY(!l_queued.IsConnected(l_entry));

        // Connecting again tells nothing, from either side.
        mp_recorder->m_lines.clear();
        l_entry += l_done;
        l_done += l_entry;
        QVERIFY(mp_recorder->m_lines.isEmpty());
    }

    // A disconnection handler that puts the old partner back: each side lets its partner go once,
    // the handler's connection stands, the new one is not made, and every One end still holds one.
    void HandlerThatReconnectsTheOldPartner_data()
    {
        QTest::addColumn<bool>("bothEndsOne");
        QTest::addColumn<int>("reconnections");
        // "a" lets "queued" go and the handler puts it back, one reconnection. "done" may serve
        // many entries, so it has nobody to let go.
        QTest::newRow("entry holds one status") << false << 1;
        // Here both ends are full: bob lets his entry go and the new entry lets ann go. The
        // handler restores each link, which makes two reconnections.
        QTest::newRow("one list entry per user") << true << 2;
    }

    void HandlerThatReconnectsTheOldPartner()
    {
        QFETCH(bool, bothEndsOne);
        QFETCH(int, reconnections);

        const ItemPtr l_first = bothEndsOne ? mp_user->NewItem("bob") : mp_entry->NewItem("a");
        const ItemPtr l_held = bothEndsOne ? mp_listEntry->NewItem() : mp_status->NewItem("queued");
        const ItemPtr l_new = bothEndsOne ? mp_listEntry->NewItem() : mp_status->NewItem("done");
        const ItemPtr l_newHolder = bothEndsOne ? mp_user->NewItem("ann") : ItemPtr();
        l_first += l_held;
        // Gives the new entry a holder of its own, so that both ends have a partner to release.
        if (bothEndsOne)
            l_newHolder += l_new;

        Reconnector l_reconnector;
        mp_store->DisconnectedEvent().AddHandler(
            new EventHandler<Reconnector, ConnectionInfo>(&l_reconnector, &Reconnector::OnDisconnected));
        // The only step under test: the place it tries to free is filled again before the new
        // connection can be made.
        l_first += l_new;

        // Bounded, so that a store that keeps looking again ends too, and fails here.
        QCOMPARE(l_reconnector.m_count, reconnections);
        QVERIFY(l_first.IsConnected(l_held));
        QVERIFY(!l_first.IsConnected(l_new));
        // Counted by type name, so the same check serves both rows, whichever types they use.
        QCOMPARE(l_first.GetItems(l_held.GetType()->Name()).Size(), size_t(1));
        QCOMPARE(l_held.GetItems(l_first.GetType()->Name()).Size(), size_t(1));
        if (bothEndsOne) {
            QVERIFY(l_newHolder.IsConnected(l_new));
            QCOMPARE(l_new.GetItems("user").Size(), size_t(1));
        } else {
            // "done" had no partner before, and the connection to it must not have been made.
            QVERIFY(l_new.IsDisconnectedFromAll());
        }
    }

    void FlagConnectionToldOnce()
    {
        const ItemPtr l_bob = mp_user->NewItem("bob");
        const ItemPtr l_flag = mp_online->GetGlobalNullItem();
        ListenToEverything();
        l_bob += l_flag;
        // The pair is already connected, so this second call must tell nothing.
        l_bob += l_flag;
        QCOMPARE(mp_recorder->m_lines.filter("store.connected").size(), 1);
    }

    // Disconnecting a named item does not first check that it is connected: the events go out even
    // though nothing changes. This is unlike connecting twice, which is silent.
    void DisconnectingWhatIsNotConnectedTellsInFull()
    {
        const ItemPtr l_bob = mp_user->NewItem("bob");
        const ItemPtr l_group = mp_group->NewItem("friends");
        ListenToEverything();
        mp_recorder->ListenToPair(mp_user, mp_group);
        l_bob.Disconnect(l_group);
        QCOMPARE(mp_recorder->m_lines,
                 QStringList({"user.disconnected(bob,friends)", "store.disconnected(bob,friends)",
                              "group.disconnected(friends,bob)", "unpair(user,group)(bob,friends)"}));

        // By type name, with nothing of that type connected: nothing at all.
        mp_recorder->m_lines.clear();
        // By type name the store goes through the partners actually held, and with none there is
        // nothing to tell.
        l_bob.Disconnect("group");
        QVERIFY(mp_recorder->m_lines.isEmpty());
    }

    void DisconnectByTypeName()
    {
        const ItemPtr l_bob = mp_user->NewItem("bob");
        // Made first although its name sorts last and it is connected last, so only the order of
        // making explains the result expected below.
        const ItemPtr l_second = mp_group->NewItem("b-group");
        const ItemPtr l_first = mp_group->NewItem("a-group");
        const ItemPtr l_room = mp_room->NewItem("lobby");
        l_bob += l_first;
        l_bob += l_second;
        l_bob += l_room;
        ListenToEverything();
        l_bob.Disconnect("group");
        // In identity order: the group made first goes first.
        QCOMPARE(mp_recorder->m_lines.filter("store.disconnected"),
                 QStringList({"store.disconnected(bob,b-group)", "store.disconnected(bob,a-group)"}));
        // Only the named type is let go; the room stays connected.
        QCOMPARE(l_bob["room"], l_room);
        QVERIFY(!l_bob.IsConnected("group"));
    }

    void RemovalOrder()
    {
        const ItemPtr l_bob = mp_user->NewItem("bob");
        const ItemPtr l_room = mp_room->NewItem("lobby");
        // Made before "family" but connected after it, so the expected order friends, family shows
        // that items of one type go by age, not by when they were connected.
        const ItemPtr l_friends = mp_group->NewItem("friends");
        const ItemPtr l_family = mp_group->NewItem("family");
        // Connected room first: the removal still goes by type identity order (group before room).
        l_bob += l_room;
        l_bob += l_family;
        l_bob += l_friends;
        ListenToEverything();
        // Looks bob up from inside each disconnection, while his removal is still under way.
        LookupDuringRemoval l_lookup(mp_user, "bob");
        mp_store->DisconnectedEvent().AddHandler(
            new EventHandler<LookupDuringRemoval, ConnectionInfo>(&l_lookup, &LookupDuringRemoval::OnDisconnected));

        l_bob.Remove();

        // Removal is told before any of the disconnections that it causes.
        QStringList l_expected = {"user.removed(bob)", "store.removed(bob)"};
        // The room was made before both groups, yet comes last, since the order of the types
        // outweighs the order of the items.
        for (const QString& l_partner : {QString("group:friends"), QString("group:family"), QString("room:lobby")}) {
            const QString l_type = l_partner.section(':', 0, 0);
            const QString l_name = l_partner.section(':', 1, 1);
            // Three lines for each partner: bob's type, the store, then the partner's type with
            // the names swapped.
            l_expected << "user.disconnected(bob," + l_name + ")"
                       << "store.disconnected(bob," + l_name + ")" << l_type + ".disconnected(" + l_name + ",bob)";
        }
        QCOMPARE(mp_recorder->m_lines, l_expected);
        // One lookup per partner. Without this count, finding nothing could also mean that the
        // handler never ran.
        QCOMPARE(l_lookup.m_lookups, 3);
        // bob can no longer be found by value once the disconnections are told, so a handler
        // cannot reach him through his type.
        QCOMPARE(l_lookup.m_found, 0);
        QVERIFY(mp_user->HasItem("bob").IsNull());
        // The partners stay, disconnected.
        QVERIFY(l_room.IsDisconnectedFromAll());
        QVERIFY(l_friends.IsDisconnectedFromAll());
    }

    void NewItemOfAValueLessType()
    {
        const ItemPtr l_bob = mp_user->NewItem("bob");
        const ItemPtr l_ann = mp_user->NewItem("ann");

        // A flag: one shared item for every holder.
        const ItemPtr l_bobOnline = l_bob.NewItem("is_online");
        // Many users may hold a flag but each holds only one, so ann is connected to the item that
        // bob already has.
        const ItemPtr l_annOnline = l_ann.NewItem("is_online");
        QCOMPARE(l_bobOnline, l_annOnline);
        QCOMPARE(l_bobOnline, mp_online->GetGlobalNullItem());
        QCOMPARE(mp_online->ItemCount(), size_t(1));

        // Already held: the held item, nothing told.
        ListenToEverything();
        QCOMPARE(l_bob.NewItem("is_online"), l_bobOnline);
        QVERIFY(mp_recorder->m_lines.isEmpty());
        // Takes away bob's link only; the shared flag item lives on for ann.
        l_bob.Disconnect("is_online");
        QVERIFY(!l_bob.IsConnected("is_online"));
        QVERIFY(l_ann.IsConnected("is_online"));

        // A Many end: a new item every time.
        const ItemPtr l_first = l_bob.NewItem("download");
        // The user's end allows many downloads, so a second call cannot mean the one already held.
        const ItemPtr l_second = l_bob.NewItem("download");
        QVERIFY(l_first != l_second);
        QCOMPARE(l_bob.GetItems("download").Size(), size_t(2));

        // One on both ends: a private record per holder.
        const ItemPtr l_bobEntry = l_bob.NewItem("in_user_list");
        const ItemPtr l_annEntry = l_ann.NewItem("in_user_list");
        QVERIFY(l_bobEntry != l_annEntry);
        // bob's single place is taken, so asking again returns the entry he holds.
        QCOMPARE(l_bob.NewItem("in_user_list"), l_bobEntry);
    }

    // By name the types run group, is_online, room, user, whereas they were declared user, group,
    // room, is_online. The empty brackets in the second expected line stand for the value-less
    // flag.
    void RemoveAllItemsGoesByTypeName()
    {
        mp_user->NewItem("bob");
        mp_group->NewItem("friends");
        mp_room->NewItem("lobby");
        mp_online->NewItem();
        mp_recorder->ListenToStore();
        mp_store->RemoveAllItems();
        const QStringList l_expected = {"store.removed(friends)", "store.removed()", "store.removed(lobby)",
                                        "store.removed(bob)"};
        QCOMPARE(mp_recorder->m_lines, l_expected);
        QVERIFY(HasNoItems(mp_user) && HasNoItems(mp_group) && HasNoItems(mp_room) && HasNoItems(mp_online));
    }

    void RemovalOfAValueLessItem()
    {
        const ItemPtr l_bob = mp_user->NewItem("bob");
        const ItemPtr l_download = l_bob.NewItem("download");
        // Removing the item from its own side must also free the user who held it.
        l_download.Remove();
        QVERIFY(l_bob.IsDisconnectedFromAll());
        QCOMPARE(mp_download->ItemCount(), size_t(0));
    }

private:
    // Looks the removed item's value up during each disconnection of its removal.
    struct LookupDuringRemoval final : public DataHandler
    {
        LookupDuringRemoval(Type* ip_type, const char* ip_value)
            : mp_type(ip_type)
            , m_value(ip_value)
        {}
        // The connection itself does not matter here, only the moment at which the call comes.
        void OnDisconnected(ConnectionInfo)
        {
            ++m_lookups;
            // HasItem does not create a missing item, so the lookup cannot bring the removed one
            // back.
            if (mp_type->HasItem(m_value).IsNotNull())
                ++m_found;
        }
        Type* mp_type;
        Value m_value;
        int m_lookups = 0;
        int m_found = 0;
    };

    // Connects again whatever is disconnected, up to a bound.
    struct Reconnector final : public DataHandler
    {
        void OnDisconnected(ConnectionInfo i_connection)
        {
            // Stops a store that would keep retrying: after 50 reconnections the handler gives in,
            // the loop can end and the count check fails.
            if (m_count >= 50)
                return;
            // Counted before connecting, because that may itself tell of a disconnection and enter
            // this handler again.
            ++m_count;
            ItemPtr l_item = i_connection.m_item;
            l_item += i_connection.m_connectedItem;
        }
        int m_count = 0;
    };

    static bool HasNoItems(Type* ip_type) { return ip_type->GetItems().Empty(); }

    // Covers the store and the seven listed types, so one change shows up once per listener, in
    // the order told. Pair events are left to the tests that need them.
    void ListenToEverything()
    {
        mp_recorder->ListenToStore();
        for (Type* const lp_type : {mp_user, mp_group, mp_room, mp_entry, mp_status, mp_online, mp_download})
            mp_recorder->ListenToType(lp_type);
    }

    // Declared before the recorder, so that it also outlives the recorder when the members are
    // destroyed.
    std::unique_ptr<Data> mp_store;
    std::unique_ptr<EventRecorder> mp_recorder;
    // These point into the current store, and init() sets them anew for every test.
    Type* mp_user = nullptr;
    Type* mp_group = nullptr;
    Type* mp_room = nullptr;
    Type* mp_entry = nullptr;
    Type* mp_status = nullptr;
    Type* mp_online = nullptr;
    Type* mp_download = nullptr;
    Type* mp_listEntry = nullptr;
};

QTEST_GUILESS_MAIN(TestConnections)
#include "tst_Connections.moc"
