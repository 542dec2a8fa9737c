/*
 * Keeps a set of non-blocking connections to one port, gives each its prepared opening, and
 * connects afresh whenever one ends. The constructor builds the openings and then starts the
 * thread; from there on Run alone touches the sockets and passes its figures out through atomics,
 * which the header's getters read. Destruction raises m_stop and waits for the thread, which
 * closes its own sockets.
 */
#include "tests/support/OverCapSenders.h"

#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

// Taken from the steady clock, so a change of the wall clock cannot distort how long a connection
// seems to have stayed open.
qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}

OverCapSenders::OverCapSenders(quint16 i_port, quint32 i_from, const QList<QByteArray>& i_names, quint32 i_length)
    : m_port(i_port)
    , m_from(i_from)
{
    // The announced body never follows these two numbers, so the receiver is left holding an
    // unfinished frame.
    const QByteArray l_overCap = ServerBytes::UInt32(i_length) + ServerBytes::UInt32(9999);
    for (const QByteArray& l_name : i_names) {
        m_openings.push_back(l_overCap);
        m_openings.push_back(TestPeer::PlainFrame(TestPeer::PeerInit(l_name, "P")) + l_overCap);
    }
    // Started last, because Run reads m_openings without a lock.
    m_thread = std::thread([this]() { Run(); });
}

OverCapSenders::~OverCapSenders()
{
    m_stop = true;
    m_thread.join();
}

void OverCapSenders::Run()
{
    std::vector<pollfd> l_polled;
    std::vector<QByteArray> l_unsent;
    std::vector<qint64> l_sentAt;
    // Shares its index with the three vectors above and m_openings, but is never reset on
    // reconnecting.
    std::vector<int> l_closedAfterFrame(m_openings.size(), 0);
    for (const QByteArray& l_opening : m_openings) {
        l_polled.push_back({TestSupport::ConnectWithoutWaiting(m_from, m_port), POLLOUT, 0});
        l_unsent.push_back(l_opening);
        l_sentAt.push_back(-1);
    }
    char l_sink[4096];
    while (!m_stop) {
        // The 20 ms limit bounds how long a raised m_stop goes unnoticed.
        if (::poll(l_polled.data(), l_polled.size(), 20) < 0 && errno != EINTR)
            break;
        const qint64 l_now = NowMs();
        int l_openOverTen = 0;
        int l_openAfterFrame = 0;
        for (size_t l_index = 0; l_index < l_polled.size(); ++l_index) {
            pollfd& l_entry = l_polled[l_index];
            bool l_closed = l_entry.fd < 0 || (l_entry.revents & (POLLHUP | POLLERR)) != 0;
            if (!l_closed && (l_entry.revents & POLLIN) != 0) {
                const ssize_t l_read = ::recv(l_entry.fd, l_sink, sizeof(l_sink), MSG_DONTWAIT);
                l_closed = l_read == 0 || (l_read < 0 && errno != EAGAIN);
            }
            if (!l_closed && (l_entry.revents & POLLOUT) != 0 && !l_unsent[l_index].isEmpty()) {
                const ssize_t l_written = ::send(l_entry.fd, l_unsent[l_index].constData(),
                                                 size_t(l_unsent[l_index].size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                // After a partial send the rest waits for the next POLLOUT; the clock starts once
                // the last byte is handed over.
                if (l_written > 0)
                    l_unsent[l_index].remove(0, int(l_written));
                else if (l_written < 0 && errno != EAGAIN)
                    l_closed = true;
                if (l_unsent[l_index].isEmpty()) {
                    l_sentAt[l_index] = l_now;
                    ++m_sent;
                }
            }
            l_entry.revents = 0;
            if (l_sentAt[l_index] >= 0) {
                // Sent at 5000 and now 16200 makes 11200 ms: a closed connection adds to m_overTen
                // for good, an open one is counted anew each pass.
                const qint64 l_open = l_now - l_sentAt[l_index];
                m_longestMs = std::max<qint64>(m_longestMs, l_open);
                if (l_closed) {
                    ++l_closedAfterFrame[l_index];
                    if (l_open > 10000)
                        ++m_overTen;
                } else {
                    ++l_openAfterFrame;
                    if (l_open > 10000)
                        ++l_openOverTen;
                }
            }
            if (l_closed) {
                if (l_entry.fd >= 0)
                    ::close(l_entry.fd);
                // A negative descriptor is skipped by poll and taken as closed on the next pass,
                // which tries again.
                l_entry.fd = TestSupport::ConnectWithoutWaiting(m_from, m_port);
                l_unsent[l_index] = m_openings[l_index];
                l_sentAt[l_index] = -1;
            }
            // POLLOUT is asked for only while bytes remain; an idle writable socket would
            // otherwise wake poll at once, every time.
            l_entry.events = short(POLLIN | (l_unsent[l_index].isEmpty() ? 0 : POLLOUT));
        }
        m_openOverTen = l_openOverTen;
        m_openAfterFrame = l_openAfterFrame;
        // With counts of 3, 1 and 2 this publishes 1.
        m_fewestClosed = *std::min_element(l_closedAfterFrame.begin(), l_closedAfterFrame.end());
    }
    for (const pollfd& l_entry : l_polled)
        if (l_entry.fd >= 0)
            ::close(l_entry.fd);
}
