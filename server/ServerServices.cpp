/*
 * Passes the server connection's port mapping calls on to the single port forwarder.
 */
#include "server/ServerServices.h"

#include "server/PortForwarder.h"

namespace ServerServices {

void StartPortForwarding()
{
    PortForwarder::Instance()->Init();
}

void AddPortMapping(QTcpSocket* ip_socket, int i_port)
{
    PortForwarder::Instance()->AddPortMapping(ip_socket, i_port);
}

bool IsPortMappingOutdated()
{
    // Looks at the pointer instead of calling Instance(), so asking does not create the forwarder.
    return portForwarder == nullptr || portForwarder->IsMappingOutdated();
}

}
