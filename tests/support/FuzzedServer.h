#pragma once

#include "server/Server.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzApplication.h"
#include "tests/support/PeerTypesForServer.h"

namespace TestSupport {

// The server connection a fuzz target feeds, over the store its own schema declares and the peer
// messenger's types that the handlers write. Once per fuzz program; the application lives as long
// as the program. Header-only: the test support library does not link the store.
inline Server* FuzzedServer(const char* ip_programName)
{
    StartFuzzApplication(ip_programName);
    Settings::DeclareTypes(d);
    Server::CreateData();
    PeerTypesForServer::Declare(d);
    Settings::Write(SettingKey::Username, Value("fuzzer"));
    Settings::Write(SettingKey::Password, Value("fuzzer"));
    // Nothing listens there and the event loop never runs, so the connection
    // stays "connecting" until a login reply moves it on.
    qputenv("QUILLFEN_SERVER", "127.0.0.1:9");
    return new Server;
}

// What a run leaves in the store goes before the next, so runs stay alike.
inline void ClearFuzzedServerRun()
{
    const char* const l_runTypes[] = {
        "user", "room", "room_ticker", "peer_connection_request", "search_request_text", "search_correlation"};
    for (const char* lp_type : l_runTypes)
        d.GetType(lp_type)->GetItems().Remove();
}

}
