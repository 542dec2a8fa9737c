#pragma once

#include <QHostAddress>
#include <QList>
#include <QtGlobal>

// The bytes the kernel holds in the TCP connections between a port of the client's and peers from
// the given IPv4 addresses (plain or mapped into IPv6): at the client's end what it has not read yet,
// at the peers' end what they have handed to the system and the kernel has not passed on yet. The
// kernel sizes these buffers itself and changes their room in bursts (by tens of megabytes in a fifth
// of a second beside a few crowds, more beside busy loops): what a crowd has sent is what the client
// read only once these are taken off. Read from /proc/net/tcp and /proc/net/tcp6 at each call; none
// when those cannot be read.
class KernelHeldBytes final
{
public:
    KernelHeldBytes(quint16 i_port, const QList<QHostAddress>& i_peers);

    qint64 Held() const;

private:
    bool IsPeer(quint32 i_address) const;

    const quint16 m_port;
    QList<quint32> m_peers;
};
