// The peer messenger against raw test peers and the loopback server: handshakes, frames, reaching
// users directly and through the server, the send queue and the time-outs.
#include <QLocale>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "peers/admission/ReadBufferShares.h"
#include "peers/connections/MessagingConnections.h"
#include "peers/connections/PeerConnections.h"
#include "server/Server.h"
#include "store/save/DataSaver.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/ClientOnTestServer.h"
#include "tests/support/FullBacklogListener.h"
#include "tests/support/KnownAddress.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/PeerRelay.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestClock.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <memory>

// QSignalSpy keeps signal arguments as QVariant. This declaration lets the tests take a socket
// back out with value<QTcpSocket*>().
Q_DECLARE_METATYPE(QTcpSocket*)

namespace {

using namespace ServerBytes;

using TestSupport::FreePort;

// Upper limit for the polling waits, not a delay: a QTRY macro returns as soon as its condition
// holds, so a generous value costs time only when a test fails.
constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

// A chat message, code 1, with the text as its string. The code and the string's length take eight
// bytes before the text, which FrameLengthCap relies on to hit the cap exactly.
QByteArray Say(const QByteArray& i_text)
{
    return TestPeer::Message(1, String(i_text));
}

MemStream StreamOf(const QByteArray& i_bytes)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.constData(), static_cast<size_t>(i_bytes.size()));
    return l_stream;
}

// Number of records of one type in the client's data store. The tests judge the messenger mostly
// by these counts, since sockets, queued messages and pending requests each have a record there.
size_t Count(const char* ip_type)
{
    return d[ip_type]->ItemCount();
}

// Null both for a user without a record and for one without an open messaging connection, so tests
// can poll it before the user exists.
ItemPtr PeerSocketOf(const QString& i_user)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    return l_user.IsNull() ? ItemPtr() : l_user["peer_socket"];
}

}

// One client, one messenger and one server session, set up in initTestCase, serve all the tests,
// so a test must undo what it changes in them. Qt Test runs the private slots in order of
// declaration, with init and cleanup around each test and each data row. Time-outs are tested by
// moving a TestClock forward and calling EveryHalfMinute by hand, not by waiting.
class TestPeerConnections final : public QObject, private TestSupport::ClientOnTestServer
{
    Q_OBJECT

private:
    // Emptied by init, so HasLine sees lines of the current test or data row and not those of an
    // earlier one.
    LogRecorder m_log;
    quint16 m_port = 0;
    quint16 m_obfuscatedPort = 0;

    // A raw peer "bob" (or another), logged in to the test server and listening for the client.
    std::unique_ptr<TestPeer> LoggedInPeer(bool i_answerRelayed, qint32 i_announcedPort = -1,
                                           const QString& i_name = QStringLiteral("bob"))
    {
        auto lp_peer = std::make_unique<TestPeer>(i_name);
        // Listening comes before the login because the port it obtains is the one announced when
        // i_announcedPort is negative. Tests pass a port with no listener instead to make direct
        // dials to the peer fail.
        lp_peer->Listen();
        lp_peer->SetAnswerRelayedRequests(i_answerRelayed);
        // Taken before the login to tell the new connection from older ones. The wait ends once
        // the count has risen and the relay maps the name to the newest connection, so a mapping
        // left by an earlier peer of the same name does not satisfy it. On a time-out the result
        // is null, which callers check with QVERIFY before using the peer.
        const int l_connections = mp_testServer->ConnectionCount();
        lp_peer->LogIn(mp_testServer->Port(), i_announcedPort < 0 ? lp_peer->Port() : i_announcedPort, 0);
        if (!QTest::qWaitFor(
                [&]() {
                    return mp_testServer->FramesWithCode(2).size() > 0 &&
                           mp_testServer->ConnectionCount() > l_connections &&
                           mp_relay->ConnectionOf(i_name) == mp_testServer->ConnectionCount();
                },
                kWaitMs))
            return nullptr;
        return lp_peer;
    }

    // The client asks the server for the user's address; true once it holds the answer.
    bool KnowAddressFromTheServer(const QString& i_user)
    {
        // The user's record gets its port when the answer arrives, so that link is the sign to
        // wait for. Tests use this to plant an address that is about to be out of date.
        mp_server->GetUserAddress(i_user);
        return QTest::qWaitFor([&]() { return d["user"]->GetItem(Value(i_user)).IsConnected("user_port"); }, kWaitMs);
    }

    bool HasLine(const QString& i_line) const
    {
        // Compares whole lines, prefix included, so a fragment does not match. Tests that know
        // just part of a line search m_lines themselves.
        return m_log.m_lines.contains(QStringLiteral("Peer Messenger: ") + i_line);
    }

private slots:
    void initTestCase()
    {
        // A spy can record a socket argument only if the type is registered at run time, so this
        // comes before the first spy is made.
        qRegisterMetaType<QTcpSocket*>();
        QVERIFY(StartClient(true));

        m_port = FreePort();
        m_obfuscatedPort = FreePort();
        // The ports must be in the settings before DataLoaded, which starts listening on them, and
        // that in turn must precede the login, whose announcement carries them.
        Settings::Write(SettingKey::ListeningPort, Value(int(m_port)));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(int(m_obfuscatedPort)));
        mp_messenger->DataLoaded();
        QCOMPARE(mp_messenger->ListeningPort(), m_port);

        QVERIFY(LogInClient());
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(2).size(), 1, kWaitMs);
        QCOMPARE(mp_testServer->FramesWithCode(2).first().payload, Int32(m_port) + Int32(1) + Int32(m_obfuscatedPort));
    }

    void cleanupTestCase() { StopClient(); }

    void init()
    {
        m_log.m_lines.clear();
        SetLogSink(&m_log);
        // Some tests end with the relay still silent, and a failing one can stop before it
        // switches it back, so each test starts with an answering relay.
        mp_relay->SetSilent(false);
    }

    void cleanup()
    {
        SetLogSink(nullptr);
        // Whatever a test left open closes; its records go with the sockets.
        QTRY_COMPARE_WITH_TIMEOUT(Count("peer_socket") + Count("uninitialized_socket"), size_t(0), kWaitMs);
        // These records do not depend on an open socket and would otherwise leak into the next
        // test. SendQueueIsBoundedInBytes, for instance, leaves six unsent messages, which would
        // upset a later count of that type.
        for (const char* lp_type : {"connect_to_peer_request", "indirect_connect_to_peer_request", "unsent_message",
                                    "peer_connection_request", "connect_to_peer_request_socket",
                                    "peer_connection_request_socket", "user_address_request"})
            d[lp_type]->RemoveAllItems();
        // Dropping the users also drops the addresses learned for them, so a test that needs a
        // known address has to set it up itself.
        for (ItemPtr l_user : d["user"]->GetItems())
            l_user.Remove();
        // Runs the event loop once more so that events still pending from the closed sockets are
        // handled before the next test starts.
        QTest::qWait(50);
    }

    // Each row gives the port to dial, the first frame to send, whether the connection survives it
    // and one log line that must appear. The two long names lie on either side of the length
    // limit: 131,072 bytes pass and 131,073 do not.
    void HandshakeTable_data()
    {
        QTest::addColumn<bool>("obfuscated");
        QTest::addColumn<QByteArray>("handshake");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("line");
        QTest::newRow("P plain") << false << TestPeer::PeerInit("bob", "P") << true
                                 << "Accepted messaging connection to user bob";
        QTest::newRow("P obfuscated") << true << TestPeer::PeerInit("bob", "P") << true
                                      << "Accepted obfuscated messaging connection to user bob";
        // Written out by hand because PeerInit has no parameter for the direction byte. Direction
        // 2 must be treated like an ordinary init, followed by name, type and a 32-bit token.
        QTest::newRow("direction 2 is an init") << false << (Byte(2) + String("bob") + String("P") + UInt32(0)) << true
                                                << "Accepted messaging connection to user bob";
        // The log keeps the first 32 characters of the name and adds its full length, so a huge
        // name cannot flood it.
        QTest::newRow("name of 131,072 bytes")
            << false << TestPeer::PeerInit(QByteArray(131072, 'n'), "P") << true
            << "Peer connection of type P opened from user " + QString(32, 'n') + "... (131072 characters)";
        QTest::newRow("unknown type") << false << TestPeer::PeerInit("bob", "X") << false
                                      << "Peer connection of type X opened from user bob";
        // No request is pending in this test, so token 999 matches nothing and the answer must be
        // refused.
        QTest::newRow("unknown indirect token") << true << TestPeer::IndirectAnswer(999) << false
                                                << "Req sent on obfuscated indirect peer connection not found";
        QTest::newRow("name of 131,073 bytes") << false << TestPeer::PeerInit(QByteArray(131073, 'n'), "P") << false
                                               << "Failure initializing peer connection, disposing of socket";
        // A frame of length zero has no direction byte to read, so reading fails at the very first
        // field.
        QTest::newRow("empty frame") << false << QByteArray() << false
                                     << "Failed to read direction from new peer connection";
    }

    void HandshakeTable()
    {
        QFETCH(bool, obfuscated);
        QFETCH(QByteArray, handshake);
        QFETCH(bool, accepted);
        QFETCH(QString, line);
        TestSupport::KnowAddress(QStringLiteral("bob"));
        TestSupport::KnowAddress(QString(131072, 'n'));
        TestPeer l_peer(QStringLiteral("bob"));
        const int l_link = l_peer.Connect(obfuscated ? m_obfuscatedPort : m_port, obfuscated);
        QVERIFY(l_link >= 0);

        QVERIFY(l_peer.SendFrame(l_link, handshake, handshake.size() < 100));

        if (accepted) {
            // A connection whose handshake is accepted gets a peer_socket record in place of its
            // uninitialized_socket one; the last check of this test makes sure the latter is gone.
            QTRY_COMPARE_WITH_TIMEOUT(Count("peer_socket"), size_t(1), kWaitMs);
            // Reads the list as a single item, which is sound here because the count was just
            // found to be 1.
            const ItemPtr l_socket = d["peer_socket"]->GetItems();
            QCOMPARE(l_socket.IsConnected("is_obfuscated"), obfuscated);
            QVERIFY(l_socket.IsConnected("last_activity_time"));
        } else {
            // A refused handshake must do three things: close the connection, log the general
            // failure line for the right kind of port, and leave no peer_socket behind.
            QTRY_VERIFY_WITH_TIMEOUT(!l_peer.IsOpen(l_link), kWaitMs);
            QVERIFY2(HasLine(QStringLiteral("Failure initializing %1peer connection, disposing of socket")
                                 .arg(obfuscated ? "obfuscated " : "")),
                     qPrintable(m_log.m_lines.join('\n').left(2000)));
            QCOMPARE(Count("peer_socket"), size_t(0));
        }
        // For refused rows this is usually the specific reason, logged in addition to the general
        // failure line. For the 131,073-byte name the two lines are the same.
        QVERIFY2(HasLine(line), qPrintable(m_log.m_lines.join('\n').left(2000)));
        QCOMPARE(Count("uninitialized_socket"), size_t(0));
    }

    // Whoever handles a queue request learns the address it came from, whatever name the peer gave;
    // outside a message there is none.
    void QueueRequestTellsItsSenderAddress()
    {
        // A starting value that is neither an address nor empty, so a handler that never ran can
        // be told from one that was given no address.
        QString l_seen = QStringLiteral("<not asked>");
        const QMetaObject::Connection l_watch =
            connect(mp_messenger.get(), &PeerMessenger::QueueUploadRequested, this,
                    [this, &l_seen](QString, QString) { l_seen = mp_messenger->SenderAddress(); });
        TestSupport::KnowAddress(QStringLiteral("made-up"));
        TestPeer l_peer(QStringLiteral("made-up"));
        const int l_link = l_peer.Connect(m_port, false);
        QVERIFY(l_link >= 0);

        QVERIFY(l_peer.SendFrame(l_link, TestPeer::PeerInit("made-up", "P")));
        // Message 43 with a file name is what makes the messenger emit QueueUploadRequested. The
        // handler above asks for the address during that signal, while the message is still being
        // handled.
        QVERIFY(l_peer.SendFrame(l_link, TestPeer::Message(43, String("music\\a.mp3"))));

        QTRY_COMPARE_WITH_TIMEOUT(l_seen, QStringLiteral("127.0.0.1"), kWaitMs);
        disconnect(l_watch);
        QCOMPARE(mp_messenger->SenderAddress(), QString());
    }

    // Handshake, token and further data may arrive in a single read. The messenger must take
    // exactly the init frame and the four token bytes, and leave the remaining five bytes in the
    // socket it hands over.
    void FileConnectionWithItsTokenInOneWrite()
    {
        QSignalSpy l_requested(mp_messenger.get(), &PeerMessenger::FileConnectionRequested);
        TestSupport::KnowAddress(QStringLiteral("bob"));
        TestPeer l_peer(QStringLiteral("bob"));
        const int l_link = l_peer.Connect(m_port, false);

        // The token follows the init frame without a length prefix of its own, so it cannot be
        // read as another frame.
        l_peer.Write(l_link, TestPeer::PlainFrame(TestPeer::PeerInit("bob", "F")) + UInt32(0xdeadbeef) + "after");

        QTRY_COMPARE_WITH_TIMEOUT(l_requested.count(), 1, kWaitMs);
        QCOMPARE(l_requested.first().at(0).toString(), QStringLiteral("bob"));
        QCOMPARE(l_requested.first().at(2).toUInt(), 0xdeadbeefu);
        std::unique_ptr<QTcpSocket> lp_socket(l_requested.first().at(1).value<QTcpSocket*>());
        // No parent means the messenger has given up ownership, so the unique_ptr may delete the
        // socket without a second delete elsewhere.
        QVERIFY(lp_socket->parent() == nullptr);
        // What follows the token is the new owner's.
        QTRY_COMPARE_WITH_TIMEOUT(lp_socket->bytesAvailable(), qint64(5), kWaitMs);
        QCOMPARE(lp_socket->readAll(), QByteArray("after"));
    }

    // The spy counts as a receiver of the signal, and that is why the connection is handed over
    // here. ConnectionNobodyTakesIsClosed sends the same handshake without a spy and expects it to
    // be closed.
    void DistributedConnectionIsHandedOver()
    {
        QSignalSpy l_requested(mp_messenger.get(), &PeerMessenger::DNetConnectionRequested);
        TestPeer l_peer(QStringLiteral("bob"));
        const int l_link = l_peer.Connect(m_obfuscatedPort, true);

        l_peer.SendFrame(l_link, TestPeer::PeerInit("bob", "D"));

        QTRY_COMPARE_WITH_TIMEOUT(l_requested.count(), 1, kWaitMs);
        QCOMPARE(l_requested.first().at(0).toString(), QStringLiteral("bob"));
        // The receiver of the signal owns the socket, and a spy does not delete what it records.
        delete l_requested.first().at(1).value<QTcpSocket*>();
    }

    // There must be no spy or other receiver on DNetConnectionRequested here. A socket without a
    // taker has no owner, so the messenger closes it and logs why.
    void ConnectionNobodyTakesIsClosed()
    {
        TestPeer l_peer(QStringLiteral("bob"));
        const int l_link = l_peer.Connect(m_port, false);

        l_peer.SendFrame(l_link, TestPeer::PeerInit("bob", "D"));

        QTRY_VERIFY_WITH_TIMEOUT(!l_peer.IsOpen(l_link), kWaitMs);
        QVERIFY(
            HasLine(QStringLiteral("Nothing takes DNetConnectionRequested connections, closing the one of user bob")));
    }

    // The cap is 10,485,760 bytes of frame body. The first message has a text of 10,485,752 bytes
    // plus eight bytes of code and string length, which is exactly the cap; the second frame
    // announces one byte more.
    void FrameLengthCap()
    {
        TestSupport::KnowAddress(QStringLiteral("bob"));
        TestPeer l_peer(QStringLiteral("bob"));
        const int l_link = l_peer.Connect(m_port, false);
        l_peer.SendFrame(l_link, TestPeer::PeerInit("bob", "P"));
        QTRY_VERIFY_WITH_TIMEOUT(PeerSocketOf("bob").IsNotNull(), kWaitMs);

        // The cap itself is taken whole ...
        l_peer.Write(l_link, TestPeer::PlainFrame(Say(QByteArray(FrameSplitter::kMaxFrameLength - 8, 'z'))));
        l_peer.Write(l_link, UInt32(FrameSplitter::kMaxFrameLength + 1) + "body");
        // ... so the next length is read as one, and one byte more closes the connection.
        QTRY_VERIFY_WITH_TIMEOUT(!l_peer.IsOpen(l_link), kWaitMs);
        // The lengths are spelled out instead of being built from the constant, so a changed cap
        // makes this test fail too.
        QVERIFY(HasLine(QStringLiteral("Frame length 10485761 refused from 127.0.0.1")));
        QVERIFY(!HasLine(QStringLiteral("Frame length 10485760 refused from 127.0.0.1")));
    }

    // Every stranger holds 300,000 bytes, and the limit not under test is set to 1 << 30, out of
    // reach. Five strangers hold 1,500,000; with a total of 1,048,576, closing one leaves
    // 1,200,000, still too much, and closing a second leaves 900,000, so three stay. Three
    // connections of mallory hold 900,000 against 500,000, so two must go and one stays.
    void UnfinishedMessagesAreBoundedInBytes_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("perUser");
        QTest::addColumn<int>("stillOpen");
        QTest::addColumn<QString>("line");
        const QStringList l_strangers = {"s1", "s2", "s3", "s4", "s5"};
        QTest::newRow("all connections") << l_strangers << qint64(1048576) << qint64(1 << 30) << 3
                                         << "Unfinished messages of all connections hold";
        QTest::newRow("one user") << QStringList{"mallory", "mallory", "mallory"} << qint64(1 << 30) << qint64(500000)
                                  << 1 << "Unfinished messages of user mallory hold";
        // Each holds 300,000 bytes of his message: a user's two hold exactly his bound, or a byte more.
        QTest::newRow("one user at his bound")
            << QStringList{"mallory", "mallory"} << qint64(1 << 30) << qint64(600000) << 2 << QString();
        QTest::newRow("one user a byte past his bound")
            << QStringList{"mallory", "mallory"} << qint64(1 << 30) << qint64(599999) << 1
            << "Unfinished messages of user mallory hold";
        QTest::newRow("all at the bound") << l_strangers << qint64(1500000) << qint64(1 << 30) << 5 << QString();
        QTest::newRow("all a byte past the bound")
            << l_strangers << qint64(1499999) << qint64(1 << 30) << 4 << "Unfinished messages of all connections hold";
    }

    // Each stranger sends the start of a long message and stays: beyond the limits, those holding the
    // most are closed (exactly at a limit none is), and a peer sending whole messages is still heard.
    void UnfinishedMessagesAreBoundedInBytes()
    {
        QFETCH(QStringList, names);
        QFETCH(qint64, total);
        QFETCH(qint64, perUser);
        QFETCH(int, stillOpen);
        QFETCH(QString, line);
        // The limits are lowered in the messenger that all tests share, which is why the end of
        // this test puts the defaults back.
        mp_messenger->SetUnfinishedByteLimits(total, perUser);
        TestPeer l_strangers(QStringLiteral("strangers"));
        QList<int> l_links;
        for (const QString& l_name : names + QStringList{QStringLiteral("bob")})
            TestSupport::KnowAddress(l_name);
        for (const QString& l_name : names) {
            const int l_link = l_strangers.Connect(m_port, false);
            l_strangers.SendFrame(l_link, TestPeer::PeerInit(l_name.toUtf8(), "P"));
            l_links << l_link;
        }
        TestPeer l_bob(QStringLiteral("bob"));
        const int l_bobLink = l_bob.Connect(m_port, false);
        l_bob.SendFrame(l_bobLink, TestPeer::PeerInit("bob", "P"));
        // There is one record for each connection, not for each user: three of mallory and one of
        // bob make 4. Waiting for them means all have been identified before the unfinished
        // messages are sent.
        QTRY_COMPARE_WITH_TIMEOUT(Count("peer_socket"), size_t(names.size() + 1), kWaitMs);

        // Announces 1,000,000 bytes but sends 300,000, so the message stays unfinished. The four
        // length bytes are not part of the expected total.
        for (int l_link : l_links)
            l_strangers.Write(l_link, UInt32(1000000) + QByteArray(300000, 'h'));
        const auto OpenLinks = [&]() {
            return int(
                std::count_if(l_links.begin(), l_links.end(), [&](int i_link) { return l_strangers.IsOpen(i_link); }));
        };
        // Every byte sent is counted, of those still open.
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->UnfinishedBytes(), qint64(300000) * OpenLinks(), kWaitMs);
        // Gives the messenger time to close one connection too many, which the wait above would
        // not notice because it compares with whatever is still open.
        QTest::qWait(100);
        QCOMPARE(OpenLinks(), stillOpen);
        QVERIFY(mp_messenger->UnfinishedBytes() <= total);
        // A substring search, unlike HasLine, because the line goes on after the expected text.
        const auto Logged = [&](const QString& i_text) {
            return std::any_of(m_log.m_lines.begin(), m_log.m_lines.end(),
                               [&](const QString& i_line) { return i_line.contains(i_text); });
        };
        // At exactly the limit nothing may be closed, so no line of this kind may appear for
        // either bound.
        if (line.isEmpty())
            QVERIFY(!Logged(QStringLiteral("Unfinished messages of")));
        else
            QVERIFY(Logged(line));

        // Bob's message is complete and has to get through although others were closed for their
        // unfinished ones.
        l_bob.SendFrame(l_bobLink, Say("still here"));
        QTRY_VERIFY_WITH_TIMEOUT(HasLine(QStringLiteral("Received PM_SAY message from user bob")), kWaitMs);
        QVERIFY(l_bob.IsOpen(l_bobLink));
        mp_messenger->SetUnfinishedByteLimits(PeerMessenger::kMaxUnfinishedBytes,
                                              PeerMessenger::kMaxUnfinishedBytesPerUser);
    }

    // Announcing a length must not reserve memory for it: after a claim of 200,000 bytes with no
    // body, the receive buffers may hold at most 4,096. The claimed length has to be acceptable
    // for a handshake, since otherwise the connection would be closed at once and there would be
    // nothing to measure.
    void SilentStrangerCostsLittleAndExpires()
    {
        // The checks at the exact millisecond need a clock that moves when told to, and it has to
        // be in place before the connection is accepted and its time noted.
        TestClock l_clock;
        TestPeer l_peer(QStringLiteral("stranger"));
        const int l_link = l_peer.Connect(m_port, false);
        l_peer.Write(l_link, UInt32(200000));
        QTRY_COMPARE_WITH_TIMEOUT(Count("uninitialized_socket"), size_t(1), kWaitMs);
        // The record can appear before the four length bytes are read, so they get a moment to
        // arrive.
        QTest::qWait(50);

        QVERIFY2(mp_messenger->ReceiveBufferBytes() <= 4096,
                 qPrintable(QString::number(mp_messenger->ReceiveBufferBytes())));
        // Silent for exactly its time it stays; a millisecond more and it is closed.
        l_clock.AdvanceMilliseconds(PeerConnections::kUnidentifiedTimeoutMs);
        mp_messenger->EveryHalfMinute();
        QCOMPARE(Count("uninitialized_socket"), size_t(1));
        l_clock.AdvanceMilliseconds(1);
        mp_messenger->EveryHalfMinute();
        QCOMPARE(Count("uninitialized_socket"), size_t(0));
        QTRY_VERIFY_WITH_TIMEOUT(!l_peer.IsOpen(l_link), kWaitMs);
    }

    // The messages are sent before a connection exists and must wait in the queue. They share one
    // connection attempt, and go out after the init frame in the order they were sent.
    void QueuedMessagesArriveInOrderOverOneConnection()
    {
        // With false, bob does not answer the request relayed by the server, so the direct
        // connection is the only one and the link count of 1 is certain.
        std::unique_ptr<TestPeer> lp_bob = LoggedInPeer(false);
        QVERIFY(lp_bob);
        // Removes the frames of the login, so the counts below cover what the sends cause.
        mp_testServer->ClearFrames();

        for (const char* lp_text : {"one", "two", "three"}) {
            MemStream l_message = StreamOf(Say(lp_text));
            mp_messenger->SendMessage(QStringLiteral("bob"), l_message);
        }
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(18).size(), 1, kWaitMs);

        QTRY_COMPARE_WITH_TIMEOUT(lp_bob->MessageCount(), 4, kWaitMs);
        QCOMPARE(lp_bob->LinkCount(), 1);
        // Checked again after delivery, to catch a request that one of the later messages might
        // still have caused.
        QCOMPARE(mp_testServer->FramesWithCode(18).size(), 1);
        QCOMPARE(lp_bob->Messages(0),
                 QList<QByteArray>({TestPeer::PeerInit("alice", "P"), Say("one"), Say("two"), Say("three")}));
        QCOMPARE(Count("unsent_message"), size_t(0));

        // Over the open connection at once.
        MemStream l_next = StreamOf(Say("four"));
        // No new init frame is expected: the count rises by one, from 4 to 5, on the same link.
        mp_messenger->SendMessage(QStringLiteral("bob"), l_next);
        QTRY_COMPARE_WITH_TIMEOUT(lp_bob->MessageCount(), 5, kWaitMs);
        QCOMPARE(lp_bob->Messages(0).last(), Say("four"));
    }

    // A connection we open ourselves buffers no more of what its peer sends than one he opened: before,
    // its socket took whatever came, as fast as he sent it, however slowly the window read.
    void OurOwnConnectionBuffersItsShare()
    {
        std::unique_ptr<TestPeer> lp_bob = LoggedInPeer(false);
        QVERIFY(lp_bob);
        MemStream l_message = StreamOf(Say("hello"));
        mp_messenger->SendMessage(QStringLiteral("bob"), l_message);
        // Two messages are the init frame and the text, so our outgoing connection is fully set up
        // when its buffer is examined. The connection count is checked next because a single
        // connection is expected to get the largest share.
        QTRY_COMPARE_WITH_TIMEOUT(lp_bob->MessageCount(), 2, kWaitMs);
        QCOMPARE(mp_messenger->ConnectionCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->SocketBufferBound(), ReadBufferShares::kLargest, kWaitMs);
    }

    // The direct half cannot succeed because bob announces a port where nothing listens. He
    // answers the relayed request by dialling the client, and the queue must go out over that
    // connection.
    void RelayedAnswerCarriesTheQueue()
    {
        const quint16 l_refused = FreePort();
        std::unique_ptr<TestPeer> lp_bob = LoggedInPeer(true, l_refused);
        QVERIFY(lp_bob);

        for (const char* lp_text : {"one", "two", "three"}) {
            MemStream l_message = StreamOf(Say(lp_text));
            mp_messenger->SendMessage(QStringLiteral("bob"), l_message);
        }

        QTRY_COMPARE_WITH_TIMEOUT(lp_bob->MessageCount(), 3, kWaitMs);
        QCOMPARE(lp_bob->LinkCount(), 1);
        // Bob opened this link himself, so the client sends no init frame on it and the three
        // texts are all that bob receives.
        QVERIFY(!lp_bob->IsAccepted(0));
        // The answer went to the obfuscated port, so the queue came back obfuscated.
        QCOMPARE(lp_bob->Messages(0), QList<QByteArray>({Say("one"), Say("two"), Say("three")}));
        QVERIFY(PeerSocketOf("bob").IsConnected("is_obfuscated"));
        QVERIFY(HasLine(
            QStringLiteral("Found req, accepted obfuscated indirect connection to user bob, connection type P")));
    }

    // The opposite direction: bob asks through the server to be dialled, but his announced port
    // refuses. The client must then tell the server with code 1001, and leave no record of the
    // attempt behind.
    void RelayedRequestToARefusedPortIsReported()
    {
        const quint16 l_refused = FreePort();
        std::unique_ptr<TestPeer> lp_bob = LoggedInPeer(false, l_refused);
        QVERIFY(lp_bob);
        mp_testServer->ClearFrames();

        lp_bob->SendServerFrame(18, UInt32(77) + String("alice") + String("P"));

        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(1001).size(), 1, kWaitMs);
        // The report repeats bob's token and names him as the one to inform. The server passes it
        // on, as the last check of this test shows.
        QCOMPARE(mp_testServer->FramesWithCode(1001).first().payload, UInt32(77) + String("bob"));
        QCOMPARE(Count("peer_connection_request"), size_t(0));
        QCOMPARE(Count("peer_connection_request_socket"), size_t(0));
        QTRY_COMPARE_WITH_TIMEOUT(lp_bob->ServerFrames(1001).size(), 1, kWaitMs);
    }

    // Covers a dial that neither succeeds nor is refused. Without a time limit its records would
    // stay and bob would never hear that the attempt failed.
    void RelayedAnswerStillConnectingAfterAMinuteIsReported()
    {
        // A connection to it stays "connecting".
        FullBacklogListener l_stuck;
        QVERIFY(l_stuck.Listen());
        TestClock l_clock;
        std::unique_ptr<TestPeer> lp_bob = LoggedInPeer(false, l_stuck.Port());
        QVERIFY(lp_bob);
        mp_testServer->ClearFrames();

        lp_bob->SendServerFrame(18, UInt32(79) + String("alice") + String("P"));
        QTRY_COMPARE_WITH_TIMEOUT(Count("peer_connection_request_socket"), size_t(1), kWaitMs);
        // Long enough for a system that accepts or refuses despite the full queue to show it. The
        // dial is then no longer pending and there is no time-out to test, so the test is skipped.
        QTest::qWait(200);
        if (Count("peer_connection_request_socket") != 1)
            QSKIP("this system answers a full accept queue at once");

        l_clock.AdvanceSeconds(61);
        mp_messenger->EveryHalfMinute();

        // The records must be gone as soon as EveryHalfMinute returns. The report travels over a
        // socket and is therefore waited for.
        QCOMPARE(Count("peer_connection_request_socket"), size_t(0));
        QCOMPARE(Count("peer_connection_request"), size_t(0));
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(1001).size(), 1, kWaitMs);
        QCOMPARE(mp_testServer->FramesWithCode(1001).first().payload, UInt32(79) + String("bob"));
    }

    // The length alone must get the connection closed: no body is sent, so the messenger cannot be
    // waiting for the frame to fill up before it judges it.
    void HandshakeFrameHasASmallLimit()
    {
        TestPeer l_peer(QStringLiteral("stranger"));
        const int l_link = l_peer.Connect(m_port, false);

        l_peer.Write(l_link, UInt32(PeerMessenger::kMaxHandshakeLength + 1));

        QTRY_VERIFY_WITH_TIMEOUT(!l_peer.IsOpen(l_link), kWaitMs);
        QVERIFY(HasLine(
            QStringLiteral("Frame length %1 refused from 127.0.0.1").arg(PeerMessenger::kMaxHandshakeLength + 1)));
    }

    void RelayedRequestAnswered()
    {
        std::unique_ptr<TestPeer> lp_bob = LoggedInPeer(false);
        QVERIFY(lp_bob);
        MemStream l_queued = StreamOf(Say("waiting"));
        // While the relay is silent the client gets no address for bob, so the message stays
        // queued. Frames 3 and 18 show that both the address request and the relayed connection
        // request have been sent before bob makes his own.
        mp_relay->SetSilent(true);
        mp_testServer->ClearFrames();
        mp_messenger->SendMessage(QStringLiteral("bob"), l_queued);
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(3).size(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(18).size(), 1, kWaitMs);
        mp_relay->SetSilent(false);

        lp_bob->SendServerFrame(18, UInt32(78) + String("alice") + String("P"));

        // Bob listens on a plain port only: the answer goes there, unobfuscated, and carries the
        // queue. The address that came with the request also lets the waiting attempt dial bob.
        QTRY_VERIFY_WITH_TIMEOUT(lp_bob->LinkCount() >= 1 && lp_bob->Messages(0).size() == 2, kWaitMs);
        // Accepted by bob means that the client dialled him. It therefore identifies itself with
        // the token from his request, 78, instead of an init frame.
        QVERIFY(lp_bob->IsAccepted(0));
        QCOMPARE(lp_bob->Messages(0), QList<QByteArray>({TestPeer::IndirectAnswer(78), Say("waiting")}));
        QCOMPARE(Count("peer_connection_request"), size_t(0));
    }

    // The server gave the peer's address at a port where it no longer listens; the peer's own
    // request names the new port, and the answer goes there.
    void RelayedRequestDialsTheAddressItCarries()
    {
        const QString l_name = QStringLiteral("mover");
        std::unique_ptr<TestPeer> lp_peer = LoggedInPeer(false, FreePort(), l_name);
        QVERIFY(lp_peer);
        QVERIFY(KnowAddressFromTheServer(l_name));
        // Changed after the client learned the old port, so the client still holds the dead one
        // while the relay gives out the new one. 0x7f000001 is 127.0.0.1.
        mp_relay->SetUserAddress(l_name, 0x7f000001, lp_peer->Port(), 0);
        mp_testServer->ClearFrames();

        lp_peer->SendServerFrame(18, UInt32(80) + String("alice") + String("P"));

        QTRY_VERIFY_WITH_TIMEOUT(lp_peer->LinkCount() == 1 && !lp_peer->Messages(0).isEmpty(), kWaitMs);
        QCOMPARE(lp_peer->Messages(0).first(), TestPeer::IndirectAnswer(80));
        // A 1001 would mean that the answer was tried at the old port and reported as failed.
        QVERIFY(mp_testServer->FramesWithCode(1001).isEmpty());
    }

    // A direct dial to the known port fails: the client asks the server where the peer is now and
    // dials that, while the relayed half still waits.
    void FailedDirectDialAsksForTheAddressAgain()
    {
        const QString l_name = QStringLiteral("wanderer");
        std::unique_ptr<TestPeer> lp_peer = LoggedInPeer(false, FreePort(), l_name);
        QVERIFY(lp_peer);
        QVERIFY(KnowAddressFromTheServer(l_name));
        // The order matters: the client already has the old port, so its first dial fails, and the
        // address it asks for next is the working one.
        mp_relay->SetUserAddress(l_name, 0x7f000001, lp_peer->Port(), 0);
        mp_testServer->ClearFrames();

        mp_messenger->ConnectToUser(l_name, "P");

        QTRY_VERIFY_WITH_TIMEOUT(lp_peer->LinkCount() == 1 && !lp_peer->Messages(0).isEmpty(), kWaitMs);
        QVERIFY(lp_peer->IsAccepted(0));
        QCOMPARE(lp_peer->Messages(0).first(), TestPeer::PeerInit("alice", "P"));
        // The frames were cleared after the first lookup, so this single request is the one that
        // the failed dial caused.
        QCOMPARE(mp_testServer->FramesWithCode(3).size(), 1);
        QCOMPARE(mp_testServer->FramesWithCode(3).first().payload, String(l_name.toUtf8()));
        QTRY_VERIFY_WITH_TIMEOUT(PeerSocketOf(l_name).IsNotNull(), kWaitMs);
    }

    // The address the server gives again refuses too: one more address request in all, not a loop.
    void SecondFailedDialAsksForNoFurtherAddress()
    {
        const QString l_name = QStringLiteral("unreachable");
        std::unique_ptr<TestPeer> lp_peer = LoggedInPeer(false, FreePort(), l_name);
        QVERIFY(lp_peer);
        // Here the relay's address is left alone, so the second lookup returns the same dead port
        // and the second dial fails as well.
        QVERIFY(KnowAddressFromTheServer(l_name));
        mp_testServer->ClearFrames();

        mp_messenger->ConnectToUser(l_name, "P");

        const QString l_failed = QStringLiteral("Direct connection of type P to user %1 failed").arg(l_name);
        QTRY_COMPARE_WITH_TIMEOUT(m_log.m_lines.filter(l_failed).size(), 2, kWaitMs);
        // A request made now reaches the server behind any that the failures made.
        mp_server->GetUserAddress(QStringLiteral("marker"));
        // Counts address requests for one user by comparing the payload, which is just the name,
        // so that the marker and the real user are counted apart.
        const auto l_addressRequests = [this](const QString& i_user) {
            const QList<TestServer::Frame> l_frames = mp_testServer->FramesWithCode(3);
            return int(std::count_if(l_frames.begin(), l_frames.end(), [&i_user](const TestServer::Frame& i_frame) {
                return i_frame.payload == String(i_user.toUtf8());
            }));
        };
        // Frames on one connection arrive in order. Once the marker is there, any earlier request
        // for the user has arrived too, so the count of 1 below is final.
        QTRY_COMPARE_WITH_TIMEOUT(l_addressRequests(QStringLiteral("marker")), 1, kWaitMs);
        QCOMPARE(l_addressRequests(l_name), 1);
        QCOMPARE(m_log.m_lines.filter(l_failed).size(), 2);
    }

    // Bob both listens and answers relayed requests, so the direct and the relayed connection both
    // come up. The caller asked for one file connection and must be given exactly one.
    void FileConnectionMadeBothWaysIsDeliveredOnce()
    {
        std::unique_ptr<TestPeer> lp_bob = LoggedInPeer(true);
        QVERIFY(lp_bob);
        QSignalSpy l_accepted(mp_messenger.get(), &PeerMessenger::FileConnectionAccepted);

        mp_messenger->RequestFileConnectionToUser(QStringLiteral("bob"));

        // Both halves reach bob; one is delivered, the other closed.
        QTRY_COMPARE_WITH_TIMEOUT(lp_bob->LinkCount(), 2, kWaitMs);
        // Which of the two wins depends on timing, so the test accepts either one as the closed
        // link.
        QTRY_VERIFY_WITH_TIMEOUT(!lp_bob->IsOpen(0) || !lp_bob->IsOpen(1), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(l_accepted.count(), 1, kWaitMs);
        // A second delivery would have followed the first at once.
        QTest::qWait(100);
        QCOMPARE(l_accepted.count(), 1);
        QVERIFY(lp_bob->IsOpen(0) || lp_bob->IsOpen(1));
        delete l_accepted.first().at(1).value<QTcpSocket*>();
    }

    void QueuedMessageExpiresAfterFiveMinutesInAnyLocale()
    {
        const QLocale l_saved;
        // German writes decimals with a comma, so an expiry that depended on how the default
        // locale formats or reads numbers would show up here.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        TestClock l_clock;
        mp_relay->SetSilent(true);
        MemStream l_message = StreamOf(Say("late"));
        mp_messenger->SendMessage(QStringLiteral("carol"), l_message);
        QCOMPARE(Count("unsent_message"), size_t(1));

        l_clock.AdvanceSeconds(299);
        mp_messenger->EveryHalfMinute();
        // Kept in a variable and compared after the locale is restored: a failing QCOMPARE returns
        // at once and would leave the German locale to the tests that follow. The message must
        // survive 299 seconds and be gone at 301.
        const size_t l_after299 = Count("unsent_message");
        l_clock.AdvanceSeconds(2);
        mp_messenger->EveryHalfMinute();
        QLocale::setDefault(l_saved);

        QCOMPARE(l_after299, size_t(1));
        QCOMPARE(Count("unsent_message"), size_t(0));
    }

    // Two requests for the same user and type share one attempt, so one failure is reported, not
    // two. At 59 seconds it is still pending and at 61 it fails; the extra EveryHalfMinute shows
    // that the failure is not reported again.
    void AttemptWithoutAddressFailsOnceAfterAMinute()
    {
        TestClock l_clock;
        mp_relay->SetSilent(true);
        QSignalSpy l_failed(mp_messenger.get(), &PeerMessenger::ConnectionToUserFailed);

        mp_messenger->ConnectToUser(QStringLiteral("dave"), "P");
        mp_messenger->ConnectToUser(QStringLiteral("dave"), "P");
        l_clock.AdvanceSeconds(59);
        mp_messenger->EveryHalfMinute();
        QCOMPARE(l_failed.count(), 0);
        l_clock.AdvanceSeconds(2);
        mp_messenger->EveryHalfMinute();
        mp_messenger->EveryHalfMinute();

        QCOMPARE(l_failed.count(), 1);
        QCOMPARE(l_failed.first(), QList<QVariant>({QStringLiteral("dave"), QStringLiteral("P")}));
        QCOMPARE(Count("connect_to_peer_request"), size_t(0));
    }

    void IdleConnectionClosesAfterTwoMinutes()
    {
        TestClock l_clock;
        TestSupport::KnowAddress(QStringLiteral("bob"));
        TestPeer l_peer(QStringLiteral("bob"));
        const int l_link = l_peer.Connect(m_port, false);
        l_peer.SendFrame(l_link, TestPeer::PeerInit("bob", "P"));
        QTRY_VERIFY_WITH_TIMEOUT(PeerSocketOf("bob").IsNotNull(), kWaitMs);

        // Idle for exactly its time it stays; a millisecond more and it is closed.
        l_clock.AdvanceMilliseconds(MessagingConnections::kIdleTimeoutMs);
        mp_messenger->EveryHalfMinute();
        // Time for a wrongly closed connection to become visible at the peer, which learns of it
        // through the socket.
        QTest::qWait(50);
        QVERIFY(l_peer.IsOpen(l_link));
        QVERIFY(PeerSocketOf("bob").IsNotNull());

        l_clock.AdvanceMilliseconds(1);
        mp_messenger->EveryHalfMinute();
        QTRY_VERIFY_WITH_TIMEOUT(PeerSocketOf("bob").IsNull(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!l_peer.IsOpen(l_link), kWaitMs);
        QVERIFY(HasLine(QStringLiteral("Peer connection to user bob expired, closing.")));
    }

    // Each message takes 10,000,008 bytes, which still fits in a frame. Six of them, 60,000,048
    // bytes, are kept and the seventh would bring the queue to 70,000,056, so it is the new
    // message that is dropped and not an older one.
    void SendQueueIsBoundedInBytes()
    {
        // Without an address for erin nothing can be sent, so the queue can only grow.
        mp_relay->SetSilent(true);
        const QByteArray l_big = Say(QByteArray(10000000, 'q'));
        for (int l_index = 0; l_index < 7; ++l_index) {
            MemStream l_message = StreamOf(l_big);
            mp_messenger->SendMessage(QStringLiteral("erin"), l_message);
        }

        QCOMPARE(Count("unsent_message"), size_t(6));
        QVERIFY(HasLine(QStringLiteral("Send queue full, dropping PM_SAY message to user erin")));
    }

    void PortThatCannotBeBoundIsShownAndNotAnnounced()
    {
        QTcpServer l_occupant;
        // Port 0 lets the system choose a free port, which this server then holds so that the
        // messenger cannot bind it.
        QVERIFY(l_occupant.listen(QHostAddress::AnyIPv4, 0));
        // Made before DataLoaded, so a failure is counted whichever of the two following calls
        // reports it. One report in all is expected.
        QSignalSpy l_failed(mp_messenger.get(), &PeerMessenger::ListeningFailed);
        Settings::Write(SettingKey::ListeningPort, Value(int(l_occupant.serverPort())));
        mp_messenger->DataLoaded();
        mp_testServer->ClearFrames();

        mp_messenger->OnConnectedToServer();

        QCOMPARE(l_failed.count(), 1);
        QVERIFY(l_failed.first().first().toString().startsWith(QStringLiteral("Cannot listen on the plain port")));
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(2).size(), 1, kWaitMs);
        QCOMPARE(mp_testServer->FramesWithCode(2).first().payload, Int32(0) + Int32(1) + Int32(m_obfuscatedPort));

        // Puts the shared messenger back on its own port and announces it again; the last check
        // shows that listening recovers without a restart.
        Settings::Write(SettingKey::ListeningPort, Value(int(m_port)));
        mp_messenger->DataLoaded();
        mp_messenger->OnConnectedToServer();
        QCOMPARE(mp_messenger->ListeningPort(), m_port);
    }
};

// Provides a main with an event loop for sockets and timers but no GUI, so the tests run without a
// display. The moc file has to be included after it because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestPeerConnections)
#include "tst_PeerConnections.moc"
