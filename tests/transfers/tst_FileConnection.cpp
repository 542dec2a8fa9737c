#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"
#include "tests/support/UnsentPeerMessages.h"
#include "tests/support/WireBytes.h"
#include "transfers/DiskSpace.h"
#include "transfers/TransferQueueManager.h"

#include <memory>

namespace {

const QString kPeer = QStringLiteral("peer");
constexpr uint kToken = 77;

using TestSupport::I64;
using TestSupport::kSlowMachineWaitMs;
using TestSupport::Str;
using TestSupport::U32;

constexpr qint64 kMiB = 1024 * 1024;

using TestSupport::ReadBytes;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

}

// File connections on loopback between the transfer queue manager and a peer played by the test: the
// socket of our end is handed to the manager as the peer messenger hands it over.
class TestFileConnection final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> mp_home;
    QTcpServer m_listener;
    std::unique_ptr<QTcpSocket> mp_peer;

    QString Folder() const { return mp_home->path() + QStringLiteral("/Downloads"); }
    QString Partial() const { return Folder() + QStringLiteral("/downloading/album/a.bin"); }
    QString Finished() const { return Folder() + QStringLiteral("/complete/album/a.bin"); }

    // A new connection: the peer's end stays with the test, ours is returned, as the messenger's is.
    QTcpSocket* Connect() { return ConnectThrough(m_listener, mp_peer); }

    ItemPtr Download(qint64 i_size)
    {
        const ItemPtr l_download = mp_manager->AddDownload(kPeer, "a.bin", "music\\album", i_size, false, 0);
        l_download += d["remote_transfer_req"]->GetItem(Value(kToken));
        return l_download;
    }

    static QString StatusOf(ItemPtr i_download) { return i_download["download_entry_status"].AsString(); }
    static QString UploadStatusOf(ItemPtr i_upload) { return i_upload["upload_entry_status"].AsString(); }

    // An upload of a shared file of i_size bytes, accepted by the peer: waiting for its connection.
    ItemPtr ConnectingUpload(int i_size, QByteArray& o_content)
    {
        const QString l_share = mp_home->path() + QStringLiteral("/share");
        o_content = Pattern(i_size);
        WriteFile(l_share + QStringLiteral("/up.bin"), o_content);
        sharedFoldersManager->AddSharedFolder(l_share).NewItem("shared_public");
        d["user"]->GetItem(Value(kPeer)).NewItem("is_online");
        mp_manager->OnQueueUploadRequested(kPeer, QString(l_share + QStringLiteral("/up.bin")).replace('/', '\\'));
        const ItemPtr l_upload = g("upload_entry");
        mp_manager->OnFileTransferResponse(kPeer, l_upload["transfer_req"].AsUInt(), true, false, 0, QString());
        return l_upload;
    }

private slots:
    void initTestCase()
    {
        StartManagers();
        // No test here waits for a worker to give up on a silent peer; a short patience would run out
        // while a slow machine is still on the test's next step.
        mp_manager->SetWorkerPatience(kSlowMachineWaitMs);
        QVERIFY(m_listener.listen(QHostAddress::LocalHost, 0));
    }

    void cleanupTestCase() { StopManagers(); }

    void init()
    {
        d.RemoveAllItems();
        mp_manager->DataLoaded();
        mp_home = std::make_unique<QTemporaryDir>();
        Settings::Write(SettingKey::DownloadFolder, Value(Folder()));
    }

    void cleanup()
    {
        AssumePlentyOfDiskSpace();
        for (const ItemPtr& l_upload : g("upload_entry"))
            mp_manager->RemoveUpload(l_upload);
        for (const ItemPtr& l_download : g("download_entry"))
            mp_manager->RemoveDownload(l_download);
        mp_peer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Cut after 20,000 of 30,000 bytes: "aborted", the whole pieces kept, and the next connection
    // resumes from the partial file's length.
    void CutDownloadResumesFromThePartialLength()
    {
        const QByteArray l_content = Pattern(30000);
        const ItemPtr l_download = Download(l_content.size());
        mp_manager->OnFileConnection(kPeer, Connect(), kToken);
        QCOMPARE(ReadBytes(*mp_peer, 8), I64(0));
        QCOMPARE(StatusOf(l_download), QStringLiteral("downloading"));
        mp_peer->write(l_content.left(20000));
        QVERIFY(mp_peer->waitForBytesWritten(kSlowMachineWaitMs));
        mp_peer->disconnectFromHost();

        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("aborted"), kSlowMachineWaitMs);
        QVERIFY(l_download["download_thread"].IsNull());
        QCOMPARE(ReadFile(Partial()), l_content.left(16384));

        mp_manager->OnFileConnection(kPeer, Connect(), kToken);
        QCOMPARE(ReadBytes(*mp_peer, 8), I64(16384));
        mp_peer->write(l_content.mid(16384));
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("complete"), kSlowMachineWaitMs);
        QCOMPARE(ReadFile(Finished()), l_content);
        // The worker closed its end once it held every byte.
        QTRY_COMPARE_WITH_TIMEOUT(mp_peer->state(), QAbstractSocket::UnconnectedState, kSlowMachineWaitMs);
    }

    // Removed part-way, then asked for again from the same user: the new entry resumes the partial
    // file the old one left, instead of starting again beside it under a numbered name.
    void RemovedDownloadAskedForAgainResumes()
    {
        const QByteArray l_content = Pattern(30000);
        const ItemPtr l_removed = Download(l_content.size());
        mp_manager->OnFileConnection(kPeer, Connect(), kToken);
        QCOMPARE(ReadBytes(*mp_peer, 8), I64(0));
        mp_peer->write(l_content.left(20000));
        QVERIFY(mp_peer->waitForBytesWritten(kSlowMachineWaitMs));
        mp_peer->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_removed), QStringLiteral("aborted"), kSlowMachineWaitMs);
        mp_manager->RemoveDownload(l_removed);
        QCOMPARE(QFileInfo(Partial()).size(), qint64(16384));

        const ItemPtr l_download = Download(l_content.size());
        mp_manager->OnFileConnection(kPeer, Connect(), kToken);

        QCOMPARE(ReadBytes(*mp_peer, 8), I64(16384));
        mp_peer->write(l_content.mid(16384));
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("complete"), kSlowMachineWaitMs);
        QCOMPARE(ReadFile(Finished()), l_content);
        QVERIFY(!QFileInfo::exists(Folder() + QStringLiteral("/downloading/album/a (1).bin")));
    }

    void ResumeRules_data()
    {
        QTest::addColumn<QByteArray>("partial");  // "<none>": no partial file
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("offset");

        QTest::newRow("new") << QByteArray("<none>") << 5 << qint64(0);
        QTest::newRow("already whole") << Pattern(5) << 5 << qint64(5);
        QTest::newRow("empty file") << QByteArray("<none>") << 0 << qint64(0);
        QTest::newRow("longer than the file") << Pattern(9) << 5 << qint64(0);
    }

    // A partial file as long as the download completes it without a transfer; a longer one is set
    // aside and the download starts again at 0.
    void ResumeRules()
    {
        QFETCH(QByteArray, partial);
        QFETCH(int, size);
        QFETCH(qint64, offset);
        // Left by an earlier connection of this download.
        const ItemPtr l_download = Download(size);
        if (partial != "<none>")
            QVERIFY(WriteFile(Partial(), partial));

        mp_manager->OnFileConnection(kPeer, Connect(), kToken);

        QCOMPARE(ReadBytes(*mp_peer, 8), I64(offset));
        if (offset < size)
            mp_peer->write(Pattern(size).mid(static_cast<int>(offset)));
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("complete"), kSlowMachineWaitMs);
        QCOMPARE(ReadFile(Finished()), Pattern(size));
        if (partial != "<none>" && partial.size() > size)
            QCOMPARE(ReadFile(Partial() + QStringLiteral(".overlong.1")), partial);
    }

    // Two users' files of one name in one last folder: the second never resumes from the first's
    // bytes. Each has its own partial file, and each finished file is whole and its own.
    void PartialFileOfOneUserIsNotResumedForAnother()
    {
        const QByteArray l_annas = Pattern(40000);
        const QByteArray l_bens = Pattern(48000).toBase64().left(48000);
        const ItemPtr l_anna =
            mp_manager->AddDownload(QStringLiteral("anna"), "01 Track.mp3", "Music\\Album", l_annas.size(), false, 0);
        l_anna += d["remote_transfer_req"]->GetItem(Value(1));
        const ItemPtr l_ben =
            mp_manager->AddDownload(QStringLiteral("ben"), "01 Track.mp3", "Other\\Album", l_bens.size(), false, 0);
        l_ben += d["remote_transfer_req"]->GetItem(Value(2));
        mp_manager->OnFileConnection(QStringLiteral("anna"), Connect(), 1);
        QCOMPARE(ReadBytes(*mp_peer, 8), I64(0));
        mp_peer->write(l_annas.left(30000));
        QVERIFY(mp_peer->waitForBytesWritten(kSlowMachineWaitMs));
        mp_peer->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_anna), QStringLiteral("aborted"), kSlowMachineWaitMs);

        mp_manager->OnFileConnection(QStringLiteral("ben"), Connect(), 2);

        QCOMPARE(ReadBytes(*mp_peer, 8), I64(0));
        mp_peer->write(l_bens);
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_ben), QStringLiteral("complete"), kSlowMachineWaitMs);
        const QString l_album = Folder() + QStringLiteral("/complete/Album/");
        QCOMPARE(ReadFile(l_album + QStringLiteral("01 Track.mp3")), l_bens);
        QCOMPARE(ReadFile(Folder() + QStringLiteral("/downloading/Album/01 Track.mp3")), l_annas.left(24576));

        mp_manager->OnFileConnection(QStringLiteral("anna"), Connect(), 1);
        QCOMPARE(ReadBytes(*mp_peer, 8), I64(24576));
        mp_peer->write(l_annas.mid(24576));
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_anna), QStringLiteral("complete"), kSlowMachineWaitMs);
        QCOMPARE(ReadFile(l_album + QStringLiteral("01 Track (1).mp3")), l_annas);
    }

    // The offer names the file's size now; the download takes it, and a partial file longer than that
    // is set aside. An offer of no size at all (below zero) leaves the known one.
    void OfferedSizeReplacesTheKnownOne_data()
    {
        // clang-format off
        QTest::addColumn<int>("known");
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("partial");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("size");

        QTest::newRow("grown") << 20000 << 25000 << 0 << qint64(0) << 25000;
        QTest::newRow("grown, resumed") << 20000 << 25000 << 8192 << qint64(8192) << 25000;
        QTest::newRow("shrunk below the partial file") << 30000 << 10000 << 16384 << qint64(0) << 10000;
        QTest::newRow("negative") << 20000 << -1 << 0 << qint64(0) << 20000;
        // clang-format on
    }

    void OfferedSizeReplacesTheKnownOne()
    {
        QFETCH(int, known);
        QFETCH(int, offered);
        QFETCH(int, partial);
        QFETCH(qint64, offset);
        QFETCH(int, size);
        const ItemPtr l_download = mp_manager->AddDownload(kPeer, "a.bin", "music\\album", known, false, 0);
        if (partial > 0)
            QVERIFY(WriteFile(Partial(), Pattern(partial)));

        mp_manager->OnFileTransferRequest(kPeer, 1, kToken, "music\\album\\a.bin", offered);
        QCOMPARE(l_download["file_size"].AsInt64(), qint64(size));
        mp_manager->OnFileConnection(kPeer, Connect(), kToken);

        QCOMPARE(ReadBytes(*mp_peer, 8), I64(offset));
        mp_peer->write(Pattern(size).mid(static_cast<int>(offset)));
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("complete"), kSlowMachineWaitMs);
        QCOMPARE(ReadFile(Finished()), Pattern(size));
        QCOMPARE(l_download["file_size"].AsInt64(), qint64(size));
    }

    // What the peer says it sends is weighed against the disk before a byte is taken: an offer or a
    // resume that does not fit, leaving the reserve free, is refused, the download waits as a local
    // error that says why, and its row keeps the size the peer named.
    void DownloadThatDoesNotFitIsRefused_data()
    {
        QTest::addColumn<bool>("byOffer");
        QTest::addColumn<qint64>("known");
        QTest::addColumn<qint64>("offered");
        QTest::addColumn<qint64>("partial");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<bool>("fits");

        const qint64 l_reserve = DiskSpace::kReserveBytes;
        QTest::newRow("offer of 2^40 bytes for a file of 1,000")
            << true << qint64(1000) << (qint64(1) << 40) << qint64(0) << 1024 * kMiB << false;
        QTest::newRow("offer that would eat into the reserve")
            << true << qint64(1000) << qint64(5000) << qint64(0) << l_reserve + 4999 << false;
        QTest::newRow("offer that leaves the reserve")
            << true << qint64(1000) << qint64(5000) << qint64(0) << l_reserve + 5000 << true;
        QTest::newRow("offer whose rest fits beside the partial file")
            << true << qint64(1000) << qint64(30000) << qint64(20000) << l_reserve + 10000 << true;
        QTest::newRow("resume of more than is free")
            << false << 100 * kMiB << qint64(-1) << 10 * kMiB << l_reserve + 80 * kMiB << false;
    }

    void DownloadThatDoesNotFitIsRefused()
    {
        QFETCH(bool, byOffer);
        QFETCH(qint64, known);
        QFETCH(qint64, offered);
        QFETCH(qint64, partial);
        QFETCH(qint64, free);
        QFETCH(bool, fits);
        DiskSpace::SetProbe([free](const QString&) { return free; });
        const ItemPtr l_download = mp_manager->AddDownload(kPeer, "a.bin", "music\\album", known, false, 0);
        if (partial > 0)
            QVERIFY(WriteFile(Partial(), Pattern(static_cast<int>(partial))));

        if (byOffer) {
            mp_manager->OnFileTransferRequest(kPeer, 1, kToken, "music\\album\\a.bin", offered);
            const QList<QByteArray> l_sent = TestSupport::UnsentPeerMessages(kPeer);
            QVERIFY(!l_sent.isEmpty());
            const QByteArray l_answer =
                fits ? U32(41) + U32(kToken) + QByteArray(1, '\x01')
                     : U32(41) + U32(kToken) + QByteArray(1, '\x00') + Str(QStringLiteral("Cancelled"));
            QCOMPARE(l_sent.last(), l_answer);
            QCOMPARE(l_download["file_size"].AsInt64(), offered);
        } else {
            l_download += d["remote_transfer_req"]->GetItem(Value(kToken));
            mp_manager->OnFileConnection(kPeer, Connect(), kToken);
            QCOMPARE(ReadBytes(*mp_peer, 8), fits ? I64(partial) : QByteArray());
        }

        QCOMPARE(StatusOf(l_download), fits ? QStringLiteral("queued") : QStringLiteral("local error"));
        QCOMPARE(l_download["local_error_reason"].AsString(),
                 fits ? QString() : QString::fromLatin1(TransferQueueManager::kNoDiskSpaceReason));
        QCOMPARE(QFileInfo(Partial()).size(), partial);
        // The entry stays, to be asked for again once there is room.
        QCOMPARE(g("download_entry").Size(), size_t(1));
    }

    // A download refused for want of room is not the peer's doing: the half-minute tick queues it again
    // once its rest fits, and its user is asked for it like for any queued download. A local error of
    // another kind is left to the user.
    void DownloadRefusedForRoomIsQueuedAgainOnceItFits()
    {
        qint64 l_free = DiskSpace::kReserveBytes + 4999;
        DiskSpace::SetProbe([&l_free](const QString&) { return l_free; });
        d["user"]->GetItem(Value(kPeer)).NewItem("is_online");
        const ItemPtr l_download = mp_manager->AddDownload(kPeer, "a.bin", "music\\album", 5000, false, 0);
        const ItemPtr l_unwritable =
            mp_manager->AddDownload(QStringLiteral("other"), "b.bin", "music\\album", 10, false, 0);
        l_unwritable += d["download_entry_status"]->GetItem(Value("local error"));
        mp_manager->OnFileTransferRequest(kPeer, 1, kToken, "music\\album\\a.bin", 5000);
        QCOMPARE(StatusOf(l_download), QStringLiteral("local error"));
        d["unsent_message"]->GetItems().Remove();

        mp_manager->EveryHalfMinute();
        QCOMPARE(StatusOf(l_download), QStringLiteral("local error"));
        QVERIFY(TestSupport::UnsentPeerMessages(kPeer).isEmpty());

        l_free = DiskSpace::kReserveBytes + 5000;
        mp_manager->EveryHalfMinute();
        QCOMPARE(StatusOf(l_download), QStringLiteral("queued"));
        QVERIFY(l_download["local_error_reason"].IsNull());
        QCOMPARE(StatusOf(l_unwritable), QStringLiteral("local error"));
        const QList<QByteArray> l_sent = TestSupport::UnsentPeerMessages(kPeer);
        QVERIFY(!l_sent.isEmpty());
        QCOMPARE(l_sent.first(), U32(43) + Str(QStringLiteral("music\\album\\a.bin")));
    }

    // While the bytes come, the worker looks at the free space once per stretch and stops before the
    // next stretch would leave less than the reserve, whatever the peer still sends.
    void WritingStopsBeforeTheReserve()
    {
        const QString l_partial = Partial();
        // Room for the whole download when it starts, but something else fills the disk as fast as the
        // download does.
        DiskSpace::SetProbe([l_partial](const QString&) {
            return DiskSpace::kReserveBytes + 4 * kMiB + 100 - 2 * QFileInfo(l_partial).size();
        });
        const QByteArray l_content = Pattern(static_cast<int>(4 * kMiB));
        const ItemPtr l_download = Download(l_content.size());
        mp_manager->OnFileConnection(kPeer, Connect(), kToken);
        QCOMPARE(ReadBytes(*mp_peer, 8), I64(0));
        mp_peer->write(l_content);

        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("local error"), kSlowMachineWaitMs);
        QCOMPARE(l_download["local_error_reason"].AsString(),
                 QString::fromLatin1(TransferQueueManager::kNoDiskSpaceReason));
        QCOMPARE(ReadFile(Partial()), l_content.left(static_cast<int>(2 * kMiB)));
        QCOMPARE(g("download_entry").Size(), size_t(1));
    }

    // The finished partial file must have exactly the expected size: one byte added behind the
    // worker's back makes the download a local error, and nothing reaches "complete".
    void PartialFileThatGrewBehindTheWorkerIsNotComplete()
    {
        const ItemPtr l_download = Download(20000);
        mp_manager->OnFileConnection(kPeer, Connect(), kToken);
        QCOMPARE(ReadBytes(*mp_peer, 8), I64(0));
        QFile l_intruder(Partial());
        QVERIFY(l_intruder.open(QIODevice::WriteOnly | QIODevice::Append));
        QCOMPARE(l_intruder.write("x", 1), qint64(1));
        l_intruder.close();

        mp_peer->write(Pattern(20000));

        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("local error"), kSlowMachineWaitMs);
        QVERIFY(!QFileInfo::exists(Finished()));
        QCOMPARE(d["complete_download"]->ItemCount(), size_t(0));
        QCOMPARE(QFileInfo(Partial()).size(), qint64(20001));
    }

    void UnknownTokenIsClosedWithoutAnOffset()
    {
        Download(100);
        mp_manager->OnFileConnection(kPeer, Connect(), kToken + 1);
        QCOMPARE(ReadBytes(*mp_peer, 8), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(mp_peer->state(), QAbstractSocket::UnconnectedState, kSlowMachineWaitMs);
    }

    void FinishedDownloadIsNotFetchedAgain()
    {
        const ItemPtr l_download = Download(5);
        mp_manager->OnFileConnection(kPeer, Connect(), kToken);
        QCOMPARE(ReadBytes(*mp_peer, 8), I64(0));
        mp_peer->write(Pattern(5));
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("complete"), kSlowMachineWaitMs);

        mp_manager->OnFileConnection(kPeer, Connect(), kToken);

        QCOMPARE(ReadBytes(*mp_peer, 8), QByteArray());
        QCOMPARE(StatusOf(l_download), QStringLiteral("complete"));
        QVERIFY(!QFileInfo::exists(Partial()));
    }

    // One partial file is written by one connection at a time.
    void SecondConnectionForARunningDownloadIsClosed()
    {
        const ItemPtr l_download = Download(100);
        mp_manager->OnFileConnection(kPeer, Connect(), kToken);
        QCOMPARE(ReadBytes(*mp_peer, 8), I64(0));
        std::unique_ptr<QTcpSocket> l_first = std::move(mp_peer);

        mp_manager->OnFileConnection(kPeer, Connect(), kToken);

        QCOMPARE(ReadBytes(*mp_peer, 8), QByteArray());
        QCOMPARE(StatusOf(l_download), QStringLiteral("downloading"));
        l_first->write(Pattern(100));
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("complete"), kSlowMachineWaitMs);
    }

    void UploadGoesOutOnTheFileConnection()
    {
        QByteArray l_content;
        const ItemPtr l_upload = ConnectingUpload(50000, l_content);
        QCOMPARE(UploadStatusOf(l_upload), QStringLiteral("connecting"));
        QSignalSpy l_progress(mp_manager.get(), &TransferQueueManager::UploadProgressed);

        mp_manager->OnFileConnectionAccepted(kPeer, Connect());

        QCOMPARE(UploadStatusOf(l_upload), QStringLiteral("uploading"));
        QCOMPARE(ReadBytes(*mp_peer, 4), U32(l_upload["transfer_req"].AsUInt()));
        mp_peer->write(I64(1000));
        QCOMPARE(ReadBytes(*mp_peer, 49000), l_content.mid(1000));
        mp_peer->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(UploadStatusOf(l_upload), QStringLiteral("complete"), kSlowMachineWaitMs);
        QVERIFY(l_upload["upload_thread"].IsNull());
        QVERIFY(l_upload["upload_socket"].IsNull());
        QVERIFY(l_progress.count() >= 1);
    }

    // Removing an upload while its worker sleeps for a 1 KiB/s limit (eight seconds before the second
    // piece) returns at once.
    void RemovingAnUploadDuringALimiterSleepIsQuick()
    {
        QByteArray l_content;
        const ItemPtr l_upload = ConnectingUpload(64 * 1024, l_content);
        mp_manager->SetUploadSpeedLimit(1);
        mp_manager->EnableUploadSpeedLimit(true);
        mp_manager->OnFileConnectionAccepted(kPeer, Connect());
        QCOMPARE(ReadBytes(*mp_peer, 4).size(), 4);
        mp_peer->write(I64(0));
        QCOMPARE(ReadBytes(*mp_peer, 8192).size(), 8192);
        QTest::qWait(300);

        // Well within the eight seconds, however slow the machine.
        QElapsedTimer l_removing;
        l_removing.start();
        mp_manager->RemoveUpload(l_upload);
        QVERIFY2(l_removing.elapsed() < 4000, qPrintable(QString::number(l_removing.elapsed())));
        QCOMPARE(d["upload_entry"]->ItemCount(), size_t(0));
        mp_manager->EnableUploadSpeedLimit(false);
        // The worker's last report arrives for an upload that is gone and changes nothing.
        QTest::qWait(50);
    }

    void ConnectionWithoutAConnectingUploadIsReleased()
    {
        mp_manager->OnFileConnectionAccepted(kPeer, Connect());
        QCOMPARE(ReadBytes(*mp_peer, 4), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(mp_peer->state(), QAbstractSocket::UnconnectedState, kSlowMachineWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestFileConnection)
#include "tst_FileConnection.moc"
