// The dialler alone, with real connections and listener and a recording handler, dialling loopback
// servers that stand in for peers: what a connected dial sends and to whom it goes, how an unreachable
// user fails, what waits for an address or a place in the budget, when attempts expire, and how a
// relayed request is answered. No server runs, so no attempt has an indirect half of its own.
#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include "peers/connections/DescriptorCount.h"
#include "peers/admission/DialBudget.h"
#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerDialler.h"
#include "peers/connections/PeerListener.h"
#include "peers/connections/PeerSchema.h"
#include "server/Server.h"
#include "server/ServerStore.h"
#include "store/base/Clock.h"
#include "store/streams/FrameObfuscation.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "store/Log.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestClock.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WireBytes.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(PeerDialHandler::Passing)

namespace {

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

using namespace TestSupport;

constexpr char kOurName[] = "me";
constexpr quint32 kLoopback = 0x7f000001;

class RecordingConnectionHandler final : public PeerConnectionHandler
{
public:
    struct FileToken
    {
        QString m_user;
        quint32 m_token = 0;
    };

    bool HandleMessage(QTcpSocket*, MemStream) override { return true; }
    void OnFileToken(QTcpSocket*, QString i_user, quint32 i_token) override
    {
        m_fileTokens.push_back({i_user, i_token});
    }
    // The messenger disposes of a socket the same way whichever part asks.
    void DisposeOfSocket(QTcpSocket* ip_socket) override { mp_dialHandler->DisposeOfSocket(ip_socket); }
    void OnConnectionForgotten(QTcpSocket*) override {}
    void Touch(QTcpSocket*) override {}
    bool IsConnectionNeeded(QTcpSocket*, const QString&) const override { return false; }

    PeerDialHandler* mp_dialHandler = nullptr;
    std::vector<FileToken> m_fileTokens;
};

// Records what the dialler hands back; takes passed-on connections when told to.
class RecordingDialHandler final : public PeerDialHandler
{
public:
    struct Handed
    {
        QPointer<QTcpSocket> mp_socket;
        QString m_user;
        bool m_obfuscated = false;
        Passing m_passing = Passing::FileAccepted;
    };

    explicit RecordingDialHandler(PeerConnections& io_connections)
        : m_connections(io_connections)
    {}

    void MakeMessagingConnection(QTcpSocket* ip_socket, ItemPtr i_user, bool i_obfuscated) override
    {
        m_messaging.push_back({ip_socket, i_user.AsString(), i_obfuscated});
    }

    bool PassOn(QTcpSocket* ip_socket, const QString& i_user, Passing i_passing) override
    {
        m_passed.push_back({ip_socket, i_user, false, i_passing});
        if (!m_takePassed)
            return false;
        m_connections.HandOver(ip_socket);
        m_taken.emplace_back(ip_socket);
        return true;
    }

    bool IsUserWaitedOn(const QString& i_user) const override { return m_waitedOn.contains(i_user); }
    void DropQueuedDeliveries(const ItemPtr& i_user) override { m_deliveriesDropped << i_user.AsString(); }

    // As the messenger does for an answer to a relayed request: the request goes with its socket.
    void DisposeOfSocket(QTcpSocket* ip_socket) override
    {
        m_disposed.push_back(ip_socket);
        const ItemPtr l_answer = d["peer_connection_request_socket"]->HasItem(Value(ip_socket));
        if (l_answer.IsNotNull()) {
            const ItemPtr l_request = l_answer["peer_connection_request"];
            if (l_request.IsNotNull())
                l_request.Remove();
            l_answer.Remove();
        }
        m_connections.End(ip_socket);
    }

    PeerConnections& m_connections;
    bool m_takePassed = true;
    QStringList m_waitedOn;
    QStringList m_deliveriesDropped;
    std::vector<Handed> m_messaging;
    std::vector<Handed> m_passed;
    std::vector<QTcpSocket*> m_disposed;
    std::vector<std::unique_ptr<QTcpSocket>> m_taken;
};

// The dialler with its parts, wired to the store as its owner wires it.
struct Rig
{
    Rig()
    {
        m_connectionHandler.mp_dialHandler = &m_handler;
        m_connections.AddWatcher(&m_dialler);
        for (const char* lp_dial : {"connect_to_peer_request", "peer_connection_request_socket"})
            d[lp_dial]->ItemRemovedEvent().AddHandler(
                new EventHandler<PeerDialler, ItemPtr>(&m_dialler, &PeerDialler::OnDialEnded));
    }

    // As the messenger goes: the sockets no longer call the watchers about to go.
    ~Rig() { m_connections.Shutdown(); }

    RecordingConnectionHandler m_connectionHandler;
    PeerConnections m_connections{m_connectionHandler};
    PeerListener m_listener{m_connections};
    RecordingDialHandler m_handler{m_connections};
    PeerDialler m_dialler{m_connections, m_listener, m_handler};
};

// The user's address and ports as the server's answer leaves them.
void GiveAddress(const QString& i_user, quint32 i_address, int i_port, int i_obfuscatedPort = 0)
{
    const ItemPtr l_user = ServerStore::User(i_user);
    ServerStore::GiveValue(l_user, "user_address", Value(i_address));
    ServerStore::GiveValue(l_user, "user_port", Value(i_port));
    if (i_obfuscatedPort != 0)
        ServerStore::GiveValue(l_user, "user_obfuscated_port", Value(i_obfuscatedPort));
}

bool HasAddress(const QString& i_user)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    return l_user.IsConnected("user_address") || l_user.IsConnected("user_port");
}

// A relayed request as the server writes it: the address it carries replaces the one known.
ItemPtr RelayedRequest(const QString& i_user, const char* ip_type, quint32 i_token, int i_port,
                       int i_obfuscatedPort = 0)
{
    const ItemPtr l_user = ServerStore::User(i_user);
    for (const char* lp_type : {"user_address", "user_port", "user_obfuscated_port"})
        l_user.Disconnect(std::string(lp_type));
    ItemPtr l_request = d["peer_connection_request"]->NewItem();
    l_request += d["peer_connection_request_id"]->GetItem(Value(i_token));
    l_request += d["peer_connection_type"]->GetItem(Value(ip_type));
    l_request += l_user;
    ServerStore::GiveValue(l_user, "user_address", Value(kLoopback));
    ServerStore::GiveValue(l_user, "user_port", Value(i_port));
    ServerStore::GiveValue(l_user, "user_obfuscated_port", Value(i_obfuscatedPort));
    return l_request;
}

size_t Count(const char* ip_type)
{
    return d[ip_type]->ItemCount();
}

QByteArray PeerFrame(const QByteArray& i_message)
{
    return U32(quint32(i_message.size())) + i_message;
}

QByteArray Handshake(const char* ip_type)
{
    return PeerFrame(ServerBytes::Byte(1) + Str(kOurName) + Str(ip_type) + U32(0));
}

// The plain bytes of an obfuscated stretch that starts with its key.
QByteArray Deobfuscated(QByteArray i_wire)
{
    const quint32 l_key = qFromLittleEndian<quint32>(i_wire.constData());
    QByteArray l_plain = i_wire.mid(4);
    FrameObfuscation::Apply(l_key, 0, l_plain.data(), l_plain.size());
    return l_plain;
}

// A port nothing listens on.
int ClosedPort()
{
    return int(FreePort());
}

}

class TestPeerDialler final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Rig> mp_rig;
    std::unique_ptr<QTcpServer> mp_peer;

    PeerDialler& Dialler() { return mp_rig->m_dialler; }
    RecordingDialHandler& Handler() { return mp_rig->m_handler; }

    // The connection the dialler opened to the peer standing in on mp_peer.
    QTcpSocket* AcceptedByPeer()
    {
        if (!QTest::qWaitFor([this]() { return mp_peer->hasPendingConnections(); }, kWaitMs))
            return nullptr;
        QTcpSocket* const lp_socket = mp_peer->nextPendingConnection();
        lp_socket->setParent(mp_peer.get());
        return lp_socket;
    }

    static QByteArray ReadAtLeast(QTcpSocket* ip_socket, int i_count)
    {
        if (!QTest::qWaitFor([&]() { return ip_socket->bytesAvailable() >= i_count; }, kWaitMs))
            qWarning("Only %lld of %d bytes came", ip_socket->bytesAvailable(), i_count);
        return ip_socket->readAll();
    }

    static bool WaitForClose(QTcpSocket* ip_socket)
    {
        return QTest::qWaitFor(
            [&]() {
                ip_socket->readAll();
                return ip_socket->state() == QAbstractSocket::UnconnectedState;
            },
            kWaitMs);
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<PeerDialHandler::Passing>();
        Settings::DeclareTypes(d);
        Server::CreateData();
        PeerSchema::Declare(d);
        Settings::Write(SettingKey::Username, Value(kOurName));
        QVERIFY(gp_server == nullptr);
    }

    void init()
    {
        mp_rig = std::make_unique<Rig>();
        mp_peer = std::make_unique<QTcpServer>();
        QVERIFY(mp_peer->listen(QHostAddress::LocalHost));
    }

    void cleanup()
    {
        mp_rig.reset();
        mp_peer.reset();
        for (const char* lp_type :
             {"connect_to_peer_request", "indirect_connect_to_peer_request", "connect_to_peer_request_socket",
              "peer_connection_request", "peer_connection_request_socket", "user"})
            d[lp_type]->RemoveAllItems();
        // Sockets closed by the dialler go on a later turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A dial that connects sends our handshake (direction 1, our name, the type, token 0), then goes
    // to whoever takes its kind; one nobody takes is closed. The attempt ends without a failure.
    void ConnectedDialIsHandedOver_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("obfuscated");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("messaging");
        QTest::addColumn<PeerDialHandler::Passing>("passing");
        using P = PeerDialHandler::Passing;
        QTest::newRow("message") << "P" << false << true << true << P::FileAccepted;
        QTest::newRow("message, obfuscated port") << "P" << true << true << true << P::FileAccepted;
        QTest::newRow("file, taken") << "F" << false << true << false << P::FileAccepted;
        QTest::newRow("file, nobody takes it") << "F" << false << false << false << P::FileAccepted;
        QTest::newRow("distributed, taken") << "D" << false << true << false << P::DNetAccepted;
        QTest::newRow("distributed, nobody takes it") << "D" << false << false << false << P::DNetAccepted;
    }

    void ConnectedDialIsHandedOver()
    {
        QFETCH(QString, type);
        QFETCH(bool, obfuscated);
        QFETCH(bool, taken);
        QFETCH(bool, messaging);
        QFETCH(PeerDialHandler::Passing, passing);
        Handler().m_takePassed = taken;
        QSignalSpy l_failed(&Dialler(), &PeerDialler::ConnectionToUserFailed);
        // With an obfuscated port known, the plain one is not dialled.
        if (obfuscated)
            GiveAddress("alice", kLoopback, ClosedPort(), mp_peer->serverPort());
        else
            GiveAddress("alice", kLoopback, mp_peer->serverPort());

        const QByteArray l_type = type.toLatin1();
        Dialler().ConnectToUser("alice", l_type.constData());
        QCOMPARE(Dialler().DialsInFlight(), 1);
        QTcpSocket* const lp_peer = AcceptedByPeer();
        QVERIFY(lp_peer != nullptr);

        // A connection nobody takes may close before its handshake is written out.
        if (taken) {
            const QByteArray l_expected = Handshake(l_type.constData());
            const QByteArray l_wire = ReadAtLeast(lp_peer, l_expected.size() + (obfuscated ? 4 : 0));
            QCOMPARE(obfuscated ? Deobfuscated(l_wire) : l_wire, l_expected);
        }

        if (messaging) {
            QTRY_COMPARE_WITH_TIMEOUT(Handler().m_messaging.size(), size_t(1), kWaitMs);
            QCOMPARE(Handler().m_messaging[0].m_user, QStringLiteral("alice"));
            QCOMPARE(Handler().m_messaging[0].m_obfuscated, obfuscated);
            QVERIFY(Handler().m_passed.empty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(Handler().m_passed.size(), size_t(1), kWaitMs);
            QCOMPARE(Handler().m_passed[0].m_user, QStringLiteral("alice"));
            QCOMPARE(Handler().m_passed[0].m_passing, passing);
            QVERIFY(Handler().m_messaging.empty());
            if (taken)
                QCOMPARE(lp_peer->state(), QAbstractSocket::ConnectedState);
            else
                QVERIFY(WaitForClose(lp_peer));
        }
        QCOMPARE(Count("connect_to_peer_request"), size_t(0));
        QCOMPARE(Count("connect_to_peer_request_socket"), size_t(0));
        QCOMPARE(Dialler().DialsInFlight(), 0);
        QCOMPARE(l_failed.count(), 0);
    }

    // An attempt to a user whose address is not known yet waits for it, then dials it.
    void AttemptWaitsForTheAddress()
    {
        Dialler().ConnectToUser("bob", "P");
        QCOMPARE(Count("connect_to_peer_request"), size_t(1));
        QCOMPARE(Count("connect_to_peer_request_socket"), size_t(0));
        QCOMPARE(Dialler().DialsInFlight(), 1);

        GiveAddress("bob", kLoopback, mp_peer->serverPort());
        Dialler().OnUserAddress(ServerStore::User("bob"));
        QVERIFY(AcceptedByPeer() != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(Handler().m_messaging.size(), size_t(1), kWaitMs);
        QCOMPARE(Handler().m_messaging[0].m_user, QStringLiteral("bob"));
    }

    // A direct dial that cannot reach the user forgets the address, so that the server's next answer
    // is taken whole, and with no half left the attempt fails for its user and type.
    void UnreachableUserFails_data()
    {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("refused") << kLoopback << ClosedPort();
        // Address 0 would reach this very machine.
        QTest::newRow("address 0") << quint32(0) << 2234;
        QTest::newRow("port 0") << kLoopback << 0;
    }

    void UnreachableUserFails()
    {
        QFETCH(quint32, address);
        QFETCH(int, port);
        QSignalSpy l_failed(&Dialler(), &PeerDialler::ConnectionToUserFailed);
        GiveAddress("carol", address, port);

        Dialler().ConnectToUser("carol", "F");
        QVERIFY(l_failed.wait(kWaitMs) || l_failed.count() == 1);
        QCOMPARE(l_failed.count(), 1);
        QCOMPARE(l_failed[0][0].toString(), QStringLiteral("carol"));
        QCOMPARE(l_failed[0][1].toString(), QStringLiteral("F"));
        QVERIFY(!HasAddress("carol"));
        QCOMPARE(Count("connect_to_peer_request"), size_t(0));
        QCOMPARE(Count("connect_to_peer_request_socket"), size_t(0));
        QCOMPARE(Dialler().DialsInFlight(), 0);
        QVERIFY(Handler().m_messaging.empty());
        QVERIFY(Handler().m_passed.empty());
    }

    // While the attempt's half through the server still waits, a refused dial asks for the address
    // once more and dials what comes; a second refusal does not ask again. The attempt fails when
    // the server's half fails too. The server's half is written here as the dialler writes it when
    // a server is there.
    void RefusedDialIsRetriedOnce()
    {
        QSignalSpy l_failed(&Dialler(), &PeerDialler::ConnectionToUserFailed);
        GiveAddress("dave", kLoopback, ClosedPort());
        Dialler().ConnectToUser("dave", "P");
        const ItemPtr l_request = ServerStore::User("dave").GetItems("connect_to_peer_request");
        QVERIFY(l_request.IsNotNull());
        // Without a server the dialler makes no half of its own there.
        QCOMPARE(Count("indirect_connect_to_peer_request"), size_t(0));
        constexpr uint kToken = 4242;
        ItemPtr l_indirect = d["indirect_connect_to_peer_request"]->NewItem(Value(kToken));
        l_indirect.Connect(l_request);
        l_indirect.Connect(d["send_time"]->GetItem(Value(Clock::ToText(Clock::Now()))));
        l_indirect.Connect(ServerStore::User("dave"));
        l_indirect.Connect(l_request["peer_connection_type"]);

        QTRY_VERIFY_WITH_TIMEOUT(!HasAddress("dave"), kWaitMs);
        QCOMPARE(Count("connect_to_peer_request_socket"), size_t(0));
        QCOMPARE(Count("connect_to_peer_request"), size_t(1));
        QCOMPARE(l_failed.count(), 0);

        // The server's answer: the user is still unreachable there.
        GiveAddress("dave", kLoopback, ClosedPort());
        Dialler().OnUserAddress(ServerStore::User("dave"));
        QCOMPARE(Count("connect_to_peer_request_socket"), size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(Count("connect_to_peer_request_socket"), size_t(0), kWaitMs);
        QVERIFY(HasAddress("dave"));
        QCOMPARE(Count("connect_to_peer_request"), size_t(1));
        QCOMPARE(l_failed.count(), 0);

        Dialler().OnIndirectPeerConnectionFailure(kToken);
        QCOMPARE(l_failed.count(), 1);
        QCOMPARE(l_failed[0][0].toString(), QStringLiteral("dave"));
        QCOMPARE(Count("connect_to_peer_request"), size_t(0));
    }

    // One attempt per user and type: a second request for the same pair rides on the first.
    void OneAttemptPerUserAndType_data()
    {
        QTest::addColumn<QString>("secondUser");
        QTest::addColumn<QString>("secondType");
        QTest::addColumn<int>("attempts");
        QTest::newRow("same user and type") << "erin"
                                            << "P" << 1;
        QTest::newRow("same user, another type") << "erin"
                                                 << "F" << 2;
        QTest::newRow("another user, same type") << "frank"
                                                 << "P" << 2;
    }

    void OneAttemptPerUserAndType()
    {
        QFETCH(QString, secondUser);
        QFETCH(QString, secondType);
        QFETCH(int, attempts);
        GiveAddress("erin", kLoopback, mp_peer->serverPort());
        GiveAddress("frank", kLoopback, mp_peer->serverPort());

        Dialler().ConnectToUser("erin", "P");
        const QByteArray l_type = secondType.toLatin1();
        Dialler().ConnectToUser(secondUser, l_type.constData());
        QCOMPARE(int(Count("connect_to_peer_request")), attempts);
        QCOMPARE(int(Count("connect_to_peer_request_socket")), attempts);
        QCOMPARE(Dialler().DialsInFlight(), attempts);
        for (int l_index = 0; l_index < attempts; ++l_index)
            QVERIFY(AcceptedByPeer() != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(int(Handler().m_messaging.size() + Handler().m_passed.size()), attempts, kWaitMs);
    }

    // An attempt or an answer with no connection kAttemptTimeoutMs after it began is given up: ours
    // fails for its user (and forgets the address), an answer's socket goes to the owner to dispose
    // of. Until then it goes on.
    void OldAttemptsExpire_data()
    {
        QTest::addColumn<bool>("relayed");
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("expired");
        QTest::newRow("ours, at the limit") << false << PeerDialler::kAttemptTimeoutMs << false;
        QTest::newRow("ours, past it") << false << PeerDialler::kAttemptTimeoutMs + 1 << true;
        QTest::newRow("answer, at the limit") << true << PeerDialler::kAttemptTimeoutMs << false;
        QTest::newRow("answer, past it") << true << PeerDialler::kAttemptTimeoutMs + 1 << true;
    }

    void OldAttemptsExpire()
    {
        QFETCH(bool, relayed);
        QFETCH(qint64, ageMs);
        QFETCH(bool, expired);
        TestClock l_clock;
        QSignalSpy l_failed(&Dialler(), &PeerDialler::ConnectionToUserFailed);
        if (relayed) {
            Dialler().OnPeerConnectionRequest(RelayedRequest("gina", "P", 77, mp_peer->serverPort()));
            QCOMPARE(Count("peer_connection_request_socket"), size_t(1));
        } else {
            GiveAddress("gina", kLoopback, mp_peer->serverPort());
            Dialler().ConnectToUser("gina", "P");
            QCOMPARE(Count("connect_to_peer_request_socket"), size_t(1));
        }

        // Before the loop has seen the dial connect.
        Dialler().ExpireAttempts(Clock::Now().addMSecs(ageMs));
        if (!expired) {
            QVERIFY(AcceptedByPeer() != nullptr);
            QTRY_COMPARE_WITH_TIMEOUT(Handler().m_messaging.size(), size_t(1), kWaitMs);
            QCOMPARE(l_failed.count(), 0);
            QVERIFY(Handler().m_disposed.empty());
            return;
        }
        QCOMPARE(Dialler().DialsInFlight(), 0);
        if (relayed) {
            QCOMPARE(Handler().m_disposed.size(), size_t(1));
            QCOMPARE(Count("peer_connection_request"), size_t(0));
        } else {
            QCOMPARE(l_failed.count(), 1);
            QVERIFY(!HasAddress("gina"));
            QCOMPARE(Count("connect_to_peer_request"), size_t(0));
        }
        // A dial that connects after it marks the point by which the one given up would have been handed over.
        GiveAddress("marker", kLoopback, mp_peer->serverPort());
        Dialler().ConnectToUser("marker", "P");
        QTRY_VERIFY_WITH_TIMEOUT(!Handler().m_messaging.empty(), kWaitMs);
        QCOMPARE(Handler().m_messaging.back().m_user, QStringLiteral("marker"));
        QCOMPARE(Handler().m_messaging.size(), size_t(1));
    }

    // A request the server relays is answered by dialling the address it carries and sending our
    // reply (direction 0 and the request's token); the connection then goes where its kind goes.
    void RelayedRequestIsAnswered_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("obfuscated");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("message") << "P" << false << true << "messaging";
        QTest::newRow("message, obfuscated port") << "P" << true << true << "messaging";
        QTest::newRow("file") << "F" << false << true << "file token";
        QTest::newRow("distributed, taken") << "D" << false << true << "passed";
        QTest::newRow("distributed, nobody takes it") << "D" << false << false << "disposed";
    }

    void RelayedRequestIsAnswered()
    {
        QFETCH(QString, type);
        QFETCH(bool, obfuscated);
        QFETCH(bool, taken);
        QFETCH(QString, outcome);
        Handler().m_takePassed = taken;
        constexpr quint32 kToken = 0x01020304;
        const QByteArray l_type = type.toLatin1();

        const ItemPtr l_request =
            obfuscated ? RelayedRequest("hank", l_type.constData(), kToken, ClosedPort(), mp_peer->serverPort())
                       : RelayedRequest("hank", l_type.constData(), kToken, mp_peer->serverPort());
        // The store tells again of a request it has told of: it is answered once.
        Dialler().OnPeerConnectionRequest(l_request);
        Dialler().OnPeerConnectionRequest(l_request);
        QCOMPARE(Count("peer_connection_request_socket"), size_t(1));
        QCOMPARE(Dialler().DialsInFlight(), 1);
        QTcpSocket* const lp_peer = AcceptedByPeer();
        QVERIFY(lp_peer != nullptr);
        // A connection nobody takes may close before the reply is written out.
        if (taken) {
            const QByteArray l_expected = PeerFrame(ServerBytes::Byte(0) + U32(kToken));
            const QByteArray l_wire = ReadAtLeast(lp_peer, l_expected.size() + (obfuscated ? 4 : 0));
            QCOMPARE(obfuscated ? Deobfuscated(l_wire) : l_wire, l_expected);
        }

        if (outcome == QLatin1String("messaging")) {
            QTRY_COMPARE_WITH_TIMEOUT(Handler().m_messaging.size(), size_t(1), kWaitMs);
            QCOMPARE(Handler().m_messaging[0].m_user, QStringLiteral("hank"));
            QCOMPARE(Handler().m_messaging[0].m_obfuscated, obfuscated);
        } else if (outcome == QLatin1String("file token")) {
            // The file connection's first bytes after our reply are its transfer token.
            lp_peer->write(U32(991));
            QTRY_COMPARE_WITH_TIMEOUT(mp_rig->m_connectionHandler.m_fileTokens.size(), size_t(1), kWaitMs);
            QCOMPARE(mp_rig->m_connectionHandler.m_fileTokens[0].m_user, QStringLiteral("hank"));
            QCOMPARE(mp_rig->m_connectionHandler.m_fileTokens[0].m_token, quint32(991));
        } else if (outcome == QLatin1String("passed")) {
            QTRY_COMPARE_WITH_TIMEOUT(Handler().m_passed.size(), size_t(1), kWaitMs);
            QCOMPARE(Handler().m_passed[0].m_passing, PeerDialHandler::Passing::DNetRequested);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(Handler().m_disposed.size(), size_t(1), kWaitMs);
            QVERIFY(WaitForClose(lp_peer));
        }
        QCOMPARE(Count("peer_connection_request"), size_t(0));
        QCOMPARE(Count("peer_connection_request_socket"), size_t(0));
        QCOMPARE(Dialler().DialsInFlight(), 0);
    }

    // An answer that cannot reach the user goes at once, with its request, rather than hold a place
    // in the budget until it expires.
    void UnreachableAnswerIsDisposedOf()
    {
        Dialler().OnPeerConnectionRequest(RelayedRequest("iris", "P", 6, ClosedPort()));
        QCOMPARE(Dialler().DialsInFlight(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(Handler().m_disposed.size(), size_t(1), kWaitMs);
        QCOMPARE(Count("peer_connection_request"), size_t(0));
        QCOMPARE(Count("peer_connection_request_socket"), size_t(0));
        QCOMPARE(Dialler().DialsInFlight(), 0);
        QVERIFY(Handler().m_messaging.empty());
    }

    // With every connection taken, a dial of the user's own (or an answer to a user he waits on)
    // closes a stranger's connection to make its room; a stranger's request is declined instead.
    void StrangersGiveWayToTheUsersDials_data()
    {
        QTest::addColumn<QString>("dial");
        QTest::addColumn<bool>("dialled");
        QTest::newRow("our attempt") << "own" << true;
        QTest::newRow("answer to a user we wait on") << "relayed, waited on" << true;
        QTest::newRow("answer to a stranger") << "relayed" << false;
    }

    void StrangersGiveWayToTheUsersDials()
    {
        QFETCH(QString, dial);
        QFETCH(bool, dialled);
        constexpr int kCap = 3;
        QTcpServer l_listening;
        QVERIFY(l_listening.listen(QHostAddress::LocalHost));
        std::vector<std::unique_ptr<QTcpSocket>> l_strangers;
        std::vector<QTcpSocket*> l_accepted;
        // The strangers' sockets go with the listening server, before the connections do.
        const auto l_forget = qScopeGuard([&]() {
            for (QTcpSocket* lp_socket : l_accepted) {
                if (mp_rig->m_connections.Contains(lp_socket)) {
                    mp_rig->m_connections.Unwatch(lp_socket);
                    mp_rig->m_connections.Forget(lp_socket);
                }
            }
        });
        for (int l_index = 0; l_index < kCap; ++l_index) {
            l_strangers.push_back(std::make_unique<QTcpSocket>());
            l_strangers.back()->connectToHost(QHostAddress::LocalHost, l_listening.serverPort());
            QVERIFY(QTest::qWaitFor([&]() { return l_listening.hasPendingConnections(); }, kWaitMs));
            QTcpSocket* const lp_socket = l_listening.nextPendingConnection();
            // As the owner takes in what the listener admits.
            mp_rig->m_connections.Watch(lp_socket);
            mp_rig->m_connections.TakeAccepted(lp_socket);
            l_accepted.push_back(lp_socket);
        }
        mp_rig->m_connections.Admission().SetCap(kCap);
        QCOMPARE(mp_rig->m_connections.Count(), kCap);

        if (dial == QLatin1String("own")) {
            GiveAddress("friend", kLoopback, mp_peer->serverPort());
            Dialler().ConnectToUser("friend", "P");
        } else {
            if (dial == QLatin1String("relayed, waited on"))
                Handler().m_waitedOn << QStringLiteral("friend");
            Dialler().OnPeerConnectionRequest(RelayedRequest("friend", "P", 8, mp_peer->serverPort()));
        }

        QCOMPARE(Dialler().DialsInFlight(), dialled ? 1 : 0);
        QCOMPARE(mp_rig->m_connections.Count(), dialled ? kCap - 1 : kCap);
        QCOMPARE(int(Handler().m_disposed.size()), dialled ? 1 : 0);
        if (dialled) {
            QVERIFY(std::find(l_accepted.begin(), l_accepted.end(), Handler().m_disposed[0]) != l_accepted.end());
            QTRY_COMPARE_WITH_TIMEOUT(Handler().m_messaging.size(), size_t(1), kWaitMs);
            QCOMPARE(Handler().m_messaging[0].m_user, QStringLiteral("friend"));
        }
    }

    // A relayed request beyond the budget is declined at once, without a socket; a stranger's
    // request also leaves the last places under the cap to the user's own dials.
    void RelayedRequestWithinTheBudget_data()
    {
        QTest::addColumn<int>("ownAttempts");
        QTest::addColumn<int>("cap");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("answered");
        const int l_full = DialBudget::kMaxInFlightPerKind;
        QTest::newRow("its kind is full") << l_full << 0 << "P" << false;
        QTest::newRow("another kind is full") << l_full << 0 << "F" << true;
        QTest::newRow("at the cap") << 1 << 1 << "F" << false;
        QTest::newRow("under the cap") << 1 << 2 << "F" << true;
    }

    void RelayedRequestWithinTheBudget()
    {
        QFETCH(int, ownAttempts);
        QFETCH(int, cap);
        QFETCH(QString, type);
        QFETCH(bool, answered);
        // Attempts waiting for an address are on their way as much as those dialling.
        for (int l_index = 0; l_index < ownAttempts; ++l_index)
            Dialler().ConnectToUser(QStringLiteral("friend%1").arg(l_index), "P");
        QCOMPARE(Dialler().DialsInFlight(), ownAttempts);
        if (cap != 0)
            mp_rig->m_connections.Admission().SetCap(cap);

        const QByteArray l_type = type.toLatin1();
        Dialler().OnPeerConnectionRequest(RelayedRequest("stranger", l_type.constData(), 5, mp_peer->serverPort()));
        QCOMPARE(int(Count("peer_connection_request")), answered ? 1 : 0);
        QCOMPARE(int(Count("peer_connection_request_socket")), answered ? 1 : 0);
        QCOMPARE(Dialler().DialsInFlight(), ownAttempts + (answered ? 1 : 0));
        if (answered)
            QVERIFY(AcceptedByPeer() != nullptr);
    }

    // Beyond the budget an attempt waits without asking anything of anyone; when an attempt on its
    // way ends, the oldest waiting starts.
    void AttemptsBeyondTheBudgetWait()
    {
        const int l_perKind = DialBudget::kMaxInFlightPerKind;
        for (int l_index = 0; l_index < l_perKind + 3; ++l_index)
            Dialler().ConnectToUser(QStringLiteral("searcher%1").arg(l_index), "P");
        // Another kind has room of its own.
        Dialler().ConnectToUser("downloader", "F");
        QCOMPARE(Dialler().WaitingAttemptCount(), 3);
        QCOMPARE(Dialler().DialsInFlight(), l_perKind + 1);
        QCOMPARE(int(Count("connect_to_peer_request")), l_perKind + 1);
        const ItemPtr l_waiting = d["user"]->HasItem(Value(QStringLiteral("searcher%1").arg(l_perKind)));
        QVERIFY(l_waiting.IsNull() || l_waiting.GetItems("connect_to_peer_request").Empty());
        // Asked again while waiting, it still waits once.
        Dialler().ConnectToUser(QStringLiteral("searcher%1").arg(l_perKind), "P");
        QCOMPARE(Dialler().WaitingAttemptCount(), 3);

        const ItemPtr l_first = ServerStore::User("searcher0").GetItems("connect_to_peer_request");
        Dialler().DisposeOfPeerConnectionRequest(l_first);
        QTRY_COMPARE_WITH_TIMEOUT(Dialler().WaitingAttemptCount(), 2, kWaitMs);
        QCOMPARE(Dialler().DialsInFlight(), l_perKind + 1);
        QVERIFY(!ServerStore::User(QStringLiteral("searcher%1").arg(l_perKind))
                     .GetItems("connect_to_peer_request")
                     .Empty());
        QVERIFY(ServerStore::User(QStringLiteral("searcher%1").arg(l_perKind + 1))
                    .GetItems("connect_to_peer_request")
                    .Empty());
    }

    // Whether a dial would find a descriptor is read from the listener's count: dialling asks the
    // system nothing, however many dials there are; once the count is short, the next dial waits.
    void DialsAskTheCountNotTheSystem()
    {
        int l_reads = 0;
        std::optional<qint64> l_spare = 1000;
        DescriptorCount& l_descriptors = mp_rig->m_connections.Descriptors();
        l_descriptors.SetReader([&]() {
            ++l_reads;
            return l_spare;
        });
        l_descriptors.Count();
        l_reads = 0;
        for (const char* lp_user : {"alice", "bob", "carol"}) {
            GiveAddress(lp_user, kLoopback, mp_peer->serverPort());
            Dialler().ConnectToUser(lp_user, "P");
        }
        QCOMPARE(Dialler().DialsInFlight(), 3);
        QCOMPARE(l_reads, 0);

        l_spare = PeerListener::kSpareDescriptorsToResume;
        l_descriptors.Count();
        // One more dial's socket leaves fewer than a dial needs.
        GiveAddress("dave", kLoopback, mp_peer->serverPort());
        Dialler().ConnectToUser("dave", "P");
        QCOMPARE(Dialler().DialsInFlight(), 4);
        Dialler().ConnectToUser("erin", "P");
        QCOMPARE(Dialler().WaitingAttemptCount(), 1);
        QCOMPARE(l_reads, 1);
    }

    // A dial that only delivers search results is given up early; once the user's own work asks for
    // the same connection, it is his and no longer a delivery.
    void OwnWorkTakesOverADelivery_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("ownAfter");
        QTest::addColumn<bool>("delivering");
        QTest::newRow("delivery") << "P" << false << true;
        QTest::newRow("delivery, then the user's own") << "P" << true << false;
        // Only a messaging connection carries results.
        QTest::newRow("file connection") << "F" << false << false;
    }

    void OwnWorkTakesOverADelivery()
    {
        QFETCH(QString, type);
        QFETCH(bool, ownAfter);
        QFETCH(bool, delivering);
        const QByteArray l_type = type.toLatin1();
        Dialler().ConnectToUser("ivan", l_type.constData(), DialBudget::Purpose::Delivery);
        if (ownAfter)
            Dialler().ConnectToUser("ivan", l_type.constData());
        QCOMPARE(Dialler().IsDelivering("ivan"), delivering);
        QCOMPARE(Count("connect_to_peer_request"), size_t(1));
    }

    // A delivery of search results is given up 15 s after it started, with the results waiting for
    // it; a dial of the user's own started with it lives on.
    void ADeliveryIsGivenUpAfterFifteenSeconds_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("givenUp");
        QTest::newRow("at 15 s") << qint64(15000) << false;
        QTest::newRow("past 15 s") << qint64(15001) << true;
    }

    void ADeliveryIsGivenUpAfterFifteenSeconds()
    {
        QFETCH(qint64, ageMs);
        QFETCH(bool, givenUp);
        TestClock l_clock;
        QSignalSpy l_failed(&Dialler(), &PeerDialler::ConnectionToUserFailed);
        Dialler().ConnectToUser("ivan", "P", DialBudget::Purpose::Delivery);
        Dialler().ConnectToUser("judy", "P");
        QCOMPARE(Count("connect_to_peer_request"), size_t(2));

        Dialler().ExpireAttempts(Clock::Now().addMSecs(ageMs));
        QCOMPARE(Dialler().IsDelivering("ivan"), !givenUp);
        QCOMPARE(ServerStore::User("ivan").GetItems("connect_to_peer_request").Empty(), givenUp);
        QCOMPARE(Handler().m_deliveriesDropped, givenUp ? QStringList{"ivan"} : QStringList());
        QVERIFY(!ServerStore::User("judy").GetItems("connect_to_peer_request").Empty());
        for (const QList<QVariant>& l_failure : l_failed)
            QVERIFY(l_failure.at(0).toString() != QStringLiteral("judy"));
    }

    // A delivery's own timer gives it up 15 s after it started, though the program's clock is never
    // asked (the loop keeps running and no check finds it overdue).
    void ADeliverysOwnTimerGivesItUpAfterFifteenSeconds()
    {
        Dialler().ConnectToUser("ivan", "P", DialBudget::Purpose::Delivery);
        const QList<QTimer*> l_timers = Dialler().findChildren<QTimer*>(QLatin1String(PeerDialler::kDeliveryTimerName));
        QCOMPARE(l_timers.size(), 1);
        QTimer* const lp_timer = l_timers.front();
        QVERIFY(lp_timer->isActive() && lp_timer->isSingleShot());
        QCOMPARE(lp_timer->interval(), 15000);
        QVERIFY(Dialler().IsDelivering("ivan"));

        QVERIFY(QMetaObject::invokeMethod(lp_timer, "timeout"));
        QVERIFY(!Dialler().IsDelivering("ivan"));
        QVERIFY(ServerStore::User("ivan").GetItems("connect_to_peer_request").Empty());
        QCOMPARE(Handler().m_deliveriesDropped, QStringList{"ivan"});
        QTRY_VERIFY(Dialler().findChildren<QTimer*>(QLatin1String(PeerDialler::kDeliveryTimerName)).isEmpty());
    }

    // Deliveries of search results have a budget of their own, apart from the user's: sixteen of
    // them on their way take nothing of his, and a seventeenth waits.
    void DeliveriesLeaveTheUsersOwnBudgetWhole()
    {
        for (int l_index = 0; l_index < 16; ++l_index)
            Dialler().ConnectToUser(QStringLiteral("searcher%1").arg(l_index), "P", DialBudget::Purpose::Delivery);
        QCOMPARE(Dialler().WaitingAttemptCount(), 0);
        QCOMPARE(Dialler().DialsInFlight(), 0);
        Dialler().ConnectToUser("searcher16", "P", DialBudget::Purpose::Delivery);
        QCOMPARE(Dialler().WaitingAttemptCount(), 1);
        QVERIFY(!Dialler().IsDelivering("searcher16"));

        for (int l_index = 0; l_index < 32; ++l_index)
            Dialler().ConnectToUser(QStringLiteral("friend%1").arg(l_index), "P");
        QCOMPARE(Dialler().WaitingAttemptCount(), 1);
        QCOMPARE(Dialler().DialsInFlight(), 32);
        QCOMPARE(int(Count("connect_to_peer_request")), 48);
    }

    // Results for strangers' searches wait in places shared by the address the server gave: a flood
    // of searchers behind one address gives way, its newest first, to a searcher from another, and
    // to its own newcomers; the searcher keeps his place. What is given up is dropped with its queued
    // results, reported as failed, and named in the once-a-second log.
    void AFloodOfSearchersGivesWayToAnotherSearcher()
    {
        LogRecorder l_log;
        SetLogSink(&l_log);
        struct Unsink
        {
            ~Unsink() { SetLogSink(nullptr); }
        } l_unsink;
        const int l_inFlight = DialBudget::kMaxDeliveriesInFlight;
        for (int l_index = 0; l_index < l_inFlight; ++l_index)
            Dialler().ConnectToUser(QStringLiteral("searcher%1").arg(l_index), "P", DialBudget::Purpose::Delivery);
        const quint32 l_flood = 0x0a000001;
        for (int l_index = 0; l_index < DialBudget::kMaxDeliveriesWaiting; ++l_index) {
            const QString l_user = QStringLiteral("flood%1").arg(l_index);
            GiveAddress(l_user, l_flood, ClosedPort());
            Dialler().ConnectToUser(l_user, "P", DialBudget::Purpose::Delivery);
        }
        QCOMPARE(Dialler().WaitingAttemptCount(), DialBudget::kMaxDeliveriesWaiting);
        QVERIFY(Handler().m_deliveriesDropped.isEmpty());
        QSignalSpy l_failed(&Dialler(), &PeerDialler::ConnectionToUserFailed);

        GiveAddress(QStringLiteral("carol"), l_flood + 1, ClosedPort());
        Dialler().ConnectToUser(QStringLiteral("carol"), "P", DialBudget::Purpose::Delivery);
        const QString l_newest = QStringLiteral("flood%1").arg(DialBudget::kMaxDeliveriesWaiting - 1);
        QCOMPARE(Handler().m_deliveriesDropped, QStringList{l_newest});
        QCOMPARE(l_failed.count(), 1);
        QCOMPARE(l_failed.first().first().toString(), l_newest);
        const QString l_more = QStringLiteral("flood%1").arg(DialBudget::kMaxDeliveriesWaiting);
        GiveAddress(l_more, l_flood, ClosedPort());
        Dialler().ConnectToUser(l_more, "P", DialBudget::Purpose::Delivery);
        QCOMPARE(Handler().m_deliveriesDropped.size(), 2);
        QVERIFY(!Handler().m_deliveriesDropped.contains(QStringLiteral("carol")));
        QCOMPARE(Dialler().WaitingAttemptCount(), DialBudget::kMaxDeliveriesWaiting);

        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(l_log.m_lines.begin(), l_log.m_lines.end(),
                                             [&](const QString& i_line) {
                                                 return i_line.contains(
                                                            QStringLiteral("2 waiting attempts given up")) &&
                                                        i_line.contains(l_newest);
                                             }),
                                 kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestPeerDialler)
#include "tst_PeerDialler.moc"
