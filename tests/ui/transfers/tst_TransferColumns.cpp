/*
 * Checks the column set-up of the download and upload trees without a form or a store around them.
 * Column counts and titles are read back from a bare tree after SetUp(). The width tests take the
 * longest text a column must show and ask whether it would be cut, once with widths worked out
 * directly from Fits() and once after a value has been offered through TransferValueColumns.
 */
#include <QtTest>

#include "tests/support/CutNames.h"
#include "tests/support/WidgetTesting.h"
#include "transfers/TransferQueueManager.h"
#include "ui/transfers/TransferColumns.h"
#include "ui/transfers/TransferProgressDelegate.h"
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
    // Column widths follow from the font's metrics, so the font is settled before the first tree
    // is built.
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
        // Lower-cased before measuring, because capitals and small letters differ in width.
        QTest::newRow("own disk error") << int(TransfersForm::ColumnStatus)
                                        << QString::fromLatin1(TransferQueueManager::kNoDiskSpaceReason).toLower();
        QTest::newRow("not connected") << int(TransfersForm::ColumnStatus) << QStringLiteral("queued (not connected)");
        QTest::newRow("shared folder gone")
            << int(TransfersForm::ColumnStatus) << QStringLiteral("local error: folder gone");
        QTest::newRow("no longer shared")
            << int(TransfersForm::ColumnStatus) << QStringLiteral("no longer shared (file read error.)");
    }

    void WidestValuesFit()
    {
        QFETCH(int, column);
        QFETCH(QString, widest);
        QTreeWidget l_tree;
        // The columns must exist before a width can be set on one. The download count is used so
        // that the column indexes of the rows above are valid.
        l_tree.setColumnCount(TransferColumns::kDownloadColumnCount);
        l_tree.setColumnWidth(column, ColumnFit::Width(&l_tree, column, TransferColumns::Fits().at(column)));
        // Gives back an empty string when the text fits, otherwise a description that becomes the
        // failure message.
        const QString l_cut = ColumnCutsText(l_tree, column, widest);
        QVERIFY2(l_cut.isEmpty(), qPrintable(l_cut));
    }

    // On its way to 2.9 GB a count reads in megabytes, with more digits than the size: the progress
    // column of either tree holds that text whole, also for an upload alone in its tree.
    void ProgressOnItsWayFits_data()
    {
        QTest::addColumn<bool>("downloads");
        QTest::newRow("downloads") << true;
        QTest::newRow("uploads") << false;
    }

    void ProgressOnItsWayFits()
    {
        QFETCH(bool, downloads);
        QTreeWidget l_tree;
        TransferValueColumns l_values;
        TransferColumns::SetUp(&l_tree, downloads, l_values);
        // The offered size is what widens the column: 3113851289 bytes is 2.9 GB. The tree has no
        // rows, so the width cannot come from a painted cell.
        l_values.OfferValue(downloads, TransfersForm::ColumnProgress, 3113851289LL);
        // 1073217536 bytes is 1023.5 times 1048576, just short of 1 GB, so the count still reads
        // in megabytes with four digits before the point. That is 34.5% of the offered size.
        const QString l_shown = TransferText::ProgressText(1073217536, 34.5);
        QCOMPARE(l_shown, QStringLiteral("1023.5 MB (34.5%)"));
        const QRect l_cell(0, 0, l_tree.columnWidth(TransfersForm::ColumnProgress), 20);
        // The text has less room than the column: the bar is laid out inside the cell, and a
        // margin is kept on both sides of the text.
        const int l_room =
            TransferProgressDelegate::BarRect(l_cell).width() - 2 * TransferProgressDelegate::kTextMargin;
        // Text that fits comes back unchanged, so equality means nothing was shortened.
        QCOMPARE(TransferProgressDelegate::FittedText(l_shown, l_tree.fontMetrics(), l_room), l_shown);
    }
};

QTEST_MAIN(TestTransferColumns)
#include "tst_TransferColumns.moc"
