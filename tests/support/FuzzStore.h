#pragma once

#include "server/Server.h"
#include "store/save/DataSaver.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzApplication.h"

namespace TestSupport {

// The application and the client's saved types with the server's schema, once per fuzz program;
// the managers a target builds next declare the rest. The saver never loads. With a server
// connection, it points where nothing listens, and the event loop never runs.
// Header-only: the test support library does not link the store.
inline void StartFuzzStore(const char* ip_programName, bool i_withServerConnection = false)
{
    StartFuzzApplication(ip_programName);
    if (i_withServerConnection)
        qputenv("QUILLFEN_SERVER", "127.0.0.1:9");
    static DataSaver s_saver;
    Settings::DeclareSavedTypes(d, s_saver);
    if (i_withServerConnection)
        new Server;
    Server::CreateData();
}

}
