#include "store/graph/Item.h"
#include "store/save/SavedItemIds.h"
#include "store/Store.h"
#include "tests/support/TestSeeds.h"

#include <QRandomGenerator>
#include <QtTest>

#include <memory>
#include <unordered_map>
#include <vector>

// The ids a save gives the items it writes: every written item is found with its id, whatever the
// table was told to expect, and an item the save did not write is found with none.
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
        QTest::addColumn<int>("reserved");
        QTest::newRow("nothing written") << 0 << 0;
        QTest::newRow("reserved for all") << 5000 << 5000;
        // A save that writes more than it counted at its start grows the table as it goes.
        QTest::newRow("nothing reserved") << 5000 << 0;
        QTest::newRow("reserved for a tenth") << 5000 << 500;
        // Exactly the table's fill limit, then one more.
        QTest::newRow("at the fill limit") << 48 << 0;
        QTest::newRow("one past the fill limit") << 49 << 0;
        // The next table's limit, then one more.
        QTest::newRow("at the grown table's fill limit") << 96 << 0;
        QTest::newRow("one past the grown table's fill limit") << 97 << 0;
        // Reserved for exactly the smallest table's limit, and for one more.
        QTest::newRow("reserved at the fill limit") << 48 << 48;
        QTest::newRow("reserved one past the fill limit") << 49 << 49;
    }

    // However full a table is let become, a slot stays empty: looking up an item it does not hold
    // ends there. A table filled to every slot would look for it forever.
    void AMissingItemIsNotFoundInAFullTable_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("reserved");
        QTest::newRow("the smallest table's every slot") << 64 << 0;
        QTest::newRow("a grown table's every slot") << 128 << 0;
        QTest::newRow("reserved for the smallest table's every slot") << 64 << 64;
    }

    void AMissingItemIsNotFoundInAFullTable()
    {
        QFETCH(int, count);
        QFETCH(int, reserved);
        std::vector<Item*> l_items = NewItems(count + 1);
        SavedItemIds l_ids;
        l_ids.Reserve(size_t(reserved));
        for (int l_index = 0; l_index < count; ++l_index)
            l_ids.Insert(l_items[size_t(l_index)], l_index + 1);
        QCOMPARE(l_ids.Find(l_items.back()), 0);
        QCOMPARE(l_ids.Find(l_items.front()), 1);
    }

    void EveryWrittenItemIsFoundWithItsId()
    {
        QFETCH(int, count);
        QFETCH(int, reserved);
        // Every second item is written: the others sit between them in the items' numbers.
        std::vector<Item*> l_items = NewItems(2 * count + 1);
        SavedItemIds l_ids;
        l_ids.Reserve(size_t(reserved));
        for (int l_index = 0; l_index < count; ++l_index)
            l_ids.Insert(l_items[size_t(2 * l_index)], l_index + 1);
        QCOMPARE(l_ids.Size(), size_t(count));
        for (int l_index = 0; l_index < count; ++l_index) {
            QCOMPARE(l_ids.Find(l_items[size_t(2 * l_index)]), l_index + 1);
            QCOMPARE(l_ids.Find(l_items[size_t(2 * l_index + 1)]), 0);
        }
        QCOMPARE(l_ids.Find(l_items.back()), 0);
    }

    // Random reserves, inserts and finds against a plain map.
    void RandomOperationsAgreeWithAMap_data() { AddSeedRows(24); }

    void RandomOperationsAgreeWithAMap()
    {
        QFETCH(quint32, seed);
        QRandomGenerator l_random(seed);
        std::vector<Item*> l_items = NewItems(int(l_random.bounded(200, 4000)));
        SavedItemIds l_ids;
        std::unordered_map<const Item*, qint32> l_model;
        qint32 l_nextId = 1;
        const int l_steps = int(l_random.bounded(1000, 12000));
        for (int l_step = 0; l_step < l_steps; ++l_step) {
            Item* const lp_item = l_items[l_random.bounded(quint32(l_items.size()))];
            const quint32 l_choice = l_random.bounded(100);
            if (l_choice < 2) {
                l_ids.Reserve(l_random.bounded(quint32(2 * l_items.size())));
            } else if (l_choice < 50) {
                if (l_model.count(lp_item) == 0) {
                    l_ids.Insert(lp_item, l_nextId);
                    l_model.emplace(lp_item, l_nextId++);
                }
            } else {
                const auto l_expected = l_model.find(lp_item);
                QCOMPARE(l_ids.Find(lp_item), l_expected == l_model.end() ? 0 : l_expected->second);
            }
            QCOMPARE(l_ids.Size(), l_model.size());
        }
        for (Item* const lp_item : l_items) {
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
