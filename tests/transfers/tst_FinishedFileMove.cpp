#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"
#include "transfers/DownloadThread.h"
#include "transfers/FinishedFileMove.h"
#include "transfers/TransferQueueManager.h"

#include <memory>

namespace {

using TestSupport::ReadFile;
using TestSupport::WriteFile;

const QString kAlice = QStringLiteral("alice");

QString StatusOf(ItemPtr i_download)
{
    return i_download["download_entry_status"].AsString();
}

// Every file below the folder, hidden ones too, by name.
QStringList FilesIn(const QString& i_folder)
{
    return QDir(i_folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}

// A finished download whose partial file lies on another disk is copied off the window's thread:
// the window's turn ends with the download still "downloading", and the copy's result, queued back,
// finishes it as a rename would. The copy is forced here with real files, and taken for real where a
// second file system is at hand.
class TestFinishedFileMove final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

    QString Partial() const { return Folder() + QStringLiteral("/downloading/album/a.mp3"); }
    QString CompleteFolder() const { return Folder() + QStringLiteral("/complete/album"); }

    ItemPtr RunningDownload(const QByteArray& i_bytes, DownloadThread*& op_worker, const QString& i_partial)
    {
        return DownloadWithPartialFile(kAlice, i_bytes, i_bytes.size(), i_partial, op_worker);
    }

    // Reports the completion: whether the window's turn ended before the copy, which is left running.
    bool FinishOnAnotherDisk(ItemPtr i_download, DownloadThread* ip_worker, const QString& i_partial,
                             const QByteArray& i_bytes)
    {
        emit ip_worker->DownloadComplete(ip_worker->Serial());
        return StatusOf(i_download) == QLatin1String("downloading") && ReadFile(i_partial) == i_bytes &&
               mp_manager->findChildren<FinishedFileMove*>().size() == 1;
    }

    void WaitForTheCopy() { QTRY_VERIFY(mp_manager->findChildren<FinishedFileMove*>().isEmpty()); }

private slots:
    void initTestCase() { StartManagers(); }

    void cleanupTestCase()
    {
        FinishedFileMove::ForceCopyForTests(false);
        StopManagers();
    }

    void init()
    {
        ResetDownloads();
        FinishedFileMove::ForceCopyForTests(true);
    }

    void cleanup()
    {
        WaitForTheCopy();
        FinishedFileMove::ForceCopyForTests(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Copied whole into its place, or beside a name already taken; the partial file goes, the folders
    // it emptied go, the completion is recorded, and no half copy is left behind.
    void CopiedCompletion_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("savedAs");

        QTest::newRow("copy succeeds") << QStringList() << QStringLiteral("a.mp3");
        QTest::newRow("name taken") << QStringList{QStringLiteral("a.mp3"), QStringLiteral("a (1).mp3")}
                                    << QStringLiteral("a (2).mp3");
        // clang-format on
    }

    void CopiedCompletion()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, savedAs);
        for (const QString& l_name : taken)
            QVERIFY(WriteFile(CompleteFolder() + QLatin1Char('/') + l_name, "other " + l_name.toUtf8()));
        // More than one chunk, and not a whole number of them.
        QByteArray l_bytes(int(FinishedFileMove::kChunkBytes) * 2 + 7, 'x');
        l_bytes[0] = 'a';
        l_bytes[l_bytes.size() - 1] = 'z';
        DownloadThread* lp_worker = nullptr;
        const ItemPtr l_download = RunningDownload(l_bytes, lp_worker, Partial());

        QVERIFY(FinishOnAnotherDisk(l_download, lp_worker, Partial(), l_bytes));

        QTRY_COMPARE(StatusOf(l_download), QStringLiteral("complete"));
        WaitForTheCopy();
        QCOMPARE(ReadFile(CompleteFolder() + QLatin1Char('/') + savedAs), l_bytes);
        for (const QString& l_name : taken)
            QCOMPARE(ReadFile(CompleteFolder() + QLatin1Char('/') + l_name), "other " + l_name.toUtf8());
        QCOMPARE(FilesIn(CompleteFolder()).size(), taken.size() + 1);
        QVERIFY(!QFileInfo::exists(Folder() + QStringLiteral("/downloading/album")));
        QCOMPARE(l_download["saved_file_name"].AsString(), taken.isEmpty() ? QString() : savedAs);
        QCOMPARE(ItemPtr(g("complete_download"))["complete_download_filename"].AsString(), savedAs);
        QCOMPARE(d["download_thread"]->ItemCount(), size_t(0));
        QCOMPARE(d["finished_file_move"]->ItemCount(), size_t(0));
        QCOMPARE(mp_manager->ActiveDownloadCount(), 0);
    }

    // The destination folder cannot take the copy: the partial file stays whole and the user reads why.
    void CopyThatCannotBeWrittenKeepsThePartialFile()
    {
        // A file where the folder goes: even the superuser cannot write in it.
        QVERIFY(WriteFile(Folder() + QStringLiteral("/complete"), "a file where the folder goes"));
        DownloadThread* lp_worker = nullptr;
        const ItemPtr l_download = RunningDownload("12345", lp_worker, Partial());

        QVERIFY(FinishOnAnotherDisk(l_download, lp_worker, Partial(), "12345"));

        QTRY_COMPARE(StatusOf(l_download), QStringLiteral("local error"));
        QCOMPARE(l_download["local_error_reason"].AsString(),
                 QString::fromLatin1(TransferQueueManager::kMoveFailedReason)
                     .arg(QDir::toNativeSeparators(Partial()), QDir::toNativeSeparators(CompleteFolder())));
        QCOMPARE(ReadFile(Partial()), QByteArray("12345"));
        QCOMPARE(d["complete_download"]->ItemCount(), size_t(0));
        QCOMPARE(d["download_thread"]->ItemCount(), size_t(0));
        QCOMPARE(ReadFile(Folder() + QStringLiteral("/complete")), QByteArray("a file where the folder goes"));
    }

    // Removed while its file is copied: the copy's result finds nothing to finish, writes nothing into
    // the destination and leaves the partial file as the removal did.
    void RemovalDuringTheCopy_data()
    {
        QTest::addColumn<bool>("deletePartial");
        QTest::newRow("partial kept") << false;
        QTest::newRow("partial deleted") << true;
    }

    void RemovalDuringTheCopy()
    {
        QFETCH(bool, deletePartial);
        const QByteArray l_bytes(int(FinishedFileMove::kChunkBytes) + 1, 'y');
        DownloadThread* lp_worker = nullptr;
        const ItemPtr l_download = RunningDownload(l_bytes, lp_worker, Partial());
        QVERIFY(FinishOnAnotherDisk(l_download, lp_worker, Partial(), l_bytes));

        mp_manager->RemoveDownload(l_download, deletePartial);
        WaitForTheCopy();

        QCOMPARE(ReadFile(Partial()), deletePartial ? QByteArray("<missing>") : l_bytes);
        QCOMPARE(FilesIn(CompleteFolder()), QStringList());
        QCOMPARE(d["download_entry"]->ItemCount(), size_t(0));
        QCOMPARE(d["complete_download"]->ItemCount(), size_t(0));
        QCOMPARE(d["finished_file_move"]->ItemCount(), size_t(0));
    }

    void ACancelledCopyHasNoResult_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::newRow("within a chunk") << 5;
        QTest::newRow("a byte past a chunk") << int(FinishedFileMove::kChunkBytes) + 1;
    }

    // Stopped as soon as it starts, the copy has no result, however far it got before it saw the
    // stop, and leaves nothing beside the destination once its owner lets it go; the source stays.
    void ACancelledCopyHasNoResult()
    {
        QFETCH(int, bytes);
        const QString l_source = mp_home->path() + QStringLiteral("/source");
        const QByteArray l_bytes(bytes, 'c');
        QVERIFY(WriteFile(l_source, l_bytes));
        const QString l_folder = mp_home->path() + QStringLiteral("/destination");
        QVERIFY(QDir().mkpath(l_folder));
        {
            FinishedFileMove l_move(l_source, l_folder);
            QSignalSpy l_finished(&l_move, &FinishedFileMove::Finished);
            l_move.Start();
            l_move.Cancel();
            QTRY_COMPARE(l_finished.count(), 1);
            QCOMPARE(l_move.CopyPath(), QString());
        }
        QCOMPARE(FilesIn(l_folder), QStringList());
        QCOMPARE(ReadFile(l_source), l_bytes);
    }

    // While the copy runs, the peer's offer to send the file again starts nothing: the download is
    // neither aborted nor written again, and finishes from the copy.
    void OfferDuringTheCopyStartsNothing()
    {
        DownloadThread* lp_worker = nullptr;
        const ItemPtr l_download = RunningDownload("12345", lp_worker, Partial());
        QVERIFY(FinishOnAnotherDisk(l_download, lp_worker, Partial(), "12345"));

        mp_manager->OnFileTransferRequest(kAlice, 1, 9, "music\\album\\a.mp3", 5);

        QCOMPARE(StatusOf(l_download), QStringLiteral("downloading"));
        QVERIFY(!l_download.IsConnected("remote_transfer_req"));
        QTRY_COMPARE(StatusOf(l_download), QStringLiteral("complete"));
        QCOMPARE(ReadFile(CompleteFolder() + QStringLiteral("/a.mp3")), QByteArray("12345"));
    }

    // The real branch: a partial file left in an earlier download folder on another file system
    // (a memory disk) fails the rename as being on another device and is copied.
    void PartialFileOnAnotherFileSystem()
    {
        FinishedFileMove::ForceCopyForTests(false);
        QTemporaryDir l_otherDisk(QStringLiteral("/dev/shm/quillfen-XXXXXX"));
        if (!l_otherDisk.isValid() ||
            QStorageInfo(l_otherDisk.path()).device() == QStorageInfo(mp_home->path()).device())
            QSKIP("no second file system at hand");
        const QString l_oldFolder = l_otherDisk.path() + QStringLiteral("/Downloads");
        Settings::Write(SettingKey::DownloadFolder, Value(l_oldFolder));
        const QString l_partial = l_oldFolder + QStringLiteral("/downloading/album/a.mp3");
        DownloadThread* lp_worker = nullptr;
        const ItemPtr l_download = RunningDownload("12345", lp_worker, l_partial);
        Settings::Write(SettingKey::DownloadFolder, Value(Folder()));

        QVERIFY(FinishOnAnotherDisk(l_download, lp_worker, l_partial, "12345"));

        QTRY_COMPARE(StatusOf(l_download), QStringLiteral("complete"));
        QCOMPARE(ReadFile(CompleteFolder() + QStringLiteral("/a.mp3")), QByteArray("12345"));
        QVERIFY(!QFileInfo::exists(l_partial));
    }

    // A rename never replaces a file, and tells a name taken from a move that failed.
    void RenameNeverReplaces()
    {
        const QString l_from = mp_home->path() + QStringLiteral("/from");
        const QString l_to = mp_home->path() + QStringLiteral("/to");
        QVERIFY(WriteFile(l_from, "new"));
        QVERIFY(WriteFile(l_to, "old"));
        QCOMPARE(FinishedFileMove::RenameWithoutReplacing(l_from, l_to), FinishedFileMove::Rename::NameTaken);
        QCOMPARE(ReadFile(l_to), QByteArray("old"));
        QCOMPARE(FinishedFileMove::RenameWithoutReplacing(l_from, l_to + QStringLiteral("2")),
                 FinishedFileMove::Rename::Done);
        QCOMPARE(ReadFile(l_to + QStringLiteral("2")), QByteArray("new"));
        QCOMPARE(FinishedFileMove::RenameWithoutReplacing(l_from, l_to + QStringLiteral("3")),
                 FinishedFileMove::Rename::Failed);
    }
};

QTEST_GUILESS_MAIN(TestFinishedFileMove)
#include "tst_FinishedFileMove.moc"
