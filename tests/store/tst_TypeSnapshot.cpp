#include "store/graph/Item.h"
#include "store/Store.h"
#include "store/graph/TypeSnapshot.h"
#include "tests/support/TestSeeds.h"

#include <QtTest>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

// A type's items at one moment, read out across changes: every item the type held then, once,
// whatever the index does meanwhile.
class TestTypeSnapshot final : public QObject
{
    Q_OBJECT

    // Which items of the moment are removed before the snapshot gives them.
    enum Removal
    {
        None,
        FirstUnread,  // the next in identity order not yet given, at every turn
        LastUnread,   // the last in identity order not yet given, at every turn
        AllAtTaking,  // every one, right after the taking
        Reserved,     // none, but room for many more made at once right after the taking
        NextToGive,   // the one it gives next, after each read: often the very next slot of the index
    };

private slots:
    void init() { mp_store.reset(new Data); }
    void cleanup() { mp_store.reset(); }

    // Taken while the index grows a table at a time (two tables held, items moving over at each
    // insert), then read while more are made and some removed: each item of the moment once. A large
    // type is read in place a stretch at a time, so the rows that change it right after the taking,
    // and remove items not yet read, catch a stretch read as it is now instead of as it was then.
    void givesEachItemOfItsMomentOnce_data()
    {
        QTest::addColumn<bool>("valueLess");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("madeAtTaking");
        QTest::addColumn<int>("removedAhead");
        QTest::addColumn<int>("madePerRead");
        // A stretch is 4096 slots: 12000 values fill four or five.
        QTest::newRow("values, taken while the index moves to a larger table") << false << 3000 << 0 << int(None) << 3;
        QTest::newRow("values, a table of its own") << false << 16 << 0 << int(None) << 3;
        QTest::newRow("value-less") << true << 500 << 0 << int(None) << 3;
        QTest::newRow("empty") << false << 0 << 0 << int(None) << 3;
        QTest::newRow("values, many stretches, the next unread removed each turn")
            << false << 12000 << 0 << int(FirstUnread) << 3;
        QTest::newRow("values, many stretches, the last unread removed each turn")
            << false << 12000 << 0 << int(LastUnread) << 3;
        QTest::newRow("values, the index grows and moves right after the taking")
            << false << 9000 << 18000 << int(LastUnread) << 3;
        QTest::newRow("values, a table emptied and rebuilt before it is read")
            << false << 12000 << 0 << int(AllAtTaking) << 3;
        QTest::newRow("values, the table in motion finished at once and freed before it is read")
            << false << 2700 << 0 << int(Reserved) << 3;
        // Nothing else written meanwhile: the first write to each stretch is to the slot it reads next.
        QTest::newRow("values, many stretches, the next to give removed each turn")
            << false << 12000 << 0 << int(NextToGive) << 0;
        QTest::newRow("value-less, large, the next unread removed each turn")
            << true << 6000 << 0 << int(FirstUnread) << 3;
        QTest::newRow("value-less, large, the last unread removed each turn")
            << true << 6000 << 1500 << int(LastUnread) << 3;
        QTest::newRow("value-less, every one removed before it is read")
            << true << 3000 << 100 << int(AllAtTaking) << 3;
    }

    void givesEachItemOfItsMomentOnce()
    {
        QFETCH(bool, valueLess);
        QFETCH(int, count);
        QFETCH(int, madeAtTaking);
        QFETCH(int, removedAhead);
        QFETCH(int, madePerRead);
        Type* const lp_type = mp_store->NewType("thing", PrimacyRoot, valueLess, false);
        const auto l_make = [lp_type, valueLess](int i_index) {
            return valueLess ? lp_type->NewItem().GetItem()
                             : lp_type->NewItem(Value(QStringLiteral("thing %1").arg(i_index))).GetItem();
        };
        std::set<Item*> l_then;
        std::vector<Item*> l_inIdentityOrder;
        for (int l_index = 0; l_index < count; ++l_index)
            l_then.insert(l_make(l_index));
        lp_type->GetItemList(l_inIdentityOrder);

        // The order it gives them in, read before anything changes.
        std::vector<Item*> l_order;
        {
            TypeSnapshot l_reference;
            l_reference.Take(lp_type);
            while (Item* const lp_item = l_reference.Next())
                l_order.push_back(lp_item);
        }
        size_t l_next = 0;

        // Removed items stay allocated while it is read.
        Data::Operation l_operation(mp_store.get());
        TypeSnapshot l_snapshot;
        l_snapshot.Take(lp_type);
        int l_made = count;
        for (int l_more = 0; l_more < madeAtTaking; ++l_more)
            l_make(l_made++);
        if (removedAhead == Reserved)
            lp_type->Reserve(size_t(count) * 4);
        if (removedAhead == AllAtTaking) {
            for (Item* const lp_item : l_inIdentityOrder)
                lp_item->Remove();
        }
        std::multiset<Item*> l_given;
        size_t l_first = 0;
        size_t l_last = l_inIdentityOrder.size();
        const auto l_unread = [&l_given](Item* ip_item) {
            return !ip_item->IsRemoved() && l_given.count(ip_item) == 0;
        };
        while (Item* const lp_item = l_snapshot.Next()) {
            l_given.insert(lp_item);
            // The index grows, moves and marks erased slots between reads.
            for (int l_more = 0; l_more < madePerRead; ++l_more)
                l_make(l_made++);
            if (l_given.size() % 4 == 0 && !lp_item->IsRemoved())
                lp_item->Remove();
            if (removedAhead == FirstUnread) {
                while (l_first < l_inIdentityOrder.size() && !l_unread(l_inIdentityOrder[l_first]))
                    ++l_first;
                if (l_first < l_inIdentityOrder.size())
                    l_inIdentityOrder[l_first]->Remove();
            } else if (removedAhead == NextToGive) {
                while (l_next < l_order.size() && !l_unread(l_order[l_next]))
                    ++l_next;
                if (l_next < l_order.size())
                    l_order[l_next]->Remove();
            } else if (removedAhead == LastUnread) {
                while (l_last > 0 && !l_unread(l_inIdentityOrder[l_last - 1]))
                    --l_last;
                if (l_last > 0)
                    l_inIdentityOrder[l_last - 1]->Remove();
            }
        }
        QCOMPARE(std::set<Item*>(l_given.begin(), l_given.end()), l_then);
        QCOMPARE(l_given.size(), l_then.size());
        QVERIFY(l_snapshot.Next() == nullptr);
    }

    // Random changes between reads, of a type with values or without: items made a few or many at
    // once (the index grows and moves its table), removed ahead of the reading, behind it, the next
    // it gives, or most at once (the table shrinks and moves), made again under the same value, room
    // reserved (a move finished at once, its table freed). Each item of the moment comes once, and
    // nothing else. QUILLFEN_TEST_SEED=<n> runs seed n alone; QUILLFEN_TEST_SEEDS=<count> seeds 1
    // to count.
    void givesEachItemOfItsMomentOnceUnderRandomChanges()
    {
        const std::vector<quint32> l_seeds = TestSeeds(12);
        for (const quint32 l_seed : l_seeds) {
            const QString l_fault = RunSeed(l_seed);
            QVERIFY2(l_fault.isEmpty(), qPrintable(QString("seed %1: %2").arg(l_seed).arg(l_fault)));
            cleanup();
            init();
        }
    }

private:
    QString RunSeed(quint32 i_seed)
    {
        std::mt19937 l_random(i_seed);
        const auto l_pick = [&l_random](quint32 i_below) { return i_below == 0 ? 0 : quint32(l_random() % i_below); };
        const bool l_valueLess = l_pick(3) == 0;
        Type* const lp_type = mp_store->NewType("thing", PrimacyRoot, l_valueLess, false);
        int l_made = 0;
        std::vector<Item*> l_live;
        const auto l_make = [&](int i_value) {
            Item* const lp_item = l_valueLess
                                      ? lp_type->NewItem().GetItem()
                                      : lp_type->NewItem(Value(QStringLiteral("thing %1").arg(i_value))).GetItem();
            l_live.push_back(lp_item);
        };
        const auto l_remove = [&](size_t i_index) {
            Item* const lp_item = l_live[i_index];
            l_live[i_index] = l_live.back();
            l_live.pop_back();
            const std::string l_value(lp_item->GetValue().Bytes());
            lp_item->Remove();
            return l_value;
        };
        const int l_size = int(l_pick(4) == 0 ? l_pick(40) : l_pick(5000));
        for (; l_made < l_size; ++l_made)
            l_make(l_made);
        // Some gone before the taking: marks in the table.
        for (int l_gone = int(l_pick(quint32(l_size / 4 + 1))); l_gone > 0 && !l_live.empty(); --l_gone)
            l_remove(l_pick(quint32(l_live.size())));
        const std::set<Item*> l_then(l_live.begin(), l_live.end());
        std::vector<Item*> l_order;
        {
            TypeSnapshot l_reference;
            l_reference.Take(lp_type);
            while (Item* const lp_item = l_reference.Next())
                l_order.push_back(lp_item);
        }
        if (std::set<Item*>(l_order.begin(), l_order.end()) != l_then || l_order.size() != l_then.size())
            return "read at once, it is not the moment";

        Data::Operation l_operation(mp_store.get());
        TypeSnapshot l_snapshot;
        l_snapshot.Take(lp_type);
        std::set<Item*> l_given;
        size_t l_next = 0;
        while (Item* const lp_item = l_snapshot.Next()) {
            if (!l_given.insert(lp_item).second)
                return "an item given twice";
            if (l_then.count(lp_item) == 0)
                return "an item not of the moment";
            for (int l_change = l_pick(2) == 0 ? int(l_pick(3)) : 0; l_change > 0; --l_change) {
                switch (l_pick(9)) {
                case 0: l_make(l_made++); break;
                case 1:
                    for (int l_many = int(l_pick(200)); l_many > 0; --l_many)
                        l_make(l_made++);
                    break;
                case 2:
                case 3:
                    if (!l_live.empty())
                        l_remove(l_pick(quint32(l_live.size())));
                    break;
                case 4:
                    while (l_next < l_order.size() && (l_order[l_next]->IsRemoved() || l_given.count(l_order[l_next])))
                        ++l_next;
                    if (l_next < l_order.size()) {
                        const auto l_at = std::find(l_live.begin(), l_live.end(), l_order[l_next]);
                        if (l_at != l_live.end())
                            l_remove(size_t(l_at - l_live.begin()));
                    }
                    break;
                case 5:
                    // Most at once: the table shrinks.
                    for (size_t l_index = l_live.size(); l_index-- > 0;) {
                        if (l_pick(8) != 0)
                            l_remove(l_index);
                    }
                    break;
                case 6:
                    if (!l_live.empty() && !l_valueLess) {
                        const std::string l_value = l_remove(l_pick(quint32(l_live.size())));
                        l_live.push_back(lp_type->NewItem(Value(l_value)).GetItem());
                    }
                    break;
                case 7:
                    if (l_pick(4) == 0)
                        lp_type->Reserve(lp_type->ItemCount() * 2 + 100);
                    break;
                default: break;
                }
            }
        }
        if (l_given != l_then)
            return QString("%1 of %2 items given").arg(l_given.size()).arg(l_then.size());
        return QString();
    }

    std::unique_ptr<Data> mp_store;
};

QTEST_GUILESS_MAIN(TestTypeSnapshot)
#include "tst_TypeSnapshot.moc"
