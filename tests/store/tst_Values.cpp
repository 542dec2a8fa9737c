/*
 * Runs the store's values and item handles through Qt Test, comparing the bytes, numbers, order
 * and lookups that come out with what went in. Each test function, and each row of a data-driven
 * one, gets a new store from init, and cleanup destroys it, so items made in one run are not there
 * in the next. The _data functions run outside that pair, before init, so they may build plain
 * values but must not touch the store or its types. Several tests rely on the byte order and
 * length rules that others check on their own.
 */
#include "store/Store.h"
#include "tests/support/StoreTesting.h"

#include <QtTest>

#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using TestSupport::StoreError;
using TestSupport::StoreErrorOf;

// Values: how numbers, texts and addresses are written, how they read back, how they order; and the
// read-only side of item handles, null ones included.
class TestValues final : public QObject
{
    Q_OBJECT

private slots:
    // Only user and group are related. The lonely type stays unrelated so that LookupsByName can
    // tell a type without a relation from a name that is no type.
    void init()
    {
        // The type pointers below point into this store, so they have to be set again whenever it
        // is replaced.
        mp_store.reset(new Data);
        mp_text = mp_store->NewType("text", PrimacyRoot, false, false);
        mp_user = mp_store->NewType("user", PrimacyRoot, false, false);
        mp_group = mp_store->NewType("group", PrimacyPassing, false, false);
        mp_lonely = mp_store->NewType("lonely", PrimacyRoot, false, false);
        mp_user->RelateToType(mp_group, Many, Many);
    }

    // Runs after the test function has returned, so its local handles are gone before the store
    // is. The type pointers dangle from here until the next init.
    void cleanup() { mp_store.reset(); }

    // Each row gives one text and its reading at four widths. The expected reading is 0 both for
    // text that is no number and for a number outside the width's range, so a caller cannot tell
    // either from a stored "0".
    void NumberReads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint32>("asInt");
        QTest::addColumn<quint32>("asUInt");
        QTest::addColumn<qint64>("asInt64");
        QTest::addColumn<quint64>("asUInt64");

        const qint64 l_int64Max = std::numeric_limits<qint64>::max();
        const qint64 l_int64Min = std::numeric_limits<qint64>::min();
        const quint64 l_uint64Max = std::numeric_limits<quint64>::max();

        // Negative numbers read as 0 when unsigned; they do not wrap round to 4294967295.
        QTest::newRow("minus one") << QByteArray("-1") << -1 << 0u << qint64(-1) << quint64(0);
        QTest::newRow("blanks around") << QByteArray(" 42 ") << 42 << 42u << qint64(42) << quint64(42);
        QTest::newRow("tab and newline around") << QByteArray("\t5\n") << 5 << 5u << qint64(5) << quint64(5);
        // One past the signed 32-bit maximum: too large for AsInt, yet still in range for AsUInt,
        // so the widths must be checked separately.
        QTest::newRow("int max + 1") << QByteArray("2147483648") << 0 << 2147483648u << qint64(2147483648LL)
                                     << quint64(2147483648ULL);
        QTest::newRow("int min") << QByteArray("-2147483648") << std::numeric_limits<qint32>::min() << 0u
                                 << qint64(-2147483648LL) << quint64(0);
        QTest::newRow("int min - 1") << QByteArray("-2147483649") << 0 << 0u << qint64(-2147483649LL) << quint64(0);
        QTest::newRow("uint max + 1") << QByteArray("4294967296") << 0 << 0u << qint64(4294967296LL)
                                      << quint64(4294967296ULL);
        QTest::newRow("int64 max") << QByteArray("9223372036854775807") << 0 << 0u << l_int64Max << quint64(l_int64Max);
        // The literal needs its ULL suffix, as 9223372036854775808 fits no signed 64-bit type.
        QTest::newRow("int64 max + 1") << QByteArray("9223372036854775808") << 0 << 0u << qint64(0)
                                       << quint64(9223372036854775808ULL);
        QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << 0 << 0u << l_int64Min << quint64(0);
        QTest::newRow("uint64 max") << QByteArray("18446744073709551615") << 0 << 0u << qint64(0) << l_uint64Max;
        QTest::newRow("uint64 max + 1") << QByteArray("18446744073709551616") << 0 << 0u << qint64(0) << quint64(0);
        QTest::newRow("plus sign") << QByteArray("+7") << 7 << 7u << qint64(7) << quint64(7);
        QTest::newRow("leading zeros") << QByteArray("007") << 7 << 7u << qint64(7) << quint64(7);
        QTest::newRow("digits then letters") << QByteArray("12a") << 0 << 0u << qint64(0) << quint64(0);
        // Blanks are skipped at the ends only; one between digits spoils the whole number, so this
        // is neither 1 nor 12.
        QTest::newRow("two digit groups") << QByteArray("1 2") << 0 << 0u << qint64(0) << quint64(0);
        QTest::newRow("empty") << QByteArray("") << 0 << 0u << qint64(0) << quint64(0);
        QTest::newRow("blanks only") << QByteArray("   ") << 0 << 0u << qint64(0) << quint64(0);
        QTest::newRow("sign only") << QByteArray("-") << 0 << 0u << qint64(0) << quint64(0);
        QTest::newRow("two signs") << QByteArray("--1") << 0 << 0u << qint64(0) << quint64(0);
        QTest::newRow("decimal point") << QByteArray("1.5") << 0 << 0u << qint64(0) << quint64(0);
        QTest::newRow("grouping comma") << QByteArray("1,000") << 0 << 0u << qint64(0) << quint64(0);
        QTest::newRow("hexadecimal") << QByteArray("0x10") << 0 << 0u << qint64(0) << quint64(0);
        // An octal escape takes at most three digits, so the literal is '5', a zero byte and '9'.
        // The length 3 is needed because QByteArray would otherwise stop at the zero byte and the
        // row would test a plain "5".
        QTest::newRow("zero byte ends the number") << QByteArray("5\0009", 3) << 5 << 5u << qint64(5) << quint64(5);
    }

    void NumberReads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint32, asInt);
        QFETCH(quint32, asUInt);
        QFETCH(qint64, asInt64);
        QFETCH(quint64, asUInt64);

        const ItemPtr l_item = mp_text->NewItem(bytes.toStdString());
        // Reading a number must not tidy the stored text: " 42 " reads as 42 but keeps its blanks.
        QCOMPARE(l_item.AsStdString(), bytes.toStdString());
        QCOMPARE(l_item.AsInt(), asInt);
        QCOMPARE(l_item.AsUInt(), asUInt);
        QCOMPARE(l_item.AsInt64(), asInt64);
        QCOMPARE(l_item.AsUInt64(), asUInt64);
    }

    // The values are written while the table is built, so a row carries only finished bytes and
    // WrittenForms has nothing left to do but compare.
    void WrittenForms_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("zero") << Bytes(Value(0)) << QByteArray("0");
        QTest::newRow("negative int") << Bytes(Value(-42)) << QByteArray("-42");
        QTest::newRow("unsigned max") << Bytes(Value(std::numeric_limits<unsigned int>::max()))
                                      << QByteArray("4294967295");
        QTest::newRow("long long min") << Bytes(Value(std::numeric_limits<long long>::min()))
                                       << QByteArray("-9223372036854775808");
        QTest::newRow("unsigned long long max")
            << Bytes(Value(std::numeric_limits<unsigned long long>::max())) << QByteArray("18446744073709551615");
        QTest::newRow("C string") << Bytes(Value("abc")) << QByteArray("abc");
        // U+00FC takes two bytes in UTF-8, so a single byte here would mean a one-byte encoding
        // had been used.
        QTest::newRow("QString as UTF-8") << Bytes(Value(QString::fromUtf8("\xc3\xbc"))) << QByteArray("\xc3\xbc");
        // The five characters become two bytes: a QString ends at its first U+0000, unlike the
        // std::string in the next row, which keeps all five.
        QTest::newRow("QString cut at U+0000")
            << Bytes(Value(QString("ab") + QChar(0) + QString("cd"))) << QByteArray("ab");
        QTest::newRow("byte string keeps zero bytes")
            << Bytes(Value(std::string("ab\0cd", 5))) << QByteArray("ab\0cd", 5);
        // The cast gives the null a pointer type, so the row tests how an address is written; a
        // null one becomes the number 0, not an empty text.
        QTest::newRow("null pointer") << Bytes(Value(static_cast<QObject*>(nullptr))) << QByteArray("0");
    }

    void WrittenForms()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, expected);
        QCOMPARE(written, expected);
    }

    void AddressReadsBack()
    {
        QObject l_object;
        const ItemPtr l_item = mp_text->NewItem(&l_object);
        QCOMPARE(l_item.AsPtr<QObject>(), &l_object);
        // Pins the written form to a number that AsUInt64 can read. A 0x prefix would fail here,
        // since NumberReads expects 0 for hexadecimal.
        QCOMPARE(l_item.AsUInt64(), static_cast<quint64>(reinterpret_cast<quintptr>(&l_object)));
    }

    void ValuesOrderBytewise_data()
    {
        QTest::addColumn<QByteArray>("lower");
        QTest::addColumn<QByteArray>("higher");
        // Texts of digits are not compared as numbers: '1' is 0x31 and '9' is 0x39, so the first
        // byte already decides.
        QTest::newRow("10 before 9") << QByteArray("10") << QByteArray("9");
        QTest::newRow("prefix first") << QByteArray("ab") << QByteArray("abc");
        // Compared as signed chars, 0x80 would be -128 and come before 0x7f, which is 127.
        QTest::newRow("bytes are unsigned") << QByteArray("\x7f") << QByteArray("\x80");
        QTest::newRow("capitals first") << QByteArray("Zed") << QByteArray("apple");
    }

    void ValuesOrderBytewise()
    {
        QFETCH(QByteArray, lower);
        QFETCH(QByteArray, higher);
        QVERIFY(Value(lower.toStdString()) < Value(higher.toStdString()));
        // The reverse must be false as well, or a comparison that is true both ways would pass and
        // break any sorted lookup.
        QVERIFY(!(Value(higher.toStdString()) < Value(lower.toStdString())));
    }

    // Lengths fourteen to sixteen straddle the limit. The rows with zero bytes at the ends catch
    // code that finds a length by looking for a terminator, or takes a last zero byte for one.
    void ValuesAcrossTheInPlaceLimit_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("fourteen") << QByteArray(14, 'a');
        QTest::newRow("fifteen") << QByteArray(15, 'b');
        // Fourteen letters and a zero byte; the explicit length keeps that last byte in the row.
        QTest::newRow("fifteen ending in a zero byte") << QByteArray("abcdefghijklmn\0", 15);
        QTest::newRow("sixteen") << QByteArray(16, 'c');
        QTest::newRow("sixteen with zero bytes") << QByteArray("\0bcdefghijklmn\0\0", 16);
        QTest::newRow("long") << QByteArray(5000, 'd');
    }

    // Takes each row through construction, copy, move and assignment, then through comparison and
    // lookup, so a length or ownership mistake on one side of the limit shows up at the step that
    // made it.
    void ValuesAcrossTheInPlaceLimit()
    {
        QFETCH(QByteArray, bytes);
        const std::string l_bytes = bytes.toStdString();
        const Value l_value(l_bytes);
        QCOMPARE(Bytes(l_value), bytes);
        QCOMPARE(l_value.IsEmpty(), bytes.isEmpty());

        // Copies and moves keep the bytes, and leave the source whole or empty.
        Value l_copy(l_value);
        QCOMPARE(Bytes(l_copy), bytes);
        Value l_moved(std::move(l_copy));
        QCOMPARE(Bytes(l_moved), bytes);
        // Stricter than the usual rule for moved-from objects, which leaves their state open: here
        // the source must be empty.
        QVERIFY(l_copy.IsEmpty());
        // The target starts at one byte and l_long below at forty, so between them the rows make
        // assignment grow and shrink a value across the limit.
        Value l_short("x");
        l_short = l_value;
        QCOMPARE(Bytes(l_short), bytes);
        Value l_long(std::string(40, 'z'));
        l_long = l_moved;
        QCOMPARE(Bytes(l_long), bytes);
        l_long = std::move(l_short);
        QCOMPARE(Bytes(l_long), bytes);
        const Value& l_self = l_long;
        // Self-assignment: an operator that let go of its old bytes before copying would lose them
        // here.
        l_long = l_self;
        QCOMPARE(Bytes(l_long), bytes);
        QVERIFY(l_long == l_value);

        // One byte more or less orders after or before, on either side of the limit.
        QVERIFY(Value(l_bytes + 'a') > l_value);
        // For an empty value size() - 1 would wrap round and substr would return the empty text
        // again, which is not less than itself.
        if (!l_bytes.empty())
            QVERIFY(Value(l_bytes.substr(0, l_bytes.size() - 1)) < l_value);

        // Items are found by exactly these bytes.
        const ItemPtr l_item = mp_text->NewItem(l_value);
        QCOMPARE(QByteArray::fromStdString(l_item.AsStdString()), bytes);
        QCOMPARE(mp_text->HasItem(l_bytes), l_item);
        // A zero byte at the end makes a different value. A lookup that compared C strings would
        // wrongly find the item.
        QVERIFY(mp_text->HasItem(l_bytes + '\0').IsNull());
    }

    // The names run from one byte to 43, as index 2999 gives 39 letters and four digits, so short
    // and long values lie mixed in the same blocks.
    void ManyItemsKeepTheirValuesAndTypesThroughRemovals()
    {
        // Enough items to fill several blocks of the type's memory, a third removed, the freed room
        // taken again; then every item and every connection must still read as made.
        const int l_count = 3000;
        const ItemPtr l_group = mp_group->NewItem("g");
        for (int l_index = 0; l_index < l_count; ++l_index)
            mp_user->NewItem(std::string(l_index % 40, 'u') + std::to_string(l_index)) += l_group;
        // Removes indexes 0, 3, 6 up to 2997, a thousand items. The count has to stay a multiple
        // of three: with 3001 this loop would remove 1001, while the l_count / 3 used below would
        // still be 1000.
        for (int l_index = 0; l_index < l_count; l_index += 3)
            mp_user->HasItem(std::string(l_index % 40, 'u') + std::to_string(l_index)).Remove();
        // The thousand replacements are not connected to the group, so the type is back at 3000
        // items while the group keeps 2000 users.
        for (int l_index = 0; l_index < l_count; l_index += 3)
            mp_user->NewItem("again " + std::to_string(l_index));
        QCOMPARE(mp_user->ItemCount(), size_t(l_count));
        QCOMPARE(l_group.GetItems("user").Size(), size_t(l_count - l_count / 3));
        for (int l_index = 0; l_index < l_count; ++l_index) {
            const ItemPtr l_user = mp_user->HasItem(std::string(l_index % 40, 'u') + std::to_string(l_index));
            QCOMPARE(l_user.IsNull(), l_index % 3 == 0);
            if (l_user.IsNotNull()) {
                QCOMPARE(l_user.GetType(), mp_user);
                QVERIFY(l_user.IsConnected(l_group));
            }
            if (l_index % 3 == 0)
                QCOMPARE(mp_user->HasItem("again " + std::to_string(l_index)).GetType(), mp_user);
        }

        // Every item gone, the type starts afresh.
        mp_user->RemoveAllItems();
        QCOMPARE(mp_user->ItemCount(), size_t(0));
        QVERIFY(l_group.GetItems("user").Empty());
        QCOMPARE(mp_user->NewItem("fresh").AsStdString(), std::string("fresh"));
    }

    void ChurnKeepsEveryValueFindable_data()
    {
        QTest::addColumn<int>("live");
        QTest::addColumn<int>("rounds");
        // A handful of values in the smallest table; and enough that erased slots fill a large one
        // many times over between rebuilds.
        QTest::newRow("few") << 5 << 3000;
        QTest::newRow("many") << 3000 << 40000;
    }

    void ChurnKeepsEveryValueFindable()
    {
        QFETCH(int, live);
        QFETCH(int, rounds);
        // Items come and go in a random order around a steady count; after each change the one
        // touched, and at the end every value ever made, must be found exactly when alive.
        std::mt19937 l_random(7);
        std::vector<std::string> l_alive;
        std::vector<std::string> l_gone;
        int l_next = 0;
        // Numbers are not reused, so a value that has gone must stay unfindable to the end. A
        // failed QVERIFY returns from this lambda only; the failure is recorded but the loops
        // carry on.
        const auto l_make = [&]() {
            l_alive.push_back("v" + std::to_string(l_next++));
            QVERIFY(mp_text->HasItem(l_alive.back()).IsNull());
            mp_text->NewItem(l_alive.back());
        };
        for (int l_index = 0; l_index < live; ++l_index)
            l_make();
        for (int l_round = 0; l_round < rounds; ++l_round) {
            // Below half the starting count an item is always made. With five live the floor is
            // two, so a removal can leave one item but never none, and the modulo below does not
            // divide by zero. This needs a starting count of at least two.
            if (l_random() % 2 == 0 || l_alive.size() < size_t(live) / 2) {
                l_make();
                continue;
            }
            const size_t l_pick = l_random() % l_alive.size();
            // Swapping the pick to the back lets pop_back drop it without shifting the rest; the
            // order of l_alive does not matter.
            std::swap(l_alive[l_pick], l_alive.back());
            mp_text->HasItem(l_alive.back()).Remove();
            QVERIFY(mp_text->HasItem(l_alive.back()).IsNull());
            l_gone.push_back(l_alive.back());
            l_alive.pop_back();
        }
        QCOMPARE(mp_text->ItemCount(), l_alive.size());
        QCOMPARE(mp_text->GetItems().Size(), l_alive.size());
        for (const std::string& l_value : l_alive)
            QCOMPARE(mp_text->HasItem(l_value).AsStdString(), l_value);
        for (const std::string& l_value : l_gone)
            QVERIFY(mp_text->HasItem(l_value).IsNull());
        // Removing all walks the index in value order, erased slots skipped.
        mp_text->RemoveAllItems();
        QCOMPARE(mp_text->ItemCount(), size_t(0));
        QVERIFY(mp_text->HasItem(l_alive.empty() ? "v0" : l_alive.front()).IsNull());
    }

    void ItemsNameTheirTypeWhileOtherStoresComeAndGo()
    {
        // Types of stores destroyed meanwhile give their places up; those alive keep their items.
        const ItemPtr l_text = mp_text->NewItem("kept");
        for (int l_round = 0; l_round < 50; ++l_round) {
            Data l_other;
            Type* const lp_type = l_other.NewType("text", PrimacyRoot, false, false);
            // Declared after its store, so the handle is destroyed first at the end of each round.
            const ItemPtr l_item = lp_type->NewItem(l_round);
            QCOMPARE(l_item.GetType(), lp_type);
            QCOMPARE(l_item.GetType()->GetData(), &l_other);
        }
        Data l_late;
        Type* const lp_late = l_late.NewType("late", PrimacyRoot, true, false);
        QCOMPARE(lp_late->NewItem().GetType(), lp_late);
        // A type made after fifty others have gone must not have taken the place of one still
        // alive.
        QCOMPARE(l_text.GetType(), mp_text);
        QCOMPARE(l_text.GetType()->GetData(), mp_store.get());
    }

    void TypeIndexUsesValueOrder()
    {
        // Removing every item walks the value index in order: "10" goes before "9".
        mp_text->NewItem("9");
        mp_text->NewItem("10");
        mp_text->NewItem("100");
        EventOrder l_order;
        mp_text->ItemRemovedEvent().AddHandler(new EventHandler<EventOrder, ItemPtr>(&l_order, &EventOrder::OnItem));
        mp_text->RemoveAllItems();
        QCOMPARE(l_order.m_values, QStringList({"10", "100", "9"}));
    }

    // A null handle reads like an item with an empty text: empty strings, zeros and no
    // connections, with no error raised. Chained lookups can therefore run through a missing step,
    // as l_null["user"]["group"] does.
    void NullHandleReadsNothing()
    {
        const ItemPtr l_null;
        QVERIFY(l_null.IsNull());
        QVERIFY(!l_null.IsNotNull());
        QCOMPARE(l_null.AsStdString(), std::string());
        QCOMPARE(l_null.AsString(), QString());
        QCOMPARE(l_null.AsInt(), 0);
        QCOMPARE(l_null.AsUInt(), 0u);
        QCOMPARE(l_null.AsInt64(), qint64(0));
        QCOMPARE(l_null.AsUInt64(), quint64(0));
        QCOMPARE(l_null.AsPtr<QObject>(), static_cast<QObject*>(nullptr));
        // Not even looked up: a name that is no type raises nothing.
        QVERIFY(l_null["no such type"].IsNull());
        QVERIFY(l_null.HasItem("no such type").IsNull());
        QVERIFY(l_null["user"]["group"].IsNull());
        QVERIFY(l_null.GetItems("no such type").Empty());

        ItemSet l_items;
        l_items.Insert(mp_user->NewItem("bob"));
        // A null handle empties the caller's set, whereas LookupsByName expects a live item
        // without groups to leave it untouched.
        l_null.GetItems("group", l_items);
        QVERIFY(l_items.Empty());
    }

    // The expected group is made first but connected last, and its text sorts last, so neither
    // connection order nor value order could pick it.
    void FirstConnectedIsFirstInIdentityOrder()
    {
        const ItemPtr l_user = mp_user->NewItem("bob");
        const ItemPtr l_older = mp_group->NewItem("zz older");
        const ItemPtr l_newer = mp_group->NewItem("aa newer");
        l_user += l_newer;
        l_user += l_older;
        for (int l_round = 0; l_round < 3; ++l_round)
            QCOMPARE(l_user["group"], l_older);
        QCOMPARE(l_user.HasItem("group"), l_older);
        QCOMPARE(l_user.GetItem("group"), l_older);
        QVERIFY(l_older < l_newer);
    }

    void LookupsByName()
    {
        const ItemPtr l_user = mp_user->NewItem("bob");
        // Unrelated types find nothing through [] and IsConnected, but GetItems refuses them.
        QVERIFY(l_user["lonely"].IsNull());
        QVERIFY(!l_user.IsConnected("lonely"));
        // GetItems raises an error for an unrelated type, so callers that only want to probe have
        // to use [] or IsConnected.
        QCOMPARE(StoreErrorOf([&] { l_user.GetItems("lonely"); }), StoreError::NotRelated);
        QCOMPARE(StoreErrorOf([&] { l_user["no such type"]; }), StoreError::TypeNotFound);
        QCOMPARE(StoreErrorOf([&] { l_user.IsConnected("no such type"); }), StoreError::TypeNotFound);

        ItemSet l_items;
        const ItemPtr l_kept = mp_user->NewItem("kept");
        l_items.Insert(l_kept);
        l_user.GetItems("group", l_items);
        QCOMPARE(l_items.Size(), size_t(1));  // left as it was: no groups

        const ItemPtr l_group = mp_group->NewItem("g");
        l_user += l_group;
        l_user.GetItems("group", l_items);
        QCOMPARE(l_items.Size(), size_t(1));
        // The size was one before as well; only this check shows that l_kept was replaced by the
        // group and not left in the set.
        QCOMPARE(static_cast<ItemPtr>(l_items), l_group);
        QVERIFY(l_user.IsConnected("group"));
        QVERIFY(l_user.IsConnected(mp_group));
        QVERIFY(l_user.IsConnected(l_group));
        // One += is enough for both directions.
        QVERIFY(l_group.IsConnected(l_user));
        QCOMPARE(l_user.GetType(), mp_user);
        QCOMPARE(l_user.GetValue(), Value("bob"));
    }

    void AsStringDecodesInvalidUtf8ThroughTheCodePage()
    {
        // The byte 0xe9 opens a three-byte UTF-8 sequence, but the text ends there, so it cannot
        // be valid UTF-8 and the fallback has to give U+00E9.
        const ItemPtr l_item = mp_text->NewItem(std::string("caf\xe9"));
        QCOMPARE(l_item.AsString(), QString::fromUtf8("caf\xc3\xa9"));
        // Valid UTF-8 must not take the fallback, which would turn its last two bytes into two
        // characters.
        QCOMPARE(mp_text->NewItem(std::string("caf\xc3\xa9")).AsString(), QString::fromUtf8("caf\xc3\xa9"));
    }

private:
    struct EventOrder final : public DataHandler
    {
        // Reads the text while the removal is under way, so the event has to arrive while the
        // item's value can still be read.
        void OnItem(ItemPtr i_item) { m_values << i_item.AsString(); }
        QStringList m_values;
    };

    // Going through std::string carries the length along, so zero bytes survive, and the result
    // owns its bytes after a temporary value has gone.
    static QByteArray Bytes(const Value& i_value) { return QByteArray::fromStdString(std::string(i_value.Bytes())); }

    // Owns the types below, which are borrowed pointers, valid only between init and cleanup.
    std::unique_ptr<Data> mp_store;
    Type* mp_text = nullptr;
    Type* mp_user = nullptr;
    Type* mp_group = nullptr;
    Type* mp_lonely = nullptr;
};

QTEST_GUILESS_MAIN(TestValues)
#include "tst_Values.moc"
