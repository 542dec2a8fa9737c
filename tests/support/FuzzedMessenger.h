#pragma once

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/save/DataSaver.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzApplication.h"

namespace TestSupport {

// The peer messenger a fuzz target feeds, over its own schema and the server's. Once per fuzz
// program. Header-only: the test support library does not link the store.
inline PeerMessenger* FuzzedMessenger(const char* ip_programName)
{
    StartFuzzApplication(ip_programName);
    static DataSaver s_dataSaver;
    Settings::DeclareTypes(d);
    Server::CreateData();
    return new PeerMessenger;
}

}
