/*
 * Runs one thread that polls a non-blocking socket per member, sending first the handshake and
 * then the flood in a circle. Run opens the sockets, drains answers if asked to, lets WriteSome
 * fill whatever is writable, and replaces a connection that has ended. The connections belong to
 * that thread until it is joined; the counters and the stop flag are atomic because other threads
 * use them meanwhile.
 */
#include "tests/support/FloodingCrowd.h"

#include "tests/support/TestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

FloodingCrowd::FloodingCrowd(quint16 i_port, std::vector<Member> i_members, QByteArray i_flood, Answers i_answers)
    : m_port(i_port)
    , m_members(std::move(i_members))
    , m_flood(std::move(i_flood))
    , m_answers(i_answers)
    , m_connections(m_members.size())
{
    m_thread = std::thread([this]() { Run(); });
}

FloodingCrowd::~FloodingCrowd()
{
    // The thread has to be joined before the sockets are closed, since it may still be using or
    // replacing them. The 20 ms poll timeout lets it notice the flag even when no socket stirs.
    m_stop = true;
    m_thread.join();
    for (const Connection& l_connection : m_connections)
        if (l_connection.m_socket >= 0)
            ::close(l_connection.m_socket);
}

void FloodingCrowd::Open(size_t i_member)
{
    // Zeroes both offsets, so the new connection starts with the handshake. The old socket is not
    // closed here; Run does that first.
    m_connections[i_member] = Connection();
    m_connections[i_member].m_socket = TestSupport::ConnectWithoutWaiting(m_members[i_member].m_address, m_port);
}

bool FloodingCrowd::WriteSome(size_t i_member)
{
    Connection& l_connection = m_connections[i_member];
    const QByteArray& l_handshake = m_members[i_member].m_handshake;
    for (;;) {
        const bool l_handshakeLeft = l_connection.m_handshakeSent < l_handshake.size();
        const char* const lp_bytes = l_handshakeLeft ? l_handshake.constData() + l_connection.m_handshakeSent
                                                     : m_flood.constData() + l_connection.m_floodSent;
        const qint64 l_size = l_handshakeLeft ? l_handshake.size() - l_connection.m_handshakeSent
                                              : m_flood.size() - l_connection.m_floodSent;
        const ssize_t l_written = ::send(l_connection.m_socket, lp_bytes, size_t(l_size), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full buffer or an interrupted call leaves the connection usable, and this is how the
        // loop normally ends; other errors count as closed.
        if (l_written < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (l_handshakeLeft) {
            l_connection.m_handshakeSent += l_written;
            continue;
        }
        m_sent += l_written;
        // A send never goes past the end of the flood, so the remainder only turns a full pass
        // into 0: with 100 bytes, 90 gone and 10 written, the next send starts at 0.
        l_connection.m_floodSent = (l_connection.m_floodSent + l_written) % m_flood.size();
    }
}

void FloodingCrowd::Run()
{
    for (size_t l_member = 0; l_member < m_members.size(); ++l_member)
        Open(l_member);
    std::vector<pollfd> l_polled(m_members.size());
    char l_sink[4096];
    while (!m_stop) {
        for (size_t l_member = 0; l_member < m_members.size(); ++l_member)
            l_polled[l_member] = {m_connections[l_member].m_socket,
                                  short(m_answers == Answers::Read ? POLLIN | POLLOUT : POLLOUT), 0};
        if (::poll(l_polled.data(), l_polled.size(), 20) < 0 && errno != EINTR)
            break;
        for (size_t l_member = 0; l_member < m_members.size(); ++l_member) {
            const short l_events = l_polled[l_member].revents;
            // poll skips a negative descriptor, so a member without a socket is caught here and
            // opened again.
            bool l_closed = m_connections[l_member].m_socket < 0 || (l_events & (POLLHUP | POLLERR)) != 0;
            if (!l_closed && (l_events & POLLIN) != 0) {
                const ssize_t l_read = ::recv(m_connections[l_member].m_socket, l_sink, sizeof(l_sink), MSG_DONTWAIT);
                l_closed = l_read == 0 || (l_read < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            }
            if (!l_closed && (l_events & POLLOUT) != 0)
                l_closed = !WriteSome(l_member);
            if (!l_closed)
                continue;
            // Only a socket that existed counts as closed; a failed open is just retried.
            if (m_connections[l_member].m_socket >= 0) {
                ::close(m_connections[l_member].m_socket);
                m_sentAtLastClose = m_sent.load();
                ++m_closed;
            }
            Open(l_member);
        }
    }
}
