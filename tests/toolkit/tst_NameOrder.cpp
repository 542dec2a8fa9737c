/*
 * Checks that two names compared directly and compared through their prebuilt keys come out in the
 * same order, then that path keys and tree rows follow it too. A table of name pairs feeds one
 * test, which asks each pair in both directions. The other two sort a list of paths and a small
 * tree whose row text changes between comparisons.
 */
#include <QtTest>

#include "toolkit/NameOrder.h"
#include "toolkit/TreeWidgetItem.h"

#include <algorithm>

// Names in the order people read them: case-blind, numbers by value, a path part by part.
class TestNameOrder final : public QObject
{
    Q_OBJECT

private slots:
    void Order_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("less");
        // Both flags false means the names tie; both true cannot occur in the strict order that
        // sorting needs.
        QTest::addColumn<bool>("greater");
        QTest::newRow("small letter before capital of a later letter") << "apple"
                                                                       << "Banana" << true << false;
        QTest::newRow("capital after small of an earlier letter") << "Fig"
                                                                  << "apple" << false << true;
        QTest::newRow("same word in other case") << "Apple"
                                                 << "apple" << false << false;
        QTest::newRow("2 before 10") << "Artist 2"
                                     << "Artist 10" << true << false;
        QTest::newRow("11 after 10") << "Artist 11"
                                     << "Artist 10" << false << true;
        QTest::newRow("0 before 1") << "Box 0"
                                    << "Box 1" << true << false;
        // Digit by digit, 100 would come first, its second digit 0 being below 1; by value 100 is
        // above 11.
        QTest::newRow("100 after 11") << "Artist 100"
                                      << "Artist 11" << false << true;
        QTest::newRow("accent beside its letter") << "\u00e9t\u00e9"
                                                  << "ferry" << true << false;
        QTest::newRow("equal") << "x"
                               << "x" << false << false;
    }

    void Order()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, less);
        QFETCH(bool, greater);
        QCOMPARE(NameOrder::Less(first, second), less);
        QCOMPARE(NameOrder::Less(second, first), greater);
        // Only the sign of compare counts, and it must agree with Less, or a sort by keys would
        // order names differently.
        QCOMPARE(NameOrder::Key(first).compare(NameOrder::Key(second)) < 0, less);
        QCOMPARE(NameOrder::Key(second).compare(NameOrder::Key(first)) < 0, greater);
    }

    // Part by part: a folder's subfolders follow it before a sibling whose name goes on, and numbers
    // count at every level.
    void PathsSortPartByPart()
    {
        // By code unit a space (32) is below a backslash (92), which would put "Music 1" ahead of
        // "Music\box 1". By parts, "Music" ends before "Music 1", so its whole subtree comes
        // first.
        QStringList l_paths{"Music\\Box 10", "Music\\Box 2\\b", "Music",          "Music\\Box 2",
                            "Music\\box 1",  "Music 1",         "Music\\Box 2\\A"};
        std::vector<std::pair<NameOrder::PathKey, QString>> l_keyed;
        for (const QString& l_path : l_paths)
            l_keyed.emplace_back(NameOrder::PathKey(l_path, QLatin1Char('\\')), l_path);
        // Only the keys are compared. std::sort may reorder ties, but no two of these paths tie,
        // so the result is fixed.
        std::sort(l_keyed.begin(), l_keyed.end(),
                  [](const auto& i_first, const auto& i_second) { return i_first.first < i_second.first; });
        QStringList l_sorted;
        for (const auto& l_entry : l_keyed)
            l_sorted << l_entry.second;
        QCOMPARE(l_sorted, QStringList({"Music", "Music\\box 1", "Music\\Box 2", "Music\\Box 2\\A", "Music\\Box 2\\b",
                                        "Music\\Box 10", "Music 1"}));
    }

    // A row's key is made once and made again when its text changes.
    void ARowsKeyFollowsItsText()
    {
        QTreeWidget l_tree;
        auto* lp_first = new TreeWidgetItem(&l_tree);
        auto* lp_second = new TreeWidgetItem(&l_tree);
        lp_first->setText(0, "track 10");
        lp_second->setText(0, "Track 9");
        QVERIFY(*lp_second < *lp_first);
        // A key still standing for "Track 9" would keep this row first, since 9 is below 10; with
        // 11 the order turns round.
        lp_second->setText(0, "track 11");
        QVERIFY(*lp_first < *lp_second);
        l_tree.sortItems(0, Qt::AscendingOrder);
        QCOMPARE(l_tree.topLevelItem(0)->text(0), QString("track 10"));
    }
};

QTEST_MAIN(TestNameOrder)
#include "tst_NameOrder.moc"
