// The connections' own bounds, with no messenger around them: loopback connections read by a real
// PeerConnections and an owner double that records what it is handed back. Who gives way when the
// unfinished or unsent bytes pass a bound, how many messages one connection has handled a turn, and
// the facts the admission policy is given about what a connection has sent.
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QtTest>

#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerSchema.h"
#include "server/Server.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/AcceptedConnections.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestSeeds.h"
#include "tests/support/TestSupport.h"
#include "peers/admission/UnsentByteShares.h"

#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

// The start of a message announced as a million bytes long, i_bytes of it sent.
QByteArray UnfinishedMessage(int i_bytes)
{
    return ServerBytes::UInt32(1000000) + QByteArray(i_bytes, 'u');
}

class Owner final : public PeerConnectionHandler
{
public:
    PeerConnections* mp_connections = nullptr;
    QList<QTcpSocket*> m_disposed;
    int m_messages = 0;
    // The connections served as strangers that announced a longer frame than a stranger's; each is held
    // as its claim would be while the server is asked.
    QList<QTcpSocket*> m_longFrames;

    bool HandleMessage(QTcpSocket*, MemStream) override
    {
        ++m_messages;
        return true;
    }
    void DisposeOfSocket(QTcpSocket* ip_socket) override
    {
        m_disposed.append(ip_socket);
        mp_connections->Forget(ip_socket);
        mp_connections->Unwatch(ip_socket);
        ip_socket->abort();
    }
    void OnFileToken(QTcpSocket*, QString, quint32) override {}
    void OnConnectionForgotten(QTcpSocket*) override {}
    void Touch(QTcpSocket*) override {}
    bool IsConnectionNeeded(QTcpSocket*, const QString&) const override { return false; }
    bool OnStrangersLongFrame(QTcpSocket* ip_socket) override
    {
        m_longFrames.append(ip_socket);
        mp_connections->SetClaimHeld(ip_socket, true);
        return true;
    }
};

}

class TestPeerConnectionBounds final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AcceptedConnections> mp_accepted;
    std::unique_ptr<Owner> mp_owner;
    std::unique_ptr<PeerConnections> mp_connections;

    // A stranger's connection, accepted as the listener takes one in: its first frame a handshake.
    QTcpSocket* Accept()
    {
        QTcpSocket* const lp_ours = mp_accepted->Accept();
        if (lp_ours != nullptr)
            mp_connections->TakeAccepted(lp_ours);
        return lp_ours;
    }

    // A messaging connection of the user, as it is once its handshake is read.
    QTcpSocket* AcceptUser(const QString& i_user, const QHostAddress& i_from = QHostAddress())
    {
        QTcpSocket* const lp_socket = mp_accepted->Accept(i_from);
        if (lp_socket != nullptr)
            mp_connections->TakeAccepted(lp_socket);
        if (lp_socket == nullptr)
            return nullptr;
        mp_connections->HandshakeReceived(lp_socket);
        mp_connections->IdentifyMessaging(lp_socket, i_user);
        return lp_socket;
    }

    // A claim of i_user from 127.0.0.<i_last>, served as a stranger once its handshake is read.
    // The claims' bound of the cases that read within it.
    static constexpr int kClaimReadBound = 100000;

    QTcpSocket* AcceptServedAsStranger(int i_last, const QString& i_user)
    {
        QTcpSocket* const lp_socket = mp_accepted->Accept(QHostAddress(QStringLiteral("127.0.0.%1").arg(i_last)));
        if (lp_socket == nullptr)
            return nullptr;
        mp_connections->TakeAccepted(lp_socket);
        mp_connections->Watch(lp_socket);
        mp_connections->HandshakeReceived(lp_socket);
        mp_connections->IdentifyMessaging(lp_socket, i_user);
        mp_connections->ServeAsStranger(lp_socket, true);
        return lp_socket;
    }

    qint64 UnfinishedOf(QTcpSocket* ip_socket) const
    {
        const PeerConnections::Connection* const lp_connection = mp_connections->Find(ip_socket);
        return lp_connection == nullptr ? -1 : lp_connection->m_counted;
    }

    // Writes from the peer's end and waits until the connections have counted it.
    bool Send(QTcpSocket* ip_ours, const QByteArray& i_bytes, const std::function<bool()>& i_counted)
    {
        mp_accepted->PeerOf(ip_ours).write(i_bytes);
        return QTest::qWaitFor(i_counted, kWaitMs);
    }

private slots:
    void initTestCase()
    {
        Settings::DeclareTypes(d);
        Server::CreateData();
        PeerSchema::Declare(d);
        Settings::Write(SettingKey::Username, Value("alice"));
    }

    void init()
    {
        mp_accepted = std::make_unique<AcceptedConnections>();
        QVERIFY(mp_accepted->Listen());
        mp_owner = std::make_unique<Owner>();
        mp_connections = std::make_unique<PeerConnections>(*mp_owner);
        mp_owner->mp_connections = mp_connections.get();
    }

    void cleanup()
    {
        mp_connections.reset();
        mp_owner.reset();
        mp_accepted.reset();
    }

    // A user over his share of unfinished bytes loses his own largest message, never another user's,
    // however much larger that one is.
    void AUserOverHisShareLosesHisOwnMessage()
    {
        mp_connections->SetUnfinishedByteLimits(1 << 30, 500000);
        QTcpSocket* const lp_bob = AcceptUser("bob");
        QTcpSocket* const lp_first = AcceptUser("mallory");
        QTcpSocket* const lp_second = AcceptUser("mallory");
        QVERIFY(lp_bob != nullptr && lp_first != nullptr && lp_second != nullptr);
        for (QTcpSocket* lp_socket : {lp_bob, lp_first, lp_second})
            mp_connections->Watch(lp_socket);

        QVERIFY(Send(lp_bob, UnfinishedMessage(450000),
                     [&]() { return mp_connections->UnfinishedBytesOf("bob") == 450000; }));
        QVERIFY(Send(lp_first, UnfinishedMessage(300000),
                     [&]() { return mp_connections->UnfinishedBytesOf("mallory") == 300000; }));
        mp_accepted->PeerOf(lp_second).write(UnfinishedMessage(300000));
        QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_disposed.size(), 1, kWaitMs);
        QVERIFY(mp_owner->m_disposed.first() == lp_first || mp_owner->m_disposed.first() == lp_second);
        QCOMPARE(mp_connections->UnfinishedBytesOf("bob"), qint64(450000));
        QVERIFY(mp_connections->Contains(lp_bob));
        QVERIFY(mp_connections->UnfinishedBytesOf("mallory") <= 500000);
    }

    // A stranger that has not said who it is has no share of its own, but what it holds of its
    // handshake counts in the total, and past the total it goes.
    void AStrangersUnfinishedHandshakeCountsInTheTotal()
    {
        QTcpSocket* const lp_stranger = Accept();
        QVERIFY(lp_stranger != nullptr);
        mp_connections->Watch(lp_stranger);
        QVERIFY(Send(lp_stranger, ServerBytes::UInt32(200000) + QByteArray(150000, 'n'),
                     [&]() { return mp_connections->UnfinishedBytes() == 150000; }));
        QVERIFY(mp_owner->m_disposed.isEmpty());

        // Past the total, another stranger's first bytes close the one holding the most.
        mp_connections->SetUnfinishedByteLimits(100000, 1 << 30);
        QTcpSocket* const lp_other = Accept();
        QVERIFY(lp_other != nullptr);
        mp_connections->Watch(lp_other);
        mp_accepted->PeerOf(lp_other).write(ServerBytes::UInt32(1000) + QByteArray(10, 'o'));
        QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_disposed.size(), 1, kWaitMs);
        // The largest holder goes, not the newcomer that tipped the total over.
        QCOMPARE(mp_owner->m_disposed.first(), lp_stranger);
        QCOMPARE(mp_connections->UnfinishedBytes(), qint64(10));
    }

    // The unfinished handshakes of connections that have not said who they are share a bound of their
    // own in bytes, below the total: at it both stay, a byte past it the one holding the most goes, not
    // the one whose bytes tipped it over.
    void StrangersUnfinishedHandshakesShareABoundOfTheirOwn_data()
    {
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("closed");
        QTest::newRow("at the bound") << 50000 << false;
        QTest::newRow("a byte past it") << 50001 << true;
    }

    void StrangersUnfinishedHandshakesShareABoundOfTheirOwn()
    {
        QFETCH(int, second);
        QFETCH(bool, closed);
        mp_connections->SetUnidentifiedUnfinishedByteLimit(200000);
        QTcpSocket* const lp_first = Accept();
        QVERIFY(lp_first != nullptr);
        mp_connections->Watch(lp_first);
        QVERIFY(Send(lp_first, ServerBytes::UInt32(200000) + QByteArray(150000, 'n'),
                     [&]() { return mp_connections->UnfinishedBytes() == 150000; }));
        QTcpSocket* const lp_second = Accept();
        QVERIFY(lp_second != nullptr);
        mp_connections->Watch(lp_second);
        QVERIFY(Send(lp_second, ServerBytes::UInt32(200000) + QByteArray(second, 's'), [&]() {
            return mp_connections->UnfinishedBytes() == 150000 + second || !mp_owner->m_disposed.isEmpty();
        }));
        if (closed) {
            QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_disposed.size(), 1, kWaitMs);
            QCOMPARE(mp_owner->m_disposed.first(), lp_first);
            QCOMPARE(mp_connections->UnidentifiedUnfinishedBytes(), qint64(second));
        } else {
            QVERIFY(mp_owner->m_disposed.isEmpty());
            QCOMPARE(mp_connections->UnidentifiedUnfinishedBytes(), qint64(200000));
        }
    }

    // Claims served as strangers read within the bound they share. The first reads all but a byte of its
    // message alone; a second, from another address, sends one of 59,000 bytes. The first within its
    // share of the bound (half of it): the second waits unread at its own, nothing is closed, and once the first's
    // message is whole the second reads the rest. The first above its share (what it read while the
    // bound had room): before the second, within its share, reads past the bound, the first gives way,
    // and the second's message is read whole. Before, the first kept what it read and the second read
    // up to its share all the same, past the bound.
    void ClaimsServedAsStrangersReadWithinTheirBound_data()
    {
        QTest::addColumn<int>("firstMessage");
        QTest::addColumn<bool>("firstGivesWay");
        // It holds what it read and as much as its socket may read ahead: a byte below half the bound.
        QTest::newRow("the first at its share")
            << int(kClaimReadBound / 2 - PeerConnections::kStrangerReadBufferSize) << false;
        QTest::newRow("the first above its share") << 59000 << true;
    }

    void ClaimsServedAsStrangersReadWithinTheirBound()
    {
        QFETCH(int, firstMessage);
        QFETCH(bool, firstGivesWay);
        constexpr int kBound = kClaimReadBound;
        constexpr int kMessage = 59000;
        mp_connections->SetClaimReadBound(kBound);
        QTcpSocket* const lp_first = AcceptServedAsStranger(2, QStringLiteral("first"));
        QVERIFY(lp_first != nullptr);
        QVERIFY(Send(lp_first, ServerBytes::UInt32(firstMessage) + QByteArray(firstMessage - 1, 'f'),
                     [&]() { return UnfinishedOf(lp_first) == firstMessage - 1; }));
        QTcpSocket* const lp_second = AcceptServedAsStranger(3, QStringLiteral("second"));
        QVERIFY(lp_second != nullptr);
        QVERIFY(Send(lp_second, ServerBytes::UInt32(kMessage) + QByteArray(kMessage, 's'),
                     [&]() { return mp_connections->HeldForRoomCount() == 1 || mp_owner->m_messages == 1; }));
        QVERIFY2(mp_connections->ClaimReads().Held() <= kBound,
                 qPrintable(QString::number(mp_connections->ClaimReads().Held())));
        if (firstGivesWay) {
            QCOMPARE(mp_owner->m_disposed, QList<QTcpSocket*>{lp_first});
            QCOMPARE(mp_owner->m_messages, 1);
            QCOMPARE(mp_connections->HeldForRoomCount(), 0);
            return;
        }
        // Up to its share of the bound, a byte over half of it, less what its socket may read ahead.
        QVERIFY2(UnfinishedOf(lp_second) <= kBound / 2 &&
                     UnfinishedOf(lp_second) >= kBound / 2 - 2 * PeerConnections::kStrangerReadBufferSize,
                 qPrintable(QStringLiteral("second's unfinished %1; held by the first %2, by the second %3; "
                                           "%4 bytes in its socket; %5 waiting")
                                .arg(UnfinishedOf(lp_second))
                                .arg(mp_connections->ClaimReads().HeldBy(ReadBufferShares::Holder(lp_first)))
                                .arg(mp_connections->ClaimReads().HeldBy(ReadBufferShares::Holder(lp_second)))
                                .arg(lp_second->bytesAvailable())
                                .arg(mp_connections->HeldForRoomCount())));
        QCOMPARE(UnfinishedOf(lp_first), qint64(firstMessage - 1));
        QVERIFY(mp_owner->m_disposed.isEmpty());
        QCOMPARE(mp_owner->m_messages, 0);

        QVERIFY(Send(lp_first, "f", [&]() { return mp_owner->m_messages == 2; }));
        QCOMPARE(mp_connections->HeldForRoomCount(), 0);
        QVERIFY(mp_owner->m_disposed.isEmpty());
        // Placed there: the second reads as any messaging connection does, out of the claims' bound.
        mp_connections->ServeAsStranger(lp_second, false);
        QVERIFY(!mp_connections->ClaimReads().Contains(ReadBufferShares::Holder(lp_second)));
        QCOMPARE(mp_connections->ClaimReads().Count(), 1);
    }

    // A frame longer than a stranger's request is left unread on a connection served as a stranger: the
    // owner judges the claim first. One at the longest a stranger may send is read as any other.
    void AStrangersLongFrameWaitsForTheClaim_data()
    {
        QTest::addColumn<quint32>("length");
        QTest::addColumn<bool>("judged");
        QTest::newRow("a stranger's longest") << PeerConnections::kMaxStrangerFrameLength << false;
        QTest::newRow("a byte longer") << PeerConnections::kMaxStrangerFrameLength + 1 << true;
    }

    void AStrangersLongFrameWaitsForTheClaim()
    {
        QFETCH(quint32, length);
        QFETCH(bool, judged);
        QTcpSocket* const lp_socket = AcceptServedAsStranger(2, QStringLiteral("liar"));
        QVERIFY(lp_socket != nullptr);
        QVERIFY(Send(lp_socket, ServerBytes::UInt32(length) + QByteArray(int(length) - 1, 'm'),
                     [&]() { return !mp_owner->m_longFrames.isEmpty() || UnfinishedOf(lp_socket) == length - 1; }));
        QCOMPARE(mp_owner->m_longFrames.size(), judged ? 1 : 0);
        if (judged)
            // Only what came in the socket's first read: the rest waits with the peer.
            QVERIFY(UnfinishedOf(lp_socket) <= PeerConnections::kStrangerReadBufferSize);
        QVERIFY(mp_owner->m_disposed.isEmpty());
    }

    // Bytes written to one connection that its peer has not taken: at the bound it stays, past it it
    // goes.
    void UnsentBytesPerConnection_data()
    {
        QTest::addColumn<int>("unsent");
        QTest::addColumn<bool>("closed");
        QTest::newRow("at the bound") << 30000 << false;
        QTest::newRow("a byte past it") << 30001 << true;
    }

    void UnsentBytesPerConnection()
    {
        QFETCH(int, unsent);
        QFETCH(bool, closed);
        mp_connections->SetUnsentByteLimits(30000, 1 << 30);
        QTcpSocket* const lp_socket = AcceptUser("bob");
        QVERIFY(lp_socket != nullptr);
        // Written without a turn of the loop: all of it still waits in the socket.
        lp_socket->write(QByteArray(unsent, 'w'));
        QCOMPARE(lp_socket->bytesToWrite(), qint64(unsent));
        mp_connections->EnforceUnsentLimits(lp_socket);
        QCOMPARE(mp_owner->m_disposed.size(), closed ? 1 : 0);
        QCOMPARE(mp_connections->Contains(lp_socket), !closed);
    }

    // Past the total of unsent bytes the connection holding the most goes, whichever connection's
    // write tipped it over.
    void UnsentBytesInAllCloseTheLargestHolder_data()
    {
        QTest::addColumn<int>("largest");
        QTest::newRow("the first") << 0;
        QTest::newRow("the second") << 1;
        QTest::newRow("the third") << 2;
    }

    void UnsentBytesInAllCloseTheLargestHolder()
    {
        QFETCH(int, largest);
        mp_connections->SetUnsentByteLimits(1 << 30, 90000);
        QList<QTcpSocket*> l_sockets;
        for (const char* lp_user : {"bob", "carol", "dave"}) {
            l_sockets << AcceptUser(lp_user);
            QVERIFY(l_sockets.last() != nullptr);
        }
        // Each write is checked, as the messenger checks each message it writes; the third tips the
        // total over, whichever holds the most.
        for (int l_index = 0; l_index < l_sockets.size(); ++l_index) {
            l_sockets.at(l_index)->write(QByteArray(l_index == largest ? 50000 : 20001, 'w'));
            mp_connections->EnforceUnsentLimits(l_sockets.at(l_index));
        }
        if (mp_connections->Contains(l_sockets.at((largest + 1) % 3)))
            mp_connections->EnforceUnsentLimits(l_sockets.at((largest + 1) % 3));
        QCOMPARE(mp_owner->m_disposed, QList<QTcpSocket*>{l_sockets.at(largest)});
    }

    // Past the bound in all, hundreds of never-reading strangers' connections may stand above their
    // share at once: a turn closes kMaxUnsentClosesPerTurn of them, the rest close on the next turns
    // while they still stand above it. The peers this could delay: a friend holding less than his share
    // and a neighbour at the first stranger's address, under his own name; neither is closed.
    void ClosesForUnsentBytesInAllAreBoundedPerTurn_data()
    {
        QTest::addColumn<int>("closes");
        QTest::newRow("one") << 1;
        QTest::newRow("a turn's") << PeerConnections::kMaxUnsentClosesPerTurn;
        QTest::newRow("one more than a turn's") << PeerConnections::kMaxUnsentClosesPerTurn + 1;
        QTest::newRow("more than two turns'") << 2 * PeerConnections::kMaxUnsentClosesPerTurn + 1;
    }

    void ClosesForUnsentBytesInAllAreBoundedPerTurn()
    {
        QFETCH(int, closes);
        constexpr int kStrangers = 20;
        constexpr qint64 kStrangersBytes = 10000;
        mp_connections->SetUnsentByteLimits(1 << 30, 1 << 30);
        QList<QTcpSocket*> l_strangers;
        for (int l_index = 0; l_index < kStrangers; ++l_index) {
            l_strangers << AcceptUser(QStringLiteral("stranger%1").arg(l_index),
                                      QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + l_index)));
            QVERIFY(l_strangers.last() != nullptr);
            l_strangers.last()->write(QByteArray(int(kStrangersBytes), 's'));
            mp_connections->EnforceUnsentLimits(l_strangers.last());
        }
        QTcpSocket* const lp_friend = AcceptUser("bob", QHostAddress(QStringLiteral("127.0.0.2")));
        QTcpSocket* const lp_neighbour = AcceptUser("carol", QHostAddress(QStringLiteral("127.0.0.10")));
        QVERIFY(lp_friend != nullptr && lp_neighbour != nullptr);
        lp_friend->write(QByteArray(5000, 'f'));
        mp_connections->EnforceUnsentLimits(lp_friend);
        lp_neighbour->write(QByteArray(2000, 'n'));
        mp_connections->EnforceUnsentLimits(lp_neighbour);
        const qint64 l_total = kStrangers * kStrangersBytes + 5000 + 2000;
        QCOMPARE(mp_connections->UnsentBytes(), l_total);
        QVERIFY(mp_owner->m_disposed.isEmpty());

        // Within the bound once exactly `closes` strangers have gone.
        const qint64 l_bound = l_total - closes * kStrangersBytes;
        mp_connections->SetUnsentByteLimits(1 << 30, l_bound);
        mp_connections->EnforceUnsentLimits(lp_friend);
        QCOMPARE(mp_owner->m_disposed.size(), std::min(closes, PeerConnections::kMaxUnsentClosesPerTurn));
        QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_disposed.size(), closes, kWaitMs);
        QCOMPARE(mp_connections->UnsentBytes(), l_bound);
        // A further turn closes nobody more.
        bool l_turned = false;
        QTimer::singleShot(0, [&l_turned] { l_turned = true; });
        QTRY_VERIFY_WITH_TIMEOUT(l_turned, kWaitMs);
        QCOMPARE(mp_owner->m_disposed.size(), closes);
        for (QTcpSocket* lp_disposed : mp_owner->m_disposed)
            QVERIFY(l_strangers.contains(lp_disposed));
        QVERIFY(mp_connections->Contains(lp_friend));
        QVERIFY(mp_connections->Contains(lp_neighbour));
    }

    // Each turn has its closes anew, however few the last one made: one close, a turn, then a burst
    // past the bound closes a whole turn's.
    void ATurnsClosesStartAnewEachTurn()
    {
        mp_connections->SetUnsentByteLimits(1 << 30, 1 << 30);
        QList<QTcpSocket*> l_strangers;
        for (int l_index = 0; l_index < 20; ++l_index) {
            l_strangers << AcceptUser(QStringLiteral("stranger%1").arg(l_index),
                                      QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + l_index)));
            QVERIFY(l_strangers.last() != nullptr);
            l_strangers.last()->write(QByteArray(10000, 's'));
            mp_connections->EnforceUnsentLimits(l_strangers.last());
        }
        mp_connections->SetUnsentByteLimits(1 << 30, 190000);
        mp_connections->EnforceUnsentLimits(l_strangers.first());
        QCOMPARE(mp_owner->m_disposed.size(), 1);
        bool l_turned = false;
        QTimer::singleShot(0, [&l_turned] { l_turned = true; });
        QTRY_VERIFY_WITH_TIMEOUT(l_turned, kWaitMs);
        QCOMPARE(mp_owner->m_disposed.size(), 1);
        // Nine or ten more to go (the one written to again may have handed its bytes to the system
        // meanwhile, and counts for nothing then): a whole turn's close now, the rest next turn.
        mp_connections->SetUnsentByteLimits(1 << 30, 90000);
        QTcpSocket* const lp_left =
            mp_connections->Contains(l_strangers.first()) ? l_strangers.first() : l_strangers.last();
        mp_connections->EnforceUnsentLimits(lp_left);
        QCOMPARE(mp_owner->m_disposed.size(), 1 + PeerConnections::kMaxUnsentClosesPerTurn);
        QTRY_VERIFY_WITH_TIMEOUT(mp_connections->UnsentBytes() <= 90000, kWaitMs);
    }

    // Random crowds at random addresses and names, beside a friend, brought past a random bound of
    // unsent bytes in all at once, against a plain model: the first turn closes as many of those the
    // shares choose as a turn allows, later turns the rest, nobody else, until what waits is within the
    // bound (the sockets are not watched here: what each holds stays as written).
    void RandomCrowdsCloseAFewATurn_data() { AddSeedRows(6); }

    void RandomCrowdsCloseAFewATurn()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Between = [&l_random](int i_low, int i_high) {
            return std::uniform_int_distribution<int>(i_low, i_high)(l_random);
        };
        mp_connections->SetUnsentByteLimits(1 << 30, 1 << 30);
        std::vector<UnsentByteShares::Holding> l_holdings;
        std::vector<QTcpSocket*> l_sockets;
        const int l_addresses = Between(1, 12);
        const int l_connections = Between(1, 40);
        for (int l_index = 0; l_index <= l_connections; ++l_index) {
            // The first is the friend, alone at his address.
            const QHostAddress l_from(
                QStringLiteral("127.0.0.%1").arg(l_index == 0 ? 2 : 10 + Between(0, l_addresses)));
            const QString l_name = l_index == 0 ? QStringLiteral("bob") : QStringLiteral("s%1").arg(Between(0, 3));
            QTcpSocket* const lp_socket = AcceptUser(l_name, l_from);
            QVERIFY(lp_socket != nullptr);
            const int l_bytes = Between(1, 20000);
            QCOMPARE(lp_socket->write(QByteArray(l_bytes, 'w')), qint64(l_bytes));
            mp_connections->EnforceUnsentLimits(lp_socket);
            l_sockets.push_back(lp_socket);
            l_holdings.push_back({UnsentByteShares::Holder(lp_socket), l_from.toIPv4Address(), l_name, l_bytes, false});
        }
        qint64 l_total = 0;
        for (const UnsentByteShares::Holding& l_holding : l_holdings)
            l_total += l_holding.m_bytes;
        QCOMPARE(mp_connections->UnsentBytes(), l_total);
        const qint64 l_bound = std::max<qint64>(1, l_total * Between(10, 110) / 100);
        const std::vector<UnsentByteShares::Holder> l_chosen = UnsentByteShares::GiveWay(l_holdings, l_bound);
        const std::set<UnsentByteShares::Holder> l_mayGo(l_chosen.begin(), l_chosen.end());

        mp_connections->SetUnsentByteLimits(1 << 30, l_bound);
        mp_connections->EnforceUnsentLimits(l_sockets.front());
        QCOMPARE(mp_owner->m_disposed.size(), std::min(int(l_chosen.size()), PeerConnections::kMaxUnsentClosesPerTurn));
        for (int l_index = 0; l_index < mp_owner->m_disposed.size(); ++l_index)
            QCOMPARE(UnsentByteShares::Holder(mp_owner->m_disposed.at(l_index)), l_chosen.at(size_t(l_index)));
        QTRY_VERIFY_WITH_TIMEOUT(mp_connections->UnsentBytes() <= l_bound, kWaitMs);
        // As many as the shares chose at once, and only of those, whatever turn each went on.
        QCOMPARE(mp_owner->m_disposed.size(), int(l_chosen.size()));
        for (QTcpSocket* lp_disposed : mp_owner->m_disposed)
            QVERIFY(l_mayGo.count(UnsentByteShares::Holder(lp_disposed)) != 0);
    }

    // One connection's burst is handled 64 messages a turn; the rest on later turns, all of them.
    void ABurstIsHandledSixtyFourMessagesATurn()
    {
        QTcpSocket* const lp_socket = AcceptUser("bob");
        QVERIFY(lp_socket != nullptr);
        QByteArray l_burst;
        for (int l_index = 0; l_index < 150; ++l_index)
            l_burst += ServerBytes::UInt32(8) + ServerBytes::UInt32(1) + ServerBytes::UInt32(quint32(l_index));
        mp_accepted->PeerOf(lp_socket).write(l_burst);
        QTRY_COMPARE_WITH_TIMEOUT(lp_socket->bytesAvailable(), qint64(l_burst.size()), kWaitMs);

        mp_connections->Read(lp_socket);
        QCOMPARE(mp_owner->m_messages, 64);
        QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_messages, 150, kWaitMs);
        QVERIFY(mp_owner->m_disposed.isEmpty());
    }

    // A stranger that has sent part of its handshake has begun to speak: at the bound of unidentified
    // connections, one of its address that has sent nothing gives way before it, even a newer one.
    void AStrangerThatHasSpokenGoesAfterSilentOnes()
    {
        QTcpSocket* const lp_spoken = Accept();
        QVERIFY(lp_spoken != nullptr);
        mp_connections->Watch(lp_spoken);
        QVERIFY(Send(lp_spoken, ServerBytes::UInt32(100) + QByteArray(10, 'h'),
                     [&]() { return mp_connections->UnfinishedBytes() == 10; }));
        QList<QTcpSocket*> l_silent;
        constexpr int kBound = 8;
        mp_connections->Admission().SetUnidentifiedBound(kBound);
        for (int l_index = 1; l_index < kBound; ++l_index) {
            l_silent << Accept();
            QVERIFY(l_silent.last() != nullptr);
        }
        // Taken in two accept turns ago: read by now.
        mp_connections->Admission().NextTurn();
        mp_connections->Admission().NextTurn();
        const ConnectionAdmission::Decision l_decision =
            mp_connections->RoomFor(QHostAddress(QHostAddress::LocalHost).toIPv4Address());
        QVERIFY(!l_decision.m_admit);
        QCOMPARE(l_decision.m_rule, ConnectionAdmission::Rule::Unidentified);
        QCOMPARE(l_decision.m_close, static_cast<const void*>(l_silent.first()));
    }
};

QTEST_GUILESS_MAIN(TestPeerConnectionBounds)
#include "tst_PeerConnectionBounds.moc"
