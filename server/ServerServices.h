#pragma once

class QTcpSocket;
class Server;

// What the server connection needs of services that are not part of the
// program yet (the data saver, the UPnP port forwarder). Each is reached through
// this one place, so it can be pointed at its real home when that arrives.
namespace ServerServices {

// Data saver registrations made by the schema. Until the data saver exists
// nothing is registered and nothing is saved.
void AddSavedType(const char* ip_typeName);
void AddSavedByConnectionType(const char* ip_typeName, const char* ip_connectedTypeName);
// The server's DataLoaded() must be called by the data saver after the load.
void RegisterLoadListener(Server* ip_server);

// Port forwarder (UPnP). No port forwarder exists yet: these do nothing.
void StartPortForwarding();
void AddPortMapping(QTcpSocket* ip_socket, int i_port);

}
