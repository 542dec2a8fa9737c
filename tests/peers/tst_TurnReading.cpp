// How much one turn of the event loop reads of the peer connections, all of them together: a turn's
// worth of handshake bytes, of messages and of bytes, and the line of connections left for later
// turns, each of which moves on with no new bytes to prompt it. The table of connections alone, with
// a recording handler and loopback sockets.
#include <QRandomGenerator>
#include <QtTest>

#include "tests/peers/PeerConnectionsTesting.h"
#include "tests/support/TestSeeds.h"

#include <map>
#include <numeric>

namespace {

using namespace PeerConnectionsBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

}

class TestTurnReading final : public QObject, private PeerConnectionsTesting
{
    Q_OBJECT

private:
    // One turn: every connection is read once, as its readyRead would have it.
    void ReadEachOnce(const std::vector<QTcpSocket*>& i_sockets)
    {
        for (QTcpSocket* const lp_socket : i_sockets)
            mp_connections->Read(lp_socket);
    }

private slots:
    void initTestCase() { QVERIFY(Listen()); }

    void init() { MakeConnections(); }

    void cleanup() { ClearConnections(); }

    void HandshakesAreReadAFewBytesATurn_data()
    {
        QTest::addColumn<int>("strangers");
        QTest::addColumn<int>("handshakeBytes");

        // The crowd's handshakes carry names as long as any; the last stranger's is short.
        QTest::newRow("long names") << 8 << 200000;
        QTest::newRow("twice the turn's worth") << 6 << int(PeerConnections::kMaxHandshakeBytesPerTurn / 3);
        QTest::newRow("short names") << 8 << 40;
    }

    // Handshakes already waiting are read within a turn's worth of bytes, all connections together; the
    // rest follow on later turns with no new bytes to prompt them, the short one behind the long ones
    // too. One named for closing is read at once all the same.
    void HandshakesAreReadAFewBytesATurn()
    {
        QFETCH(int, strangers);
        QFETCH(int, handshakeBytes);
        const qint64 l_turn = PeerConnections::kMaxHandshakeBytesPerTurn;

        m_handler.m_onMessage = [this](QTcpSocket* ip_socket, const QByteArray&) {
            HandshakeCame(ip_socket);
            return true;
        };
        std::vector<QTcpSocket*> l_sockets;
        std::vector<QByteArray> l_handshakes;
        for (int l_index = 0; l_index <= strangers; ++l_index) {
            const int l_bytes = l_index < strangers ? handshakeBytes : 40;
            l_handshakes.push_back(QByteArray::number(l_index) + QByteArray(l_bytes, 'n'));
            l_sockets.push_back(Waiting(Frame(l_handshakes.back())));
            QVERIFY(l_sockets.back() != nullptr);
        }

        ReadEachOnce(l_sockets);
        qint64 l_read = 0;
        int l_handled = 0;
        for (size_t l_index = 0; l_index < l_sockets.size(); ++l_index)
            if (!m_handler.MessagesOf(l_sockets[l_index]).isEmpty()) {
                l_read += Frame(l_handshakes[l_index]).size();
                ++l_handled;
            }
        const qint64 l_all = std::accumulate(
            l_handshakes.begin(), l_handshakes.end(), qint64(0),
            [](qint64 i_sum, const QByteArray& i_handshake) { return i_sum + Frame(i_handshake).size(); });
        if (l_all <= l_turn) {
            QCOMPARE(l_handled, int(l_sockets.size()));
        } else {
            // One frame may cross the bound.
            QVERIFY2(l_read < l_turn + Frame(l_handshakes.front()).size(), qPrintable(QString::number(l_read)));
            QVERIFY(l_handled < int(l_sockets.size()));
            // A connection about to be judged for room is read whatever the turn has read.
            QTcpSocket* const lp_judged = l_sockets[size_t(l_handled)];
            QVERIFY(mp_connections->ReadBeforeJudging(lp_judged, 1));
            QCOMPARE(m_handler.MessagesOf(lp_judged).size(), 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(l_sockets.begin(), l_sockets.end(),
                        [this](QTcpSocket* ip_socket) { return m_handler.MessagesOf(ip_socket).size() == 1; }),
            kWaitMs);
        for (size_t l_index = 0; l_index < l_sockets.size(); ++l_index) {
            QCOMPARE(m_handler.MessagesOf(l_sockets[l_index]), QList<QByteArray>{l_handshakes[l_index]});
            QVERIFY(!m_handler.IsDisposed(l_sockets[l_index]));
        }
    }

    void AFriendIsReadWithinAFewTurnsBesideACrowd_data()
    {
        QTest::addColumn<int>("crowd");
        QTest::addColumn<int>("addresses");
        QTest::addColumn<bool>("neighbour");
        QTest::addColumn<int>("turns");

        // A turn of four messages is shared among the addresses waiting: the friend, alone at his
        // address, waits no more than a turn for each other address.
        QTest::newRow("a friend beside 60 connections of two addresses") << 60 << 2 << false << 3;
        QTest::newRow("a friend beside 60 connections of one address") << 60 << 1 << false << 2;
        // The neighbour shares the first address with half the crowd: he waits behind its 30, each
        // round of the two addresses two turns.
        QTest::newRow("a neighbour at a crowd's address") << 60 << 2 << true << 2 * 31;
        // Many addresses: past what eight turns go round at a visit's whole run, a visit handles fewer
        // messages, one while more than eight turns' worth wait, and the friend is read once the turns
        // have gone round them, 4 a turn. Before, each visit took a turn's four and he waited a turn for
        // each address.
        QTest::newRow("a friend beside 40 addresses") << 40 << 40 << false << 11;
        QTest::newRow("a friend beside 31 addresses: gone round in 8 turns") << 31 << 31 << false << 8;
        QTest::newRow("a friend beside 32 addresses: one past") << 32 << 32 << false << 9;
    }

    // Reading turns go round the addresses first, then round each address's connections: a friend is
    // read within a turn for each other address waiting, not behind every connection a crowd opened.
    // Before, he waited behind all 60. A neighbour at a crowd's address waits behind that address's
    // connections, no more.
    void AFriendIsReadWithinAFewTurnsBesideACrowd()
    {
        QFETCH(int, crowd);
        QFETCH(int, addresses);
        QFETCH(bool, neighbour);
        QFETCH(int, turns);

        mp_connections->SetTurnBounds(1 << 30, 4);
        QByteArray l_burst;
        for (int l_index = 0; l_index < 8; ++l_index)
            l_burst += Frame(Numbered(l_index));
        std::vector<QTcpSocket*> l_sockets;
        for (int l_index = 0; l_index < crowd; ++l_index) {
            const int l_address = l_index % addresses;
            l_sockets.push_back(Waiting(l_burst, QStringLiteral("crowd%1").arg(l_address),
                                        QHostAddress(0x7F000003 + quint32(l_address))));
            QVERIFY(l_sockets.back() != nullptr);
        }
        QTcpSocket* const lp_awaited = Waiting(Frame("share list, please"), QStringLiteral("friend"),
                                               QHostAddress(neighbour ? 0x7F000003 : 0x7F000002));
        QVERIFY(lp_awaited != nullptr);
        l_sockets.push_back(lp_awaited);
        quint64 l_answeredIn = 0;
        m_handler.m_onMessage = [&](QTcpSocket* ip_socket, const QByteArray&) {
            if (ip_socket == lp_awaited)
                l_answeredIn = mp_connections->Budget().Turn();
            return true;
        };
        const quint64 l_start = mp_connections->Budget().Turn();
        ReadEachOnce(l_sockets);
        QTRY_VERIFY_WITH_TIMEOUT(l_answeredIn != 0, kWaitMs);
        QVERIFY2(l_answeredIn - l_start <= quint64(turns), qPrintable(QString::number(l_answeredIn - l_start)));
        // Everyone is read in the end.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(l_sockets.begin(), l_sockets.end() - 1,
                        [this](QTcpSocket* ip_socket) { return m_handler.MessagesOf(ip_socket).size() == 8; }),
            kWaitMs);
    }

    void AFewMessagesATurn_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");

        const int l_turn = PeerConnections::kMaxMessagesPerTurn;
        QTest::newRow("a turn's worth each") << l_turn << l_turn;
        QTest::newRow("one more than a turn") << l_turn + 1 << 3;
        QTest::newRow("several turns each") << 2 * l_turn + 22 << 3 * l_turn;
    }

    // Messages already waiting are handed over at most a turn's worth at a time, one connection's
    // run never longer than that, and the rest follow on later turns with no new bytes to prompt them.
    void AFewMessagesATurn()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        const int l_turn = PeerConnections::kMaxMessagesPerTurn;

        const std::vector<int> l_counts = {first, second};
        std::vector<QTcpSocket*> l_sockets;
        for (const int l_count : l_counts) {
            QByteArray l_bytes;
            for (int l_index = 0; l_index < l_count; ++l_index)
                l_bytes += Frame(Numbered(l_index));
            l_sockets.push_back(Waiting(l_bytes, QStringLiteral("bob")));
            QVERIFY(l_sockets.back() != nullptr);
        }

        for (size_t l_index = 0; l_index < l_sockets.size(); ++l_index) {
            mp_connections->Read(l_sockets[l_index]);
            QCOMPARE(m_handler.MessagesOf(l_sockets[l_index]).size(), std::min(l_counts[l_index], l_turn));
        }
        QTRY_COMPARE_WITH_TIMEOUT(int(m_handler.m_events.size()), first + second, kWaitMs);

        int l_run = 0;
        const QTcpSocket* lp_previous = nullptr;
        for (const RecordingHandler::Event& l_event : m_handler.m_events) {
            l_run = l_event.mp_socket == lp_previous ? l_run + 1 : 1;
            lp_previous = l_event.mp_socket;
            QVERIFY2(l_run <= l_turn, "one connection kept the turn for more than its share");
        }
        for (size_t l_index = 0; l_index < l_sockets.size(); ++l_index) {
            QList<QByteArray> l_expected;
            for (int l_message = 0; l_message < l_counts[l_index]; ++l_message)
                l_expected.append(Numbered(l_message));
            QCOMPARE(m_handler.MessagesOf(l_sockets[l_index]), l_expected);
        }
    }

    void ReadingWaitsForRoomInTheLine_data()
    {
        QTest::addColumn<int>("share");

        QTest::newRow("a share of one") << 1;
        QTest::newRow("a share of five") << 5;
    }

    // A flooder holding his share of the line is read no further: his later bytes stay with his peer;
    // once some of his are taken he is read again up to his share, and once the line is empty to the
    // end, in order, nothing lost. The friend, below his share, is read throughout.
    void ReadingWaitsForRoomInTheLine()
    {
        QFETCH(int, share);
        constexpr int kSent = 20;
        LineHold l_line;
        l_line.m_share = {{QStringLiteral("mallory"), share}, {QStringLiteral("bob"), kSent + 1}};
        QByteArray l_bytes;
        for (int l_index = 0; l_index < kSent; ++l_index)
            l_bytes += Frame(Numbered(l_index));
        QTcpSocket* const lp_flooder = Waiting(l_bytes, QStringLiteral("mallory"));
        QTcpSocket* const lp_friend = Waiting(l_bytes, QStringLiteral("bob"));
        QVERIFY(lp_flooder != nullptr && lp_friend != nullptr);
        const std::map<const QTcpSocket*, QString> l_users = {{lp_flooder, QStringLiteral("mallory")},
                                                              {lp_friend, QStringLiteral("bob")}};
        m_handler.m_onMessage = [&](QTcpSocket* ip_socket, const QByteArray&) {
            ++l_line.m_waiting[l_users.at(ip_socket)];
            return true;
        };
        mp_connections->SetReadingHold(&l_line);
        mp_connections->WatchReading(lp_flooder);
        mp_connections->WatchReading(lp_friend);
        ReadEachOnce({lp_flooder, lp_friend});
        QTRY_COMPARE_WITH_TIMEOUT(m_handler.MessagesOf(lp_friend).size(), kSent, kWaitMs);
        QCOMPARE(m_handler.MessagesOf(lp_flooder).size(), share);
        QCOMPARE(mp_connections->HeldForRoomCount(), 1);

        // What he sends meanwhile reaches our side of the link and waits there unread.
        const qint64 l_unread = lp_flooder->bytesAvailable();
        QByteArray l_more;
        for (int l_index = kSent; l_index < 2 * kSent; ++l_index)
            l_more += Frame(Numbered(l_index));
        QVERIFY(Write(lp_flooder, l_more));
        QTRY_COMPARE_WITH_TIMEOUT(PeerEndOf(lp_flooder)->bytesToWrite(), qint64(0), kWaitMs);
        QCOMPARE(lp_flooder->bytesAvailable(), l_unread);
        mp_connections->ResumeHeldReading();
        QCOMPARE(mp_connections->HeldForRoomCount(), 1);

        // One of his taken: read again up to his share.
        --l_line.m_waiting[QStringLiteral("mallory")];
        mp_connections->ResumeHeldReading();
        QTRY_COMPARE_WITH_TIMEOUT(m_handler.MessagesOf(lp_flooder).size(), share + 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_connections->HeldForRoomCount(), 1, kWaitMs);
        QCOMPARE(m_handler.MessagesOf(lp_flooder).size(), share + 1);

        // The line has room for all: the rest, in order, nothing lost.
        l_line.m_share[QStringLiteral("mallory")] = 4 * kSent;
        mp_connections->ResumeHeldReading();
        QList<QByteArray> l_expected;
        for (int l_index = 0; l_index < 2 * kSent; ++l_index)
            l_expected.append(Numbered(l_index));
        QTRY_COMPARE_WITH_TIMEOUT(m_handler.MessagesOf(lp_flooder), l_expected, kWaitMs);
        QCOMPARE(mp_connections->HeldForRoomCount(), 0);
        QCOMPARE(m_handler.CountOf(RecordingHandler::Kind::Disposed), 0);
        mp_connections->SetReadingHold(nullptr);
    }

    void ACrowdIsReadWithinTheTurnsBudget_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("messageBytes");

        // Each connection's run alone is within what one connection may take in a turn.
        QTest::newRow("many small messages") << 12 << PeerConnections::kMaxMessagesPerTurn << 20;
        QTest::newRow("large frames") << 6 << 3 << 1024 * 1024;
        QTest::newRow("both") << 8 << 40 << 64 * 1024;
    }

    // Messages already waiting on many connections are read and handled within one budget a turn over
    // all of them, whatever each alone may take; the rest follow on later turns with no new bytes to
    // prompt them, in order, none dropped.
    void ACrowdIsReadWithinTheTurnsBudget()
    {
        QFETCH(int, connections);
        QFETCH(int, messages);
        QFETCH(int, messageBytes);

        qint64 l_mostBytes = 0;
        int l_mostMessages = 0;
        m_handler.m_onMessage = [&](QTcpSocket*, const QByteArray&) {
            l_mostBytes = std::max(l_mostBytes, mp_connections->Budget().BytesSpent());
            l_mostMessages = std::max(l_mostMessages, mp_connections->Budget().MessagesSpent());
            return true;
        };
        std::vector<QTcpSocket*> l_sockets;
        std::vector<QList<QByteArray>> l_sent;
        for (int l_index = 0; l_index < connections; ++l_index) {
            QByteArray l_bytes;
            QList<QByteArray> l_messages;
            for (int l_message = 0; l_message < messages; ++l_message) {
                l_messages.append(Numbered(l_message) + QByteArray(messageBytes, char('a' + l_index)));
                l_bytes += Frame(l_messages.back());
            }
            l_sockets.push_back(Waiting(l_bytes, QStringLiteral("user%1").arg(l_index)));
            QVERIFY(l_sockets.back() != nullptr);
            l_sent.push_back(l_messages);
        }

        // What a socket could not hold comes as it is read, each time told as the client is.
        for (QTcpSocket* const lp_socket : l_sockets)
            mp_connections->WatchReading(lp_socket);
        ReadEachOnce(l_sockets);
        QTRY_COMPARE_WITH_TIMEOUT(m_handler.CountOf(RecordingHandler::Kind::Message), connections * messages, kWaitMs);
        QVERIFY2(l_mostMessages <= PeerConnections::kMaxMessagesPerTurnInAll,
                 qPrintable(QString::number(l_mostMessages)));
        QVERIFY2(l_mostBytes <= PeerConnections::kMaxBytesPerTurn, qPrintable(QString::number(l_mostBytes)));
        for (size_t l_index = 0; l_index < l_sockets.size(); ++l_index) {
            QCOMPARE(m_handler.MessagesOf(l_sockets[l_index]), l_sent[l_index]);
            QVERIFY(!m_handler.IsDisposed(l_sockets[l_index]));
        }
    }

    void RandomTrafficWithinTheTurnsBudget_data() { AddSeedRows(6); }

    // Random connections, message sizes and arrivals, against a plain model: every message sent is
    // handled once, in its connection's order; no turn reads or handles beyond its budget; and no
    // connection waiting in the turn's line waits more turns than there are connections.
    void RandomTrafficWithinTheTurnsBudget()
    {
        QFETCH(quint32, seed);
        QRandomGenerator l_random(seed);
        const int l_connections = 2 + int(l_random.bounded(7));
        const qint64 l_maxBytes = 64 + l_random.bounded(4000);
        const int l_maxMessages = 1 + int(l_random.bounded(8));
        mp_connections->SetTurnBounds(l_maxBytes, l_maxMessages);

        std::map<QTcpSocket*, QByteArray> l_streams;
        std::map<QTcpSocket*, QList<QByteArray>> l_sent;
        std::map<QTcpSocket*, int> l_written;
        std::vector<QTcpSocket*> l_sockets;
        QString l_failure;
        m_handler.m_onMessage = [&](QTcpSocket* ip_socket, const QByteArray&) {
            const TurnBudget& l_budget = mp_connections->Budget();
            if (l_budget.BytesSpent() > l_maxBytes || l_budget.MessagesSpent() > l_maxMessages)
                l_failure = QStringLiteral("turn %1 spent %2 bytes and %3 messages")
                                .arg(l_budget.Turn())
                                .arg(l_budget.BytesSpent())
                                .arg(l_budget.MessagesSpent());
            // Each turn serves the line from its front, so one waits no longer than all of them ahead.
            for (QTcpSocket* const lp_other : l_sockets)
                if (l_budget.IsWaiting(lp_other) &&
                    l_budget.Turn() - l_budget.WaitingSince(lp_other) > quint64(l_connections) + 1)
                    l_failure = QStringLiteral("a connection waited from turn %1 to %2")
                                    .arg(l_budget.WaitingSince(lp_other))
                                    .arg(l_budget.Turn());
            return true;
        };
        for (int l_index = 0; l_index < l_connections; ++l_index) {
            QTcpSocket* const lp_socket = Identified(QStringLiteral("user%1").arg(l_index));
            QVERIFY(lp_socket != nullptr);
            l_sockets.push_back(lp_socket);
            const int l_messages = 1 + int(l_random.bounded(60));
            for (int l_message = 0; l_message < l_messages; ++l_message) {
                const int l_size =
                    l_random.bounded(4) == 0 ? int(l_random.bounded(int(3 * l_maxBytes))) : int(l_random.bounded(40));
                l_sent[lp_socket].append(Numbered(l_message) + QByteArray(l_size, char('a' + l_index)));
                l_streams[lp_socket] += Frame(l_sent[lp_socket].back());
            }
        }
        // Pieces of random lengths on random connections, the loop turning now and then between them.
        int l_all = 0;
        for (const auto& l_entry : l_sent)
            l_all += l_entry.second.size();
        for (;;) {
            std::vector<QTcpSocket*> l_unwritten;
            for (QTcpSocket* const lp_socket : l_sockets)
                if (l_written[lp_socket] < l_streams[lp_socket].size())
                    l_unwritten.push_back(lp_socket);
            if (l_unwritten.empty())
                break;
            QTcpSocket* const lp_socket = l_unwritten[l_random.bounded(int(l_unwritten.size()))];
            const int l_piece =
                std::min(1 + int(l_random.bounded(3000)), int(l_streams[lp_socket].size()) - l_written[lp_socket]);
            QVERIFY(Write(lp_socket, l_streams[lp_socket].mid(l_written[lp_socket], l_piece)));
            l_written[lp_socket] += l_piece;
            if (l_random.bounded(3) == 0)
                QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_handler.CountOf(RecordingHandler::Kind::Message), l_all, kWaitMs);
        QVERIFY2(l_failure.isEmpty(), qPrintable(l_failure));
        for (QTcpSocket* const lp_socket : l_sockets) {
            QCOMPARE(m_handler.MessagesOf(lp_socket), l_sent[lp_socket]);
            QVERIFY(!m_handler.IsDisposed(lp_socket));
        }
    }
};

QTEST_GUILESS_MAIN(TestTurnReading)
#include "tst_TurnReading.moc"
