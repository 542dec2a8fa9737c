#include "store/graph/SlicedCollection.h"
#include "store/Store.h"

#include "EventRecorder.h"

#include <QtTest>

#include <memory>

// Garbage collection over small graphs described as text. Types: "root" (primacy 0), "pass" and
// "pass2" (1), "leaf" (2), "flag" (1, value-less, one item shared), "owner" (0) and "owned"
// (0, owned by "owner"). An item is "type:value" ("flag" alone for the flag); a line "a b"
// connects two items, a line "a" just makes one.
class TestGarbageCollection final : public QObject, public DataHandler
{
    Q_OBJECT

private:
    std::unique_ptr<Data> mp_store;

    ItemPtr Item(const QString& i_name)
    {
        const QString l_type = i_name.section(':', 0, 0);
        Type* const lp_type = mp_store->GetType(l_type.toStdString());
        if (lp_type->IsNull())
            return lp_type->GetGlobalNullItem();
        return lp_type->NewItem(Value(i_name.section(':', 1)));
    }

    void Build(const QStringList& i_lines)
    {
        for (const QString& l_line : i_lines) {
            const QStringList l_ends = l_line.split(' ');
            const ItemPtr l_first = Item(l_ends[0]);
            if (l_ends.size() == 2)
                l_first += Item(l_ends[1]);
        }
    }

    // Every item left, as "type:value", types in name order, items in identity order.
    QStringList Remaining() const
    {
        QStringList l_items;
        Data::TypeMap l_types;
        mp_store->GetTypes(l_types);
        for (const auto& l_type : l_types) {
            for (const ItemPtr& l_item : l_type.second->GetItems())
                l_items << QString::fromStdString(l_type.first) +
                               (l_type.second->IsNull() ? "" : ":" + l_item.AsString());
        }
        return l_items;
    }

    // Runs queued slices until the collection in slices has ended; false when it never does.
    bool FinishSlices()
    {
        for (int l_turn = 0; l_turn < 100000 && mp_store->IsCollecting(); ++l_turn)
            QCoreApplication::processEvents();
        return !mp_store->IsCollecting();
    }

    // The graph, with a handler that removes "pass2:q" when "pass:p" goes.
    void BuildWithHandlers(const QStringList& i_graph, bool i_removingHandler)
    {
        Build(i_graph);
        if (!i_removingHandler)
            return;
        mp_store->GetType("pass")->ItemRemovedEvent().AddHandler(
            new EventHandler<TestGarbageCollection, ItemPtr>(this, &TestGarbageCollection::OnPassRemoved));
    }

    QStringList m_removalOrder;
    void RecordRemoval(ItemPtr i_item)
    {
        m_removalOrder << QString::fromStdString(i_item.GetType()->Name()) + ":" + i_item.AsString();
    }

    void OnPassRemoved(ItemPtr i_item)
    {
        if (i_item.AsString() == "p")
            mp_store->GetType("pass2")->GetItem("q").Remove();
    }

private slots:
    void init()
    {
        mp_store.reset(new Data);
        Type* const lp_root = mp_store->NewType("root", PrimacyRoot, false, true);
        Type* const lp_pass = mp_store->NewType("pass", PrimacyPassing, false, true);
        Type* const lp_pass2 = mp_store->NewType("pass2", PrimacyPassing, false, true);
        Type* const lp_leaf = mp_store->NewType("leaf", PrimacyLeaf, false, true);
        Type* const lp_flag = mp_store->NewType("flag", PrimacyPassing, true, false);
        Type* const lp_owner = mp_store->NewType("owner", PrimacyRoot, false, true);
        Type* const lp_owned = mp_store->NewType("owned", PrimacyRoot, false, true);
        lp_root->RelateToType(lp_pass, Many, Many);
        lp_root->RelateToType(lp_leaf, Many, Many);
        lp_root->RelateToType(lp_flag, Many, One);
        lp_pass->RelateToType(lp_pass2, Many, Many);
        lp_leaf->RelateToType(lp_pass2, Many, Many);
        lp_owner->RelateToType(lp_owned, Many, Many, true);
        lp_owned->RelateToType(lp_pass, Many, Many);
    }

    void cleanup() { mp_store.reset(); }

    void collection_data()
    {
        QTest::addColumn<QStringList>("graph");
        QTest::addColumn<QStringList>("removeFirst");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QStringList>("remaining");

        QTest::newRow("empty store") << QStringList() << QStringList() << 0 << QStringList();
        QTest::newRow("a lone root stays") << QStringList{"root:r"} << QStringList() << 0 << QStringList{"root:r"};
        QTest::newRow("an orphaned primacy-1 pair goes")
            << QStringList{"root:r", "pass:p pass2:q"} << QStringList() << 2 << QStringList{"root:r"};
        QTest::newRow("reached through primacy 1 stays")
            << QStringList{"root:r pass:p", "pass:p pass2:q"} << QStringList() << 0
            << QStringList{"pass:p", "pass2:q", "root:r"};
        QTest::newRow("primacy 2 is kept but passes nothing on")
            << QStringList{"root:r leaf:l", "leaf:l pass2:q"} << QStringList() << 1 << QStringList{"leaf:l", "root:r"};
        QTest::newRow("a shared flag stays while a root reaches it")
            << QStringList{"root:a flag", "root:b flag"} << QStringList{"root:a"} << 0 << QStringList{"flag", "root:b"};
        QTest::newRow("a flag no root reaches goes")
            << QStringList{"root:a flag"} << QStringList{"root:a"} << 1 << QStringList();
        QTest::newRow("an owned root without its owner goes, and what hangs from it")
            << QStringList{"owner:o owned:x", "owned:x pass:p", "root:r"} << QStringList{"owner:o"} << 2
            << QStringList{"root:r"};
        QTest::newRow("an owned root with its owner stays")
            << QStringList{"owner:o owned:x", "owned:x pass:p"} << QStringList() << 0
            << QStringList{"owned:x", "owner:o", "pass:p"};
    }

    void collection()
    {
        QFETCH(QStringList, graph);
        QFETCH(QStringList, removeFirst);
        QFETCH(int, removed);
        QFETCH(QStringList, remaining);

        Build(graph);
        for (const QString& l_name : removeFirst)
            Item(l_name).Remove();
        QCOMPARE(mp_store->RemoveDisconnectedItems(), removed);
        QCOMPARE(Remaining(), remaining);
        // A second pass finds nothing more.
        QCOMPARE(mp_store->RemoveDisconnectedItems(), 0);
    }

    // Owner, owned, owned by the owned (a search, its result sets, their results): gone within two
    // passes of the owner's removal.
    void ownershipChainEmptiesWithinTwoPasses()
    {
        Type* const lp_owned = mp_store->GetType("owned");
        Type* const lp_result = mp_store->NewType("result", PrimacyRoot, false, true);
        lp_owned->RelateToType(lp_result, Many, Many, true);
        Build({"owner:o owned:x"});
        Item("owned:x") += lp_result->NewItem("hit");
        Item("owner:o").Remove();
        const int l_removed = mp_store->RemoveDisconnectedItems() + mp_store->RemoveDisconnectedItems();
        QCOMPARE(l_removed, 2);
        QCOMPARE(Remaining(), QStringList());
    }

    // Removal handlers that remove and create items during the pass: items removed meanwhile are
    // skipped, new ones stay, and nothing freed is touched (the sanitizers watch).
    void handlersChangingTheStoreDuringCollection()
    {
        class Remover final : public DataHandler
        {
        public:
            explicit Remover(Data* ip_store)
                : mp_store(ip_store)
            {}
            void OnRemoved(ItemPtr i_item)
            {
                if (i_item.AsString() != "p")
                    return;
                mp_store->GetType("pass2")->GetItem("q").Remove();
                mp_store->GetType("root")->NewItem("born");
                // Asked for inside the running one: does nothing.
                m_nested = mp_store->RemoveDisconnectedItems();
            }
            Data* mp_store;
            int m_nested = -1;
        };
        Build({"pass:p pass2:q", "root:r"});
        Remover l_remover(mp_store.get());
        mp_store->ItemRemovedEvent().AddHandler(new EventHandler<Remover, ItemPtr>(&l_remover, &Remover::OnRemoved));
        QCOMPARE(mp_store->RemoveDisconnectedItems(), 1);
        QCOMPARE(l_remover.m_nested, 0);
        QCOMPARE(Remaining(), (QStringList{"root:r", "root:born"}));
    }

    // A long chain is walked without running the stack out.
    void longChainIsMarked()
    {
        Type* const lp_pass = mp_store->GetType("pass");
        Type* const lp_pass2 = mp_store->GetType("pass2");
        ItemPtr l_previous = mp_store->GetType("root")->NewItem("r");
        l_previous += lp_pass->NewItem(0);
        l_previous = lp_pass->NewItem(0);
        const int l_length = 100000;
        for (int l_index = 1; l_index < l_length; ++l_index) {
            const ItemPtr l_next = (l_index % 2 ? lp_pass2 : lp_pass)->NewItem(l_index);
            l_previous += l_next;
            l_previous = l_next;
        }
        QCOMPARE(mp_store->RemoveDisconnectedItems(), 0);
        l_previous += lp_pass->NewItem("tail");
        mp_store->GetType("root")->GetItem("r").Remove();
        QCOMPARE(mp_store->RemoveDisconnectedItems(), l_length + 1);
    }
    // One unit of work per slice, so that the store changes between as many steps as there are.
    void slicedLeavesWhatWholeLeaves_data()
    {
        QTest::addColumn<QStringList>("graph");
        QTest::addColumn<QStringList>("removeFirst");
        QTest::addColumn<bool>("removingHandler");

        QTest::newRow("owned chain without its owner")
            << QStringList{"owner:o owned:x", "owned:x pass:p", "pass:p pass2:q", "root:r"} << QStringList{"owner:o"}
            << false;
        QTest::newRow("owned chain with its owner")
            << QStringList{"owner:o owned:x", "owned:x pass:p", "owner:o2 owned:y", "pass:p pass2:q"}
            << QStringList{"owner:o2"} << false;
        QTest::newRow("primacy 2 passes nothing on")
            << QStringList{"root:r leaf:l", "leaf:l pass2:q", "pass2:q pass:p", "root:r flag"} << QStringList()
            << false;
        QTest::newRow("cycles, reached and not")
            << QStringList{"root:r pass:a",  "pass:a pass2:b", "pass2:b pass:c", "pass:c pass2:d", "pass2:d pass:a",
                           "pass:e pass2:f", "pass2:f pass:g", "pass:g pass2:h", "pass2:h pass:e"}
            << QStringList() << false;
        QTest::newRow("a root gone, what hung from it goes")
            << QStringList{"root:r pass:a", "root:s pass:b", "pass:a pass2:c", "pass:b pass2:c", "root:t flag"}
            << QStringList{"root:s", "root:r"} << false;
        QTest::newRow("items removed by handlers")
            << QStringList{"pass:p pass2:q", "pass:p pass2:z", "root:r pass:a", "pass:a pass2:q"}
            << QStringList{"root:r"} << true;
    }

    void slicedLeavesWhatWholeLeaves()
    {
        QFETCH(QStringList, graph);
        QFETCH(QStringList, removeFirst);
        QFETCH(bool, removingHandler);

        BuildWithHandlers(graph, removingHandler);
        for (const QString& l_name : removeFirst)
            Item(l_name).Remove();
        EventRecorder l_wholeEvents(mp_store.get());
        l_wholeEvents.ListenToStore();
        const int l_wholeCount = mp_store->RemoveDisconnectedItems();
        const QStringList l_wholeRemaining = Remaining();

        init();
        BuildWithHandlers(graph, removingHandler);
        for (const QString& l_name : removeFirst)
            Item(l_name).Remove();
        EventRecorder l_slicedEvents(mp_store.get());
        l_slicedEvents.ListenToStore();
        mp_store->SetCollectionSlice(0, 2);
        int l_slicedCount = -1;
        mp_store->RemoveDisconnectedItemsInSlices([&l_slicedCount](int i_count) { l_slicedCount = i_count; });
        QVERIFY(mp_store->IsCollecting());
        QCOMPARE(l_slicedCount, -1);
        QVERIFY(FinishSlices());

        QCOMPARE(l_slicedCount, l_wholeCount);
        QCOMPARE(Remaining(), l_wholeRemaining);
        QCOMPARE(l_slicedEvents.m_lines, l_wholeEvents.m_lines);
        QCOMPARE(mp_store->RemoveDisconnectedItems(), 0);
    }

    // Tens of thousands of doomed and of unreached items, gathered in many sorted runs and merged: they
    // go in identity order, whole or in slices, whatever order the store's index walks them in.
    void manyRemovalsGoInIdentityOrder_data()
    {
        QTest::addColumn<bool>("sliced");
        QTest::newRow("whole") << false;
        QTest::newRow("in slices") << true;
    }
    void manyRemovalsGoInIdentityOrder()
    {
        QFETCH(bool, sliced);
        const int l_count = 20000;
        for (int l_item = 0; l_item < l_count; ++l_item) {
            Item(QStringLiteral("owned:%1").arg(l_item));
            Item(QStringLiteral("pass:%1").arg(l_item));
        }
        m_removalOrder.clear();
        for (const char* lp_type : {"owned", "pass"})
            mp_store->GetType(lp_type)->ItemRemovedEvent().AddHandler(
                new EventHandler<TestGarbageCollection, ItemPtr>(this, &TestGarbageCollection::RecordRemoval));
        const QStringList& l_order = m_removalOrder;
        if (sliced) {
            mp_store->SetCollectionSlice(0, 500);
            mp_store->RemoveDisconnectedItemsInSlices({});
            QVERIFY(FinishSlices());
        } else {
            QCOMPARE(mp_store->RemoveDisconnectedItems(), 2 * l_count);
        }
        QCOMPARE(l_order.size(), 2 * l_count);
        // The owned items are doomed and go first, the unreached ones after; each in identity order.
        QStringList l_expected;
        for (int l_item = 0; l_item < l_count; ++l_item)
            l_expected << QStringLiteral("owned:%1").arg(l_item);
        for (int l_item = 0; l_item < l_count; ++l_item)
            l_expected << QStringLiteral("pass:%1").arg(l_item);
        QCOMPARE(l_order, l_expected);
        QVERIFY(Remaining().isEmpty());
    }

    // Between two slices, at every step of the collection in turn, an item that the roots reach only
    // through "tail:c" (walked last of all types) is moved: the old path to it goes, a new one comes.
    // And a root takes up "pass:u", which nothing reached before. What they reach must survive.
    void connectionsBetweenSlicesKeepWhatTheyReach_data()
    {
        QTest::addColumn<int>("slicesBefore");
        QTest::addColumn<bool>("throughNewItem");
        for (int l_slices = 0; l_slices < 40; ++l_slices) {
            QTest::addRow("to the root after %d slices", l_slices) << l_slices << false;
            QTest::addRow("through a new item after %d slices", l_slices) << l_slices << true;
        }
    }

    void connectionsBetweenSlicesKeepWhatTheyReach()
    {
        QFETCH(int, slicesBefore);
        QFETCH(bool, throughNewItem);

        Type* const lp_tail = mp_store->NewType("tail", PrimacyPassing, false, true);
        lp_tail->RelateToType(mp_store->GetType("root"), Many, Many);
        lp_tail->RelateToType(mp_store->GetType("pass2"), Many, Many);
        Build({"root:r pass:a", "pass:a pass2:b", "pass2:b tail:c", "tail:c pass2:d", "pass:u pass2:v", "root:s"});
        mp_store->SetCollectionSlice(0, 2);
        int l_count = -1;
        mp_store->RemoveDisconnectedItemsInSlices([&l_count](int i_count) { l_count = i_count; });
        for (int l_slice = 0; l_slice < slicesBefore && mp_store->IsCollecting(); ++l_slice)
            QCoreApplication::processEvents();

        const ItemPtr l_c = Item("tail:c");
        if (throughNewItem) {
            const ItemPtr l_new = Item("pass2:n");
            Item("pass:a") += l_new;
            l_new += l_c;
        } else {
            Item("root:s") += l_c;
        }
        Item("pass2:b").Disconnect(l_c);
        const bool l_takenUpInTime = mp_store->GetType("pass")->HasItem("u").IsNotNull();
        Item("root:s") += Item("pass:u");
        QVERIFY(FinishSlices());

        const QStringList l_remaining = Remaining();
        QVERIFY2(l_remaining.contains("tail:c"), qPrintable(l_remaining.join(' ')));
        QVERIFY2(l_remaining.contains("pass2:d"), qPrintable(l_remaining.join(' ')));
        QVERIFY(l_remaining.contains("pass:u"));
        QCOMPARE(l_remaining.contains("pass2:v"), l_takenUpInTime);
        QVERIFY(l_count >= 0);
        // Nothing reached was left marked a candidate: a whole collection keeps it too.
        mp_store->RemoveDisconnectedItems();
        QVERIFY(Remaining().contains("pass2:d"));
    }

    // Items removed or made between slices: the removed ones are skipped (the sanitizers watch the
    // memory), the new ones stay until the next collection, what no root reaches any more goes then.
    void itemsRemovedOrMadeBetweenSlices_data()
    {
        QTest::addColumn<int>("slicesBefore");
        // From the first slice on: the collection begins with it.
        for (int l_slices = 1; l_slices < 30; ++l_slices)
            QTest::addRow("after %d slices", l_slices) << l_slices;
    }

    void itemsRemovedOrMadeBetweenSlices()
    {
        QFETCH(int, slicesBefore);

        Build({"root:r pass:a", "pass:a pass2:b", "pass:u pass2:v", "root:r leaf:l"});
        mp_store->SetCollectionSlice(0, 2);
        mp_store->RemoveDisconnectedItemsInSlices(nullptr);
        for (int l_slice = 0; l_slice < slicesBefore && mp_store->IsCollecting(); ++l_slice)
            QCoreApplication::processEvents();

        Item("pass:a").Remove();
        Item("pass2:v").Remove();
        Item("pass:made");
        Item("root:r") += Item("pass:reached");
        QVERIFY(FinishSlices());

        QStringList l_remaining = Remaining();
        QVERIFY2(l_remaining.contains("pass:made"), qPrintable(l_remaining.join(' ')));
        QVERIFY(l_remaining.contains("pass:reached"));
        QVERIFY(!l_remaining.contains("pass:a"));
        QVERIFY(!l_remaining.contains("pass2:v"));
        mp_store->RemoveDisconnectedItems();
        QCOMPARE(Remaining(), (QStringList{"leaf:l", "pass:reached", "root:r"}));
    }

    // Between two slices, at every step in turn, two owned items whose owner went before the collection
    // began are given a new owner. Still there then, each stays, and so does what hangs from it. An
    // owned "held" item is no root: only the barrier keeps it, the walk never enters the new owner,
    // and the sort may be between the two items of its type.
    void ownerGivenBetweenSlicesKeepsTheItem_data()
    {
        QTest::addColumn<int>("slicesBefore");
        QTest::addColumn<QString>("ownedType");
        for (int l_slices = 0; l_slices < 30; ++l_slices) {
            QTest::addRow("a root after %d slices", l_slices) << l_slices << "owned";
            QTest::addRow("passing on after %d slices", l_slices) << l_slices << "held";
        }
    }

    void ownerGivenBetweenSlicesKeepsTheItem()
    {
        QFETCH(int, slicesBefore);
        QFETCH(QString, ownedType);

        Type* const lp_held = mp_store->NewType("held", PrimacyPassing, false, true);
        mp_store->GetType("owner")->RelateToType(lp_held, Many, Many, true);
        lp_held->RelateToType(mp_store->GetType("pass"), Many, Many);
        const QString l_x = ownedType + ":x";
        const QString l_y = ownedType + ":y";
        Build({"owner:o " + l_x, "owner:o " + l_y, l_x + " pass:p", "pass:p pass2:q", l_y + " pass:v", "root:r"});
        Item("owner:o").Remove();
        mp_store->SetCollectionSlice(0, 2);
        mp_store->RemoveDisconnectedItemsInSlices(nullptr);
        for (int l_slice = 0; l_slice < slicesBefore && mp_store->IsCollecting(); ++l_slice)
            QCoreApplication::processEvents();

        Type* const lp_owned = mp_store->GetType(ownedType.toStdString());
        const bool l_xThere = lp_owned->HasItem("x").IsNotNull();
        const bool l_yThere = lp_owned->HasItem("y").IsNotNull();
        if (l_xThere)
            Item("owner:n") += Item(l_x);
        if (l_yThere)
            Item("owner:n") += Item(l_y);
        QVERIFY(FinishSlices());

        const QStringList l_remaining = Remaining();
        const QString l_message = l_remaining.join(' ');
        QVERIFY2(l_remaining.contains(l_x) == l_xThere, qPrintable(l_message));
        QVERIFY2(l_remaining.contains("pass:p") == l_xThere, qPrintable(l_message));
        QVERIFY2(l_remaining.contains("pass2:q") == l_xThere, qPrintable(l_message));
        QVERIFY2(l_remaining.contains(l_y) == l_yThere, qPrintable(l_message));
        QVERIFY2(l_remaining.contains("pass:v") == l_yThere, qPrintable(l_message));
    }

    // However small the slice, each one does a unit of work: the collection ends after as many slices
    // as with one unit a slice, not never.
    void theSmallestSlicesStillEnd_data()
    {
        QTest::addColumn<int>("unitsBeforeTiming");
        QTest::newRow("no unit before timing") << 0;
        QTest::newRow("one unit before timing") << 1;
    }

    void theSmallestSlicesStillEnd()
    {
        QFETCH(int, unitsBeforeTiming);
        const QStringList l_graph{"root:r pass:a", "pass:a pass2:b", "pass:c pass2:d", "owner:o owned:x"};
        const auto l_slicesToEnd = [this, &l_graph](int i_unitsBeforeTiming) {
            init();
            Build(l_graph);
            Item("owner:o").Remove();
            mp_store->SetCollectionSlice(0, i_unitsBeforeTiming);
            int l_removed = -1;
            mp_store->RemoveDisconnectedItemsInSlices([&l_removed](int i_count) { l_removed = i_count; });
            int l_slices = 0;
            for (; l_slices < 1000 && mp_store->IsCollecting(); ++l_slices)
                QCoreApplication::processEvents();
            return std::make_pair(l_slices, l_removed);
        };
        const std::pair<int, int> l_oneUnitEach = l_slicesToEnd(2);
        QCOMPARE(l_oneUnitEach.second, 3);
        QVERIFY(l_oneUnitEach.first > 10 && l_oneUnitEach.first < 1000);
        QCOMPARE(l_slicesToEnd(unitsBeforeTiming), l_oneUnitEach);
        QCOMPARE(Remaining(), (QStringList{"pass:a", "pass2:b", "root:r"}));
    }

    // The same two items connected and parted again and again while the sort runs are remembered
    // once each, not once a connection.
    void connectionsRepeatedDuringTheSortAreRememberedOnce()
    {
        Build({"root:r pass:a", "pass:a pass2:b", "pass:c pass2:d"});
        mp_store->SetCollectionSlice(0, 2);
        mp_store->RemoveDisconnectedItemsInSlices(nullptr);
        QCoreApplication::processEvents();
        SlicedCollection* const lp_collection = mp_store->RunningSlicedCollection();
        QVERIFY(lp_collection);

        const ItemPtr l_c = Item("pass:c");
        const ItemPtr l_b = Item("pass2:b");
        for (int l_time = 0; l_time < 1000; ++l_time) {
            l_c += l_b;
            l_c.Disconnect(l_b);
        }
        QVERIFY2(lp_collection->ConnectedDuringSortCount() <= 2,
                 qPrintable(QString::number(lp_collection->ConnectedDuringSortCount())));
        QVERIFY(FinishSlices());
        // Touched during the collection, "pass:c" outlives it; the next one takes it.
        QVERIFY(Remaining().contains("pass:c"));
        mp_store->RemoveDisconnectedItems();
        QCOMPARE(Remaining(), (QStringList{"pass:a", "pass2:b", "root:r"}));
    }

    // A whole collection asked for during one in slices returns with both done: the one in slices
    // is told first, then a second one in slices that waited for it, with the whole one's count.
    void wholeCollectionDuringSlices_data()
    {
        QTest::addColumn<int>("slicesBefore");
        for (int l_slices = 0; l_slices < 20; ++l_slices)
            QTest::addRow("after %d slices", l_slices) << l_slices;
    }

    void wholeCollectionDuringSlices()
    {
        QFETCH(int, slicesBefore);

        Build({"root:r pass:a", "root:s pass:b", "pass:b pass2:c", "pass:u pass2:v"});
        mp_store->SetCollectionSlice(0, 2);
        QStringList l_told;
        mp_store->RemoveDisconnectedItemsInSlices(
            [&l_told](int i_count) { l_told << QString("first %1").arg(i_count); });
        for (int l_slice = 0; l_slice < slicesBefore && mp_store->IsCollecting(); ++l_slice)
            QCoreApplication::processEvents();
        if (!mp_store->IsCollecting())
            QSKIP("the collection ended before this step");
        // "root:s" goes now: what hangs from it may outlive the running collection, never the next.
        Item("root:s").Remove();
        mp_store->RemoveDisconnectedItemsInSlices(
            [&l_told](int i_count) { l_told << QString("second %1").arg(i_count); });
        QCOMPARE(l_told, QStringList());

        QVERIFY(mp_store->RemoveDisconnectedItems() >= 0);
        QVERIFY(!mp_store->IsCollecting());
        QCOMPARE(l_told.size(), 2);
        QVERIFY(l_told[0].startsWith("first "));
        QVERIFY(l_told[1].startsWith("second "));
        QCOMPARE(Remaining(), (QStringList{"pass:a", "root:r"}));
        QCOMPARE(mp_store->RemoveDisconnectedItems(), 0);
        // Nothing more is queued.
        QCoreApplication::processEvents();
        QCOMPARE(l_told.size(), 2);
    }

    // A collection in slices asked for while one runs waits for it, then runs after it: its caller
    // is told once what was let go before the call is gone.
    void secondCollectionInSlicesRunsAfterTheFirst()
    {
        Build({"root:r pass:a", "root:s pass:b", "pass:b pass2:c"});
        mp_store->SetCollectionSlice(0, 2);
        QStringList l_told;
        mp_store->RemoveDisconnectedItemsInSlices(
            [&l_told](int i_count) { l_told << QString("first %1").arg(i_count); });
        // Some way into the marking: what hangs from "root:s" may be reached already.
        for (int l_slice = 0; l_slice < 14; ++l_slice)
            QCoreApplication::processEvents();
        QVERIFY(mp_store->IsCollecting());
        Item("root:s").Remove();
        bool l_goneWhenTold = false;
        mp_store->RemoveDisconnectedItemsInSlices([this, &l_told, &l_goneWhenTold](int i_count) {
            l_told << QString("second %1").arg(i_count);
            l_goneWhenTold = Remaining() == QStringList{"pass:a", "root:r"};
        });
        QVERIFY(FinishSlices());
        QCOMPARE(l_told.size(), 2);
        QVERIFY(l_told[0].startsWith("first "));
        QVERIFY(l_told[1].startsWith("second "));
        QVERIFY(l_goneWhenTold);
    }
};

QTEST_GUILESS_MAIN(TestGarbageCollection)
#include "tst_GarbageCollection.moc"
