#include "tests/support/KernelHeldBytes.h"

#include <QFile>
#include <QSet>
#include <QtEndian>

namespace {

// An IPv4 address, or one mapped into IPv6, as the kernel's tables write it: its last eight digits.
quint32 TableAddress(const QByteArray& i_hex)
{
    return qFromBigEndian<quint32>(i_hex.right(8).toUInt(nullptr, 16));
}

}

KernelHeldBytes::KernelHeldBytes(quint16 i_port, const QList<QHostAddress>& i_peers)
    : m_port(i_port)
{
    for (const QHostAddress& l_peer : i_peers)
        m_peers.append(l_peer.toIPv4Address());
}

bool KernelHeldBytes::IsPeer(quint32 i_address) const
{
    return m_peers.contains(i_address);
}

qint64 KernelHeldBytes::Held() const
{
    qint64 l_held = 0;
    // The kernel writes its tables a page at a time: a connection opened or closed meanwhile (by any
    // program) may shift the rest, and a line already read comes again. Each end counts once.
    QSet<QByteArray> l_counted;
    for (const QString& l_table : {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}) {
        QFile l_file(l_table);
        if (!l_file.open(QIODevice::ReadOnly))
            continue;
        // Each line: a number, the local and remote address:port, the state, tx_queue:rx_queue, ...
        for (const QByteArray& l_line : l_file.readAll().split('\n')) {
            const QList<QByteArray> l_fields = l_line.simplified().split(' ');
            if (l_fields.size() < 5)
                continue;
            const QList<QByteArray> l_local = l_fields[1].split(':');
            const QList<QByteArray> l_remote = l_fields[2].split(':');
            const QList<QByteArray> l_queues = l_fields[4].split(':');
            if (l_local.size() != 2 || l_remote.size() != 2 || l_queues.size() != 2)
                continue;
            const QByteArray l_ends = l_fields[1] + ' ' + l_fields[2];
            if (l_counted.contains(l_ends))
                continue;
            l_counted.insert(l_ends);
            // The client's end holds what it has not read; the peers', what they have not handed over yet.
            if (l_local[1].toUInt(nullptr, 16) == m_port && IsPeer(TableAddress(l_remote[0])))
                l_held += l_queues[1].toLongLong(nullptr, 16);
            else if (l_remote[1].toUInt(nullptr, 16) == m_port && IsPeer(TableAddress(l_local[0])))
                l_held += l_queues[0].toLongLong(nullptr, 16);
        }
    }
    return l_held;
}
