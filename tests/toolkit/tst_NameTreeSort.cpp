#include <QtTest>

#include "tests/support/TestSeeds.h"
#include "toolkit/ColumnSortingModel.h"
#include "toolkit/NameOrder.h"
#include "toolkit/NameTreeSort.h"
#include "toolkit/TreeWidgetItem.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSet>
#include <QSignalSpy>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTreeWidget>

#include <algorithm>
#include <map>

namespace {

NameOrder::RowKeys* KeysOf(QTreeWidgetItem* ip_row)
{
    auto* lp_row = dynamic_cast<TreeWidgetItem*>(ip_row);
    return lp_row != nullptr ? &lp_row->Keys() : nullptr;
}

TreeWidgetItem* AddRow(QTreeWidgetItem* ip_parent, const QString& i_name, const QString& i_second = QString())
{
    auto* lp_row = new TreeWidgetItem(nullptr);
    lp_row->setText(0, i_name);
    lp_row->setText(1, i_second);
    ip_parent->addChild(lp_row);
    return lp_row;
}

QStringList Names(const QTreeWidgetItem* ip_parent, int i_column = 0)
{
    QStringList l_names;
    for (int l_row = 0; l_row < ip_parent->childCount(); ++l_row)
        l_names << ip_parent->child(l_row)->text(i_column);
    return l_names;
}

// The order a sort at once leaves: names as people read them, rows of equal names as they stood.
QStringList Expected(QStringList i_names, Qt::SortOrder i_order)
{
    std::stable_sort(i_names.begin(), i_names.end(), [i_order](const QString& i_first, const QString& i_second) {
        return i_order == Qt::AscendingOrder ? NameOrder::Less(i_first, i_second) : NameOrder::Less(i_second, i_first);
    });
    return i_names;
}

}

// A tree of many rows sorted by name off the window's thread ends as a sort at once would leave it,
// whatever happens to its rows meanwhile.
class TestNameTreeSort final : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        NameTreeSort::SetRowsSortedAtOnceForTesting(NameTreeSort::kRowsSortedAtOnce);
        NameTreeSort::SetRowsCollectedPerTurnForTesting(0);
    }

    // Up to the bound the tree is sorted in the call; one row more and a worker orders the names.
    void SortsAtOnceUpToTheBound_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("bound");
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("fewer rows than the bound") << 3 << 4 << int(Qt::AscendingOrder) << true;
        QTest::newRow("exactly the bound") << 4 << 4 << int(Qt::AscendingOrder) << true;
        QTest::newRow("one past the bound") << 5 << 4 << int(Qt::AscendingOrder) << false;
        QTest::newRow("one past, descending") << 5 << 4 << int(Qt::DescendingOrder) << false;
        QTest::newRow("many past the bound") << 3000 << 4 << int(Qt::AscendingOrder) << false;
        QTest::newRow("one past the real bound")
            << NameTreeSort::kRowsSortedAtOnce + 1 << NameTreeSort::kRowsSortedAtOnce << int(Qt::DescendingOrder)
            << false;
    }

    void SortsAtOnceUpToTheBound()
    {
        QFETCH(int, rows);
        QFETCH(int, bound);
        QFETCH(int, order);
        QFETCH(bool, atOnce);
        NameTreeSort::SetRowsSortedAtOnceForTesting(bound);
        QTreeWidget l_tree;
        l_tree.setColumnCount(2);
        QRandomGenerator l_random(7);
        for (int l_row = 0; l_row < rows; ++l_row)
            AddRow(l_tree.invisibleRootItem(),
                   QStringLiteral("%1 Track %2").arg(l_random.bounded(2) ? "Some" : "some").arg(l_random.bounded(50)));
        const QStringList l_expected = Expected(Names(l_tree.invisibleRootItem()), Qt::SortOrder(order));
        QCOMPARE(NameTreeSort::Sort(&l_tree, 0, Qt::SortOrder(order), KeysOf), atOnce);
        QCOMPARE(NameTreeSort::IsSorting(&l_tree), !atOnce);
        if (!atOnce)
            QCOMPARE(Names(l_tree.invisibleRootItem()).size(), rows);
        QTRY_VERIFY(!NameTreeSort::IsSorting(&l_tree));
        QCOMPARE(Names(l_tree.invisibleRootItem()), l_expected);
        QCOMPARE(l_tree.header()->sortIndicatorSection(), 0);
        QCOMPARE(int(l_tree.header()->sortIndicatorOrder()), order);
    }

    // Every level is sorted: a folder's files under it, as the grouped search results show them.
    void EveryLevelIsSorted()
    {
        NameTreeSort::SetRowsSortedAtOnceForTesting(2);
        QTreeWidget l_tree;
        QTreeWidgetItem* lp_box10 = AddRow(l_tree.invisibleRootItem(), "Box 10");
        QTreeWidgetItem* lp_box2 = AddRow(l_tree.invisibleRootItem(), "box 2");
        for (const char* lp_name : {"Track 10", "track 9", "Track 1"}) {
            AddRow(lp_box10, lp_name);
            AddRow(lp_box2, lp_name);
        }
        QVERIFY(!NameTreeSort::Sort(&l_tree, 0, Qt::AscendingOrder, KeysOf));
        QTRY_VERIFY(!NameTreeSort::IsSorting(&l_tree));
        QCOMPARE(Names(l_tree.invisibleRootItem()), QStringList({"box 2", "Box 10"}));
        QCOMPARE(Names(lp_box2), QStringList({"Track 1", "track 9", "Track 10"}));
        QCOMPARE(Names(lp_box10), QStringList({"Track 1", "track 9", "Track 10"}));
    }

    // The rows put in their new places keep what the user had: the selection, the current row and
    // the open folders, with nothing new told to those who follow the selection; and the sort its
    // own moves cause does not start it over. Both orders, equal names as they stood.
    void SelectionCurrentAndOpenRowsStay_data()
    {
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::newRow("ascending") << Qt::AscendingOrder;
        QTest::newRow("descending") << Qt::DescendingOrder;
    }

    void SelectionCurrentAndOpenRowsStay()
    {
        QFETCH(Qt::SortOrder, order);
        NameTreeSort::SetRowsSortedAtOnceForTesting(2);
        QTreeWidget l_tree;
        l_tree.setColumnCount(2);
        l_tree.setSelectionMode(QAbstractItemView::ExtendedSelection);
        QTreeWidgetItem* lp_box10 = AddRow(l_tree.invisibleRootItem(), "Box 10");
        QTreeWidgetItem* lp_box2 = AddRow(l_tree.invisibleRootItem(), "box 2");
        QTreeWidgetItem* lp_closed = AddRow(l_tree.invisibleRootItem(), "Box 1");
        for (const char* lp_name : {"Track 10", "track 9", "Track 1"}) {
            AddRow(lp_box10, lp_name);
            AddRow(lp_box2, lp_name);
            AddRow(lp_closed, lp_name);
        }
        QTreeWidgetItem* lp_first = AddRow(l_tree.invisibleRootItem(), "same", "first");
        QTreeWidgetItem* lp_second = AddRow(l_tree.invisibleRootItem(), "Same", "second");
        lp_box10->setExpanded(true);
        lp_box2->setExpanded(true);
        QTreeWidgetItem* const lp_track9 = lp_box10->child(1);
        l_tree.setCurrentItem(lp_track9);
        lp_box2->child(0)->setSelected(true);
        lp_second->setSelected(true);
        const QList<QTreeWidgetItem*> l_selected = l_tree.selectedItems();
        QSignalSpy l_selectionHeard(l_tree.selectionModel(), &QItemSelectionModel::selectionChanged);
        QSignalSpy l_currentHeard(l_tree.selectionModel(), &QItemSelectionModel::currentChanged);
        // The rows are placed by rank, not sorted again by the tree.
        QSignalSpy l_treeSorted(l_tree.model(), &QAbstractItemModel::layoutChanged);
        const QStringList l_tops = Names(l_tree.invisibleRootItem());
        // Each row's keys are asked for once, when the worker takes the names.
        int l_keysAsked = 0;
        const auto l_countedKeysOf = [&l_keysAsked](QTreeWidgetItem* ip_row) {
            ++l_keysAsked;
            return KeysOf(ip_row);
        };
        QVERIFY(!NameTreeSort::Sort(&l_tree, 0, order, l_countedKeysOf));
        QTRY_VERIFY(!NameTreeSort::IsSorting(&l_tree));
        // No sort started over after the rows moved.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(l_keysAsked, 14);
        QCOMPARE(Names(l_tree.invisibleRootItem()), Expected(l_tops, order));
        QCOMPARE(Names(lp_box2), Expected({"Track 10", "track 9", "Track 1"}, order));
        QCOMPARE(Names(lp_closed), Expected({"Track 10", "track 9", "Track 1"}, order));
        const int l_firstPlace = l_tree.indexOfTopLevelItem(lp_first);
        QCOMPARE(l_tree.indexOfTopLevelItem(lp_second), l_firstPlace + 1);
        QCOMPARE(l_tree.header()->sortIndicatorSection(), 0);
        QCOMPARE(l_tree.header()->sortIndicatorOrder(), order);
        QCOMPARE(l_tree.currentItem(), lp_track9);
        const QList<QTreeWidgetItem*> l_selectedAfter = l_tree.selectedItems();
        QCOMPARE(QSet<QTreeWidgetItem*>(l_selectedAfter.begin(), l_selectedAfter.end()),
                 QSet<QTreeWidgetItem*>(l_selected.begin(), l_selected.end()));
        QVERIFY(lp_box10->isExpanded() && lp_box2->isExpanded() && !lp_closed->isExpanded());
        QCOMPARE(l_selectionHeard.count(), 0);
        QCOMPARE(l_currentHeard.count(), 0);
        QCOMPARE(l_treeSorted.count(), 0);
    }

    // Rows added, renamed and removed after the worker took the names: the sort leaves the tree as a
    // sort at once of what it holds when the worker is done, and never reaches a row gone meanwhile.
    void RowsChangedMeanwhileEndInOrder_data()
    {
        QTest::addColumn<QString>("change");
        // Whether the change comes while the names are still taken, a few rows a turn.
        QTest::addColumn<bool>("taking");
        for (const bool l_taking : {false, true}) {
            const char* const lp_when = l_taking ? ", while names are taken" : "";
            QTest::addRow("a row added%s", lp_when) << "add" << l_taking;
            QTest::addRow("a row renamed%s", lp_when) << "rename" << l_taking;
            QTest::addRow("a row removed%s", lp_when) << "remove" << l_taking;
            QTest::addRow("the other column renamed%s", lp_when) << "other column" << l_taking;
            QTest::addRow("all three%s", lp_when) << "all" << l_taking;
        }
    }

    void RowsChangedMeanwhileEndInOrder()
    {
        QFETCH(QString, change);
        QFETCH(bool, taking);
        NameTreeSort::SetRowsSortedAtOnceForTesting(2);
        NameTreeSort::SetRowsCollectedPerTurnForTesting(taking ? 2 : 0);
        QTreeWidget l_tree;
        l_tree.setColumnCount(2);
        for (const char* lp_name : {"Lark 3", "lark 20", "Avocet", "wren", "Lark 100", "Dunlin"})
            AddRow(l_tree.invisibleRootItem(), lp_name, lp_name);
        QVERIFY(!NameTreeSort::Sort(&l_tree, 0, Qt::AscendingOrder, KeysOf));
        // The worker's answer comes in a later turn of the event loop: these changes are in before it.
        QCOMPARE(NameTreeSort::IsCollecting(&l_tree), taking);
        if (change == "add" || change == "all")
            AddRow(l_tree.invisibleRootItem(), "lark 4");
        // A row whose name was taken already.
        if (change == "rename" || change == "all")
            l_tree.topLevelItem(1)->setText(0, "Bittern");
        if (change == "remove" || change == "all")
            delete l_tree.topLevelItem(2);
        if (change == "other column")
            l_tree.topLevelItem(3)->setText(1, "Anything");
        const QStringList l_expected = Expected(Names(l_tree.invisibleRootItem()), Qt::AscendingOrder);
        QTRY_VERIFY(!NameTreeSort::IsSorting(&l_tree));
        QCOMPARE(Names(l_tree.invisibleRootItem()), l_expected);
    }

    // A sort asked for while the names of one are still taken starts over in its place, and a row
    // without keys met in a later turn has the tree sorted at once then.
    void ASortAskedWhileNamesAreTakenWins_data()
    {
        QTest::addColumn<bool>("keyless");
        QTest::newRow("rows with keys") << false;
        QTest::newRow("the last row without keys") << true;
    }

    void ASortAskedWhileNamesAreTakenWins()
    {
        QFETCH(bool, keyless);
        NameTreeSort::SetRowsSortedAtOnceForTesting(2);
        NameTreeSort::SetRowsCollectedPerTurnForTesting(2);
        QTreeWidget l_tree;
        for (const char* lp_name : {"b 2", "B 10", "a", "C", "d 1"})
            AddRow(l_tree.invisibleRootItem(), lp_name);
        if (keyless)
            l_tree.addTopLevelItem(new QTreeWidgetItem(QStringList("c 5")));
        QVERIFY(!NameTreeSort::Sort(&l_tree, 0, Qt::AscendingOrder, KeysOf));
        QVERIFY(NameTreeSort::IsCollecting(&l_tree));
        QCoreApplication::processEvents();
        QVERIFY(NameTreeSort::IsCollecting(&l_tree));
        QVERIFY(!NameTreeSort::Sort(&l_tree, 0, Qt::DescendingOrder, KeysOf));
        // The slices of the first start are no more: a turn takes one slice.
        QCoreApplication::processEvents();
        QVERIFY(NameTreeSort::IsCollecting(&l_tree));
        QTRY_VERIFY(!NameTreeSort::IsSorting(&l_tree));
        QStringList l_expected({"d 1", "C", "B 10", "b 2", "a"});
        if (keyless)
            l_expected.insert(1, "c 5");
        QCOMPARE(Names(l_tree.invisibleRootItem()), l_expected);
    }

    // Rows added meanwhile under a row that had none: that new level is sorted too.
    void RowsAddedUnderARowWithoutRowsEndInOrder()
    {
        NameTreeSort::SetRowsSortedAtOnceForTesting(2);
        QTreeWidget l_tree;
        for (const char* lp_name : {"Lark 3", "lark 20", "Avocet"})
            AddRow(l_tree.invisibleRootItem(), lp_name);
        QVERIFY(!NameTreeSort::Sort(&l_tree, 0, Qt::AscendingOrder, KeysOf));
        QTreeWidgetItem* const lp_avocet = l_tree.topLevelItem(2);
        for (const char* lp_name : {"Track 10", "track 9", "Track 1"})
            AddRow(lp_avocet, lp_name);
        QTRY_VERIFY(!NameTreeSort::IsSorting(&l_tree));
        QCOMPARE(Names(l_tree.invisibleRootItem()), QStringList({"Avocet", "Lark 3", "lark 20"}));
        QCOMPARE(Names(lp_avocet), QStringList({"Track 1", "track 9", "Track 10"}));
    }

    // A sort asked for while one runs takes its place: the tree ends in the last order asked.
    void TheLastSortAskedWins()
    {
        NameTreeSort::SetRowsSortedAtOnceForTesting(2);
        QTreeWidget l_tree;
        l_tree.setColumnCount(2);
        for (const char* lp_name : {"b 2", "B 10", "a", "C"})
            AddRow(l_tree.invisibleRootItem(), lp_name, QString(lp_name).toUpper());
        QVERIFY(!NameTreeSort::Sort(&l_tree, 0, Qt::AscendingOrder, KeysOf));
        QVERIFY(!NameTreeSort::Sort(&l_tree, 0, Qt::DescendingOrder, KeysOf));
        QTRY_VERIFY(!NameTreeSort::IsSorting(&l_tree));
        QCOMPARE(Names(l_tree.invisibleRootItem()), QStringList({"C", "B 10", "b 2", "a"}));
        // Then by the other column: each row keeps a key of each.
        QVERIFY(!NameTreeSort::Sort(&l_tree, 1, Qt::AscendingOrder, KeysOf));
        QTRY_VERIFY(!NameTreeSort::IsSorting(&l_tree));
        QCOMPARE(Names(l_tree.invisibleRootItem(), 1), QStringList({"A", "B 2", "B 10", "C"}));
    }

    // A column of numbers sorts by the number its digits make, rows of equal numbers in the order
    // they stood, the same off the window's thread as at once.
    void NumbersSortByValue_data()
    {
        QTest::addColumn<int>("bound");
        QTest::addColumn<int>("order");
        QTest::newRow("at once") << 100 << int(Qt::AscendingOrder);
        QTest::newRow("off the thread") << 2 << int(Qt::AscendingOrder);
        QTest::newRow("off the thread, descending") << 2 << int(Qt::DescendingOrder);
    }

    void NumbersSortByValue()
    {
        QFETCH(int, bound);
        QFETCH(int, order);
        NameTreeSort::SetRowsSortedAtOnceForTesting(bound);
        QTreeWidget l_tree;
        l_tree.setColumnCount(2);
        ColumnSortingModel l_model;
        l_model.SetColumnSortingNumeric(1);
        for (const char* lp_size : {"1,234", "99", "", "10", "1,234 KB", "9"}) {
            TreeWidgetItem* const lp_row = AddRow(l_tree.invisibleRootItem(), lp_size, lp_size);
            // As if the column had been sorted as names once: its keys order by letters, not value.
            lp_row->SortKey(1);
            lp_row->SetSortingModel(&l_model);
            // The first column tells rows of equal numbers apart.
            lp_row->setText(0, QString::number(l_tree.topLevelItemCount()));
        }
        l_tree.header()->setSortIndicator(1, Qt::SortOrder(order));
        NameTreeSort::SortAsShown(&l_tree, {0}, KeysOf, {1});
        QTRY_VERIFY(!NameTreeSort::IsSorting(&l_tree));
        const QStringList l_expected = order == Qt::AscendingOrder
                                           ? QStringList({"", "9", "10", "99", "1,234", "1,234 KB"})
                                           : QStringList({"1,234", "1,234 KB", "99", "10", "9", ""});
        QCOMPARE(Names(l_tree.invisibleRootItem(), 1), l_expected);
    }

    // The header's clicks sort: a name column through a worker, a column of neither kind at once,
    // and a sort by name still running then gives up, so that its order does not come later.
    void HeaderClicksSortAndTheLastOneStands()
    {
        NameTreeSort::SetRowsSortedAtOnceForTesting(2);
        QTreeWidget l_tree;
        l_tree.setColumnCount(2);
        for (const char* lp_name : {"b 2", "B 10", "a", "C"})
            AddRow(l_tree.invisibleRootItem(), lp_name,
                   QString(QChar(QLatin1Char(lp_name[0]) == 'a' ? 'z' : 'y')) + lp_name);
        l_tree.header()->setSortIndicator(1, Qt::AscendingOrder);
        NameTreeSort::SortOnHeaderClicks(&l_tree, {0}, KeysOf);
        l_tree.header()->setSortIndicator(0, Qt::DescendingOrder);
        QVERIFY(NameTreeSort::IsSorting(&l_tree));
        QTRY_VERIFY(!NameTreeSort::IsSorting(&l_tree));
        QCOMPARE(Names(l_tree.invisibleRootItem()), QStringList({"C", "B 10", "b 2", "a"}));
        l_tree.header()->setSortIndicator(0, Qt::AscendingOrder);
        QVERIFY(NameTreeSort::IsSorting(&l_tree));
        l_tree.header()->setSortIndicator(1, Qt::AscendingOrder);
        QVERIFY(!NameTreeSort::IsSorting(&l_tree));
        const QStringList l_bySecond = Names(l_tree.invisibleRootItem());
        QCOMPARE(l_bySecond.last(), QString("a"));
        // Turns run: nothing placed later undoes the order by the second column.
        QThreadPool::globalInstance()->waitForDone();
        for (int l_turn = 0; l_turn < 5; ++l_turn)
            QCoreApplication::processEvents();
        QCOMPARE(Names(l_tree.invisibleRootItem()), l_bySecond);
    }

    // A tree with a row that keeps no keys is sorted at once, by the rows' own comparisons.
    void ARowWithoutKeysSortsAtOnce()
    {
        NameTreeSort::SetRowsSortedAtOnceForTesting(2);
        QTreeWidget l_tree;
        for (const char* lp_name : {"b", "d", "a"})
            AddRow(l_tree.invisibleRootItem(), lp_name);
        l_tree.addTopLevelItem(new QTreeWidgetItem(QStringList("c")));
        QVERIFY(NameTreeSort::Sort(&l_tree, 0, Qt::AscendingOrder, KeysOf));
        QVERIFY(!NameTreeSort::IsSorting(&l_tree));
        QCOMPARE(Names(l_tree.invisibleRootItem()), QStringList({"a", "b", "c", "d"}));
    }

    // Ranks order rows only inside their own sort: outside it a row's kept key decides.
    void RanksCountOnlyInTheirSort()
    {
        NameOrder::RowKeys l_first;
        NameOrder::RowKeys l_second;
        l_first.SetRank(0, 5, 2);
        l_second.SetRank(0, 5, 1);
        QVERIFY(!NameOrder::RowKeys::RankedLess(l_first, l_second, 0).has_value());
        {
            const NameOrder::RankedSort l_sort(5);
            QCOMPARE(NameOrder::RowKeys::RankedLess(l_second, l_first, 0), std::optional<bool>(true));
            QCOMPARE(NameOrder::RowKeys::RankedLess(l_first, l_second, 0), std::optional<bool>(false));
            QVERIFY(!NameOrder::RowKeys::RankedLess(l_first, l_second, 1).has_value());
            l_second.SetRank(0, 4, 1);
            QVERIFY(!NameOrder::RowKeys::RankedLess(l_first, l_second, 0).has_value());
            QVERIFY(!NameOrder::RowKeys::RankedLess(l_second, l_first, 0).has_value());
        }
        QVERIFY(!NameOrder::RowKeys::RankedLess(l_first, l_first, 0).has_value());
    }

    // Random sorts, additions, renamings and removals, some turns run between them, against a plain
    // list of names: once the sorts are over the tree reads as a sort at once of the last order asked.
    void RandomChangesAgainstAModel_data() { AddSeedRows(8); }

    void RandomChangesAgainstAModel()
    {
        QFETCH(quint32, seed);
        NameTreeSort::SetRowsSortedAtOnceForTesting(3);
        QRandomGenerator l_random(seed);
        // Names taken 1 to 3 rows a turn, or as the turn's time allows.
        NameTreeSort::SetRowsCollectedPerTurnForTesting(l_random.bounded(4));
        QTreeWidget l_tree;
        const auto l_name = [&l_random]() {
            static const char* const s_words[] = {"lark", "Lark", "wren", "Avocet", "avocet", "Box"};
            return QStringLiteral("%1 %2").arg(s_words[l_random.bounded(6)]).arg(l_random.bounded(12));
        };
        // The model: each row's name.
        std::map<const QTreeWidgetItem*, QString> l_model;
        Qt::SortOrder l_order = Qt::AscendingOrder;
        for (int l_step = 0; l_step < 200; ++l_step) {
            const int l_rows = l_tree.topLevelItemCount();
            QTreeWidgetItem* const lp_row = l_rows > 0 ? l_tree.topLevelItem(l_random.bounded(l_rows)) : nullptr;
            switch (l_random.bounded(6)) {
            case 0: {
                const QString l_added = l_name();
                l_model[AddRow(l_tree.invisibleRootItem(), l_added)] = l_added;
                break;
            }
            case 1:
                if (lp_row != nullptr) {
                    l_model[lp_row] = l_name();
                    lp_row->setText(0, l_model[lp_row]);
                }
                break;
            case 2:
                if (lp_row != nullptr) {
                    l_model.erase(lp_row);
                    delete lp_row;
                }
                break;
            case 3:
                l_order = l_random.bounded(2) ? Qt::AscendingOrder : Qt::DescendingOrder;
                NameTreeSort::Sort(&l_tree, 0, l_order, KeysOf);
                break;
            default: QCoreApplication::processEvents(); break;
            }
        }
        // Rows changed since the last sort keep their places until it ends; one last sort orders them all.
        NameTreeSort::Sort(&l_tree, 0, l_order, KeysOf);
        QTRY_VERIFY(!NameTreeSort::IsSorting(&l_tree));
        const QStringList l_names = Names(l_tree.invisibleRootItem());
        QCOMPARE(l_names, Expected(l_names, l_order));
        QStringList l_held;
        for (const auto& l_row : l_model)
            l_held << l_row.second;
        QStringList l_shown = l_names;
        l_held.sort();
        l_shown.sort();
        QCOMPARE(l_shown, l_held);
    }
};

QTEST_MAIN(TestNameTreeSort)
#include "tst_NameTreeSort.moc"
