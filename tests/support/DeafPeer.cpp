/*
 * Connects to a loopback port, sends one handshake frame from the constructor and then only
 * writes, with blocking calls, so unread data piles up on the other side.
 */
#include "tests/support/DeafPeer.h"

#include "tests/support/TestPeer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

DeafPeer::DeafPeer(quint16 i_port, const QByteArray& i_name)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_socket < 0)
        return;
    // Set before connecting, because TCP settles its window scaling while the connection is being
    // made.
    const int l_small = 4096;
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &l_small, sizeof(l_small));
    sockaddr_in l_address = {};
    l_address.sin_family = AF_INET;
    l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    l_address.sin_port = htons(i_port);
    if (::connect(m_socket, reinterpret_cast<sockaddr*>(&l_address), sizeof(l_address)) != 0)
        return;
    // Write refuses while this is false, so it is raised first and then replaced by whether the
    // handshake went out whole.
    m_connected = true;
    m_connected = Write(TestPeer::PlainFrame(TestPeer::PeerInit(i_name, "P")));
}

DeafPeer::~DeafPeer()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

bool DeafPeer::Write(const QByteArray& i_bytes)
{
    if (!m_connected)
        return false;
    qint64 l_written = 0;
    while (l_written < i_bytes.size()) {
        const ssize_t l_count =
            ::send(m_socket, i_bytes.constData() + l_written, size_t(i_bytes.size() - l_written), MSG_NOSIGNAL);
        if (l_count <= 0)
            return false;
        l_written += l_count;
    }
    return true;
}
