#include <QtTest>

#include "tests/support/ViewManagers.h"
#include "ui/transfers/TransferColumns.h"
#include "ui/transfers/TransferProgressDelegate.h"
#include "ui/transfers/TransferRow.h"
#include "ui/transfers/TransferStatusColors.h"
#include "ui/transfers/TransferText.h"
#include "ui/transfers/TransferTree.h"
#include "ui/transfers/TransferValueColumns.h"
#include "ui/transfers/TransfersForm.h"

#include <QPaintEvent>
#include <QSignalSpy>
#include <QTreeWidget>

namespace {

// Counts the paints of a whole view.
class PaintCounter final : public QObject
{
public:
    explicit PaintCounter(QWidget* ip_viewport)
        : mp_viewport(ip_viewport)
    {
        ip_viewport->installEventFilter(this);
    }

    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override
    {
        if (ip_watched == mp_viewport && ip_event->type() == QEvent::Paint &&
            static_cast<QPaintEvent*>(ip_event)->region().contains(mp_viewport->rect()))
            ++m_whole;
        return false;
    }

    QWidget* mp_viewport = nullptr;
    int m_whole = 0;
};

}

// One tree of the Transfers tab alone, with no form around it: the rows it makes from the entries
// it is given, the sums of its group rows, and what it says when an entry's status changes.
class TestTransferTree final : public QObject
{
    Q_OBJECT

    TestSupport::ViewManagers m_managers;
    QTreeWidget m_widget;
    TransferValueColumns m_values;
    TransferTree* mp_tree = nullptr;

    ItemPtr Entry(const char* ip_user, const char* ip_folder, const char* ip_file, qint64 i_size)
    {
        const ItemPtr l_entry = d["download_entry"]->NewItem();
        l_entry += d["user"]->GetItem(Value(ip_user));
        l_entry += d["file_name"]->GetItem(Value(ip_file));
        l_entry += d["remote_folder"]->GetItem(Value(ip_folder));
        l_entry += d["file_size"]->GetItem(Value(static_cast<long long>(i_size)));
        mp_tree->AddEntry(l_entry, l_entry["user"], l_entry["remote_folder"], QString::fromLatin1(ip_file), i_size);
        return l_entry;
    }

    void SetStatus(ItemPtr i_entry, const char* ip_word)
    {
        const ItemPtr l_status = d["download_entry_status"]->GetItem(Value(ip_word));
        i_entry.Disconnect("download_entry_status");
        i_entry += l_status;
        mp_tree->ChangeStatus(i_entry, l_status);
    }

    void Report(ItemPtr i_entry, qint64 i_done, qint32 i_speed)
    {
        if (i_entry["write_position"].IsNull())
            i_entry += d["write_position"]->GetItem(Value(new qint64(0)));
        if (i_entry["bytes_per_second"].IsNull())
            i_entry += d["bytes_per_second"]->GetItem(Value(new qint32(0)));
        *i_entry["write_position"].AsPtr<qint64>() = i_done;
        *i_entry["bytes_per_second"].AsPtr<qint32>() = i_speed;
        mp_tree->ShowProgress(i_entry);
    }

    static QString Bar(QTreeWidgetItem* ip_row)
    {
        return ip_row->data(TransfersForm::ColumnProgress, TransferProgressDelegate::ProgressTextRole).toString();
    }

private slots:
    void initTestCase()
    {
        TransferTree::DeclareTypes(TransferTree::Downloads());
        m_widget.setColumnCount(TransferColumns::kDownloadColumnCount);
        m_values.Attach(true, &m_widget, TransferColumns::Fits());
        mp_tree = new TransferTree(TransferTree::Downloads(), &m_widget, m_values);
    }

    void cleanup()
    {
        for (const ItemPtr& l_entry : d["download_entry"]->GetItems()) {
            mp_tree->RemoveEntry(l_entry);
            l_entry.Remove();
        }
    }

    // One row per entry under its folder's and user's; rows that lose their last entry go.
    void RowsFollowTheirEntries()
    {
        const ItemPtr l_first = Entry("bob", "music\\a", "1.mp3", 1000);
        const ItemPtr l_second = Entry("bob", "music\\a", "2.mp3", 1000);
        const ItemPtr l_other = Entry("bob", "music\\b", "3.mp3", 1000);
        QCOMPARE(m_widget.topLevelItemCount(), 1);
        QTreeWidgetItem* const lp_user = m_widget.topLevelItem(0);
        QCOMPARE(lp_user->childCount(), 2);
        QCOMPARE(mp_tree->EntriesOf(lp_user).Size(), size_t(3));
        QCOMPARE(mp_tree->UserOf(mp_tree->RowsOf(l_second).mp_file).AsString(), QString("bob"));
        QCOMPARE(mp_tree->EntryOf(mp_tree->RowsOf(l_second).mp_file), l_second);
        QCOMPARE(mp_tree->RowsOf(l_first).mp_file->text(TransfersForm::ColumnSize), QString("1000 B"));

        mp_tree->RemoveEntry(l_other);
        QCOMPARE(lp_user->childCount(), 1);
        mp_tree->RemoveEntry(l_first);
        mp_tree->RemoveEntry(l_second);
        QCOMPARE(m_widget.topLevelItemCount(), 0);
    }

    // The folder row's bar adds up its entries' reports; a download that finishes says so once.
    void GroupRowsAddUpTheirEntries()
    {
        const ItemPtr l_first = Entry("carol", "video", "a.mkv", 4096);
        const ItemPtr l_second = Entry("carol", "video", "b.mkv", 4096);
        SetStatus(l_first, "downloading");
        SetStatus(l_second, "queued");
        Report(l_first, 2048, 1024);
        QTreeWidgetItem* const lp_folder = mp_tree->RowsOf(l_first).mp_folder;
        QCOMPARE(Bar(lp_folder), TransferText::ProgressText(2048, 25.0));
        QCOMPARE(lp_folder->text(TransfersForm::ColumnTimeLeft), TransferText::TimeLeftText(6));

        QSignalSpy l_completed(mp_tree, &TransferTree::Completed);
        Report(l_first, 4096, 1024);
        SetStatus(l_first, "complete");
        QCOMPARE(l_completed.count(), 1);
        QCOMPARE(Bar(lp_folder), TransferText::ProgressText(4096, 50.0));
        // The last run ended: no time left on the folder row.
        QCOMPARE(lp_folder->text(TransfersForm::ColumnTimeLeft), QString());
        lp_folder->setExpanded(false);
        mp_tree->OnItemCollapsed(lp_folder);
        QCOMPARE(lp_folder->text(TransfersForm::ColumnStatus), QString("queued"));
    }

    // A folder with one file complete and one that is not: its folder and user rows count what is
    // done and what waits, and read as waiting, not failed, while nothing failed.
    void GroupRowsCountWhatIsDoneAndWhatWaits_data()
    {
        QTest::addColumn<QStringList>("secondStatuses");
        QTest::addColumn<QString>("groupWord");
        QTest::addColumn<double>("percent");

        // Refused for the user's queue limit, then queued again to wait for its turn.
        QTest::newRow("queued again after a refusal") << QStringList{"denied", "queued"} << "queued" << 25.0;
        // Cut off by its user leaving: asked for again when he is back.
        QTest::newRow("waiting for its user") << QStringList{"downloading", "aborted"} << "queued" << 25.0;
        // Refused for good: what is left to get is done.
        QTest::newRow("refused") << QStringList{"denied"} << "denied" << 100.0;
    }

    void GroupRowsCountWhatIsDoneAndWhatWaits()
    {
        QFETCH(QStringList, secondStatuses);
        QFETCH(QString, groupWord);
        QFETCH(double, percent);
        const ItemPtr l_first = Entry("gus", "album", "a.flac", 1000);
        const ItemPtr l_second = Entry("gus", "album", "b.flac", 3000);
        SetStatus(l_second, "denied");
        SetStatus(l_first, "downloading");
        Report(l_first, 1000, 100);
        SetStatus(l_first, "complete");
        const TransferTree::FileRows l_rows = mp_tree->RowsOf(l_first);
        QCOMPARE(Bar(l_rows.mp_folder), TransferText::ProgressText(1000, 100.0));

        for (const QString& l_status : secondStatuses)
            SetStatus(l_second, qPrintable(l_status));

        QCOMPARE(Bar(l_rows.mp_folder), TransferText::ProgressText(1000, percent));
        const QBrush l_brush = TransferStatusColors::BrushOf(TransferStatusColors::SettingOf(groupWord));
        for (QTreeWidgetItem* const lp_group :
             {static_cast<QTreeWidgetItem*>(l_rows.mp_folder), static_cast<QTreeWidgetItem*>(l_rows.mp_user)}) {
            QCOMPARE(lp_group->foreground(TransfersForm::ColumnStatus).color().name(), l_brush.color().name());
            lp_group->setExpanded(false);
            mp_tree->OnItemCollapsed(lp_group);
            QCOMPARE(lp_group->text(TransfersForm::ColumnStatus), groupWord);
        }
    }

    // The reports of a turn reach the screen: a view painted whole after them needs no more, but
    // one painted in part, or reported to again after its paint, is painted whole once more.
    void ReportsReachTheScreen_data()
    {
        // What the view paints after the report: nothing, a corner or all of it.
        QTest::addColumn<QRect>("painted");
        QTest::addColumn<bool>("reportAgain");
        QTest::addColumn<int>("wholePaints");
        QTest::newRow("not painted in the turn") << QRect() << false << 1;
        QTest::newRow("painted in part") << QRect(0, 0, 10, 10) << false << 1;
        QTest::newRow("reported again after a whole paint") << QRect(0, 0, 800, 300) << true << 2;
    }

    void ReportsReachTheScreen()
    {
        QFETCH(QRect, painted);
        QFETCH(bool, reportAgain);
        QFETCH(int, wholePaints);
        m_widget.resize(800, 300);
        m_widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_widget));
        const ItemPtr l_entry = Entry("alice", "music\\album", "01 - track.mp3", 1000);
        SetStatus(l_entry, "downloading");
        // A first report widens the columns of values; the later ones, with less time left, do not.
        Report(l_entry, 50, 10);
        PaintCounter l_settled(m_widget.viewport());
        QTRY_VERIFY(l_settled.m_whole > 0);
        PaintCounter l_painted(m_widget.viewport());

        Report(l_entry, 100, 10);
        if (painted.isValid())
            m_widget.viewport()->repaint(painted);
        if (reportAgain)
            Report(l_entry, 200, 10);
        QTRY_COMPARE(l_painted.m_whole, wholePaints);
        m_widget.hide();
    }
};

QTEST_MAIN(TestTransferTree)
#include "tst_TransferTree.moc"
