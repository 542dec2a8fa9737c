/*
 * Checks which changes to a store's links make a registered path pattern call its handler, and
 * with which root item. A pattern is a tree of type nodes, each child carrying a relation that
 * says whether its link must be connected or not and whether a change of it may fire the call. The
 * fixture builds a new schema and one user for each run; a test then registers a watcher, changes
 * links through the store and compares the recorded roots. Handlers run inside the changing
 * statement, so the record is complete as soon as that statement returns. Later tests cover
 * subscribers that go away, nested events, items in removal and patterns the store refuses.
 */
#include "store/Store.h"
#include "tests/support/StoreTesting.h"

#include <QtTest>

#include <functional>
#include <memory>

// Records the roots its pattern is called with, by value; may run an action on each call.
class PathWatcher final : public DataHandler
{
public:
    // The store and pattern must fit each other: a link between unrelated types makes the
    // registration throw, as unrelatedLinkRegistersNothing expects.
    void Watch(Data& io_store, PathNode* ip_root)
    {
        io_store.AddPathEventHandler(ip_root, new EventHandler<PathWatcher, ItemPtr>(this, &PathWatcher::OnMatch));
    }

    // The root is recorded before the action runs, so a call nested inside the action is listed
    // after the one that caused it. A null root is written as "<null>" rather than an empty text,
    // which would look like no call once the list is joined.
    void OnMatch(ItemPtr i_root)
    {
        m_calls << (i_root.IsNull() ? QString("<null>") : i_root.AsString());
        if (m_onMatch)
            m_onMatch(i_root);
    }

    QStringList m_calls;
    // Left empty by most tests; OnMatch checks it, since calling an empty std::function throws.
    std::function<void(ItemPtr)> m_onMatch;
};

// Runs an action on every removal it is told of.
class RemovalAction final : public DataHandler
{
public:
    // Unlike PathWatcher this has no check for an empty action, so m_action must be set before the
    // first removal.
    void OnRemoved(ItemPtr i_item) { m_action(i_item); }
    std::function<void(ItemPtr)> m_action;
};

// Path patterns over a small user list: users with an online flag, an ignore flag, a shared-file
// count and a list entry that may belong to a group; and the settings' key and value types.
class TestPathHandlers final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Data> mp_store;
    ItemPtr m_alice;

    // Looks the type up in the current store on each use, because init() replaces the store and
    // with it the types.
    Type* T(const char* ip_name) { return mp_store->GetType(ip_name); }

    // Applies one step of a script to alice.
    void Apply(const QString& i_step)
    {
        // Everything after the first '=', so "count=5" gives "5"; a step without '=' gives an
        // empty text that no branch uses.
        const QString l_argument = i_step.section('=', 1);
        if (i_step == "list")
            m_alice.NewItem("in_user_list");
        else if (i_step == "unlist")
            m_alice["in_user_list"].Remove();
        else if (i_step == "online")
            m_alice.NewItem("is_online");
        else if (i_step == "offline")
            m_alice.Disconnect("is_online");
        else if (i_step == "ignore")
            m_alice.NewItem("is_ignored");
        else if (i_step == "unignore")
            m_alice.Disconnect("is_ignored");
        else if (i_step.startsWith("count="))
            m_alice += T("shared_file_count")->NewItem(Value(l_argument));
        else if (i_step.startsWith("group="))
            m_alice["in_user_list"] += T("user_list_group")->NewItem(Value(l_argument));
        else
            QFAIL(qPrintable("unknown step " + i_step));
    }

    // "-:type" is the root; "N:type:r" a child of node N with relation r.
    PathNode* Build(const QStringList& i_nodes)
    {
        // Parents are found by their position here, so a node must come after its parent and the
        // root must be first. In "1:user_list_group:2" the parent is the node at index 1, not the
        // root.
        std::vector<PathNode*> l_nodes;
        for (const QString& l_node : i_nodes) {
            const QStringList l_parts = l_node.split(':');
            const QByteArray l_type = l_parts[1].toUtf8();
            if (l_parts[0] == "-")
                l_nodes.push_back(new PathNode(mp_store.get(), l_type.constData()));
            else
                l_nodes.push_back(new PathNode(l_nodes[size_t(l_parts[0].toInt())], l_type.constData(),
                                               PathNodeRelation(l_parts[2].toInt())));
        }
        return l_nodes.front();
    }

private slots:
    // Qt Test runs this before each test function and again for each data row, so no row sees
    // links left by another.
    void init()
    {
        mp_store.reset(new Data);
        Type* const lp_user = mp_store->NewType("user", PrimacyRoot, false, true);
        Type* const lp_entry = mp_store->NewType("in_user_list", PrimacyPassing, true, false);
        Type* const lp_group = mp_store->NewType("user_list_group", PrimacyRoot, false, true);
        Type* const lp_online = mp_store->NewType("is_online", PrimacyPassing, true, false);
        Type* const lp_ignored = mp_store->NewType("is_ignored", PrimacyPassing, true, false);
        Type* const lp_count = mp_store->NewType("shared_file_count", PrimacyLeaf, false, true);
        Type* const lp_global = mp_store->NewType("global", PrimacyRoot, false, true);
        Type* const lp_value = mp_store->NewType("global_value", PrimacyLeaf, false, true);
        // The two counts read from right to left: Many, One lets several users share one item but
        // gives a user one at a time, so a second shared_file_count replaces the first. The
        // replacement tests and the shared count "5" depend on this.
        lp_user->RelateToType(lp_entry, One, One, true);
        lp_entry->RelateToType(lp_group, Many, One);
        lp_user->RelateToType(lp_online, Many, One);
        lp_user->RelateToType(lp_ignored, Many, One);
        lp_user->RelateToType(lp_count, Many, One);
        lp_global->RelateToType(lp_value, Many, One);
        // Gives the patterns a link two steps below the user, through a count that several users
        // can share.
        lp_count->RelateToType(mp_store->NewType("count_note", PrimacyLeaf, false, true), Many, Many);
        // A user holds many downloads, each of one user.
        lp_user->RelateToType(mp_store->NewType("download", PrimacyPassing, true, false), One, Many);
        m_alice = lp_user->GetItem("alice");
    }

    void cleanup() { mp_store.reset(); }

    void workedExamples_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("pattern");
        // Steps act on one store in order, so each starts from what the earlier ones left. The
        // calls list needs one entry per step, an empty text where no call is expected.
        QTest::addColumn<QStringList>("steps");
        // After each step, the roots called during it, joined by commas.
        QTest::addColumn<QStringList>("calls");

        // Both links may fire: "count=5" finds no list entry, "list" completes the pattern, and
        // "count=6" fires as a new value. The repeated "count=6" changes no link.
        QTest::newRow("0: listed user with a count, and each new count")
            << QStringList{"-:user", "0:in_user_list:0", "0:shared_file_count:0"}
            << QStringList{"count=5", "list", "count=6", "count=6"}
            << QStringList{"", "alice", "alice", ""};
        // Relation 5 wants the flag's own disconnection, and relation 1 is a mere condition. The
        // last "offline" is silent because "unlist" has already broken that condition.
        QTest::newRow("1: listed user loses the online flag")
            << QStringList{"-:user", "0:is_online:5", "0:in_user_list:1"}
            << QStringList{"online", "list", "offline", "online", "unlist", "offline"}
            << QStringList{"", "", "alice", "", "", ""};
        // Relation 2 fires on its own link's connection only. The final "list" completes the
        // pattern, but through the other link, so nothing is called.
        QTest::newRow("2: listed user comes online, listing an online user is silent")
            << QStringList{"-:user", "0:is_online:2", "0:in_user_list:0"}
            << QStringList{"list", "online", "offline", "unlist", "online", "list"}
            << QStringList{"", "alice", "", "", "", ""};
        // Relation 3 also asks for a missing flag but lets another link's event fire. That is why
        // the last "list" calls here, where relation 5 in row 5 stays silent.
        QTest::newRow("3: listed user goes offline, or an offline user is listed")
            << QStringList{"-:user", "0:is_online:3", "0:in_user_list:0"}
            << QStringList{"online", "list", "offline", "unlist", "list"}
            << QStringList{"", "", "alice", "", "alice"};
        // Relation 4 is a condition that the flag is absent; "unignore" fulfils it without firing,
        // and the following "list" makes the call.
        QTest::newRow("4: a user who is not ignored is listed")
            << QStringList{"-:user", "0:in_user_list:0", "0:is_ignored:4"}
            << QStringList{"ignore", "list", "unlist", "unignore", "list"}
            << QStringList{"", "", "", "", "alice"};
        // Both patterns ask for a listed, offline user, yet the first "list" is silent: the
        // entry's link may fire, but the exclusive flag link accepts no event except its own.
        QTest::newRow("5: only a listed user going offline")
            << QStringList{"-:user", "0:is_online:5", "0:in_user_list:0"}
            << QStringList{"list", "online", "offline", "unlist", "online", "offline"}
            << QStringList{"", "", "alice", "", "", ""};
        QTest::newRow("grandchild: the user whose list entry joins a group")
            << QStringList{"-:user", "0:in_user_list:1", "1:user_list_group:2"}
            << QStringList{"group=friends", "list", "group=friends", "group=work"}
            << QStringList{"", "", "alice", "alice"};
        // One event changes one link, and each exclusive link requires the event to be its own, so
        // the two can't both be satisfied even when both are connected.
        QTest::newRow("two exclusive links never fire")
            << QStringList{"-:user", "0:is_online:2", "0:in_user_list:2"}
            << QStringList{"list", "online", "offline", "online"}
            << QStringList{"", "", "", ""};
        QTest::newRow("conditions only never fire")
            << QStringList{"-:user", "0:is_online:1", "0:in_user_list:4"}
            << QStringList{"online", "list", "unlist"}
            << QStringList{"", "", ""};
        // clang-format on
    }

    void workedExamples()
    {
        QFETCH(QStringList, pattern);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, calls);

        PathWatcher l_watcher;
        l_watcher.Watch(*mp_store, Build(pattern));
        // The record is emptied before each step so that a late check can't pass on an earlier
        // call. Joining shows repeats too: two calls give "alice,alice", which differs from an
        // expected "alice".
        for (int l_step = 0; l_step < steps.size(); ++l_step) {
            l_watcher.m_calls.clear();
            Apply(steps[l_step]);
            QVERIFY2(l_watcher.m_calls.join(',') == calls[l_step],
                     qPrintable(QString("step %1 (%2) called [%3], expected [%4]")
                                    .arg(l_step)
                                    .arg(steps[l_step], l_watcher.m_calls.join(','), calls[l_step])));
        }
    }

    // A new value replaces the old (disconnection, then connection): the value link fires once.
    void settingChangeFiresOnce()
    {
        const ItemPtr l_key = T("global")->GetItem("extended_ascii_codepage");
        // Set before the watcher is registered, so that the change below is a replacement and not
        // a first value.
        l_key += T("global_value")->NewItem("cp1251");

        PathWatcher l_watcher;
        // This root is bound to one item instead of a whole type, so only that key's values count.
        PathNode* const lp_root = new PathNode(l_key);
        new PathNode(lp_root, "global_value", ConnectedExclusiveTrigger);
        l_watcher.Watch(*mp_store, lp_root);

        l_key += T("global_value")->NewItem("cp1252");
        QCOMPARE(l_watcher.m_calls, QStringList{"extended_ascii_codepage"});
        // The value it has already: no event, no call.
        l_key += T("global_value")->NewItem("cp1252");
        QCOMPARE(l_watcher.m_calls, QStringList{"extended_ascii_codepage"});
        // Another key's change is not this pattern's root.
        T("global")->GetItem("other") += T("global_value")->NewItem("cp1252");
        QCOMPARE(l_watcher.m_calls.size(), 1);
    }

    void boundRootMatchesARecreatedItem()
    {
        PathWatcher l_watcher;
        PathNode* const lp_root = new PathNode(T("global")->GetItem("volume"));
        new PathNode(lp_root, "global_value", ConnectedTrigger);
        l_watcher.Watch(*mp_store, lp_root);

        // The pattern was built from the item removed here. GetItem then makes a new "volume", and
        // the call shows that the root is matched by identity, not by the old object.
        T("global")->GetItem("volume").Remove();
        T("global")->GetItem("volume") += T("global_value")->NewItem("11");
        QCOMPARE(l_watcher.m_calls, QStringList{"volume"});
    }

    void registeringOverMatchingDataCallsNothing()
    {
        // Alice already fulfils the whole pattern before it is registered; only events after that
        // may call, so she is never reported.
        Apply("list");
        Apply("online");
        PathWatcher l_watcher;
        l_watcher.Watch(*mp_store, Build({"-:user", "0:is_online:0", "0:in_user_list:0"}));
        QVERIFY(l_watcher.m_calls.isEmpty());
        // The first watched event after it does call.
        T("user")->GetItem("bob").NewItem("in_user_list");
        QVERIFY(l_watcher.m_calls.isEmpty());
        T("user")->GetItem("bob").NewItem("is_online");
        QCOMPARE(l_watcher.m_calls, QStringList{"bob"});
    }

    // A count item shared by several users: one call per event, with the first user in identity order.
    void severalRootsGiveOneCallWithTheFirst()
    {
        const ItemPtr l_bob = T("user")->GetItem("bob");
        l_bob += T("shared_file_count")->NewItem("5");
        Apply("count=5");
        PathWatcher l_watcher;
        // The event is on the lowest link, so the store must climb from the note to the count and
        // on to its users. Bob was linked to the count first, yet alice is the root given.
        l_watcher.Watch(*mp_store, Build({"-:user", "0:shared_file_count:1", "1:count_note:2"}));
        T("shared_file_count")->GetItem("5") += T("count_note")->NewItem("big");
        QCOMPARE(l_watcher.m_calls, QStringList{"alice"});
    }

    void destroyedSubscriberIsUnregisteredAtTheNextEvent()
    {
        const ItemPtr l_key = T("global")->GetItem("volume");
        std::unique_ptr<PathWatcher> lp_first(new PathWatcher);
        PathWatcher l_second;
        for (PathWatcher* const lp_watcher : {lp_first.get(), &l_second})
            lp_watcher->Watch(*mp_store, Build({"-:global", "0:global_value:0"}));
        // Counts distinct pairs of types, not registrations: two watchers on global and
        // global_value make one.
        QCOMPARE(mp_store->WatchedPathPairCount(), size_t(1));

        lp_first.reset();
        l_key += T("global_value")->NewItem("1");
        QCOMPARE(l_second.m_calls, QStringList{"volume"});
        // The other registration still needs the pair.
        QCOMPARE(mp_store->WatchedPathPairCount(), size_t(1));

        // Dropping the handlers does not touch the pair at once; the next event on it finds no
        // live subscriber and clears it, so the count is read after that event.
        l_second.RemoveDataHandlers();
        l_key += T("global_value")->NewItem("2");
        QCOMPARE(l_second.m_calls, QStringList{"volume"});
        QCOMPARE(mp_store->WatchedPathPairCount(), size_t(0));
        // A new registration of the pair works again.
        PathWatcher l_third;
        l_third.Watch(*mp_store, Build({"-:global", "0:global_value:0"}));
        l_key += T("global_value")->NewItem("3");
        QCOMPARE(l_third.m_calls, QStringList{"volume"});
    }

    // A handler destroys the next subscriber of the same pair and causes a nested event on that pair,
    // which unregisters it: the outer delivery must neither call nor touch it (the sanitizers watch).
    void registrationUnregisteredByANestedEvent()
    {
        PathWatcher l_first;
        std::unique_ptr<PathWatcher> lp_second(new PathWatcher);
        for (PathWatcher* const lp_watcher : {&l_first, lp_second.get()})
            lp_watcher->Watch(*mp_store, Build({"-:global", "0:global_value:0"}));
        // The nested event enters this same action with "inner" and returns at the check, so the
        // second watcher is destroyed once, in the middle of the outer delivery.
        l_first.m_onMatch = [&](ItemPtr i_root) {
            if (i_root.AsString() != "outer")
                return;
            lp_second.reset();
            T("global")->GetItem("inner") += T("global_value")->NewItem("x");
        };
        T("global")->GetItem("outer") += T("global_value")->NewItem("x");
        QCOMPARE(l_first.m_calls, (QStringList{"outer", "inner"}));
        QCOMPARE(mp_store->WatchedPathPairCount(), size_t(1));
    }

    // An item being removed is still connected until its removal has disconnected it: a handler of
    // its removal that changes its user sees the pattern through it, once.
    void itemBeingRemovedStillCounts_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("pattern");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("duringRemoval");
        QTest::newRow("a user with a download comes online")
            << QStringList{"-:user", "0:download:1", "0:is_online:2"} << "offline" << "online";
        QTest::newRow("a user with a download goes offline")
            << QStringList{"-:user", "0:download:1", "0:is_online:5"} << "online" << "offline";
        // clang-format on
    }

    void itemBeingRemovedStillCounts()
    {
        QFETCH(QStringList, pattern);
        QFETCH(QString, before);
        QFETCH(QString, duringRemoval);

        // Done before registration, so the watcher records nothing from the setup.
        Apply(before);
        const ItemPtr l_download = m_alice.NewItem("download");
        PathWatcher l_watcher;
        l_watcher.Watch(*mp_store, Build(pattern));
        RemovalAction l_action;
        // Runs while the download is still linked to alice, which the first comparison proves, so
        // the flag change meets the condition on the download. That link is only a condition, so
        // its own disconnection afterwards adds no second call.
        l_action.m_action = [&](ItemPtr i_removed) {
            QCOMPARE(i_removed["user"], m_alice);
            Apply(duringRemoval);
        };
        T("download")
            ->ItemRemovedEvent()
            .AddHandler(new EventHandler<RemovalAction, ItemPtr>(&l_action, &RemovalAction::OnRemoved));

        l_download.Remove();
        QCOMPARE(l_watcher.m_calls, QStringList{"alice"});
        QVERIFY(m_alice["download"].IsNull());
    }

    void unrelatedLinkRegistersNothing()
    {
        PathWatcher l_watcher;
        // The first link is valid and the second is not. The refusal must leave nothing of the
        // valid one behind, hence the pair count of zero.
        PathNode* const lp_root = Build({"-:user", "0:in_user_list:0", "0:global_value:0"});
        QCOMPARE(TestSupport::StoreErrorOf([&] { l_watcher.Watch(*mp_store, lp_root); }),
                 TestSupport::StoreError::NotRelated);
        QCOMPARE(mp_store->WatchedPathPairCount(), size_t(0));
        Apply("list");
        QVERIFY(l_watcher.m_calls.isEmpty());
    }

    void unknownTypeNameThrows()
    {
        // The constructor itself throws, so the delete is never reached; it matters only if the
        // name were accepted.
        QCOMPARE(TestSupport::StoreErrorOf([&] { delete new PathNode(mp_store.get(), "no_such_type"); }),
                 TestSupport::StoreError::TypeNotFound);
        PathNode l_root(mp_store.get(), "user");
        QCOMPARE(TestSupport::StoreErrorOf([&] { new PathNode(&l_root, "no_such_type", ConnectedTrigger); }),
                 TestSupport::StoreError::TypeNotFound);
    }

    // A not-connected link above the event's link reaches no root: the handler is never called,
    // and in particular never with a null root.
    void noRootAcrossANotConnectedLink()
    {
        PathWatcher l_watcher;
        l_watcher.Watch(*mp_store, Build({"-:user", "0:in_user_list:4", "1:user_list_group:0"}));
        // An entry without a user: linking it to a group is an event on the lower link with no
        // user to climb to. Alice's own entry, further down, has a user and so breaks the
        // not-connected condition instead.
        const ItemPtr l_entry = T("in_user_list")->NewItem();
        l_entry += T("user_list_group")->NewItem("friends");
        Apply("list");
        m_alice["in_user_list"] += T("user_list_group")->NewItem("work");
        QVERIFY(l_watcher.m_calls.isEmpty());
    }
};

// Runs the private slots under a QCoreApplication, with no display needed. The moc include after
// it supplies the meta-object code for a Q_OBJECT class declared in a source file.
QTEST_GUILESS_MAIN(TestPathHandlers)
#include "tst_PathHandlers.moc"
