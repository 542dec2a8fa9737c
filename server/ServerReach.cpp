/*
 * Tells whether the client is logged in, asking a replaceable function if one is set, otherwise
 * the global server connection.
 */
#include "server/ServerReach.h"

#include "server/Server.h"

#include <utility>

namespace {

std::function<bool()>& Probe()
{
    static std::function<bool()> s_probe;
    return s_probe;
}

}

bool ServerReach::IsLoggedIn()
{
    if (Probe())
        return Probe()();
    // No server object counts as not logged in.
    return gp_server != nullptr && gp_server->IsConnected();
}

void ServerReach::SetProbe(std::function<bool()> i_probe)
{
    Probe() = std::move(i_probe);
}
