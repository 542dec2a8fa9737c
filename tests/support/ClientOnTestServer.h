#pragma once

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/NeighbourTypes.h"
#include "tests/support/PeerRelay.h"
#include "tests/support/TestServer.h"

#include <QSignalSpy>

#include <memory>

namespace TestSupport {

// The client's server connection and peer messenger as the account alice/secret, against a
// loopback test server (with a relay for peer requests when asked). A test class inherits it
// after QObject: StartClient() and, once the listening ports are set and DataLoaded() is done,
// LogInClient() from initTestCase(); StopClient() last in cleanupTestCase(). Header-only: the
// test support library does not link the managers.
class ClientOnTestServer
{
protected:
    std::unique_ptr<DataSaver> mp_dataSaver;
    std::unique_ptr<TestServer> mp_testServer;
    std::unique_ptr<PeerRelay> mp_relay;
    std::unique_ptr<Server> mp_server;
    std::unique_ptr<PeerMessenger> mp_messenger;

    bool StartClient(bool i_withRelay)
    {
        mp_dataSaver = std::make_unique<DataSaver>();
        DeclareNeighbourTypes();
        Settings::Write(SettingKey::Username, Value("alice"));
        Settings::Write(SettingKey::Password, Value("secret"));
        mp_testServer = std::make_unique<TestServer>();
        if (!mp_testServer->Listen())
            return false;
        if (i_withRelay)
            mp_relay = std::make_unique<PeerRelay>(*mp_testServer);
        qputenv("QUILLFEN_SERVER", mp_testServer->Address().toUtf8());
        mp_server = std::make_unique<Server>();
        mp_messenger = std::make_unique<PeerMessenger>();
        return true;
    }

    // Logs in and waits for the accepted login. The server answers the probe that the client sends
    // after a silence, as a live one does: a test class that runs for minutes on a slow machine
    // would otherwise lose its connection halfway.
    bool LogInClient()
    {
        mp_testServer->AcceptLogins();
        mp_testServer->AnswerSilenceProbes();
        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        mp_server->Connect();
        return l_connected.wait(60000);
    }

    void StopClient()
    {
        mp_messenger.reset();
        mp_server.reset();
        mp_relay.reset();
        mp_testServer.reset();
        mp_dataSaver.reset();
    }
};

}
