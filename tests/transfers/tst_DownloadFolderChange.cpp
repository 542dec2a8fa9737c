#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"
#include "tests/support/UnsentPeerMessages.h"
#include "tests/support/WireBytes.h"
#include "transfers/TransferQueueManager.h"

#include <memory>

namespace {

const QString kPeer = QStringLiteral("peer");
constexpr uint kToken = 77;
// The worker writes whole pieces: of the 20,000 bytes sent before a cut, this many reach the disk.
constexpr int kPiece = 16384;

using TestSupport::I64;
using TestSupport::kSlowMachineWaitMs;
using TestSupport::ReadBytes;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

QString StatusOf(ItemPtr i_download)
{
    return i_download["download_entry_status"].AsString();
}

}

// The download folder changed twice while downloads run, wait, or left partial or finished files
// behind: every byte stays where it was written, is resumed from there, and the finished file lands
// in the folder set now. File connections run on loopback with a peer played by the test, the files
// are real, and a restart is a save and a load of the data file.
class TestDownloadFolderChange final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> mp_home;
    QTcpServer m_listener;
    std::unique_ptr<QTcpSocket> mp_peer;

    QString Folder(int i_index) const { return mp_home->path() + QStringLiteral("/Downloads%1").arg(i_index); }
    QString Partial(int i_folder) const { return Folder(i_folder) + QStringLiteral("/downloading/album/a.bin"); }
    QString Finished(int i_folder) const { return Folder(i_folder) + QStringLiteral("/complete/album/a.bin"); }

    void SetFolder(int i_index) { Settings::Write(SettingKey::DownloadFolder, Value(Folder(i_index))); }

    QTcpSocket* Connect() { return ConnectThrough(m_listener, mp_peer); }

    ItemPtr Download(const std::string& i_name, qint64 i_size)
    {
        const ItemPtr l_download = mp_manager->AddDownload(kPeer, i_name, "music\\album", i_size, false, 0);
        if (l_download.IsNotNull())
            l_download += d["remote_transfer_req"]->GetItem(Value(kToken));
        return l_download;
    }

    // Connects the download, checks the offset asked for, sends i_bytes and, when i_cut, leaves.
    bool Send(ItemPtr i_download, qint64 i_offset, const QByteArray& i_bytes, bool i_cut)
    {
        mp_manager->OnFileConnection(kPeer, Connect(), kToken);
        if (ReadBytes(*mp_peer, 8) != I64(i_offset))
            return false;
        mp_peer->write(i_bytes);
        if (!mp_peer->waitForBytesWritten(kSlowMachineWaitMs))
            return false;
        if (i_cut)
            mp_peer->disconnectFromHost();
        return true;
    }

private slots:
    void initTestCase()
    {
        StartManagers();
        mp_manager->SetWorkerPatience(kSlowMachineWaitMs);
        QVERIFY(m_listener.listen(QHostAddress::LocalHost, 0));
    }

    void cleanupTestCase() { StopManagers(); }

    void init()
    {
        d.RemoveAllItems();
        mp_manager->DataLoaded();
        mp_home = std::make_unique<QTemporaryDir>();
        SetFolder(0);
    }

    void cleanup()
    {
        for (const ItemPtr& l_download : g("download_entry"))
            mp_manager->RemoveDownload(l_download);
        mp_peer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The folder changes twice while the bytes come: the download goes on writing where it started,
    // and its completion moves that file into the folder set now.
    void RunningDownloadFinishesIntoTheNewFolder()
    {
        const QByteArray l_content = Pattern(60000);
        const ItemPtr l_download = Download("a.bin", l_content.size());
        QVERIFY(Send(l_download, 0, l_content.left(20000), false));
        QCOMPARE(StatusOf(l_download), QStringLiteral("downloading"));

        SetFolder(1);
        SetFolder(2);
        mp_peer->write(l_content.mid(20000));

        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("complete"), kSlowMachineWaitMs);
        QCOMPARE(ReadFile(Finished(2)), l_content);
        QVERIFY(!QFileInfo::exists(Partial(0)));
        QVERIFY(!QFileInfo::exists(Partial(2)));
        QVERIFY(l_download["local_error_reason"].IsNull());
    }

    // Cut part-way, the folder changed twice, then asked for again (the row's Retry): the download
    // resumes its partial file in the first folder, at its length, and finishes into the third.
    void RetriedDownloadResumesInTheFolderItWroteIn()
    {
        const QByteArray l_content = Pattern(60000);
        const ItemPtr l_download = Download("a.bin", l_content.size());
        QVERIFY(Send(l_download, 0, l_content.left(20000), true));
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("aborted"), kSlowMachineWaitMs);

        SetFolder(1);
        SetFolder(2);
        mp_manager->RequeueDownload(l_download);
        QCOMPARE(StatusOf(l_download), QStringLiteral("queued"));
        QVERIFY(Send(l_download, kPiece, l_content.mid(kPiece), false));

        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("complete"), kSlowMachineWaitMs);
        QCOMPARE(ReadFile(Finished(2)), l_content);
        QVERIFY(!QFileInfo::exists(Partial(0)));
        QVERIFY(!QFileInfo::exists(Partial(1)));
    }

    // Queued before a byte came, the folder changed twice: the download starts in the folder set now.
    void QueuedDownloadStartsInTheNewFolder()
    {
        const QByteArray l_content = Pattern(30000);
        const ItemPtr l_download = Download("a.bin", l_content.size());
        SetFolder(1);
        SetFolder(2);

        QVERIFY(Send(l_download, 0, l_content, false));

        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("complete"), kSlowMachineWaitMs);
        QCOMPARE(ReadFile(Finished(2)), l_content);
        QVERIFY(!QFileInfo::exists(Folder(0) + QStringLiteral("/downloading/album")));
    }

private:
    static void RestartRows()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("same run") << false;
        QTest::newRow("after a restart") << true;
    }

private slots:
    void KeptPartialQueuedAgainResumes_data() { RestartRows(); }

    // Removed with its partial file kept, the folder changed twice (and the client restarted), the
    // same file queued again: it resumes the kept bytes rather than fetching them anew.
    void KeptPartialQueuedAgainResumes()
    {
        QFETCH(bool, restart);
        const QByteArray l_content = Pattern(60000);
        const ItemPtr l_removed = Download("a.bin", l_content.size());
        QVERIFY(Send(l_removed, 0, l_content.left(20000), true));
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_removed), QStringLiteral("aborted"), kSlowMachineWaitMs);
        mp_manager->RemoveDownload(l_removed);
        SetFolder(1);
        SetFolder(2);
        if (restart)
            Restart(mp_home->filePath(QStringLiteral(".Quillfen")));

        const ItemPtr l_download = Download("a.bin", l_content.size());
        QCOMPARE(StatusOf(l_download), QStringLiteral("queued"));
        QCOMPARE(mp_manager->DownloadedBytesOf(l_download), qint64(kPiece));
        QVERIFY(Send(l_download, kPiece, l_content.mid(kPiece), false));

        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("complete"), kSlowMachineWaitMs);
        QCOMPARE(ReadFile(Finished(2)), l_content);
        QVERIFY(!QFileInfo::exists(Partial(0)));
    }

    void CompletedFolderQueuedAgainIsComplete_data() { RestartRows(); }

    // A folder finished in the first download folder, its rows cleared, the folder changed twice
    // (and the client restarted), the folder queued again: every file reads complete and none is
    // asked for.
    void CompletedFolderQueuedAgainIsComplete()
    {
        QFETCH(bool, restart);
        const QByteArray l_content = Pattern(30000);
        const ItemPtr l_first = Download("a.bin", l_content.size());
        QVERIFY(Send(l_first, 0, l_content, false));
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_first), QStringLiteral("complete"), kSlowMachineWaitMs);
        const ItemPtr l_second = mp_manager->AddDownload(kPeer, "b.bin", "music\\album", 7, false, 0);
        QVERIFY(WriteFile(Folder(0) + QStringLiteral("/complete/album/b.bin"), "1234567"));
        mp_manager->RequeueDownload(l_second);
        QCOMPARE(StatusOf(l_second), QStringLiteral("complete"));
        mp_manager->RemoveDownload(l_first);
        mp_manager->RemoveDownload(l_second);
        SetFolder(1);
        SetFolder(2);
        if (restart)
            Restart(mp_home->filePath(QStringLiteral(".Quillfen")));
        d["user"]->GetItem(Value(kPeer)).NewItem("is_online");
        const int l_sentBefore = TestSupport::UnsentPeerMessages(kPeer).size();

        const ItemPtr l_again = mp_manager->AddDownload(kPeer, "a.bin", "music\\album", l_content.size(), false, 0);
        const ItemPtr l_secondAgain = mp_manager->AddDownload(kPeer, "b.bin", "music\\album", 7, false, 0);

        QCOMPARE(StatusOf(l_again), QStringLiteral("complete"));
        QCOMPARE(StatusOf(l_secondAgain), QStringLiteral("complete"));
        QCOMPARE(TestSupport::UnsentPeerMessages(kPeer).size(), l_sentBefore);
        QVERIFY(!QFileInfo::exists(Finished(2)));
    }

    // The finished file cannot be moved: the row says from where to where, in words.
    void CompletionThatCannotMoveSaysWhy()
    {
        const QByteArray l_content = Pattern(30000);
        const ItemPtr l_download = Download("a.bin", l_content.size());
        QVERIFY(Send(l_download, 0, l_content.left(20000), false));
        QCOMPARE(StatusOf(l_download), QStringLiteral("downloading"));
        SetFolder(1);
        QVERIFY(WriteFile(Folder(1) + QStringLiteral("/complete"), "a file where the folder goes"));

        mp_peer->write(l_content.mid(20000));

        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(l_download), QStringLiteral("local error"), kSlowMachineWaitMs);
        const QString l_reason = l_download["local_error_reason"].AsString();
        QVERIFY2(l_reason.contains(QDir::toNativeSeparators(Partial(0))), qPrintable(l_reason));
        QVERIFY2(l_reason.contains(QDir::toNativeSeparators(Folder(1))), qPrintable(l_reason));
        QCOMPARE(ReadFile(Partial(0)), l_content);
    }
};

QTEST_GUILESS_MAIN(TestDownloadFolderChange)
#include "tst_DownloadFolderChange.moc"
