#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <thread>

// Strangers holding connections to a port without ever sending a byte, each opening another the
// moment the client closes one, as an attacker's program would: on a thread of their own, with
// non-blocking system calls, so that they come back thousands of times a second however busy the
// test's event loop is. The connection made n-th comes from the address i_from gives for n; given
// i_opening, it first says what that gives for n (a claim, say) and then nothing more.
class SilentCrowd final
{
    Q_DISABLE_COPY(SilentCrowd)

public:
    using From = std::function<quint32(int i_serial)>;
    using Opening = std::function<QByteArray(int i_serial)>;

    SilentCrowd(quint16 i_port, int i_held, From i_from, Opening i_opening = nullptr);
    ~SilentCrowd();

    // Connections the client has closed so far.
    int Closed() const { return m_closed; }
    // Connections that have sent all their opening so far.
    int Spoken() const { return m_spoken; }
    // Whether the connections send their opening; while not, they connect and wait with it unsent, as
    // peers whose bytes are on their way. Sending from the start unless told.
    void SetSpeaking(bool i_speaking) { m_speaking = i_speaking; }

private:
    void Run();
    // A new connection, and what it is to say.
    int Open(QByteArray& o_unsent);

    const quint16 m_port;
    const int m_held;
    const From m_from;
    const Opening m_opening;
    int m_serial = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_closed{0};
    std::atomic<int> m_spoken{0};
    std::atomic<bool> m_speaking{true};
    std::thread m_thread;
};
