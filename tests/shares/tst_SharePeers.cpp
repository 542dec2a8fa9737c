// Shares and searches between the client and raw test peers over loopback, with the test server
// relaying: the share counts at login, a relayed search answered over a direct connection, share
// list and folder requests, and the receipt of search results and share lists.
#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "peers/wire/CompressedBody.h"
#include "peers/PeerMessenger.h"
#include "peers/wire/SearchResultReader.h"
#include "peers/wire/ShareListReader.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/base/Clock.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/ClientOnTestServer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/PeerRelay.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ShareManagers.h"
#include "tests/support/TestClock.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace {

using namespace ServerBytes;

using TestSupport::FreePort;

// Builds one file record as share lists and search answers carry it: a leading byte, the name, the
// 64-bit size, an extension, the number of attribute pairs and then the pairs. The number is
// written as given, not worked out from i_attributes, so a caller must keep the two in step at
// eight bytes a pair: two pairs take 16 bytes. The extension is "mp3" when there are attributes
// and empty otherwise, whatever the name ends in.
QByteArray Record(const QByteArray& i_name, qint64 i_size, const QByteArray& i_attributes = QByteArray(),
                  quint32 i_pairs = 0)
{
    return Byte(1) + String(i_name) + Int64(i_size) + String(i_attributes.isEmpty() ? "" : "mp3") + UInt32(i_pairs) +
           i_attributes;
}

// A message with a compressed body, as a peer sends it.
QByteArray Compressed(quint32 i_code, const QByteArray& i_body)
{
    // The code stays uncompressed in front of the body and no length goes before it, so the first
    // four bytes of the result are the code. AnswersDroppedWithTheConnectionKept reads them back
    // to find the expected log line.
    MemStream l_body;
    l_body.WriteBuffer(i_body.constData(), size_t(i_body.size()));
    MemStream l_message;
    CompressedBody::Build(i_code, l_body, l_message);
    return QByteArray(l_message.GetBuffer(), int(l_message.GetWriteIndex()));
}

// Undoes Compressed: takes the code off the front and inflates the rest into o_body. A message too
// short for a code and any inflate outcome other than Inflated both give false, and o_code may
// already be set by then.
bool Open(const QByteArray& i_message, quint32& o_code, MemStream& o_body)
{
    MemStream l_message;
    l_message.WriteBuffer(i_message.constData(), size_t(i_message.size()));
    return l_message.Read(o_code) &&
           CompressedBody::Inflate(l_message, o_body) == CompressedBody::InflateResult::Inflated;
}

// The folders of a share list answer.
bool OpenShareList(const QByteArray& i_message, FileInfoMap& o_share)
{
    // The code is read but not compared, so callers pass messages already picked by code through
    // Received(5). Bytes that follow the folders stay unread in l_body and do not make this fail.
    quint32 l_code = 0;
    MemStream l_body;
    return Open(i_message, l_code, l_body) && l_body.Read(o_share);
}

using TestSupport::WriteFile;

// Counts the items of one type in the whole store, not those of one test. Comparisons with fixed
// numbers therefore rely on cleanup having removed what earlier tests left, and the share tests
// compare with a count taken beforehand.
size_t Count(const char* ip_type)
{
    return d[ip_type]->ItemCount();
}

}

// Runs each test against one logged-in client, one test server and one share manager, which
// initTestCase sets up and cleanupTestCase takes down. The raw peer "bob" belongs to a single
// test: ConnectBob makes him, cleanup drops him. The shares made in initTestCase last for the
// whole run, so a test that adds a root has to take it out again, or the folder and file counts
// expected later no longer hold.
class TestSharePeers final : public QObject, private TestSupport::ClientOnTestServer
{
    Q_OBJECT

private:
    // What changes the shares while logged in.
    enum class SharesChange
    {
        // Shares a root that was not shared before; for the other values the test shares it first
        // and then changes it.
        FolderAdded,
        Rescanned,
        RescannedFileAdded,
        RescannedEmptyFolderAdded,
        // The rescan runs with nothing altered on disk, to show that an unchanged count is not
        // reported again.
        RescannedUnchanged,
        FolderUnshared
    };

    // Parent of the share manager. cleanupTestCase deletes the manager itself, which also takes it
    // off this object's list of children, so it is not deleted a second time when m_owner goes.
    QObject m_owner;
    SharedFoldersManager* mp_manager = nullptr;
    // Receives log lines from the end of initTestCase until cleanupTestCase takes the sink away.
    // init empties it, so a check for a line sees just those of the running test.
    LogRecorder m_log;
    QTemporaryDir m_tree;
    QString m_music;
    // The port the client listens on, chosen once in initTestCase; ConnectBob connects to it.
    quint16 m_port = 0;
    std::unique_ptr<TestPeer> mp_peer;
    // Which of mp_peer's connections leads to the client. Below zero means that connecting failed.
    // The number is of use only with the peer that ConnectBob last made.
    int m_link = -1;
    // Counts up over the whole run and is not set back between tests, so the markers "settle 1",
    // "settle 2" and so on name a different file each time, in later tests too.
    quint32 m_settleMarkers = 0;

    // What the server says of bob: on loopback, at the port given. The client takes a connection
    // naming bob only from the address the server gives for him.
    void PlaceBob(quint16 i_port)
    {
        mp_relay->SetUserAddress(QStringLiteral("bob"), QHostAddress(QHostAddress::LocalHost).toIPv4Address(), i_port,
                                 0);
    }

    // A raw peer "bob" with a messaging connection to the client, from the address the server gives
    // for him.
    bool ConnectBob()
    {
        // The address has to be in place before the connection is opened, since the client checks
        // the handshake's name against it.
        PlaceBob(FreePort());
        mp_peer = std::make_unique<TestPeer>(QStringLiteral("bob"));
        m_link = mp_peer->Connect(m_port, false);
        if (m_link < 0 || !mp_peer->SendFrame(m_link, TestPeer::PeerInit("bob", "P")))
            return false;
        // The handshake is handled on the client's side some time after it was sent. Waiting until
        // the user item has its peer_socket means that a test starts with a connection the client
        // already knows as bob's.
        return QTest::qWaitFor(
            [] {
                const ItemPtr l_user = d["user"]->HasItem(Value("bob"));
                return l_user.IsNotNull() && l_user["peer_socket"].IsNotNull();
            },
            TestSupport::kSlowMachineWaitMs);
    }

    // Sends the message, then a place-in-line request, and waits for the latter: whatever the first
    // did is done. False when the connection closed instead.
    bool SendAndSettle(const QByteArray& i_message)
    {
        // The spy has to exist before anything is sent, or a marker handled early would be missed.
        // Both frames travel on one connection and arrive in order, so the signal for the second
        // shows that the client has been through the first.
        QSignalSpy l_settled(mp_messenger.get(), &PeerMessenger::UploadPlaceInLineRequested);
        mp_peer->SendFrame(m_link, i_message);
        // The same request twice this soon would be answered later: each marker asks for another file.
        mp_peer->SendFrame(
            m_link, TestPeer::Message(51, String(QByteArray("settle ") + QByteArray::number(++m_settleMarkers))));
        // The wait also ends when the connection closes, so a refused message does not use up the
        // whole time limit. The signal count is then looked at once more, because the end of the
        // wait alone does not tell which of the two happened.
        return QTest::qWaitFor([&] { return l_settled.size() > 0 || !mp_peer->IsOpen(m_link); },
                               TestSupport::kSlowMachineWaitMs) &&
               l_settled.size() > 0;
    }

    // The counterpart of SendAndSettle for messages that must end the connection. No marker
    // follows, since nobody would be left to answer it; the close is observed from bob's end.
    bool ClosedAfter(const QByteArray& i_message)
    {
        mp_peer->SendFrame(m_link, i_message);
        // A bomb takes a while to inflate to the cap in a sanitizer build on a busy machine.
        return QTest::qWaitFor([this] { return !mp_peer->IsOpen(m_link); }, TestSupport::kSlowMachineWaitMs);
    }

    // The messages bob received after its own handshake, with the given code.
    QList<QByteArray> Received(quint32 i_code) const
    {
        // The code is the first four bytes in little-endian order, and the length is checked
        // before they are read. The code stays on the messages returned, so they can go straight
        // into Open.
        QList<QByteArray> l_found;
        for (const QByteArray& l_message : mp_peer->Messages(m_link))
            if (l_message.size() >= 4 && qFromLittleEndian<quint32>(l_message.constData()) == i_code)
                l_found.append(l_message);
        return l_found;
    }

    // Whatever the client sent so far, a report queued for the next turn included, has reached the
    // test server: the statistics request sent after it has.
    bool SentSoFarArrived()
    {
        // Gives a report that was queued for the next turn its chance to be sent before the
        // statistics request, which has to be the last frame out for its arrival to prove
        // anything.
        QCoreApplication::processEvents();
        // Earlier requests with code 36 are already recorded, the one from the login among them,
        // so the wait is for one more than now and not merely for one.
        const int l_before = mp_testServer->FramesWithCode(36).size();
        mp_server->GetUserStats(QStringLiteral("settled"));
        return QTest::qWaitFor([&] { return mp_testServer->FramesWithCode(36).size() > l_before; }, 10000);
    }

    // Does nothing when the root is not in the store. The scope guards depend on that: in the
    // FolderUnshared case the test has already unshared the folder when its guard calls this
    // again.
    void Unshare(const QString& i_root)
    {
        const ItemPtr l_root = d["shared_folder"]->HasItem(Value(i_root));
        if (l_root.IsNull())
            return;
        // As the folder list's "Unshare Folder" does.
        l_root.Remove();
        d.RemoveDisconnectedItems();
    }

    // Puts a search in the store as if the client had made it, without sending one. The token is
    // kept as text, "501", while an answer carries it as the number 501; the two must match for
    // the answer to belong to this search.
    ItemPtr SearchRequest(const QString& i_token, const QString& i_text)
    {
        const ItemPtr l_request = d["search_request"]->NewItem(Value(i_token));
        l_request += d["search_request_text"]->GetItem(Value(i_text));
        return l_request;
    }

    // An answer from bob whose body goes on for 70 MiB of zeros after its token: beyond any bound
    // once inflated, under a megabyte on the wire.
    static QByteArray EndlessAnswer(quint32 i_token)
    {
        // The zeros stand where the file count and the records would be. A reader that stops at
        // the token never gets to them, which is what the tests with stopped and unknown searches
        // rely on.
        return Compressed(9, String("bob") + UInt32(i_token) + QByteArray(70 * 1024 * 1024, '\0'));
    }

    // Builds a complete search answer. The file count is taken from the list, so it is always
    // true; tests that need a wrong count build the body through Compressed. The default tail
    // reads back as available "yes", speed 500 and 2 uploads in the queue, and an empty tail gives
    // an answer cut off after its files.
    QByteArray Result(const QByteArray& i_user, quint32 i_token, const QList<QByteArray>& i_records,
                      const QByteArray& i_tail = Byte(1) + Int32(500) + Int32(2) + UInt32(0))
    {
        QByteArray l_body = String(i_user) + UInt32(i_token) + UInt32(quint32(i_records.size()));
        for (const QByteArray& l_record : i_records)
            l_body += l_record;
        return Compressed(9, l_body + i_tail);
    }

private slots:
    void initTestCase()
    {
        // The signal spies keep arguments as QVariant, and qvariant_cast takes the ItemPtr out
        // again, which needs the type to be registered.
        qRegisterMetaType<ItemPtr>();
        QVERIFY(StartClient(true));
        mp_manager = new SharedFoldersManager(&m_owner);

        // The tree gives three folders, Music, Night Train and Hidden, and three files. The login
        // test expects exactly these counts, so a file added here changes the numbers there.
        m_music = m_tree.path() + "/Music";
        QVERIFY(WriteFile(m_music + "/Night Train/01 Blue Harbour.mp3", 100));
        QVERIFY(WriteFile(m_music + "/notes.txt", 7));
        QVERIFY(WriteFile(m_tree.path() + "/Hidden/blue harbour demo.mp3", 3));
        // The "shared_public" item is what lets others see Music. Hidden is shared without it, so
        // it counts towards the totals but must not show up in answers to other users.
        mp_manager->AddSharedFolder(m_music).NewItem("shared_public");
        mp_manager->AddSharedFolder(m_tree.path() + "/Hidden");
        // The file on disk is 100 bytes of filler, so its bitrate and mode are set by hand. They
        // come back as the pairs (0, 256) and (2, 0) in the answer that the relayed search test
        // expects.
        const ItemPtr l_blue = mp_manager->GetSharedFileItem(m_music + "/Night Train/01 Blue Harbour.mp3");
        l_blue += d["bitrate"]->GetItem(Value(256));
        l_blue += d["bitrate_mode"]->GetItem(Value("cbr"));

        // The ports have to be in the settings before DataLoaded is called. The comparison after
        // it makes sure that the client really listens on the chosen port; otherwise ConnectBob
        // would fail later in each test that uses it.
        m_port = FreePort();
        Settings::Write(SettingKey::ListeningPort, Value(int(m_port)));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(int(FreePort())));
        mp_messenger->DataLoaded();
        QCOMPARE(mp_messenger->ListeningPort(), m_port);

        // Logging in comes after the folders are shared, because the first frames of the login
        // report their counts.
        QVERIFY(LogInClient());
        SetLogSink(&m_log);
    }

    // Goes backwards through initTestCase: the sink is taken away while m_log still exists, and
    // the manager is deleted before the client it works with is stopped.
    void cleanupTestCase()
    {
        SetLogSink(nullptr);
        mp_peer.reset();
        delete mp_manager;
        StopClient();
    }

    void init()
    {
        // Without this, a line logged in one test could satisfy the check of a later one.
        m_log.m_lines.clear();
        // Some tests pin the clock to a date in 2026. Setting an invalid QDateTime, here and again
        // in cleanup, keeps that date from reaching the next test.
        Clock::Set(QDateTime());
    }

    void cleanup()
    {
        // The peer goes first, and the client needs some turns of the event loop to notice.
        // Removing items before its socket items are gone could let a late message create new ones
        // after the removal.
        mp_peer.reset();
        QTRY_COMPARE(Count("peer_socket") + Count("uninitialized_socket"), size_t(0));
        for (const char* lp_type : {"search_request", "search_results", "search_result", "unsent_message",
                                    "connect_to_peer_request", "indirect_connect_to_peer_request"})
            d[lp_type]->RemoveAllItems();
        // The user item for bob stays in the store between tests, so just its "unshared" mark is
        // taken off. Left on, it would give him an empty share list and have his search results
        // dropped in the tests that follow.
        const ItemPtr l_bob = d["user"]->HasItem(Value("bob"));
        if (l_bob.IsNotNull())
            l_bob.Disconnect("unshared");
        Clock::Set(QDateTime());
    }

    void LoginReportsTheShareCountsThenAsksForOwnStatistics()
    {
        // Counts every folder and file, the ones nobody else may see too.
        QTRY_VERIFY(!mp_testServer->FramesWithCode(36).isEmpty());
        const QList<TestServer::Frame> l_frames = mp_testServer->Frames();
        // Both indexes start at -1 for "not seen" and keep the first match, so later reports and
        // the statistics requests sent by other helpers do not move them.
        int l_counts = -1;
        int l_stats = -1;
        for (int l_index = 0; l_index < l_frames.size(); ++l_index) {
            if (l_frames[l_index].code == 35 && l_counts < 0)
                l_counts = l_index;
            if (l_frames[l_index].code == 36 && l_stats < 0)
                l_stats = l_index;
        }
        QVERIFY(l_counts >= 0);
        QVERIFY(l_stats > l_counts);
        // Folders come first, then files: Music, Night Train and Hidden make 3, and so do the two
        // .mp3 files with notes.txt.
        QCOMPARE(l_frames[l_counts].payload, Int32(3) + Int32(3));
        QCOMPARE(l_frames[l_stats].payload, String("alice"));
    }

    void ShareCountsFollowTheSharesWhileLoggedIn_data()
    {
        // The change travels as an int, which QFETCH can handle without SharesChange being known
        // to the meta type system; the test casts it back.
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("files");

        // Against the counts before the change; the extra root holds itself and "sub", with three files.
        QTest::newRow("a folder added") << int(SharesChange::FolderAdded) << true << 2 << 3;
        QTest::newRow("a rescan that found changes") << int(SharesChange::Rescanned) << true << 1 << 1;
        // One count changed is news as much as both.
        QTest::newRow("a rescan that found a file more") << int(SharesChange::RescannedFileAdded) << true << 0 << 1;
        QTest::newRow("a rescan that found an empty folder more")
            << int(SharesChange::RescannedEmptyFolderAdded) << true << 1 << 0;
        QTest::newRow("a rescan that found none") << int(SharesChange::RescannedUnchanged) << false << 0 << 0;
        QTest::newRow("a folder unshared") << int(SharesChange::FolderUnshared) << true << -2 << -3;
    }

    // The server hears the new counts once the change is whole, and only when they changed.
    void ShareCountsFollowTheSharesWhileLoggedIn()
    {
        QFETCH(int, change);
        QFETCH(bool, reported);
        QFETCH(int, folders);
        QFETCH(int, files);
        QTemporaryDir l_tree;
        const QString l_extra = l_tree.path() + "/Extra";
        // Declared after l_tree, so it runs before the folder is deleted from disk, and it also
        // runs when a failed QVERIFY leaves the test early. Otherwise the extra root would stay
        // shared and spoil the counts of later tests.
        const auto l_unshare = qScopeGuard([&] { Unshare(l_extra); });
        QVERIFY(WriteFile(l_extra + "/a.ogg", 1));
        QVERIFY(WriteFile(l_extra + "/b.ogg", 1));
        QVERIFY(WriteFile(l_extra + "/sub/c.ogg", 1));
        // Sharing the folder is itself a change that gets reported. It is done before the counts
        // are taken, and the wait below lets its report arrive first, so it is not mistaken for
        // the report under test.
        if (SharesChange(change) != SharesChange::FolderAdded)
            mp_manager->AddSharedFolder(l_extra);
        QVERIFY(SentSoFarArrived());
        const int l_foldersBefore = int(Count("shared_file_folder"));
        const int l_filesBefore = int(Count("shared_file"));
        const int l_reportsBefore = mp_testServer->FramesWithCode(35).size();

        switch (SharesChange(change)) {
        case SharesChange::FolderAdded: mp_manager->AddSharedFolder(l_extra); break;
        case SharesChange::Rescanned:
            // One file goes and two come in a new folder: three files become 3 - 1 + 2 = 4 and two
            // folders become three, which is the one folder and one file more that the row
            // expects.
            QVERIFY(QFile::remove(l_extra + "/a.ogg"));
            QVERIFY(WriteFile(l_extra + "/new/d.ogg", 1));
            QVERIFY(WriteFile(l_extra + "/new/e.ogg", 1));
            mp_manager->RescanShares();
            break;
        case SharesChange::RescannedFileAdded:
            QVERIFY(WriteFile(l_extra + "/sub/d.ogg", 1));
            mp_manager->RescanShares();
            break;
        case SharesChange::RescannedEmptyFolderAdded:
            QVERIFY(QDir().mkpath(l_extra + "/empty"));
            mp_manager->RescanShares();
            break;
        case SharesChange::RescannedUnchanged: mp_manager->RescanShares(); break;
        case SharesChange::FolderUnshared: Unshare(l_extra); break;
        }
        // Matters most for the row without a report: since the later statistics request has
        // arrived, a report sent before it would be there too, and its absence is real rather than
        // a matter of looking too early.
        QVERIFY(SentSoFarArrived());

        QCOMPARE(int(Count("shared_file_folder")), l_foldersBefore + folders);
        QCOMPARE(int(Count("shared_file")), l_filesBefore + files);
        // Leaves out the reports from before the change. Exactly one may remain, so a rescan that
        // alters both counts must not report them one after the other.
        const QList<TestServer::Frame> l_reports = mp_testServer->FramesWithCode(35).mid(l_reportsBefore);
        QCOMPARE(l_reports.size(), reported ? 1 : 0);
        if (reported)
            QCOMPARE(l_reports.first().payload, Int32(l_foldersBefore + folders) + Int32(l_filesBefore + files));
    }

    void RelayedSearchIsAnsweredOverADirectConnection()
    {
        // This bob is not the one ConnectBob makes: he logs in to the test server and listens,
        // because here the client opens the connection to him.
        auto lp_bob = std::make_unique<TestPeer>(QStringLiteral("bob"));
        QVERIFY(lp_bob->Listen());
        PlaceBob(lp_bob->Port());
        QVERIFY(lp_bob->LogIn(mp_testServer->Port(), lp_bob->Port(), 0));
        // The relay has to know bob's connection before the search goes out under his name.
        QTRY_VERIFY(mp_relay->ConnectionOf("bob") > 0);
        QSignalSpy l_processed(mp_manager, &SharedFoldersManager::SearchProcessed);

        QVERIFY(mp_testServer->SendFrameTo(mp_relay->ConnectionOf("alice"), 26,
                                           String("bob") + UInt32(4242) + String("blue harbour")));

        // Two messages are needed before the checks can start: the client's own handshake, then
        // the answer.
        QTRY_VERIFY_WITH_TIMEOUT(lp_bob->LinkCount() > 0 && lp_bob->Messages(0).size() >= 2, 10000);
        QCOMPARE(l_processed.size(), 1);
        QCOMPARE(l_processed.first().at(1).toBool(), true);
        const QList<QByteArray> l_messages = lp_bob->Messages(0);
        // The client opened the connection, so the handshake carries its name, alice, and type "P"
        // for messaging.
        QVERIFY(l_messages.first().startsWith(Byte(1) + String("alice") + String("P")));
        quint32 l_code = 0;
        MemStream l_body;
        QVERIFY(Open(l_messages.at(1), l_code, l_body));
        QCOMPARE(l_code, 9u);
        // The expected path is taken from the stored folder item, so the test does not fix how a
        // shared folder is named to others. The store uses forward slashes and the wire
        // backslashes.
        QString l_path =
            mp_manager->GetSharedFileItem(m_music + "/Night Train/01 Blue Harbour.mp3")["shared_file_folder"]
                .AsString() +
            "/01 Blue Harbour.mp3";
        l_path.replace('/', '\\');
        // The hidden root's file is left out; speed 0 before the server reported it.
        QCOMPARE(QByteArray(l_body.GetBuffer(), int(l_body.GetWriteIndex())),
                 String("alice") + UInt32(4242) + UInt32(1) +
                     Record(l_path.toUtf8(), 100, UInt32(0) + UInt32(256) + UInt32(2) + UInt32(0), 2) + Byte(0) +
                     Int32(0) + Int32(0) + UInt32(0));
        lp_bob.reset();
    }

    void ShareListShowsOnlyVisibleFoldersAndIsRateLimited()
    {
        // The tests that send a share list request pin the clock to 12, 13 and 14 December in
        // turn. An interval begun for bob in an earlier test is thereby long over and cannot hold
        // back the answer expected here.
        Clock::Set(QDateTime(QDate(2026, 12, 12), QTime(12, 0)));
        QVERIFY(ConnectBob());
        QVERIFY(SendAndSettle(TestPeer::Message(4)));
        QTRY_COMPARE(Received(5).size(), 1);
        FileInfoMap l_share;
        QVERIFY(OpenShareList(Received(5).first(), l_share));
        // Music and its subfolder Night Train are listed as two separate entries; Hidden would
        // make a third.
        QCOMPARE(l_share.size(), size_t(2));
        for (const auto& l_folder : l_share)
            QVERIFY(QString::fromStdString(l_folder.first).contains("\\Music"));

        // Asked again at once: not answered; five seconds on: answered.
        QVERIFY(SendAndSettle(TestPeer::Message(4)));
        QCOMPARE(Received(5).size(), 1);
        Clock::Advance(PeerMessenger::kShareListAnswerIntervalMs);
        QVERIFY(SendAndSettle(TestPeer::Message(4)));
        QTRY_COMPARE(Received(5).size(), 2);
    }

    void UnsharedPeerGetsAnEmptyList()
    {
        // Marked before he connects. He still gets an answer, but one with nothing in it; cleanup
        // takes the mark off again.
        d["user"]->GetItem(Value("bob")).NewItem("unshared");
        Clock::Set(QDateTime(QDate(2026, 12, 13), QTime(12, 0)));
        QVERIFY(ConnectBob());
        QVERIFY(SendAndSettle(TestPeer::Message(4)));
        QTRY_COMPARE(Received(5).size(), 1);
        quint32 l_code = 0;
        MemStream l_body;
        QVERIFY(Open(Received(5).first(), l_code, l_body));
        // No folders, and no entries in the table that follows them.
        QCOMPARE(QByteArray(l_body.GetBuffer(), int(l_body.GetWriteIndex())), UInt32(0) + UInt32(0));
    }

    void FolderRequestIsAnsweredOnlyForAVisibleFolder()
    {
        QVERIFY(ConnectBob());
        QString l_folder = mp_manager->GetSharedFileItem(m_music + "/notes.txt")["shared_file_folder"].AsString();
        l_folder.replace('/', '\\');
        QString l_hidden = m_tree.path() + "/Hidden";
        l_hidden.replace('/', '\\');

        // The hidden folder is asked for first, with token 7, and the visible one with token 8. A
        // single answer that carries 8 shows that the first request got none, and the settled
        // marker shows that the connection was kept.
        QVERIFY(SendAndSettle(TestPeer::Message(36, UInt32(7) + String(l_hidden))));
        QVERIFY(SendAndSettle(TestPeer::Message(36, UInt32(8) + String(l_folder))));
        QTRY_COMPARE(Received(37).size(), 1);
        quint32 l_code = 0;
        MemStream l_body;
        QVERIFY(Open(Received(37).first(), l_code, l_body));
        // The folder is named twice: once as asked for and once as the only entry. That entry
        // holds just the files directly in it, so Night Train does not appear.
        QCOMPARE(QByteArray(l_body.GetBuffer(), int(l_body.GetWriteIndex())), UInt32(8) + String(l_folder) + UInt32(1) +
                                                                                  String(l_folder) + UInt32(1) +
                                                                                  Record("notes.txt", 7) + UInt32(0));

        // A request cut short closes the connection.
        QVERIFY(ClosedAfter(TestPeer::Message(36, UInt32(9))));
    }

    // A shared folder renamed away while shared: the rescan takes its files out, the server hears the
    // counts without them, and neither a search nor a browse offers them; the folder stays shared.
    void VanishedFolderIsOfferedToNobodyAfterTheRescan()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Vanished";
        const auto l_unshare = qScopeGuard([&] { Unshare(l_root); });
        QVERIFY(WriteFile(l_root + "/Vanishing Act.ogg", 5));
        QVERIFY(WriteFile(l_root + "/sub/Vanishing Point.ogg", 6));
        // Made visible to others, as otherwise its files would be missing from searches and lists
        // even before the folder vanished.
        mp_manager->AddSharedFolder(l_root).NewItem("shared_public");
        QVERIFY(SentSoFarArrived());
        const int l_folders = int(Count("shared_file_folder"));
        const int l_files = int(Count("shared_file"));
        // Proves that the search finds the files while they exist. Without it, the refusal of the
        // same search after the rescan would show nothing.
        QVERIFY(mp_manager->ProcessSearch(QStringLiteral("carol"), 71, QStringLiteral("vanishing")));
        QVERIFY(QDir(l_tree.path()).rename("Vanished", "Elsewhere"));
        QSignalSpy l_rescanned(mp_manager, &SharedFoldersManager::SharedFilesRescanned);
        const int l_reportsBefore = mp_testServer->FramesWithCode(35).size();

        mp_manager->RescanShares();
        QVERIFY(SentSoFarArrived());

        // Nothing was gained and the two .ogg files were lost.
        QCOMPARE(l_rescanned.first(), QVariantList({0, 2}));
        const QList<TestServer::Frame> l_reports = mp_testServer->FramesWithCode(35).mid(l_reportsBefore);
        QCOMPARE(l_reports.size(), 1);
        // The root and its "sub" are the two folders gone. The root's own item stays, as the next
        // check shows, so the guard can still unshare it at the end.
        QCOMPARE(l_reports.first().payload, Int32(l_folders - 2) + Int32(l_files - 2));
        QVERIFY(d["shared_folder"]->HasItem(Value(l_root)).IsNotNull());
        QVERIFY(mp_manager->IsSharedFolderMissing(l_root));

        Clock::Set(QDateTime(QDate(2026, 12, 14), QTime(12, 0)));
        QVERIFY(ConnectBob());
        QVERIFY(SendAndSettle(TestPeer::Message(4)));
        QTRY_COMPARE(Received(5).size(), 1);
        FileInfoMap l_share;
        QVERIFY(OpenShareList(Received(5).first(), l_share));
        QStringList l_listed;
        for (const auto& l_folder : l_share)
            l_listed << QString::fromStdString(l_folder.first);
        QCOMPARE(l_listed.filter("Vanished"), QStringList());
        // Makes sure the list was not simply empty, in which case the check for "Vanished" would
        // pass as well.
        QCOMPARE(l_listed.filter("Music").size(), 2);
        // Its folder asked for by name is not answered either.
        QString l_asked = l_root;
        l_asked.replace('/', '\\');
        QVERIFY(SendAndSettle(TestPeer::Message(36, UInt32(11) + String(l_asked.toUtf8()))));
        QCOMPARE(Received(37).size(), 0);
        QVERIFY(!mp_manager->ProcessSearch(QStringLiteral("carol"), 72, QStringLiteral("vanishing")));
        // Other shares must still be found, so the refusal just before concerns the vanished files
        // and not searching as a whole.
        QVERIFY(mp_manager->ProcessSearch(QStringLiteral("carol"), 73, QStringLiteral("blue harbour")));
    }

    void SearchResultsAreCheckedAndStored()
    {
        const ItemPtr l_request = SearchRequest("501", "blue harbour");
        QVERIFY(ConnectBob());
        QSignalSpy l_results(mp_messenger.get(), &PeerMessenger::SearchResults);

        // Listed twice in one answer: stored twice; one file fails the check.
        QVERIFY(
            SendAndSettle(Result("bob", 501,
                                 {Record("Music\\Blue Harbour.mp3", 1000,
                                         UInt32(0) + UInt32(320) + UInt32(2) + UInt32(1) + UInt32(1) + UInt32(245), 3),
                                  Record("Music\\Blue Harbour.mp3", 1000), Record("Music\\Other.mp3", 5)})));
        QCOMPARE(l_results.size(), 1);
        const ItemPtr l_answer = qvariant_cast<ItemPtr>(l_results.first().at(0));
        QVERIFY(l_answer.IsConnected(l_request));
        QCOMPARE(l_answer["user"].AsString(), QStringLiteral("bob"));
        QCOMPARE(l_answer["search_results_user_available"].AsString(), QStringLiteral("yes"));
        QCOMPARE(l_answer["search_results_user_speed"].AsString(), QStringLiteral("500"));
        QCOMPARE(l_answer["search_results_uploads_in_queue"].AsString(), QStringLiteral("2"));
        const ItemSet l_files = l_answer.GetItems("search_result");
        QCOMPARE(l_files.Size(), size_t(2));
        // Just the first record carried attributes, so asking for the file connected to a bitrate
        // picks it without relying on the order of the set.
        const ItemPtr l_first = l_files.Connected("bitrate");
        // The path is split at its backslash into folder and file name. The pairs sent as (0,
        // 320), (2, 1) and (1, 245) turn up as bitrate, "vbr" and length in seconds.
        QCOMPARE(l_first["search_result_file_name"].AsString(), QStringLiteral("Blue Harbour.mp3"));
        QCOMPARE(l_first["search_result_file_folder"].AsString(), QStringLiteral("Music"));
        QCOMPARE(l_first["file_size"].AsString(), QStringLiteral("1000"));
        QCOMPARE(l_first["bitrate"].AsString(), QStringLiteral("320"));
        QCOMPARE(l_first["bitrate_mode"].AsString(), QStringLiteral("vbr"));
        QCOMPARE(l_first["length_seconds"].AsString(), QStringLiteral("245"));
        QVERIFY(m_log.m_lines.contains("Search: Filtered out search result Music\\Other.mp3 from user bob"));

        // The same file in a second answer to the same search: stored once; the answer goes.
        QVERIFY(SendAndSettle(Result("bob", 501, {Record("Music\\Blue Harbour.mp3", 1000)})));
        QCOMPARE(l_results.size(), 1);
        QCOMPARE(Count("search_results"), size_t(1));

        // A tail cut off after the files: "no", 0 and 0.
        QVERIFY(SendAndSettle(Result("bob", 501, {Record("Live\\Blue Harbour.mp3", 9)}, QByteArray())));
        QCOMPARE(l_results.size(), 2);
        const ItemPtr l_cut = qvariant_cast<ItemPtr>(l_results.last().at(0));
        QCOMPARE(l_cut["search_results_user_available"].AsString(), QStringLiteral("no"));
        QCOMPARE(l_cut["search_results_user_speed"].AsString(), QStringLiteral("0"));
        QCOMPARE(l_cut["search_results_uploads_in_queue"].AsString(), QStringLiteral("0"));
    }

    void ResultsOfOneUserAreCappedPerSearch()
    {
        SearchRequest("901", "harbour");
        QVERIFY(ConnectBob());
        QList<QByteArray> l_first;
        QList<QByteArray> l_second;
        // The folders A and B keep the two lots from being duplicates of each other. Of the 3000
        // files, the second answer must add some but not all: the test needs a cap above 1500 and
        // below 3000.
        for (int l_index = 0; l_index < 1500; ++l_index) {
            l_first.append(Record("A\\harbour " + QByteArray::number(l_index) + ".mp3", 1));
            l_second.append(Record("B\\harbour " + QByteArray::number(l_index) + ".mp3", 1));
        }
        QVERIFY(SendAndSettle(Result("bob", 901, l_first)));
        QVERIFY(SendAndSettle(Result("bob", 901, l_second)));
        QCOMPARE(Count("search_result"), size_t(PeerMessenger::kMaxResultsPerUser));
        QCOMPARE(Count("search_results"), size_t(2));
    }

    void WishListDuplicatesCountAcrossSearches()
    {
        // Both searches are marked as wish list ones, so a file already found by 601 is not stored
        // again for 602, and the second answer, left without files, is not stored either.
        SearchRequest("601", "blue harbour").NewItem("wishlist_search");
        SearchRequest("602", "harbour").NewItem("wishlist_search");
        QVERIFY(ConnectBob());
        QVERIFY(SendAndSettle(Result("bob", 601, {Record("W\\Blue Harbour.mp3", 1)})));
        QVERIFY(SendAndSettle(Result("bob", 602, {Record("W\\Blue Harbour.mp3", 1)})));
        QCOMPARE(Count("search_results"), size_t(1));
    }

    void AnswersDroppedWithTheConnectionKept_data()
    {
        QTest::addColumn<QByteArray>("message");
        // The rows are tied to the test by their tokens: 701 is made there as a stopped search,
        // 702 as a running one, and 999 belongs to none.
        QTest::newRow("stopped search") << Result("bob", 701, {Record("Blue Harbour.mp3", 1)});
        // Dropped after its token, never inflated in full.
        QTest::newRow("endless answer to a stopped search") << EndlessAnswer(701);
        QTest::newRow("endless answer to no search") << EndlessAnswer(999);
        QTest::newRow("unknown search") << Result("bob", 999, {Record("Blue Harbour.mp3", 1)});
        QTest::newRow("every file filtered out") << Result("bob", 702, {Record("a.mp3", 1), Record("b.mp3", 2)});
        QTest::newRow("folder contents") << Compressed(37, UInt32(1));
        QTest::newRow("say") << TestPeer::Message(1, String("hi"));
        QTest::newRow("queued downloads") << TestPeer::Message(48);
    }

    void AnswersDroppedWithTheConnectionKept()
    {
        QFETCH(QByteArray, message);
        // The stopped search and the running one exist in each row, so an answer is dropped
        // because of its token or its files and not because no search was there at all.
        SearchRequest("701", "blue harbour").NewItem("search_stopped");
        SearchRequest("702", "blue harbour");
        QVERIFY(ConnectBob());
        QSignalSpy l_results(mp_messenger.get(), &PeerMessenger::SearchResults);
        // Settling needs the connection to be open still, so this line also checks that dropping a
        // message does not close it.
        QVERIFY(SendAndSettle(message));
        QCOMPARE(l_results.size(), 0);
        QCOMPARE(Count("search_results"), size_t(0));
        QCOMPARE(Count("search_result"), size_t(0));
        // Even a message that is dropped is logged with the name of its code, which is taken here
        // from the first four bytes of the row's message.
        const quint32 l_code = qFromLittleEndian<quint32>(message.constData());
        QVERIFY(m_log.m_lines.contains(QStringLiteral("Peer Messenger: Received %1 message from user bob")
                                           .arg(PeerMessenger::MessageCodeToString(int(l_code)))));
    }

    // What an answer may cost once read: refused with its reason, nothing stored, the connection kept.
    void AnswersBeyondTheirBoundAreRefused_data()
    {
        QTest::addColumn<QByteArray>("message");
        const quint32 l_most = SearchResultReader::kMaxAttributesPerFile;
        QByteArray l_pairs;
        // Runs up to and including l_most and so makes l_most + 1 pairs, the smallest number that
        // is too many. The record states the same number, so it is whole and just its size is at
        // fault.
        for (quint32 l_pair = 0; l_pair <= l_most; ++l_pair)
            l_pairs += UInt32(0) + UInt32(320);
        // The first file is within the bound. That nothing at all is stored shows that the whole
        // answer is refused, not just the file that goes too far.
        QTest::newRow("a file with one attribute too many") << Result(
            "bob", 501,
            {Record("Music\\Blue Harbour.mp3", 1), Record("Music\\Blue Harbour 2.mp3", 1, l_pairs, l_most + 1)});
        // The 131072 pairs of eight bytes make 1 MiB of zeros, matching the stated number, so the
        // record is not cut short.
        QTest::newRow("131,072 attributes")
            << Result("bob", 501, {Record("Music\\Blue Harbour.mp3", 1, QByteArray(131072 * 8, '\0'), 131072)});
        // Forty names of 128 KiB each pass the check, and hold 5 MiB once kept.
        QList<QByteArray> l_long;
        for (int l_index = 0; l_index < 40; ++l_index)
            l_long.append(Record("blue harbour " + QByteArray::number(l_index) + QByteArray(131000, 'x'), 1));
        QTest::newRow("kept files beyond their bytes") << Result("bob", 501, l_long);
    }

    void AnswersBeyondTheirBoundAreRefused()
    {
        QFETCH(QByteArray, message);
        SearchRequest("501", "blue harbour");
        QVERIFY(ConnectBob());
        QSignalSpy l_results(mp_messenger.get(), &PeerMessenger::SearchResults);
        // The marker is answered after the refusal, so the connection has outlived it. A malformed
        // message, by contrast, closes it.
        QVERIFY(SendAndSettle(message));
        QCOMPARE(l_results.size(), 0);
        QCOMPARE(Count("search_result"), size_t(0));
        QVERIFY(std::any_of(m_log.m_lines.begin(), m_log.m_lines.end(), [](const QString& i_line) {
            return i_line.startsWith(QStringLiteral("Search: Search result from user bob refused"));
        }));
    }

    // However many files fail the check, one line says so.
    void FilteredFilesAreLoggedOnceAnAnswer()
    {
        SearchRequest("502", "blue harbour");
        QVERIFY(ConnectBob());
        QList<QByteArray> l_records;
        for (int l_index = 0; l_index < 500; ++l_index)
            l_records.append(Record("Music\\other " + QByteArray::number(l_index) + ".mp3", 1));
        // The one file that passes comes last, after the 500 that fail, so the answer is still
        // read to its end and kept.
        l_records.append(Record("Music\\Blue Harbour.mp3", 1));
        QVERIFY(SendAndSettle(Result("bob", 502, l_records)));
        QCOMPARE(Count("search_result"), size_t(1));
        QCOMPARE(std::count_if(m_log.m_lines.begin(), m_log.m_lines.end(),
                               [](const QString& i_line) { return i_line.startsWith("Search: Filtered out"); }),
                 1);
        // With several files left out, the line gives their number and the first name. A single
        // one is logged by its name alone, as SearchResultsAreCheckedAndStored expects.
        QVERIFY(m_log.m_lines.contains(
            "Search: Filtered out 500 search results from user bob (the first Music\\other 0.mp3)"));
    }

    void UnsharedUsersResultsAreDropped()
    {
        SearchRequest("801", "blue harbour");
        // The file does match the search, so the mark on bob is what makes the answer go. The
        // settled marker shows that his connection stays.
        d["user"]->GetItem(Value("bob")).NewItem("unshared");
        QVERIFY(ConnectBob());
        QVERIFY(SendAndSettle(Result("bob", 801, {Record("Blue Harbour.mp3", 1)})));
        QCOMPARE(Count("search_results"), size_t(0));
    }

    void MalformedMessagesCloseTheConnection_data()
    {
        QTest::addColumn<QByteArray>("message");
        // The name inside the answer differs from bob, whose connection it arrives on.
        QTest::newRow("another user's name") << Result("mallory", 501, {Record("Blue Harbour.mp3", 1)});
        QTest::newRow("corrupt body") << (UInt32(9) + QByteArray("not zlib at all"));
        // One more than the highest count that is let through.
        QTest::newRow("count above 131,072") << Compressed(9, String("bob") + UInt32(501) + UInt32(131073));
        // Read as a signed number, this count would be below zero and the answer empty but whole.
        QTest::newRow("count of 2^31 and no records")
            << Compressed(9, String("bob") + UInt32(501) + UInt32(0x80000000u));
        // Two files are announced and one follows.
        QTest::newRow("file cut short") << Compressed(9, String("bob") + UInt32(501) + UInt32(2) +
                                                             Record("Blue Harbour.mp3", 1));
        // Two folders are announced, but the body ends after the first, "A", with no files in it.
        QTest::newRow("share list cut in its folders") << Compressed(5, UInt32(2) + String("A") + UInt32(0));
        // Two bytes, where a code takes four.
        QTest::newRow("no code") << QByteArray("ab");
        // A MiB of zeros past the cap, in a body of a few KiB.
        QTest::newRow("zlib bomb") << Compressed(
            9, QByteArray(int(SearchResultReader::kMaxInflatedLength) + 1024 * 1024, '\0'));
    }

    void MalformedMessagesCloseTheConnection()
    {
        QFETCH(QByteArray, message);
        // The search has to be there and running: an answer to no search is dropped after its
        // token with the connection kept, and the faults behind the token would go unnoticed.
        SearchRequest("501", "blue harbour");
        QVERIFY(ConnectBob());
        // Asks for bob's list first, because a share list nobody waits for is dropped unread and
        // the row with the cut list would then not close the connection.
        mp_messenger->GetUserSharedFiles("bob");
        QVERIFY(ClosedAfter(message));
        QCOMPARE(Count("search_results"), size_t(0));
    }

    void ShareListWithACutTableStillArrives()
    {
        QVERIFY(ConnectBob());
        FileInfoMap l_received;
        // A value the table is not expected to have, so the 0 checked later must have come from
        // the signal handler.
        size_t l_tableSize = 99;
        int l_shares = 0;
        connect(mp_messenger.get(), &PeerMessenger::UserShare, this,
                [&](QString i_user, FileInfoMap& i_share, AttributeTranslationTable& i_table) {
                    QCOMPARE(i_user, QStringLiteral("bob"));
                    l_received = i_share;
                    l_tableSize = i_table.size();
                    ++l_shares;
                });
        mp_messenger->GetUserSharedFiles("bob");
        // One folder with one file is whole; the table after it announces three entries and ends
        // after a single number. The folders are still delivered, and the table arrives empty
        // rather than half filled.
        QVERIFY(SendAndSettle(
            Compressed(5, UInt32(1) + String("Music") + UInt32(1) + Record("a.mp3", 3) + UInt32(3) + UInt32(1))));
        QCOMPARE(l_shares, 1);
        QCOMPARE(l_tableSize, size_t(0));
        QCOMPARE(l_received.size(), size_t(1));
        QCOMPARE(l_received["Music"].begin()->m_fileName, std::string("a.mp3"));
        // The handler writes to this method's local variables by reference, so it has to be
        // disconnected before they go.
        mp_messenger->disconnect(this);
    }

    // Only a list asked for is unpacked, and only the one that answers the request.
    void ShareListNobodyWaitsForIsDroppedUnread()
    {
        QVERIFY(ConnectBob());
        int l_shares = 0;
        connect(mp_messenger.get(), &PeerMessenger::UserShare, this,
                [&](QString, FileInfoMap&, AttributeTranslationTable&) { ++l_shares; });
        // Ends right after its folder with no table at all, which still counts as a list to
        // deliver once it is asked for.
        const QByteArray l_list = Compressed(5, UInt32(1) + String("Music") + UInt32(1) + Record("a.mp3", 3));

        QVERIFY(SendAndSettle(l_list));
        QCOMPARE(l_shares, 0);
        QVERIFY(std::any_of(m_log.m_lines.begin(), m_log.m_lines.end(), [](const QString& i_line) {
            return i_line.contains(QStringLiteral("from user bob that nothing waits for, dropped unread"));
        }));

        // One request followed by two lists: the first uses up the wait and the second is dropped,
        // so the handler runs once.
        mp_messenger->GetUserSharedFiles("bob");
        QVERIFY(SendAndSettle(l_list));
        QVERIFY(SendAndSettle(l_list));
        QCOMPARE(l_shares, 1);

        // Asked for, but the list comes after the wait is over: as if nobody had asked.
        const auto l_dropped = [this] {
            return m_log.m_lines.filter(QStringLiteral("from user bob that nothing waits for, dropped unread")).size();
        };
        // Lists dropped earlier in this test have already logged the same words, so the check
        // below looks for one line more.
        const int l_droppedBefore = l_dropped();
        {
            TestClock l_clock;
            mp_messenger->GetUserSharedFiles("bob");
            // The division cuts off a part of a second, and the one added makes up for it: a wait
            // of 1500 ms gives 2 s, and one of exactly 2000 ms gives 3 s, past the end in both
            // cases.
            l_clock.AdvanceSeconds(PeerMessenger::kShareListWaitMs / 1000 + 1);
            QVERIFY(SendAndSettle(l_list));
        }
        QCOMPARE(l_shares, 1);
        QCOMPARE(l_dropped(), l_droppedBefore + 1);
        mp_messenger->disconnect(this);
    }

    // More entries than a list may cost: refused with its reason, the connection kept.
    void ShareListBeyondItsBoundIsRefused()
    {
        QVERIFY(ConnectBob());
        int l_shares = 0;
        connect(mp_messenger.get(), &PeerMessenger::UserShare, this,
                [&](QString, FileInfoMap&, AttributeTranslationTable&) { ++l_shares; });
        // No folder goes over the bound alone, but the four together do: with the 500000 entries
        // named in the log line, each holds 125001, which makes 500004. The bound therefore has to
        // be kept over the whole list.
        const qint64 l_perFolder = ShareListReader::kMaxEntries / 4 + 1;
        const QByteArray l_record = Record("", 0);
        QByteArray l_folder = UInt32(quint32(l_perFolder));
        // Reserves room for the count's four bytes and the records, so that appending well over a
        // hundred thousand of them does not keep moving the array.
        l_folder.reserve(int(l_record.size() * l_perFolder + 4));
        for (qint64 l_index = 0; l_index < l_perFolder; ++l_index)
            l_folder += l_record;
        QByteArray l_body = UInt32(4);
        for (const char* lp_name : {"A", "B", "C", "D"})
            l_body += String(lp_name) + l_folder;
        // Without this request the list would be dropped unread and its size never looked at.
        mp_messenger->GetUserSharedFiles("bob");

        QVERIFY(SendAndSettle(Compressed(5, l_body)));
        QCOMPARE(l_shares, 0);
        QVERIFY(std::any_of(m_log.m_lines.begin(), m_log.m_lines.end(), [](const QString& i_line) {
            return i_line.contains(QStringLiteral("Share list from user bob refused: beyond 500000 entries"));
        }));
        mp_messenger->disconnect(this);
    }

    void NegativeSizesInResultsAreDropped_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("-1") << qint64(-1);
        QTest::newRow("-2^63") << std::numeric_limits<qint64>::min();
    }

    void NegativeSizesInResultsAreDropped()
    {
        QFETCH(qint64, size);
        SearchRequest("951", "harbour");
        QVERIFY(ConnectBob());

        // The bad and the good file share one answer, and both match the search. Just the bad one
        // may go; the rest of the answer and the connection stay.
        QVERIFY(
            SendAndSettle(Result("bob", 951, {Record("A\\bad harbour.mp3", size), Record("A\\good harbour.mp3", 7)})));

        QCOMPARE(Count("search_result"), size_t(1));
        // Taking the first item is allowed because the count before it was found to be one.
        const ItemPtr l_stored = *d["search_result"]->GetItems().begin();
        QCOMPARE(l_stored["search_result_file_name"].AsString(), QStringLiteral("good harbour.mp3"));
        QCOMPARE(l_stored["file_size"].AsString(), QStringLiteral("7"));
        QVERIFY(m_log.m_lines.contains(
            QStringLiteral("Search: Search result A\\bad harbour.mp3 from user bob has the negative size %1, dropped")
                .arg(size)));
    }

    void BrowsingAsksForTheShareList()
    {
        QVERIFY(ConnectBob());
        mp_messenger->GetUserSharedFiles("bob");
        // The request reaches bob over the socket some time after the call, hence the wait. It
        // consists of the code alone.
        QTRY_COMPARE(Received(4).size(), 1);
        QCOMPARE(Received(4).first(), UInt32(4));
    }

    void ALoginDuringAMergeReportsTheCountsOnceTheMergeIsWhole()
    {
        // There is no such folder on disk. The root is put in the store directly and the made-up
        // walk is handed to the manager as if a rescan had found it.
        d["shared_folder"]->NewItem(Value("/virtual/big"));
        const FolderWalkResult l_walk = TestSupport::LargeWalk(QStringLiteral("/virtual/big"), QStringLiteral("piece"));
        // The counts of the login, followed by the statistics request, are in.
        QTRY_VERIFY(!mp_testServer->FramesWithCode(36).isEmpty());
        const int l_countsBefore = mp_testServer->FramesWithCode(35).size();

        mp_manager->OnFoldersRescanned(l_walk);
        // The merge has to be still under way when the login is reported, or the test would not
        // cover what its name says. OnConnectedToServer is called by hand, as the client is logged
        // in already.
        QVERIFY(mp_manager->IsMerging());
        mp_manager->OnConnectedToServer();

        QVERIFY(QTest::qWaitFor([this] { return !mp_manager->IsMerging(); }, TestSupport::kSlowMachineWaitMs));
        // Exactly one report: the login must not send counts in the middle of the merge and have
        // them followed by the final ones.
        QTRY_COMPARE(mp_testServer->FramesWithCode(35).size(), l_countsBefore + 1);
        // The first shares and the ten thousand files of the walk in their forty folders; halfway
        // through the merge they would be fewer.
        QCOMPARE(mp_testServer->FramesWithCode(35).last().payload, Int32(3 + 40) + Int32(3 + 10000));
        d["shared_folder"]->HasItem(Value("/virtual/big")).Remove();
    }
};

// Runs the tests with a core application and no GUI, which still provides the event loop that the
// sockets and the waits depend on.
QTEST_GUILESS_MAIN(TestSharePeers)
#include "tst_SharePeers.moc"
