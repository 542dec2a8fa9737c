// A column of values grows to the widest value offered, up to the widest of its kind, however the
// values compare in letters.
#include <QTreeWidget>
#include <QtTest>

#include "toolkit/ValueColumnFit.h"

#include <QHeaderView>

// Expected widths are measured with ColumnFit::Width on the same tree rather than written as
// pixels, so the checks hold for whatever font and style the machine has.
class TestValueColumnFit final : public QObject
{
    Q_OBJECT

private slots:
    void GrowsToTheWidestOffered_data()
    {
        QTest::addColumn<QStringList>("offers");
        QTest::addColumn<QString>("widest");
        // The 28 narrow letters are both longer and later in the alphabet than the 20 wide ones,
        // so a fit that compared length or text would stay at the wrong value. The next row turns
        // the order round: a narrower offer must not shrink the column.
        QTest::newRow("longer in letters first") << QStringList{QString(28, 'i'), QString(20, 'W')} << QString(20, 'W');
        QTest::newRow("wider first") << QStringList{QString(20, 'W'), QString(28, 'i')} << QString(20, 'W');
        QTest::newRow("the same again") << QStringList{QString(12, 'W'), QString(12, 'W')} << QString(12, 'W');
    }

    void GrowsToTheWidestOffered()
    {
        QFETCH(QStringList, offers);
        QFETCH(QString, widest);
        QTreeWidget l_tree;
        l_tree.setColumnCount(2);
        l_tree.setHeaderLabels({QStringLiteral("Name"), QStringLiteral("St")});
        // Both strings are samples of the kind, so the limit on growth lies at or above each
        // offer.
        const ColumnFit::Column l_kind{10, ColumnFit::Content::Sample, {QString(28, 'i'), QString(20, 'W')}};
        ValueColumnFit l_fit(&l_tree, {{1, l_kind}});
        for (const QString& l_offer : offers)
            l_fit.Offer(1, l_offer);
        // Measures the column as if the widest offer were its only sample; the real column must be
        // at least that wide.
        ColumnFit::Column l_shown{0, ColumnFit::Content::Sample, {widest}};
        QVERIFY2(l_tree.columnWidth(1) >= ColumnFit::Width(&l_tree, 1, l_shown),
                 qPrintable(QStringLiteral("%1 wide, needs %2")
                                .arg(l_tree.columnWidth(1))
                                .arg(ColumnFit::Width(&l_tree, 1, l_shown))));
    }

    // The title keeps room for the sort indicator only while the list is sorted by the column; a
    // value wider than the title keeps its width either way, and a width someone else set stays.
    void TitleMakesRoomForTheSortIndicatorOnlyWhenSorted_data()
    {
        QTest::addColumn<QString>("offer");
        QTest::addColumn<bool>("userWidth");
        QTest::newRow("a short value") << QStringLiteral("20") << false;
        // Here the value, not the title, decides the width, so sorting by the column should change
        // nothing.
        QTest::newRow("a value wider than the sorted title") << QString(20, 'W') << false;
        QTest::newRow("a width the user set") << QStringLiteral("20") << true;
    }

    void TitleMakesRoomForTheSortIndicatorOnlyWhenSorted()
    {
        QFETCH(QString, offer);
        QFETCH(bool, userWidth);
        QTreeWidget l_tree;
        l_tree.setColumnCount(2);
        l_tree.setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Users")});
        l_tree.setSortingEnabled(true);
        // Sorting starts on the other column, so the first width is taken without the indicator in
        // column 1.
        l_tree.sortByColumn(0, Qt::AscendingOrder);
        const ColumnFit::Column l_kind{10, ColumnFit::Content::Sample, {QString(20, 'W')}};
        ValueColumnFit l_fit(&l_tree, {{1, l_kind}});
        l_fit.Offer(1, offer);
        // The width column 1 needs for this offer, with or without room for the sort indicator.
        const auto l_need = [&](bool i_sorted) {
            ColumnFit::Column l_shown{0, ColumnFit::Content::Sample, {offer}};
            l_shown.m_sortIndicator = i_sorted;
            return ColumnFit::Width(&l_tree, 1, l_shown);
        };
        // Set after the offer, so it replaces the fitted width; 200 must then survive both changes
        // of sorting below.
        if (userWidth)
            l_tree.setColumnWidth(1, 200);
        const int l_unsorted = l_tree.columnWidth(1);
        l_tree.sortByColumn(1, Qt::DescendingOrder);
        const int l_sorted = l_tree.columnWidth(1);
        l_tree.sortByColumn(0, Qt::AscendingOrder);
        const int l_again = l_tree.columnWidth(1);
        if (userWidth) {
            QCOMPARE(QList<int>({l_unsorted, l_sorted, l_again}), QList<int>({200, 200, 200}));
            return;
        }
        QCOMPARE(l_unsorted, l_need(false));
        QCOMPARE(l_sorted, l_need(true));
        // The room for the indicator is given back once another column is sorted.
        QCOMPARE(l_again, l_unsorted);
        // Guards against a check that proves nothing. For "20", two characters, the indicator must
        // really add width; the value of 20 letters is let off, since both widths may be equal
        // there.
        QVERIFY(l_need(false) < l_need(true) || offer.size() > 2);
    }
};

QTEST_MAIN(TestValueColumnFit)
#include "tst_ValueColumnFit.moc"
