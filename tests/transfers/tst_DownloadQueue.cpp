/*
 * Tests the download side of TransferQueueManager without a network: which files it accepts, where
 * they live on disk, what it answers to peers, and what a completion, a removal or a restart
 * leaves behind. Peer messages are fed in as raw bytes through Receive(), and the answers are read
 * back from the unsent messages through Sent(). State lives in the shared store d and in real
 * files, so tests arrange and check both directly. Workers are never started; emitting their
 * DownloadComplete signal drives the completion. The managers live for the whole run, while init()
 * resets the downloads before each test and cleanup() carries out the deferred deletes after it.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"
#include "tests/support/UnsentPeerMessages.h"
#include "tests/support/WireBytes.h"
#include "transfers/DownloadThread.h"
#include "transfers/TransferDateTime.h"
#include "transfers/TransferQueueManager.h"

#include <memory>
#include <string>

namespace {

using TestSupport::I64;
using TestSupport::Str;
using TestSupport::U32;

// Copies by length, not up to the first zero: the "zero byte" row of PathRules passes a three-byte
// name with a zero in the middle, which would otherwise arrive as the harmless name "a".
std::string Bytes(const QByteArray& i_bytes)
{
    return std::string(i_bytes.constData(), static_cast<size_t>(i_bytes.size()));
}

const QString kAlice = QStringLiteral("alice");
const QString kBob = QStringLiteral("bob");
// The clock handed to the manager stands still at this moment, so expected times follow by adding
// seconds: 10 more give 13:05:19, 30 more give 13:05:39.
const QDateTime kNow = QDateTime(QDate(2013, 1, 15), QTime(13, 5, 9));

QString StatusOf(ItemPtr i_download)
{
    return i_download["download_entry_status"].AsString();
}

// Links the status in the store without going through a manager method. A download put to
// "downloading" this way has no worker behind it, which suits tests that care about the status
// alone.
void SetStatus(ItemPtr i_download, const char* ip_status)
{
    i_download += d["download_entry_status"]->GetItem(Value(ip_status));
}

// Linking "is_online" is enough to make the manager act: it asks at once for the user's waiting
// downloads. So the order matters. Called before AddDownload, the request goes out with the add;
// called after, it goes out from here.
void SetOnline(const QString& i_user)
{
    d["user"]->GetItem(Value(i_user)).NewItem("is_online");
}

// Being in the list does not by itself let a user push files to us; the AcceptUserlistUploads
// setting or the "accept_uploads" mark of the user's group must allow it too.
void PutInUserList(const QString& i_user)
{
    d["user"]->GetItem(Value(i_user)).NewItem("in_user_list");
}

using TestSupport::ReadFile;
using TestSupport::WriteFile;

}

// A download worker that is never started: the tests send its completion report themselves.
using FakeDownloadWorker = DownloadThread;

// The managers come from the private base and are shared by all the tests, so a test that changes
// the store or a setting relies on init() to keep that from reaching the next one.
class TestDownloadQueue final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private:
    // Registered by address as the log sink, so it has to be unregistered before this object goes
    // away; cleanupTestCase() does that.
    LogRecorder m_log;

    // Nothing is really sent, so messages pile up here in order. Tests that care about one step
    // remove the "unsent_message" items just before it, or earlier requests would show up in the
    // comparison.
    QList<QByteArray> Sent(const QString& i_user) const { return TestSupport::UnsentPeerMessages(i_user); }

    // The user's first download entry.
    static ItemPtr GetFirst(const QString& i_user) { return d["user"]->HasItem(Value(i_user))["download_entry"]; }

    // Delivers a message as if it had come from i_user. The body excludes the code, whereas the
    // messages from Sent() begin with theirs. The result says that the message was handled, not
    // that it was granted: a refused offer returns true as well. The tests use 40 for an offer, 44
    // for a place in line, 46 for a failed upload, 50 for a denial and 60 for a request to queue.
    bool Receive(const QString& i_user, quint32 i_code, const QByteArray& i_body)
    {
        MemStream l_body;
        l_body.WriteBuffer(i_body.constData(), static_cast<size_t>(i_body.size()));
        return mp_messenger->HandleNegotiationMessage(i_user, i_code, l_body);
    }

    // A running download of music\album\a.mp3 whose partial file holds i_bytes, with the runtime
    // records a file connection leaves; the worker reports completion through i_worker.
    ItemPtr RunningDownload(const QString& i_user, const QByteArray& i_bytes, qint64 i_size,
                            FakeDownloadWorker*& op_worker)
    {
        // The path has to be the one the manager works out for music\album at level 0, or a
        // completion would look for the partial file elsewhere.
        const ItemPtr l_download = DownloadWithPartialFile(
            i_user, i_bytes, i_size, Folder() + QStringLiteral("/downloading/album/a.mp3"), op_worker);
        l_download += d["last_receipt_time"]->GetItem(Value(new QDateTime(kNow)));
        l_download += d["bytes_per_second"]->GetItem(Value(new qint32(0)));
        return l_download;
    }

private slots:
    void initTestCase()
    {
        // Has to come first: the lines below use the manager and the store types it sets up.
        StartManagers();
        // The search tab links the downloads it queues to their search text.
        d["download_entry"]->RelateToType(d["search_request_text"], Many, One, false);
        // Without a fixed clock the times stored with users and completion records could not be
        // compared as exact text.
        mp_manager->SetClock([] { return kNow; });
        SetLogSink(&m_log);
    }

    void cleanupTestCase()
    {
        // Taken out before the managers stop, so nothing logged from here on reaches the recorder.
        SetLogSink(nullptr);
        StopManagers();
    }

    // Qt Test calls this before each data row too, so rows do not see one another's downloads or
    // files.
    void init()
    {
        ResetDownloads();
        // The log test looks for its line anywhere in the list, so lines of an earlier test would
        // let it pass wrongly.
        m_log.m_lines.clear();
    }

    // No event loop runs between the tests, and objects given to deleteLater() would stay until
    // the end. Asking for DeferredDelete events by name deletes them now.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Where a download lives on disk; a name that would lead out of the download folder is refused.
    void PathRules_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("remoteFolder");
        QTest::addColumn<QByteArray>("fileName");
        // How many parents of the last remote folder are kept on disk. For music\jazz\album, level
        // 0 keeps "album" and level 1 keeps "jazz/album".
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("single");
        QTest::addColumn<bool>("dontCreate");
        QTest::addColumn<QString>("relative");  // below "downloading" and "complete"; "<refused>"

        const QString l_refused = QStringLiteral("<refused>");
        QTest::newRow("level 0") << QByteArray("music\\jazz\\album") << QByteArray("a.mp3") << 0 << false << false
                                 << "album/a.mp3";
        QTest::newRow("level 1") << QByteArray("music\\jazz\\album") << QByteArray("a.mp3") << 1 << false << false
                                 << "jazz/album/a.mp3";
        // Two parents are asked for and just one exists, so the topmost folder is repeated for the
        // missing one: jazz, jazz, album.
        QTest::newRow("level beyond the depth") << QByteArray("jazz\\album") << QByteArray("a.mp3") << 2 << false
                                                << false << "jazz/jazz/album/a.mp3";
        // Below zero counts as zero, so the last folder is still kept.
        QTest::newRow("negative level") << QByteArray("jazz\\album") << QByteArray("a.mp3") << -3 << false << false
                                        << "album/a.mp3";
        QTest::newRow("empty remote folder") << QByteArray("") << QByteArray("a.mp3") << 0 << false << false
                                             << "a.mp3";
        // The subfolder is dropped when both flags are set, the single download and the setting.
        // The next two rows set one flag each and keep "album".
        QTest::newRow("single, no subfolders") << QByteArray("music\\album") << QByteArray("a.mp3") << 0 << true
                                               << true << "a.mp3";
        QTest::newRow("single, subfolders") << QByteArray("music\\album") << QByteArray("a.mp3") << 0 << true
                                            << false << "album/a.mp3";
        QTest::newRow("folder download, no subfolders asked") << QByteArray("music\\album") << QByteArray("a.mp3")
                                                              << 0 << false << true << "album/a.mp3";
        // Only the parts that end up in the local path are judged. Level 0 takes "album" and never
        // uses the two dot-dots before it, so this is accepted.
        QTest::newRow("dot-dot outside the level") << QByteArray("..\\..\\album") << QByteArray("a.mp3") << 0
                                                   << false << false << "album/a.mp3";
        // Here the dot-dot is the last folder itself, the one part that level 0 does use.
        QTest::newRow("dot-dot folder") << QByteArray("music\\..") << QByteArray("a.mp3") << 0 << false << false
                                        << l_refused;
        // The same kind of folder as in the accepted row above, but level 1 brings the dot-dot
        // into the path.
        QTest::newRow("dot-dot within the level") << QByteArray("..\\album") << QByteArray("a.mp3") << 1 << false
                                                  << false << l_refused;
        QTest::newRow("dot folder") << QByteArray("music\\.") << QByteArray("a.mp3") << 0 << false << false
                                    << l_refused;
        // The name is "music" followed by two backslashes, so splitting it leaves nothing between
        // and after them, and level 1 would use those nameless parts.
        QTest::newRow("empty component") << QByteArray("music\\\\") << QByteArray("a.mp3") << 1 << false << false
                                         << l_refused;
        QTest::newRow("dot-dot file") << QByteArray("music") << QByteArray("..") << 0 << false << false << l_refused;
        QTest::newRow("dot file") << QByteArray("music") << QByteArray(".") << 0 << false << false << l_refused;
        QTest::newRow("empty file name") << QByteArray("music") << QByteArray("") << 0 << false << false
                                         << l_refused;
        // Remote folders are split at backslashes, so a slash would pass as part of a name and yet
        // separate folders on disk.
        QTest::newRow("slash in the file name") << QByteArray("music") << QByteArray("../../x") << 0 << false
                                                << false << l_refused;
        // A file name is a single component. A backslash in it would separate folders on Windows,
        // and again wherever the path is kept in its backslash form.
        QTest::newRow("backslash in the file name") << QByteArray("music") << QByteArray("..\\x") << 0 << false
                                                    << false << l_refused;
        QTest::newRow("control character") << QByteArray("music") << QByteArray("a\x01.mp3") << 0 << false << false
                                           << l_refused;
        // The length is given because the literal would otherwise end at its zero byte.
        QTest::newRow("zero byte") << QByteArray("music") << QByteArray("a\0b", 3) << 0 << false << false
                                   << l_refused;
        // clang-format on
    }

    void PathRules()
    {
        QFETCH(QByteArray, remoteFolder);
        QFETCH(QByteArray, fileName);
        QFETCH(int, level);
        QFETCH(bool, single);
        QFETCH(bool, dontCreate);
        QFETCH(QString, relative);
        // Written before the add, since adding a download already looks at its places on disk.
        Settings::Write(SettingKey::DontCreateSubfoldersForSingleDownloads, Value(dontCreate ? "yes" : "no"));

        const ItemPtr l_download =
            mp_manager->AddDownload(kAlice, Bytes(fileName), Bytes(remoteFolder), 10, single, level);

        // A refusal happens at the add itself: the result is null and no entry is left in the
        // store that a later step could pick up.
        if (relative == QLatin1String("<refused>")) {
            QVERIFY(l_download.IsNull());
            QCOMPARE(d["download_entry"]->ItemCount(), size_t(0));
            QVERIFY(Sent(kAlice).isEmpty());
            return;
        }
        QString l_partial;
        QString l_complete;
        // The flag chooses the place: false for the partial file, true for the finished one. The
        // path is handed back through the last argument, and the result tells whether it may be
        // used.
        QVERIFY(mp_manager->GetConfinedDownloadPath(l_download, false, l_partial));
        QVERIFY(mp_manager->GetConfinedDownloadPath(l_download, true, l_complete));
        QCOMPARE(l_partial, Folder() + QStringLiteral("/downloading/") + relative);
        QCOMPARE(l_complete, Folder() + QStringLiteral("/complete/") + relative);
        // The target path names the same place with backslashes on every platform, the form in
        // which the store keeps paths.
        QString l_storeForm = Folder() + QStringLiteral("/complete/") + relative;
        QCOMPARE(mp_manager->GetDownloadTargetPath(l_download, true), l_storeForm.replace('/', '\\'));
    }

    // An entry that came from elsewhere (a doctored data file) with a leading-out name is never used.
    void StoredEntryWithLeadingOutNameIsRefused()
    {
        PutInUserList(kAlice);
        // Put together by hand because AddDownload would refuse these names, while an entry read
        // from a data file never passes through it.
        const ItemPtr l_download = d["download_entry"]->NewItem();
        l_download += d["user"]->GetItem(Value(kAlice));
        l_download += d["file_name"]->GetItem(Value("passwd"));
        l_download += d["remote_folder"]->GetItem(Value("x\\.."));
        l_download += d["subfolder_save_level"]->GetItem(Value("0"));
        SetStatus(l_download, "queued");
        QString l_path;

        QVERIFY(!mp_manager->GetConfinedDownloadPath(l_download, false, l_path));
        QVERIFY(!mp_manager->CanStartDownload(l_download));
        // The offer names the stored entry exactly: direction 1, request number 4, the path, then
        // the size. It is handled, and the answer below is a refusal.
        QVERIFY(Receive(kAlice, 40, U32(1) + U32(4) + Str("x\\..\\passwd") + I64(10)));

        // An answer repeats the request number, then a zero byte for no, then the reason.
        QCOMPARE(Sent(kAlice), QList<QByteArray>{U32(41) + U32(4) + QByteArray(1, 0) + Str("Cancelled")});
    }

    void NoDownloadFolderNoPlaceOnDisk()
    {
        const ItemPtr l_download = mp_manager->AddDownload(kAlice, "a.mp3", "music", 5, false, 0);
        Settings::Write(SettingKey::DownloadFolder, Value(""));
        QString l_path;

        QVERIFY(!mp_manager->GetConfinedDownloadPath(l_download, false, l_path));
        QVERIFY(!mp_manager->CanStartDownload(l_download));
    }

    void AddDownloadIsIdempotent()
    {
        // Online before the add, so the request goes out at once and a repeated one would be seen
        // in Sent().
        SetOnline(kAlice);
        const QByteArray l_folder("music\\caf\xe9");  // not UTF-8: goes out as it came

        const ItemPtr l_first = mp_manager->AddDownload(kAlice, "a.mp3", Bytes(l_folder), 100, true, 0);
        SetStatus(l_first, "denied");
        // Same user, folder and file, but a different size, flag and level. The existing entry
        // comes back untouched: still "denied", still 100 bytes.
        const ItemPtr l_second = mp_manager->AddDownload(kAlice, "a.mp3", Bytes(l_folder), 200, false, 1);

        QCOMPARE(l_second, l_first);
        QCOMPARE(StatusOf(l_second), QStringLiteral("denied"));
        QCOMPARE(l_second["file_size"].AsString(), QStringLiteral("100"));
        // One message for two adds. Code 43 asks for a file by its remote folder, a backslash and
        // its name.
        QCOMPARE(Sent(kAlice), QList<QByteArray>{U32(43) + Str(l_folder + "\\a.mp3")});
        QCOMPARE(l_first["download_order"].AsString(), QStringLiteral("1"));
        // The counter moved from 1 to 2 for the first add and stayed there for the second, so a
        // repeat uses up no order number.
        QCOMPARE(Settings::Read(SettingKey::TransferOrderCounter), QStringLiteral("2"));
    }

    void AddDownloadForOfflineUserWaits()
    {
        // Bob is not online, so nothing can be asked of him yet; the entry waits until he appears.
        const ItemPtr l_download = mp_manager->AddDownload(kBob, "a.mp3", "music", 100, false, 0);

        QCOMPARE(StatusOf(l_download), QStringLiteral("queued"));
        QVERIFY(Sent(kBob).isEmpty());
        const ItemPtr l_user = l_download["user"];
        // The user is marked for tracking, as the queue has to learn when he comes online.
        QVERIFY(l_user.IsConnected("is_tracked"));
        QCOMPARE(TransferDateTime::FromText(l_user["next_place_in_line_request_time"].AsString()), kNow.addSecs(10));
        // The text is compared as well as the parsed time because the text is what the store
        // holds.
        QCOMPARE(l_user["next_place_in_line_request_time"].AsString(), QStringLiteral("Tue Jan 15 13:05:19 2013"));
    }

    void SameFileFromTwoUsersOrFoldersIsTwoEntries()
    {
        // A download is identified by user, remote folder and file name together. Changing any one
        // of them makes a new entry with the next order number, hence "3" for the last.
        const ItemPtr l_a = mp_manager->AddDownload(kAlice, "a.mp3", "music", 1, false, 0);
        const ItemPtr l_b = mp_manager->AddDownload(kBob, "a.mp3", "music", 1, false, 0);
        const ItemPtr l_c = mp_manager->AddDownload(kAlice, "a.mp3", "other", 1, false, 0);

        QVERIFY(l_a != l_b && l_a != l_c && l_b != l_c);
        QCOMPARE(l_c["download_order"].AsString(), QStringLiteral("3"));
    }

    // A finished file counts only when it is a regular file of the expected size.
    void FinishedFileTest_data()
    {
        // clang-format off
        QTest::addColumn<int>("present");  // 0 nothing, 1 file of the size, 2 file of another size, 3 folder
        QTest::addColumn<QString>("status");

        QTest::newRow("nothing there") << 0 << "queued";
        QTest::newRow("the finished file") << 1 << "complete";
        QTest::newRow("another size") << 2 << "queued";
        QTest::newRow("a folder") << 3 << "queued";
        // clang-format on
    }

    void FinishedFileTest()
    {
        QFETCH(int, present);
        QFETCH(QString, status);
        // This is where music\album at level 0 is finished, the place the add looks at before it
        // queues anything.
        const QString l_path = Folder() + QStringLiteral("/complete/album/a.mp3");
        if (present == 1 || present == 2)
            QVERIFY(WriteFile(l_path, present == 1 ? "12345" : "123"));
        // Makes a folder that bears the file's own name, so a test for mere existence would take
        // it for the finished file.
        if (present == 3)
            QVERIFY(QDir().mkpath(l_path));

        // The size asked for is 5: "12345" matches and reads complete, while "123" does not and
        // the download is queued.
        const ItemPtr l_download = mp_manager->AddDownload(kAlice, "a.mp3", "music\\album", 5, false, 0);

        QCOMPARE(StatusOf(l_download), status);
    }

    // What the queue answers to a peer's offer to send a file.
    void Offers_data()
    {
        // clang-format off
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("existing");  // status of an existing entry, empty: none
        QTest::addColumn<bool>("mayPush");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("statusAfter");  // empty: no entry
        QTest::addColumn<QByteArray>("followUp");  // a second message, empty: none

        // Both answers carry 77, the request number that Offers() puts into its message. The byte
        // after it is 1 for yes and 0 for no, and a no is followed by its reason.
        const QByteArray l_accept = U32(41) + U32(77) + QByteArray(1, 1);
        const QByteArray l_deny = U32(41) + U32(77) + QByteArray(1, 0);
        // The wish to download from us is a queue request: a file we do not share is refused as one.
        QTest::newRow("download wish") << 0 << "" << true << l_deny + Str("Queued") << ""
                                       << U32(50) + Str("music\\album\\a.mp3") + Str("File not shared.");
        QTest::newRow("unknown file, may not push") << 1 << "" << false << l_deny + Str("Cancelled") << ""
                                                    << QByteArray();
        // The same offer as in the row above. The right to push turns the refusal into an accepted
        // offer that also creates the entry.
        QTest::newRow("unknown file, may push") << 1 << "" << true << l_accept << "queued" << QByteArray();
        // A finished file is refused with its own reason, so the peer does not send it again.
        QTest::newRow("complete") << 1 << "complete" << false << l_deny + Str("Complete") << "complete" << QByteArray();
        // A fresh offer for a running download means that the peer starts over: the entry leaves
        // "downloading" for "aborted", and the offer is accepted.
        QTest::newRow("downloading") << 1 << "downloading" << false << l_accept << "aborted" << QByteArray();
        QTest::newRow("queued") << 1 << "queued" << false << l_accept << "queued" << QByteArray();
        // Accepting leaves "denied" as it is, and likewise "local error" in the next row; the
        // offer alone does not make the download queued again.
        QTest::newRow("denied") << 1 << "denied" << false << l_accept << "denied" << QByteArray();
        QTest::newRow("local error") << 1 << "local error" << false << l_accept << "local error" << QByteArray();
        // clang-format on
    }

    void Offers()
    {
        QFETCH(int, direction);
        QFETCH(QString, existing);
        QFETCH(bool, mayPush);
        QFETCH(QByteArray, answer);
        QFETCH(QString, statusAfter);
        QFETCH(QByteArray, followUp);
        // Both the list entry and the setting are needed; either one alone would leave the offer
        // refused.
        if (mayPush) {
            PutInUserList(kAlice);
            Settings::Write(SettingKey::AcceptUserlistUploads, Value("yes"));
        }
        if (!existing.isEmpty()) {
            const ItemPtr l_download = mp_manager->AddDownload(kAlice, "a.mp3", "music\\album", 5, false, 0);
            SetStatus(l_download, existing.toUtf8().constData());
            // Drops whatever the add may have asked for, so the messages compared below are the
            // answers to the offer alone.
            d["unsent_message"]->GetItems().Remove();
        }
        QByteArray l_body = U32(static_cast<quint32>(direction)) + U32(77) + Str("music\\album\\a.mp3");
        // An offer to send ends with the file's size; a wish to download stops after the path.
        if (direction == 1)
            l_body += I64(5);

        QVERIFY(Receive(kAlice, 40, l_body));

        QList<QByteArray> l_expected{answer};
        if (!followUp.isEmpty())
            l_expected << followUp;
        QCOMPARE(Sent(kAlice), l_expected);
        const ItemSet l_entries = g("download_entry");
        QCOMPARE(l_entries.Size(), size_t(statusAfter.isEmpty() ? 0 : 1));
        if (statusAfter.isEmpty())
            return;
        // Takes the one entry out of the set, which the size check above has made sure of.
        const ItemPtr l_download = l_entries;
        QCOMPARE(StatusOf(l_download), statusAfter);
        // The accepted number is kept on the entry, because the file connection that follows names
        // the download by this number and not by its path.
        if (answer == U32(41) + U32(77) + QByteArray(1, 1))
            QCOMPARE(l_download["remote_transfer_req"].AsString(), QStringLiteral("77"));
    }

    void OfferMovesTheRequestNumber()
    {
        const ItemPtr l_older = mp_manager->AddDownload(kAlice, "a.mp3", "music", 5, false, 0);
        const ItemPtr l_newer = mp_manager->AddDownload(kAlice, "b.mp3", "music", 5, false, 0);
        QVERIFY(Receive(kAlice, 40, U32(1) + U32(9) + Str("music\\a.mp3") + I64(5)));

        // The second offer uses number 9 again for another file. The older entry has to lose it,
        // or a file connection quoting 9 could be matched to either download.
        QVERIFY(Receive(kAlice, 40, U32(1) + U32(9) + Str("music\\b.mp3") + I64(5)));

        QVERIFY(l_older["remote_transfer_req"].IsNull());
        QCOMPARE(l_newer["remote_transfer_req"].AsString(), QStringLiteral("9"));
    }

    // Two entries whose paths end alike get a partial file each, so neither resumes from the other's
    // bytes and both may run at once; the finished files keep the usual name rules.
    void EntriesThatEndAlikeHaveAPartialFileEach()
    {
        // At level 0 both x\album and y\album become "album" on disk, so the two downloads want
        // the same path.
        const ItemPtr l_alice = mp_manager->AddDownload(kAlice, "a.mp3", "x\\album", 5, false, 0);
        const ItemPtr l_bob = mp_manager->AddDownload(kBob, "a.mp3", "y\\album", 5, false, 0);
        SetStatus(l_alice, "downloading");

        // Alice's download is running already and cannot start twice. Bob's may start, because his
        // partial file is a different one.
        QVERIFY(!mp_manager->CanStartDownload(l_alice));
        QVERIFY(mp_manager->CanStartDownload(l_bob));
        QString l_alicePartial;
        QString l_bobPartial;
        QVERIFY(mp_manager->GetConfinedDownloadPath(l_alice, false, l_alicePartial));
        QVERIFY(mp_manager->GetConfinedDownloadPath(l_bob, false, l_bobPartial));
        QCOMPARE(l_alicePartial, Folder() + QStringLiteral("/downloading/album/a.mp3"));
        QCOMPARE(l_bobPartial, Folder() + QStringLiteral("/downloading/album/a (1).mp3"));
        // The number belongs to the partial file alone. The finished name stays a.mp3 here, and a
        // clash in "complete" is settled when the file is moved.
        QCOMPARE(mp_manager->GetDownloadTargetPath(l_bob, true),
                 QString(Folder() + QStringLiteral("/complete/album/a.mp3")).replace('/', '\\'));
        // Bob's offer is accepted although a download of the same name is running for Alice.
        QVERIFY(Receive(kBob, 40, U32(1) + U32(3) + Str("y\\album\\a.mp3") + I64(5)));
        QCOMPARE(Sent(kBob), QList<QByteArray>{U32(41) + U32(3) + QByteArray(1, 1)});
    }

    // A file already in "downloading" that no download wrote is never resumed by a new one.
    void NewDownloadLeavesAStrangersPartialFileAlone()
    {
        QVERIFY(WriteFile(Folder() + QStringLiteral("/downloading/album/a.mp3"), "left by a removed download"));

        // The partial name is settled here: a.mp3 is on disk but belongs to no known download, so
        // the new one goes to the next free name instead of taking those bytes for its own.
        const ItemPtr l_download = mp_manager->AddDownload(kAlice, "a.mp3", "music\\album", 5, false, 0);

        QString l_partial;
        QVERIFY(mp_manager->GetConfinedDownloadPath(l_download, false, l_partial));
        QCOMPARE(l_partial, Folder() + QStringLiteral("/downloading/album/a (1).mp3"));
    }

    // The partial file a download owns is saved with it. Downloads saved before that was recorded take
    // the file at their usual path only when no other download could have written it.
    void PartialFilesSurviveARestart_data()
    {
        // clang-format off
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("sameName");
        QTest::addColumn<QString>("firstPartial");
        QTest::addColumn<QString>("secondPartial");

        // Both entries recorded their partial file when they were added, so each gets its own
        // back, whatever else lies in the folder.
        QTest::newRow("recorded, one name") << true << true << "album/a.mp3" << "album/a (1).mp3";
        QTest::newRow("recorded, two names") << true << false << "album/a.mp3" << "album/b.mp3";
        // Neither may take a file the other could have written, nor one nobody claims.
        QTest::newRow("unrecorded, one name") << false << true << "album/a (2).mp3" << "album/a (3).mp3";
        // With different names, each usual path can have been written by one of the two downloads
        // alone, so each takes the file found there.
        QTest::newRow("unrecorded, two names") << false << false << "album/a.mp3" << "album/b.mp3";
        // clang-format on
    }

    void PartialFilesSurviveARestart()
    {
        QFETCH(bool, recorded);
        QFETCH(bool, sameName);
        QFETCH(QString, firstPartial);
        QFETCH(QString, secondPartial);
        const std::string l_secondName = sameName ? "a.mp3" : "b.mp3";
        mp_manager->AddDownload(kAlice, "a.mp3", "x\\album", 5, false, 0);
        mp_manager->AddDownload(kBob, l_secondName, "y\\album", 5, false, 0);
        for (const ItemPtr& l_download : g("download_entry")) {
            // Despite its name, this link holds the path of the partial file. Cutting it makes the
            // entry look like one saved before the path was recorded.
            if (!recorded)
                l_download.Disconnect(std::string("download_folder"));
        }
        // The files appear after the adds, so they do not affect the names given out there; they
        // matter when the load has to decide who owns what.
        QVERIFY(WriteFile(Folder() + QStringLiteral("/downloading/album/a.mp3"), "12"));
        QVERIFY(WriteFile(Folder() + QStringLiteral("/downloading/album/a (1).mp3"), "34"));
        QVERIFY(WriteFile(Folder() + QStringLiteral("/downloading/album/b.mp3"), "56"));
        const QString l_path = mp_home->filePath(QStringLiteral(".Quillfen"));
        mp_dataSaver->Save(l_path);
        // Save, clear and load amount to a restart: what the manager knows afterwards comes from
        // the data file and the disk.
        d.RemoveAllItems();

        mp_dataSaver->Load(l_path);

        QString l_first;
        QString l_second;
        QVERIFY(mp_manager->GetConfinedDownloadPath(GetFirst(kAlice), false, l_first));
        QVERIFY(mp_manager->GetConfinedDownloadPath(GetFirst(kBob), false, l_second));
        // In the unrecorded case with one name, both downloads could have written a.mp3, so
        // neither gets it, and nobody claims a (1).mp3. The next free names are a (2).mp3 for
        // Alice and a (3).mp3 for Bob.
        QCOMPARE(l_first, Folder() + QStringLiteral("/downloading/") + firstPartial);
        QCOMPARE(l_second, Folder() + QStringLiteral("/downloading/") + secondPartial);
    }

    void QueueRequestFromPeer_data()
    {
        // clang-format off
        QTest::addColumn<bool>("inUserList");
        QTest::addColumn<QString>("acceptUserList");
        QTest::addColumn<bool>("groupAccepts");
        QTest::addColumn<bool>("added");

        // The setting is on, but it speaks for members of the user list, and this user is not in
        // it.
        QTest::newRow("stranger") << false << "yes" << false << false;
        QTest::newRow("user list, switch on") << true << "yes" << false << true;
        QTest::newRow("user list, switch off") << true << "no" << false << false;
        // The group's own permission is enough even with the general setting off.
        QTest::newRow("group that accepts") << true << "no" << true << true;
        // clang-format on
    }

    void QueueRequestFromPeer()
    {
        QFETCH(bool, inUserList);
        QFETCH(QString, acceptUserList);
        QFETCH(bool, groupAccepts);
        QFETCH(bool, added);
        Settings::Write(SettingKey::AcceptUserlistUploads, Value(acceptUserList));
        if (inUserList) {
            PutInUserList(kAlice);
            const ItemPtr l_group = d["user_list_group"]->GetItem(Value("friends"));
            // The group hangs on the user's list membership, not on the user, so it exists only
            // for someone in the list.
            d["user"]->GetItem(Value(kAlice))["in_user_list"] += l_group;
            if (groupAccepts)
                l_group.NewItem("accept_uploads");
        }

        QVERIFY(Receive(kAlice, 60, Str("music\\album\\a.mp3") + I64(5)));

        QCOMPARE(d["download_entry"]->ItemCount(), size_t(added ? 1 : 0));
        // Accepted or not, the peer gets no answer; a refused request is dropped in silence.
        QVERIFY(Sent(kAlice).isEmpty());
    }

    void PlaceInLineIsKept()
    {
        const ItemPtr l_download = mp_manager->AddDownload(kAlice, "a.mp3", "music", 5, false, 0);

        QVERIFY(Receive(kAlice, 44, Str("music\\a.mp3") + U32(12)));
        // Names a file that is not in the queue. The message still counts as handled, and its
        // place must not land on the entry of the same user's other file.
        QVERIFY(Receive(kAlice, 44, Str("music\\other.mp3") + U32(3)));

        QCOMPARE(l_download["place_in_line"].AsString(), QStringLiteral("12"));
    }

    void DenialMarksAllButComplete_data()
    {
        // clang-format off
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("after");

        QTest::newRow("queued") << "queued" << "denied";
        QTest::newRow("downloading") << "downloading" << "denied";
        QTest::newRow("complete") << "complete" << "complete";
        // clang-format on
    }

    void DenialMarksAllButComplete()
    {
        QFETCH(QString, status);
        QFETCH(QString, after);
        const ItemPtr l_download = mp_manager->AddDownload(kAlice, "a.mp3", "music", 5, false, 0);
        SetStatus(l_download, status.toUtf8().constData());

        QVERIFY(Receive(kAlice, 50, Str("music\\a.mp3") + Str("File not shared.")));

        QCOMPARE(StatusOf(l_download), after);
        // The reason is stored along with the "denied" status. A finished download gets neither,
        // so a late refusal cannot spoil it.
        QCOMPARE(l_download["denial_reason"].IsNotNull(), after == QLatin1String("denied"));
    }

    // Refused for the peer's queue limit, files wait in ours and are offered again one by one, the
    // oldest first, as earlier ones finish; a second refusal leaves the file waiting again.
    void FilesRefusedForTheQueueLimitWaitAndAreOfferedAgain()
    {
        // The waiting files can be offered again only to a user who is online.
        SetOnline(kAlice);
        FakeDownloadWorker* lp_worker = nullptr;
        const ItemPtr l_running = RunningDownload(kAlice, "12345", 5, lp_worker);
        const ItemPtr l_first = mp_manager->AddDownload(kAlice, "b.mp3", "music", 5, false, 0);
        const ItemPtr l_second = mp_manager->AddDownload(kAlice, "c.mp3", "music", 5, false, 0);
        // The refusals arrive as c, then b, the reverse of the order in which the files were
        // queued. That b is asked for first below shows that the download order decides, not the
        // time of the refusal.
        QVERIFY(Receive(kAlice, 50, Str("music\\c.mp3") + Str("Too many files")));
        QVERIFY(Receive(kAlice, 50, Str("music\\b.mp3") + Str("Too many files")));
        // Unlike other refusals, this one leaves the status at "queued" and just keeps the reason,
        // which marks the file as waiting for room in the peer's queue.
        QCOMPARE(StatusOf(l_first), QStringLiteral("queued"));
        QCOMPARE(StatusOf(l_second), QStringLiteral("queued"));
        QCOMPARE(l_first["denial_reason"].AsString(), QStringLiteral("Too many files"));
        d["unsent_message"]->GetItems().Remove();

        // One finished download makes room for one file, so a single request is expected and c
        // goes on waiting.
        emit lp_worker->DownloadComplete(lp_worker->Serial());

        QCOMPARE(StatusOf(l_running), QStringLiteral("complete"));
        QCOMPARE(Sent(kAlice), QList<QByteArray>{U32(43) + Str("music\\b.mp3")});
        // The reason is cleared when the file is asked for again; otherwise it would still look
        // like one that waits.
        QVERIFY(l_first["denial_reason"].IsNull());
        QCOMPARE(l_second["denial_reason"].AsString(), QStringLiteral("Too many files"));
        QVERIFY(Receive(kAlice, 50, Str("music\\b.mp3") + Str("Too many files")));
        QCOMPARE(StatusOf(l_first), QStringLiteral("queued"));
    }

    void FailedUploadAsksAgainWhileOnline()
    {
        const ItemPtr l_download = mp_manager->AddDownload(kAlice, "a.mp3", "music", 5, false, 0);
        // While Alice is offline, the failure is handled but no new request is made for her.
        QVERIFY(Receive(kAlice, 46, Str("music\\a.mp3")));
        QVERIFY(Sent(kAlice).isEmpty());
        SetOnline(kAlice);  // asks again for the queued download
        // Removes the request caused by coming online, which has the same bytes as the one
        // expected below and would hide a missing one.
        d["unsent_message"]->GetItems().Remove();

        QVERIFY(Receive(kAlice, 46, Str("music\\a.mp3")));

        QCOMPARE(Sent(kAlice), QList<QByteArray>{U32(43) + Str("music\\a.mp3")});
        QCOMPARE(StatusOf(l_download), QStringLiteral("queued"));
        // The time of the last request is kept with the user, not with the single download.
        QCOMPARE(l_download["user"]["last_queue_request_time"].AsString(), QStringLiteral("Tue Jan 15 13:05:09 2013"));
    }

    void ComingOnlineAsksForWaitingDownloads()
    {
        const ItemPtr l_second = mp_manager->AddDownload(kAlice, "b.mp3", "m", 5, false, 0);
        const ItemPtr l_first = mp_manager->AddDownload(kAlice, "a.mp3", "m", 5, false, 0);
        // b was added first and has order 1. Setting a to 0 puts it ahead, so the expected
        // sequence a, b can come from the order number and not from the sequence of the adds.
        l_first += d["download_order"]->GetItem(Value("0"));
        // An aborted download counts as waiting and is queued again, while the denied and the
        // finished one below are left alone.
        SetStatus(l_second, "aborted");
        SetStatus(mp_manager->AddDownload(kAlice, "c.mp3", "m", 5, false, 0), "denied");
        SetStatus(mp_manager->AddDownload(kAlice, "d.mp3", "m", 5, false, 0), "complete");

        SetOnline(kAlice);

        QCOMPARE(Sent(kAlice), (QList<QByteArray>{U32(43) + Str("m\\a.mp3"), U32(43) + Str("m\\b.mp3")}));
        QCOMPARE(StatusOf(l_second), QStringLiteral("queued"));
        const ItemPtr l_user = l_first["user"];
        // 30 seconds after the fixed clock. The adds made while she was offline had set 10
        // seconds, so coming online sets this time anew.
        QCOMPARE(l_user["next_place_in_line_request_time"].AsString(), QStringLiteral("Tue Jan 15 13:05:39 2013"));
        QVERIFY(m_log.m_lines.contains(QStringLiteral("Transfer Queue: User alice went online")));
    }

    // A one-slot uploader sends one file at a time: the places of the others are asked meanwhile.
    void PlacesAreAskedWhileAnotherFileRuns()
    {
        SetOnline(kAlice);
        const ItemPtr l_running = mp_manager->AddDownload(kAlice, "a.mkv", "video", 5, false, 0);
        mp_manager->AddDownload(kAlice, "b.mkv", "video", 5, false, 0);
        SetStatus(l_running, "downloading");
        // One second in the past makes the request due. With the time set by the adds, which lies
        // ahead of the fixed clock, the tick would ask for nothing.
        l_running["user"] +=
            d["next_place_in_line_request_time"]->GetItem(Value(TransferDateTime::ToText(kNow.addSecs(-1))));
        // Takes out the file requests of the two adds, leaving what the tick sends.
        d["unsent_message"]->GetItems().Remove();
        mp_manager->EveryHalfMinute();
        const QList<QByteArray> l_sent = Sent(kAlice);
        QCOMPARE(l_sent.size(), 1);
        // The place is asked for b.mkv alone; a.mkv is already running and has no place in line.
        QVERIFY(l_sent.at(0).startsWith(U32(51)) && l_sent.at(0).endsWith("b.mkv"));
    }

    void RemoveDownloadKeepsThePartialFile()
    {
        FakeDownloadWorker* lp_worker = nullptr;
        const ItemPtr l_download = RunningDownload(kAlice, "123", 5, lp_worker);
        // The spy shows that the worker itself is deleted, and not just forgotten by the store.
        QSignalSpy l_destroyed(lp_worker, &QObject::destroyed);

        mp_manager->RemoveDownload(l_download);
        // The worker goes through deferred deletion, so it still exists until these events are
        // delivered.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QCOMPARE(d["download_entry"]->ItemCount(), size_t(0));
        // The entry's runtime records must go with it, or a leftover worker record would refer to
        // a deleted object.
        QCOMPARE(d["download_thread"]->ItemCount(), size_t(0));
        QCOMPARE(d["write_position"]->ItemCount(), size_t(0));
        QCOMPARE(l_destroyed.count(), 1);
        QCOMPARE(ReadFile(Folder() + QStringLiteral("/downloading/album/a.mp3")), QByteArray("123"));
    }

    // A removed download's partial file stays, and the same file of the same user asked for again
    // resumes it. Anything else leaves it alone: another user's or folder's file of that name,
    // another size, a file changed or claimed since, or one longer than the download.
    void RemovedDownloadAskedForAgain_data()
    {
        // clang-format off
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("left");    // the partial file when the download was removed
        QTest::addColumn<QString>("meanwhile");  // "", "changed", "rewritten", "claimed", "finished"
        QTest::addColumn<QString>("partial");
        QTest::addColumn<QString>("status");

        QTest::newRow("same file") << kAlice << "music\\album" << qint64(10) << QByteArray("12345") << "" << "a.img" << "queued";
        // Another size means another version of the file, so its bytes cannot be continued from
        // the old ones.
        QTest::newRow("another size") << kAlice << "music\\album" << qint64(11) << QByteArray("12345") << "" << "a (1).img" << "queued";
        QTest::newRow("another user") << kBob << "music\\album" << qint64(10) << QByteArray("12345") << "" << "a (1).img" << "queued";
        QTest::newRow("another folder") << kAlice << "other\\album" << qint64(10) << QByteArray("12345") << "" << "a (1).img" << "queued";
        QTest::newRow("changed since") << kAlice << "music\\album" << qint64(10) << QByteArray("12345") << "changed" << "a (1).img" << "queued";
        QTest::newRow("rewritten since, same size") << kAlice << "music\\album" << qint64(10) << QByteArray("12345") << "rewritten" << "a (1).img" << "queued";
        QTest::newRow("claimed since") << kAlice << "music\\album" << qint64(10) << QByteArray("12345") << "claimed" << "a (1).img" << "queued";
        // 12 bytes are there for a file of 10, so they cannot be the beginning of it.
        QTest::newRow("longer than the file") << kAlice << "music\\album" << qint64(10) << QByteArray("123456789012") << "" << "a (1).img" << "queued";
        // A finished file of the right size comes first: the download reads complete although a
        // partial file lies there as well.
        QTest::newRow("already finished") << kAlice << "music\\album" << qint64(10) << QByteArray("12345") << "finished" << "a.img" << "complete";
        // clang-format on
    }

    void RemovedDownloadAskedForAgain()
    {
        QFETCH(QString, user);
        QFETCH(QString, folder);
        QFETCH(qint64, size);
        QFETCH(QByteArray, left);
        QFETCH(QString, meanwhile);
        QFETCH(QString, partial);
        QFETCH(QString, status);
        const QString l_left = Folder() + QStringLiteral("/downloading/album/a.img");
        // The removed download is the same in every row; the rows vary what is asked for
        // afterwards and what happens to the file in between.
        const ItemPtr l_removed = mp_manager->AddDownload(kAlice, "a.img", "music\\album", 10, false, 0);
        // Written before the removal, so that the state in which the file is left includes these
        // bytes. Later changes are judged against that state.
        QVERIFY(WriteFile(l_left, left));
        mp_manager->RemoveDownload(l_removed);
        QByteArray l_leftBytes = left;
        if (meanwhile == QLatin1String("changed")) {
            l_leftBytes += "6";
            QVERIFY(WriteFile(l_left, l_leftBytes));
        } else if (meanwhile == QLatin1String("rewritten")) {
            // Another program wrote as many bytes over it: only its time tells.
            l_leftBytes = "54321";
            // Read before the rewrite, as the write sets a new time itself.
            const QDateTime l_before = QFileInfo(l_left).lastModified();
            QVERIFY(WriteFile(l_left, l_leftBytes));
            QFile l_rewritten(l_left);
            // A file's time can be set only through an open file, and ReadWrite opens it without
            // cutting off its content.
            QVERIFY(l_rewritten.open(QIODevice::ReadWrite));
            // Two seconds are enough to show on file systems that keep coarse times; the rewrite
            // alone might fall into the same tick as the first write.
            QVERIFY(l_rewritten.setFileTime(l_before.addSecs(2), QFileDevice::FileModificationTime));
        } else if (meanwhile == QLatin1String("claimed")) {
            // As a download saved with that partial file claims it after a restart.
            const ItemPtr l_other = mp_manager->AddDownload(kBob, "a.img", "x\\album", 10, false, 0);
            // Points Bob's download at the left file, in the store's backslash form. The numbered
            // name it got from its add is free again, which is why a (1).img is expected for the
            // new download.
            l_other += d["download_folder"]->GetItem(Value(QString(l_left).replace('/', '\\')));
        } else if (meanwhile == QLatin1String("finished")) {
            // Ten bytes, the size of the download, so the add takes it for the finished file.
            QVERIFY(WriteFile(Folder() + QStringLiteral("/complete/album/a.img"), "0123456789"));
        }

        const ItemPtr l_download = mp_manager->AddDownload(user, "a.img", folder.toStdString(), size, false, 0);

        QString l_partial;
        QVERIFY(mp_manager->GetConfinedDownloadPath(l_download, false, l_partial));
        QCOMPARE(l_partial, Folder() + QStringLiteral("/downloading/album/") + partial);
        QCOMPARE(StatusOf(l_download), status);
        // Whoever takes it, the left file keeps every byte.
        QCOMPARE(ReadFile(l_left), l_leftBytes);
    }

    // The download folder changed while a download ran, and the peer offered it again: the partial
    // file in the first folder is still this download's, and the offer resumes it rather than
    // starting a file in the new folder from 0. Once that file is gone, the new folder takes over.
    void PartialFileStaysWhereItWasWritten()
    {
        const QString l_first = Folder();
        const QString l_second = Folder() + QStringLiteral("/elsewhere");
        const ItemPtr l_download = mp_manager->AddDownload(kAlice, "film.mkv", "video", 100, false, 0);
        const QString l_partial = l_first + QStringLiteral("/downloading/video/film.mkv");
        // The text is 14 bytes long, and that is the number the manager has to report as already
        // downloaded.
        QVERIFY(WriteFile(l_partial, "14 bytes done."));

        Settings::Write(SettingKey::DownloadFolder, Value(l_second));
        // The offer comes after the folder has changed; this is the moment when a new file in the
        // second folder could wrongly be started.
        QVERIFY(Receive(kAlice, 40, U32(1) + U32(7) + Str("video\\film.mkv") + I64(100)));
        QString l_path;
        QVERIFY(mp_manager->GetConfinedDownloadPath(l_download, false, l_path));
        QCOMPARE(l_path, l_partial);
        QCOMPARE(mp_manager->DownloadedBytesOf(l_download), qint64(14));
        QCOMPARE(ReadFile(l_partial), QByteArray("14 bytes done."));

        // With the old bytes gone there is nothing left to continue, so the next offer may settle
        // on the folder set now.
        QVERIFY(QFile::remove(l_partial));
        QVERIFY(Receive(kAlice, 40, U32(1) + U32(8) + Str("video\\film.mkv") + I64(100)));
        QVERIFY(mp_manager->GetConfinedDownloadPath(l_download, false, l_path));
        QCOMPARE(l_path, l_second + QStringLiteral("/downloading/video/film.mkv"));
    }

    void ExcludedEndings_data()
    {
        // clang-format off
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("excluded");

        QTest::newRow("same case") << ".ini" << "setup.ini" << true;
        QTest::newRow("other case") << ".ini" << "setup.INI" << true;
        QTest::newRow("not at the end") << ".ini" << "setup.ini.txt" << false;
        // The ending is compared as plain text with no dot implied, so "ini" also catches a name
        // like "mini".
        QTest::newRow("without the dot") << "ini" << "mini" << true;
        QTest::newRow("empty ending") << "" << "a.mp3" << true;
        // clang-format on
    }

    void ExcludedEndings()
    {
        QFETCH(QString, ending);
        QFETCH(QString, name);
        QFETCH(bool, excluded);
        // Makes sure that the name is not excluded from the start; otherwise the rows expecting
        // true would prove nothing.
        QVERIFY(!mp_manager->HasExcludedDownloadExtension(name));
        d["excluded_download_extension"]->GetItem(Value(ending));

        QCOMPARE(mp_manager->HasExcludedDownloadExtension(name), excluded);
    }

    // A completion moves the file into "complete", clears the emptied folders and records it once.
    void CompletionMovesTheFile()
    {
        FakeDownloadWorker* lp_worker = nullptr;
        const ItemPtr l_download = RunningDownload(kAlice, "12345", 5, lp_worker);
        // The link is put on the running download and has to be carried over to its completion
        // record, which is checked at the end.
        d["search_request_text"]->GetItem(Value("album")) += l_download;
        QCOMPARE(mp_manager->ActiveDownloadCount(), 1);

        // Played by hand in place of the worker. The manager handles it before emit returns, so
        // the checks can follow directly, and the serial tells which worker reports.
        emit lp_worker->DownloadComplete(lp_worker->Serial());

        QCOMPARE(StatusOf(l_download), QStringLiteral("complete"));
        QCOMPARE(mp_manager->ActiveDownloadCount(), 0);
        QCOMPARE(ReadFile(Folder() + QStringLiteral("/complete/album/a.mp3")), QByteArray("12345"));
        // The album folder is empty after the move and is removed, but the clearing stops below
        // "downloading" itself.
        QVERIFY(!QFileInfo::exists(Folder() + QStringLiteral("/downloading/album")));
        QVERIFY(QFileInfo(Folder() + QStringLiteral("/downloading")).isDir());
        // The worker, file and write position records belong to a running transfer and must all be
        // gone once it ends.
        QCOMPARE(d["download_thread"]->ItemCount(), size_t(0));
        QCOMPARE(d["download_file"]->ItemCount(), size_t(0));
        QCOMPARE(d["write_position"]->ItemCount(), size_t(0));
        const ItemSet l_records = g("complete_download");
        QCOMPARE(l_records.Size(), size_t(1));
        const ItemPtr l_record = l_records;
        QCOMPARE(l_record["user"].AsString(), kAlice);
        // The record keeps the folder in the store's backslash form, and next to it the part below
        // "complete" on its own.
        QCOMPARE(l_record["complete_download_folder"].AsString(),
                 QString(Folder() + QStringLiteral("/complete/album")).replace('/', '\\'));
        QCOMPARE(l_record["complete_download_relative_folder"].AsString(), QStringLiteral("album"));
        QCOMPARE(l_record["complete_download_filename"].AsString(), QStringLiteral("a.mp3"));
        QCOMPARE(l_record["complete_download_file_size"].AsString(), QStringLiteral("5"));
        QCOMPARE(l_record["complete_download_completion_time"].AsString(), QStringLiteral("Tue Jan 15 13:05:09 2013"));
        QCOMPARE(l_record["search_request_text"].AsString(), QStringLiteral("album"));
    }

    void CompletionNeverOverwrites()
    {
        // Both files differ in size from the six bytes downloaded. A file of that size under the
        // first name would make the add report the download as complete already.
        QVERIFY(WriteFile(Folder() + QStringLiteral("/complete/album/a.mp3"), "other"));
        QVERIFY(WriteFile(Folder() + QStringLiteral("/complete/album/a (1).mp3"), "other 1"));
        FakeDownloadWorker* lp_worker = nullptr;
        const ItemPtr l_download = RunningDownload(kAlice, "123456", 6, lp_worker);

        emit lp_worker->DownloadComplete(lp_worker->Serial());

        QCOMPARE(StatusOf(l_download), QStringLiteral("complete"));
        QCOMPARE(ReadFile(Folder() + QStringLiteral("/complete/album/a.mp3")), QByteArray("other"));
        QCOMPARE(ReadFile(Folder() + QStringLiteral("/complete/album/a (1).mp3")), QByteArray("other 1"));
        // a.mp3 and a (1).mp3 are taken, so counting goes on to the first free number, and both
        // older files keep their bytes.
        QCOMPARE(ReadFile(Folder() + QStringLiteral("/complete/album/a (2).mp3")), QByteArray("123456"));
        QCOMPARE(ItemPtr(g("complete_download"))["complete_download_filename"].AsString(), QStringLiteral("a (2).mp3"));
        // The entry remembers the name really used, since the name it was asked for now belongs to
        // another file.
        QCOMPARE(l_download["saved_file_name"].AsString(), QStringLiteral("a (2).mp3"));
    }

    void CompletionFailureIsALocalError_data()
    {
        // clang-format off
        QTest::addColumn<bool>("blockCompleteFolder");
        QTest::addColumn<QByteArray>("partial");

        QTest::newRow("complete folder cannot be made") << true << QByteArray("12345");
        // The worker reports completion with 3 of 5 bytes on disk. The manager compares the length
        // itself and does not go by the report.
        QTest::newRow("partial file short") << false << QByteArray("123");
        // clang-format on
    }

    void CompletionFailureIsALocalError()
    {
        QFETCH(bool, blockCompleteFolder);
        QFETCH(QByteArray, partial);
        // A plain file under this name keeps the folder from being created.
        if (blockCompleteFolder)
            QVERIFY(WriteFile(Folder() + QStringLiteral("/complete"), "a file where the folder goes"));
        FakeDownloadWorker* lp_worker = nullptr;
        const ItemPtr l_download = RunningDownload(kAlice, partial, 5, lp_worker);

        emit lp_worker->DownloadComplete(lp_worker->Serial());

        QCOMPARE(StatusOf(l_download), QStringLiteral("local error"));
        QCOMPARE(d["complete_download"]->ItemCount(), size_t(0));
        // The downloaded bytes stay where they were, so a failure costs nothing already fetched.
        QCOMPARE(ReadFile(Folder() + QStringLiteral("/downloading/album/a.mp3")), partial);
        // The worker is let go on failure too, as its part is over either way.
        QCOMPARE(d["download_thread"]->ItemCount(), size_t(0));
    }

    void CompletionFromAForgottenWorkerIsIgnored()
    {
        // A worker that the manager has no record of, with no socket or download behind it. It is
        // connected by hand, since no helper has tied it to the manager.
        DownloadThread l_stranger(nullptr, nullptr, 0, 0);
        // A direct connection runs the slot inside emit, before the worker on the stack goes out
        // of scope.
        connect(&l_stranger, &FakeDownloadWorker::DownloadComplete, mp_manager.get(),
                &TransferQueueManager::OnDownloadComplete, Qt::DirectConnection);

        emit l_stranger.DownloadComplete(l_stranger.Serial());

        QCOMPARE(d["complete_download"]->ItemCount(), size_t(0));
    }

    // Folders of a remote folder stay while another of its files is still coming.
    void DownloadingFolderStaysForUnfinishedSiblings()
    {
        // Another user's file, but it maps to the same local "album" folder, which is what the
        // clearing has to respect.
        const ItemPtr l_sibling = mp_manager->AddDownload(kBob, "b.mp3", "music\\album", 5, false, 0);
        FakeDownloadWorker* lp_worker = nullptr;
        RunningDownload(kAlice, "12345", 5, lp_worker);
        QVERIFY(WriteFile(Folder() + QStringLiteral("/downloading/album/keep"), ""));
        // Written and removed again, the file makes sure the folder exists without leaving
        // anything in it. After the move the folder is empty, and only the sibling's entry can be
        // the reason it stays.
        QFile::remove(Folder() + QStringLiteral("/downloading/album/keep"));

        emit lp_worker->DownloadComplete(lp_worker->Serial());

        QCOMPARE(StatusOf(l_sibling), QStringLiteral("queued"));
        QVERIFY(QFileInfo(Folder() + QStringLiteral("/downloading/album")).isDir());
    }

    void SecondCompletionAddsNoSecondRecord()
    {
        for (int l_round = 0; l_round < 2; ++l_round) {
            FakeDownloadWorker* lp_worker = nullptr;
            const ItemPtr l_download = RunningDownload(kAlice, "12345", 5, lp_worker);
            emit lp_worker->DownloadComplete(lp_worker->Serial());
            // The finished file has to go, or the second round's add would find it and the
            // completion would use another name. The entry is removed as well, so that the second
            // round starts with a new one.
            QFile::remove(Folder() + QStringLiteral("/complete/album/a.mp3"));
            mp_manager->RemoveDownload(l_download);
        }

        // Same user, folder and name in both rounds: the existing record is kept and no second one
        // is added.
        QCOMPARE(d["complete_download"]->ItemCount(), size_t(1));
    }

    // After a restart every saved download waits again, but a finished one, and its user is watched.
    void RestartRequeuesSavedDownloads()
    {
        // The position in this list becomes part of the user's name: user0 is the single download
        // and user5 the finished one, and the checks after the load tell them apart by that.
        const char* const l_statuses[] = {"queued", "downloading", "aborted", "denied", "local error", "complete"};
        int l_index = 0;
        for (const char* lp_status : l_statuses) {
            const QString l_user = QStringLiteral("user%1").arg(l_index);
            const ItemPtr l_download = mp_manager->AddDownload(l_user, "a.mp3", "music\\album", 5, l_index == 0, 0);
            SetStatus(l_download, lp_status);
            ++l_index;
        }
        // A waiting upload is put in as well, to show that uploads do not come back after a
        // restart.
        d["upload_entry"]->NewItem() += d["upload_entry_status"]->GetItem(Value("queued"));
        const QString l_path = mp_home->filePath(QStringLiteral(".Quillfen"));
        mp_dataSaver->Save(l_path);
        d.RemoveAllItems();
        // Set up after the clearing, so it counts the signal of the load alone.
        QSignalSpy l_loaded(mp_manager.get(), &TransferQueueManager::TransfersLoaded);

        mp_dataSaver->Load(l_path);

        QCOMPARE(l_loaded.count(), 1);
        QCOMPARE(d["upload_entry"]->ItemCount(), size_t(0));
        const ItemSet l_downloads = g("download_entry");
        QCOMPARE(l_downloads.Size(), size_t(6));
        for (const ItemPtr& l_download : l_downloads) {
            const bool l_wasComplete = l_download["user"].AsString() == QLatin1String("user5");
            QCOMPARE(StatusOf(l_download), QString::fromLatin1(l_wasComplete ? "complete" : "queued"));
            // Every user is tracked again, the finished download's too.
            QVERIFY(l_download["user"].IsConnected("is_tracked"));
            QCOMPARE(l_download.IsConnected("single_download"),
                     l_download["user"].AsString() == QLatin1String("user0"));
        }
        // Clearing the store wiped these marks along with the statuses, so the load has to put
        // them back.
        QVERIFY(d["download_entry_status"]->HasItem(Value("downloading")).IsConnected("is_active"));
        QVERIFY(d["upload_entry_status"]->HasItem(Value("uploading")).IsConnected("is_active"));
    }

    // A saved download whose names would lead out of the download folder ends "local error" and is
    // never asked for again: not at the load, not when its user comes online, not on the tick.
    void SavedDownloadThatCannotBeWrittenIsNotAskedFor()
    {
        // Built by hand, as AddDownload would not create an entry for such a folder.
        const ItemPtr l_stored = d["download_entry"]->NewItem();
        l_stored += d["user"]->GetItem(Value(kAlice));
        l_stored += d["file_name"]->GetItem(Value("a.mp3"));
        l_stored += d["remote_folder"]->GetItem(Value("..\\.."));
        l_stored += d["file_size"]->GetItem(Value("5"));
        l_stored += d["download_order"]->GetItem(Value("1"));
        // Saved as "queued", so the "local error" seen after the load comes from the load's own
        // check of the path.
        SetStatus(l_stored, "queued");
        const QString l_path = mp_home->filePath(QStringLiteral(".Quillfen"));
        mp_dataSaver->Save(l_path);
        d.RemoveAllItems();

        mp_dataSaver->Load(l_path);
        const ItemPtr l_download = GetFirst(kAlice);
        QCOMPARE(StatusOf(l_download), QStringLiteral("local error"));
        SetOnline(kAlice);
        mp_manager->EveryHalfMinute();
        // Asking by hand must not bring it back either; the names have not changed and it still
        // has no place on disk.
        mp_manager->RequeueDownload(l_download);

        QCOMPARE(StatusOf(l_download), QStringLiteral("local error"));
        QVERIFY(Sent(kAlice).isEmpty());
    }

    // A data file that cannot be read leaves the defaults and the active statuses in place.
    void FailedLoadKeepsTheQueueWorking()
    {
        const QString l_path = mp_home->filePath(QStringLiteral(".Quillfen"));
        // The length is given because the literal contains zero bytes and would otherwise end
        // after its first byte.
        QVERIFY(WriteFile(l_path, QByteArray("\x05\x00\x00\x00garbage", 11)));
        // With the store empty, the marks and settings found below have to come from the failed
        // load itself.
        d.RemoveAllItems();

        // The failure is reported by an exception, yet the defaults must be in place by the time
        // it reaches the caller.
        QVERIFY_EXCEPTION_THROWN(mp_dataSaver->Load(l_path), DataLoadFailure);

        QVERIFY(d["download_entry_status"]->HasItem(Value("downloading")).IsConnected("is_active"));
        QVERIFY(d["upload_entry_status"]->HasItem(Value("requesting")).IsConnected("is_active"));
        QCOMPARE(Settings::Read(SettingKey::UploadSlots), QStringLiteral("1"));
        QCOMPARE(Settings::Read(SettingKey::TransferReqCounter), QStringLiteral("1"));
        QVERIFY(!Settings::Read(SettingKey::DownloadFolder).isEmpty());
        // One slot by default and no uploads in the store, so the slot is free.
        QVERIFY(mp_manager->IsFreeToUpload());
    }

    void UploadSlotsDecideFreeToUpload()
    {
        Settings::Write(SettingKey::UploadSlots, Value("2"));
        d["upload_entry"]->NewItem() += d["upload_entry_status"]->GetItem(Value("uploading"));
        QVERIFY(mp_manager->IsFreeToUpload());

        // An upload still being requested takes a slot like a running one. With two slots, the
        // first upload leaves one free and this one fills the last.
        d["upload_entry"]->NewItem() += d["upload_entry_status"]->GetItem(Value("requesting"));

        QVERIFY(!mp_manager->IsFreeToUpload());
    }

    // Times read back whatever language the desktop speaks.
    void DateTimesIgnoreTheLocale()
    {
        // Kept to be put back below; the default locale is global and would otherwise stay German
        // for whatever runs next.
        const QLocale l_previous;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

        const QString l_text = TransferDateTime::ToText(kNow);

        // Restored before any check, because a failing QCOMPARE leaves the function at once and
        // would skip a later restore.
        QLocale::setDefault(l_previous);
        QCOMPARE(l_text, QStringLiteral("Tue Jan 15 13:05:09 2013"));
        QCOMPARE(TransferDateTime::FromText(l_text), kNow);
        // The text a German locale might produce is rejected, so just the English form is read,
        // whatever the desktop's language.
        QVERIFY(!TransferDateTime::FromText(QStringLiteral("Di. Jan. 15 13:05:09 2013")).isValid());
    }
};

// Creates a QCoreApplication and no GUI, which is all that the posted events and signals used here
// need.
QTEST_GUILESS_MAIN(TestDownloadQueue)
#include "tst_DownloadQueue.moc"
