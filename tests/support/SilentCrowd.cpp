/*
 * Runs a fixed number of slots on one worker thread, each pairing a polled descriptor with the
 * bytes it still has to send. Every round of Run() polls, discards what arrived, sends what it can
 * and refills closed slots through Open(). The owner's side shares only atomic flags and counters
 * with the worker, and the destructor joins it.
 */
#include "tests/support/SilentCrowd.h"

#include "tests/support/TestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

SilentCrowd::SilentCrowd(quint16 i_port, int i_held, From i_from, Opening i_opening)
    : m_port(i_port)
    , m_held(i_held)
    , m_from(std::move(i_from))
    , m_opening(std::move(i_opening))
{
    // Started in the body, once the members the worker reads are initialised; both callbacks run
    // on that worker.
    m_thread = std::thread([this]() { Run(); });
}

SilentCrowd::~SilentCrowd()
{
    m_stop = true;
    m_thread.join();
}

int SilentCrowd::Open(QByteArray& o_unsent)
{
    const int l_serial = m_serial++;
    o_unsent = m_opening ? m_opening(l_serial) : QByteArray();
    return TestSupport::ConnectWithoutWaiting(m_from(l_serial), m_port);
}

void SilentCrowd::Run()
{
    std::vector<pollfd> l_polled;
    std::vector<QByteArray> l_unsent(static_cast<size_t>(m_held));
    for (int l_index = 0; l_index < m_held; ++l_index)
        l_polled.push_back({Open(l_unsent[size_t(l_index)]), POLLIN, 0});
    char l_sink[256];
    while (!m_stop) {
        const bool l_speaking = m_speaking;
        // POLLOUT is asked for only with something to send now; otherwise an idle writable socket
        // would make poll() return at once.
        for (size_t l_index = 0; l_index < l_polled.size(); ++l_index)
            l_polled[l_index].events = short(POLLIN | (l_unsent[l_index].isEmpty() || !l_speaking ? 0 : POLLOUT));
        if (::poll(l_polled.data(), l_polled.size(), 20) < 0 && errno != EINTR)
            break;
        for (size_t l_index = 0; l_index < l_polled.size(); ++l_index) {
            pollfd& l_entry = l_polled[l_index];
            QByteArray& l_bytes = l_unsent[l_index];
            // poll() skips negative descriptors, so a failed open is retried each round without
            // counting as closed.
            bool l_closed = l_entry.fd < 0 || (l_entry.revents & (POLLHUP | POLLERR)) != 0;
            if (!l_closed && (l_entry.revents & POLLIN) != 0)
                l_closed = ::recv(l_entry.fd, l_sink, sizeof(l_sink), MSG_DONTWAIT) <= 0;
            if (!l_closed && (l_entry.revents & POLLOUT) != 0 && !l_bytes.isEmpty()) {
                const ssize_t l_sent =
                    ::send(l_entry.fd, l_bytes.constData(), size_t(l_bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                // A partial send keeps the rest for a later round; the connection counts as spoken
                // once nothing is left.
                if (l_sent > 0)
                    l_bytes.remove(0, int(l_sent));
                if (l_sent > 0 && l_bytes.isEmpty())
                    ++m_spoken;
                else if (l_sent < 0 && errno != EAGAIN)
                    l_closed = true;
            }
            l_entry.revents = 0;
            if (!l_closed)
                continue;
            if (l_entry.fd >= 0) {
                ::close(l_entry.fd);
                ++m_closed;
            }
            l_entry.fd = Open(l_bytes);
        }
    }
    for (const pollfd& l_entry : l_polled)
        if (l_entry.fd >= 0)
            ::close(l_entry.fd);
}
