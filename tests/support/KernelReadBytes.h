#pragma once

#include <QHostAddress>
#include <QList>
#include <QtGlobal>

// The bytes a port's end of its TCP connections with peers from the given IPv4 addresses (plain or
// mapped into IPv6) has read, as the kernel counts them: each connection's bytes received less those
// still waiting unread, both taken from one record of the connection. Unlike what a peer sent less
// what the kernel holds (KernelHeldBytes), no byte on its way between the two ends is counted at both,
// and nothing the peers send while the tables are read makes the figure move: the difference of two
// figures is what the port's owner read in between, however much the kernel's buffers grow or shrink
// meanwhile. A connection closed takes its count with it. Asked of the kernel's socket diagnostics at
// each call.
class KernelReadBytes final
{
public:
    KernelReadBytes(quint16 i_port, const QList<QHostAddress>& i_peers);

    // -1 when the kernel cannot be asked.
    qint64 Read() const;

private:
    // What the connections of one address family have read; -1 when the kernel cannot be asked.
    qint64 ReadOf(int i_family) const;

    const quint16 m_port;
    QList<quint32> m_peers;
};
