#include <QHeaderView>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

#include "toolkit/ColumnFit.h"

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
};

QTEST_MAIN(TestNameColumnFit)
#include "tst_NameColumnFit.moc"
