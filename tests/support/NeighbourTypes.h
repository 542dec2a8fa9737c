#pragma once

#include "server/Server.h"
#include "store/save/DataSaver.h"
#include "store/Settings.h"
#include "store/Store.h"

namespace TestSupport {

// Declares what the running program declares before the managers: the configuration types, saved as
// the main window saves them, and the server's schema (user, user_list_group, is_online, ...). Once
// per test program, after the data saver exists.
inline void DeclareNeighbourTypes()
{
    Settings::DeclareSavedTypes(d, *dataSaver);
    Server::CreateData();
}

}
