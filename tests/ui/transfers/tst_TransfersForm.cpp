/*
 * Runs a client with its Transfers page and checks what the download and upload trees show as the
 * entries in the store change. A test makes entries through the shared mp_client, moves them on
 * with progress reports, status changes or calls to transferQueueManager, and compares the cells
 * of the rows with expected words and numbers. The client is started once and emptied after each
 * test and data row. Some tests also change a user's online mark, the disk space probe, a colour
 * setting or a column's delegate, and put it back themselves. QCOMPARE and QVERIFY return from the
 * function when they fail, so values are often read first and compared once such state is
 * restored.
 */
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>
#include <QScopeGuard>
#include <QtTest>

#include "tests/support/AlbumNames.h"
#include "tests/support/CountingDelegate.h"
#include "tests/support/CutNames.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WidgetTesting.h"
#include "tests/ui/transfers/TransfersTesting.h"
#include "server/ServerReach.h"
#include "toolkit/NameColumnFit.h"
#include "transfers/DiskSpace.h"
#include "transfers/TransferQueueManager.h"
#include "ui/transfers/TransferProgressDelegate.h"
#include "ui/transfers/TransferStatusColors.h"
#include "ui/transfers/TransferText.h"

#include <utility>

using namespace TransfersTesting;

using TestSupport::CountingDelegate;

namespace {

// Adds up the regions painted on the object it filters.
class PaintRecorder final : public QObject
{
public:
    // The region is held by reference and must outlive the recorder. The test declares it first,
    // and can empty it between reports while the recorder goes on adding to it.
    explicit PaintRecorder(QRegion& o_painted)
        : m_painted(o_painted)
    {}

    // Adds the region of a paint event in the coordinates of the watched widget. On a tree's
    // viewport these are the coordinates in which visualItemRect() answers, so the two can be
    // compared directly.
    bool eventFilter(QObject*, QEvent* ip_event) override
    {
        if (ip_event->type() == QEvent::Paint)
            m_painted += static_cast<QPaintEvent*>(ip_event)->region();
        // False passes the event on. With true the watched widget would never get its paint events
        // and would stay blank.
        return false;
    }

private:
    QRegion& m_painted;
};

}

// The Transfers tab's trees: rows made from the store's entries, grouped by user and folder and
// removed with them; status words, colours, progress bars, time left, speed and the tab title.
class TestTransfersForm final : public QObject, private TransfersFormPage
{
    Q_OBJECT

private slots:
    void initTestCase() { StartClient(); }
    // The client goes after the last test, while the application object that QTEST_MAIN makes
    // still exists, as widgets need it.
    void cleanupTestCase() { mp_client.reset(); }
    // QtTest calls this after each test function and after each data row. Tests rely on it when
    // they count top-level rows or take topLevelItem(0) as their own user row.
    void cleanup() { mp_client->Clear(); }

    void AddingARowTwiceMakesOneRow()
    {
        // Download() has already brought the entry into the tree. The next two calls offer it
        // again, first by itself and then through the handler for a loaded queue; the form has to
        // recognise the row it has, or the outline would list a.mp3 twice.
        const ItemPtr l_entry = mp_client->Download("bob", "music", "a.mp3", 1234567, "queued");
        mp_client->Form().OnDownloadEntryAdded(l_entry);
        mp_client->Form().OnTransfersLoaded();
        QCOMPARE(Outline(Downloads()), QStringList({"bob", "  music", "    a.mp3"}));
        // 1234567 / 1048576 is 1.18, shown with one decimal.
        QCOMPARE(DownloadRow(l_entry)->text(TransfersForm::ColumnSize), QString("1.2 MB"));
    }

    void RemovingTheLastFileRemovesItsEmptyRows()
    {
        // Bob and carol both have a folder music\a. Taking away bob's file there must leave
        // carol's row of the same name, since a folder row belongs to one user.
        const ItemPtr l_first = mp_client->Download("bob", "music\\a", "1.mp3", 10, "queued");
        const ItemPtr l_second = mp_client->Download("bob", "music\\b", "2.mp3", 10, "queued");
        const ItemPtr l_other = mp_client->Download("carol", "music\\a", "3.mp3", 10, "queued");
        // Folder rows read from the innermost folder outwards: music\b is shown as b/music.
        QCOMPARE(Outline(Downloads()), QStringList({"bob", "  a/music", "    1.mp3", "  b/music", "    2.mp3", "carol",
                                                    "  a/music", "    3.mp3"}));
        transferQueueManager->RemoveDownload(l_first);
        QCOMPARE(Outline(Downloads()),
                 QStringList({"bob", "  b/music", "    2.mp3", "carol", "  a/music", "    3.mp3"}));
        // The store keeps nodes of its own for the rows, and they have to go with them. Of three
        // folder nodes two are left, b/music of bob and a/music of carol.
        QCOMPARE(d["download_list_folder_node"]->GetItems().Size(), size_t(2));
        transferQueueManager->RemoveDownload(l_second);
        QCOMPARE(Outline(Downloads()), QStringList({"carol", "  a/music", "    3.mp3"}));
        // Once bob's row has gone, the store must not lead from him to a user node any more; a
        // link left behind could send his next download to a row that does not exist.
        QVERIFY(d["user"]->HasItem(Value("bob"))["download_list_user_node"].IsNull());
        transferQueueManager->RemoveDownload(l_other);
        QCOMPARE(Downloads()->topLevelItemCount(), 0);
        QVERIFY(d["download_list_node"]->GetItems().Empty());
    }

    void UploadRowsFollowTheirEntries()
    {
        // The upload has no status, and its row still has to appear in its place with its size.
        const ItemPtr l_upload =
            mp_client->Upload("bob", "/home/user/music", "/home/user/music/song.mp3", 2048, nullptr);
        // The path is turned round here too, and the leading slash of /home/user/music leaves no
        // empty part behind.
        QCOMPARE(Outline(Uploads()), QStringList({"bob", "  music/user/home", "    song.mp3"}));
        QCOMPARE(UploadRow(l_upload)->text(TransfersForm::ColumnSize), QString("2.0 KB"));
        QCOMPARE(Uploads()->columnCount(), 8);
        // The File column takes the width the others leave, in both trees.
        QVERIFY(!Uploads()->header()->stretchLastSection());
        QVERIFY(!Downloads()->header()->stretchLastSection());
        QVERIFY(NameColumnFit::IsFitted(Uploads(), TransfersForm::ColumnFile));
        QVERIFY(NameColumnFit::IsFitted(Downloads(), TransfersForm::ColumnFile));
        transferQueueManager->RemoveUpload(l_upload);
        QCOMPARE(Uploads()->topLevelItemCount(), 0);
    }

    void AggregateStatus_data()
    {
        // In these rows a running entry beats a queued one, queued beats complete, denied beats
        // aborted, and aborted beats complete. The word "complete" is expected only where all
        // entries are complete. An empty word means that the mix has no common status: one
        // complete file beside a local error must not read as a finished folder.
        QTest::addColumn<bool>("downloads");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("aggregate");
        QTest::newRow("downloading wins") << true << QStringList({"downloading", "queued"}) << "downloading";
        QTest::newRow("queued before complete") << true << QStringList({"queued", "complete"}) << "queued";
        QTest::newRow("all complete") << true << QStringList({"complete", "complete"}) << "complete";
        QTest::newRow("denied before aborted") << true << QStringList({"complete", "denied", "aborted"}) << "denied";
        QTest::newRow("aborted") << true << QStringList({"complete", "aborted"}) << "aborted";
        QTest::newRow("local error decides nothing") << true << QStringList({"complete", "local error"}) << "";
        QTest::newRow("upload requesting") << false << QStringList({"requesting"}) << "";
        QTest::newRow("upload connecting") << false << QStringList({"connecting", "complete"}) << "";
        QTest::newRow("uploading wins") << false << QStringList({"uploading", "requesting"}) << "uploading";
        QTest::newRow("upload queued") << false << QStringList({"queued", "complete"}) << "queued";
        // Cut off by its user leaving, a download waits for him: its folder row reads as waiting.
        QTest::newRow("aborted, its user away") << true << QStringList({"complete", "aborted"}) << "aborted";
    }

    void AggregateStatus()
    {
        QFETCH(bool, downloads);
        QFETCH(QStringList, statuses);
        QFETCH(QString, aggregate);
        // The end of the row's tag chooses the case of the absent user. A row renamed so that it
        // no longer ends in "away" would put bob online and expect the plain aggregate on the
        // folder row.
        const bool l_away = QLatin1String(QTest::currentDataTag()).endsWith(QLatin1String("away"));
        ItemPtr l_bob = d["user"]->GetItem(Value("bob"));
        if (!l_away)
            l_bob.NewItem("is_online");
        // The checks below leave the function when they fail. The guard takes the online mark off
        // on those ways out too, so that it does not reach the next data row.
        const auto l_offline = qScopeGuard([&] { l_bob.Disconnect("is_online"); });
        ItemSet l_entries;
        // The entries share one user and one folder, so the counter gives them names of their own:
        // 1.mp3, 2.mp3 and so on.
        int l_number = 0;
        for (const QString& l_status : statuses) {
            const QByteArray l_name = QByteArray::number(++l_number) + ".mp3";
            const QByteArray l_word = l_status.toUtf8();
            l_entries.Insert(downloads
                                 ? mp_client->Download("bob", "music", l_name.constData(), 10, l_word.constData())
                                 : mp_client->Upload("bob", "/music", l_name.constData(), 10, l_word.constData()));
        }
        // These functions get nothing but the entries. For the absent user the download one still
        // answers "aborted"; that he is being waited for shows on the folder row, checked at the
        // end.
        QCOMPARE(downloads ? TransfersForm::GetDownloadEntriesAggregateStatus(l_entries)
                           : TransfersForm::GetUploadEntriesAggregateStatus(l_entries),
                 aggregate);
        // With no entry to say otherwise, an empty set reads as complete.
        QCOMPARE(TransfersForm::GetDownloadEntriesAggregateStatus(ItemSet()), QString("complete"));
        // A collapsed folder row shows the same word.
        QTreeWidget* lp_tree = downloads ? Downloads() : Uploads();
        // All entries belong to bob and lie in one folder, and the tree was emptied before, so the
        // first child of the first row is the folder row wanted. It is collapsed because an
        // expanded one leaves the status to the rows below it.
        QTreeWidgetItem* lp_folder = lp_tree->topLevelItem(0)->child(0);
        lp_folder->setExpanded(false);
        // This is where the row differs from the function: entries that are complete and aborted,
        // with bob away, give "aborted" above and "queued" here.
        QCOMPARE(lp_folder->text(TransfersForm::ColumnStatus), l_away ? QString("queued") : aggregate);
    }

    void FileRowProgress()
    {
        const ItemPtr l_entry = mp_client->Download("bob", "music", "a.mp3", 10000, "downloading");
        // A speed of 0 gives nothing to divide the remaining bytes by, so the time left reads 0s.
        // A count of 0 bytes is left out of the bar's text, which is why that text begins with a
        // space.
        mp_client->Progress(l_entry, 0, 0);
        QTreeWidgetItem* lp_row = DownloadRow(l_entry);
        QCOMPARE(BarText(Downloads(), lp_row), QString(" (0.0%)"));
        QCOMPARE(lp_row->text(TransfersForm::ColumnTimeLeft), QString("   0s"));

        // 9996 of 10000 bytes is 99.96 %. The text rounds this to 100.0%, while the bar's whole
        // number is cut down to 99. The 4 bytes left take less than a second at 1536 bytes a
        // second, so the time reads 0s, and 1536 / 1024 gives the speed of 1.5.
        mp_client->Progress(l_entry, 9996, 1536);
        QCOMPARE(BarText(Downloads(), lp_row), QString("9.8 KB (100.0%)"));
        QCOMPARE(BarValue(lp_row), 99);
        QCOMPARE(lp_row->text(TransfersForm::ColumnSpeed), QString("1.5"));
        QCOMPARE(lp_row->text(TransfersForm::ColumnTimeLeft), QString("   0s"));
        // The folder row shows its totals even while expanded; a user row with one folder shows none.
        QTreeWidgetItem* lp_folder = lp_row->parent();
        QCOMPARE(BarText(Downloads(), lp_folder), QString("9.8 KB (100.0%)"));
        QCOMPARE(BarText(Downloads(), lp_folder->parent()), QString("<no bar>"));

        // Completion keeps the bar with its last value and empties the place.
        lp_row->setText(TransfersForm::ColumnPlace, QStringLiteral("4"));
        Client::SetStatus(l_entry, "complete");
        QCOMPARE(BarText(Downloads(), lp_row), QString("9.8 KB (100.0%)"));
        QCOMPARE(lp_row->text(TransfersForm::ColumnPlace), QString());
        QCOMPARE(lp_row->text(TransfersForm::ColumnStatus), QString("complete"));
    }

    // A file of 0 bytes has nothing left: no division by zero, and the totals stop at a sum of 0.
    void ZeroSizeEntryShowsAWholeBar()
    {
        const ItemPtr l_entry = mp_client->Download("bob", "music", "empty.txt", 0, "downloading");
        // The download reports a speed of 100 and the upload below a speed of 0, so that the share
        // done, 0 of 0, is met both with and without a speed to divide by.
        mp_client->Progress(l_entry, 0, 100);
        QCOMPARE(BarText(Downloads(), DownloadRow(l_entry)), QString(" (100.0%)"));
        QCOMPARE(BarText(Downloads(), DownloadRow(l_entry)->parent()), QString("<no bar>"));
        const ItemPtr l_upload = mp_client->Upload("bob", "/music", "empty.txt", 0, "uploading");
        mp_client->Progress(l_upload, 0, 0);
        QCOMPARE(BarText(Uploads(), UploadRow(l_upload)), QString(" (100.0%)"));
    }

    void FinishedRowsReadTheSameWheneverTheyWereMade_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("bar");
        QTest::newRow("10,000 bytes") << qint64(10000) << "9.8 KB (100.0%)";
        QTest::newRow("empty file") << qint64(0) << " (100.0%)";
    }

    // A download finished in this run and one finished before the start show the same bars.
    void FinishedRowsReadTheSameWheneverTheyWereMade()
    {
        QFETCH(qint64, size);
        QFETCH(QString, bar);
        // The two entries belong to different users, bob and carol. Each has folder and user rows
        // of its own, so their totals do not mix and can be compared level by level.
        const ItemPtr l_live = mp_client->Download("bob", "music", "a.mp3", size, "downloading");
        mp_client->Progress(l_live, size, 4096);
        Client::SetStatus(l_live, "complete");

        // As the saved entry is listed at the start: its status is there before its row.
        const ItemPtr l_saved = d["download_entry"]->NewItem();
        // The entry is put together link by link, as no helper call makes one in this order. The
        // size comes last, and neither a report nor a status change follows it, so the row has to
        // work out its finished bar from the entry alone.
        l_saved += d["user"]->GetItem(Value("carol"));
        l_saved += d["file_name"]->GetItem(Value("a.mp3"));
        l_saved += d["remote_folder"]->GetItem(Value("music"));
        l_saved += d["download_order"]->GetItem(Value(9999LL));
        Client::SetStatus(l_saved, "complete");
        l_saved += d["file_size"]->GetItem(Value(static_cast<long long>(size)));
        // The loop below follows this row's parents, so a missing row is caught here and not as a
        // null pointer there.
        QVERIFY(DownloadRow(l_saved));

        QTreeWidgetItem* lp_live = DownloadRow(l_live);
        QTreeWidgetItem* lp_saved = DownloadRow(l_saved);
        QCOMPARE(BarText(Downloads(), lp_live), bar);
        // Goes up from the file row to the folder row and the user row. Only the file row's text
        // is fixed by the table; further up the rows just have to agree, since an empty file gives
        // its folder no bar at all.
        for (int l_level = 0; l_level < 3; ++l_level) {
            QCOMPARE(BarText(Downloads(), lp_saved), BarText(Downloads(), lp_live));
            QCOMPARE(BarValue(lp_saved), BarValue(lp_live));
            QCOMPARE(lp_saved->text(TransfersForm::ColumnStatus), lp_live->text(TransfersForm::ColumnStatus));
            QCOMPARE(lp_saved->text(TransfersForm::ColumnTimeLeft), lp_live->text(TransfersForm::ColumnTimeLeft));
            lp_live = lp_live->parent();
            lp_saved = lp_saved->parent();
        }
    }

    void SpeedGoesToTheRowThatShowsTheTransfer()
    {
        // Two folders are needed for the user row to show totals while expanded. The queued file
        // adds its size to them and no progress.
        const ItemPtr l_entry = mp_client->Download("bob", "music\\a", "1.mp3", 4096, "downloading");
        mp_client->Download("bob", "music\\b", "2.mp3", 4096, "queued");
        QTreeWidgetItem* lp_file = DownloadRow(l_entry);
        QTreeWidgetItem* lp_folder = lp_file->parent();
        QTreeWidgetItem* lp_user = lp_folder->parent();
        // With the folder closed its file row is out of sight, so the speed has to go to the
        // folder row, the lowest one still shown: 2048 / 1024 is 2.0.
        lp_folder->setExpanded(false);
        mp_client->Progress(l_entry, 1024, 2048);
        QCOMPARE(lp_folder->text(TransfersForm::ColumnSpeed), QString("2.0"));
        QCOMPARE(lp_file->text(TransfersForm::ColumnSpeed), QString());
        // Two folder rows: the expanded user row shows its totals, not its speed or status.
        QCOMPARE(BarText(Downloads(), lp_user), QString("1.0 KB (12.5%)"));
        QCOMPARE(lp_user->text(TransfersForm::ColumnTimeLeft), QString("   3s"));
        QCOMPARE(lp_user->text(TransfersForm::ColumnSpeed), QString());
        // Once closed, the user row stands for everything under it. Its status is there at once,
        // while the speed arrives with the next report, 1024 / 1024 being 1.0.
        lp_user->setExpanded(false);
        QCOMPARE(lp_user->text(TransfersForm::ColumnStatus), QString("downloading"));
        mp_client->Progress(l_entry, 2048, 1024);
        QCOMPARE(lp_user->text(TransfersForm::ColumnSpeed), QString("1.0"));
        // Expanding hides the totals; collapsing brings back only the status.
        lp_user->setExpanded(true);
        QCOMPARE(BarText(Downloads(), lp_user), QString("<no bar>"));
        QCOMPARE(lp_user->text(TransfersForm::ColumnStatus), QString());
        QCOMPARE(lp_user->text(TransfersForm::ColumnTimeLeft), QString());
        lp_user->setExpanded(false);
        QCOMPARE(lp_user->text(TransfersForm::ColumnStatus), QString("downloading"));
        QCOMPARE(BarText(Downloads(), lp_user), QString("<no bar>"));
        lp_user->setExpanded(true);
        lp_folder->setExpanded(true);
    }

    // A run that stops takes its time left and speed along: from its file row at once, and from its
    // folder and user rows once no other run under them goes on.
    void StoppedRunsLeaveNoTimeLeftOrSpeed_data()
    {
        QTest::addColumn<QString>("stopped");
        // Four ways for a running download to stop running: cut off, put back in the queue,
        // refused or finished. The word is also the row's tag, so a failure names it.
        for (const char* lp_word : {"aborted", "queued", "denied", "complete"})
            QTest::newRow(lp_word) << lp_word;
    }

    void StoppedRunsLeaveNoTimeLeftOrSpeed()
    {
        QFETCH(QString, stopped);
        const ItemPtr l_entry = mp_client->Download("bob", "music\\stopping", "a.mp3", 1000000, "downloading");
        QTreeWidgetItem* lp_file = DownloadRow(l_entry);
        QTreeWidgetItem* lp_folder = lp_file->parent();
        QTreeWidgetItem* lp_user = lp_folder->parent();
        // 750000 bytes are left, which at 4096 a second is 183 seconds, or 3m:3s. The second
        // report leaves 500000 bytes, 122 seconds, or 2m:2s.
        mp_client->Progress(l_entry, 250000, 4096);
        QCOMPARE(lp_file->text(TransfersForm::ColumnSpeed), QString("4.0"));
        QCOMPARE(lp_folder->text(TransfersForm::ColumnTimeLeft), QString("   3m:3s"));
        // The first report writes the speed on the file row and the next one on the closed user
        // row. The stop has to leave both cells empty, whichever was written last.
        lp_user->setExpanded(false);
        mp_client->Progress(l_entry, 500000, 4096);
        QCOMPARE(lp_user->text(TransfersForm::ColumnSpeed), QString("4.0"));
        QCOMPARE(lp_user->text(TransfersForm::ColumnTimeLeft), QString("   2m:2s"));

        Client::SetStatus(l_entry, stopped.toUtf8().constData());
        // The same pointers are used throughout, so the rows must outlive the status change: a
        // stop empties cells and does not make the rows anew.
        for (QTreeWidgetItem* lp_row : {lp_file, lp_folder, lp_user}) {
            QCOMPARE(lp_row->text(TransfersForm::ColumnTimeLeft), QString());
            QCOMPARE(lp_row->text(TransfersForm::ColumnSpeed), QString());
        }
        // The bars stay, with what was done.
        QCOMPARE(BarText(Downloads(), lp_file), QString("488.3 KB (50.0%)"));
        // The folder's text is not fixed here, because it can depend on the word: a completed
        // entry counts with its whole size in the sums, while the file row keeps the 50.0 % of its
        // last report.
        QVERIFY(BarText(Downloads(), lp_folder) != QString("<no bar>"));
        lp_user->setExpanded(true);
    }

    void AGroupKeepsItsTimeLeftWhileAnotherRunGoesOn()
    {
        const ItemPtr l_first = mp_client->Download("bob", "music", "a.mp3", 8192, "downloading");
        const ItemPtr l_second = mp_client->Download("bob", "music", "b.mp3", 8192, "downloading");
        QTreeWidgetItem* lp_folder = DownloadRow(l_first)->parent();
        mp_client->Progress(l_first, 4096, 1024);
        mp_client->Progress(l_second, 4096, 1024);
        // The folder has 4096 + 4096 bytes left and divides them by the speed of the run that
        // reported last, 1024, which gives 8s. The speeds are not added up, as that would give 4s.
        QCOMPARE(lp_folder->text(TransfersForm::ColumnTimeLeft), QString("   8s"));
        Client::SetStatus(l_first, "aborted");
        // The aborted file's missing bytes stay in the folder's sum and b.mp3 still runs, so the
        // group's time does not change, while the stopped file's own cell is emptied.
        QCOMPARE(lp_folder->text(TransfersForm::ColumnTimeLeft), QString("   8s"));
        QCOMPARE(DownloadRow(l_first)->text(TransfersForm::ColumnTimeLeft), QString());
        QCOMPARE(DownloadRow(l_second)->text(TransfersForm::ColumnTimeLeft), QString("   4s"));
        // Now nothing under the folder runs. Its time left goes although a.mp3 was never finished.
        Client::SetStatus(l_second, "complete");
        QCOMPARE(lp_folder->text(TransfersForm::ColumnTimeLeft), QString());
    }

    // The folder and user sums are kept from the differences each report and status brings; they
    // must always equal the sums over the entries under the row.
    void RunningTotalsEqualTheSumsOverTheEntries()
    {
        // The sizes all differ, so a sum that leaves out an entry or counts one twice comes out
        // with another text. The fourth file lies in a second folder, which keeps the user's sums
        // apart from the folder's.
        const ItemPtr l_first = mp_client->Download("bob", "music\\a", "1.mp3", 1000, "downloading");
        const ItemPtr l_second = mp_client->Download("bob", "music\\a", "2.mp3", 2000, "downloading");
        const ItemPtr l_third = mp_client->Download("bob", "music\\a", "3.mp3", 4000, "downloading");
        const ItemPtr l_other = mp_client->Download("bob", "music\\b", "4.mp3", 8000, "queued");
        QTreeWidgetItem* lp_folder = DownloadRow(l_first)->parent();
        QTreeWidgetItem* lp_user = lp_folder->parent();
        // Counts afresh from the entries under the row, without the kept sums, and words the
        // result as the bar does. The total is a divisor, so the row must have at least one entry
        // whose size is above 0.
        const auto l_expected = [this](QTreeWidgetItem* ip_row) {
            qint64 l_transferred = 0;
            qint64 l_remaining = 0;
            qint64 l_total = 0;
            TransfersForm::GetDownloadsProgressStats(mp_client->Form().GetNodeDownloadEntryItems(ip_row), l_transferred,
                                                     l_remaining, l_total);
            return TransferText::ProgressText(l_transferred, l_transferred * 100.0 / l_total);
        };
        // The three reports make 3000 of 7000 bytes for the folder, 42.9 %, and 3000 of 15000 for
        // the user, 20.0 %, as the queued file counts with its size.
        mp_client->Progress(l_first, 500, 100);
        mp_client->Progress(l_second, 1500, 100);
        mp_client->Progress(l_third, 1000, 100);
        QCOMPARE(BarText(Downloads(), lp_folder), l_expected(lp_folder));
        QCOMPARE(BarText(Downloads(), lp_user), l_expected(lp_user));
        Client::SetStatus(l_first, "complete");
        Client::SetStatus(l_second, "aborted");
        mp_client->Progress(l_third, 3000, 100);
        // The completed file counts with its whole 1000 bytes though its last report said 500, and
        // the aborted one keeps its 1500. With 3000 from the third this makes 5500 of 7000 bytes:
        // 5.4 KB and 78.6 %.
        QCOMPARE(BarText(Downloads(), lp_folder), QString("5.4 KB (78.6%)"));
        QCOMPARE(BarText(Downloads(), lp_folder), l_expected(lp_folder));
        QCOMPARE(BarText(Downloads(), lp_user), l_expected(lp_user));
        // A removal has to take the file's 1500 bytes done and its size of 2000 out of the kept
        // sums. The folder then ends at 1000 + 3500 of 5000 bytes, 4.4 KB and 90.0 %, and the
        // user, with 2000 of the other 8000, at 6500 of 13000.
        transferQueueManager->RemoveDownload(l_second);
        Client::SetStatus(l_other, "downloading");
        mp_client->Progress(l_other, 2000, 100);
        mp_client->Progress(l_third, 3500, 100);
        QCOMPARE(BarText(Downloads(), lp_folder), QString("4.4 KB (90.0%)"));
        QCOMPARE(BarText(Downloads(), lp_user), l_expected(lp_user));
        lp_folder->setExpanded(false);
        // One file is complete and the other still runs, so the running one decides the word.
        QCOMPARE(lp_folder->text(TransfersForm::ColumnStatus), QString("downloading"));
        lp_folder->setExpanded(true);
    }

    // At any width the bar's text keeps its percentage whole; the byte count gives way first.
    void ProgressTextKeepsItsPercentage()
    {
        const QString l_text = QStringLiteral("11.5 MB (24.2%)");
        QFont l_bold = Downloads()->font();
        l_bold.setBold(true);
        // Bold letters are usually wider, so the same width can cut the text at another place.
        for (const QFont& l_font : {Downloads()->font(), l_bold}) {
            const QFontMetrics l_metrics(l_font);
            const int l_full = l_metrics.horizontalAdvance(l_text);
            // Going pixel by pixel from nothing to a little over the full width meets each point
            // at which the shortened text changes.
            for (int l_width = 0; l_width <= l_full + 10; ++l_width) {
                const QString l_shown = TransferProgressDelegate::FittedText(l_text, l_metrics, l_width);
                QVERIFY2(l_shown.endsWith(QLatin1String("(24.2%)")), qPrintable(l_shown));
                // Three ranges: from the full width on, the text is unchanged; below that, a
                // shortened text must fit; and where even the percentage is too wide, it is
                // returned whole all the same and runs over the width asked for.
                if (l_width >= l_full)
                    QCOMPARE(l_shown, l_text);
                else if (l_width >= l_metrics.horizontalAdvance(QStringLiteral("(24.2%)")))
                    QVERIFY2(l_metrics.horizontalAdvance(l_shown) <= l_width, qPrintable(l_shown));
                else
                    QCOMPARE(l_shown, QString("(24.2%)"));
            }
        }
        // In the Progress column at its width, in bold, the percentage is whole and nothing is cut.
        const ItemPtr l_entry = mp_client->Download("bob", "video", "big.mkv", 49650000, "downloading");
        // 12015232 / 1048576 is 11.46, shown as 11.5 MB, and 12015232 of 49650000 bytes is 24.2 %,
        // so the cell holds the same text as l_text.
        mp_client->Progress(l_entry, 12015232, 65536);
        QStyleOptionViewItem l_option;
        l_option.font = l_bold;
        l_option.rect = QRect(0, 0, 140, 20);
        const QAbstractItemModel* lp_model = Downloads()->model();
        // The first row under the first user row, which is the folder of the one download. Its
        // totals are those of that file.
        const QModelIndex l_folder = lp_model->index(0, 0, lp_model->index(0, 0));
        const QModelIndex l_index = lp_model->index(0, TransfersForm::ColumnProgress, l_folder);
        QCOMPARE(l_index.data(TransferProgressDelegate::ProgressTextRole).toString(), l_text);
        const QString l_shown = TransferProgressDelegate::ShownText(l_option, l_index);
        // The space before the bracket matters: it shows that the text was not cut down to the
        // bare percentage, which is what a cell too narrow for more would get.
        QVERIFY2(l_shown.endsWith(QLatin1String(" (24.2%)")), qPrintable(l_shown));
        // The text has the width of the bar less a margin on both sides, not the whole 140 pixels
        // of the cell.
        QVERIFY(QFontMetrics(l_bold).horizontalAdvance(l_shown) <=
                TransferProgressDelegate::BarRect(l_option.rect).width() - 2 * TransferProgressDelegate::kTextMargin);
        // Painted, not placed: no widget lives in the cell.
        QCOMPARE(Downloads()->itemWidget(DownloadRow(l_entry), TransfersForm::ColumnProgress), nullptr);
    }

    void DeniedShowsItsReasonInTheFailedColour()
    {
        const ItemPtr l_entry = mp_client->Download("bob", "music", "a.mp3", 10, "queued");
        // The colour of the queue is read first, so that the red further down is known to come
        // from the refusal.
        QCOMPARE(DownloadRow(l_entry)->foreground(0).color(), QColor("#3366ff"));
        // The reason is linked before the status is set, so the status change finds it. The row
        // shows it in lower case and in place of the word "denied".
        d["denial_reason"]->GetItem(Value("Too many files")) += l_entry;
        Client::SetStatus(l_entry, "denied");
        QCOMPARE(DownloadRow(l_entry)->text(TransfersForm::ColumnStatus), QString("too many files"));
        QCOMPARE(DownloadRow(l_entry)->foreground(0).color(), QColor("#ff0a47"));

        Settings::Write(SettingKey::ColorTransferFailed, Value("#123456"));
        DownloadRow(l_entry)->parent()->setExpanded(false);
        // The cell is blanked by hand, so the word found in it afterwards must have been written
        // by RecolorEntries(). The folder row gives the status word, where the file row gives the
        // reason.
        DownloadRow(l_entry)->parent()->setText(TransfersForm::ColumnStatus, QString());
        mp_client->Form().RecolorEntries();
        QCOMPARE(DownloadRow(l_entry)->foreground(0).color(), QColor("#123456"));
        QCOMPARE(DownloadRow(l_entry)->parent()->text(TransfersForm::ColumnStatus), QString("denied"));
        // Puts back the colour found above, which the disk space test that follows also expects.
        Settings::Write(SettingKey::ColorTransferFailed, Value("#ff0a47"));
    }

    // The peer's offer names a size far beyond the one the user chose: the row shows the new size, and
    // the download, refused for want of disk space, says so where its status goes.
    void GrownOfferAndFullDiskShowOnTheRow()
    {
        // The download is added through the manager, which also receives the offer below. Its size
        // is under 1024, so it is shown in plain bytes.
        const ItemPtr l_entry =
            transferQueueManager->AddDownload(QStringLiteral("bob"), "a.mp3", "music", 1000, false, 0);
        QCOMPARE(DownloadRow(l_entry)->text(TransfersForm::ColumnSize), QString("1000 B"));
        // The probe reports 1 GB free (1 << 30 bytes), while the offer is 1 << 40 bytes, 1024
        // times as much. The cast to qint64 comes before the shift, as 1 << 40 does not fit an
        // int.
        DiskSpace::SetProbe([](const QString&) { return qint64(1) << 30; });
        transferQueueManager->OnFileTransferRequest(QStringLiteral("bob"), 1, 5, "music\\a.mp3", qint64(1) << 40);
        // The probe is taken out before the first check. A check that fails returns at once and
        // would leave the made-up disk in place for later tests.
        DiskSpace::SetProbe(nullptr);

        QCOMPARE(DownloadRow(l_entry)->text(TransfersForm::ColumnSize), QString("1.0 TB"));
        QCOMPARE(DownloadRow(l_entry)->text(TransfersForm::ColumnStatus), QString("not enough disk space"));
        QCOMPARE(DownloadRow(l_entry)->foreground(0).color(), QColor("#ff0a47"));
        // The room needed, the reserve and the folder are told in the window, not only in the log.
        QLabel* const lp_notice = mp_client->Ui().downloadsNoticeLabel;
        // 3 << 20 bytes is 3.0 MB. The notice must name what is free when it is written, not the 1
        // GB of the moment when the download was refused.
        DiskSpace::SetProbe([](const QString&) { return qint64(3) << 20; });
        mp_client->Form().UpdateActiveTransferCounts();
        DiskSpace::SetProbe(nullptr);
        // The window need not be on the screen here, and isVisible() would be false for that
        // reason alone; isHidden() tells whether the label itself was hidden.
        QVERIFY(!lp_notice->isHidden());
        QCOMPARE(lp_notice->text(), QString("1 download stopped: not enough disk space in %1/downloading/music. 1.0 TB "
                                            "more needed, 3.0 MB free, and 64.0 MB is always kept free for the rest "
                                            "of the system. Free some space or choose another download folder "
                                            "(Options > File Sharing); they are queued again by themselves once "
                                            "there is room.")
                                        .arg(mp_client->DownloadFolder()));
        // A full disk has nothing free, and says so; free space the system cannot tell is unknown.
        const std::pair<qint64, QString> l_frees[] = {{0, QStringLiteral("needed, 0 B free, and")},
                                                      {-1, QStringLiteral("needed, an unknown amount free, and")}};
        for (const auto& l_free : l_frees) {
            // The probe refers to the loop's own variable and must be gone before the pass ends.
            DiskSpace::SetProbe([&l_free](const QString&) { return l_free.first; });
            mp_client->Form().UpdateActiveTransferCounts();
            DiskSpace::SetProbe(nullptr);
            QVERIFY2(lp_notice->text().contains(l_free.second), qPrintable(lp_notice->text()));
        }
        // A second one stopped so is counted with it; queued again as a start queues every saved
        // download, keeping the reason it stopped for, it is counted no more.
        const ItemPtr l_second =
            transferQueueManager->AddDownload(QStringLiteral("bob"), "b.mp3", "music", 1000, false, 0);
        DiskSpace::SetProbe([](const QString&) { return qint64(1) << 30; });
        // This offer is for 1 << 40 bytes as well, so the notice has to add the two needs up to
        // 2.0 TB.
        transferQueueManager->OnFileTransferRequest(QStringLiteral("bob"), 1, 6, "music\\b.mp3", qint64(1) << 40);
        DiskSpace::SetProbe([](const QString&) { return qint64(3) << 20; });
        mp_client->Form().UpdateActiveTransferCounts();
        // The wording for two stopped downloads is kept here and the one after the requeue further
        // down. Both are compared only when the probe has been taken out.
        const QString l_two = lp_notice->text();
        QCOMPARE(DownloadRow(l_second)->text(TransfersForm::ColumnStatus), QString("not enough disk space"));
        Client::SetStatus(l_second, "queued");
        mp_client->Form().UpdateActiveTransferCounts();
        const QString l_requeued = lp_notice->text();
        DiskSpace::SetProbe(nullptr);
        QVERIFY2(l_two.startsWith("2 downloads stopped: not enough disk space in") && l_two.contains("2.0 TB more"),
                 qPrintable(l_two));
        QVERIFY2(l_requeued.startsWith("1 download stopped: not enough disk space in") &&
                     l_requeued.contains("1.0 TB more"),
                 qPrintable(l_requeued));
        // Asked for again, it is queued and the reason goes; what keeps it waiting now is its user.
        transferQueueManager->RequeueDownload(l_entry);
        QCOMPARE(DownloadRow(l_entry)->text(TransfersForm::ColumnStatus), QString("queued (user offline)"));
    }

    // A download that waits or has stopped says why: its user is away, or the peer refused it last
    // time, which a restart puts back in the queue with the refusal kept.
    void StatusSaysWhyADownloadWaits_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("denialReason");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("shown");
        QTest::newRow("queued, user offline") << "queued"
                                              << "" << false << "queued (user offline)";
        // Cut off by its user leaving, it is asked for again when he is back: it waits, not failed.
        QTest::newRow("aborted, user offline") << "aborted"
                                               << "" << false << "waiting (user offline)";
        // The same reason is told in two ways. With the status "queued" it is a wait for the
        // user's full queue; with "denied", further down, it is shown as a refusal in its own
        // words.
        QTest::newRow("queued, user's queue full") << "queued"
                                                   << "Too many files" << true << "waiting (user's queue is full)";
        QTest::newRow("aborted, user online") << "aborted"
                                              << "" << true << "aborted";
        QTest::newRow("queued, user online") << "queued"
                                             << "" << true << "queued";
        // A running download shows its status even with its user marked offline: the explanations
        // are for those that wait or have stopped.
        QTest::newRow("running, user offline") << "downloading"
                                               << "" << false << "downloading";
        QTest::newRow("denied, user offline") << "denied"
                                              << "File read error." << false << "no longer shared (file read error.)";
        QTest::newRow("denied, another reason") << "denied"
                                                << "Too many files" << true << "too many files";
        // The user is offline here too, yet the kept refusal is what the row tells; it goes before
        // the user's absence.
        QTest::newRow("queued again after a refusal")
            << "queued"
            << "File read error." << false << "queued (denied: no longer shared (file read error.))";
    }

    void StatusSaysWhyADownloadWaits()
    {
        QFETCH(QString, status);
        QFETCH(QString, denialReason);
        QFETCH(bool, online);
        QFETCH(QString, shown);
        ItemPtr l_user = d["user"]->GetItem(Value("dora"));
        if (online)
            l_user.NewItem("is_online");
        // The entry starts without a status, so that the reason can be linked first and the status
        // set after it finds both the reason and the user's online mark.
        const ItemPtr l_entry = mp_client->Download("dora", "music", "a.mp3", 10, nullptr);
        if (!denialReason.isEmpty())
            d["denial_reason"]->GetItem(Value(denialReason)) += l_entry;
        Client::SetStatus(l_entry, qPrintable(status));
        // Text and colour are read before the online mark goes, because a user who leaves changes
        // the text of rows that wait for him. The mark goes before the checks, so that a failing
        // row does not leave dora online for the next one.
        const QString l_shown = DownloadRow(l_entry)->text(TransfersForm::ColumnStatus);
        const QBrush l_colour = DownloadRow(l_entry)->foreground(TransfersForm::ColumnStatus);
        l_user.Disconnect("is_online");
        QCOMPARE(l_shown, shown);
        // Waiting reads in the colour of the queue; a failure in the colour of failures.
        const QString l_colourWord = shown.startsWith(QLatin1String("waiting")) ? QStringLiteral("queued") : status;
        // An aborted download whose user is away reads "waiting" and is compared with the colour
        // of "queued", not of "aborted". One queued again after a refusal keeps the colour of its
        // status, though its text speaks of the denial.
        QCOMPARE(l_colour, TransferStatusColors::BrushOf(TransferStatusColors::SettingOf(l_colourWord)));
    }

    // Saved beside a file of the same name, the finished download's row names the file it wrote.
    void FinishedRowNamesTheFileItWrote()
    {
        const ItemPtr l_entry = mp_client->Download("fay", "notes", "Banana notes.txt", 10, "downloading");
        // The name of the saved file is linked before the status, so it is known when the download
        // completes. Until then the entry has only the name it was asked for by.
        l_entry += d["saved_file_name"]->GetItem(Value("Banana notes (1).txt"));
        Client::SetStatus(l_entry, "complete");
        QCOMPARE(DownloadRow(l_entry)->text(TransfersForm::ColumnFile), QString("Banana notes (1).txt"));
    }

    void WaitingRowsFollowTheirUserComingAndGoing()
    {
        ItemPtr l_user = d["user"]->GetItem(Value("erin"));
        const ItemPtr l_queued = mp_client->Download("erin", "music", "a.mp3", 10, "queued");
        // Made without a status, so that the refusal is already linked when the row first reads
        // "queued".
        const ItemPtr l_refused = mp_client->Download("erin", "music", "b.mp3", 10, nullptr);
        d["denial_reason"]->GetItem(Value("File not shared.")) += l_refused;
        Client::SetStatus(l_refused, "queued");
        QCOMPARE(DownloadRow(l_queued)->text(TransfersForm::ColumnStatus), QString("queued (user offline)"));
        // No status changes from here on. The online mark alone has to renew the texts: the plain
        // row loses its "user offline", and the refused one still tells its refusal, which remains
        // true with the user there.
        l_user.NewItem("is_online");
        QCOMPARE(DownloadRow(l_queued)->text(TransfersForm::ColumnStatus), QString("queued"));
        QCOMPARE(DownloadRow(l_refused)->text(TransfersForm::ColumnStatus),
                 QString("queued (denied: file not shared.)"));
        // Taking the mark off must work the same way back, on a row that has been renewed once
        // already.
        l_user.Disconnect("is_online");
        QCOMPARE(DownloadRow(l_queued)->text(TransfersForm::ColumnStatus), QString("queued (user offline)"));
    }

    // A download stopped while its user is there reads as stopped on its folder row; once he is gone,
    // it waits for him, and its folder row with it.
    void FolderRowOfAStoppedDownloadFollowsItsUser()
    {
        ItemPtr l_user = d["user"]->GetItem(Value("ivy"));
        l_user.NewItem("is_online");
        const ItemPtr l_cut = mp_client->Download("ivy", "films", "c.mkv", 10, "aborted");
        QTreeWidgetItem* const lp_folder = DownloadRow(l_cut)->parent();
        // Takes the expected colour from the settings and not from a fixed value, so the test
        // holds whatever colours are set.
        const auto l_colour = [](const char* ip_word) {
            return TransferStatusColors::BrushOf(TransferStatusColors::SettingOf(ip_word)).color().name();
        };
        // The folder row is still expanded. Its status colour is kept up even so, which lets the
        // test follow the colour first and read the word only after closing the row.
        QCOMPARE(lp_folder->foreground(TransfersForm::ColumnStatus).color().name(), l_colour("aborted"));
        // The entry's own status stays "aborted". The user's leaving is what turns it into a wait,
        // on the file row in words and on the folder row as "queued".
        l_user.Disconnect("is_online");
        QCOMPARE(DownloadRow(l_cut)->text(TransfersForm::ColumnStatus), QString("waiting (user offline)"));
        QCOMPARE(lp_folder->foreground(TransfersForm::ColumnStatus).color().name(), l_colour("queued"));
        lp_folder->setExpanded(false);
        QCOMPARE(lp_folder->text(TransfersForm::ColumnStatus), QString("queued"));
    }

    void PlaceInLineShowsUntilTheNextStatus()
    {
        const ItemPtr l_entry = mp_client->Download("bob", "music", "a.mp3", 10, "queued");
        // Linking the place is enough to fill the cell, without a status change. The link is not
        // taken off before the next status, so the cell is emptied because of the status and not
        // because the place has gone.
        l_entry += d["place_in_line"]->GetItem(Value(7));
        QCOMPARE(DownloadRow(l_entry)->text(TransfersForm::ColumnPlace), QString("7"));
        Client::SetStatus(l_entry, "downloading");
        QCOMPARE(DownloadRow(l_entry)->text(TransfersForm::ColumnPlace), QString());
    }

    void OnlineIconsFollowTheUser()
    {
        const ItemPtr l_entry = mp_client->Download("bob", "music", "a.mp3", 10, "queued");
        QTreeWidgetItem* lp_user = DownloadRow(l_entry)->parent()->parent();
        // QIcon has no comparison of its own, so the icons are compared as 16 pixel images.
        const QImage l_offline = QIcon(":/icons/offline_icon").pixmap(16).toImage();
        const QImage l_online = QIcon(":/icons/online_icon").pixmap(16).toImage();
        // Without these two checks the test would prove nothing if the icons were missing or
        // alike: two null images are equal, and each comparison below would pass.
        QVERIFY(!l_offline.isNull());
        QVERIFY(l_online != l_offline);
        QCOMPARE(lp_user->icon(0).pixmap(16).toImage(), l_offline);
        // The mark is set through the entry's link to its user. It is the same user item that the
        // row stands for, so the icon has to follow.
        l_entry["user"].NewItem("is_online");
        QCOMPARE(lp_user->icon(0).pixmap(16).toImage(), l_online);
        l_entry["user"].Disconnect("is_online");
        QCOMPARE(lp_user->icon(0).pixmap(16).toImage(), l_offline);
    }

    void TabTitleCountsRunningTransfers()
    {
        // The first number counts running downloads, the second running uploads.
        QCOMPARE(mp_client->Tabs().tabText(0), QString("Transfers [0/0]"));
        mp_client->Download("bob", "music", "a.mp3", 10, "downloading");
        mp_client->Download("bob", "music", "b.mp3", 10, "queued");
        mp_client->Upload("carol", "/music", "c.mp3", 10, "uploading");
        mp_client->Upload("dave", "/music", "d.mp3", 10, "queued");
        mp_client->Upload("erin", "/music", "e.mp3", 10, "uploading");
        // One download and two uploads run; the two queued entries do not count. The title is
        // renewed some time after the entries change, so the check waits for it with the event
        // loop running.
        QTRY_COMPARE_WITH_TIMEOUT(mp_client->Tabs().tabText(0), QString("Transfers [1/2]"),
                                  TestSupport::kSlowMachineWaitMs);
        // After a removal the count is taken once the entry has gone.
        transferQueueManager->RemoveDownload(
            d["download_entry_status"]->HasItem(Value("downloading")).GetItems("download_entry"));
        QTRY_COMPARE_WITH_TIMEOUT(mp_client->Tabs().tabText(0), QString("Transfers [0/2]"),
                                  TestSupport::kSlowMachineWaitMs);
    }

    // A report changes its cells without a word to the view; the shown tree is repainted over them
    // in the turns that follow.
    void ShownCellsAreRepaintedAfterAReport()
    {
        emit transferQueueManager->TransfersLoaded();
        const ItemPtr l_entry = mp_client->Download("bob", "music", "a.mp3", 100000, "downloading");
        mp_client->Progress(l_entry, 1000, 1024);
        QTabWidget& l_window = mp_client->Tabs();
        // Wide enough to show every cell that the report changes.
        const int l_columnsShown = Downloads()->header()->sectionPosition(TransfersForm::ColumnSpeed) +
                                   Downloads()->columnWidth(TransfersForm::ColumnSpeed);
        l_window.resize(qMax(1020, l_columnsShown + 100), 300);
        l_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_window));
        QWidget* const lp_viewport = Downloads()->viewport();
        QRegion l_painted;
        PaintRecorder l_recorder(l_painted);
        // The cells of a tree are painted on its viewport, so a filter on the tree widget itself
        // would not see their paint events.
        lp_viewport->installEventFilter(&l_recorder);
        // The paints that showing the window brings are let through and then thrown away.
        // Otherwise the cells would count as repainted before the report was even made.
        QTest::qWait(50);
        l_painted = QRegion();

        mp_client->Progress(l_entry, 50000, 2048);
        QTreeWidgetItem* const lp_row = DownloadRow(l_entry);
        QVERIFY(lp_row != nullptr);
        for (const int l_column : {int(TransfersForm::ColumnProgress), int(TransfersForm::ColumnTimeLeft),
                                   int(TransfersForm::ColumnSpeed)}) {
            // The cell is put together from the row's top and height and the column's place and
            // width, both in viewport coordinates like the recorded region.
            const QRect l_rowRect = Downloads()->visualItemRect(lp_row);
            const QRect l_cell(Downloads()->header()->sectionViewportPosition(l_column), l_rowRect.top(),
                               Downloads()->columnWidth(l_column), l_rowRect.height());
            QVERIFY(!l_cell.isEmpty());
            // The repaint comes after Progress() has returned, so the check lets the event loop
            // run until the paint arrives.
            QTRY_VERIFY_WITH_TIMEOUT(l_painted.contains(l_cell), TestSupport::kSlowMachineWaitMs);
        }
        QCOMPARE(BarText(Downloads(), lp_row), QString("48.8 KB (50.0%)"));
        lp_viewport->removeEventFilter(&l_recorder);
        l_window.hide();
    }

    // Downloads listed in a shown window, more than the thousand rows the names are measured on:
    // the first paint measures them once, though the horizontal scroll bar goes meanwhile.
    void AListingIsMeasuredOnceByItsFirstPaint()
    {
        QTabWidget& l_window = mp_client->Tabs();
        l_window.resize(1200, 800);
        l_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_window));
        emit transferQueueManager->TransfersLoaded();
        QCoreApplication::processEvents();
        // The column's own delegate is kept to be put back. The view does not own its delegates,
        // and the counting one lives on the stack, so it must be replaced before the function
        // ends.
        QAbstractItemDelegate* const lp_names = Downloads()->itemDelegateForColumn(TransfersForm::ColumnFile);
        CountingDelegate l_counting;
        Downloads()->setItemDelegateForColumn(TransfersForm::ColumnFile, &l_counting);

        // 30 users with 4 folders of 25 files are 3000 file rows, well over the thousand that one
        // measuring looks at.
        for (int l_user = 0; l_user < 30; ++l_user) {
            for (const char* lp_folder : {"music\\artist\\album 1", "music\\artist\\album 2", "music\\artist\\album 3",
                                          "music\\artist\\album 4"}) {
                for (int l_file = 0; l_file < 25; ++l_file)
                    mp_client->Download(QStringLiteral("user %1").arg(l_user), lp_folder,
                                        qPrintable(QStringLiteral("%1 - track.mp3").arg(l_file)), 10485760, "queued");
            }
        }
        // repaint() paints at once instead of leaving it to the event loop. The events handled
        // next give a second measuring the chance to happen, so that it would be counted.
        l_window.repaint();
        QCoreApplication::processEvents();
        // The count is taken, the delegate put back and the window hidden before the check, which
        // may return.
        const int l_measured = l_counting.m_measured;
        Downloads()->setItemDelegateForColumn(TransfersForm::ColumnFile, lp_names);
        l_window.hide();
        // One measuring asks for a thousand names; the rows' height asks for a name or two more.
        const int l_once = Downloads()->header()->resizeContentsPrecision();
        // With a precision of 1000 the count may lie from 1000 to 1999. No measuring at all stays
        // below that, and a second full one reaches 2000.
        QVERIFY2(l_measured >= l_once && l_measured < 2 * l_once, qPrintable(QString::number(l_measured)));
    }

    // Each list, empty, says what it is for and how to fill it; the words go with its first row and
    // come back with its last one gone. The hint leaves the scroll bars to the list, so that its
    // first paint measures its names once (the test above). The rows are listed once the
    // queue has loaded, as the test above has it.
    void EmptyListsSayWhatTheyAreFor_data()
    {
        QTest::addColumn<bool>("downloads");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("downloads") << true
                                   << QStringList({"No downloads yet", "Search tab", "Browse tab", "double-click"});
        QTest::newRow("uploads") << false << QStringList({"No uploads yet", "Options", "File Sharing"});
    }

    void EmptyListsSayWhatTheyAreFor()
    {
        QFETCH(bool, downloads);
        QFETCH(QStringList, words);
        QTreeWidget* const lp_list = downloads ? Downloads() : Uploads();
        // The label is looked up by its object name, so a label renamed in the form makes this
        // test fail here.
        auto* const lp_hint = lp_list->findChild<QLabel*>(downloads ? "downloadsHintLabel" : "uploadsHintLabel");
        QVERIFY(lp_hint != nullptr);
        // As a child of the viewport the hint lies over the area of the rows and not over the
        // header.
        QCOMPARE(lp_hint->parentWidget(), lp_list->viewport());
        for (const QString& l_word : words)
            QVERIFY2(lp_hint->text().contains(l_word), qPrintable(lp_hint->text()));
        QVERIFY(!lp_hint->isHidden());
        // The policy is noted while the hint is shown and compared after it has gone. A hint that
        // switched the scroll bar off for itself would give a different value.
        const Qt::ScrollBarPolicy l_policy = lp_list->horizontalScrollBarPolicy();
        if (downloads)
            mp_client->Download("bob", "music", "song.mp3", 1000, "queued");
        else
            mp_client->Upload("bob", "/home/user/music", "/home/user/music/song.mp3", 1000, "queued");
        QCOMPARE(lp_list->topLevelItemCount(), 1);
        QVERIFY(lp_hint->isHidden());
        QCOMPARE(lp_list->horizontalScrollBarPolicy(), l_policy);
        // Empties the lists in the middle of the test, to see the hint return once the last row
        // has gone; cleanup() does the same again afterwards.
        mp_client->Clear();
        QCOMPARE(lp_list->topLevelItemCount(), 0);
        QVERIFY(!lp_hint->isHidden());
    }
};

// The class has Q_OBJECT and is declared in a .cpp file, so the code that moc makes for it has to
// be included here, after the class.
QTEST_MAIN(TestTransfersForm)
#include "tst_TransfersForm.moc"
