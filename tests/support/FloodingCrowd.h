#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <thread>
#include <vector>

// Strangers the server vouches for, each saying who it is over one connection to a port and then
// sending the same bytes again and again for as long as it lasts, as fast as the client takes them:
// on a thread of their own, with non-blocking system calls, so that the client always has more of
// them waiting however busy the test's event loop is. What the client sends them is read and passed
// over, or, asked so, never read: it stays with the client once the kernel's buffers are full. A
// connection the client closes is opened again with the same handshake.
class FloodingCrowd final
{
    Q_DISABLE_COPY(FloodingCrowd)

public:
    struct Member
    {
        quint32 m_address = 0;
        // Its first bytes: the handshake that names it.
        QByteArray m_handshake;
    };

    enum class Answers
    {
        Read,
        NeverRead
    };

    // i_flood: whole frames, sent over and over after each handshake.
    FloodingCrowd(quint16 i_port, std::vector<Member> i_members, QByteArray i_flood, Answers i_answers = Answers::Read);
    ~FloodingCrowd();

    // Bytes of the flood handed to the system so far, all members together; connections the client
    // closed.
    qint64 Sent() const { return m_sent; }
    int Closed() const { return m_closed; }
    // What had been sent when the client last closed one: a new connection fills the kernel's buffers
    // before it waits on the client, so what is sent long after the last close is what the client read.
    qint64 SentAtLastClose() const { return m_sentAtLastClose; }

private:
    struct Connection
    {
        int m_socket = -1;
        // Of its handshake and then of the flood, how much has gone; the flood starts over at its end.
        qint64 m_handshakeSent = 0;
        qint64 m_floodSent = 0;
    };

    void Run();
    void Open(size_t i_member);
    // Writes what the connection may now; false when the client has closed it.
    bool WriteSome(size_t i_member);

    const quint16 m_port;
    const std::vector<Member> m_members;
    const QByteArray m_flood;
    const Answers m_answers;
    std::vector<Connection> m_connections;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
    std::atomic<int> m_closed{0};
    std::atomic<qint64> m_sentAtLastClose{0};
    std::thread m_thread;
};
