#include <QtTest>

#include "tests/support/CutNames.h"
#include "tests/support/WidgetTesting.h"
#include "transfers/TransferQueueManager.h"
#include "ui/transfers/TransferColumns.h"
#include "ui/transfers/TransferText.h"
#include "ui/transfers/TransferValueColumns.h"
#include "ui/transfers/TransfersForm.h"

#include <QHeaderView>
#include <QTreeWidget>

// The columns of a transfer tree: titles, and widths that can hold the widest value of each kind.
class TestTransferColumns final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { CutNames::UseDesktopFont(); }

    void TreesGetTheirColumns_data()
    {
        QTest::addColumn<bool>("downloads");
        QTest::addColumn<int>("columns");
        QTest::newRow("downloads") << true << TransferColumns::kDownloadColumnCount;
        QTest::newRow("uploads, no place in line") << false << TransferColumns::kUploadColumnCount;
    }

    void TreesGetTheirColumns()
    {
        QFETCH(bool, downloads);
        QFETCH(int, columns);
        QTreeWidget l_tree;
        TransferValueColumns l_values;
        TransferColumns::SetUp(&l_tree, downloads, l_values);
        QCOMPARE(l_tree.columnCount(), columns);
        QCOMPARE(l_tree.headerItem()->text(TransfersForm::ColumnProgress), QString("Progress"));
        // Speeds read as in every other view.
        QCOMPARE(l_tree.headerItem()->text(TransfersForm::ColumnSpeed), QString("K/s"));
        QVERIFY(!l_tree.header()->sectionsMovable());
    }

    void WidestValuesFit_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("widest");
        QTest::newRow("size") << int(TransfersForm::ColumnSize) << TransferText::WidestSize();
        QTest::newRow("time left") << int(TransfersForm::ColumnTimeLeft) << TransferText::WidestTimeLeft();
        QTest::newRow("own disk error") << int(TransfersForm::ColumnStatus)
                                        << QString::fromLatin1(TransferQueueManager::kNoDiskSpaceReason).toLower();
    }

    void WidestValuesFit()
    {
        QFETCH(int, column);
        QFETCH(QString, widest);
        QTreeWidget l_tree;
        l_tree.setColumnCount(TransferColumns::kDownloadColumnCount);
        l_tree.setColumnWidth(column, ColumnFit::Width(&l_tree, column, TransferColumns::Fits().at(column)));
        const QString l_cut = ColumnCutsText(l_tree, column, widest);
        QVERIFY2(l_cut.isEmpty(), qPrintable(l_cut));
    }
};

QTEST_MAIN(TestTransferColumns)
#include "tst_TransferColumns.moc"
