#include "server/ServerServices.h"

namespace ServerServices {

// No-op hook: the port forwarder does not exist yet.
void StartPortForwarding()
{
}

// No-op hook: the port forwarder does not exist yet.
void AddPortMapping(QTcpSocket*, int)
{
}

}
