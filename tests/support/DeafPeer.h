#pragma once

#include <QByteArray>
#include <QtGlobal>

// A connection to the client on 127.0.0.1 that says who it is and then never reads: what the client
// writes to it stays with the client once the small kernel buffers are full. Written with plain
// system calls, so that no event loop reads it either.
class DeafPeer final
{
    Q_DISABLE_COPY(DeafPeer)

public:
    DeafPeer(quint16 i_port, const QByteArray& i_name);
    ~DeafPeer();

    bool IsConnected() const { return m_connected; }
    // Writes bytes as they are; false when not all could be written.
    bool Write(const QByteArray& i_bytes);

private:
    int m_socket = -1;
    bool m_connected = false;
};
