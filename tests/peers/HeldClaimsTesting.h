#pragma once

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include "peers/connections/HeldClaims.h"
#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerSchema.h"
#include "server/Server.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/AcceptedConnections.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerCaughtUp.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <memory>

namespace HeldClaimFixtures {

// 127.0.i_network.i_last, as a table writes it.
constexpr int In(int i_network, int i_last)
{
    return i_network * 1000 + i_last;
}

inline quint32 Address(int i_code)
{
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(i_code / 1000).arg(i_code % 1000)).toIPv4Address();
}

// A handshake as a peer sends it: it names the user and carries a token that tells one from another.
inline QByteArray Handshake(const QByteArray& i_user, quint32 i_token = 0)
{
    return ServerBytes::Byte(1) + ServerBytes::String(i_user) + ServerBytes::String("P") + ServerBytes::UInt32(i_token);
}

inline bool HasRecord(const QString& i_user)
{
    return d["user"]->HasItem(Value(i_user)).IsNotNull();
}

// What the messenger is to the held claims and the connections: it takes back resumed handshakes
// (refusing those it was told to), and disposes of a socket as the messenger does, forgetting it in
// both parts before closing it.
class Owner final : public PeerConnectionHandler, public HeldClaimHandler
{
public:
    struct Resumed
    {
        QTcpSocket* mp_socket = nullptr;
        QByteArray m_handshake;
        bool m_obfuscated = false;
        // The connection's state when it was handed back.
        bool m_claimHeld = true;
        bool m_claimAnswered = false;
    };

    PeerConnections* mp_connections = nullptr;
    HeldClaims* mp_claims = nullptr;
    QList<Resumed> m_resumed;
    QList<QTcpSocket*> m_disposed;
    QList<QPair<QTcpSocket*, QByteArray>> m_messages;
    QList<QTcpSocket*> m_refused;

    bool HandleHandshake(QTcpSocket* ip_socket, MemStream& i_handshake, bool i_obfuscated) override
    {
        const PeerConnections::Connection* const lp_connection = mp_connections->Find(ip_socket);
        m_resumed.append({ip_socket, QByteArray(i_handshake.GetBuffer(), int(i_handshake.GetBufferLength())),
                          i_obfuscated, lp_connection == nullptr || lp_connection->m_claimHeld,
                          lp_connection != nullptr && lp_connection->m_claimAnswered});
        return !m_refused.contains(ip_socket);
    }

    // Requests of connections served as strangers, handed back once the server answered for their names,
    // judged again as the messenger does: those let on are kept here.
    QList<QPair<QTcpSocket*, QByteArray>> m_requests;
    bool HandleHeldRequest(QTcpSocket* ip_socket, MemStream& i_request) override
    {
        const QByteArray l_request(i_request.GetBuffer(), int(i_request.GetBufferLength()));
        switch (mp_claims->HoldRequest(ip_socket, l_request)) {
        case HeldClaims::Claim::Trusted:
            m_requests.append({ip_socket, l_request});
            return !m_refused.contains(ip_socket);
        case HeldClaims::Claim::Held: return true;
        case HeldClaims::Claim::AsStranger:
        case HeldClaims::Claim::Refused: return false;
        }
        return false;
    }

    void DisposeOfSocket(QTcpSocket* ip_socket) override
    {
        m_disposed.append(ip_socket);
        mp_claims->Forget(ip_socket);
        mp_connections->Forget(ip_socket);
        mp_connections->Unwatch(ip_socket);
        ip_socket->abort();
    }

    bool HandleMessage(QTcpSocket* ip_socket, MemStream i_message) override
    {
        m_messages.append({ip_socket, QByteArray(i_message.GetBuffer(), int(i_message.GetBufferLength()))});
        return true;
    }

    void OnFileToken(QTcpSocket*, QString, quint32) override {}
    void OnConnectionForgotten(QTcpSocket*) override {}
    void Touch(QTcpSocket*) override {}
    bool IsConnectionNeeded(QTcpSocket*, const QString&) const override { return false; }
};

}

// The held claims of one test case over connections accepted on loopback, with their owner double,
// and a server double to ask once a test starts it; the held claims' tests derive from it.
class HeldClaimsTesting
{
protected:
    std::unique_ptr<AcceptedConnections> mp_accepted;
    std::unique_ptr<HeldClaimFixtures::Owner> mp_owner;
    std::unique_ptr<PeerConnections> mp_connections;
    std::unique_ptr<HeldClaims> mp_claims;
    std::unique_ptr<TestServer> mp_testServer;
    std::unique_ptr<Server> mp_server;

    // A connection accepted from 127.0.0.<i_last>, taken in by the connections as the listener
    // does; null when loopback would not have it.
    QTcpSocket* Accept(int i_last)
    {
        QTcpSocket* const lp_ours = mp_accepted->Accept(QHostAddress(HeldClaimFixtures::Address(i_last)));
        if (lp_ours != nullptr)
            mp_connections->TakeAccepted(lp_ours);
        return lp_ours;
    }

    // A Server logged in to a server double: the held claims have someone to ask from now on.
    bool StartServer()
    {
        mp_testServer = std::make_unique<TestServer>();
        if (!mp_testServer->Listen())
            return false;
        qputenv("QUILLFEN_SERVER", mp_testServer->Address().toUtf8());
        mp_server = std::make_unique<Server>();
        mp_testServer->AcceptLogins();
        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        mp_server->Connect();
        return l_connected.wait(TestSupport::kSlowMachineWaitMs) || l_connected.count() > 0;
    }

    // Address requests the server has received for the user, once everything sent before has come.
    int TimesAsked(const QString& i_user)
    {
        if (!TestSupport::ServerCaughtUp(*mp_server, *mp_testServer))
            return -1;
        int l_asked = 0;
        for (const TestServer::Frame& l_frame : mp_testServer->FramesWithCode(3))
            l_asked += ServerBytes::FirstText(l_frame.payload) == i_user ? 1 : 0;
        return l_asked;
    }

    // The server's answer to an address request: the user at the address, or nowhere (0).
    void Answer(const QByteArray& i_user, quint32 i_address)
    {
        mp_testServer->SendFrame(3, ServerBytes::AddressReply(i_user, i_address, i_address == 0 ? 0 : 2234).mid(8));
    }

    // Once for the test case.
    void DeclareData()
    {
        Settings::DeclareTypes(d);
        Server::CreateData();
        PeerSchema::Declare(d);
        Settings::Write(SettingKey::Username, Value("alice"));
        Settings::Write(SettingKey::Password, Value("secret"));
    }

    // Before each case, and after it.
    void MakeClaims()
    {
        mp_accepted = std::make_unique<AcceptedConnections>();
        QVERIFY(mp_accepted->Listen());
        mp_owner = std::make_unique<HeldClaimFixtures::Owner>();
        mp_connections = std::make_unique<PeerConnections>(*mp_owner);
        mp_claims = std::make_unique<HeldClaims>(*mp_connections, *mp_owner);
        mp_owner->mp_connections = mp_connections.get();
        mp_owner->mp_claims = mp_claims.get();
        // As the messenger wires it: the end of an address request resumes the claims naming its user.
        d.AddDisconnectionEventHandler(
            d["user"], d["user_address_request"],
            new EventHandler<HeldClaims, ConnectionInfo&>(mp_claims.get(), &HeldClaims::OnAddressRequestEnded));
    }

    void ClearClaims()
    {
        mp_claims.reset();
        mp_connections.reset();
        mp_owner.reset();
        mp_server.reset();
        mp_testServer.reset();
        mp_accepted.reset();
        d["user_address_request"]->GetItems().Remove();
        d["user"]->GetItems().Remove();
    }
};
