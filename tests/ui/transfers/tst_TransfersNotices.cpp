#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include "server/ServerReach.h"
#include "tests/ui/transfers/TransfersTesting.h"
#include "transfers/TransferQueueManager.h"

#include <memory>

using namespace TransfersTesting;

// What the Transfers tab says of a transfer that waits or failed for a cause of ours: not connected,
// a place told again, a shared folder gone.
class TestTransfersNotices final : public QObject
{
    Q_OBJECT

    std::unique_ptr<Client> mp_client;

private slots:
    void initTestCase()
    {
        mp_client = std::make_unique<Client>();
        // Rows are listed once the saved transfers are loaded.
        emit transferQueueManager->TransfersLoaded();
    }
    void cleanupTestCase() { mp_client.reset(); }
    void cleanup() { mp_client->Clear(); }

    // Not logged in, every user reads as offline: a waiting download says the cause is ours, and
    // reads as before once we are back.
    void WaitingRowsSayWhenWeAreNotConnected()
    {
        const ItemPtr l_queued = mp_client->Download("fred", "music", "a.mp3", 10, "queued");
        const ItemPtr l_running = mp_client->Download("fred", "music", "b.mp3", 10, "downloading");
        bool l_loggedIn = false;
        ServerReach::SetProbe([&l_loggedIn] { return l_loggedIn; });
        mp_client->Form().OnServerConnectionChanged();
        const QString l_offline = DownloadRow(l_queued)->text(TransfersForm::ColumnStatus);
        const QString l_stillRunning = DownloadRow(l_running)->text(TransfersForm::ColumnStatus);
        l_loggedIn = true;
        mp_client->Form().OnServerConnectionChanged();
        const QString l_back = DownloadRow(l_queued)->text(TransfersForm::ColumnStatus);
        const bool l_noticeGone = mp_client->Ui().downloadsNoticeLabel->isHidden();
        l_loggedIn = false;
        mp_client->Form().OnServerConnectionChanged();
        const QString l_notice = mp_client->Ui().downloadsNoticeLabel->text();
        ServerReach::SetProbe([] { return true; });
        mp_client->Form().OnServerConnectionChanged();
        QVERIFY2(l_notice.startsWith("Not connected to the server: queued downloads wait"), qPrintable(l_notice));
        QVERIFY(l_noticeGone);
        QCOMPARE(l_offline, QString("queued (not connected)"));
        QCOMPARE(l_stillRunning, QString("downloading"));
        QCOMPARE(l_back, QString("queued (user offline)"));
    }

    // Logged out with no download at all, there is nothing the not-connected line could be about.
    void NoDownloadsNoNotConnectedLine()
    {
        ServerReach::SetProbe([] { return false; });
        mp_client->Form().OnServerConnectionChanged();
        const bool l_hidden = mp_client->Ui().downloadsNoticeLabel->isHidden();
        const QString l_text = mp_client->Ui().downloadsNoticeLabel->text();
        const ItemPtr l_queued = mp_client->Download("fred", "music", "a.mp3", 10, "queued");
        mp_client->Form().OnServerConnectionChanged();
        const bool l_shownWithOne = !mp_client->Ui().downloadsNoticeLabel->isHidden();
        ServerReach::SetProbe([] { return true; });
        mp_client->Form().OnServerConnectionChanged();
        QVERIFY2(l_hidden, qPrintable(l_text));
        QVERIFY(l_shownWithOne);
        QVERIFY(l_queued.IsNotNull());
    }

    // A notice that goes while the list is out of sight (the window hidden to the tray, another tab
    // in front), or in the turn the window comes back at another size, gives its room back to the list
    // by the time the list is seen again.
    void NoticeGoneOutOfSightGivesItsRoomBack_data()
    {
        QTest::addColumn<bool>("hideWindow");
        QTest::addColumn<bool>("otherTab");
        QTest::addColumn<QSize>("sizeWhenBack");
        QTest::addColumn<bool>("goesAsShown");
        QTest::newRow("window hidden") << true << false << QSize(1000, 600) << false;
        QTest::newRow("window hidden, shown larger") << true << false << QSize(1920, 1080) << false;
        QTest::newRow("other tab") << false << true << QSize(1000, 600) << false;
        QTest::newRow("uploads in front") << false << false << QSize(1000, 600) << false;
        QTest::newRow("window hidden, goes as shown") << true << false << QSize(1000, 600) << true;
        QTest::newRow("other tab, goes as shown") << false << true << QSize(1000, 600) << true;
    }
    void NoticeGoneOutOfSightGivesItsRoomBack()
    {
        QFETCH(bool, hideWindow);
        QFETCH(bool, otherTab);
        QFETCH(QSize, sizeWhenBack);
        QFETCH(bool, goesAsShown);
        QTabWidget& l_tabs = mp_client->Tabs();
        QWidget* const lp_other = new QWidget;
        l_tabs.addTab(lp_other, QStringLiteral("Search"));
        const auto l_restore = qScopeGuard([&] {
            delete lp_other;
            l_tabs.hide();
            ServerReach::SetProbe([] { return true; });
        });
        QTreeWidget* const lp_list = mp_client->Ui().downloadsList;
        QLabel* const lp_notice = mp_client->Ui().downloadsNoticeLabel;
        l_tabs.resize(1000, 600);
        l_tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_tabs));
        QTRY_VERIFY(lp_notice->isHidden());
        const int l_top = lp_list->y();

        mp_client->Download("fred", "music", "a.mp3", 10, "queued");
        ServerReach::SetProbe([] { return false; });
        mp_client->Form().OnServerConnectionChanged();
        QTRY_VERIFY(lp_list->y() > l_top);
        l_tabs.resize(1920, 1080);
        QTRY_COMPARE(lp_list->width(), lp_notice->width());

        if (otherTab)
            l_tabs.setCurrentWidget(lp_other);
        else if (!hideWindow)
            mp_client->Ui().transfersTabControl->setCurrentIndex(1);
        if (hideWindow)
            l_tabs.hide();
        QCoreApplication::processEvents();
        ServerReach::SetProbe([] { return true; });
        if (goesAsShown) {
            QMetaObject::invokeMethod(&mp_client->Form(), "UpdateActiveTransferCounts", Qt::QueuedConnection);
        } else {
            mp_client->Form().OnServerConnectionChanged();
            QVERIFY(lp_notice->isHidden());
            QCoreApplication::processEvents();
        }
        l_tabs.resize(sizeWhenBack);
        l_tabs.setCurrentIndex(0);
        mp_client->Ui().transfersTabControl->setCurrentIndex(0);
        l_tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_tabs));
        QTRY_COMPARE(lp_list->y(), l_top);
    }

    // Asked again after a status change emptied it, the uploader tells the same place: it shows again.
    void SamePlaceToldAgainShowsAgain()
    {
        const ItemPtr l_entry = mp_client->Download("bob", "music", "a.mp3", 10, "queued");
        transferQueueManager->OnDownloadPlaceInLine(QStringLiteral("bob"), "music\\a.mp3", 3);
        QCOMPARE(DownloadRow(l_entry)->text(TransfersForm::ColumnPlace), QString("3"));
        Client::SetStatus(l_entry, "aborted");
        Client::SetStatus(l_entry, "queued");
        QCOMPARE(DownloadRow(l_entry)->text(TransfersForm::ColumnPlace), QString());
        transferQueueManager->OnDownloadPlaceInLine(QStringLiteral("bob"), "music\\a.mp3", 3);
        QCOMPARE(DownloadRow(l_entry)->text(TransfersForm::ColumnPlace), QString("3"));
        // Uploaders count from 0: the first in line reads as next, not as no place.
        transferQueueManager->OnDownloadPlaceInLine(QStringLiteral("bob"), "music\\a.mp3", 0);
        QCOMPARE(DownloadRow(l_entry)->text(TransfersForm::ColumnPlace), QString("0 (next)"));
    }

    // A shared folder moved away while shared: the sharer reads which folder is gone and how to put
    // the shares right, not a bare "local error".
    void UploadThatFailedHereSaysWhatIsGone()
    {
        QTemporaryDir l_home;
        const QString l_gone = l_home.path() + QStringLiteral("/music");
        const QString l_folder = l_gone + QStringLiteral("/Coltrane");
        const ItemPtr l_upload = mp_client->Upload("erin", qPrintable(l_folder), "Naima.mp3", 10, "local error");
        // A second failed upload from the same gone folder names it once more in the count only.
        mp_client->Upload("fred", qPrintable(l_folder), "Alabama.mp3", 10, "local error");
        const ItemPtr l_changed = mp_client->Upload("erin", qPrintable(l_home.path()), "here.mp3", 10, "local error");
        QVERIFY(QFile(l_home.path() + QStringLiteral("/here.mp3")).open(QIODevice::WriteOnly));
        mp_client->Form().UpdateActiveTransferCounts();
        QCOMPARE(UploadRow(l_upload)->text(TransfersForm::ColumnStatus), QString("local error: folder gone"));
        QLabel* const lp_notice = mp_client->Ui().uploadsNoticeLabel;
        QVERIFY(!lp_notice->isHidden());
        QCOMPARE(lp_notice->text(), QString("3 uploads failed here: %1 is gone (moved or deleted). Put it back, or "
                                            "Rescan Shares (right-click the upload) so that its files are no longer "
                                            "offered; a folder you shared stays listed as missing under Options > "
                                            "File Sharing until you unshare it.")
                                        .arg(l_gone));
        UploadRow(l_changed)->setSelected(true);
        std::unique_ptr<QMenu> lp_menu(mp_client->Form().CreateUploadsContextMenu());
        bool l_offered = false;
        for (QAction* lp_action : lp_menu->actions())
            l_offered = l_offered || lp_action->text() == QStringLiteral("Rescan Shares");
        QVERIFY(l_offered);

        // A second gone folder, failed later but first by name: both are named, in order.
        const QString l_alsoGone = l_home.path() + QStringLiteral("/books");
        mp_client->Upload("gus", qPrintable(l_alsoGone + QStringLiteral("/Kerouac")), "Road.mp3", 10, "local error");
        mp_client->Form().UpdateActiveTransferCounts();
        QCOMPARE(lp_notice->text(),
                 QString("4 uploads failed here: %1, %2 are gone (moved or deleted). Put it back, or Rescan "
                         "Shares (right-click the upload) so that its files are no longer offered; a folder "
                         "you shared stays listed as missing under Options > File Sharing until you unshare it.")
                     .arg(l_alsoGone, l_gone));
    }
};

QTEST_MAIN(TestTransfersNotices)
#include "tst_TransfersNotices.moc"
