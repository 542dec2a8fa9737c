#include "tests/support/SilentCrowd.h"

#include "tests/support/TestSupport.h"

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
    return TestSupport::ConnectWithoutWaiting(m_from(m_serial++), m_port);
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
