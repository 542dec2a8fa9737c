#include "store/Item.h"
#include "store/Store.h"
#include "store/TypeSnapshot.h"

#include <QtTest>

#include <memory>
#include <set>
#include <vector>

// A type's items at one moment, read out across changes: every item the type held then, once,
// whatever the index does meanwhile.
class TestTypeSnapshot final : public QObject
{
    Q_OBJECT

private slots:
    void init() { mp_store.reset(new Data); }
    void cleanup() { mp_store.reset(); }

    // Taken while the index grows a table at a time (two tables held, items moving over at each
    // insert), then read while more are made and some removed: each item of the moment once.
    void givesEachItemOfItsMomentOnce_data()
    {
        QTest::addColumn<bool>("valueLess");
        QTest::addColumn<int>("count");
        QTest::newRow("values, taken while the index moves to a larger table") << false << 3000;
        QTest::newRow("values, a table of its own") << false << 16;
        QTest::newRow("value-less") << true << 500;
        QTest::newRow("empty") << false << 0;
    }

    void givesEachItemOfItsMomentOnce()
    {
        QFETCH(bool, valueLess);
        QFETCH(int, count);
        Type* const lp_type = mp_store->NewType("thing", PrimacyRoot, valueLess, false);
        const auto l_make = [lp_type, valueLess](int i_index) {
            return valueLess ? lp_type->NewItem().GetItem()
                             : lp_type->NewItem(Value(QStringLiteral("thing %1").arg(i_index))).GetItem();
        };
        std::set<Item*> l_then;
        for (int l_index = 0; l_index < count; ++l_index)
            l_then.insert(l_make(l_index));

        // Removed items stay allocated while it is read.
        Data::Operation l_operation(mp_store.get());
        TypeSnapshot l_snapshot;
        l_snapshot.Take(lp_type);
        std::multiset<Item*> l_given;
        int l_made = count;
        while (Item* const lp_item = l_snapshot.Next()) {
            l_given.insert(lp_item);
            // The index grows, moves and marks erased slots between reads.
            for (int l_more = 0; l_more < 3; ++l_more)
                l_make(l_made++);
            if (l_given.size() % 4 == 0)
                lp_item->Remove();
        }
        QCOMPARE(std::set<Item*>(l_given.begin(), l_given.end()), l_then);
        QCOMPARE(l_given.size(), l_then.size());
        QVERIFY(l_snapshot.Next() == nullptr);
    }

private:
    std::unique_ptr<Data> mp_store;
};

QTEST_GUILESS_MAIN(TestTypeSnapshot)
#include "tst_TypeSnapshot.moc"
