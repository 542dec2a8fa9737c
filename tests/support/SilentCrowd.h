#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <thread>

// Strangers holding connections to a port without ever sending a byte, each opening another the
// moment the client closes one, as an attacker's program would: on a thread of their own, with
// non-blocking system calls, so that they come back thousands of times a second however busy the
// test's event loop is. The connection made n-th comes from the address i_from gives for n.
class SilentCrowd final
{
    Q_DISABLE_COPY(SilentCrowd)

public:
    using From = std::function<quint32(int i_serial)>;

    SilentCrowd(quint16 i_port, int i_held, From i_from);
    ~SilentCrowd();

    // Connections the client has closed so far.
    int Closed() const { return m_closed; }

private:
    void Run();
    int Open();

    const quint16 m_port;
    const int m_held;
    const From m_from;
    int m_serial = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_closed{0};
    std::thread m_thread;
};
