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
#include "tests/support/TestSupport.h"

#include <memory>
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
    QTcpSocket* AcceptUser(const QString& i_user)
    {
        QTcpSocket* const lp_socket = Accept();
        if (lp_socket == nullptr)
            return nullptr;
        mp_connections->HandshakeReceived(lp_socket);
        mp_connections->IdentifyMessaging(lp_socket, i_user);
        return lp_socket;
    }

    // A claim of i_user from 127.0.0.<i_last>, served as a stranger once its handshake is read.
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

    // Claims served as strangers read within the bound they share: past it, one above its share waits
    // unread (nothing is closed), while the address holding most keeps what it read, over its own share
    // too; a message its next read makes whole is read all the same, and once it is, the one waiting
    // reads the rest of its own.
    void ClaimsServedAsStrangersWaitPastTheirBound()
    {
        constexpr int kBound = 100000;
        constexpr int kMessage = 59000;
        mp_connections->SetClaimReadBound(kBound);
        QTcpSocket* const lp_first = AcceptServedAsStranger(2, QStringLiteral("first"));
        QVERIFY(lp_first != nullptr);
        QVERIFY(Send(lp_first, ServerBytes::UInt32(kMessage) + QByteArray(kMessage - 1, 'f'),
                     [&]() { return UnfinishedOf(lp_first) == kMessage - 1; }));
        QTcpSocket* const lp_second = AcceptServedAsStranger(3, QStringLiteral("second"));
        QVERIFY(lp_second != nullptr);
        QVERIFY(Send(lp_second, ServerBytes::UInt32(kMessage) + QByteArray(kMessage, 's'),
                     [&]() { return mp_connections->HeldForRoomCount() == 1; }));
        // Up to its share of the bound, half of it, the first holding more: the first keeps what it read.
        QVERIFY2(UnfinishedOf(lp_second) <= kBound / 2 &&
                     UnfinishedOf(lp_second) >= kBound / 2 - 2 * PeerConnections::kStrangerReadBufferSize,
                 qPrintable(QString::number(UnfinishedOf(lp_second))));
        QCOMPARE(UnfinishedOf(lp_first), kMessage - 1);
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

    // Past the bound and above its share, a claim whose message its next read completes is read anyway:
    // one that wants exactly a read's worth more; one wanting a byte more waits with the others.
    void AClaimsMessageOneReadFromWholeIsRead_data()
    {
        QTest::addColumn<int>("toWhole");
        QTest::addColumn<bool>("read");
        QTest::newRow("a read's worth to go") << int(PeerConnections::kStrangerReadBufferSize) << true;
        QTest::newRow("a byte more") << int(PeerConnections::kStrangerReadBufferSize) + 1 << false;
    }

    void AClaimsMessageOneReadFromWholeIsRead()
    {
        QFETCH(int, toWhole);
        QFETCH(bool, read);
        constexpr int kBound = 60000;
        constexpr int kStarted = 50000;
        constexpr int kOther = 59000;
        mp_connections->SetClaimReadBound(kBound);
        QTcpSocket* const lp_first = AcceptServedAsStranger(2, QStringLiteral("first"));
        QVERIFY(lp_first != nullptr);
        QVERIFY(Send(lp_first, ServerBytes::UInt32(quint32(kStarted + toWhole)) + QByteArray(kStarted, 'f'),
                     [&]() { return UnfinishedOf(lp_first) == kStarted; }));
        // The second takes the rest of the bound: past it, the first holds more than its share.
        QTcpSocket* const lp_second = AcceptServedAsStranger(3, QStringLiteral("second"));
        QVERIFY(lp_second != nullptr);
        QVERIFY(Send(lp_second, ServerBytes::UInt32(kOther) + QByteArray(kOther, 's'),
                     [&]() { return mp_connections->HeldForRoomCount() == 1; }));
        QVERIFY(!mp_connections->ClaimReads().MayRead(ClaimReadShares::Holder(lp_first)));

        QVERIFY(Send(lp_first, QByteArray(toWhole, 'f'),
                     [&]() { return mp_owner->m_messages == 1 || mp_connections->HeldForRoomCount() == 2; }));
        QCOMPARE(mp_owner->m_messages, read ? 1 : 0);
        QCOMPARE(mp_connections->HeldForRoomCount(), read ? 1 : 2);
        QCOMPARE(UnfinishedOf(lp_first), read ? 0 : qint64(kStarted));
        QVERIFY(mp_owner->m_disposed.isEmpty());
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
