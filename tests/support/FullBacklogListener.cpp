#include "tests/support/FullBacklogListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kMaxFillers = 8;
// Long enough for a loopback handshake under load, short enough to see one hang.
constexpr int kHandshakeWaitMs = 500;

sockaddr_in Loopback(quint16 i_port)
{
    sockaddr_in l_address{};
    l_address.sin_family = AF_INET;
    l_address.sin_port = htons(i_port);
    l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return l_address;
}

// Starts a connect without waiting; the socket, or -1.
int StartConnect(quint16 i_port)
{
    const int l_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l_socket < 0)
        return -1;
    const sockaddr_in l_address = Loopback(i_port);
    if (::connect(l_socket, reinterpret_cast<const sockaddr*>(&l_address), sizeof l_address) == 0 ||
        errno == EINPROGRESS)
        return l_socket;
    ::close(l_socket);
    return -1;
}

bool Completes(int i_socket)
{
    pollfd l_poll{i_socket, POLLOUT, 0};
    return ::poll(&l_poll, 1, kHandshakeWaitMs) == 1;
}

}

FullBacklogListener::~FullBacklogListener()
{
    for (int l_filler : m_fillers)
        ::close(l_filler);
    if (m_listener >= 0)
        ::close(m_listener);
}

bool FullBacklogListener::Listen()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return false;
    sockaddr_in l_address = Loopback(0);
    socklen_t l_length = sizeof l_address;
    // A backlog of 0: the queue is full after one or two connections.
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&l_address), sizeof l_address) != 0 ||
        ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&l_address), &l_length) != 0)
        return false;
    m_port = ntohs(l_address.sin_port);

    // Connections go into the queue until one hangs: from then on every request is dropped.
    for (int l_count = 0; l_count < kMaxFillers; ++l_count) {
        const int l_filler = StartConnect(m_port);
        if (l_filler < 0)
            return false;
        m_fillers.push_back(l_filler);
        if (!Completes(l_filler))
            return true;
    }
    return false;
}
