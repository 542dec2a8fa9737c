// A column of values grows to the widest value offered, up to the widest of its kind, however the
// values compare in letters.
#include <QTreeWidget>
#include <QtTest>

#include "toolkit/ValueColumnFit.h"

class TestValueColumnFit final : public QObject
{
    Q_OBJECT

private slots:
    void GrowsToTheWidestOffered_data()
    {
        QTest::addColumn<QStringList>("offers");
        QTest::addColumn<QString>("widest");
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
        const ColumnFit::Column l_kind{10, ColumnFit::Content::Sample, {QString(28, 'i'), QString(20, 'W')}};
        ValueColumnFit l_fit(&l_tree, {{1, l_kind}});
        for (const QString& l_offer : offers)
            l_fit.Offer(1, l_offer);
        ColumnFit::Column l_shown{0, ColumnFit::Content::Sample, {widest}};
        QVERIFY2(l_tree.columnWidth(1) >= ColumnFit::Width(&l_tree, 1, l_shown),
                 qPrintable(QStringLiteral("%1 wide, needs %2")
                                .arg(l_tree.columnWidth(1))
                                .arg(ColumnFit::Width(&l_tree, 1, l_shown))));
    }
};

QTEST_MAIN(TestValueColumnFit)
#include "tst_ValueColumnFit.moc"
