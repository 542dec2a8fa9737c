// A connection left unread while its user holds his share of the line: whatever else he sends on it
// waits with his queue requests and follows them in order, the idle check leaves it alone (and one
// whose requests wait in the line for our answers), and the other connections are read meanwhile. The table of connections with a recording handler and
// loopback sockets; the idle check from the user's messaging connections.
#include <QSemaphore>
#include <QtTest>

#include "peers/connections/MessagingConnections.h"
#include "peers/connections/PeerNegotiation.h"
#include "peers/PeerShareExchange.h"
#include "peers/admission/WaitingAnswers.h"
#include "shares/AnswerCompressor.h"
#include "store/base/Clock.h"
#include "tests/peers/PeerConnectionsTesting.h"
#include "tests/support/TestClock.h"

#include <map>
#include <memory>

namespace {

using namespace PeerConnectionsBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
using Negotiation = PeerNegotiation::Code;
using Shares = PeerShareExchange::Code;

// A message of the code, told apart from the others of a run by its place.
template <typename Code>
QByteArray Message(Code i_code, int i_index)
{
    QByteArray l_code(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(static_cast<quint32>(i_code), l_code.data());
    return l_code + Numbered(i_index);
}

bool IsQueueRequest(const QByteArray& i_message)
{
    return i_message.size() >= 4 &&
           qFromLittleEndian<quint32>(i_message.constData()) == static_cast<quint32>(Negotiation::PM_QUEUE_UPLOAD);
}

}

class TestHeldReading final : public QObject, private PeerConnectionsTesting
{
    Q_OBJECT

private:
    // Only his queue requests join the line; the rest of what he sends is handled at once.
    void QueueRequestsJoin(LineHold& io_line, const std::map<const QTcpSocket*, QString>& i_users)
    {
        m_handler.m_onMessage = [&io_line, i_users](QTcpSocket* ip_socket, const QByteArray& i_message) {
            const auto l_user = i_users.find(ip_socket);
            if (l_user != i_users.end() && IsQueueRequest(i_message))
                ++io_line.m_waiting[l_user->second];
            return true;
        };
    }

private slots:
    void initTestCase() { QVERIFY(Listen()); }

    void init() { MakeConnections(); }

    void cleanup()
    {
        mp_connections->SetReadingHold(nullptr);
        ClearConnections();
    }

    void OtherMessagesWaitAndFollowInOrder_data()
    {
        QTest::addColumn<bool>("peerCloses");

        QTest::newRow("left open") << false;
        QTest::newRow("closed by the peer while held") << true;
    }

    // Held at his share, he is read no further: his user-info, share-list, folder and place-in-line
    // requests, his search answers and transfer replies wait with his next queue request, none
    // handled and none lost, and follow in the order sent once the line has room, also when he closed
    // meanwhile. A friend's messages waiting beside his are read meanwhile, in the turns they take alone.
    void OtherMessagesWaitAndFollowInOrder()
    {
        QFETCH(bool, peerCloses);
        constexpr int kShare = 2;
        constexpr int kPerTurn = 4;
        constexpr int kFriendMessages = 3 * kPerTurn;
        const QList<QByteArray> l_sent = {
            Message(Negotiation::PM_QUEUE_UPLOAD, 0),          Message(Negotiation::PM_USER_INFO_REQUEST, 1),
            Message(Negotiation::PM_QUEUE_UPLOAD, 2),          Message(Shares::PM_GET_SHARED_FILE_LIST, 3),
            Message(Shares::PM_GET_SHARED_FILES_IN_FOLDER, 4), Message(Negotiation::PM_UPLOAD_PLACE_IN_LINE_REQUEST, 5),
            Message(Shares::PM_FILE_SEARCH_RESULT, 6),         Message(Negotiation::PM_TRANSFER_RESPONSE, 7),
            Message(Negotiation::PM_QUEUE_UPLOAD, 8),          Message(Negotiation::PM_USER_INFO_REQUEST, 9)};
        // Read up to his second queue request.
        const int l_readBeforeHold = 3;
        QByteArray l_bytes;
        for (const QByteArray& l_message : l_sent)
            l_bytes += Frame(l_message);
        QByteArray l_friendBytes;
        QList<QByteArray> l_friendSent;
        for (int l_index = 0; l_index < kFriendMessages; ++l_index) {
            l_friendSent.append(Message(Shares::PM_GET_SHARED_FILE_LIST, l_index));
            l_friendBytes += Frame(l_friendSent.back());
        }
        mp_connections->SetTurnBounds(PeerConnections::kMaxBytesPerTurn, kPerTurn);
        LineHold l_line;
        l_line.m_share = {{QStringLiteral("mallory"), kShare}, {QStringLiteral("bob"), kShare}};
        QTcpSocket* const lp_held = Waiting(l_bytes, QStringLiteral("mallory"));
        QTcpSocket* const lp_friend = Waiting(l_friendBytes, QStringLiteral("bob"));
        QVERIFY(lp_held != nullptr && lp_friend != nullptr);
        QueueRequestsJoin(l_line, {{lp_held, QStringLiteral("mallory")}, {lp_friend, QStringLiteral("bob")}});
        std::vector<quint64> l_friendTurns;
        const auto l_joined = m_handler.m_onMessage;
        m_handler.m_onMessage = [&](QTcpSocket* ip_socket, const QByteArray& i_message) {
            if (ip_socket == lp_friend)
                l_friendTurns.push_back(mp_connections->Budget().Turn());
            return l_joined(ip_socket, i_message);
        };
        mp_connections->SetReadingHold(&l_line);
        mp_connections->WatchReading(lp_held);
        mp_connections->WatchReading(lp_friend);

        mp_connections->Read(lp_held);
        QCOMPARE(m_handler.MessagesOf(lp_held), l_sent.mid(0, l_readBeforeHold));
        QCOMPARE(mp_connections->HeldForRoomCount(), 1);
        mp_connections->Read(lp_friend);
        if (peerCloses)
            PeerEndOf(lp_held)->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(m_handler.MessagesOf(lp_friend), l_friendSent, kWaitMs);
        QVERIFY2(l_friendTurns.back() - l_friendTurns.front() <= quint64(kFriendMessages / kPerTurn),
                 qPrintable(QStringLiteral("turns %1 to %2").arg(l_friendTurns.front()).arg(l_friendTurns.back())));
        if (peerCloses)
            QTRY_COMPARE_WITH_TIMEOUT(PeerEndOf(lp_held)->state(), QAbstractSocket::UnconnectedState, kWaitMs);
        QCOMPARE(m_handler.MessagesOf(lp_held), l_sent.mid(0, l_readBeforeHold));
        QVERIFY(!m_handler.IsDisposed(lp_held));

        // His requests taken in: the rest, in the order sent.
        l_line.m_waiting.clear();
        mp_connections->ResumeHeldReading();
        QTRY_COMPARE_WITH_TIMEOUT(m_handler.MessagesOf(lp_held), l_sent, kWaitMs);
        QCOMPARE(mp_connections->HeldForRoomCount(), 0);
        if (peerCloses)
            QTRY_VERIFY_WITH_TIMEOUT(m_handler.IsDisposed(lp_held), kWaitMs);
        else
            QVERIFY(!m_handler.IsDisposed(lp_held));
        QVERIFY(!m_handler.IsDisposed(lp_friend));
    }

    // The idle check leaves a held connection open however long it waits: it waits for us, not we
    // for it. Once resumed its idle time counts from then, and a connection idle as long that was
    // never held goes.
    void HeldIsNotClosedWhenIdle()
    {
        TestClock l_clock;
        MessagingConnections l_messaging(*mp_connections);
        l_messaging.Subscribe();
        m_handler.m_onTouch = [&l_messaging](QTcpSocket* ip_socket) { l_messaging.Touch(ip_socket); };
        LineHold l_line;
        l_line.m_share = {{QStringLiteral("mallory"), 1}};
        // Behind his queue request, half of a message: nothing whole is read once he is resumed.
        const QByteArray l_next = Frame(Message(Negotiation::PM_USER_INFO_REQUEST, 1));
        QTcpSocket* const lp_held =
            Waiting(Frame(Message(Negotiation::PM_QUEUE_UPLOAD, 0)) + l_next.left(l_next.size() / 2),
                    QStringLiteral("mallory"));
        QTcpSocket* const lp_idle = Waiting(QByteArray(), QStringLiteral("carol"));
        QVERIFY(lp_held != nullptr && lp_idle != nullptr);
        l_messaging.Add(lp_held, d["user"]->GetItem(Value(QStringLiteral("mallory"))), false);
        l_messaging.Add(lp_idle, d["user"]->GetItem(Value(QStringLiteral("carol"))), false);
        QueueRequestsJoin(l_line, {{lp_held, QStringLiteral("mallory")}});
        mp_connections->SetReadingHold(&l_line);
        mp_connections->WatchReading(lp_held);
        mp_connections->Read(lp_held);
        QCOMPARE(mp_connections->HeldForRoomCount(), 1);

        l_clock.AdvanceSeconds(3 * MessagingConnections::kIdleTimeoutMs / 1000);
        l_messaging.ExpireIdle(Clock::Now());
        QVERIFY(m_handler.IsDisposed(lp_idle));
        QVERIFY(!m_handler.IsDisposed(lp_held));
        QVERIFY(mp_connections->Contains(lp_held));
        QCOMPARE(lp_held->state(), QAbstractSocket::ConnectedState);

        l_line.m_waiting.clear();
        mp_connections->ResumeHeldReading();
        QCOMPARE(mp_connections->HeldForRoomCount(), 0);
        l_messaging.ExpireIdle(Clock::Now());
        QVERIFY(!m_handler.IsDisposed(lp_held));

        // No longer held, and silent as long: it goes like any other.
        QTRY_COMPARE_WITH_TIMEOUT(mp_connections->Budget().WaitingCount(), 0, kWaitMs);
        l_clock.AdvanceSeconds(MessagingConnections::kIdleTimeoutMs / 1000 + 1);
        l_messaging.ExpireIdle(Clock::Now());
        QVERIFY(m_handler.IsDisposed(lp_held));
        QCOMPARE(m_handler.MessagesOf(lp_held).size(), 1);
    }

    // Below his share he is read on, and his requests wait in the line for our answers: on a busy
    // machine the line may take longer to reach them than the idle time, and he is not idle while we
    // owe him. His idle time counts from when nothing of his waits; one never waited on goes.
    void WaitingRequestsAreNotIdle()
    {
        TestClock l_clock;
        MessagingConnections l_messaging(*mp_connections);
        l_messaging.Subscribe();
        m_handler.m_onTouch = [&l_messaging](QTcpSocket* ip_socket) { l_messaging.Touch(ip_socket); };
        LineHold l_line;
        l_line.m_share = {{QStringLiteral("bob"), 100}};
        QTcpSocket* const lp_owed = Waiting(Frame(Message(Negotiation::PM_QUEUE_UPLOAD, 0)) +
                                                Frame(Message(Negotiation::PM_UPLOAD_PLACE_IN_LINE_REQUEST, 1)),
                                            QStringLiteral("bob"));
        QTcpSocket* const lp_idle = Waiting(QByteArray(), QStringLiteral("carol"));
        QVERIFY(lp_owed != nullptr && lp_idle != nullptr);
        l_messaging.Add(lp_owed, d["user"]->GetItem(Value(QStringLiteral("bob"))), false);
        l_messaging.Add(lp_idle, d["user"]->GetItem(Value(QStringLiteral("carol"))), false);
        QueueRequestsJoin(l_line, {{lp_owed, QStringLiteral("bob")}});
        mp_connections->SetReadingHold(&l_line);
        mp_connections->WatchReading(lp_owed);
        mp_connections->Read(lp_owed);
        QCOMPARE(m_handler.MessagesOf(lp_owed).size(), 2);
        QCOMPARE(mp_connections->HeldForRoomCount(), 0);

        for (int l_check = 0; l_check < 3; ++l_check) {
            l_clock.AdvanceSeconds(MessagingConnections::kIdleTimeoutMs / 1000 + 1);
            l_messaging.ExpireIdle(Clock::Now());
            QVERIFY(!m_handler.IsDisposed(lp_owed));
        }
        QVERIFY(m_handler.IsDisposed(lp_idle));

        // Answered: not closed at once, but once as silent as the idle time.
        l_line.m_waiting.clear();
        l_clock.AdvanceSeconds(MessagingConnections::kIdleTimeoutMs / 2000);
        l_messaging.ExpireIdle(Clock::Now());
        QVERIFY(!m_handler.IsDisposed(lp_owed));
        l_clock.AdvanceSeconds(MessagingConnections::kIdleTimeoutMs / 1000 + 1);
        l_messaging.ExpireIdle(Clock::Now());
        QVERIFY(m_handler.IsDisposed(lp_owed));
    }

    void AnswersInMakingAreNotIdle_data()
    {
        QTest::addColumn<bool>("relayed");
        QTest::newRow("asked over his connection") << false;
        QTest::newRow("a search the server relayed from him") << true;
    }

    // His answer is being made on the worker (a share list, a folder, a search answer): on a busy
    // machine that may take longer than the idle time, and his connection is where it goes. A
    // neighbour at his address with nothing owed goes; once the answer is delivered, he goes too when
    // as silent as the idle time.
    void AnswersInMakingAreNotIdle()
    {
        QFETCH(bool, relayed);
        TestClock l_clock;
        MessagingConnections l_messaging(*mp_connections);
        l_messaging.Subscribe();
        m_handler.m_onTouch = [&l_messaging](QTcpSocket* ip_socket) { l_messaging.Touch(ip_socket); };
        QTcpSocket* const lp_owed = Waiting(QByteArray(), QStringLiteral("bob"));
        QTcpSocket* const lp_idle = Waiting(QByteArray(), QStringLiteral("carol"));
        QVERIFY(lp_owed != nullptr && lp_idle != nullptr);
        l_messaging.Add(lp_owed, d["user"]->GetItem(Value(QStringLiteral("bob"))), false);
        l_messaging.Add(lp_idle, d["user"]->GetItem(Value(QStringLiteral("carol"))), false);
        // Outlives the compressor; a failing check must not leave the worker waiting, nor the compressor
        // waiting for it.
        QSemaphore l_release;
        AnswerCompressor l_compressor;
        mp_connections->SetReadingHold(&l_compressor);
        const auto l_released = qScopeGuard([this, &l_release] {
            mp_connections->SetReadingHold(nullptr);
            l_release.release();
        });
        const AnswerCompressor::Asker l_bob{relayed ? 0u : WaitingAnswers::AddressKey(lp_owed->peerAddress()),
                                            QStringLiteral("bob"), false};
        bool l_delivered = false;
        l_compressor.Run(
            l_bob, 1000,
            [&l_release] {
                l_release.acquire();
                return MemStream();
            },
            [&l_delivered](MemStream&) { l_delivered = true; });

        for (int l_check = 0; l_check < 3; ++l_check) {
            l_clock.AdvanceSeconds(MessagingConnections::kIdleTimeoutMs / 1000 + 1);
            l_messaging.ExpireIdle(Clock::Now());
            QVERIFY(!m_handler.IsDisposed(lp_owed));
        }
        QVERIFY(m_handler.IsDisposed(lp_idle));

        l_release.release();
        QTRY_VERIFY_WITH_TIMEOUT(l_delivered, kWaitMs);
        l_clock.AdvanceSeconds(MessagingConnections::kIdleTimeoutMs / 2000);
        l_messaging.ExpireIdle(Clock::Now());
        QVERIFY(!m_handler.IsDisposed(lp_owed));
        l_clock.AdvanceSeconds(MessagingConnections::kIdleTimeoutMs / 1000 + 1);
        l_messaging.ExpireIdle(Clock::Now());
        QVERIFY(m_handler.IsDisposed(lp_owed));
    }

    void UnreadBytesAreNotIdle_data()
    {
        QTest::addColumn<bool>("inLine");

        QTest::newRow("its bytes wait in its socket") << false;
        QTest::newRow("it waits in the turn's line") << true;
    }

    // A connection whose messages came but are not read yet (a busy machine goes round a crowd's
    // connections slower than the idle time) waits for us: nothing is closed before its bytes are read.
    // Once read, its idle time counts from then; one with nothing unread goes.
    void UnreadBytesAreNotIdle()
    {
        QFETCH(bool, inLine);
        TestClock l_clock;
        MessagingConnections l_messaging(*mp_connections);
        l_messaging.Subscribe();
        m_handler.m_onTouch = [&l_messaging](QTcpSocket* ip_socket) { l_messaging.Touch(ip_socket); };
        const QByteArray l_message = Frame(Message(Negotiation::PM_USER_INFO_REQUEST, 0));
        QTcpSocket* const lp_unread = Waiting(l_message + l_message, QStringLiteral("mallory"));
        QTcpSocket* const lp_idle = Waiting(QByteArray(), QStringLiteral("carol"));
        QVERIFY(lp_unread != nullptr && lp_idle != nullptr);
        l_messaging.Add(lp_unread, d["user"]->GetItem(Value(QStringLiteral("mallory"))), false);
        l_messaging.Add(lp_idle, d["user"]->GetItem(Value(QStringLiteral("carol"))), false);
        mp_connections->WatchReading(lp_unread);
        if (inLine) {
            // One message a turn: the second waits in the line, its bytes read already or not.
            mp_connections->SetTurnBounds(PeerConnections::kMaxBytesPerTurn, 1);
            mp_connections->Read(lp_unread);
            QCOMPARE(m_handler.MessagesOf(lp_unread).size(), 1);
            QVERIFY(mp_connections->Budget().IsWaiting(lp_unread));
        }

        l_clock.AdvanceSeconds(MessagingConnections::kIdleTimeoutMs / 1000 + 1);
        l_messaging.ExpireIdle(Clock::Now());
        QVERIFY(m_handler.IsDisposed(lp_idle));
        QVERIFY(!m_handler.IsDisposed(lp_unread));

        // Read: idle from now on, it goes once as silent as the idle time.
        mp_connections->SetTurnBounds(PeerConnections::kMaxBytesPerTurn, PeerConnections::kMaxMessagesPerTurnInAll);
        if (!inLine)
            mp_connections->Read(lp_unread);
        QTRY_COMPARE_WITH_TIMEOUT(m_handler.MessagesOf(lp_unread).size(), 2, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_connections->Budget().WaitingCount(), 0, kWaitMs);
        l_messaging.ExpireIdle(Clock::Now());
        QVERIFY(!m_handler.IsDisposed(lp_unread));
        l_clock.AdvanceSeconds(MessagingConnections::kIdleTimeoutMs / 1000 + 1);
        l_messaging.ExpireIdle(Clock::Now());
        QVERIFY(m_handler.IsDisposed(lp_unread));
    }

    void AHoldGoesWithItsConnection_data()
    {
        QTest::addColumn<bool>("shutDown");

        QTest::newRow("the connection ends") << false;
        QTest::newRow("the connections shut down") << true;
    }

    // However a held connection goes, its hold goes with it: nothing waits to be resumed that no
    // connection is left for.
    void AHoldGoesWithItsConnection()
    {
        QFETCH(bool, shutDown);
        LineHold l_line;
        l_line.m_share = {{QStringLiteral("mallory"), 1}};
        QTcpSocket* const lp_held =
            Waiting(Frame(Message(Negotiation::PM_QUEUE_UPLOAD, 0)) + Frame(Message(Negotiation::PM_QUEUE_UPLOAD, 1)),
                    QStringLiteral("mallory"));
        QVERIFY(lp_held != nullptr);
        QueueRequestsJoin(l_line, {{lp_held, QStringLiteral("mallory")}});
        mp_connections->SetReadingHold(&l_line);
        mp_connections->Read(lp_held);
        QCOMPARE(mp_connections->HeldForRoomCount(), 1);

        if (shutDown)
            mp_connections->Shutdown();
        else
            mp_connections->End(lp_held);
        QCOMPARE(mp_connections->Count(), 0);
        QCOMPARE(mp_connections->HeldForRoomCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestHeldReading)
#include "tst_HeldReading.moc"
