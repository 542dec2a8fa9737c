// The shares' rescan started from the main window: its report, a shared folder that vanished (named
// in the report, marked in the Shared Folders list, still unshared by the user) and its progress in
// the status bar.
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>

#include "shares/FileScanner.h"
#include "shares/SharedFilesRescannedDialog.h"
#include "shares/SharedFoldersManager.h"
#include "shell/OptionsForm.h"
#include "tests/shell/MainWindowFixture.h"
#include "ui_OptionsForm.h"
#include "ui_SharedFilesRescannedDialog.h"

// Tests rescans on one running window, which the fixture starts and stops. QObject has to stay the
// first base class because moc requires it.
class TestMainWindowRescan final : public QObject, private MainWindowFixture
{
    Q_OBJECT

    // The window on its File Sharing page with the dialog drawn over its middle, at 1000x600 and at
    // 1920x1080, saved as "<prefix>-<width>x<height>.png".
    bool SaveWithReport(const QString& i_prefix, QWidget* ip_dialog)
    {
        // Climbs from the page to the window and selects, at each tab level, the page that
        // contains the start. A QTabWidget keeps its pages in an inner stack, so the tab widget is
        // the page's grandparent, not its parent.
        for (QWidget* lp_page = mp_window->Options()->FileSharingPage(); lp_page != nullptr;
             lp_page = lp_page->parentWidget()) {
            QWidget* const lp_stack = lp_page->parentWidget();
            QTabWidget* const lp_tabs =
                lp_stack != nullptr ? qobject_cast<QTabWidget*>(lp_stack->parentWidget()) : nullptr;
            if (lp_tabs != nullptr)
                lp_tabs->setCurrentWidget(lp_page);
        }
        for (const QSize& l_size : {QSize(1000, 600), QSize(1920, 1080)}) {
            mp_window->resize(l_size);
            mp_window->show();
            if (!QTest::qWaitForWindowExposed(mp_window))
                return false;
            // Gives the resize time to take effect and then delivers pending layout requests, so
            // that the picture shows the final arrangement.
            QTest::qWait(100);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QPixmap l_picture = mp_window->grab();
            const QPixmap l_dialog = ip_dialog->grab();
            QPainter l_painter(&l_picture);
            // The dialog is a window of its own and missing from the main window's picture, so it
            // is painted in, centred: 400 wide on a picture 1000 wide, it starts at x = 300.
            l_painter.drawPixmap((l_picture.width() - l_dialog.width()) / 2,
                                 (l_picture.height() - l_dialog.height()) / 2, l_dialog);
            l_painter.end();
            if (!l_picture.save(QStringLiteral("%1-%2x%3.png").arg(i_prefix).arg(l_size.width()).arg(l_size.height())))
                return false;
        }
        return true;
    }

private slots:
    void initTestCase() { StartMainWindow(); }

    void init() { ClearPrompts(); }

    // The tests expect exactly one open report, which holds only if those from the test before are
    // gone.
    void cleanup() { CloseNewDialogs(); }

    void RescanShowsItsReport()
    {
        // The checks follow without waiting, so the rescan must have finished and its report must
        // be open by the time Trigger() returns.
        Trigger("rescan_shares");
        QCOMPARE(Opened<SharedFilesRescannedDialog>().size(), 1);
        SharedFilesRescannedDialog* lp_report = Opened<SharedFilesRescannedDialog>()[0];
        QVERIFY(lp_report->isVisible());
        QCOMPARE(lp_report->windowTitle(), QString("Shared Files Rescanned"));
        QCOMPARE(lp_report->Form()->plainTextEdit->toPlainText(), QString("0 files added.\n0 files removed."));
    }

    // A shared folder renamed away: the rescan's report names it, its row in the Shared Folders list
    // says it is missing, and Unshare Folder still takes it away; back on disk, the mark goes.
    void AVanishedFolderIsMarkedInTheReportAndTheList()
    {
        // The shared folder lies one level below the temporary directory, so it can be renamed
        // away and back with its files intact.
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Drive";
        for (const char* lp_name : {"/a.ogg", "/sub/b.ogg"}) {
            QDir().mkpath(QFileInfo(l_root + lp_name).path());
            QFile l_out(l_root + lp_name);
            QVERIFY(l_out.open(QIODevice::WriteOnly));
        }
        // Sharing through the manager takes in the two files at once, which is why the next rescan
        // can report 2 removed.
        QVERIFY(sharedFoldersManager->AddSharedFolder(l_root).IsNotNull());
        // A failed check returns from the function at once; the guard still removes the folder
        // from the store, so later tests don't see it.
        const auto l_unshare = qScopeGuard([&] {
            d["shared_folder"]->HasItem(Value(l_root)).Remove();
            d.RemoveDisconnectedItems();
        });
        QTreeWidget* const lp_list = mp_window->Options()->Ui()->sharedFoldersList;
        // Looks the row up anew on each call, because a pointer kept across a rescan could be
        // stale. Matching the end of the text finds the row with and without the "Missing, not
        // shared: " prefix. No match, or more than one, gives null.
        const auto l_row = [&] {
            const QList<QTreeWidgetItem*> l_rows = lp_list->findItems(l_root, Qt::MatchEndsWith);
            return l_rows.size() == 1 ? l_rows.first() : nullptr;
        };
        QVERIFY(l_row() != nullptr);
        QCOMPARE(l_row()->text(0), l_root);
        QVERIFY(QDir(l_tree.path()).rename("Drive", "Unplugged"));

        Trigger("rescan_shares");

        QCOMPARE(Opened<SharedFilesRescannedDialog>().size(), 1);
        QCOMPARE(Opened<SharedFilesRescannedDialog>()[0]->Form()->plainTextEdit->toPlainText(),
                 QString("0 files added.\n2 files removed.\n%1 is missing: its files are not shared until it is "
                         "back and you rescan.")
                     .arg(l_root));
        QVERIFY(l_row() != nullptr);
        QCOMPARE(l_row()->text(0), "Missing, not shared: " + l_root);
        QVERIFY(l_row()->toolTip(0).contains("Unshare Folder"));
        QCOMPARE(l_row()->foreground(0).color(), QColor(0xb0, 0x1c, 0x1c));
        const QString l_pictures = qEnvironmentVariable("QUILLFEN_MISSING_SCREENSHOT");
        if (!l_pictures.isEmpty())
            QVERIFY(SaveWithReport(l_pictures, Opened<SharedFilesRescannedDialog>()[0]));

        QVERIFY(QDir(l_tree.path()).rename("Unplugged", "Drive"));
        Opened<SharedFilesRescannedDialog>()[0]->close();
        Trigger("rescan_shares");
        QCOMPARE(l_row()->text(0), l_root);
        // A brush without a style means that no colour is set on the row any more, so the mark is
        // gone and not just repainted.
        QCOMPARE(l_row()->foreground(0).style(), Qt::NoBrush);
        // Taken away once more, so that unsharing is tried on a row that is marked missing.
        QVERIFY(QDir(l_tree.path()).rename("Drive", "Unplugged"));
        Trigger("rescan_shares");

        // OnUnshareFolder() gets no argument; the row to act on is given by the selection.
        l_row()->setSelected(true);
        mp_window->Options()->OnUnshareFolder();
        // The row may go only after further events, so this check retries where the ones above
        // look once.
        QTRY_VERIFY(l_row() == nullptr);
        QVERIFY(d["shared_folder"]->HasItem(Value(l_root)).IsNull());
    }

    // The status bar tells the files found while a rescan runs: here held by its walk after the
    // root and one folder of thirty files. With QUILLFEN_SCAN_SCREENSHOT set, the window is drawn
    // into that file meanwhile.
    void ARescanShowsItsProgressInTheStatusBarThenItsReport()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        for (int l_folder = 0; l_folder < 3; ++l_folder) {
            for (int l_file = 0; l_file < 30; ++l_file) {
                QDir().mkpath(QStringLiteral("%1/f%2").arg(l_root).arg(l_folder));
                QFile l_out(QStringLiteral("%1/f%2/song %3.ogg").arg(l_root).arg(l_folder).arg(l_file));
                QVERIFY(l_out.open(QIODevice::WriteOnly));
            }
        }
        // The folder is put straight into the store, so its files are still unknown when the
        // rescan starts, and all 3 × 30 = 90 count as added.
        const ItemPtr l_shared = d["shared_folder"]->NewItem(Value(l_root));
        const auto l_unshare = qScopeGuard([&] {
            l_shared.Remove();
            d.RemoveDisconnectedItems();
        });
        FileScanner& l_walker = sharedFoldersManager->RescanScanner();
        QSemaphore l_go;
        std::atomic<int> l_folders{0};
        // The third call blocks the walk until the semaphore is released; later calls pass because
        // the count equals 3 only once. The walk must run on another thread than the ticker below,
        // which does the releasing.
        l_walker.SetProgressHook([&](const QString&) {
            if (++l_folders == 3)
                l_go.acquire();
        });
        // Runs on every way out, before the semaphore and the counter are destroyed: a blocked
        // walk is let go first, then the hook is removed, since it refers to these locals. A
        // surplus release does no harm.
        const auto l_release = qScopeGuard([&] {
            l_go.release();
            l_walker.SetProgressHook(nullptr);
        });
        QLabel* const lp_label = mp_window->findChild<QLabel*>("scanProgressLabel");
        QVERIFY(lp_label != nullptr);
        QVERIFY(lp_label->isHidden());
        QStringList l_shown;
        QTimer l_ticker;
        // Notes each different text once. When the count reaches 30 the walk is being held, so
        // there is time for the picture before it is released.
        connect(&l_ticker, &QTimer::timeout, [&] {
            if (lp_label->isHidden() || l_shown.contains(lp_label->text()))
                return;
            l_shown.append(lp_label->text());
            if (!lp_label->text().endsWith(QString("30 files found")))
                return;
            const QString l_picture = qEnvironmentVariable("QUILLFEN_SCAN_SCREENSHOT");
            if (!l_picture.isEmpty())
                mp_window->grab().save(l_picture);
            l_go.release();
        });
        // A way out if that text never appears: after ten seconds the walk goes on and the checks
        // below fail, where the test would otherwise hang. With the ticker as context, the call is
        // dropped once the ticker is destroyed.
        QTimer::singleShot(10000, &l_ticker, [&] { l_go.release(); });

        // The ticker can fire only while Trigger() runs an event loop, so the texts collected come
        // from the time of the rescan itself.
        l_ticker.start(0);
        Trigger("rescan_shares");
        l_ticker.stop();

        QVERIFY(!l_shown.isEmpty());
        QCOMPARE(l_shown.first(), QString("Scanning shared folders… 0 files found"));
        QVERIFY(l_shown.contains(QString("Scanning shared folders… 30 files found")));
        QVERIFY(lp_label->isHidden());
        QCOMPARE(Opened<SharedFilesRescannedDialog>().size(), 1);
        QCOMPARE(Opened<SharedFilesRescannedDialog>()[0]->Form()->plainTextEdit->toPlainText(),
                 QString("90 files added.\n0 files removed."));
    }

    // Calls the window's slots directly, without a scan. With 0 as the second number the indexed
    // part is left out; with 4000 it is appended. The end of the scan hides the label.
    void ScanProgressTellsTheFilesIndexedOnceThereAreAny()
    {
        QLabel* const lp_label = mp_window->findChild<QLabel*>("scanProgressLabel");
        QVERIFY(lp_label != nullptr);
        mp_window->OnSharesScanning(1200, 0);
        QCOMPARE(lp_label->text(), QString("Scanning shared folders… 1200 files found"));
        mp_window->OnSharesScanning(100000, 4000);
        QCOMPARE(lp_label->text(), QString("Scanning shared folders… 100000 files found, 4000 indexed"));
        QVERIFY(!lp_label->isHidden());
        mp_window->OnSharesScanned();
        QVERIFY(lp_label->isHidden());
    }

    void cleanupTestCase() { StopMainWindow(); }
};

QTEST_MAIN(TestMainWindowRescan)
#include "tst_MainWindowRescan.moc"
