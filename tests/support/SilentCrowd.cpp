#include "tests/support/SilentCrowd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

SilentCrowd::SilentCrowd(quint16 i_port, int i_held, From i_from)
    : m_port(i_port)
    , m_held(i_held)
    , m_from(std::move(i_from))
{
    m_thread = std::thread([this]() { Run(); });
}

SilentCrowd::~SilentCrowd()
{
    m_stop = true;
    m_thread.join();
}

int SilentCrowd::Open()
{
    const int l_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l_socket < 0)
        return -1;
    sockaddr_in l_local = {};
    l_local.sin_family = AF_INET;
    l_local.sin_addr.s_addr = htonl(m_from(m_serial++));
    sockaddr_in l_remote = {};
    l_remote.sin_family = AF_INET;
    l_remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    l_remote.sin_port = htons(m_port);
    if (::bind(l_socket, reinterpret_cast<sockaddr*>(&l_local), sizeof(l_local)) != 0 ||
        (::connect(l_socket, reinterpret_cast<sockaddr*>(&l_remote), sizeof(l_remote)) != 0 && errno != EINPROGRESS)) {
        ::close(l_socket);
        return -1;
    }
    return l_socket;
}

void SilentCrowd::Run()
{
    std::vector<pollfd> l_polled;
    for (int l_index = 0; l_index < m_held; ++l_index)
        l_polled.push_back({Open(), POLLIN, 0});
    char l_sink[256];
    while (!m_stop) {
        if (::poll(l_polled.data(), l_polled.size(), 20) < 0 && errno != EINTR)
            break;
        for (pollfd& l_entry : l_polled) {
            bool l_closed = l_entry.fd < 0 || (l_entry.revents & (POLLHUP | POLLERR)) != 0;
            if (!l_closed && (l_entry.revents & POLLIN) != 0)
                l_closed = ::recv(l_entry.fd, l_sink, sizeof(l_sink), MSG_DONTWAIT) <= 0;
            l_entry.revents = 0;
            if (!l_closed)
                continue;
            if (l_entry.fd >= 0) {
                ::close(l_entry.fd);
                ++m_closed;
            }
            l_entry.fd = Open();
        }
    }
    for (const pollfd& l_entry : l_polled)
        if (l_entry.fd >= 0)
            ::close(l_entry.fd);
}
