/*
 * Fills the Transfers tab with made-up downloads and uploads, checks the texts its rows show, and
 * saves pictures of the window when an environment variable says where. One client serves the
 * whole run: it is made once, told that its transfers are loaded, and passed from test to test.
 * Each test after the first clears it before adding its own entries. An entry is created, given
 * bytes and speed with Progress, linked to its reason, place or saved name, and moved to its final
 * status; the window is then read or grabbed. Two tests skip themselves unless
 * QUILLFEN_LARGE_SCREENSHOTS is set.
 */
#include <QMessageBox>
#include <QPainter>
#include <QtTest>

#include "tests/support/AlbumNames.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WidgetTesting.h"
#include "tests/ui/transfers/TransfersTesting.h"
#include "transfers/DiskSpace.h"
#include "ui/transfers/DownloadRemoval.h"

using namespace TransfersTesting;

// The Transfers tab with downloads in every state, drawn as a person sees it. With
// QUILLFEN_TRANSFERS_SCREENSHOT naming a file, a picture of the window is saved there
// (tools/screenshot-transfers.sh runs this under Xvfb).
class TestTransfersPicture final : public QObject
{
    Q_OBJECT

    std::unique_ptr<Client> mp_client;

private slots:
    void initTestCase()
    {
        mp_client = std::make_unique<Client>();
        // Downloads are not listed before this signal, so without it the row lookups in the tests
        // would have nothing to find.
        emit transferQueueManager->TransfersLoaded();
    }

    // Destroys the client and its window while the application object still exists, as widgets
    // need.
    void cleanupTestCase() { mp_client.reset(); }

    // Runs first, as Qt Test calls the slots in the order they are declared, and so starts on a
    // client that is still empty. A test put before it would leave its rows here and break the
    // counts below.
    void DownloadsInSeveralStates()
    {
        Client& l_client = *mp_client;
        // Only bob and carol are made online; dave is left without the link, so the picture also
        // has a user who is away.
        d["user"]->GetItem(Value("bob")).NewItem("is_online");
        d["user"]->GetItem(Value("carol")).NewItem("is_online");
        // This is 7 times 1048576, so the texts come out round: two fifths is 2936012 bytes, which
        // the bar of the running file shows as "2.8 MB (40.0%)".
        const qint64 l_size = 7340032;
        const ItemPtr l_done =
            l_client.Download("bob", "Music\\Miles Davis\\Kind of Blue", "01 So What.flac", l_size, "downloading");
        l_client.Progress(l_done, l_size, 250000);
        Client::SetStatus(l_done, "complete");
        const ItemPtr l_running = l_client.Download("bob", "Music\\Miles Davis\\Kind of Blue",
                                                    "02 Freddie Freeloader.flac", l_size, "downloading");
        l_client.Progress(l_running, l_size * 2 / 5, 183500);
        const ItemPtr l_second = l_client.Download("bob", "Music\\Miles Davis\\Kind of Blue", "03 Blue in Green.flac",
                                                   l_size, "downloading");
        l_client.Progress(l_second, l_size * 3 / 4, 96000);
        const ItemPtr l_queued =
            l_client.Download("bob", "Music\\Miles Davis\\Kind of Blue", "04 All Blues.flac", l_size, "queued");
        l_queued += d["place_in_line"]->GetItem(Value(3));
        // Created without a status, so that the denial reason is already linked when the status
        // turns to "denied". The status column then shows the reason in lower case instead of the
        // bare status.
        const ItemPtr l_denied = l_client.Download("carol", "Books\\Poetry", "Leaves of Grass.epub", 812345, nullptr);
        d["denial_reason"]->GetItem(Value("Too many files")) += l_denied;
        Client::SetStatus(l_denied, "denied");
        l_client.Download("carol", "Books\\Poetry", "The Waste Land.pdf", 1200000, "aborted");
        l_client.Download("carol", "Books\\Essays", "Walden.txt", 650000, "local error");
        l_client.Download("dave", "Video\\Lectures", "Lecture 01.mkv", 734003200, "queued");
        const ItemPtr l_upload = l_client.Upload("erin", "/home/me/music/Coltrane", "/home/me/music/Coltrane/Naima.mp3",
                                                 9123456, "uploading");
        l_client.Progress(l_upload, 3000000, 51200);
        l_client.Upload("erin", "/home/me/music/Coltrane", "/home/me/music/Coltrane/Giant Steps.mp3", 8123456,
                        "queued");

        QTabWidget& l_window = l_client.Tabs();
        l_window.resize(1020, 360);
        l_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_window));
        // Two downloads and one upload are running at this point; the finished one no longer
        // counts. The title is polled because it may change only after the window is shown.
        QTRY_COMPARE_WITH_TIMEOUT(l_window.tabText(0), QString("Transfers [2/1]"), TestSupport::kSlowMachineWaitMs);
        QTreeWidget* lp_downloads = l_client.Ui().downloadsList;
        // The top level holds users, not files: bob, carol and dave make three rows for their
        // eight downloads.
        QCOMPARE(lp_downloads->topLevelItemCount(), 3);
        QCOMPARE(DownloadRow(l_denied)->text(TransfersForm::ColumnStatus), QString("too many files"));
        QCOMPARE(BarText(lp_downloads, DownloadRow(l_running)), QString("2.8 MB (40.0%)"));

        const QString l_path = qEnvironmentVariable("QUILLFEN_TRANSFERS_SCREENSHOT");
        // Without a path the test ends here, passed on the checks above; a picture is an extra,
        // not a condition.
        if (l_path.isEmpty())
            return;
        // The wait runs the event loop, so that pending layout and paint work is done before the
        // grab.
        QTest::qWait(200);
        QVERIFY(l_window.grab().save(l_path));
    }

    // Counts of eight digits and more in the 140-pixel Progress column, a finished folder and
    // stopped runs (aborted, queued again, denied). With QUILLFEN_TRANSFERS_STOPPED_SCREENSHOT
    // naming a file, that picture is saved.
    void LargeCountsFinishedAndStoppedGroups()
    {
        Client& l_client = *mp_client;
        // The client is shared, so the rows of the test before would otherwise mix with these.
        l_client.Clear();
        const ItemPtr l_film =
            l_client.Download("frank", "Video\\Films", "Metropolis (1927).mkv", 49650000, "downloading");
        // 12015232 bytes divided by 1048576 is 11.46, shown as 11.5 MB, and 12015232 of 49650000
        // is 24.2%.
        l_client.Progress(l_film, 12015232, 655360);
        // 2147483648 is one more than a signed 32-bit integer can hold, so this row also shows
        // that sizes are carried in 64 bits.
        const ItemPtr l_huge =
            l_client.Download("frank", "Video\\Films", "Nosferatu (1922).mkv", 2147483648LL, "downloading");
        l_client.Progress(l_huge, 1234567890, 1310720);

        // The two files are 30 and 20 times 1048576 bytes, so their finished folder adds up to the
        // "50.0 MB (100.0%)" checked below. Both pass through a half-way count first, and the
        // first one completes while the second is still running.
        const ItemPtr l_first =
            l_client.Download("grace", "Music\\Finished Album", "01 Intro.flac", 31457280, "downloading");
        l_client.Progress(l_first, 15728640, 262144);
        const ItemPtr l_second =
            l_client.Download("grace", "Music\\Finished Album", "02 Outro.flac", 20971520, "downloading");
        l_client.Progress(l_second, 10485760, 262144);
        l_client.Progress(l_first, 31457280, 262144);
        Client::SetStatus(l_first, "complete");
        l_client.Progress(l_second, 20971520, 262144);
        Client::SetStatus(l_second, "complete");

        const ItemPtr l_aborted = l_client.Download("heidi", "Books\\Stopped", "Atlas.pdf", 104857600, "downloading");
        l_client.Progress(l_aborted, 36700160, 131072);
        Client::SetStatus(l_aborted, "aborted");
        // Each of the three stopped files reported 131072 bytes a second just before it stopped.
        // The empty speed and time-left cells checked below therefore prove that a last known
        // speed is not left standing in the row.
        const ItemPtr l_requeued = l_client.Download("heidi", "Books\\Stopped", "Maps.zip", 73400320, "downloading");
        l_client.Progress(l_requeued, 7340032, 131072);
        Client::SetStatus(l_requeued, "queued");
        const ItemPtr l_refused = l_client.Download("heidi", "Books\\Stopped", "Index.txt", 52428800, "downloading");
        l_client.Progress(l_refused, 10485760, 131072);
        d["denial_reason"]->GetItem(Value("File not shared.")) += l_refused;
        Client::SetStatus(l_refused, "denied");

        QTabWidget& l_window = l_client.Tabs();
        l_window.resize(1020, 380);
        l_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_window));
        QTreeWidget* lp_downloads = l_client.Ui().downloadsList;
        QCOMPARE(BarText(lp_downloads, DownloadRow(l_film)), QString("11.5 MB (24.2%)"));
        // The parent of a file row is its folder row, which shows the sums of the files under it.
        QTreeWidgetItem* lp_finished = DownloadRow(l_first)->parent();
        QCOMPARE(BarText(lp_downloads, lp_finished), QString("50.0 MB (100.0%)"));
        QCOMPARE(lp_finished->text(TransfersForm::ColumnTimeLeft), QString());
        QTreeWidgetItem* lp_stopped = DownloadRow(l_aborted)->parent();
        QCOMPARE(lp_stopped->text(TransfersForm::ColumnTimeLeft), QString());
        QCOMPARE(DownloadRow(l_requeued)->text(TransfersForm::ColumnSpeed), QString());
        // The reason is put in lower case but otherwise kept as the other side sent it, with its
        // full stop.
        QCOMPARE(DownloadRow(l_refused)->text(TransfersForm::ColumnStatus), QString("file not shared."));
        QCOMPARE(DownloadRow(l_refused)->text(TransfersForm::ColumnTimeLeft), QString());
        QCOMPARE(DownloadRow(l_refused)->text(TransfersForm::ColumnSpeed), QString());

        const QString l_path = qEnvironmentVariable("QUILLFEN_TRANSFERS_STOPPED_SCREENSHOT");
        if (l_path.isEmpty())
            return;
        QTest::qWait(200);
        QVERIFY(l_window.grab().save(l_path));
    }

    // What a new user's week brings, drawn at both window sizes when QUILLFEN_LARGE_SCREENSHOTS names
    // where ("-week" added): downloads running, waiting with a place, finished, refused and stopped
    // for want of disk space; then the same with the server out of reach ("-week-offline"); then the
    // uploads, one of them from a shared folder moved away ("-week-uploads").
    void WeekOfANewUserAtBothSizes()
    {
        // Kept aside because the variable itself is rewritten for each set of pictures:
        // SaveAtBothSizes is given only the window, so the name reaches it through the
        // environment. The prefix is put back at the end for the test that reads it later.
        const QByteArray l_prefix = qgetenv("QUILLFEN_LARGE_SCREENSHOTS");
        if (l_prefix.isEmpty())
            QSKIP("no large pictures asked for");
        Client& l_client = *mp_client;
        l_client.Clear();
        d["user"]->GetItem(Value("bob")).NewItem("is_online");
        d["user"]->GetItem(Value("carol")).NewItem("is_online");
        const qint64 l_film = 3113851289LL;
        const ItemPtr l_running =
            l_client.Download("bob", "Video\\Films\\Silent", "Metropolis (1927).mkv", l_film, "downloading");
        // 444596224 bytes are in and 2669255065 are still to come; at 20480 a second that is about
        // 36 hours, which gives the time-left column a long value to draw.
        l_client.Progress(l_running, 444596224, 20480);
        const ItemPtr l_next =
            l_client.Download("bob", "Video\\Films\\Silent", "Nosferatu (1922).mkv", l_film, "queued");
        // Places count from 0, so this file is the next to be served, while the one below has
        // three ahead of it.
        l_next += d["place_in_line"]->GetItem(Value(0));
        const ItemPtr l_later =
            l_client.Download("bob", "Video\\Films\\Silent", "Sunrise (1927).mkv", l_film, "queued");
        l_later += d["place_in_line"]->GetItem(Value(3));
        const ItemPtr l_done =
            l_client.Download("bob", "Video\\Films\\Silent", "Intertitles.txt", 40960, "downloading");
        l_client.Progress(l_done, 40960, 20480);
        Client::SetStatus(l_done, "complete");
        const ItemPtr l_gone = l_client.Download("carol", "Music\\Moved", "Naima.mp3", 9123456, nullptr);
        d["denial_reason"]->GetItem(Value("File read error.")) += l_gone;
        Client::SetStatus(l_gone, "denied");
        const ItemPtr l_full = l_client.Download("carol", "Music\\Live", "Concert.flac", 479232, nullptr);
        l_full += d["local_error_reason"]->GetItem(Value(TransferQueueManager::kNoDiskSpaceReason));
        // Answers 3145728 free bytes whatever path is asked, so the picture does not depend on the
        // disk of the machine. It is set before the status changes, so that the answer is in place
        // when the failure is shown.
        DiskSpace::SetProbe([](const QString&) { return qint64(3) << 20; });
        Client::SetStatus(l_full, "local error");
        l_client.Download("dave", "Books", "Walden.epub", 650000, "queued");
        // Called directly so that the counts and notices match the entries before the first
        // picture is taken.
        l_client.Form().UpdateActiveTransferCounts();

        qputenv("QUILLFEN_LARGE_SCREENSHOTS", l_prefix + "-week");
        // A failed save does not end the test here. Its text is kept, the later saves are skipped,
        // and the probes, the variable and the chosen tab are put back before the text is checked
        // on the last line.
        QString l_failure = SaveAtBothSizes(l_client.Tabs());
        // Gone out of touch as the server connection goes: told first, then no one is online.
        ServerReach::SetProbe([] { return false; });
        l_client.Form().OnServerConnectionChanged();
        // Takes the online link from every user who has it, in one call on the whole set.
        d["is_online"]->GetItems().GetItems("user").Disconnect("is_online");
        // QIcon has no comparison of its own, so both icons are drawn at 16 pixels and compared as
        // images.
        const QImage l_offlineIcon = QIcon(":/icons/offline_icon").pixmap(16).toImage();
        QTreeWidget* const lp_downloads = l_client.Ui().downloadsList;
        for (int l_row = 0; l_row < lp_downloads->topLevelItemCount(); ++l_row) {
            const QTreeWidgetItem* const lp_user = lp_downloads->topLevelItem(l_row);
            QVERIFY2(lp_user->icon(TransfersForm::ColumnUser).pixmap(16).toImage() == l_offlineIcon,
                     qPrintable(lp_user->text(TransfersForm::ColumnUser) + " is shown online while not connected"));
        }
        qputenv("QUILLFEN_LARGE_SCREENSHOTS", l_prefix + "-week-offline");
        if (l_failure.isEmpty())
            l_failure = SaveAtBothSizes(l_client.Tabs());
        ServerReach::SetProbe([] { return true; });
        l_client.Form().OnServerConnectionChanged();
        // Going offline removed the links themselves, so a working probe alone does not bring the
        // users back; they are linked again by hand.
        d["user"]->GetItem(Value("bob")).NewItem("is_online");
        d["user"]->GetItem(Value("carol")).NewItem("is_online");

        const ItemPtr l_upload =
            l_client.Upload("erin", "/home/me/video", "Metropolis (1927).mkv", l_film, "uploading");
        l_client.Progress(l_upload, 444596224, 20480);
        l_client.Upload("erin", "/home/me/moved away/Coltrane", "Giant Steps.mp3", 8123456, "local error");
        l_client.Upload("frank", "/home/me/video", "Sunrise (1927).mkv", l_film, "queued");
        l_client.Ui().transfersTabControl->setCurrentIndex(1);
        qputenv("QUILLFEN_LARGE_SCREENSHOTS", l_prefix + "-week-uploads");
        if (l_failure.isEmpty())
            l_failure = SaveAtBothSizes(l_client.Tabs());
        // Later tests use the same window and expect the downloads in front.
        l_client.Ui().transfersTabControl->setCurrentIndex(0);
        qputenv("QUILLFEN_LARGE_SCREENSHOTS", l_prefix);
        DiskSpace::SetProbe(nullptr);
        QVERIFY2(l_failure.isEmpty(), qPrintable(l_failure));
    }

    // Rows that say what is so: a finished file saved under a numbered name beside the user's own,
    // a download whose user left reading as waiting, and files refused for the other side's queue
    // limit waiting in a folder whose row counts them as still to come. With
    // QUILLFEN_TRANSFERS_ROWS_SCREENSHOT naming a file, a picture at 1000x600 is saved there.
    void RowsThatSayWhatIsSo()
    {
        Client& l_client = *mp_client;
        l_client.Clear();
        // fay is deliberately not made online: her stopped download must read as waiting for a
        // user who is offline.
        d["user"]->GetItem(Value("gus")).NewItem("is_online");
        const ItemPtr l_numbered = l_client.Download("fay", "Notes", "Banana notes.txt", 2048, "downloading");
        l_client.Progress(l_numbered, 2048, 1000);
        // Linked before the file completes; the file column then shows this name in place of the
        // remote one.
        l_numbered += d["saved_file_name"]->GetItem(Value("Banana notes (1).txt"));
        Client::SetStatus(l_numbered, "complete");
        const ItemPtr l_left = l_client.Download("fay", "Field", "Field recording.flac", 31457280, "downloading");
        l_client.Progress(l_left, 9437184, 0);
        // The status set is "aborted", yet the row reads "waiting (user offline)" because fay is
        // away.
        Client::SetStatus(l_left, "aborted");
        const ItemPtr l_running =
            l_client.Download("gus", "Albums\\Big folder", "001 Opening.flac", 3145728, "downloading");
        l_client.Progress(l_running, 1048576, 204800);
        const ItemPtr l_done = l_client.Download("gus", "Albums\\Big folder", "000 Intro.flac", 3145728, "downloading");
        l_client.Progress(l_done, 3145728, 204800);
        Client::SetStatus(l_done, "complete");
        std::vector<ItemPtr> l_waiting;
        // These two carry a denial reason but have the status "queued", not "denied". That pairing
        // is what makes a row read "waiting (user's queue is full)" and keeps the file among those
        // still to come.
        for (const char* lp_name : {"002 Second.flac", "003 Third.flac"}) {
            l_waiting.push_back(l_client.Download("gus", "Albums\\Big folder", lp_name, 3145728, nullptr));
            d["denial_reason"]->GetItem(Value(TransferQueueManager::kQueueFullDenial)) += l_waiting.back();
            Client::SetStatus(l_waiting.back(), "queued");
        }

        QTabWidget& l_window = l_client.Tabs();
        l_window.resize(1000, 600);
        l_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_window));
        QCOMPARE(DownloadRow(l_numbered)->text(TransfersForm::ColumnFile), QString("Banana notes (1).txt"));
        QCOMPARE(DownloadRow(l_left)->text(TransfersForm::ColumnStatus), QString("waiting (user offline)"));
        QCOMPARE(DownloadRow(l_waiting.front())->text(TransfersForm::ColumnStatus),
                 QString("waiting (user's queue is full)"));

        const QString l_path = qEnvironmentVariable("QUILLFEN_TRANSFERS_ROWS_SCREENSHOT");
        if (l_path.isEmpty())
            return;
        QTest::qWait(200);
        QVERIFY(l_window.grab().save(l_path));
        // Maximised, then the question that removing gus's downloads asks, over the window.
        const QString l_prefix = l_path.chopped(4);
        // Holds gus's four downloads: one running, one finished and two waiting. The question is
        // worded from this set.
        const ItemSet l_gus = d["user"]->GetItem(Value("gus")).GetItems("download_entry");
        QMessageBox l_question(QMessageBox::Question, QStringLiteral("Remove downloads?"),
                               DownloadRemoval::QuestionText(l_gus), QMessageBox::Yes | QMessageBox::No, &l_window);
        l_question.setDefaultButton(QMessageBox::No);
        // For a path of rows.png this writes rows-1920x1080.png, rows-removal-1920x1080.png and
        // rows-removal-1000x600.png. The plain picture at 1000x600 is left out because it was
        // saved above under the path itself.
        for (const QSize& l_size : {QSize(1920, 1080), QSize(1000, 600)}) {
            l_window.resize(l_size);
            QTest::qWait(100);
            // Delivers any layout requests still posted after the resize, so that the grab does
            // not catch widgets at their old places.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QPixmap l_picture = l_window.grab();
            const QString l_sizeName = QStringLiteral("%1x%2").arg(l_size.width()).arg(l_size.height());
            if (l_size.width() > 1000)
                QVERIFY(l_picture.save(QStringLiteral("%1-%2.png").arg(l_prefix, l_sizeName)));
            // Shown with show, not exec, which would block until someone answered. The question is
            // a window of its own and so is missing from the grab of the main window; it is
            // grabbed separately and painted over the middle.
            l_question.show();
            QVERIFY(QTest::qWaitForWindowExposed(&l_question));
            const QPixmap l_box = l_question.grab();
            l_question.hide();
            QPainter l_painter(&l_picture);
            // Half the spare room goes on each side: a box of 400x200 on a picture of 1920x1080
            // lands at 760, 440.
            l_painter.drawPixmap((l_picture.width() - l_box.width()) / 2, (l_picture.height() - l_box.height()) / 2,
                                 l_box);
            // The painter must let go of the picture before it is saved.
            l_painter.end();
            QVERIFY(l_picture.save(QStringLiteral("%1-removal-%2.png").arg(l_prefix, l_sizeName)));
        }
    }

    // Three hundred downloads of 4 to 40 GB in every state, slow and fast, from users with names of
    // twenty characters, fifteen discs of an album whose file names differ only at their end, and uploads in every state, drawn at both window sizes when
    // QUILLFEN_LARGE_SCREENSHOTS names where.
    void LargeDownloadsAtBothSizes()
    {
        if (qEnvironmentVariableIsEmpty("QUILLFEN_LARGE_SCREENSHOTS"))
            QSKIP("no large pictures asked for");
        Client& l_client = *mp_client;
        l_client.Clear();
        constexpr qint64 kGigabyte = 1073741824LL;
        const char* const lp_states[] = {"downloading", "queued", "complete", "aborted", "denied", "local error"};
        // Both lists live until the test ends, so the character pointers taken from them for
        // Download stay valid all the while.
        std::vector<QByteArray> l_names;
        l_names.reserve(300);
        std::vector<QByteArray> l_folders;
        l_folders.reserve(300);
        for (int l_number = 0; l_number < 300; ++l_number) {
            // Fifteen downloads to a user make twenty users, from transfer_user_000000 to
            // transfer_user_000019, each name exactly twenty characters long.
            const QString l_user = QStringLiteral("transfer_user_%1").arg(l_number / 15, 6, 10, QLatin1Char('0'));
            d["user"]->GetItem(Value(l_user)).NewItem("is_online");
            l_names.push_back(AlbumNames::TrackName(l_number, l_number / AlbumNames::kTrackCount + 1).toUtf8());
            l_folders.push_back(AlbumNames::FolderName(l_number / AlbumNames::kTrackCount + 1).toUtf8());
            // Runs from 4 GB at number 0 to just over 40 GB at number 299. The product is formed
            // before the division, since 36 / 299 in integers would be 0; the largest product,
            // about 1.2e13, fits easily in 64 bits. The last term keeps the sizes from being
            // round.
            const qint64 l_size = 4 * kGigabyte + l_number * 36 * kGigabyte / 299 + l_number * 7919;
            const char* const lp_state = lp_states[l_number % 6];
            // Every entry starts as running so that it can take progress; its final state is set
            // further down. Even the stopped rows thus have about a third of their bytes.
            const ItemPtr l_entry = l_client.Download(l_user, l_folders.back().constData(), l_names.back().constData(),
                                                      l_size, "downloading");
            // Slow runs take more than a thousand hours; fast ones move near 100 MB a second.
            l_client.Progress(l_entry, l_size / 3 + l_number, l_number % 12 == 0 ? 6000 + l_number : 102000000);
            // Running rows are finished here. The slow speed goes to multiples of 12, which are
            // also multiples of 6, so every slow entry is a running one: 0 and 12 are slow, 6 and
            // 18 fast.
            if (qstrcmp(lp_state, "downloading") == 0)
                continue;
            // Denied entries are 4, 10, 16, 22 and so on, and every second one is divisible by 4,
            // so the two reasons take turns: 4 lacks disk space, 10 is "Queued".
            if (qstrcmp(lp_state, "denied") == 0)
                d["denial_reason"]->GetItem(Value(l_number % 4 == 0 ? "not enough disk space" : "Queued")) += l_entry;
            if (qstrcmp(lp_state, "complete") == 0)
                l_client.Progress(l_entry, l_size, 102000000);
            Client::SetStatus(l_entry, lp_state);
            // The place is linked after the status, because a change of status empties it. The
            // values run from 9999998 down to 9999704, seven digits each, to fill the column.
            if (qstrcmp(lp_state, "queued") == 0)
                l_entry += d["place_in_line"]->GetItem(Value(9999999 - l_number));
        }
        // One upload for each state, all of the same 40 GB file to the same user; only the running
        // one is given progress, exactly half.
        for (const char* lp_state : {"uploading", "queued", "requesting", "connecting", "complete", "aborted"}) {
            const ItemPtr l_upload = l_client.Upload("upload_user_0000000a", "/home/me/video",
                                                     "/home/me/video/Archive master copy.mkv", 42949672960LL, lp_state);
            if (qstrcmp(lp_state, "uploading") == 0)
                l_client.Progress(l_upload, 21474836480LL, 102000000);
        }
        const QString l_failure = SaveAtBothSizes(l_client.Tabs());
        QVERIFY2(l_failure.isEmpty(), qPrintable(l_failure));
    }
};

// The test class is declared in a .cpp file, so the code that moc generates for its Q_OBJECT is
// included below; without it the program would not link.
QTEST_MAIN(TestTransfersPicture)
#include "tst_TransfersPicture.moc"
