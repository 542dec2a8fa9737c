#include <QHeaderView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

#include "tests/support/CountingDelegate.h"
#include "toolkit/ColumnFit.h"

using TestSupport::CountingDelegate;

namespace {

enum Column
{
    ColumnUser,
    ColumnFolder,
    ColumnFile,
    ColumnSize,
    ColumnCount
};

using Change = std::function<void(QTreeWidget&)>;

// Users over their folders over their files, as the transfers list shows them: the file's name
// fills the view, the user and the folder columns give way, the folder is cut at its end.
std::unique_ptr<QTreeWidget> NewTree(const Change& i_before)
{
    auto lp_tree = std::make_unique<QTreeWidget>();
    lp_tree->setColumnCount(ColumnCount);
    lp_tree->setHeaderLabels(
        {QStringLiteral("User"), QStringLiteral("Folder"), QStringLiteral("File"), QStringLiteral("Size")});
    for (int l_user = 0; l_user < 2; ++l_user) {
        auto* lp_user = new QTreeWidgetItem(lp_tree.get(), {QStringLiteral("user %1").arg(l_user)});
        auto* lp_folder = new QTreeWidgetItem(lp_user);
        lp_folder->setText(ColumnFolder, QStringLiteral("album %1/artist/music").arg(l_user));
        for (int l_file = 0; l_file < 3; ++l_file) {
            auto* lp_file = new QTreeWidgetItem(lp_folder);
            lp_file->setText(ColumnFile, QStringLiteral("%1 - track.mp3").arg(l_file, 2, 10, QChar('0')));
            lp_file->setText(ColumnSize, QStringLiteral("3.6 MB"));
        }
    }
    lp_tree->expandAll();
    lp_tree->resize(900, 400);
    lp_tree->show();
    if (!QTest::qWaitForWindowExposed(lp_tree.get()))
        return nullptr;
    if (i_before)
        i_before(*lp_tree);
    ColumnFit::SetNameColumns(lp_tree.get(), ColumnFile, {ColumnUser, ColumnFile}, {ColumnUser, ColumnFolder},
                              ColumnSize);
    ColumnFit::SetReversedPathColumns(lp_tree.get(), {ColumnFolder});
    return lp_tree;
}

QTreeWidgetItem* FirstFile(QTreeWidget& io_tree)
{
    return io_tree.topLevelItem(0)->child(0)->child(0);
}

QTreeWidgetItem* LastFolder(QTreeWidget& io_tree)
{
    return io_tree.topLevelItem(1)->child(0);
}

QString Widths(const QTreeWidget& i_tree)
{
    QStringList l_widths;
    for (int l_column = 0; l_column < ColumnCount; ++l_column)
        l_widths << QString::number(i_tree.columnWidth(l_column));
    return l_widths.join(QLatin1Char(' '));
}

const QString kLongName = QStringLiteral("harbour lighthouse master recordings disc 1 - 01 - the harbour at dawn "
                                         "(remastered 2019 edition with the bonus live takes).flac");
const QString kLongFolder = QStringLiteral("the complete harbour lighthouse sessions recorded live/artist/music");

// One folder of many files under one user, the file column at first too wide for the view, so that
// the view scrolls sideways until the fit narrows it; i_longRow's name, if any, is long.
std::unique_ptr<QTreeWidget> NewLongTree(int i_rows, int i_longRow, int i_precision, QSize i_size)
{
    auto lp_tree = std::make_unique<QTreeWidget>();
    lp_tree->setUniformRowHeights(true);
    lp_tree->setColumnCount(ColumnCount);
    lp_tree->header()->setResizeContentsPrecision(i_precision);
    auto* lp_user = new QTreeWidgetItem(lp_tree.get(), {QStringLiteral("user")});
    auto* lp_folder = new QTreeWidgetItem(lp_user);
    lp_folder->setText(ColumnFolder, QStringLiteral("album/artist/music"));
    for (int l_file = 0; l_file < i_rows; ++l_file) {
        auto* lp_file = new QTreeWidgetItem(lp_folder);
        lp_file->setText(ColumnFile, l_file == i_longRow ? kLongName : QStringLiteral("%1 - track.mp3").arg(l_file));
        lp_file->setText(ColumnSize, QStringLiteral("3.6 MB"));
    }
    lp_tree->expandAll();
    lp_tree->setColumnWidth(ColumnFile, 3000);
    lp_tree->resize(i_size);
    // The file column fills the view, its names measured by the counting delegate.
    lp_tree->setItemDelegateForColumn(ColumnFile, new CountingDelegate(lp_tree.get()));
    ColumnFit::SetNameColumns(lp_tree.get(), ColumnFile, {ColumnUser}, {ColumnUser, ColumnFolder}, ColumnSize);
    ColumnFit::SetReversedPathColumns(lp_tree.get(), {ColumnFolder});
    lp_tree->show();
    if (!QTest::qWaitForWindowExposed(lp_tree.get()))
        return nullptr;
    QCoreApplication::processEvents();
    return lp_tree;
}

}

Q_DECLARE_METATYPE(Change)

// The widths the name column's fit gives after the rows changed: the same as a fit made for the
// changed rows from the start, whatever it measured before.
class TestNameColumnFit final : public QObject
{
    Q_OBJECT

private slots:
    void init() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

    void AFitAfterTheRowsChangedMeasuresThemAgain_data()
    {
        // Whether the last user's last file has a long name before the change.
        QTest::addColumn<bool>("longLast");
        QTest::addColumn<Change>("change");
        QTest::newRow("a name grows") << false << Change([](QTreeWidget& io_tree) {
            FirstFile(io_tree)->setText(ColumnFile, kLongName);
        });
        // A model that says only that the rows changed, every role of them.
        QTest::newRow("a name grows, told with no roles") << false << Change([](QTreeWidget& io_tree) {
            QAbstractItemModel* const lp_model = io_tree.model();
            const bool l_blocked = lp_model->blockSignals(true);
            FirstFile(io_tree)->setText(ColumnFile, kLongName);
            lp_model->blockSignals(l_blocked);
            // The first user's folder's first file.
            const QModelIndex l_changed = lp_model->index(0, ColumnFile, lp_model->index(0, 0, lp_model->index(0, 0)));
            emit lp_model->dataChanged(l_changed, l_changed);
        });
        QTest::newRow("a nearest folder grows") << false << Change([](QTreeWidget& io_tree) {
            io_tree.topLevelItem(0)->child(0)->setText(ColumnFolder, kLongFolder);
        });
        QTest::newRow("a long name added") << false << Change([](QTreeWidget& io_tree) {
            (new QTreeWidgetItem(io_tree.topLevelItem(0)->child(0)))->setText(ColumnFile, kLongName + kLongName);
        });
        QTest::newRow("the long name removed") << true << Change([](QTreeWidget& io_tree) {
            delete LastFolder(io_tree)->takeChild(LastFolder(io_tree)->childCount() - 1);
        });
        QTest::newRow("the long name's row hidden") << true << Change([](QTreeWidget& io_tree) {
            LastFolder(io_tree)->child(LastFolder(io_tree)->childCount() - 1)->setHidden(true);
        });
        QTest::newRow("the long name's user collapsed")
            << true << Change([](QTreeWidget& io_tree) { io_tree.topLevelItem(1)->setExpanded(false); });
    }

    void AFitAfterTheRowsChangedMeasuresThemAgain()
    {
        QFETCH(bool, longLast);
        QFETCH(Change, change);
        const auto l_longLast = [&](QTreeWidget& io_tree) {
            if (longLast)
                LastFolder(io_tree)->child(LastFolder(io_tree)->childCount() - 1)->setText(ColumnFile, kLongName);
        };
        const auto l_changed = [&](QTreeWidget& io_tree) {
            l_longLast(io_tree);
            change(io_tree);
        };
        const std::unique_ptr<QTreeWidget> lp_tree = NewTree(l_longLast);
        QVERIFY(lp_tree);
        const std::unique_ptr<QTreeWidget> lp_fresh = NewTree(l_changed);
        QVERIFY(lp_fresh);

        change(*lp_tree);
        // A column of values widening, as one does for a wider value, fits the others again.
        for (QTreeWidget* lp_view : {lp_tree.get(), lp_fresh.get()}) {
            QCoreApplication::processEvents();
            lp_view->setColumnWidth(ColumnSize, lp_view->columnWidth(ColumnSize) + 7);
        }
        QCOMPARE(Widths(*lp_tree), Widths(*lp_fresh));
    }

    // The view grows by the horizontal scroll bar once the fit has made the columns fit: the names
    // were measured on the rows about the view, the new row in view among them.
    void TheNamesAreMeasuredOnceWhenTheScrollBarGoes()
    {
        const int l_rows = 3000;
        const std::unique_ptr<QTreeWidget> lp_tree = NewLongTree(l_rows, -1, 1000, QSize(900, 400));
        QVERIFY(lp_tree);
        QTRY_VERIFY(!lp_tree->horizontalScrollBar()->isVisible());
        const auto* lp_counting = static_cast<CountingDelegate*>(lp_tree->itemDelegateForColumn(ColumnFile));
        // One measuring asks for a thousand names; the rows' height asks for a name or two more.
        const int l_once = lp_tree->header()->resizeContentsPrecision();
        QVERIFY(lp_counting->m_measured >= l_once);
        QVERIFY2(lp_counting->m_measured < 2 * l_once, qPrintable(QString::number(lp_counting->m_measured)));
    }

    // A view grown past the rows measured about it measures them again: the long name now in view
    // keeps the width it needs, as in a view made that tall.
    void AViewGrownPastTheRowsMeasuredMeasuresAgain()
    {
        // Twenty rows measured about a view of a few rows a hundred rows down; the long name is a
        // dozen rows below its top, beyond them.
        const int l_top = 100;
        const int l_longRow = l_top + 12;
        const auto l_scrolled = [&](QSize i_size) {
            std::unique_ptr<QTreeWidget> lp_tree = NewLongTree(300, l_longRow, 20, i_size);
            if (lp_tree) {
                lp_tree->scrollToItem(lp_tree->topLevelItem(0)->child(0)->child(l_top),
                                      QAbstractItemView::PositionAtTop);
                // A column of values widening fits the others to the rows now in view.
                lp_tree->setColumnWidth(ColumnSize, lp_tree->columnWidth(ColumnSize) + 7);
            }
            return lp_tree;
        };
        const std::unique_ptr<QTreeWidget> lp_tree = l_scrolled(QSize(900, 150));
        QVERIFY(lp_tree);
        const std::unique_ptr<QTreeWidget> lp_fresh = l_scrolled(QSize(900, 700));
        QVERIFY(lp_fresh);
        const QString l_short = Widths(*lp_tree);

        lp_tree->resize(900, 700);
        QTRY_COMPARE(lp_tree->viewport()->height(), lp_fresh->viewport()->height());
        QCOMPARE(lp_tree->indexAt(QPoint(0, 0)).row(), lp_fresh->indexAt(QPoint(0, 0)).row());
        QCOMPARE(Widths(*lp_tree), Widths(*lp_fresh));
        QVERIFY(Widths(*lp_tree) != l_short);
    }
};

QTEST_MAIN(TestNameColumnFit)
#include "tst_NameColumnFit.moc"
