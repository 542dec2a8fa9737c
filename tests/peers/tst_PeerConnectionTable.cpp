// The table of connections alone, with a recording handler and loopback sockets: frames cut at any
// byte, the handshake's length limit, a peer that closes, file tokens, the bounds on unfinished and
// unsent bytes, which connection may go for room, forgetting and expiry. How much a turn reads is
// tst_TurnReading's.
#include <QtTest>

#include "store/base/Clock.h"
#include "store/streams/FrameObfuscation.h"
#include "tests/peers/PeerConnectionsTesting.h"

#include <numeric>

namespace {

using namespace PeerConnectionsBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

constexpr quint32 kLoopback = 0x7F000001;
// An address none of the test's connections come from.
constexpr quint32 kElsewhere = 0x0A000001;

enum class State
{
    Unidentified,     // accepted, its handshake not come yet
    ClaimHeld,        // its handshake names a user the server is being asked about
    FileAwaitsToken,  // a file connection whose token has not come
    Identified,       // a messaging connection of bob
    Ours              // one of our own connections
};

}

Q_DECLARE_METATYPE(State)

class TestPeerConnectionTable final : public QObject, private PeerConnectionsTesting
{
    Q_OBJECT

private:
    QTcpSocket* InState(State i_state)
    {
        if (i_state == State::Ours) {
            QTcpSocket* const lp_socket = Connect().mp_ours;
            if (lp_socket != nullptr) {
                mp_connections->Watch(lp_socket);
                mp_connections->Open(lp_socket);
            }
            return lp_socket;
        }
        if (i_state == State::Identified)
            return Identified(QStringLiteral("bob"));
        QTcpSocket* const lp_socket = Stranger();
        if (lp_socket == nullptr || i_state == State::Unidentified)
            return lp_socket;
        HandshakeCame(lp_socket);
        if (i_state == State::FileAwaitsToken)
            mp_connections->IdentifyFile(lp_socket, QStringLiteral("bob"));
        else
            mp_connections->SetClaimHeld(lp_socket, true);
        return lp_socket;
    }

private slots:
    void initTestCase() { QVERIFY(Listen()); }

    void init() { MakeConnections(); }

    void cleanup() { ClearConnections(); }

    // A newcomer set aside by the listening port is read by Qt while he waits to be judged, before
    // anyone watches him: once taken in, what he sent is read without his sending more. Before, his
    // handshake waited unread until the unidentified connection was closed a minute later.
    void BytesThatCameBeforeItWasTakenInAreRead()
    {
        QTcpSocket* const lp_socket = Connect().mp_ours;
        QVERIFY(lp_socket != nullptr);
        const QByteArray l_handshake = Frame("handshake");
        QVERIFY(Write(lp_socket, l_handshake));
        QVERIFY(QTest::qWaitFor([&]() { return lp_socket->bytesAvailable() == l_handshake.size(); }, kWaitMs));
        // Taken in as the messenger takes in what the listening port announces.
        mp_connections->Watch(lp_socket);
        d["uninitialized_socket"]->NewItem(Value(lp_socket));
        mp_connections->TakeAccepted(lp_socket);
        QTRY_COMPARE_WITH_TIMEOUT(m_handler.MessagesOf(lp_socket), QList<QByteArray>{"handshake"}, kWaitMs);
    }

    void FramesCutAnywhereArriveWholeAndInOrder_data()
    {
        QTest::addColumn<bool>("obfuscated");
        QTest::addColumn<QList<int>>("cuts");

        // Three frames: 4+6, 4+12 and 4+300 bytes, 330 in all.
        QTest::newRow("one write") << false << QList<int>{};
        QTest::newRow("inside the first length") << false << QList<int>{2};
        QTest::newRow("between length and body") << false << QList<int>{4, 10};
        QTest::newRow("inside bodies") << false << QList<int>{7, 20, 100, 329};
        QTest::newRow("a frame and a half") << false << QList<int>{15, 30};
        QTest::newRow("byte by byte at first") << false << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9};
        QTest::newRow("obfuscated, inside the key") << true << QList<int>{2, 6};
        QTest::newRow("obfuscated, inside bodies") << true << QList<int>{9, 13, 31, 200};
    }

    // A frame reaches the handler once every byte of it has come, whatever the reads that brought
    // it, and the frames come in the order they were sent.
    void FramesCutAnywhereArriveWholeAndInOrder()
    {
        QFETCH(bool, obfuscated);
        QFETCH(QList<int>, cuts);
        const QList<QByteArray> l_messages = {"hello!", "second frame", QByteArray(300, 'z')};
        QByteArray l_stream;
        QList<int> l_ends;
        for (int l_index = 0; l_index < l_messages.size(); ++l_index) {
            const QByteArray l_frame = Frame(l_messages[l_index]);
            l_stream += obfuscated ? FrameObfuscation::Obfuscate(l_frame, 0x9E3779B9u + quint32(l_index)) : l_frame;
            l_ends.append(l_stream.size());
        }

        QTcpSocket* const lp_socket = Stranger(obfuscated);
        QVERIFY(lp_socket != nullptr);
        HandshakeCame(lp_socket);
        mp_connections->IdentifyMessaging(lp_socket, QStringLiteral("bob"));
        cuts.append(l_stream.size());
        int l_sent = 0;
        for (const int l_cut : cuts) {
            QVERIFY(Write(lp_socket, l_stream.mid(l_sent, l_cut - l_sent)));
            l_sent = l_cut;
            const int l_whole = static_cast<int>(
                std::count_if(l_ends.begin(), l_ends.end(), [l_sent](int i_end) { return i_end <= l_sent; }));
            // A frame misread shows as a refused length or a message too many.
            QTRY_VERIFY_WITH_TIMEOUT(
                m_handler.MessagesOf(lp_socket).size() >= l_whole || m_handler.IsDisposed(lp_socket), kWaitMs);
            QCOMPARE(m_handler.MessagesOf(lp_socket), l_messages.mid(0, l_whole));
        }
        QVERIFY(!m_handler.IsDisposed(lp_socket));
        QCOMPARE(mp_connections->UnfinishedBytes(), qint64(0));
    }

    void HandshakeLengthLimitHoldsUntilIdentified_data()
    {
        QTest::addColumn<bool>("identified");
        QTest::addColumn<quint32>("length");
        QTest::addColumn<bool>("passes");

        constexpr quint32 kHandshake = PeerConnections::kMaxHandshakeLength;
        QTest::newRow("stranger, the largest handshake") << false << kHandshake << true;
        QTest::newRow("stranger, one byte more") << false << kHandshake + 1 << false;
        QTest::newRow("stranger, the largest message") << false << FrameSplitter::kMaxFrameLength << false;
        QTest::newRow("identified, one byte over a handshake") << true << kHandshake + 1 << true;
        QTest::newRow("identified, one byte over any frame") << true << FrameSplitter::kMaxFrameLength + 1 << false;
    }

    // A stranger's first frame is a handshake and small; once the handshake has identified the
    // connection, the next frame in the same write may be as large as any message.
    void HandshakeLengthLimitHoldsUntilIdentified()
    {
        QFETCH(bool, identified);
        QFETCH(quint32, length);
        QFETCH(bool, passes);

        QTcpSocket* const lp_socket = Stranger();
        QVERIFY(lp_socket != nullptr);
        const QByteArray l_handshake = "handshake";
        m_handler.m_onMessage = [&](QTcpSocket* ip_socket, const QByteArray& i_message) {
            if (i_message == l_handshake) {
                HandshakeCame(ip_socket);
                mp_connections->IdentifyMessaging(ip_socket, QStringLiteral("bob"));
            }
            return true;
        };
        QByteArray l_bytes = identified ? Frame(l_handshake) : QByteArray();
        // A refused length is refused before any byte of its body is taken; a few are sent, which a
        // length wrongly let through would count as unfinished.
        l_bytes += LengthOf(length) + QByteArray(passes ? int(length) : 10, 'm');
        QVERIFY(Write(lp_socket, l_bytes));

        const int l_messages = identified ? 2 : 1;
        if (passes) {
            QTRY_VERIFY_WITH_TIMEOUT(
                m_handler.MessagesOf(lp_socket).size() == l_messages || m_handler.IsDisposed(lp_socket), kWaitMs);
            QCOMPARE(m_handler.MessagesOf(lp_socket).size(), l_messages);
            QCOMPARE(m_handler.MessagesOf(lp_socket).last().size(), int(length));
            QVERIFY(!m_handler.IsDisposed(lp_socket));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_handler.IsDisposed(lp_socket) || mp_connections->UnfinishedBytes() > 0, kWaitMs);
        QVERIFY(m_handler.IsDisposed(lp_socket));
        QCOMPARE(m_handler.MessagesOf(lp_socket).size(), l_messages - 1);
        QVERIFY(!mp_connections->Contains(lp_socket));
        QCOMPARE(mp_connections->UnfinishedBytes(), qint64(0));
    }

    // A message the handler refuses closes the connection: nothing after it is handed over.
    void RefusedMessageClosesTheConnection()
    {
        QTcpSocket* const lp_socket = Identified(QStringLiteral("bob"));
        QVERIFY(lp_socket != nullptr);
        m_handler.m_onMessage = [](QTcpSocket*, const QByteArray& i_message) { return i_message != "refused"; };
        QVERIFY(Write(lp_socket, Frame("first") + Frame("refused") + Frame("third")));
        QTRY_VERIFY_WITH_TIMEOUT(m_handler.IsDisposed(lp_socket) || m_handler.MessagesOf(lp_socket).size() == 3,
                                 kWaitMs);
        QVERIFY(m_handler.IsDisposed(lp_socket));
        QCOMPARE(m_handler.MessagesOf(lp_socket), (QList<QByteArray>{"first", "refused"}));
        QVERIFY(!mp_connections->Contains(lp_socket));
    }

    void PeerThatClosesIsReadToTheEnd_data()
    {
        QTest::addColumn<bool>("readAsBytesCome");
        QTest::addColumn<int>("messages");
        QTest::addColumn<QByteArray>("unfinished");

        const int l_turns = 3 * PeerConnections::kMaxMessagesPerTurn + 5;
        QTest::newRow("read as they come") << true << 5 << QByteArray();
        QTest::newRow("all waiting at the close") << false << 5 << QByteArray();
        QTest::newRow("several turns waiting at the close") << false << l_turns << QByteArray();
        QTest::newRow("nothing sent") << false << 0 << QByteArray();
        QTest::newRow("a frame left unfinished") << false << 7 << LengthOf(100) + "half";
        QTest::newRow("a length left unfinished") << true << 7 << QByteArray("\x10\x00", 2);
    }

    // A peer that sends and closes at once has every whole message it sent handled, in order; then
    // the connection goes, and an unfinished frame is never handed over.
    void PeerThatClosesIsReadToTheEnd()
    {
        QFETCH(bool, readAsBytesCome);
        QFETCH(int, messages);
        QFETCH(QByteArray, unfinished);

        Link& l_link = Connect();
        QTcpSocket* const lp_socket = l_link.mp_ours;
        QVERIFY(lp_socket != nullptr);
        if (readAsBytesCome)
            mp_connections->Watch(lp_socket);
        else
            mp_connections->WatchClosing(lp_socket);
        mp_connections->TakeAccepted(lp_socket);
        HandshakeCame(lp_socket);
        mp_connections->IdentifyMessaging(lp_socket, QStringLiteral("bob"));

        QByteArray l_bytes;
        QList<QByteArray> l_expected;
        for (int l_index = 0; l_index < messages; ++l_index) {
            l_expected.append(Numbered(l_index));
            l_bytes += Frame(l_expected.last());
        }
        QVERIFY(Write(lp_socket, l_bytes + unfinished));
        l_link.mp_peer->disconnectFromHost();

        QTRY_VERIFY_WITH_TIMEOUT(m_handler.IsDisposed(lp_socket), kWaitMs);
        QCOMPARE(m_handler.MessagesOf(lp_socket), l_expected);
        // Disposed of once its last message was handled, never before.
        const auto l_disposed =
            std::find_if(m_handler.m_events.begin(), m_handler.m_events.end(),
                         [](const auto& i_event) { return i_event.m_kind == RecordingHandler::Kind::Disposed; });
        QCOMPARE(int(l_disposed - m_handler.m_events.begin()), messages);
        QVERIFY(!mp_connections->Contains(lp_socket));
        QCOMPARE(mp_connections->UnfinishedBytes(), qint64(0));
    }

    void FileTokenReachesItsTaker_data()
    {
        QTest::addColumn<QByteArray>("withHandshake");
        QTest::addColumn<QByteArray>("later");
        QTest::addColumn<bool>("peerCloses");
        QTest::addColumn<bool>("tokenComes");

        const QByteArray l_token("\x78\x56\x34\x12", 4);
        QTest::newRow("with the handshake") << l_token << QByteArray() << false << true;
        QTest::newRow("with the handshake and more") << l_token + "file bytes" << QByteArray() << false << true;
        QTest::newRow("split") << l_token.left(1) << l_token.mid(1) + "file bytes" << false << true;
        QTest::newRow("half, then the peer closes") << l_token.left(2) << QByteArray() << true << false;
    }

    // A file connection's four bytes after its handshake are its token: they reach OnFileToken with
    // the user named, and what follows stays in the socket for whoever takes the connection.
    void FileTokenReachesItsTaker()
    {
        QFETCH(QByteArray, withHandshake);
        QFETCH(QByteArray, later);
        QFETCH(bool, peerCloses);
        QFETCH(bool, tokenComes);

        QTcpSocket* const lp_socket = Stranger();
        QVERIFY(lp_socket != nullptr);
        const QPointer<QTcpSocket> l_socket(lp_socket);
        m_handler.m_onMessage = [&](QTcpSocket* ip_socket, const QByteArray&) {
            HandshakeCame(ip_socket);
            mp_connections->IdentifyFile(ip_socket, QStringLiteral("bob"));
            return true;
        };
        QVERIFY(Write(lp_socket, Frame("file handshake") + withHandshake));
        QTRY_COMPARE_WITH_TIMEOUT(m_handler.MessagesOf(lp_socket).size(), 1, kWaitMs);
        if (!later.isEmpty()) {
            // The part of the token that came waits in the socket for the rest.
            QTRY_COMPARE_WITH_TIMEOUT(lp_socket->bytesAvailable(), qint64(withHandshake.size()), kWaitMs);
            QCOMPARE(m_handler.CountOf(RecordingHandler::Kind::FileToken), 0);
            QVERIFY(Write(lp_socket, later));
        }
        if (peerCloses)
            PeerEndOf(lp_socket)->disconnectFromHost();

        if (!tokenComes) {
            QTRY_VERIFY_WITH_TIMEOUT(m_handler.IsDisposed(lp_socket), kWaitMs);
            QCOMPARE(m_handler.CountOf(RecordingHandler::Kind::FileToken), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_handler.CountOf(RecordingHandler::Kind::FileToken), 1, kWaitMs);
        const RecordingHandler::Event& l_token =
            *std::find_if(m_handler.m_events.begin(), m_handler.m_events.end(),
                          [](const auto& i_event) { return i_event.m_kind == RecordingHandler::Kind::FileToken; });
        QCOMPARE(l_token.mp_socket, lp_socket);
        QCOMPARE(l_token.m_user, QStringLiteral("bob"));
        QCOMPARE(l_token.m_token, 0x12345678u);
        QCOMPARE(m_handler.MessagesOf(lp_socket).size(), 1);
        QVERIFY(!mp_connections->Contains(lp_socket));
        const QByteArray l_rest = (withHandshake + later).mid(4);
        QTRY_COMPARE_WITH_TIMEOUT(lp_socket->bytesAvailable(), qint64(l_rest.size()), kWaitMs);
        QCOMPARE(lp_socket->readAll(), l_rest);
        QVERIFY(l_socket);
    }

    void UnfinishedBytesCloseTheLargestHolder_data()
    {
        // The connections: two of bob, one of carol and a stranger that has not said who it is.
        QTest::addColumn<qint64>("perUser");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QList<qint64>>("held");
        QTest::addColumn<int>("sender");
        QTest::addColumn<qint64>("more");
        QTest::addColumn<int>("closed");

        const qint64 l_plenty = 1 << 20;
        QTest::newRow("user's share: his largest goes, not the sender")
            << qint64(1000) << l_plenty << QList<qint64>{200, 700, 900, 0} << 0 << qint64(200) << 1;
        QTest::newRow("user's share: the sender when it holds the most")
            << qint64(1000) << l_plenty << QList<qint64>{600, 300, 900, 0} << 0 << qint64(200) << 0;
        QTest::newRow("total: the largest of anyone's goes")
            << l_plenty << qint64(2000) << QList<qint64>{300, 200, 900, 500} << 1 << qint64(200) << 2;
        QTest::newRow("total: a stranger holding the most goes")
            << l_plenty << qint64(2000) << QList<qint64>{300, 200, 400, 900} << 0 << qint64(300) << 3;
        QTest::newRow("both limits reached, not passed")
            << qint64(1000) << qint64(2400) << QList<qint64>{300, 300, 900, 800} << 2 << qint64(100) << -1;
        QTest::newRow("a stranger has no user's share")
            << qint64(500) << l_plenty << QList<qint64>{0, 0, 0, 400} << 3 << qint64(400) << -1;
    }

    // Bytes of messages still arriving are bounded per user and in all: past either, the
    // connection holding the most of them (of that user, or of anyone) is closed, and the totals
    // keep only what the others hold.
    void UnfinishedBytesCloseTheLargestHolder()
    {
        QFETCH(qint64, perUser);
        QFETCH(qint64, total);
        QFETCH(QList<qint64>, held);
        QFETCH(int, sender);
        QFETCH(qint64, more);
        QFETCH(int, closed);

        mp_connections->SetUnfinishedByteLimits(total, perUser);
        const QStringList l_users = {"bob", "bob", "carol", QString()};
        std::vector<QTcpSocket*> l_sockets;
        for (const QString& l_user : l_users) {
            l_sockets.push_back(l_user.isEmpty() ? Stranger() : Identified(l_user));
            QVERIFY(l_sockets.back() != nullptr);
        }
        // Each announces a message far longer than it sends.
        qint64 l_sum = 0;
        for (int l_index = 0; l_index < l_users.size(); ++l_index) {
            if (held[l_index] == 0)
                continue;
            QVERIFY(Write(l_sockets[l_index], LengthOf(100000) + QByteArray(int(held[l_index]), 'u')));
            l_sum += held[l_index];
            QTRY_COMPARE_WITH_TIMEOUT(mp_connections->UnfinishedBytes(), l_sum, kWaitMs);
        }
        QCOMPARE(m_handler.CountOf(RecordingHandler::Kind::Disposed), 0);

        if (held[sender] == 0)
            QVERIFY(Write(l_sockets[sender], LengthOf(100000)));
        QVERIFY(Write(l_sockets[sender], QByteArray(int(more), 'u')));
        const qint64 l_reached = l_sum + more;
        held[sender] += more;
        if (closed >= 0)
            held[closed] = 0;
        const qint64 l_left = std::accumulate(held.begin(), held.end(), qint64(0));
        const auto OtherClosed = [&]() {
            for (int l_index = 0; l_index < l_users.size(); ++l_index)
                if (l_index != closed && m_handler.IsDisposed(l_sockets[l_index]))
                    return true;
            return false;
        };
        // The limits hold whenever bytes are counted: once all came, the total is what the others
        // hold, or everything when nothing closed.
        QTRY_VERIFY_WITH_TIMEOUT(mp_connections->UnfinishedBytes() == l_left ||
                                     mp_connections->UnfinishedBytes() == l_reached || OtherClosed(),
                                 kWaitMs);
        QCOMPARE(mp_connections->UnfinishedBytes(), l_left);
        for (int l_index = 0; l_index < l_users.size(); ++l_index)
            QCOMPARE(m_handler.IsDisposed(l_sockets[l_index]), l_index == closed);
        QCOMPARE(mp_connections->UnfinishedBytesOf(QStringLiteral("bob")), held[0] + held[1]);
        QCOMPARE(mp_connections->UnfinishedBytesOf(QStringLiteral("carol")), held[2]);
    }

    void UnsentBytesCloseTheLargestHolder_data()
    {
        QTest::addColumn<QList<int>>("unsent");
        QTest::addColumn<int>("checked");
        QTest::addColumn<int>("closed");

        // Limits: 100,000 bytes on one connection, 120,000 on all.
        QTest::newRow("one connection over its own limit") << QList<int>{100001, 0, 0} << 0 << 0;
        QTest::newRow("one connection at its own limit") << QList<int>{100000, 0, 0} << 0 << -1;
        QTest::newRow("all over: the largest goes, not the one checked") << QList<int>{30000, 70000, 30000} << 2 << 1;
        QTest::newRow("all at the limit") << QList<int>{30000, 60000, 30000} << 2 << -1;
    }

    // Bytes written that a peer does not take are bounded per connection and in all; past either,
    // the connection holding the most is closed with what waits on it.
    void UnsentBytesCloseTheLargestHolder()
    {
        QFETCH(QList<int>, unsent);
        QFETCH(int, checked);
        QFETCH(int, closed);

        mp_connections->SetUnsentByteLimits(100000, 120000);
        std::vector<QTcpSocket*> l_sockets;
        for (int l_index = 0; l_index < unsent.size(); ++l_index) {
            l_sockets.push_back(Identified(QStringLiteral("user%1").arg(l_index)));
            QVERIFY(l_sockets.back() != nullptr);
        }
        // Written with no turn of the event loop between: all of it still waits in the sockets. Each
        // write is checked, as the messenger checks each message it writes (the counts are running
        // sums, told of each write); the one checked last tips the total over.
        for (int l_index = 0; l_index < unsent.size(); ++l_index) {
            QCOMPARE(l_sockets[l_index]->write(QByteArray(unsent[l_index], 'w')), qint64(unsent[l_index]));
            mp_connections->EnforceUnsentLimits(l_sockets[l_index]);
        }
        if (mp_connections->Contains(l_sockets[checked]))
            mp_connections->EnforceUnsentLimits(l_sockets[checked]);
        for (int l_index = 0; l_index < unsent.size(); ++l_index) {
            QCOMPARE(m_handler.IsDisposed(l_sockets[l_index]), l_index == closed);
            QCOMPARE(mp_connections->Contains(l_sockets[l_index]), l_index != closed);
        }
    }

    void UnsentBytesGiveWayByAddressShare_data()
    {
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<int>("friendBytes");
        QTest::addColumn<int>("neighbourBytes");
        QTest::addColumn<QList<int>>("crowd");
        QTest::addColumn<int>("addresses");
        QTest::addColumn<bool>("friendClosed");
        QTest::addColumn<int>("crowdClosed");

        // The friend at 127.0.0.2, alone at his address; the crowd's connections dealt in turn among
        // its addresses from 127.0.0.3 on, a name for each address; a neighbour beside the crowd at its
        // first address, under a name of his own.
        QTest::newRow("the friend exactly at his share")
            << qint64(120000) << 60000 << 0 << QList<int>{20001, 20000, 20000} << 1 << false << 1;
        QTest::newRow("the friend a byte past his share")
            << qint64(120000) << 60001 << 0 << QList<int>{20000, 20000, 20000} << 1 << true << 0;
        // Each above the level of 50,000 by as much: one goes, the largest, and that is enough.
        QTest::newRow("two addresses equally over")
            << qint64(120000) << 20000 << 0 << QList<int>{40000, 35000, 30000, 35000} << 2 << false << 1;
        // The crowd's address is above its share of 60,000, and of it the crowd's name above its part.
        QTest::newRow("a neighbour at the crowd's address")
            << qint64(100000) << 40000 << 10000 << QList<int>{20000, 20000, 20000} << 1 << false << 1;
        // The level is 31,666: the friend's 25,000 on one connection is more than any one of theirs, and
        // stays; 284 of theirs go to bring the 205,000 within the bound, 8 a turn (or fewer, once the
        // system has taken their bytes).
        QTest::newRow("a friend below his share beside 600 connections")
            << qint64(120000) << 25000 << 0 << QVector<int>(600, 300).toList() << 3 << false << 284;
    }

    // Past the bound of unsent bytes in all, the address furthest above its share gives way, not the
    // connection holding the most: a friend fetching a large answer (his one connection holding more
    // than any one of a crowd's) stays while he is within his share, and so does a neighbour at a
    // crowd's address within his name's part of it. Before, the friend's connection was the one closed.
    void UnsentBytesGiveWayByAddressShare()
    {
        QFETCH(qint64, bound);
        QFETCH(int, friendBytes);
        QFETCH(int, neighbourBytes);
        QFETCH(QList<int>, crowd);
        QFETCH(int, addresses);
        QFETCH(bool, friendClosed);
        QFETCH(int, crowdClosed);

        mp_connections->SetUnsentByteLimits(1 << 30, bound);
        const auto Address = [](int i_last) { return QHostAddress(kLoopback + quint32(i_last) - 1); };
        QTcpSocket* const lp_friend = Identified(QStringLiteral("friend"), Address(2));
        QVERIFY(lp_friend != nullptr);
        QTcpSocket* lp_neighbour = nullptr;
        if (neighbourBytes > 0) {
            lp_neighbour = Identified(QStringLiteral("neighbour"), Address(3));
            QVERIFY(lp_neighbour != nullptr);
        }
        std::vector<QTcpSocket*> l_crowd;
        for (int l_index = 0; l_index < crowd.size(); ++l_index) {
            const int l_address = l_index % addresses;
            l_crowd.push_back(Identified(QStringLiteral("crowd%1").arg(l_address), Address(3 + l_address)));
            QVERIFY(l_crowd.back() != nullptr);
        }
        // Written with no turn of the event loop between: all of it still waits in the sockets. The
        // friend's, written last, tips the total over.
        // Each write is checked, as the messenger checks each message it writes: the crowd's own
        // writes past the bound send some of it first.
        const auto WriteAndCheck = [this](QTcpSocket* ip_socket, int i_bytes, char i_fill) {
            if (ip_socket->write(QByteArray(i_bytes, i_fill)) != i_bytes)
                return false;
            mp_connections->EnforceUnsentLimits(ip_socket);
            return true;
        };
        for (int l_index = 0; l_index < crowd.size(); ++l_index)
            QVERIFY(WriteAndCheck(l_crowd[size_t(l_index)], crowd[l_index], 'c'));
        if (lp_neighbour != nullptr)
            QVERIFY(WriteAndCheck(lp_neighbour, neighbourBytes, 'n'));
        QVERIFY(WriteAndCheck(lp_friend, friendBytes, 'f'));

        QCOMPARE(m_handler.IsDisposed(lp_friend), friendClosed);
        if (lp_neighbour != nullptr)
            QVERIFY(!m_handler.IsDisposed(lp_neighbour));
        qint64 l_left = friendClosed ? 0 : friendBytes;
        l_left += neighbourBytes;
        int l_closed = 0;
        for (int l_index = 0; l_index < crowd.size(); ++l_index) {
            if (m_handler.IsDisposed(l_crowd[size_t(l_index)]))
                ++l_closed;
            else
                l_left += crowd[l_index];
        }
        // A turn closes a few; the rest on the next turns, while they still stand above their share.
        QCOMPARE(l_closed, std::min(crowdClosed, PeerConnections::kMaxUnsentClosesPerTurn));
        QVERIFY(crowdClosed > PeerConnections::kMaxUnsentClosesPerTurn || l_left <= bound);
        // The running sum is what those left hold, nothing of those closed.
        QCOMPARE(mp_connections->UnsentBytes(), l_left);
        QTRY_VERIFY_WITH_TIMEOUT(mp_connections->UnsentBytes() <= bound, kWaitMs);
        QCOMPARE(m_handler.IsDisposed(lp_friend), friendClosed);
        if (lp_neighbour != nullptr)
            QVERIFY(!m_handler.IsDisposed(lp_neighbour));
    }

    // The running sum of unsent bytes follows each connection as its bytes leave (the system takes
    // them, its peer reads them): a friend whose large answer went out counts for nothing later, and
    // a crowd's writes past the bound send the crowd's own, not his. Before the sum followed them, the
    // friend's 60,000 written would have been counted on.
    void UnsentBytesTakenCountNoMore()
    {
        mp_connections->SetUnsentByteLimits(1 << 30, 100000);
        const auto Address = [](int i_last) { return QHostAddress(kLoopback + quint32(i_last) - 1); };
        QTcpSocket* const lp_friend = Identified(QStringLiteral("friend"), Address(2));
        QTcpSocket* const lp_crowd = Identified(QStringLiteral("crowd"), Address(3));
        QTcpSocket* const lp_crowdAgain = Identified(QStringLiteral("crowd"), Address(3));
        QVERIFY(lp_friend != nullptr && lp_crowd != nullptr && lp_crowdAgain != nullptr);
        QCOMPARE(lp_friend->write(QByteArray(60000, 'f')), qint64(60000));
        mp_connections->EnforceUnsentLimits(lp_friend);
        QCOMPARE(mp_connections->UnsentBytes(), qint64(60000));
        QTRY_COMPARE_WITH_TIMEOUT(mp_connections->UnsentBytes(), qint64(0), kWaitMs);

        // Written with no turn of the event loop between, each checked: the second tips the total over.
        QCOMPARE(lp_crowd->write(QByteArray(60000, 'c')), qint64(60000));
        mp_connections->EnforceUnsentLimits(lp_crowd);
        QCOMPARE(lp_crowdAgain->write(QByteArray(40001, 'c')), qint64(40001));
        mp_connections->EnforceUnsentLimits(lp_crowdAgain);
        QVERIFY(!m_handler.IsDisposed(lp_friend));
        QVERIFY(m_handler.IsDisposed(lp_crowd));
        QVERIFY(!m_handler.IsDisposed(lp_crowdAgain));
        QCOMPARE(mp_connections->UnsentBytes(), qint64(40001));
    }

    void UnsentBytesOfAConnectionWaitedOnStay_data()
    {
        QTest::addColumn<bool>("waitedOn");
        QTest::addColumn<bool>("friendClosed");
        // Bound 100,000: the friend's 70,000 is above the level of 50,000, the crowd's 40,000 below it.
        QTest::newRow("the user waits on the friend: kept, and nobody else is above") << true << false;
        QTest::newRow("nobody waits on him: the friend goes") << false << true;
    }

    // A connection the user's own work comes to wait on after it was written to is kept from then on,
    // though it holds more than its share; without it nobody above his share would stay.
    void UnsentBytesOfAConnectionWaitedOnStay()
    {
        QFETCH(bool, waitedOn);
        QFETCH(bool, friendClosed);
        mp_connections->SetUnsentByteLimits(1 << 30, 100000);
        const auto Address = [](int i_last) { return QHostAddress(kLoopback + quint32(i_last) - 1); };
        QTcpSocket* const lp_friend = Identified(QStringLiteral("friend"), Address(2));
        QTcpSocket* const lp_crowd = Identified(QStringLiteral("crowd"), Address(3));
        QVERIFY(lp_friend != nullptr && lp_crowd != nullptr);
        QCOMPARE(lp_friend->write(QByteArray(70000, 'f')), qint64(70000));
        mp_connections->EnforceUnsentLimits(lp_friend);
        mp_connections->SetWaitedOn(lp_friend, waitedOn);
        QCOMPARE(lp_crowd->write(QByteArray(40000, 'c')), qint64(40000));
        mp_connections->EnforceUnsentLimits(lp_crowd);
        QCOMPARE(m_handler.IsDisposed(lp_friend), friendClosed);
        QVERIFY(!m_handler.IsDisposed(lp_crowd));
    }

    void EndingLetsEveryPartGoOnce_data()
    {
        QTest::addColumn<bool>("evicted");
        QTest::newRow("ended") << false;
        QTest::newRow("evicted: what waits to be written goes with it") << true;
    }

    // However a socket of ours is asked to end, every part lets it go before it closes, so its close
    // tells nobody and it ends once; an evicted one is aborted at once, its unsent bytes dropped.
    void EndingLetsEveryPartGoOnce()
    {
        QFETCH(bool, evicted);
        QTcpSocket* const lp_socket = Identified(QStringLiteral("bob"));
        QVERIFY(lp_socket != nullptr);
        mp_connections->Adopt(lp_socket);
        QObject l_watcher;
        int l_told = 0;
        QObject::connect(lp_socket, &QTcpSocket::disconnected, &l_watcher, [&l_told]() { ++l_told; });
        mp_connections->AddWatcher(&l_watcher);
        const QPointer<QTcpSocket> l_alive(lp_socket);
        QCOMPARE(lp_socket->write(QByteArray(4 * 1024 * 1024, 'w')), qint64(4 * 1024 * 1024));

        if (evicted)
            mp_connections->Evict(lp_socket, QStringLiteral("Evicted by the test"));
        else
            mp_connections->End(lp_socket);
        QCOMPARE(m_handler.CountOf(RecordingHandler::Kind::Disposed, lp_socket), evicted ? 1 : 0);
        QCOMPARE(m_handler.CountOf(RecordingHandler::Kind::Forgotten, lp_socket), 1);
        QCOMPARE(l_told, 0);
        QVERIFY(!mp_connections->Contains(lp_socket));
        QVERIFY(!mp_connections->Owns(lp_socket));
        if (evicted) {
            QCOMPARE(lp_socket->state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(lp_socket->bytesToWrite(), qint64(0));
        }
        QTRY_VERIFY_WITH_TIMEOUT(l_alive.isNull(), kWaitMs);
        QCOMPARE(l_told, 0);
        QCOMPARE(m_handler.CountOf(RecordingHandler::Kind::Disposed), evicted ? 1 : 0);
    }

    void RoomForClosesOnlyWhatMayGo_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("needed");
        QTest::addColumn<bool>("closable");
        QTest::addColumn<QStringList>("asked");

        const QStringList l_none;
        const QStringList l_bob = {"bob"};
        QTest::newRow("unidentified") << State::Unidentified << true << true << l_none;
        QTest::newRow("its claim held") << State::ClaimHeld << true << true << l_none;
        QTest::newRow("file awaiting its token") << State::FileAwaitsToken << true << true << l_none;
        QTest::newRow("identified and needed") << State::Identified << true << false << l_bob;
        QTest::newRow("identified and not needed") << State::Identified << false << true << l_bob;
        QTest::newRow("ours, not needed") << State::Ours << false << false << l_none;
    }

    // At the cap, a stranger's connection goes for a newcomer when it has earned nothing yet (not
    // said who it is, or waits for the server) or carries nothing the user waits for; our own never.
    void RoomForClosesOnlyWhatMayGo()
    {
        QFETCH(State, state);
        QFETCH(bool, needed);
        QFETCH(bool, closable);
        QFETCH(QStringList, asked);

        QTcpSocket* const lp_socket = InState(state);
        QVERIFY(lp_socket != nullptr);
        if (needed)
            m_handler.m_needed.insert(lp_socket);
        mp_connections->Admission().SetCap(2);
        QVERIFY(mp_connections->RoomFor(kElsewhere).m_admit);
        mp_connections->Admission().SetCap(1);

        const ConnectionAdmission::Decision l_decision = mp_connections->RoomFor(kElsewhere);
        QVERIFY(!l_decision.m_admit);
        QCOMPARE(l_decision.m_close, closable ? static_cast<ConnectionAdmission::Connection>(lp_socket) : nullptr);
        if (closable)
            QCOMPARE(l_decision.m_address, kLoopback);
        QCOMPARE(m_handler.m_askedNeeded, asked);
    }

    // The facts the admission policy ranks by follow what was read: among an address's connections
    // that have not said who they are, one that has begun to speak stays while a silent one goes.
    void SilentStrangerGoesBeforeOneThatSpoke()
    {
        constexpr int kBound = 8;
        mp_connections->Admission().SetUnidentifiedBound(kBound);
        std::vector<QTcpSocket*> l_sockets;
        for (int l_index = 0; l_index < kBound; ++l_index) {
            l_sockets.push_back(Stranger());
            QVERIFY(l_sockets.back() != nullptr);
        }
        // Taken in two accept turns ago: read by now.
        mp_connections->Admission().NextTurn();
        mp_connections->Admission().NextTurn();
        QCOMPARE(mp_connections->RoomFor(kLoopback).m_close,
                 static_cast<ConnectionAdmission::Connection>(l_sockets[0]));
        // Part of a handshake from the oldest.
        QVERIFY(Write(l_sockets[0], LengthOf(50) + "abc"));
        QTRY_COMPARE_WITH_TIMEOUT(mp_connections->UnfinishedBytes(), qint64(3), kWaitMs);

        const ConnectionAdmission::Decision l_decision = mp_connections->RoomFor(kLoopback);
        QCOMPARE(l_decision.m_rule, ConnectionAdmission::Rule::Unidentified);
        QCOMPARE(l_decision.m_close, static_cast<ConnectionAdmission::Connection>(l_sockets[1]));
        QCOMPARE(mp_connections->UnidentifiedCount(), kBound);
    }

    void ForgetLeavesNothingBehind_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QByteArray>("sent");

        QTest::newRow("silent stranger") << State::Unidentified << QByteArray();
        QTest::newRow("stranger amid its handshake") << State::Unidentified << LengthOf(50) + "abc";
        QTest::newRow("claim held") << State::ClaimHeld << QByteArray();
        QTest::newRow("file awaiting its token") << State::FileAwaitsToken << QByteArray();
        QTest::newRow("identified amid a message") << State::Identified << LengthOf(5000) + QByteArray(700, 'x');
        QTest::newRow("ours amid a message") << State::Ours << LengthOf(5000) + QByteArray(700, 'x');
    }

    // Forgetting a connection tells the handler once, and takes it out of every count: the table,
    // the admission policy (which would otherwise name a deleted socket for closing) and the
    // unfinished bytes of its user and of all.
    void ForgetLeavesNothingBehind()
    {
        QFETCH(State, state);
        QFETCH(QByteArray, sent);

        QTcpSocket* const lp_keeper = Identified(QStringLiteral("carol"));
        QVERIFY(lp_keeper != nullptr);
        QTcpSocket* const lp_socket = InState(state);
        QVERIFY(lp_socket != nullptr);
        const int l_count = mp_connections->Count();
        const int l_admitted = mp_connections->Admission().Count();
        if (!sent.isEmpty()) {
            QVERIFY(Write(lp_socket, sent));
            QTRY_COMPARE_WITH_TIMEOUT(mp_connections->UnfinishedBytes(), qint64(sent.size() - 4), kWaitMs);
        }

        mp_connections->Forget(lp_socket);
        mp_connections->Forget(lp_socket);
        QCOMPARE(m_handler.CountOf(RecordingHandler::Kind::Forgotten, lp_socket), 1);
        QVERIFY(!mp_connections->Contains(lp_socket));
        QCOMPARE(mp_connections->Count(), l_count - 1);
        const ConnectionAdmission& l_admission = mp_connections->Admission();
        QCOMPARE(l_admission.Count(), l_admitted - 1);
        QCOMPARE(l_admission.StrangerCount(), 1);
        QCOMPARE(l_admission.CountFrom(kLoopback), 1);
        QCOMPARE(l_admission.UnidentifiedCount(), 0);
        QCOMPARE(mp_connections->UnidentifiedCount(), 0);
        QCOMPARE(mp_connections->UnfinishedBytes(), qint64(0));
        QCOMPARE(mp_connections->UnfinishedBytesOf(QStringLiteral("bob")), qint64(0));
        mp_connections->Admission().SetCap(1);
        QCOMPARE(mp_connections->RoomFor(kElsewhere).m_close, static_cast<ConnectionAdmission::Connection>(lp_keeper));
    }

    void ExpiresWhatHasNotSaidWhoItIs_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("expires");

        const qint64 l_limit = PeerConnections::kUnidentifiedTimeoutMs;
        QTest::newRow("stranger at the limit") << State::Unidentified << l_limit << false;
        QTest::newRow("stranger past the limit") << State::Unidentified << l_limit + 1 << true;
        QTest::newRow("claim held past the limit") << State::ClaimHeld << l_limit + 1 << true;
        QTest::newRow("file awaiting its token past the limit") << State::FileAwaitsToken << l_limit + 1 << true;
        QTest::newRow("identified, long open") << State::Identified << 100 * l_limit << false;
        QTest::newRow("ours, long open") << State::Ours << 100 * l_limit << false;
    }

    // A connection that has not said who it is within the time-out is closed; one that has is kept
    // however long it stays.
    void ExpiresWhatHasNotSaidWhoItIs()
    {
        QFETCH(State, state);
        QFETCH(qint64, age);
        QFETCH(bool, expires);

        const QDateTime l_opened = Clock::Now();
        QTcpSocket* const lp_socket = InState(state);
        QVERIFY(lp_socket != nullptr);
        const QDateTime l_openedAt = mp_connections->Find(lp_socket)->m_openedAt;
        QVERIFY(l_openedAt >= l_opened);
        mp_connections->ExpireUnidentified(l_openedAt.addMSecs(age));
        QCOMPARE(m_handler.IsDisposed(lp_socket), expires);
        QCOMPARE(mp_connections->Contains(lp_socket), !expires);
    }

    void HeldClaimAnnouncingARefusedFrame_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("obfuscated");
        QTest::addColumn<quint32>("length");
        QTest::addColumn<bool>("closed");

        const quint32 l_largest = FrameSplitter::kMaxFrameLength;
        QTest::newRow("beyond the largest") << State::ClaimHeld << false << l_largest + 1 << true;
        QTest::newRow("beyond, obfuscated") << State::ClaimHeld << true << quint32(0xFFFFFFF0) << true;
        QTest::newRow("the largest") << State::ClaimHeld << false << l_largest << false;
        QTest::newRow("the largest, obfuscated") << State::ClaimHeld << true << l_largest << false;
        // Its next bytes are a token, whatever they read as.
        QTest::newRow("a file connection's token") << State::FileAwaitsToken << false << l_largest + 1 << false;
    }

    // A connection whose claim waits for the server is not read past its handshake; one that has
    // announced a frame no connection may send goes at once, without its frame read, rather than
    // staying open on it for the whole wait. Any other waits, its bytes unread.
    void HeldClaimAnnouncingARefusedFrame()
    {
        QFETCH(State, state);
        QFETCH(bool, obfuscated);
        QFETCH(quint32, length);
        QFETCH(bool, closed);

        QTcpSocket* const lp_socket = Stranger(obfuscated);
        QVERIFY(lp_socket != nullptr);
        HandshakeCame(lp_socket);
        if (state == State::FileAwaitsToken)
            mp_connections->MarkFileClaim(lp_socket);
        mp_connections->SetClaimHeld(lp_socket, true);
        const QByteArray l_header = LengthOf(length);
        QVERIFY(Write(lp_socket, obfuscated ? FrameObfuscation::Obfuscate(l_header + "body", 0x12345678u) : l_header));
        if (closed) {
            QTRY_VERIFY_WITH_TIMEOUT(m_handler.IsDisposed(lp_socket), kWaitMs);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(lp_socket->bytesAvailable() >= 4, kWaitMs);
        mp_connections->Read(lp_socket);
        QVERIFY(!m_handler.IsDisposed(lp_socket));
        QVERIFY(mp_connections->Contains(lp_socket));
        QCOMPARE(m_handler.CountOf(RecordingHandler::Kind::Message), 0);
    }
};

QTEST_GUILESS_MAIN(TestPeerConnectionTable)
#include "tst_PeerConnectionTable.moc"
