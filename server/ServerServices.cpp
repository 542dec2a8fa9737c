#include "server/ServerServices.h"

namespace ServerServices {

// Stand-in: no data saver yet.
void AddSavedType(const char*)
{
}

// Stand-in: no data saver yet.
void AddSavedByConnectionType(const char*, const char*)
{
}

// Stand-in: no data saver yet.
void RegisterLoadListener(Server*)
{
}

// No-op hook: the port forwarder does not exist yet.
void StartPortForwarding()
{
}

// No-op hook: the port forwarder does not exist yet.
void AddPortMapping(QTcpSocket*, int)
{
}

}
