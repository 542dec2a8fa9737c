#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

// Connections made on loopback and accepted as the client's listener takes one in, for tests that
// hand our end to the code under test and write from the peer's end. Our ends belong to the
// listener: they go with this object, after the peers' ends.
class AcceptedConnections final
{
public:
    AcceptedConnections() = default;
    AcceptedConnections(const AcceptedConnections&) = delete;
    AcceptedConnections& operator=(const AcceptedConnections&) = delete;

    // Whether it listens on loopback.
    bool Listen();
    // Our end of a connection from i_from (any address of 127.0.0.0/8; the system's choice when
    // null), once the listener has it; null when loopback would not have it.
    QTcpSocket* Accept(const QHostAddress& i_from = QHostAddress());
    // The peer's end of a connection accepted here.
    QTcpSocket& PeerOf(QTcpSocket* ip_ours);

private:
    QTcpServer m_listener;
    std::vector<std::unique_ptr<QTcpSocket>> m_peers;
};
