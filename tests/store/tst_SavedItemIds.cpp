#include "store/graph/Item.h"
#include "store/memory/ItemRegion.h"
#include "store/save/SavedItemIds.h"
#include "store/Store.h"
#include "tests/support/TestSeeds.h"

#include <QRandomGenerator>
#include <QtTest>

#include <memory>
#include <unordered_map>
#include <vector>

// The ids a save gives the items it writes: every written item is found with its id, wherever its
// number lies, and an item the save did not write is found with none.
class TestSavedItemIds final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        mp_store.reset(new Data);
        mp_type = mp_store->NewType("name", PrimacyRoot, false, false);
    }

    void cleanup() { mp_store.reset(); }

    void EveryWrittenItemIsFoundWithItsId_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("nothing written") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("a few thousand") << 5000;
    }

    void EveryWrittenItemIsFoundWithItsId()
    {
        QFETCH(int, count);
        // Every second item is written: the others sit between them in the items' numbers.
        std::vector<Item*> l_items = NewItems(2 * count + 1);
        SavedItemIds l_ids;
        for (int l_index = 0; l_index < count; ++l_index)
            l_ids.Insert(l_items[size_t(2 * l_index)], l_index + 1);
        QCOMPARE(l_ids.Size(), size_t(count));
        for (int l_index = 0; l_index < count; ++l_index) {
            QCOMPARE(l_ids.Find(l_items[size_t(2 * l_index)]), l_index + 1);
            QCOMPARE(l_ids.Find(l_items[size_t(2 * l_index + 1)]), 0);
        }
        QCOMPARE(l_ids.Find(l_items.back()), 0);
    }

    // The array spans the numbers handed out when the first id is written: an item at its last
    // number is held in place; one at the next number, or far past, lengthens it, and every id
    // written before is still there. The table reads no item, only its number: the items past the
    // array are named by numbers no block has yet.
    void AnItemPastTheArrayLengthensIt_data()
    {
        QTest::addColumn<int>("pastTheEnd");
        QTest::newRow("the array's last number") << -1;
        QTest::newRow("one past its end") << 0;
        QTest::newRow("a page past its end") << 1024;
        QTest::newRow("a million past its end") << 1000000;
    }

    void AnItemPastTheArrayLengthensIt()
    {
        QFETCH(int, pastTheEnd);
        std::vector<Item*> l_items = NewItems(100);
        SavedItemIds l_ids;
        QCOMPARE(l_ids.Find(l_items.front()), 0);
        for (size_t l_index = 0; l_index < l_items.size(); ++l_index)
            l_ids.Insert(l_items[l_index], qint32(l_index + 1));
        const size_t l_capacity = l_ids.Capacity();
        QVERIFY(l_capacity >= ItemRegion::NumberEnd());
        const Item* const lp_last = ItemRegion::At(quint32(l_capacity - 1));
        const Item* const lp_written = ItemRegion::At(quint32(qint64(l_capacity) + pastTheEnd));
        QCOMPARE(l_ids.Find(lp_written), 0);
        l_ids.Insert(lp_written, 101);
        QCOMPARE(l_ids.Find(lp_written), 101);
        QCOMPARE(l_ids.Capacity() > l_capacity, pastTheEnd >= 0);
        QVERIFY(l_ids.Capacity() > ItemRegion::Number(lp_written));
        // The numbers beside the one written stay without an id.
        QCOMPARE(l_ids.Find(ItemRegion::At(ItemRegion::Number(lp_written) + 1)), 0);
        if (pastTheEnd >= 0) {
            QCOMPARE(l_ids.Find(ItemRegion::At(ItemRegion::Number(lp_written) - 1)), 0);
            QCOMPARE(l_ids.Find(lp_last), 0);
        }
        for (size_t l_index = 0; l_index < l_items.size(); ++l_index)
            QCOMPARE(l_ids.Find(l_items[l_index]), qint32(l_index + 1));
        QCOMPARE(l_ids.Size(), size_t(101));
    }

    // Random inserts and finds against a plain map, with items made between them (numbers the array
    // does not span yet) and numbers past every block.
    void RandomOperationsAgreeWithAMap_data() { AddSeedRows(24); }

    void RandomOperationsAgreeWithAMap()
    {
        QFETCH(quint32, seed);
        QRandomGenerator l_random(seed);
        std::vector<const Item*> l_items;
        for (Item* const lp_item : NewItems(int(l_random.bounded(1, 400))))
            l_items.push_back(lp_item);
        SavedItemIds l_ids;
        std::unordered_map<const Item*, qint32> l_model;
        qint32 l_nextId = 1;
        const int l_steps = int(l_random.bounded(1000, 12000));
        for (int l_step = 0; l_step < l_steps; ++l_step) {
            const quint32 l_choice = l_random.bounded(100);
            if (l_choice < 2) {
                for (Item* const lp_item : NewItems(int(l_random.bounded(1, 2000))))
                    l_items.push_back(lp_item);
            } else if (l_choice < 4) {
                const quint32 l_past = quint32(ItemRegion::NumberEnd() + l_random.bounded(1u << 20));
                l_items.push_back(ItemRegion::At(l_past));
            } else if (l_choice < 50) {
                const Item* const lp_item = l_items[l_random.bounded(quint32(l_items.size()))];
                if (l_model.count(lp_item) == 0) {
                    l_ids.Insert(lp_item, l_nextId);
                    l_model.emplace(lp_item, l_nextId++);
                }
            } else {
                const Item* const lp_item = l_items[l_random.bounded(quint32(l_items.size()))];
                const auto l_expected = l_model.find(lp_item);
                QCOMPARE(l_ids.Find(lp_item), l_expected == l_model.end() ? 0 : l_expected->second);
            }
            QCOMPARE(l_ids.Size(), l_model.size());
        }
        for (const Item* const lp_item : l_items) {
            const auto l_expected = l_model.find(lp_item);
            QCOMPARE(l_ids.Find(lp_item), l_expected == l_model.end() ? 0 : l_expected->second);
        }
    }

private:
    std::vector<Item*> NewItems(int i_count)
    {
        std::vector<Item*> l_items;
        for (int l_index = 0; l_index < i_count; ++l_index)
            l_items.push_back(mp_type->NewItem(Value(QStringLiteral("item %1").arg(l_index))).GetItem());
        return l_items;
    }

    std::unique_ptr<Data> mp_store;
    Type* mp_type = nullptr;
};

QTEST_GUILESS_MAIN(TestSavedItemIds)
#include "tst_SavedItemIds.moc"
