#include "store/memory/AddressSanitizer.h"
#include "store/graph/Item.h"
#include "store/Store.h"
#include "store/graph/ValueIndex.h"
#include "tests/support/TestSeeds.h"
#include "tests/support/ValueIndexMachine.h"

#include <QRandomGenerator>
#include <QtTest>

#include <memory>
#include <vector>

#ifdef QUILLFEN_ASAN
// A block from the heap is filled with a byte that is no item's whole, however large: a table grown
// into that was not zeroed slot by slot shows it.
extern "C" const char* __asan_default_options()
{
    return "max_malloc_fill_size=16777216";
}
#endif

// The index of a type's items by value: it grows and rebuilds a little at each change, never all at
// once, and finds every item it holds meanwhile.
class TestValueIndex final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        mp_store.reset(new Data);
        mp_type = mp_store->NewType("name", PrimacyRoot, false, false);
    }

    void cleanup() { mp_store.reset(); }

    void NoChangeMovesMoreThanAFewItems_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("eraseEvery");
        QTest::addColumn<bool>("reserve");
        // Grows by half many times over.
        QTest::newRow("growing from empty") << 20000 << 0 << false;
        // Erase marks fill the table, which is then rebuilt at its size.
        QTest::newRow("erasing one for every second inserted") << 20000 << 2 << false;
        QTest::newRow("erasing one for every third inserted") << 20000 << 3 << false;
        // A reserved table grows no more until its room is used.
        QTest::newRow("reserved, then grown past it") << 20000 << 0 << true;
    }

    void NoChangeMovesMoreThanAFewItems()
    {
        QFETCH(int, count);
        QFETCH(int, eraseEvery);
        QFETCH(bool, reserve);
        std::vector<Item*> l_items;
        for (int l_index = 0; l_index < count; ++l_index)
            l_items.push_back(mp_type->NewItem(Value(QStringLiteral("value %1").arg(l_index))).GetItem());
        const Value l_absent(QStringLiteral("absent"));
        const quint32 l_absentHash = ValueIndex::Hash(l_absent.Bytes());

        ValueIndex l_index;
        if (reserve)
            l_index.Reserve(size_t(count) / 4);
        std::vector<bool> l_held(l_items.size(), false);
        size_t l_heldCount = 0;
        size_t l_erased = 0;
        for (size_t l_next = 0; l_next < l_items.size(); ++l_next) {
            l_index.Insert(l_items[l_next], HashOf(l_items[l_next]));
            l_held[l_next] = true;
            ++l_heldCount;
            // Erasing runs behind inserting: the oldest items go, wherever the table has put them.
            if (eraseEvery > 0 && l_next % size_t(eraseEvery) == 0) {
                const size_t l_victim = l_erased++;
                l_index.Erase(l_items[l_victim]);
                l_held[l_victim] = false;
                --l_heldCount;
            }
            QCOMPARE(l_index.Size(), l_heldCount);
            // The newest, a few older ones, and a value never put in.
            for (const size_t l_probe : {l_next, l_next / 2, l_next / 3, l_next * 7 / 8}) {
                Item* const lp_found = l_index.Find(l_items[l_probe]->GetValue().Bytes(), HashOf(l_items[l_probe]));
                QCOMPARE(lp_found, l_held[l_probe] ? l_items[l_probe] : nullptr);
            }
            QCOMPARE(l_index.Find(l_absent.Bytes(), l_absentHash), nullptr);
        }

        QVERIFY2(l_index.MostMovedAtOnce() <= kMostMoved, qPrintable(QString::number(l_index.MostMovedAtOnce())));
        // The tables grown into past a few thousand slots were zeroed a few slots a change.
        QVERIFY2(l_index.MostZeroedAtOnce() <= kMostZeroed, qPrintable(QString::number(l_index.MostZeroedAtOnce())));
        // Everything held is found, and listed once.
        for (size_t l_item = 0; l_item < l_items.size(); ++l_item) {
            QCOMPARE(l_index.Find(l_items[l_item]->GetValue().Bytes(), HashOf(l_items[l_item])),
                     l_held[l_item] ? l_items[l_item] : nullptr);
        }
        std::vector<Item*> l_all;
        l_index.GetAll(l_all);
        QCOMPARE(l_all.size(), l_heldCount);
        std::sort(l_all.begin(), l_all.end());
        QVERIFY(std::adjacent_find(l_all.begin(), l_all.end()) == l_all.end());
        l_index.Clear();
    }

    // A load's reservation of the very size the table was being zeroed for: it takes that table,
    // zeroed to its end first, and every item is found there.
    void ReservationTakesThePreparedTable()
    {
        std::vector<Item*> l_items;
        for (int l_index = 0; l_index < 40000; ++l_index)
            l_items.push_back(mp_type->NewItem(Value(QStringLiteral("value %1").arg(l_index))).GetItem());
        ValueIndex l_index;
        size_t l_next = 0;
        size_t l_reserved = 0;
        // Past 27/32 of a table of more than 8,192 slots, a reservation that asks for the size it
        // grows to.
        while (l_reserved == 0 && l_next < l_items.size()) {
            l_index.Insert(l_items[l_next], HashOf(l_items[l_next]));
            ++l_next;
            const size_t l_capacity = l_index.Capacity();
            const size_t l_grown = l_capacity + l_capacity / 2;
            if (l_capacity <= 8192 || l_index.Size() * 32 <= l_capacity * 27 + 64)
                continue;
            for (size_t l_count = l_index.Size(); l_count < l_grown && l_reserved == 0; ++l_count)
                if (l_count + l_count / 3 + 1 == l_grown)
                    l_reserved = l_count;
        }
        QVERIFY(l_reserved > 0);
        const size_t l_zeroedBefore = l_index.MostZeroedAtOnce();
        l_index.Reserve(l_reserved);
        QCOMPARE(l_index.Capacity(), l_reserved + l_reserved / 3 + 1);
        QVERIFY(l_index.MostZeroedAtOnce() > l_zeroedBefore);
        for (; l_next < l_reserved; ++l_next)
            l_index.Insert(l_items[l_next], HashOf(l_items[l_next]));
        for (size_t l_item = 0; l_item < l_items.size(); ++l_item)
            QCOMPARE(l_index.Find(l_items[l_item]->GetValue().Bytes(), HashOf(l_items[l_item])),
                     l_item < l_reserved ? l_items[l_item] : nullptr);
        l_index.Clear();
    }

    // The table to grow into is held only in the last thirty-second before the table is full, and
    // is zeroed whole by then: a million values do not keep a table half as large again beside theirs
    // while theirs is three quarters full.
    void TheTableToGrowIntoIsHeldOnlyWhenNearlyFull()
    {
        std::vector<Item*> l_items;
        for (int l_index = 0; l_index < 60000; ++l_index)
            l_items.push_back(mp_type->NewItem(Value(QStringLiteral("value %1").arg(l_index))).GetItem());
        ValueIndex l_index;
        int l_growths = 0;
        for (Item* const lp_item : l_items) {
            const size_t l_capacity = l_index.Capacity();
            const size_t l_zeroedAhead = l_index.ZeroedAhead();
            // Inserted at this fill, exactly at the limit: nothing prepared yet.
            if (l_index.Size() * 32 <= l_capacity * 27)
                QCOMPARE(l_zeroedAhead, size_t(0));
            l_index.Insert(lp_item, HashOf(lp_item));
            if (l_index.Capacity() != l_capacity && l_capacity + l_capacity / 2 > 8192) {
                ++l_growths;
                QCOMPARE(l_index.Capacity(), l_capacity + l_capacity / 2);
                // The table grown into was zeroed at the inserts' pace: a change's few slots at most
                // were left for the growth.
                QVERIFY2(l_index.Capacity() - l_zeroedAhead <= 64, qPrintable(QString::number(l_zeroedAhead)));
            }
        }
        QVERIFY(l_growths >= 3);
        QVERIFY2(l_index.MostZeroedAtOnce() <= kMostZeroed, qPrintable(QString::number(l_index.MostZeroedAtOnce())));
        l_index.Clear();
    }

    // Random inserts, erases (of held items and of others) and look-ups after a reservation or none,
    // beside a plain set: phases that insert and mostly erase take the table past its prepared sizes,
    // through rebuilds for marks and shrinks. QUILLFEN_TEST_SEED reruns one seed (tests/support/TestSeeds.h).
    void MatchesAPlainSetUnderRandomChanges_data() { AddSeedRows(6); }

    void MatchesAPlainSetUnderRandomChanges()
    {
        QFETCH(quint32, seed);
        QRandomGenerator l_random(seed);
        ValueIndexMachine l_machine(16000);
        // Every other seed starts with a load's reservation.
        if (seed % 2 == 0)
            l_machine.Reserve(l_random.bounded(12000u));
        for (int l_step = 0; l_step < 60000 && l_machine.Fault().isEmpty(); ++l_step) {
            // Phases of 10,000 steps: inserting only, erasing most, inserting most, and so on.
            const bool l_growing = (l_step / 10000) % 2 == 0;
            const quint32 l_roll = l_step < 10000 ? 0 : l_random.bounded(100u);
            const size_t l_item = l_random.bounded(quint32(l_machine.ItemCount()));
            if (l_roll < (l_growing ? 70u : 30u))
                l_machine.Insert(l_item);
            else if (l_roll < 90)
                l_machine.Erase(l_item);
            else
                l_machine.Find(l_item);
        }
        l_machine.Finish();
        QVERIFY2(l_machine.Fault().isEmpty(), qPrintable(l_machine.Fault()));
    }

    // The store's own index, grown by creating items and shrunk by removing most of them: every item
    // is found by value throughout.
    void TypeFindsItsItemsWhileItsIndexGrowsAndShrinks()
    {
        const int l_count = 20000;
        for (int l_index = 0; l_index < l_count; ++l_index) {
            const Value l_value(QStringLiteral("item %1").arg(l_index));
            const ItemPtr l_item = mp_type->NewItem(l_value);
            QCOMPARE(mp_type->HasItem(l_value), l_item);
            QCOMPARE(mp_type->HasItem(Value(QStringLiteral("item %1").arg(l_index / 2))).IsNull(), false);
        }
        QCOMPARE(mp_type->ItemCount(), size_t(l_count));
        for (int l_index = 0; l_index < l_count; l_index += 2) {
            mp_type->HasItem(Value(QStringLiteral("item %1").arg(l_index))).Remove();
            QCOMPARE(mp_type->HasItem(Value(QStringLiteral("item %1").arg(l_index + 1))).IsNull(), false);
        }
        mp_store->RemoveDisconnectedItems();
        for (int l_index = 0; l_index < l_count; ++l_index)
            QCOMPARE(mp_type->HasItem(Value(QStringLiteral("item %1").arg(l_index))).IsNull(), l_index % 2 == 0);
        QCOMPARE(mp_type->ItemCount(), size_t(l_count / 2));
    }

private:
    static quint32 HashOf(const Item* ip_item) { return ValueIndex::Hash(ip_item->GetValue().Bytes()); }

    // Well under the hundreds of thousands a growing table of a million values once moved in one
    // insert.
    static const size_t kMostMoved = 64;
    // A table this small is zeroed whole as it is made.
    static const size_t kMostZeroed = 8192;

    std::unique_ptr<Data> mp_store;
    Type* mp_type = nullptr;
};

QTEST_GUILESS_MAIN(TestValueIndex)
#include "tst_ValueIndex.moc"
