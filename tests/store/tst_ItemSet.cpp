/*
 * Exercises ItemSet and TypeItemsMap against a small store that is built anew before each test
 * function and data row. Tests create items, connect them with += and disconnect them with -=,
 * then compare sets, sorted lists and connection maps with expected text. That text comes from
 * private helpers which walk a container in its own order, so one comparison checks both
 * membership and order. Much of it rests on identity order matching the order in which items and
 * types are made, so changing a creation order changes the expected results. The tests with
 * thousands of members compare the set with a plain standard container that goes through the same
 * changes.
 */
#include "store/memory/SmallBlockPool.h"
#include "store/Store.h"
#include "tests/support/StoreTesting.h"

#include <QtTest>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

using TestSupport::StoreError;
using TestSupport::StoreErrorOf;

// Item sets: their compact forms, set algebra, the filters by connection, the sorts, and the store
// queries over sets.
class TestItemSet final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // items or connections left by another.
    void init()
    {
        // The new store must be in place before the types are made in it. The type pointers from
        // the previous test are all overwritten below.
        mp_store.reset(new Data);
        mp_letter = mp_store->NewType("letter", PrimacyRoot, false, false);
        mp_user = mp_store->NewType("user", PrimacyRoot, false, false);
        // Group is made before size, and size before name. Connection maps list their types in
        // identity order, so the expected texts below, such as "group:g1 size:10", depend on this
        // sequence.
        mp_group = mp_store->NewType("group", PrimacyRoot, false, false);
        mp_size = mp_store->NewType("size", PrimacyLeaf, false, false);
        mp_name = mp_store->NewType("name", PrimacyLeaf, false, false);
        mp_user->RelateToType(mp_group, Many, Many);
        // Many users may share one size, while a user has one. RemoveAndDisconnectEveryMember
        // relies on the sharing when it connects three users to the same size item.
        mp_user->RelateToType(mp_size, Many, One);
        mp_user->RelateToType(mp_name, Many, One);
        // Letters made in alphabetical order, so identity order is alphabetical too.
        for (const char* lp_letter : {"A", "B", "C", "D", "E"})
            mp_letter->NewItem(lp_letter);
    }

    void cleanup() { mp_store.reset(); }

    // Takes a set from empty to one member, to two and back, checking at each stage the calls that
    // must keep working: size, conversion to a handle, lookup and iteration.
    void InsertAndErase()
    {
        const ItemPtr l_a = Letter('A');
        const ItemPtr l_b = Letter('B');
        ItemSet l_set;
        QVERIFY(l_set.Empty());
        QVERIFY(l_set.Begin() == l_set.End());
        // Converting an empty set to a handle gives a null handle, so a caller can convert first
        // and test for null afterwards.
        QCOMPARE(static_cast<ItemPtr>(l_set), ItemPtr());
        // Inserting a null handle is ignored. Letters() relies on this kind of tolerance if a
        // letter has no item.
        l_set.Insert(ItemPtr());
        QVERIFY(l_set.Empty());

        // B goes in before A on purpose. The conversion after both inserts must give A, the first
        // in identity order, and not the member inserted first.
        l_set.Insert(l_b);
        l_set.Insert(l_b);
        QCOMPARE(l_set.Size(), size_t(1));
        l_set.Insert(l_a);
        QCOMPARE(l_set.Size(), size_t(2));
        QCOMPARE(static_cast<ItemPtr>(l_set), l_a);

        // Back to one member: it still iterates, converts and finds.
        l_set.Erase(l_a);
        QCOMPARE(l_set.Size(), size_t(1));
        QCOMPARE(static_cast<ItemPtr>(l_set), l_b);
        QVERIFY(l_set.Find(l_b) != l_set.End());
        QCOMPARE(*l_set.Find(l_b), l_b);
        QVERIFY(l_set.Find(l_a) == l_set.End());
        ItemSet::Iterator l_position = l_set.Begin();
        QCOMPARE(l_position.Item(), l_b);
        // Stepping past the sole member must land on End(). Reading there gives a null handle, and
        // a further step stays at the end instead of running beyond it.
        l_position++;
        QVERIFY(l_position == l_set.End());
        QVERIFY((*l_position).IsNull());
        l_position++;
        QVERIFY(l_position == l_set.End());

        l_set.Erase(l_b);
        QVERIFY(l_set.Empty());
        // Erasing an item that is not a member leaves the set as it was, even when the set is
        // already empty.
        l_set.Erase(l_b);
        QVERIFY(l_set.Empty());
    }

    // Iterators carry the identity of their set: ends of two empty sets differ, and so do
    // beginnings that point at the same item. Equality of the sets themselves looks at the
    // members, so the two sets still compare equal.
    void IteratorsOfDifferentSetsDiffer()
    {
        ItemSet l_first;
        ItemSet l_second;
        QVERIFY(l_first.End() != l_second.End());
        l_first.Insert(Letter('A'));
        l_second.Insert(Letter('A'));
        QVERIFY(l_first.Begin() != l_second.Begin());
        QVERIFY(l_first == l_second);
    }

    // Changes must not travel between copies in either direction: erasing from the copy leaves the
    // original whole, and clearing the original leaves the assigned set whole.
    void CopiesAreIndependent()
    {
        ItemSet l_original = Letters("ABC");
        ItemSet l_copy = l_original;
        l_copy.Erase(Letter('B'));
        QCOMPARE(Names(l_original), QString("ABC"));
        QCOMPARE(Names(l_copy), QString("AC"));
        ItemSet l_assigned;
        l_assigned = l_original;
        l_original.Clear();
        QCOMPARE(Names(l_assigned), QString("ABC"));
    }

    // Each row holds two operands as strings of letters, then their intersection and their union.
    // Rows come in mirrored and uneven shapes because a merge of two ordered sequences can end on
    // either side: with "AB" and "BCDE" the left is used up first, and C, D and E must still reach
    // the union.
    void Algebra_data()
    {
        // clang-format off
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("common");
        QTest::addColumn<QString>("added");

        QTest::newRow("ABC and B") << "ABC" << "B" << "B" << "ABC";
        QTest::newRow("B and ABC") << "B" << "ABC" << "B" << "ABC";
        QTest::newRow("left runs out first") << "AB" << "BCDE" << "B" << "ABCDE";
        QTest::newRow("right runs out first") << "ACDE" << "AC" << "AC" << "ACDE";
        QTest::newRow("disjoint") << "AC" << "BD" << "" << "ABCD";
        QTest::newRow("empty left") << "" << "ABC" << "" << "ABC";
        QTest::newRow("both empty") << "" << "" << "" << "";
        QTest::newRow("equal") << "ABCDE" << "ABCDE" << "ABCDE" << "ABCDE";
        // clang-format on
    }

    // Common() returns its result as a new set, while Add() changes the set it is called on, so
    // the union starts from a fresh copy of the left operand.
    void Algebra()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(QString, common);
        QFETCH(QString, added);

        QCOMPARE(Names(Letters(left).Common(Letters(right))), common);
        ItemSet l_union = Letters(left);
        l_union.Add(Letters(right));
        QCOMPARE(Names(l_union), added);
    }

    // The first word of a filter picks the overload to call and the remaining words are its
    // arguments. The two result columns split u1 to u4 between them, so NotConnected() must return
    // exactly the members that Connected() leaves out.
    void Filters_data()
    {
        // clang-format off
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QString>("notConnected");

        // u1 in g1; u2 in g2; u3 in both; u4 in none.
        QTest::newRow("by set {g1}") << "set g1" << "u1 u3" << "u2 u4";
        QTest::newRow("by set {g1, g2}") << "set g1 g2" << "u1 u2 u3" << "u4";
        // u1 is a user and not a group. No user is connected to it, so its presence among the
        // groups must not change the outcome.
        QTest::newRow("by set larger than the members") << "set g1 g2 u1" << "u1 u2 u3" << "u4";
        QTest::newRow("by empty set") << "set" << "" << "u1 u2 u3 u4";
        QTest::newRow("by handle g2") << "handle g2" << "u2 u3" << "u1 u4";
        // A null handle matches nobody, so Connected() is empty and NotConnected() returns all
        // four users.
        QTest::newRow("by null handle") << "null" << "" << "u1 u2 u3 u4";
        QTest::newRow("by type name") << "type group" << "u1 u2 u3" << "u4";
        // The size type exists and is related to user, but no user here has a size, so the result
        // is empty rather than an error.
        QTest::newRow("by type name, no such connections") << "type size" << "" << "u1 u2 u3 u4";
        QTest::newRow("by type name and value") << "value group g1" << "u1 u3" << "u2 u4";
        QTest::newRow("by a value that has no item") << "value group zz" << "" << "u1 u2 u3 u4";
        // clang-format on
    }

    void Filters()
    {
        QFETCH(QString, filter);
        QFETCH(QString, connected);
        QFETCH(QString, notConnected);

        ItemSet l_users;
        for (const char* lp_name : {"u1", "u2", "u3", "u4"})
            l_users.Insert(mp_user->NewItem(lp_name));
        const ItemPtr l_g1 = mp_group->NewItem("g1");
        const ItemPtr l_g2 = mp_group->NewItem("g2");
        mp_user->HasItem("u1") += l_g1;
        mp_user->HasItem("u2") += l_g2;
        mp_user->HasItem("u3") += l_g1;
        mp_user->HasItem("u3") += l_g2;

        // For the row "set" the split gives a single word, so mid(1) below is empty and the filter
        // set stays empty. That is how the empty-set row is produced.
        const QStringList l_words = filter.split(' ');
        ItemSet l_connected;
        ItemSet l_notConnected;
        if (l_words[0] == "set") {
            ItemSet l_other;
            // The first letter of a word selects the type to look in: names starting with g are
            // groups, others are users.
            for (const QString& l_name : l_words.mid(1))
                l_other.Insert(l_name.startsWith('g') ? mp_group->HasItem(l_name) : mp_user->HasItem(l_name));
            l_connected = l_users.Connected(l_other);
            l_notConnected = l_users.NotConnected(l_other);
        } else if (l_words[0] == "handle") {
            l_connected = l_users.Connected(mp_group->HasItem(l_words[1]));
            l_notConnected = l_users.NotConnected(mp_group->HasItem(l_words[1]));
        } else if (l_words[0] == "null") {
            l_connected = l_users.Connected(ItemPtr());
            l_notConnected = l_users.NotConnected(ItemPtr());
        } else if (l_words[0] == "type") {
            l_connected = l_users.Connected(l_words[1].toStdString());
            l_notConnected = l_users.NotConnected(l_words[1].toStdString());
        } else {
            l_connected = l_users.Connected(l_words[1].toStdString(), l_words[2]);
            l_notConnected = l_users.NotConnected(l_words[1].toStdString(), l_words[2]);
        }
        QCOMPARE(Values(l_connected), connected);
        QCOMPARE(Values(l_notConnected), notConnected);
        // A filter never creates the item it looks up.
        QVERIFY(mp_group->HasItem("zz").IsNull());
    }

    // g2 is connected to both users yet must appear once in the result. The same query is made
    // through the set and through the store, and both must agree.
    void GetItemsIsTheUnion()
    {
        const ItemPtr l_bob = mp_user->NewItem("bob");
        const ItemPtr l_ann = mp_user->NewItem("ann");
        const ItemPtr l_g1 = mp_group->NewItem("g1");
        const ItemPtr l_g2 = mp_group->NewItem("g2");
        const ItemPtr l_g3 = mp_group->NewItem("g3");
        l_bob += l_g1;
        l_bob += l_g2;
        l_ann += l_g2;
        l_ann += l_g3;
        ItemSet l_users;
        l_users.Insert(l_bob);
        l_users.Insert(l_ann);
        QCOMPARE(Values(l_users.GetItems("group")), QString("g1 g2 g3"));
        QCOMPARE(Values(mp_store->GetItems(l_users, "group")), QString("g1 g2 g3"));
        // An empty set looks nothing up.
        QVERIFY(ItemSet().GetItems("no such type").Empty());
    }

    // The sizes are 10, x and 9. By number 9 comes before 10, whereas a comparison as text would
    // put "10" first. The value x, which is not a number, sorts below both.
    void SortNumericBy_data()
    {
        // clang-format off
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascending") << true << "x 9 10";
        QTest::newRow("descending") << false << "10 9 x";
        // clang-format on
    }

    void SortNumericBy()
    {
        QFETCH(bool, ascending);
        QFETCH(QString, expected);
        ItemSet l_users;
        for (const char* lp_size : {"10", "x", "9"}) {
            const ItemPtr l_user = mp_user->NewItem(std::string("user ") + lp_size);
            l_user += mp_size->NewItem(lp_size);
            l_users.Insert(l_user);
        }
        // A member without the key item has nothing to sort by and is dropped from the list, so
        // three of the four users come back.
        l_users.Insert(mp_user->NewItem("no size"));  // left out
        QCOMPARE(KeysOf(l_users.SortNumericBy("size", ascending), "size"), expected);
    }

    // Ignoring case, bob and Bob tie and keep identity order when ascending, bob:0 before Bob:1.
    // Descending gives the exact reverse, so the tie is reversed too. With case, capitals come
    // before small letters, which puts Bob ahead of al.
    void SortAlphabeticBy_data()
    {
        // clang-format off
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QString>("expected");

        // Members made in the order: "bob" user, "Bob" user, "al" user, then one without a name.
        QTest::newRow("ignoring case, ascending") << true << false << "al:1 bob:0 Bob:1";
        QTest::newRow("ignoring case, descending") << false << false << "Bob:1 bob:0 al:1";
        QTest::newRow("case-sensitive, ascending") << true << true << "Bob:1 al:1 bob:0";
        QTest::newRow("case-sensitive, descending") << false << true << "bob:0 al:1 Bob:1";
        // clang-format on
    }

    void SortAlphabeticBy()
    {
        QFETCH(bool, ascending);
        QFETCH(bool, caseSensitive);
        QFETCH(QString, expected);

        ItemSet l_users;
        const char* const l_names[] = {"bob", "Bob", "al"};
        // The suffix keeps bob and Bob apart in the result by when they were made, so a wrong
        // order among equal names shows up in the compared text.
        for (int l_index = 0; l_index < 3; ++l_index) {
            // The user's value tells its name and whether it was made first (0) or later (1).
            const ItemPtr l_user = mp_user->NewItem(std::string(l_names[l_index]) + (l_index == 0 ? ":0" : ":1"));
            l_user += mp_name->NewItem(l_names[l_index]);
            l_users.Insert(l_user);
        }
        // This user has no name item and must be missing from the sorted list, as with the numeric
        // sort.
        l_users.Insert(mp_user->NewItem("nameless"));
        QCOMPARE(ValuesOf(l_users.SortAlphabeticBy("name", ascending, caseSensitive)), expected);
    }

    // This sort uses the members' own values instead of a connected key item, so no member can
    // lack a key and all four letters return.
    void SortAlphabeticKeepsAll()
    {
        const ItemSet l_letters = Letters("DBEA");
        QCOMPARE(ValuesOf(l_letters.SortAlphabetic(true)), QString("A B D E"));
        QCOMPARE(ValuesOf(l_letters.SortAlphabetic(false)), QString("E D B A"));
    }

    // The comparison only separates vowels from consonants, so A ties with E, and B, C and D tie
    // with one another. A stable sort keeps each group in identity order, giving A E B C D.
    void SortWithComparisonIsStable()
    {
        const ItemSet l_letters = Letters("ABCDE");
        // Vowels first; the others keep identity order.
        const ItemSet::ItemList l_sorted = l_letters.Sort([](const ItemPtr& i_left, const ItemPtr& i_right) {
            const auto l_isVowel = [](const ItemPtr& i_item) { return QString("AEIOU").contains(i_item.AsString()); };
            return l_isVowel(i_left) && !l_isVowel(i_right);
        });
        QCOMPARE(ValuesOf(l_sorted), QString("A E B C D"));
    }

    // The subset is an intersection: the groups shared by all members. a has g1, g2 and g3, while
    // b and c have g2 and g3, so g1 drops out.
    void GetItemSubset()
    {
        const ItemPtr l_a = mp_user->NewItem("a");
        const ItemPtr l_b = mp_user->NewItem("b");
        const ItemPtr l_c = mp_user->NewItem("c");
        const ItemPtr l_g1 = mp_group->NewItem("g1");
        const ItemPtr l_g2 = mp_group->NewItem("g2");
        const ItemPtr l_g3 = mp_group->NewItem("g3");
        for (const ItemPtr& l_group : {l_g1, l_g2, l_g3})
            l_a += l_group;
        l_b += l_g2;
        l_b += l_g3;
        // c is connected to g3 before g2, the other way round from b, so the result must follow
        // identity order and not the order of connecting.
        l_c += l_g3;
        l_c += l_g2;

        ItemSet l_three;
        l_three.Insert(l_a);
        l_three.Insert(l_b);
        l_three.Insert(l_c);
        QCOMPARE(Values(mp_store->GetItemSubset(l_three, "group")), QString("g2 g3"));
        // The single-item form returns the first of the shared groups in identity order, here g2.
        QCOMPARE(mp_store->GetItem(l_three, "group"), l_g2);
        QCOMPARE(Values(mp_store->GetItems(l_a, l_b, "group")), QString("g2 g3"));
        QCOMPARE(mp_store->GetItem(l_a, l_b, "group"), l_g2);
        // Intersecting an item's groups with themselves must give all three back.
        QCOMPARE(Values(mp_store->GetItems(l_a, l_a, "group")), QString("g1 g2 g3"));

        // One member without a group empties the result.
        const ItemPtr l_loner = mp_user->NewItem("loner");
        l_three.Insert(l_loner);
        QVERIFY(mp_store->GetItemSubset(l_three, "group").Empty());
        QVERIFY(mp_store->GetItem(l_three, "group").IsNull());
        QVERIFY(mp_store->GetItemSubset(ItemSet(), "group").Empty());
        // The type name is checked even though the set is empty, so a misspelled name is reported
        // instead of passing for an empty result.
        QCOMPARE(StoreErrorOf([&] { mp_store->GetItemSubset(ItemSet(), "no such type"); }), StoreError::TypeNotFound);
    }

    // Disconnect() on a set cuts the members' links to one type and leaves their other links
    // alone; Remove() then takes the members themselves out of the store along with their
    // remaining links.
    void RemoveAndDisconnectEveryMember()
    {
        const ItemPtr l_g1 = mp_group->NewItem("g1");
        ItemSet l_users;
        for (const char* lp_name : {"u1", "u2", "u3"}) {
            const ItemPtr l_user = mp_user->NewItem(lp_name);
            l_user += l_g1;
            // Called with the same value for each user. The count of three users on that one size
            // below holds because the existing item is given back instead of a second one being
            // made.
            l_user += mp_size->NewItem(1);
            l_users.Insert(l_user);
        }
        l_users.Disconnect("group");
        QVERIFY(l_g1.IsDisconnectedFromAll());
        QCOMPARE(mp_size->HasItem(1).GetItems("user").Size(), size_t(3));
        l_users.Remove();
        QVERIFY(mp_user->GetItems().Empty());
        // The size item outlives its users: it can still be looked up, and must no longer refer to
        // the removed items.
        QVERIFY(mp_size->HasItem(1).IsDisconnectedFromAll());
    }

    // Grows one user's connections from none to two types and back to none. Each step is checked
    // through the map's text, its size, a lookup by type and the user's first group.
    void ConnectionMapThroughItsForms()
    {
        const ItemPtr l_user = mp_user->NewItem("bob");
        const ItemPtr l_g1 = mp_group->NewItem("g1");
        const ItemPtr l_g2 = mp_group->NewItem("g2");
        const ItemPtr l_size = mp_size->NewItem("10");
        // The size type comes after group in identity order, whatever the connection order.
        const QStringList l_steps = {"+size", "+g1", "+g2", "-size", "-g1", "-g2"};
        const QStringList l_expected = {"size:10",     "group:g1 size:10", "group:g1,g2 size:10",
                                        "group:g1,g2", "group:g2",         ""};
        for (int l_step = 0; l_step < l_steps.size(); ++l_step) {
            const QString l_name = l_steps[l_step].mid(1);
            const ItemPtr l_other = l_name == "size" ? l_size : mp_group->HasItem(l_name);
            if (l_steps[l_step].startsWith('+'))
                l_user += l_other;
            else
                l_user -= l_other;
            TypeItemsMap l_connections;
            l_user.GetConnectedItems(l_connections);
            QCOMPARE(Describe(l_connections), l_expected[l_step]);
            // The end position can be read without harm: both its type and its set are null.
            QVERIFY(l_connections.End().GetType() == nullptr && l_connections.End().Set() == nullptr);
            // Describe() puts a space between types and a comma between items, so counting spaces
            // counts types. "group:g1,g2 size:10" has one space and therefore two entries.
            const int l_entryCount = l_expected[l_step].isEmpty() ? 0 : l_expected[l_step].count(' ') + 1;
            QCOMPARE(l_connections.Size(), size_t(l_entryCount));
            QCOMPARE(l_connections.Find(mp_size) != l_connections.End(), l_expected[l_step].contains("size"));
            // Indexing by type name gives the first connected item: g1 while it is connected, then
            // g2, and a null handle once no group is left.
            QCOMPARE(l_user["group"], l_expected[l_step].contains("g1")   ? l_g1
                                      : l_expected[l_step].contains("g2") ? l_g2
                                                                          : ItemPtr());
        }
        QVERIFY(l_user.IsDisconnectedFromAll());
    }

    void ConnectionMapOfManyTypes_data()
    {
        QTest::addColumn<QString>("connections");
        QTest::addColumn<QString>("disconnections");
        // Each letter connects (then disconnects) an item of its type, a repeated letter a further
        // item of it; entries come and go at the front, the middle and the end.
        QTest::newRow("in order") << "abcde"
                                  << "abcde";
        QTest::newRow("reversed") << "edcba"
                                  << "edcba";
        // Connecting makes c0, e0, a0, b0, d0, c1 and b1. Disconnecting takes the oldest item of
        // each letter first, so the first b removes b0 but the type's entry stays until the last b
        // removes b1.
        QTest::newRow("middle first, middle last") << "ceabdcb"
                                                   << "bcdcaeb";
    }

    void ConnectionMapOfManyTypes()
    {
        QFETCH(QString, connections);
        QFETCH(QString, disconnections);
        // Types made in alphabetical order, so identity order is alphabetical too.
        std::map<QChar, Type*> l_types;
        for (const QChar l_letter : QStringLiteral("abcde")) {
            Type* const lp_type =
                mp_store->NewType(QStringLiteral("t%1").arg(l_letter).toStdString(), PrimacyRoot, false, false);
            mp_user->RelateToType(lp_type, Many, Many);
            l_types[l_letter] = lp_type;
        }
        const ItemPtr l_user = mp_user->NewItem("bob");
        std::map<QChar, QStringList> l_expected;
        // Rebuilds the expected text from l_expected and compares it with the item's own map.
        // Letters whose list has become empty are skipped, because the map must drop a type with
        // its last item; such a type must count zero and not be found.
        auto l_check = [&]() {
            QStringList l_entries;
            for (const auto& l_entry : l_expected) {
                if (!l_entry.second.isEmpty())
                    l_entries << QStringLiteral("t%1:%2").arg(l_entry.first).arg(l_entry.second.join(','));
            }
            QCOMPARE(Describe(l_user.GetItem()->Connections()), l_entries.join(' '));
            QCOMPARE(l_user.GetItem()->Connections().Size(), size_t(l_entries.size()));
            for (const auto& l_type : l_types) {
                const int l_count = l_expected.count(l_type.first) ? l_expected[l_type.first].size() : 0;
                QCOMPARE(l_user.GetItem()->ConnectedCount(l_type.second), size_t(l_count));
                QCOMPARE(l_user.GetItem()->Connections().Find(l_type.second) != l_user.GetItem()->Connections().End(),
                         l_count != 0);
            }
        };
        for (const QChar l_letter : connections) {
            QStringList& l_values = l_expected[l_letter];
            // The number is the count of items already made for the letter, so a repeated letter
            // yields a new item: c0 first, then c1.
            const QString l_value = QStringLiteral("%1%2").arg(l_letter).arg(l_values.size());
            l_user += l_types[l_letter]->NewItem(l_value.toStdString());
            l_values << l_value;
            l_check();
            // A failing QCOMPARE inside the lambda returns from the lambda alone, so the test has
            // to ask for the failure itself and stop.
            if (QTest::currentTestFailed())
                return;
        }
        // Taken while everything is connected. After all disconnections it must still hold one
        // entry per distinct letter, which shows that it shares no changes with the item's map.
        const TypeItemsMap l_copy = l_user.GetItem()->Connections();
        for (const QChar l_letter : disconnections) {
            QStringList& l_values = l_expected[l_letter];
            l_user -= l_types[l_letter]->HasItem(l_values.takeFirst().toStdString());
            l_check();
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(l_user.IsDisconnectedFromAll());
        QCOMPARE(l_copy.Size(), size_t(QSet<QChar>(connections.begin(), connections.end()).size()));
    }

    void ConnectionMapWithLargeTypeIndexes()
    {
        // Types enough that the last ones' registry indexes need more than two bytes.
        Type* lp_wide = nullptr;
        // The null check comes first because no type exists on the first pass. The loop ends with
        // the first type whose index is above 0xFFFF, which is the one the test connects.
        for (int l_index = 0; !lp_wide || lp_wide->RegistryIndex() <= 0xFFFF; ++l_index)
            lp_wide = mp_store->NewType("pad" + std::to_string(l_index), PrimacyLeaf, false, false);
        mp_user->RelateToType(lp_wide, Many, Many);
        const ItemPtr l_user = mp_user->NewItem("bob");
        const ItemPtr l_group = mp_group->NewItem("g1");
        const ItemPtr l_size = mp_size->NewItem("10");
        const ItemPtr l_wideItem = lp_wide->NewItem("w");
        const std::string l_wideName = lp_wide->Name();
        const QString l_wideEntry = QString::fromStdString(l_wideName) + ":w";
        // The map first holds a small and a large type index together, then takes a further small
        // one between them. Every entry must keep its type and its items through that, and through
        // the removals from the front and the end.
        l_user += l_group;
        l_user += l_wideItem;
        QCOMPARE(Describe(l_user.GetItem()->Connections()), "group:g1 " + l_wideEntry);
        // A type of a small index goes between, in identity order.
        l_user += l_size;
        QCOMPARE(Describe(l_user.GetItem()->Connections()), "group:g1 size:10 " + l_wideEntry);
        QCOMPARE(l_user[l_wideName], l_wideItem);
        QCOMPARE(l_user["size"], l_size);
        // Copied with all three types present, so the last check can show that removing two from
        // the item left the copy complete.
        const TypeItemsMap l_copy = l_user.GetItem()->Connections();
        l_user -= l_group;
        QCOMPARE(Describe(l_user.GetItem()->Connections()), "size:10 " + l_wideEntry);
        QCOMPARE(l_user[l_wideName], l_wideItem);
        l_user -= l_wideItem;
        QCOMPARE(Describe(l_user.GetItem()->Connections()), QString("size:10"));
        QCOMPARE(Describe(l_copy), "group:g1 size:10 " + l_wideEntry);
    }

    void LargeSetsThroughTheirForms_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("inOrder");
        // Past the sorted array into chunks, and well past one chunk; filled in order (the common
        // case of new items) and shuffled (splits in the middle of chunks).
        QTest::newRow("array, shuffled") << 40 << false;
        QTest::newRow("chunks, in order") << 3000 << true;
        QTest::newRow("chunks, shuffled") << 3000 << false;
    }

    // Fills a set, checks it against the items in creation order, then erases most members in a
    // second random order while a plain vector has the same items taken out.
    void LargeSetsThroughTheirForms()
    {
        QFETCH(int, count);
        QFETCH(bool, inOrder);
        std::vector<ItemPtr> l_items;
        for (int l_index = 0; l_index < count; ++l_index)
            l_items.push_back(mp_size->NewItem(l_index));
        std::vector<ItemPtr> l_order = l_items;
        // The fixed seed repeats the same shuffles on every run with a given library, so a failure
        // can be reproduced.
        std::mt19937 l_random(7);
        if (!inOrder)
            std::shuffle(l_order.begin(), l_order.end(), l_random);
        ItemSet l_set;
        ItemSet l_evens;
        for (const ItemPtr& l_item : l_order) {
            l_set.Insert(l_item);
            // The second insert must change nothing, in any form the set passes through; the size
            // check after the loop would show a duplicate.
            l_set.Insert(l_item);
            if (l_item.AsInt() % 2 == 0)
                l_evens.Insert(l_item);
        }
        QCOMPARE(l_set.Size(), size_t(count));
        // Comparing with four iterators also fails when the lengths differ, so an extra or missing
        // member at the end cannot pass.
        QVERIFY(std::equal(l_set.Begin(), l_set.End(), l_items.begin(), l_items.end()));
        QCOMPARE(l_set.Common(l_evens), l_evens);
        // Counting from 0, the even numbers below count are (count + 1) / 2, for example 20 of 40
        // and 1500 of 3000. The intersection is taken from both sides since the operands differ in
        // size.
        QCOMPARE(l_evens.Common(l_set).Size(), size_t((count + 1) / 2));

        // Erase in another order down to three members: the set stays whole and ordered all the way.
        std::shuffle(l_order.begin(), l_order.end(), l_random);
        const ItemSet l_copy = l_set;
        std::vector<ItemPtr> l_left = l_items;
        // Stops with three members left: for 40 items the loop erases 37.
        for (int l_erased = 0; l_erased + 3 < count; ++l_erased) {
            const ItemPtr l_item = l_order[size_t(l_erased)];
            l_set.Erase(l_item);
            l_left.erase(std::find(l_left.begin(), l_left.end(), l_item));
            // A full comparison after each erase would be slow for 3000 members, so it runs at
            // every 97th erase, then at each one once fewer than 140 remain, where the set shrinks
            // back to its smaller forms.
            if (l_erased % 97 == 0 || l_left.size() < 140) {
                QCOMPARE(l_set.Size(), l_left.size());
                QVERIFY(std::equal(l_set.Begin(), l_set.End(), l_left.begin(), l_left.end()));
                QVERIFY(l_set.Find(l_item) == l_set.End());
                QCOMPARE(*l_set.Find(l_left.back()), l_left.back());
                QCOMPARE(static_cast<ItemPtr>(l_set), l_left.front());
            }
        }
        QCOMPARE(l_copy.Size(), size_t(count));
        QVERIFY(l_copy.Contains(l_order.front()));
    }

    // A large set (a search token's files) takes its members' room from the pools, kept out of the
    // heap, at about four bytes a member; chunks split by inserts in the middle hold at least half.
    void LargeSetTakesItsRoomFromThePools_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("inOrder");
        QTest::addColumn<double>("mostBytesPerMember");
        QTest::newRow("array, in order") << 200 << true << 5.1;
        QTest::newRow("chunks, in order") << 3000 << true << 4.4;
        // Filling in random order splits chunks and leaves room in them, so this row allows nearly
        // twice the bytes of the ordered one.
        QTest::newRow("chunks, shuffled") << 3000 << false << 8.4;
    }

    void LargeSetTakesItsRoomFromThePools()
    {
        QFETCH(int, count);
        QFETCH(bool, inOrder);
        QFETCH(double, mostBytesPerMember);
        std::vector<ItemPtr> l_items;
        for (int l_index = 0; l_index < count; ++l_index)
            l_items.push_back(mp_size->NewItem(l_index));
        if (!inOrder)
            std::shuffle(l_items.begin(), l_items.end(), std::mt19937(11));
        // Read after the items exist, so that the room they take is not counted as the set's.
        const size_t l_before = SmallBlockPool::PooledBytes();
        {
            ItemSet l_set;
            for (const ItemPtr& l_item : l_items)
                l_set.Insert(l_item);
            const size_t l_taken = SmallBlockPool::PooledBytes() - l_before;
            // At least four bytes per member must come from the pools: 800 bytes for 200 members.
            // The limit from the data row keeps the overhead down, to about 1020 bytes in that
            // case.
            QVERIFY2(l_taken >= size_t(4 * count), qPrintable(QString::number(l_taken)));
            QVERIFY2(l_taken <= size_t(mostBytesPerMember * count), qPrintable(QString::number(l_taken)));
            const ItemSet l_copy = l_set;
            // The copy must take pool room of its own, again at least four bytes per member, on
            // top of what the first set took.
            QVERIFY(SmallBlockPool::PooledBytes() - l_before - l_taken >= size_t(4 * count));
        }
        // Both sets ended with the block above, so the pools must be back at exactly the starting
        // figure; any difference means room that was not given back.
        QCOMPARE(SmallBlockPool::PooledBytes(), l_before);
    }

    void InterleavedInsertsAndErasesKeepALargeSetWhole()
    {
        std::vector<ItemPtr> l_items;
        for (int l_index = 0; l_index < 1500; ++l_index)
            l_items.push_back(mp_size->NewItem(l_index));
        std::mt19937 l_random(11);
        ItemSet l_set;
        std::set<int> l_expected;
        // Mostly inserts at first, then mostly erases: chunks split, empty, merge and are appended to
        // while members go from their ends and middles.
        for (int l_step = 0; l_step < 12000; ++l_step) {
            const int l_index = int(l_random() % l_items.size());
            // The chance of an insert falls as the steps go on: certain at step 0, three in four
            // at step 3000, even at 6000 and close to none at the end.
            const bool l_insert = int(l_random() % 12000) >= l_step;
            if (l_insert) {
                l_set.Insert(l_items[size_t(l_index)]);
                l_expected.insert(l_index);
            } else {
                l_set.Erase(l_items[size_t(l_index)]);
                l_expected.erase(l_index);
            }
            // Holds whether or not the step changed anything: after an insert the item is a
            // member, and after an erase it is not, even if it was absent before.
            QCOMPARE(l_set.Contains(l_items[size_t(l_index)]), l_insert);
            if (l_step % 250 != 0)
                continue;
            QCOMPARE(l_set.Size(), l_expected.size());
            std::vector<ItemPtr> l_order;
            // The standard set yields the indexes in rising order, and the items were made in that
            // order, so l_order is the identity order the set must show.
            for (const int l_member : l_expected)
                l_order.push_back(l_items[size_t(l_member)]);
            QVERIFY(std::equal(l_set.Begin(), l_set.End(), l_order.begin(), l_order.end()));
            for (const ItemPtr& l_member : l_order)
                QVERIFY(l_set.Find(l_member) != l_set.End());
        }
    }

    // Gives one user 700 groups between a size and a name, so a large group entry has to live
    // beside small ones without disturbing them.
    void ManyConnectionsOfOneItem()
    {
        const ItemPtr l_user = mp_user->NewItem("bob");
        std::vector<ItemPtr> l_groups;
        for (int l_index = 0; l_index < 700; ++l_index)
            l_groups.push_back(mp_group->NewItem(l_index));
        l_user += mp_size->NewItem("10");
        for (const ItemPtr& l_group : l_groups)
            l_user += l_group;
        l_user += mp_name->NewItem("Bob");
        QCOMPARE(l_user.GetItems("group").Size(), size_t(700));
        QCOMPARE(l_user["name"].AsString(), QString("Bob"));
        // Removes the groups at even indexes, which leaves 350. The first one left is l_groups[1],
        // and l_groups[699] stays connected because its index is odd.
        for (size_t l_index = 0; l_index < l_groups.size(); l_index += 2)
            l_user -= l_groups[l_index];
        QCOMPARE(l_user.GetItems("group").Size(), size_t(350));
        QCOMPARE(l_user["group"], l_groups[1]);
        QVERIFY(l_groups[699].IsConnected(l_user));
        QVERIFY(!l_groups[0].IsConnected(l_user));
        l_user -= mp_size->HasItem("10");
        TypeItemsMap l_connections;
        l_user.GetConnectedItems(l_connections);
        // With the size gone, the entries left are group and name; 350 groups still make one
        // entry.
        QCOMPARE(l_connections.Size(), size_t(2));
        l_user.Remove();
        // Removing the user must clear the link on the other side too, for the groups still
        // connected as well as those disconnected earlier.
        for (const ItemPtr& l_group : l_groups)
            QVERIFY(l_group.IsDisconnectedFromAll());
    }

private:
    // Writes a map as "type:item,item type:item" in the map's own order, so comparing the text
    // checks the order of types and of items together. An empty map gives an empty string.
    static QString Describe(const TypeItemsMap& i_connections)
    {
        QStringList l_entries;
        for (TypeItemsMap::Iterator l_entry = i_connections.Begin(); l_entry != i_connections.End(); l_entry++) {
            QStringList l_values;
            for (const ItemPtr& l_item : *l_entry.Set())
                l_values << l_item.AsString();
            l_entries << QString::fromStdString(l_entry.GetType()->Name()) + ":" + l_values.join(',');
        }
        return l_entries.join(' ');
    }

    // Looks the letter up and does not create it, so a letter outside A to E gives a null handle.
    ItemPtr Letter(char i_letter) const { return mp_letter->HasItem(std::string(1, i_letter)); }

    ItemSet Letters(const QString& i_letters) const
    {
        ItemSet l_set;
        for (const QChar l_letter : i_letters)
            l_set.Insert(Letter(l_letter.toLatin1()));
        return l_set;
    }

    // Joins the values without a separator, which is unambiguous because letter items have one
    // character each. Values() puts spaces between them for longer names.
    static QString Names(const ItemSet& i_set)
    {
        QString l_names;
        for (const ItemPtr& l_item : i_set)
            l_names += l_item.AsString();
        return l_names;
    }

    static QString Values(const ItemSet& i_set) { return ValuesOf(ItemSet::ItemList(i_set.Begin(), i_set.End())); }

    static QString ValuesOf(const ItemSet::ItemList& i_list)
    {
        QStringList l_values;
        for (const ItemPtr& l_item : i_list)
            l_values << l_item.AsString();
        return l_values.join(' ');
    }

    // Lists the value of each item's connected key instead of the item's own value, so a sort can
    // be checked by what it sorted on.
    static QString KeysOf(const ItemSet::ItemList& i_list, const std::string& i_typeName)
    {
        QStringList l_keys;
        for (const ItemPtr& l_item : i_list)
            l_keys << l_item[i_typeName].AsString();
        return l_keys.join(' ');
    }

    std::unique_ptr<Data> mp_store;
    Type* mp_letter = nullptr;
    Type* mp_user = nullptr;
    Type* mp_group = nullptr;
    Type* mp_size = nullptr;
    Type* mp_name = nullptr;
};

QTEST_GUILESS_MAIN(TestItemSet)
#include "tst_ItemSet.moc"
