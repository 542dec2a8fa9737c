// The distributed network manager against the loopback server and raw test peers: candidates from
// the server's list, adoption of the first that sends a search, levels, group leaders, forwarding
// to children, parent silence, the can-parent status and the child depth.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include "peers/dnet/DNetManager.h"
#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/save/DataSaver.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/ClientOnTestServer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestClock.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <memory>
#include <vector>

// Drives the distributed network manager over real loopback sockets. A test server hands the
// client a list of possible parents, raw peers play those parents or dial in as children, and the
// tests then compare the store's items and keys, the frames that reached the server, the messages
// that reached the peers and the log lines. The client, its login and its listening port last for
// the whole run, while a new manager is made before each test and the store's connection items are
// removed after it. What must not happen is mostly checked with a marker: a later message on the
// same connection whose effect shows that the earlier one has been dealt with.
Q_DECLARE_METATYPE(QTcpSocket*)

namespace {

using namespace ServerBytes;

constexpr quint32 kLoopback = 0x7f000001;
// An upper limit only: the waits end as soon as their condition holds, so a generous value costs
// time just when a test fails.
constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
// A child depth report may wait out the interval after the last one, then for a busy machine.
constexpr int kReportWaitMs = int(DNetManager::kChildDepthReportIntervalMs) + 30000;

using TestSupport::FreePort;

// The bare message without its length. SendFrame and PlainFrame put that in front, so the same
// bytes can also be compared with what a child received or be sent inside server message 93.
QByteArray SearchRequest(const QByteArray& i_user, quint32 i_token, const QByteArray& i_text)
{
    return Byte(3) + UInt32(49) + String(i_user) + UInt32(i_token) + String(i_text);
}

// The level is signed because -1 is a value of its own on this connection: it says that the sender
// has no level.
QByteArray LevelMessage(qint32 i_level)
{
    return Byte(4) + Int32(i_level);
}

QByteArray LeaderMessage(const QByteArray& i_leader)
{
    return Byte(5) + String(i_leader);
}

// What a child tells about the tree below it. It is signed like the level: -1 takes back a depth
// given earlier.
QByteArray DepthMessage(qint32 i_depth)
{
    return Byte(7) + Int32(i_depth);
}

// Reads the global store, not the manager, so a count includes items left by earlier code. The
// tests rely on cleanup() having removed them.
size_t Count(const char* ip_type)
{
    return d[ip_type]->ItemCount();
}

// A raw client that the server names as a possible parent: it listens, and the link the client
// opens to it carries the client's handshake first.
struct ParentPeer
{
    // Listening starts here because ListEntry() needs the port, and the client may dial as soon as
    // the server has sent the list.
    explicit ParentPeer(const QString& i_name)
        : m_peer(i_name)
    {
        m_peer.Listen(false);
    }

    // One entry of the server's list, in the order name, address, port. OfferParents() puts the
    // number of entries before the first.
    QByteArray ListEntry() { return String(m_peer.Name()) + UInt32(kLoopback) + Int32(m_peer.Port()); }
    bool Send(const QByteArray& i_message) { return m_peer.SendFrame(0, i_message); }
    // Asks for exactly one link, so a peer that was dialled twice does not count as open. Send()
    // relies on the same rule, as it writes to link 0.
    bool IsOpen() const { return m_peer.LinkCount() == 1 && m_peer.IsOpen(0); }

    TestPeer m_peer;
};

// A child connection whose peer has stopped reading: what is written to it piles up.
class BackloggedSocket final : public QTcpSocket
{
public:
    // One byte above the limit. Overriding the count spares the test from really filling the
    // buffers of a connection, whose size depends on the system.
    qint64 bytesToWrite() const override { return DNetManager::kMaxChildBacklog + 1; }
};

// A raw client that connects to the client as its child.
struct ChildPeer
{
    explicit ChildPeer(const QString& i_name)
        : m_peer(i_name)
    {}

    // True means that the connection stands and the handshake was handed over, not that the client
    // took the child. Tests of refused or replaced children call this directly, and the others go
    // through the fixture's Join(), which waits for the store.
    bool Join(quint16 i_port)
    {
        m_link = m_peer.Connect(i_port, false);
        return m_link >= 0 && m_peer.SendFrame(m_link, TestPeer::PeerInit(m_peer.Name().toUtf8(), "D"));
    }
    bool Send(const QByteArray& i_message) { return m_peer.SendFrame(m_link, i_message); }
    QList<QByteArray> Received() const { return m_peer.Messages(m_link); }
    bool IsOpen() const { return m_peer.IsOpen(m_link); }

    TestPeer m_peer;
    int m_link = -1;
};

}

// Frame codes as the tests use them: the server sends 102 for possible parents and 93 for an
// embedded distributed message. The client sends 71 with 1 while it wants a parent and 0 once it
// has one, 126 for its level, 127 for its group leader, 100 for whether it takes children and 129
// for whether it has a child depth.
class TestDNetManager final : public QObject, private TestSupport::ClientOnTestServer
{
    Q_OBJECT

private:
    // Held by pointer so that init() and cleanup() can replace it around every test. State kept
    // inside the manager, such as the speed parameters and the last reported status, therefore
    // starts afresh.
    std::unique_ptr<DNetManager> mp_manager;
    LogRecorder m_log;
    // The client's own listening port, chosen once in initTestCase(), which the children dial.
    quint16 m_port = 0;
    int m_nameCounter = 0;

    // A user name no earlier test has used: a user is asked for a parent connection once per run.
    QString FreshName(const char* ip_stem) { return QStringLiteral("%1%2").arg(ip_stem).arg(++m_nameCounter); }

    // The same peer may be passed twice to get a list with a repeated entry. The list is sent and
    // nothing is waited for, so the caller has to wait for the effect he needs.
    void OfferParents(const std::vector<ParentPeer*>& i_parents)
    {
        QByteArray l_payload = UInt32(static_cast<quint32>(i_parents.size()));
        for (ParentPeer* lp_parent : i_parents)
            l_payload += lp_parent->ListEntry();
        mp_testServer->SendFrame(102, l_payload);
    }

    // Offers the peer, lets it send a search and waits for it to be the parent.
    bool Adopt(ParentPeer& io_parent, const QByteArray& i_before = QByteArray())
    {
        OfferParents({&io_parent});
        // Needs exactly one candidate, so it fails if others are still waiting. The link has to be
        // open before anything is sent, since the messages go out on it.
        if (!QTest::qWaitFor([&]() { return Count("dnet_parent_candidate") == 1 && io_parent.IsOpen(); }, kWaitMs))
            return false;
        // These bytes are written as they are, so the caller frames them himself. Going ahead of
        // the search, they reach the client while the peer is still a candidate, which is how
        // tests give a parent a level or leader from the start.
        if (!i_before.isEmpty())
            io_parent.m_peer.Write(0, i_before);
        // Counted before the search goes out, so that one more frame 71 must come from this
        // adoption. That frame follows the ones for level and leader, so once it is there the
        // others are too.
        const int l_reports = mp_testServer->FramesWithCode(71).size();
        io_parent.Send(SearchRequest("searcher", 1, "first"));
        // Its last report has reached the server too, so that later frames are the test's own.
        return QTest::qWaitFor(
            [&]() {
                return DNetManager::KeyText(DNetManager::kParentUserKey) == io_parent.m_peer.Name() &&
                       mp_testServer->FramesWithCode(71).size() > l_reports;
            },
            kWaitMs);
    }

    // Waits for the count to rise by one. It would run into the timeout for a child that is
    // refused or that replaces one of the same name, as the count stays as it was.
    bool Join(ChildPeer& io_child)
    {
        const size_t l_before = Count("dnet_child");
        return io_child.Join(m_port) && QTest::qWaitFor([&]() { return Count("dnet_child") == l_before + 1; }, kWaitMs);
    }

    // The server frames of these codes, in arrival order, as (code, payload).
    QList<QPair<quint32, QByteArray>> ServerFrames(const QList<quint32>& i_codes) const
    {
        // Keeping several codes in one list lets a test compare the order between different kinds
        // of frame, which separate lists per code would lose.
        QList<QPair<quint32, QByteArray>> l_frames;
        for (const TestServer::Frame& l_frame : mp_testServer->Frames())
            if (i_codes.contains(l_frame.code))
                l_frames.append({l_frame.code, l_frame.payload});
        return l_frames;
    }

    // Matches a complete line behind the prefix, not a part of one, so the text must agree to the
    // last character.
    bool HasLine(const QString& i_line) const
    {
        return m_log.m_lines.contains(QStringLiteral("Distributed Network: ") + i_line);
    }

private slots:
    void initTestCase()
    {
        // Makes the socket pointer known to Qt's type system by name, as needed when a signal
        // argument of this type is stored or queued.
        qRegisterMetaType<QTcpSocket*>();
        QVERIFY(StartClient(false));
        m_port = FreePort();
        // Both ports are written before DataLoaded(), after which the messenger must already be
        // listening on the chosen one. Written later, the children would dial a port that nobody
        // serves.
        Settings::Write(SettingKey::ListeningPort, Value(int(m_port)));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(int(FreePort())));
        mp_messenger->DataLoaded();
        QCOMPARE(mp_messenger->ListeningPort(), m_port);

        QVERIFY(LogInClient());
    }

    void cleanupTestCase()
    {
        // The manager goes before the client it works with. cleanup() has normally emptied the
        // pointer already, and resetting an empty one does nothing.
        mp_manager.reset();
        StopClient();
    }

    void init()
    {
        // The manager is made before the log sink is set and the frames are cleared, so what it
        // logs while being constructed is not among the lines a test looks at.
        mp_manager = std::make_unique<DNetManager>();
        m_log.m_lines.clear();
        SetLogSink(&m_log);
        mp_testServer->ClearFrames();
    }

    void cleanup()
    {
        // The sink is taken away first, so that lines logged while the manager is destroyed do not
        // reach the recorder.
        SetLogSink(nullptr);
        mp_manager.reset();
        for (const char* lp_type : {"dnet_global", "dnet_child", "dnet_parent_candidate", "connect_to_peer_request",
                                    "indirect_connect_to_peer_request", "connect_to_peer_request_socket"})
            d[lp_type]->GetItems().Remove();
        // The speed is part of the child capacity. Left in the settings, the low value of one test
        // would limit the children of a later one as soon as that test sets the other two
        // parameters.
        Settings::Clear(SettingKey::UploadSpeed);
        // Runs the event loop for a moment, so that deferred deletions and socket closings of this
        // test are dealt with before the next one counts items.
        QTest::qWait(20);
    }

    // Acceptance: two candidates; the first to send a search is the parent, the other is dropped.
    void FirstCandidateToSearchBecomesParent()
    {
        QSignalSpy l_searches(mp_manager.get(), &DNetManager::DNetSearchRequest);
        ParentPeer l_bob(FreshName("bob"));
        ParentPeer l_carol(FreshName("carol"));
        OfferParents({&l_bob, &l_carol});

        // Both candidates must be there and open before either speaks. Otherwise Bob's search
        // could make him the parent before Carol was connected, and no candidate would be left to
        // drop.
        QTRY_COMPARE_WITH_TIMEOUT(Count("dnet_parent_candidate"), size_t(2), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(l_bob.IsOpen() && l_carol.IsOpen(), kWaitMs);
        // The client's handshake names it and the distributed type.
        QTRY_COMPARE_WITH_TIMEOUT(l_bob.m_peer.Messages(0).value(0), TestPeer::PeerInit("alice", "D"), kWaitMs);
        // The list's port is the plain one.
        QCOMPARE(d["user"]->HasItem(Value(l_bob.m_peer.Name()))["user_obfuscated_port"].AsInt(), 0);

        // Carol speaks first, but only of her level. That must not make her the parent, and her 7
        // must not turn up as the client's level.
        l_carol.Send(LevelMessage(7));
        l_bob.Send(LevelMessage(2));
        l_bob.Send(LeaderMessage("leader"));
        l_bob.Send(SearchRequest("searcher", 77, "blue harbour"));

        QTRY_COMPARE_WITH_TIMEOUT(DNetManager::KeyText(DNetManager::kParentUserKey), l_bob.m_peer.Name(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!l_carol.IsOpen(), kWaitMs);
        QVERIFY(l_bob.IsOpen());
        // The search that decides the adoption is not used up by it: it is also passed on as a
        // search to be answered.
        QCOMPARE(l_searches.count(), 1);
        QCOMPARE(l_searches.first().at(0).toString(), QStringLiteral("searcher"));
        QCOMPARE(l_searches.first().at(1).toUInt(), 77u);
        QCOMPARE(l_searches.first().at(2).toString(), QStringLiteral("blue harbour"));
        // The client stands one below its parent: Bob's 2 gives 3.
        QCOMPARE(DNetManager::KeyText(DNetManager::kLevelKey), QStringLiteral("3"));
        QCOMPARE(DNetManager::KeyText(DNetManager::kGroupLeaderKey), QStringLiteral("leader"));
        QCOMPARE(Count("dnet_parent_candidate"), size_t(0));
        // The complete list of such frames since the test began. Level and leader were received
        // while Bob was a candidate, yet they are reported once and after the adoption, ahead of
        // the 0 that says no parent is wanted now.
        const QList<QPair<quint32, QByteArray>> l_expected = {{126, Int32(3)}, {127, String("leader")}, {71, Byte(0)}};
        QTRY_COMPARE_WITH_TIMEOUT(ServerFrames({71, 126, 127}), l_expected, kWaitMs);
    }

    void ListWhileParentedAndRepeatedUsersOpenNothing()
    {
        ParentPeer l_bob(FreshName("bob"));
        ParentPeer l_carol(FreshName("carol"));
        // Named twice in one list: one attempt.
        OfferParents({&l_carol, &l_carol});
        QTRY_COMPARE_WITH_TIMEOUT(Count("dnet_parent_candidate"), size_t(1), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            HasLine(QStringLiteral("Already attempted parent connection to %1, skipping").arg(l_carol.m_peer.Name())),
            kWaitMs);
        // Makes Carol the parent, so that the next list arrives while there is one.
        l_carol.Send(SearchRequest("searcher", 1, "x"));
        QTRY_VERIFY_WITH_TIMEOUT(DNetManager::HasKey(DNetManager::kParentUserKey), kWaitMs);

        OfferParents({&l_bob});
        QTRY_VERIFY_WITH_TIMEOUT(
            HasLine(QStringLiteral("Received possible parents list, but already have a parent. Not processing.")),
            kWaitMs);
        // A dial that does not happen cannot be waited for. The log line shows that the list was
        // handled, and the pause gives a wrongly started connection time to appear.
        QTest::qWait(100);
        QCOMPARE(l_bob.m_peer.LinkCount(), 0);
        // Bob was passed over, not tried. Marked as attempted he would be skipped when a later
        // list names him and the client does need a parent.
        QVERIFY(!d["user"]->HasItem(Value(l_bob.m_peer.Name())).IsConnected("attempted_dnet_connection"));
    }

    void StaleObfuscatedPortIsNotDialled()
    {
        ParentPeer l_bob(FreshName("bob"));
        const ItemPtr l_user = d["user"]->GetItem(Value(l_bob.m_peer.Name()));
        // Learnt earlier; nobody listens there now.
        l_user.Connect(d["user_obfuscated_port"]->GetItem(Value(int(FreePort()))));

        OfferParents({&l_bob});

        QTRY_COMPARE_WITH_TIMEOUT(Count("dnet_parent_candidate"), size_t(1), kWaitMs);
        QCOMPARE(l_user["user_obfuscated_port"].AsInt(), 0);
    }

    // Acceptance: the nine bytes of a level message from the parent.
    void LevelFromParentIsRaisedReportedAndForwarded()
    {
        ParentPeer l_bob(FreshName("bob"));
        QVERIFY(Adopt(l_bob));
        ChildPeer l_child(FreshName("child"));
        QVERIFY(Join(l_child));
        // Adoption and joining have made frames of their own. Cleared here, the counts below start
        // with the level message.
        mp_testServer->ClearFrames();

        // Written out by hand, to check the format apart from the helpers: length 5 and level 2 as
        // little-endian 32-bit numbers with the code 4 between them, so 4 + 1 + 4 = 9 bytes.
        l_bob.m_peer.Write(0, QByteArray::fromHex("050000000402000000"));

        QTRY_COMPARE_WITH_TIMEOUT(DNetManager::KeyText(DNetManager::kLevelKey), QStringLiteral("3"), kWaitMs);
        // For an empty list the index is -1, for which value() returns an empty message. last()
        // must not be called before something has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(l_child.Received().value(l_child.Received().size() - 1), LevelMessage(3), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(126).size(), 1, kWaitMs);
        QCOMPARE(mp_testServer->FramesWithCode(126).first().payload, Int32(3));

        // The same level again changes nothing.
        l_bob.Send(LevelMessage(2));
        // Doubles as the marker for the repeated level before it: both come over one connection in
        // order. Two frames 126 in total and a single 3 at the child then show that the repetition
        // was not passed on.
        l_bob.Send(LevelMessage(-1));

        // -1 is not raised by one as other levels are. The client loses its level and tells the
        // server and the child -1, not 0.
        QTRY_VERIFY_WITH_TIMEOUT(!DNetManager::HasKey(DNetManager::kLevelKey), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(126).size(), 2, kWaitMs);
        QCOMPARE(mp_testServer->FramesWithCode(126).last().payload, Int32(-1));
        QTRY_COMPARE_WITH_TIMEOUT(l_child.Received().last(), LevelMessage(-1), kWaitMs);
        QCOMPARE(l_child.Received().count(LevelMessage(3)), 1);
    }

    void LevelsOutOfRangeAreIgnored_data()
    {
        // clang-format off
        QTest::addColumn<qint32>("level");
        QTest::newRow("largest") << std::numeric_limits<qint32>::max();
        // The greatest level is itself too deep for a parent, because the client would stand one
        // below it. The largest 32-bit number would even overflow when raised. -1 is no row here,
        // as it is valid.
        QTest::newRow("deepest tree") << qint32(DNetManager::kMaxTreeLevel);
        QTest::newRow("below -1") << qint32(-2);
        QTest::newRow("smallest") << std::numeric_limits<qint32>::min();
        // clang-format on
    }

    void LevelsOutOfRangeAreIgnored()
    {
        QFETCH(qint32, level);
        ParentPeer l_bob(FreshName("bob"));
        // The level 4 sent ahead of the search gives the client 5, a value that a wrongly accepted
        // level would visibly replace.
        QVERIFY(Adopt(l_bob, TestPeer::PlainFrame(LevelMessage(4))));
        QCOMPARE(DNetManager::KeyText(DNetManager::kLevelKey), QStringLiteral("5"));

        l_bob.Send(LevelMessage(level));
        // The marker: once the leader has changed, the level before it has been read. It also
        // shows that the connection is still being read after a refused level.
        l_bob.Send(LeaderMessage("after"));

        QTRY_COMPARE_WITH_TIMEOUT(DNetManager::KeyText(DNetManager::kGroupLeaderKey), QStringLiteral("after"), kWaitMs);
        QCOMPARE(DNetManager::KeyText(DNetManager::kLevelKey), QStringLiteral("5"));
        QVERIFY(l_bob.IsOpen());
    }

    // Acceptance: a search from the parent, or in a server message 93, goes to the answering side and
    // unchanged to the children.
    void SearchIsAnsweredAndForwardedByteForByte_data()
    {
        // clang-format off
        QTest::addColumn<bool>("viaServer");
        QTest::newRow("from the parent") << false;
        QTest::newRow("inside server message 93") << true;
        // clang-format on
    }

    void SearchIsAnsweredAndForwardedByteForByte()
    {
        QFETCH(bool, viaServer);
        ParentPeer l_bob(FreshName("bob"));
        QVERIFY(Adopt(l_bob));
        ChildPeer l_child(FreshName("child"));
        QVERIFY(Join(l_child));
        QSignalSpy l_searches(mp_manager.get(), &DNetManager::DNetSearchRequest);
        // Bytes after the fields travel too.
        const QByteArray l_message = SearchRequest("dora", 0xfffffffe, "night train") + "tail";

        if (viaServer)
            mp_testServer->SendFrame(93, l_message);
        else
            l_bob.Send(l_message);

        QTRY_COMPARE_WITH_TIMEOUT(l_searches.count(), 1, kWaitMs);
        QCOMPARE(l_searches.first().at(0).toString(), QStringLiteral("dora"));
        QCOMPARE(l_searches.first().at(1).toUInt(), 0xfffffffeu);
        QCOMPARE(l_searches.first().at(2).toString(), QStringLiteral("night train"));
        QTRY_COMPARE_WITH_TIMEOUT(l_child.Received().value(l_child.Received().size() - 1), l_message, kWaitMs);
        // Exactly one copy: handling the message for the answering side and passing it on must not
        // send it twice.
        QCOMPARE(l_child.Received().count(l_message), 1);
    }

    void ForwardingOnlyFromParentOrServer_data()
    {
        // clang-format off
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("forwarded");
        QTest::newRow("parent") << "parent" << true;
        QTest::newRow("server") << "server" << true;
        QTest::newRow("candidate") << "candidate" << false;
        // clang-format on
    }

    void ForwardingOnlyFromParentOrServer()
    {
        QFETCH(QString, source);
        QFETCH(bool, forwarded);
        ChildPeer l_child(FreshName("child"));
        // The child joins before there is a parent, so it is present at the adoption in the
        // candidate case and would receive a message wrongly passed on at that time.
        QVERIFY(Join(l_child));
        ParentPeer l_bob(FreshName("bob"));
        if (source == QLatin1String("parent"))
            QVERIFY(Adopt(l_bob));
        else if (source == QLatin1String("candidate")) {
            OfferParents({&l_bob});
            QTRY_VERIFY_WITH_TIMEOUT(Count("dnet_parent_candidate") == 1 && l_bob.IsOpen(), kWaitMs);
        }
        // Has the code of a search but 50 where searches have 49, and no proper fields behind it.
        // From the parent or the server it still goes to the children unchanged, so passing on
        // does not depend on understanding it.
        const QByteArray l_other = Byte(3) + UInt32(50) + "anything";

        if (source == QLatin1String("server"))
            mp_testServer->SendFrame(93, l_other);
        else
            l_bob.Send(l_other);
        // A marker behind it from the same source (a candidate's search adopts it first).
        if (source == QLatin1String("server"))
            mp_testServer->SendFrame(93, SearchRequest("marker", 9, "marker"));
        else
            l_bob.Send(SearchRequest("marker", 9, "marker"));

        // With the marker as the child's latest message, the one before it has either been passed
        // on already or never will be.
        QTRY_COMPARE_WITH_TIMEOUT(l_child.Received().value(l_child.Received().size() - 1),
                                  SearchRequest("marker", 9, "marker"), kWaitMs);
        QCOMPARE(l_child.Received().contains(l_other), forwarded);
    }

    void ServerLevelAndLeaderChangeNothing()
    {
        ChildPeer l_child(FreshName("child"));
        QVERIFY(Join(l_child));

        mp_testServer->SendFrame(93, LevelMessage(3));
        mp_testServer->SendFrame(93, LeaderMessage("x"));
        mp_testServer->SendFrame(93, SearchRequest("marker", 9, "marker"));

        // The search must be the child's first and only message. A level or leader taken from the
        // server would have been passed on ahead of it and made the count larger.
        QTRY_COMPARE_WITH_TIMEOUT(l_child.Received().size(), 1, kWaitMs);
        QVERIFY(!DNetManager::HasKey(DNetManager::kLevelKey));
        QVERIFY(!DNetManager::HasKey(DNetManager::kGroupLeaderKey));
    }

    void GroupLeaderForwardedOnlyWhenNew()
    {
        ParentPeer l_bob(FreshName("bob"));
        // The leader is learnt while Bob is a candidate and takes effect with the adoption, so the
        // client already has one when the child joins.
        QVERIFY(Adopt(l_bob, TestPeer::PlainFrame(LeaderMessage("gl"))));
        ChildPeer l_child(FreshName("child"));
        QVERIFY(Join(l_child));
        // A child joining learns the leader.
        QTRY_COMPARE_WITH_TIMEOUT(l_child.Received(), QList<QByteArray>({LeaderMessage("gl")}), kWaitMs);

        l_bob.Send(LeaderMessage("gl"));
        l_bob.Send(LeaderMessage("new"));

        // The first message is the one from joining. Had the repeated leader been passed on, it
        // would stand second and the next comparison would find it instead of the new one.
        QTRY_COMPARE_WITH_TIMEOUT(l_child.Received().size(), 2, kWaitMs);
        QCOMPARE(l_child.Received().last(), LeaderMessage("new"));
        // last() is allowed here because the adoption has already reported the first leader, so
        // the list is not empty.
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(127).last().payload, String("new"), kWaitMs);
    }

    // Acceptance: a minute without a search request gives the parent up.
    void SilentParentIsClosedAfterAMinute()
    {
        // Made before the adoption, so that the time of the adopting search and the later checks
        // are taken from the same clock.
        TestClock l_clock;
        ParentPeer l_bob(FreshName("bob"));
        QVERIFY(Adopt(l_bob, TestPeer::PlainFrame(LevelMessage(1))));
        ChildPeer l_child(FreshName("child"));
        QVERIFY(Join(l_child));
        mp_testServer->ClearFrames();

        // Level messages do not count as hearing from the parent.
        l_bob.Send(LevelMessage(2));
        QTRY_COMPARE_WITH_TIMEOUT(DNetManager::KeyText(DNetManager::kLevelKey), QStringLiteral("3"), kWaitMs);
        // Exactly a minute after the adopting search is not yet more than a minute, so the parent
        // stays at 60 seconds and is given up at 61. The half-minute check is called by hand
        // instead of waiting for it.
        l_clock.AdvanceSeconds(60);
        mp_manager->EveryHalfMinute();
        QTest::qWait(50);
        QVERIFY(l_bob.IsOpen());

        l_clock.AdvanceSeconds(1);
        mp_manager->EveryHalfMinute();

        QTRY_VERIFY_WITH_TIMEOUT(!l_bob.IsOpen(), kWaitMs);
        QVERIFY(HasLine(QStringLiteral("More than a minute elapsed without hearing from parent, closing connection.")));
        QVERIFY(!DNetManager::HasKey(DNetManager::kParentUserKey));
        QVERIFY(!DNetManager::HasKey(DNetManager::kLevelKey));
        // What the server hears of the loss, in this order: a parent is wanted, no leader, no
        // level. mid(1) leaves out the report of level 3 from before the silence, which is checked
        // separately below.
        const QList<QPair<quint32, QByteArray>> l_expected = {{71, Byte(1)}, {127, String("")}, {126, Int32(-1)}};
        QTRY_COMPARE_WITH_TIMEOUT(ServerFrames({71, 126, 127}).mid(1), l_expected, kWaitMs);
        // The level change before the silence, then the loss.
        QCOMPARE(ServerFrames({71, 126, 127}).first(), qMakePair(quint32(126), Int32(3)));
        // The children stay.
        QCOMPARE(Count("dnet_child"), size_t(1));
        QVERIFY(l_child.IsOpen());
    }

    // A parent that sends thousands of searches at once gets them handled a bounded number per turn
    // of the loop, the rest after whatever else waits.
    void SearchesAreHandledInTurns()
    {
        ParentPeer l_bob(FreshName("bob"));
        QVERIFY(Adopt(l_bob));
        // Has to stay above kMaxMessagesPerTurn. With fewer searches than that, the limit checked
        // at the end would hold even if everything were handled in one turn.
        constexpr int kSearches = 200;
        int l_handled = 0;
        int l_handledInFirstTurn = -1;
        const QMetaObject::Connection l_watch =
            connect(mp_manager.get(), &DNetManager::DNetSearchRequest, this, [&](QString, quint32, QString) {
                // The queued call runs only when the manager has returned to the event loop. What
                // it finds in the counter is therefore the number of searches handled in the turn
                // that began with the first one.
                if (++l_handled == 1)
                    QMetaObject::invokeMethod(
                        this, [&]() { l_handledInFirstTurn = l_handled; }, Qt::QueuedConnection);
            });
        QByteArray l_burst;
        for (int l_index = 0; l_index < kSearches; ++l_index)
            l_burst += TestPeer::PlainFrame(SearchRequest("dora", quint32(l_index), "night train"));
        QVERIFY(l_bob.m_peer.Write(0, l_burst));
        // Everything is there before the client reads: the first read finds all of it.
        QThread::msleep(200);

        QTRY_COMPARE_WITH_TIMEOUT(l_handled, kSearches, kWaitMs);
        // The handler refers to local variables while the manager lives on until cleanup(), so it
        // must be disconnected before they go. The wait that follows likewise sees to it that the
        // queued call has run.
        disconnect(l_watch);
        QTRY_VERIFY_WITH_TIMEOUT(l_handledInFirstTurn > 0, kWaitMs);
        QVERIFY2(l_handledInFirstTurn <= DNetManager::kMaxMessagesPerTurn,
                 qPrintable(QString::number(l_handledInFirstTurn)));
    }

    void SearchFromParentKeepsItAlive()
    {
        TestClock l_clock;
        ParentPeer l_bob(FreshName("bob"));
        QVERIFY(Adopt(l_bob));

        l_clock.AdvanceSeconds(50);
        QSignalSpy l_searches(mp_manager.get(), &DNetManager::DNetSearchRequest);
        l_bob.Send(SearchRequest("s", 2, "again"));
        QTRY_COMPARE_WITH_TIMEOUT(l_searches.count(), 1, kWaitMs);
        // A hundred seconds after the adoption but only fifty after the second search. The parent
        // survives just because that search started the minute again.
        l_clock.AdvanceSeconds(50);
        mp_manager->EveryHalfMinute();

        QTest::qWait(50);
        QVERIFY(l_bob.IsOpen());
        QVERIFY(DNetManager::HasKey(DNetManager::kParentUserKey));
    }

    void FramesAreCutWhateverTheirPieces()
    {
        ParentPeer l_bob(FreshName("bob"));
        QVERIFY(Adopt(l_bob));
        QSignalSpy l_searches(mp_manager.get(), &DNetManager::DNetSearchRequest);

        // One frame byte by byte, then two in one write.
        l_bob.m_peer.SendFrame(0, SearchRequest("a", 1, "one"), true);
        // Here one read may bring more than one frame, so the manager must go on cutting until no
        // complete frame is left and not wait for new data after the first.
        l_bob.m_peer.Write(0, TestPeer::PlainFrame(SearchRequest("b", 2, "two")) +
                                  TestPeer::PlainFrame(SearchRequest("c", 3, "three")));

        QTRY_COMPARE_WITH_TIMEOUT(l_searches.count(), 3, kWaitMs);
        QCOMPARE(l_searches.at(0).at(2).toString(), QStringLiteral("one"));
        QCOMPARE(l_searches.at(1).at(2).toString(), QStringLiteral("two"));
        QCOMPARE(l_searches.at(2).at(2).toString(), QStringLiteral("three"));

        // The largest search a string allows passes the bounded socket buffer whole.
        const QByteArray l_longest(131072, 'q');
        // User and text of 131,072 bytes each make a frame of more than 262,144 bytes.
        // kMaxFrameLength must stay above this, or a search with the longest strings would close
        // the connection.
        l_bob.Send(SearchRequest(QByteArray(131072, 'u'), 4, l_longest));
        QTRY_COMPARE_WITH_TIMEOUT(l_searches.count(), 4, kWaitMs);
        QCOMPARE(l_searches.at(3).at(2).toString().size(), 131072);
        QVERIFY(l_bob.IsOpen());
    }

    void BadFramesCloseTheConnection_data()
    {
        // clang-format off
        QTest::addColumn<bool>("child");
        // Written to the socket without a frame being added, so that a row can also hold a wrong
        // length.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");
        // A length of 0 leaves no room even for the code byte.
        QTest::newRow("parent, empty") << false << UInt32(0) << "Error reading message code, closing parent/candidate connection";
        QTest::newRow("child, empty") << true << UInt32(0) << "Error reading message code, closing child connection";
        QTest::newRow("parent, negative") << false << Int32(-1) + "xxxx"
                                          << "Frame length -1 refused, closing parent/candidate connection";
        // Only the length is sent and no content. The connection must be refused on the length
        // alone, not after waiting for bytes that would first have to be stored.
        QTest::newRow("child, above the cap") << true << Int32(DNetManager::kMaxFrameLength + 1)
                                              << QString("Frame length %1 refused, closing child connection")
                                                     .arg(DNetManager::kMaxFrameLength + 1);
        // The frame itself is complete, but token and text are missing after the user name, so the
        // fault is found only when the fields are read.
        QTest::newRow("parent, search cut short") << false << TestPeer::PlainFrame(Byte(3) + UInt32(49) + String("u"))
                                                  << "Parent socket closed";
        QTest::newRow("child, depth cut short") << true << TestPeer::PlainFrame(Byte(7) + "ab") << "Child socket closed";
        // clang-format on
    }

    void BadFramesCloseTheConnection()
    {
        QFETCH(bool, child);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, line);
        ParentPeer l_bob(FreshName("bob"));
        ChildPeer l_child(FreshName("child"));
        // Only the peer the row asks for is connected. The parent rows go through a full adoption,
        // so that giving up the parent can be checked as well.
        if (child) {
            QVERIFY(Join(l_child));
            l_child.m_peer.Write(l_child.m_link, bytes);
            QTRY_VERIFY_WITH_TIMEOUT(!l_child.IsOpen(), kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(Count("dnet_child"), size_t(0), kWaitMs);
        } else {
            QVERIFY(Adopt(l_bob));
            l_bob.m_peer.Write(0, bytes);
            QTRY_VERIFY_WITH_TIMEOUT(!l_bob.IsOpen(), kWaitMs);
            QVERIFY(!DNetManager::HasKey(DNetManager::kParentUserKey));
        }
        QVERIFY2(HasLine(line), qPrintable(m_log.m_lines.join('\n').right(2000)));
    }

    void ChildMessagesOtherThanDepthAreIgnored()
    {
        ChildPeer l_child(FreshName("child"));
        QVERIFY(Join(l_child));

        l_child.Send(LevelMessage(3));

        // The line shows that the message was read. A level has no meaning from a child, so it
        // neither closes the connection nor sets a depth.
        QTRY_VERIFY_WITH_TIMEOUT(HasLine(QStringLiteral("Received message from child, code 4")), kWaitMs);
        QVERIFY(l_child.IsOpen());
        QVERIFY(!DNetManager::HasKey(DNetManager::kChildDepthKey));
    }

    // Acceptance: depths 2 and 5 give a depth of 6, and the server learns there is one.
    void ChildDepthIsTheDeepestPlusOne()
    {
        ChildPeer l_first(FreshName("child"));
        auto lp_second = std::make_unique<ChildPeer>(FreshName("child"));
        QVERIFY(Join(l_first));
        QVERIFY(Join(*lp_second));

        l_first.Send(DepthMessage(2));
        lp_second->Send(DepthMessage(5));

        // The deeper child decides: the larger of 2 and 5, plus one for the step from the client
        // to that child.
        QTRY_COMPARE_WITH_TIMEOUT(DNetManager::KeyText(DNetManager::kChildDepthKey), QStringLiteral("6"), kWaitMs);
        QVERIFY(HasLine(QStringLiteral("Received child depth 5 from %1").arg(lp_second->m_peer.Name())));
        // The second report waits for the end of the first one's interval.
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(129).size(), 2, kReportWaitMs);
        // Both reports carry 1 although the depth has changed from 3 to 6: the server is told that
        // there is a depth, not how great it is.
        QCOMPARE(mp_testServer->FramesWithCode(129).first().payload, Byte(1));
        QCOMPARE(mp_testServer->FramesWithCode(129).last().payload, Byte(1));

        // A child that leaves counts no more.
        lp_second.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Count("dnet_child"), size_t(1), kWaitMs);
        // With the 5 gone, the remaining child's 2 gives 3. The depth has to be worked out again
        // from the children that are left and not just raised when a larger one comes.
        QTRY_COMPARE_WITH_TIMEOUT(DNetManager::KeyText(DNetManager::kChildDepthKey), QStringLiteral("3"), kWaitMs);

        l_first.Send(DepthMessage(-1));
        QTRY_VERIFY_WITH_TIMEOUT(!DNetManager::HasKey(DNetManager::kChildDepthKey), kWaitMs);
        // Waits for the value and not for a number of frames, because the fall from 6 to 3 may or
        // may not have been reported by itself before this change.
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(129).last().payload, Byte(0), kReportWaitMs);
    }

    // A child that flips its depth with every message: the server hears of the first change at once
    // and of the last one when the interval ends, not of each.
    void FlippingChildDepthIsReportedOncePerInterval()
    {
        ChildPeer l_child(FreshName("child"));
        QVERIFY(Join(l_child));
        // An even number, so that the last index is 19 and the last depth 19 % 2 = 1. That gives
        // the depth 2 expected below and a final report of 1.
        constexpr int kFlips = 20;
        QByteArray l_burst;
        for (int l_index = 0; l_index < kFlips; ++l_index)
            l_burst += TestPeer::PlainFrame(DepthMessage(l_index % 2));
        // No report can go before the burst is written.
        QElapsedTimer l_sinceBurst;
        // Started before the burst is written, so the elapsed time can never be shorter than the
        // time in which reports were possible.
        l_sinceBurst.start();
        QVERIFY(l_child.m_peer.Write(l_child.m_link, l_burst));
        QTRY_VERIFY_WITH_TIMEOUT(HasLine(QStringLiteral("Received child depth 1 from %1").arg(l_child.m_peer.Name())) &&
                                     m_log.m_lines.filter(QStringLiteral("Received child depth")).size() == kFlips,
                                 kWaitMs);
        QCOMPARE(DNetManager::KeyText(DNetManager::kChildDepthKey), QStringLiteral("2"));
        // Every report made so far has reached the server.
        mp_server->GetUserAddress(QStringLiteral("depth-marker"));
        QTRY_VERIFY_WITH_TIMEOUT(!mp_testServer->FramesWithCode(3).isEmpty(), kWaitMs);
        // A machine that took longer than the interval over the burst has rightly made a report per
        // interval it took.
        const qint64 l_intervals = l_sinceBurst.elapsed() / DNetManager::kChildDepthReportIntervalMs;
        const int l_reports = mp_testServer->FramesWithCode(129).size();
        QVERIFY2(l_reports >= 1 && l_reports <= 1 + l_intervals, qPrintable(QString::number(l_reports)));

        // The report held back must still come, and with the latest state. Dropping it would leave
        // the server with the answer from the start of the interval.
        QTRY_VERIFY_WITH_TIMEOUT(mp_testServer->FramesWithCode(129).size() >= 2, kReportWaitMs);
        QCOMPARE(mp_testServer->FramesWithCode(129).last().payload, Byte(1));
        QVERIFY(mp_testServer->FramesWithCode(129).size() <=
                1 + l_sinceBurst.elapsed() / DNetManager::kChildDepthReportIntervalMs);
    }

    void FrameBehindTheHandshakeIsRead()
    {
        TestPeer l_child(FreshName("child"));
        const int l_link = l_child.Connect(m_port, false);
        QVERIFY(l_link >= 0);

        // Handshake and first message go out in one write, so they may also be read together.
        // Whatever follows the handshake must reach the manager with the connection; the depth 3
        // becomes 4 only if it does.
        l_child.Write(l_link, TestPeer::PlainFrame(TestPeer::PeerInit(l_child.Name().toUtf8(), "D")) +
                                  TestPeer::PlainFrame(DepthMessage(3)));

        QTRY_COMPARE_WITH_TIMEOUT(DNetManager::KeyText(DNetManager::kChildDepthKey), QStringLiteral("4"), kWaitMs);
    }

    void DepthsOutOfRangeAreIgnored_data()
    {
        // clang-format off
        QTest::addColumn<qint32>("depth");
        QTest::newRow("largest") << std::numeric_limits<qint32>::max();
        QTest::newRow("below -1") << qint32(-2);
        QTest::newRow("beyond any tree") << qint32(DNetManager::kMaxTreeLevel + 1);
        // clang-format on
    }

    void DepthsOutOfRangeAreIgnored()
    {
        QFETCH(qint32, depth);
        ChildPeer l_child(FreshName("child"));
        QVERIFY(Join(l_child));

        l_child.Send(DepthMessage(depth));
        // A valid depth behind the refused one must still be read from the same connection: 0 for
        // a child without children gives the client 1.
        l_child.Send(DepthMessage(0));

        QTRY_COMPARE_WITH_TIMEOUT(DNetManager::KeyText(DNetManager::kChildDepthKey), QStringLiteral("1"), kWaitMs);
        QVERIFY(l_child.IsOpen());
    }

    // Acceptance: the can-parent rule, with the faults of a ratio of 0 and of numbers too large.
    void CanParentTable_data()
    {
        // clang-format off
        QTest::addColumn<int>("minSpeed");
        QTest::addColumn<int>("ratio");
        QTest::addColumn<int>("speed");
        QTest::addColumn<bool>("canParent");
        // The capacity is (speed * 10 / 1024) / ratio in whole numbers: 51200 * 10 / 1024 = 500,
        // and 500 / 25 = 20 children. The minimum of 20 is counted in units of 1024, so the speed
        // must be at least 20480.
        QTest::newRow("20 children of 20") << 20 << 25 << 51200 << true;
        QTest::newRow("below the minimum") << 20 << 25 << 20479 << false;
        QTest::newRow("exactly the minimum") << 20 << 25 << 20480 << true;
        // 2559 * 10 / 1024 is 24 after rounding down, and 24 / 25 is 0. The minimum of 0 is met,
        // so it is the capacity alone that forbids children.
        QTest::newRow("capacity 0") << 0 << 25 << 2559 << false;
        // The ratio is a divisor and comes from the server, so 0 must lead to a plain no instead
        // of a division.
        QTest::newRow("ratio 0") << 20 << 0 << 51200 << false;
        QTest::newRow("negative ratio") << 20 << -5 << 51200 << false;
        // 2097152 * 1024 is 2147483648, one more than the largest 32-bit speed. Calculated in 32
        // bits the product would not fit and the minimum could seem to be met.
        QTest::newRow("minimum too large for 32 bits") << 2097152 << 1 << std::numeric_limits<int>::max() << false;
        // Ten times this speed is 3,000,000,000, beyond the signed 32-bit range. In 64 bits the
        // capacity comes out far above 0.
        QTest::newRow("tenfold speed beyond 32 bits") << 20 << 25 << 300000000 << true;
        // clang-format on
    }

    void CanParentTable()
    {
        QFETCH(int, minSpeed);
        QFETCH(int, ratio);
        QFETCH(int, speed);
        QFETCH(bool, canParent);
        // Reported as true first, so that either answer is a change the server hears of.
        Settings::Write(SettingKey::UploadSpeed, Value(51200));
        mp_manager->OnDNetParentMinSpeed(20);
        mp_manager->OnDNetParentSpeedConnectionRatio(25);
        QVERIFY(mp_manager->CanParent());
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(100).size(), 1, kWaitMs);
        mp_testServer->ClearFrames();

        // With both parameters known, setting one already decides anew, so a row may turn to false
        // here, before the speed is written. Only changes are reported, which is why one frame is
        // expected whichever step brought it about.
        mp_manager->OnDNetParentMinSpeed(minSpeed);
        mp_manager->OnDNetParentSpeedConnectionRatio(ratio);
        Settings::Write(SettingKey::UploadSpeed, Value(speed));

        QCOMPARE(mp_manager->CanParent(), canParent);
        if (canParent) {
            // Silence cannot be waited for, so a short pause gives an unwanted report time to
            // arrive.
            QTest::qWait(50);
            QCOMPARE(mp_testServer->FramesWithCode(100).size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(100).size(), 1, kWaitMs);
            QCOMPARE(mp_testServer->FramesWithCode(100).first().payload, Byte(0));
        }
    }

    void CanParentWaitsForBothParameters()
    {
        Settings::Write(SettingKey::UploadSpeed, Value(51200));
        mp_manager->OnDNetParentMinSpeed(20);
        // With one parameter missing the decision is not even attempted, so neither a guess for
        // the ratio nor a status goes out.
        QVERIFY(!HasLine(QStringLiteral("Determining whether we can accept child connections.")));
        QVERIFY(!mp_manager->CanParent());

        mp_manager->OnDNetParentSpeedConnectionRatio(25);

        QVERIFY(mp_manager->CanParent());
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(100).size(), 1, kWaitMs);
        QCOMPARE(mp_testServer->FramesWithCode(100).first().payload, Byte(1));

        // A login reports it again.
        mp_testServer->ClearFrames();
        // After a login the status is sent although it has not changed, because the new session
        // has not been told yet. The 71 with 1 goes ahead of it, as there is no parent.
        mp_manager->OnConnected();
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(100).size(), 1, kWaitMs);
        QCOMPARE(ServerFrames({71, 100}), (QList<QPair<quint32, QByteArray>>{{71, Byte(1)}, {100, Byte(1)}}));
    }

    void FirstFalseResultIsNotReported()
    {
        Settings::Write(SettingKey::UploadSpeed, Value(100));
        mp_manager->OnDNetParentMinSpeed(20);
        mp_manager->OnDNetParentSpeedConnectionRatio(25);

        QVERIFY(HasLine(QStringLiteral("Determining whether we can accept child connections.")));
        // A new manager starts out as not taking children. The first result, false, is no change
        // from that, and 100 * 10 / 1024 = 0 gives a capacity of 0.
        QVERIFY(HasLine(QStringLiteral("No status change, not notifying.")));
        QCOMPARE(mp_manager->ChildCapacity(), 0);
        QTest::qWait(50);
        QCOMPARE(mp_testServer->FramesWithCode(100).size(), 0);
    }

    // Children count at once; one beyond the capacity is refused.
    void ChildrenBeyondTheCapacityAreRefused()
    {
        // (5120 * 10 / 1024) / 25 = 2 children.
        Settings::Write(SettingKey::UploadSpeed, Value(5120));
        mp_manager->OnDNetParentMinSpeed(1);
        mp_manager->OnDNetParentSpeedConnectionRatio(25);
        QCOMPARE(mp_manager->ChildCapacity(), 2);
        QVERIFY(mp_manager->CanParent());
        auto lp_first = std::make_unique<ChildPeer>(FreshName("child"));
        ChildPeer l_second(FreshName("child"));
        ChildPeer l_third(FreshName("child"));
        QVERIFY(Join(*lp_first));
        QVERIFY(mp_manager->CanParent());
        QVERIFY(Join(l_second));
        // The status depends on the places left, not on the capacity alone: with one of two
        // children it was still true, with the second it turns false.
        QVERIFY(!mp_manager->CanParent());

        // The peer's own Join(), since the count in the store will not rise for a refused child.
        QVERIFY(l_third.Join(m_port));

        QTRY_VERIFY_WITH_TIMEOUT(!l_third.IsOpen(), kWaitMs);
        QCOMPARE(Count("dnet_child"), size_t(2));
        QVERIFY(HasLine(QStringLiteral("Refusing child connection from %1, capacity of 2 children reached")
                            .arg(l_third.m_peer.Name())));

        lp_first.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Count("dnet_child"), size_t(1), kWaitMs);
        QVERIFY(mp_manager->CanParent());
        // The 1 is from the parameters, the 0 from the second child and the last 1 from the place
        // that became free. The first child joining and the third being refused change nothing and
        // are not reported.
        const QList<QPair<quint32, QByteArray>> l_expected = {{100, Byte(1)}, {100, Byte(0)}, {100, Byte(1)}};
        QTRY_COMPARE_WITH_TIMEOUT(ServerFrames({100}), l_expected, kWaitMs);
    }

    // A child's name is nobody's claim: a refused child makes no user record, an admitted one's record
    // goes with him, and a record there before stays. No log line holds a long name whole.
    void ChildrenMakeNoRecordsThatOutliveThem()
    {
        Settings::Write(SettingKey::UploadSpeed, Value(5120));
        mp_manager->OnDNetParentMinSpeed(1);
        mp_manager->OnDNetParentSpeedConnectionRatio(25);
        QCOMPARE(mp_manager->ChildCapacity(), 2);
        const QString l_known = FreshName("known");
        // Puts the record there before the child of that name joins, so it does not belong to the
        // child and must survive him.
        d["user"]->GetItem(Value(l_known));
        // Padded to 4,000 characters, so that a log line that does not shorten names would contain
        // the whole of it and be found at the end.
        const QString l_stranger = FreshName("stranger").leftJustified(4000, QLatin1Char('x'));
        const QString l_refused = FreshName("refused").leftJustified(4000, QLatin1Char('x'));
        auto lp_known = std::make_unique<ChildPeer>(l_known);
        auto lp_stranger = std::make_unique<ChildPeer>(l_stranger);
        ChildPeer l_third(l_refused);
        QVERIFY(Join(*lp_known));
        QVERIFY(Join(*lp_stranger));
        // The counterpart to the checks below: while the child is connected his record does exist,
        // so its absence later means that it was removed.
        QVERIFY(d["user"]->HasItem(Value(l_stranger)).IsNotNull());

        QVERIFY(l_third.Join(m_port));
        QTRY_VERIFY_WITH_TIMEOUT(!l_third.IsOpen(), kWaitMs);
        QVERIFY(d["user"]->HasItem(Value(l_refused)).IsNull());

        lp_known.reset();
        lp_stranger.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Count("dnet_child"), size_t(0), kWaitMs);
        QVERIFY(d["user"]->HasItem(Value(l_stranger)).IsNull());
        QVERIFY(d["user"]->HasItem(Value(l_known)).IsNotNull());
        for (const QString& l_line : m_log.m_lines)
            QVERIFY2(!l_line.contains(l_refused) && !l_line.contains(l_stranger), qPrintable(l_line.left(200)));
    }

    void SameUserReplacesItsChild()
    {
        const QString l_name = FreshName("child");
        ChildPeer l_old(l_name);
        ChildPeer l_new(l_name);
        QVERIFY(Join(l_old));

        // Joined without waiting for the count, which stays at one: the new connection takes the
        // place of the old.
        QVERIFY(l_new.Join(m_port));

        QTRY_VERIFY_WITH_TIMEOUT(!l_old.IsOpen(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(HasLine(QStringLiteral("Child connection already found, closing old connection.")),
                                 kWaitMs);
        QCOMPARE(Count("dnet_child"), size_t(1));
        // Closing the old connection must not be treated as the child leaving. Handled that way,
        // it could take away the entry that now stands for the new connection.
        QVERIFY(!HasLine(QStringLiteral("Child socket closed")));
        QVERIFY(l_new.IsOpen());
    }

    void ChildThatDoesNotReadIsClosed()
    {
        ParentPeer l_bob(FreshName("bob"));
        QVERIFY(Adopt(l_bob));
        // The manager takes over the socket and is expected to delete it. The guarded pointer
        // turns null when that happens, which the test waits for at the end.
        QPointer<QTcpSocket> l_slow(new BackloggedSocket);
        // Emitted by hand in place of a real handshake, so that the socket with the false backlog
        // can be used. The child is expected in the store at once, without running the event loop.
        emit mp_messenger->DNetConnectionRequested(QStringLiteral("slow"), l_slow.data());
        QCOMPARE(Count("dnet_child"), size_t(1));

        // The backlog is noticed when something is to be passed on, so a search from the parent is
        // needed to bring the closing about.
        l_bob.Send(SearchRequest("s", 1, "anything"));

        QTRY_COMPARE_WITH_TIMEOUT(Count("dnet_child"), size_t(0), kWaitMs);
        QVERIFY(HasLine(QStringLiteral("Child does not keep up, closing child connection")));
        QTRY_VERIFY_WITH_TIMEOUT(l_slow.isNull(), kWaitMs);
        QVERIFY(l_bob.IsOpen());
    }

    void CandidateArrivingAfterAdoptionIsDeleted()
    {
        ParentPeer l_bob(FreshName("bob"));
        QVERIFY(Adopt(l_bob));
        auto* lp_late = new QTcpSocket;

        // Stands for a candidate whose connection was completed only after another had been
        // adopted. The socket belongs to the receiver of the signal, so rejecting it must include
        // deleting it, or it would stay open without an owner.
        emit mp_messenger->DNetConnectionAccepted(QStringLiteral("late"), lp_late);

        QPointer<QTcpSocket> l_late(lp_late);
        QTRY_VERIFY_WITH_TIMEOUT(l_late.isNull(), kWaitMs);
        QVERIFY(HasLine(QStringLiteral("Rejecting, already have parent")));
        QCOMPARE(Count("dnet_parent_candidate"), size_t(0));
    }
};

// Runs with an application object without a graphical interface, which is enough for sockets,
// timers and queued calls.
QTEST_GUILESS_MAIN(TestDNetManager)
#include "tst_DNetManager.moc"
