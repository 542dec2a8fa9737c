#pragma once

class QTcpSocket;

// What the server connection needs of the UPnP port forwarder, reached through
// this one place.
namespace ServerServices {

// Port forwarder (UPnP), made on first use.
void StartPortForwarding();
void AddPortMapping(QTcpSocket* ip_socket, int i_port);
// Whether the router may have dropped this run's mappings (or none was made yet).
bool IsPortMappingOutdated();

}
