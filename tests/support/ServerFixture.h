#pragma once

#include <QSignalSpy>
#include <memory>
#include <QtTest>

#include "server/Server.h"
#include "store/graph/SchemaDeclaration.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/PeerTypesForServer.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerHandling.h"
#include "tests/support/TestServer.h"

// What the server tests share: the store declared as start-up would declare it
// around the server's schema, and a Server logged in to a TestServer.
namespace ServerFixture {

// The settings types come before the server's schema; the search records
// belong to the peer messenger, which declares them after it.
inline void DeclareSchemaOnce()
{
    static bool s_declared = false;
    if (s_declared)
        return;
    s_declared = true;
    Settings::DeclareTypes(d);
    Server::CreateData();
    PeerTypesForServer::Declare(d);
}

// Every test starts from users, rooms, searches and settings as a first run has them.
inline void ResetStore()
{
    DeclareSchemaOnce();
    const char* const l_types[] = {"user",
                                   "room",
                                   "search_request",
                                   "search_request_text",
                                   "user_address_request",
                                   "peer_connection_request",
                                   "room_ticker",
                                   "search_correlation",
                                   "global"};
    for (const char* lp_type : l_types)
        d.GetType(lp_type)->GetItems().Remove();
    Settings::Write("availability_status", Value("available"));
}

inline void SetCredentials(const QString& i_username, const QString& i_password)
{
    Settings::Write("username", Value(i_username));
    Settings::Write("password", Value(i_password));
}

// The login frame as the wire format gives it.
inline QByteArray LoginFrame(const QString& i_username, const QString& i_password, const QByteArray& i_digest)
{
    using namespace ServerBytes;
    return Frame(1, String(i_username) + String(i_password) + UInt32(157) + String(i_digest) + UInt32(100));
}

// The frames received with their length fields, as the client wrote them.
inline QList<QByteArray> FramesAsBytes(const QList<TestServer::Frame>& i_frames)
{
    QList<QByteArray> l_bytes;
    for (const TestServer::Frame& l_frame : i_frames)
        l_bytes.append(ServerBytes::Frame(l_frame.code, l_frame.payload));
    return l_bytes;
}

// A store as a first run has it, the account alice/secret, a listening test
// server and a Server pointed at it.
inline bool StartServers(std::unique_ptr<TestServer>& o_testServer, std::unique_ptr<Server>& o_server)
{
    ResetStore();
    SetCredentials("alice", "secret");
    o_testServer.reset(new TestServer);
    if (!o_testServer->Listen())
        return false;
    qputenv("QUILLFEN_SERVER", o_testServer->Address().toUtf8());
    o_server.reset(new Server);
    return true;
}

// Connects i_server to i_testServer and waits for the accepted login.
inline bool LogIn(Server& i_server, TestServer& i_testServer)
{
    i_testServer.AcceptLogins();
    QSignalSpy l_connected(&i_server, &Server::Connected);
    i_server.Connect();
    return l_connected.wait(60000) || l_connected.count() > 0;
}

// The pair most server tests run: a test class inherits it after QObject and
// starts it from init() and stops it from cleanup().
class Servers
{
protected:
    std::unique_ptr<TestServer> mp_testServer;
    std::unique_ptr<Server> mp_server;

    bool StartServers() { return ServerFixture::StartServers(mp_testServer, mp_server); }

    bool LogIn() { return ServerFixture::LogIn(*mp_server, *mp_testServer); }

    void StopServers()
    {
        mp_server.reset();
        mp_testServer.reset();
    }

    void Handle(int i_code, const QByteArray& i_payload) { ServerHandling::Handle(*mp_server, i_code, i_payload); }
};

}
