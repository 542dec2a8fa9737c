/*
 * Checks the type layer of the store: declaring types and relations, looking types and items up by
 * name and value, and the error each misuse raises. A small schema of five types is built in a new
 * store before each test function or data row and dropped afterwards, so what one run creates
 * there cannot reach the next. The free functions i and g take no store and work on the
 * program-wide d, whose two extra types are declared once for the whole run. Misuses are table
 * rows that hold a callable and the expected error, and one function runs them all; the other
 * tests check results and recorded events directly.
 */
#include "store/Store.h"
#include "tests/store/EventRecorder.h"
#include "tests/support/StoreTesting.h"

#include <QtTest>

#include <functional>
#include <memory>

using TestSupport::StoreError;
using TestSupport::StoreErrorOf;

// A misuse of the store, run against the fixture's store.
using StoreAction = std::function<void(Data&)>;
// Qt Test keeps row values in QVariant, so the callable must be a known metatype before it can be
// a column and be read back with QFETCH.
Q_DECLARE_METATYPE(StoreAction)

// Types and relations: the registry, relation records, lookups and creation by value, the shared
// item of a flag, and the exceptions that report misuse.
class TestTypes final : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first init(). The program's store outlives the single tests, so
    // declaring these types in init() would throw TypeAlreadyExists at the second test.
    void initTestCase()
    {
        // i() and g() work on the program's store.
        d.NewType("global_test_user", PrimacyRoot, false, false);
        // Value-less, so looking it up by value with i() fails with NullType and not because the
        // name is unknown.
        d.NewType("global_test_flag", PrimacyPassing, true, false);
    }

    // Qt Test calls this before each test function and again before each data row. The gaps in the
    // schema matter as much as the relations: "file" and "lonely_flag" stay unrelated to "user",
    // which the NotRelated rows depend on. Another type here changes the count in TypeRegistry.
    void init()
    {
        mp_store.reset(new Data);
        Type* const lp_user = mp_store->NewType("user", PrimacyRoot, false, false);
        // The last argument makes this type create items on lookup; "user" has it off, and
        // GetItemCreatesOnlyWhenAutoCreating compares the two.
        Type* const lp_room = mp_store->NewType("room", PrimacyRoot, false, true);
        mp_store->NewType("file", PrimacyPassing, false, false);
        Type* const lp_online = mp_store->NewType("is_online", PrimacyLeaf, true, false);
        mp_store->NewType("lonely_flag", PrimacyLeaf, true, false);
        // FailedDeclarationsChangeNothing expects exactly this relation, Many and not owning,
        // after a refused second declaration.
        lp_user->RelateToType(lp_room, Many, Many);
        lp_user->RelateToType(lp_online, Many, One);
    }

    // Runs after the test function has returned, so the recorders and item handles local to it are
    // gone before their store is destroyed.
    void cleanup() { mp_store.reset(); }

    // Qt Test calls this once, ahead of init() for the first row, when mp_store is still null. The
    // rows therefore take the store as a parameter and do nothing until Exceptions() calls them.
    void Exceptions_data()
    {
        QTest::addColumn<StoreAction>("action");
        QTest::addColumn<StoreError>("expected");

        // The rows copy this lambda by value, because they run long after this function has
        // returned. Calling it twice on one store gives the same item, as a value already present
        // is not made again.
        auto User = [](Data& i_store) { return i_store["user"]->NewItem("bob"); };
        auto Users = [User](Data& i_store) {
            ItemSet l_users;
            l_users.Insert(User(i_store));
            return l_users;
        };

        // Unknown type names, wherever a name is looked up.
        QTest::newRow("GetType") << StoreAction([](Data& s) { s.GetType("nope"); }) << StoreError::TypeNotFound;
        QTest::newRow("operator[]") << StoreAction([](Data& s) { s["nope"]; }) << StoreError::TypeNotFound;
        QTest::newRow("RelateToType by name")
            << StoreAction([](Data& s) { s["user"]->RelateToType("nope", Many, One); }) << StoreError::TypeNotFound;
        QTest::newRow("item operator[]") << StoreAction([User](Data& s) { User(s)["nope"]; })
                                         << StoreError::TypeNotFound;
        QTest::newRow("item Disconnect by name")
            << StoreAction([User](Data& s) { User(s).Disconnect("nope"); }) << StoreError::TypeNotFound;
        QTest::newRow("item NewItem") << StoreAction([User](Data& s) { User(s).NewItem("nope"); })
                                      << StoreError::TypeNotFound;
        QTest::newRow("item GetItems") << StoreAction([User](Data& s) { User(s).GetItems("nope"); })
                                       << StoreError::TypeNotFound;
        QTest::newRow("set Connected by name")
            << StoreAction([Users](Data& s) { Users(s).Connected("nope"); }) << StoreError::TypeNotFound;
        QTest::newRow("set NotConnected by name and value")
            << StoreAction([Users](Data& s) { Users(s).NotConnected("nope", "x"); }) << StoreError::TypeNotFound;
        // There is no item to look through, yet the unknown name must still be reported; an early
        // return for empty sets would break this row.
        QTest::newRow("subset of an empty set")
            << StoreAction([](Data& s) { s.GetItemSubset(ItemSet(), "nope"); }) << StoreError::TypeNotFound;
        QTest::newRow("i") << StoreAction([](Data&) { i("nope", "x"); }) << StoreError::TypeNotFound;
        QTest::newRow("g") << StoreAction([](Data&) { g("nope"); }) << StoreError::TypeNotFound;

        // The arguments equal those in init(): even an identical declaration is refused, not taken
        // as a repeat.
        QTest::newRow("NewType twice") << StoreAction([](Data& s) { s.NewType("user", PrimacyRoot, false, false); })
                                       << StoreError::TypeAlreadyExists;

        // Relating twice, in the same order and in the other.
        QTest::newRow("relate again") << StoreAction([](Data& s) {
            s["user"]->RelateToType(s["room"], Many, Many, false);
        }) << StoreError::AlreadyRelated;
        // A relation belongs to the pair, whichever side declared it, so other ends and ownership
        // do not make it a new one.
        QTest::newRow("relate again from the other side")
            << StoreAction([](Data& s) { s["room"]->RelateToType(s["user"], One, One, true); })
            << StoreError::AlreadyRelated;
        QTest::newRow("relate again by name")
            << StoreAction([](Data& s) { s["room"]->RelateToType("user", Many, Many); }) << StoreError::AlreadyRelated;

        // Unrelated types.
        QTest::newRow("connect") << StoreAction([User](Data& s) { User(s) += s["file"]->NewItem("f"); })
                                 << StoreError::NotRelated;
        QTest::newRow("connect from the other side")
            << StoreAction([User](Data& s) { s["file"]->NewItem("f").Connect(User(s)); }) << StoreError::NotRelated;
        QTest::newRow("GetRelation") << StoreAction([](Data& s) { s["user"]->GetRelation(s["file"]); })
                                     << StoreError::NotRelated;
        // Value-less, so the missing relation is the sole reason to fail; with "is_online", which
        // init() relates to "user", the call would have no such fault.
        QTest::newRow("item NewItem of unrelated flag")
            << StoreAction([User](Data& s) { User(s).NewItem("lonely_flag"); }) << StoreError::NotRelated;
        // "file" is wrong twice over: unrelated, and a type with values. Expecting NotRelated
        // fixes the order of the two checks; the later row with "room", which is related, gets
        // NullType.
        QTest::newRow("item NewItem unrelated before value check")
            << StoreAction([User](Data& s) { User(s).NewItem("file"); }) << StoreError::NotRelated;
        QTest::newRow("item GetItems") << StoreAction([User](Data& s) { User(s).GetItems("file"); })
                                       << StoreError::NotRelated;
        QTest::newRow("set GetItems") << StoreAction([Users](Data& s) { Users(s).GetItems("file"); })
                                      << StoreError::NotRelated;
        QTest::newRow("pair handler") << StoreAction([](Data& s) {
            s.AddConnectionEventHandler(s["user"], s["file"], new EventHandler<Data, ConnectionInfo&>(&s, nullptr));
        }) << StoreError::NotRelated;

        // A value operation on a value-less type.
        QTest::newRow("GetItem on flag") << StoreAction([](Data& s) { s["is_online"]->GetItem("x"); })
                                         << StoreError::NullType;
        QTest::newRow("operator[] on flag")
            << StoreAction([](Data& s) { (*s["is_online"])["x"]; }) << StoreError::NullType;
        QTest::newRow("HasItem on flag") << StoreAction([](Data& s) { s["is_online"]->HasItem("x"); })
                                         << StoreError::NullType;
        QTest::newRow("NewItem(value) on flag")
            << StoreAction([](Data& s) { s["is_online"]->NewItem("x"); }) << StoreError::NullType;
        QTest::newRow("i on flag") << StoreAction([](Data&) { i("global_test_flag", "x"); }) << StoreError::NullType;
        // "is_online" is related to "user", so the relation check passes and the value is what
        // gets refused.
        QTest::newRow("set filter by value on flag")
            << StoreAction([Users](Data& s) { Users(s).Connected("is_online", "x"); }) << StoreError::NullType;
        // A value-less operation on a type with values.
        QTest::newRow("NewItem() on valued")
            << StoreAction([](Data& s) { s["user"]->NewItem(); }) << StoreError::NullType;
        QTest::newRow("GetGlobalNullItem on valued")
            << StoreAction([](Data& s) { s["user"]->GetGlobalNullItem(); }) << StoreError::NullType;
        QTest::newRow("item NewItem of related valued type")
            << StoreAction([User](Data& s) { User(s).NewItem("room"); }) << StoreError::NullType;
    }

    void Exceptions()
    {
        QFETCH(StoreAction, action);
        QFETCH(StoreError, expected);
        // The store is the one init() made for this row, so the "bob" of an earlier row is not in
        // it.
        QCOMPARE(StoreErrorOf([&] { action(*mp_store); }), expected);
    }

    // The refused calls differ from the first declarations in primacy, ends and ownership, so a
    // partial overwrite would show. The errors returned are ignored here, as the rows of
    // Exceptions() cover their kinds.
    void FailedDeclarationsChangeNothing()
    {
        Type* const lp_user = mp_store->GetType("user");
        StoreErrorOf([&] { mp_store->NewType("user", PrimacyLeaf, true, true); });
        QCOMPARE(mp_store->GetType("user"), lp_user);
        QCOMPARE(lp_user->GetPrimacy(), PrimacyRoot);
        StoreErrorOf([&] { lp_user->RelateToType(mp_store->GetType("room"), One, One, true); });
        QCOMPARE(lp_user->GetRelation(mp_store->GetType("room")).m_thisEnd, Many);
        QVERIFY(!lp_user->GetRelation(mp_store->GetType("room")).m_owns);
    }

    void TypeRegistry()
    {
        // HasType answers null for an unknown name, where GetType throws.
        QVERIFY(mp_store->HasType("nope") == nullptr);
        Type* const lp_user = mp_store->HasType("user");
        QVERIFY(lp_user);
        QCOMPARE(mp_store->GetType("user"), lp_user);
        QCOMPARE((*mp_store)["user"], lp_user);
        QCOMPARE(lp_user->Name(), std::string("user"));
        QCOMPARE(lp_user->GetPrimacy(), PrimacyRoot);
        QVERIFY(!lp_user->IsNull());
        QVERIFY(mp_store->GetType("is_online")->IsNull());
        QVERIFY(mp_store->HasType("User") == nullptr);  // names match by exact bytes

        Data::TypeMap l_types;
        // Shows that GetTypes replaces what the map held: if this entry survived, the size would
        // be six, not five.
        l_types["stale"] = nullptr;
        mp_store->GetTypes(l_types);
        QCOMPARE(l_types.size(), size_t(5));
        // The map is ordered by name, so "file" comes before "is_online", "lonely_flag", "room"
        // and "user".
        QCOMPARE(l_types.begin()->first, std::string("file"));
    }

    void RelationRecordsMirror()
    {
        Type* const lp_folder = mp_store->NewType("folder", PrimacyRoot, false, false);
        Type* const lp_file = mp_store->GetType("file");
        // The ends differ on purpose: with Many on both sides, a record that was not swapped for
        // the other type would pass unnoticed.
        lp_folder->RelateToType(lp_file, Many, One, true);

        QVERIFY(lp_folder->IsRelated(lp_file));
        QVERIFY(lp_file->IsRelated(lp_folder));
        const RelationInfo l_folderSide = lp_folder->GetRelation(lp_file);
        QCOMPARE(l_folderSide.m_thisEnd, Many);
        QCOMPARE(l_folderSide.m_otherEnd, One);
        QVERIFY(l_folderSide.m_owns);
        QVERIFY(!l_folderSide.m_ownedBy);
        const RelationInfo l_fileSide = lp_file->GetRelation(lp_folder);
        QCOMPARE(l_fileSide.m_thisEnd, One);
        QCOMPARE(l_fileSide.m_otherEnd, Many);
        QVERIFY(!l_fileSide.m_owns);
        QVERIFY(l_fileSide.m_ownedBy);

        // Must come before "room" is related to "file" below, which would make the count two.
        Type::RelationMap l_related;
        lp_file->GetRelatedTypes(l_related);
        QCOMPARE(l_related.size(), size_t(1));
        QCOMPARE(l_related.begin()->first, lp_folder);

        // The name form never owns.
        mp_store->GetType("room")->RelateToType("file", Many, Many);
        QVERIFY(!mp_store->GetType("room")->GetRelation(lp_file).m_owns);
        QVERIFY(!lp_file->GetRelation(mp_store->GetType("room")).m_ownedBy);
    }

    void GetItemCreatesOnlyWhenAutoCreating()
    {
        EventRecorder l_recorder(mp_store.get());
        l_recorder.ListenToStore();
        l_recorder.ListenToType(mp_store->GetType("user"));
        l_recorder.ListenToType(mp_store->GetType("room"));

        QVERIFY(mp_store->GetType("user")->GetItem("bob").IsNull());
        QVERIFY((*mp_store->GetType("user"))["bob"].IsNull());
        // HasItem creates nothing even on a type that creates on lookup; the empty event list
        // confirms it.
        QVERIFY(mp_store->GetType("room")->HasItem("lobby").IsNull());
        QVERIFY(l_recorder.m_lines.isEmpty());

        const ItemPtr l_room = mp_store->GetType("room")->GetItem("lobby");
        QVERIFY(l_room.IsNotNull());
        // One creation gives two lines, the type's handler being told before the store's.
        QCOMPARE(l_recorder.m_lines, QStringList({"room.added(lobby)", "store.added(lobby)"}));
        QCOMPARE((*mp_store->GetType("room"))["lobby"], l_room);
        QCOMPARE(mp_store->GetType("room")->HasItem("lobby"), l_room);
        // Still two: finding the existing item raises no further event.
        QCOMPARE(l_recorder.m_lines.size(), 2);
    }

    void ValuesMatchByExactBytes()
    {
        Type* const lp_user = mp_store->GetType("user");
        const ItemPtr l_seven = lp_user->NewItem("7");
        QVERIFY(lp_user->NewItem("07") != l_seven);
        QVERIFY(lp_user->NewItem("Bob") != lp_user->NewItem("bob"));
        // The number 7 becomes the bytes "7" and finds the first item. The type thus ends with
        // four: "7", "07", "Bob" and "bob".
        QCOMPARE(lp_user->NewItem(7), l_seven);
        QCOMPARE(lp_user->ItemCount(), size_t(4));
    }

    // The second call returns the item already there, so it adds no event.
    void NewItemByValueTwiceTellsOnce()
    {
        EventRecorder l_recorder(mp_store.get());
        l_recorder.ListenToType(mp_store->GetType("user"));
        const ItemPtr l_first = mp_store->GetType("user")->NewItem("bob");
        const ItemPtr l_second = mp_store->GetType("user")->NewItem("bob");
        QCOMPARE(l_first, l_second);
        QCOMPARE(l_recorder.m_lines, QStringList({"user.added(bob)"}));
    }

    // The first call creates the shared item, which is the one recorded event; later calls,
    // GetGlobalItem included, return it and leave the count at one.
    void GlobalNullItem()
    {
        Type* const lp_online = mp_store->GetType("is_online");
        EventRecorder l_recorder(mp_store.get());
        l_recorder.ListenToType(lp_online);
        const ItemPtr l_shared = lp_online->GetGlobalNullItem();
        QVERIFY(l_shared.IsNotNull());
        QCOMPARE(l_recorder.m_lines.size(), 1);
        QCOMPARE(lp_online->GetGlobalNullItem(), l_shared);
        QCOMPARE(lp_online->GetGlobalItem(), l_shared);
        QCOMPARE(l_recorder.m_lines.size(), 1);

        // With several items, the first in identity order.
        lp_online->NewItem();
        QCOMPARE(lp_online->GetGlobalNullItem(), l_shared);
    }

    // The names are created out of alphabetical order, so sorting by value would put "amy" first
    // and fail; the expected order is that of creation.
    void GetItemsListsEveryItemInIdentityOrder()
    {
        Type* const lp_user = mp_store->GetType("user");
        const ItemPtr l_zed = lp_user->NewItem("zed");
        const ItemPtr l_amy = lp_user->NewItem("amy");
        const ItemPtr l_max = lp_user->NewItem("max");
        const ItemSet l_users = lp_user->GetItems();
        QCOMPARE(ItemSet::ItemList(l_users.Begin(), l_users.End()), ItemSet::ItemList({l_zed, l_amy, l_max}));

        ItemSet l_filled;
        lp_user->GetItems(l_filled);
        QVERIFY(l_filled == l_users);
        // No flag item exists yet, and an empty set converts to a null item pointer.
        QCOMPARE(static_cast<ItemPtr>(mp_store->GetType("is_online")->GetItems()), ItemPtr());
    }

    void FreeQueriesOnTheProgramStore()
    {
        const ItemPtr l_ann = d.GetType("global_test_user")->NewItem("ann");
        QCOMPARE(static_cast<ItemPtr>(i("global_test_user", "ann")), l_ann);
        QVERIFY(i("global_test_user", "nobody").Empty());
        QVERIFY(d.GetType("global_test_user")->HasItem("nobody").IsNull());  // i never creates
        QCOMPARE(g("global_test_user").Size(), size_t(1));
        // The program's store is not reset between tests, so the item has to be removed here; the
        // size of one checked above also relies on no other test leaving a user there.
        l_ann.Remove();
        QVERIFY(g("global_test_user").Empty());
    }

private:
    // Replaced for each run, so type pointers taken from it must not be kept from one test to the
    // next.
    std::unique_ptr<Data> mp_store;
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because a Q_OBJECT class defined in a source file needs it after the class definition.
QTEST_GUILESS_MAIN(TestTypes)
#include "tst_Types.moc"
