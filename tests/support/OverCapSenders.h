#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <atomic>
#include <thread>
#include <vector>

// Strangers on one loopback address whose connections each send the start of a frame longer than any
// the client takes, half before saying who they are and half after, each opened again as the client
// closes it: on a thread of their own, with non-blocking system calls, as an attacker's program
// would. What the client sends them is read and passed over.
class OverCapSenders final
{
    Q_DISABLE_COPY(OverCapSenders)

public:
    // i_names: one connection that says it is each name, and one more that says nothing first.
    // i_length: the length each frame announces, past the client's cap.
    OverCapSenders(quint16 i_port, quint32 i_from, const QList<QByteArray>& i_names, quint32 i_length);
    ~OverCapSenders();

    // Frames over the cap sent in all.
    int Sent() const { return m_sent; }
    // The fewest times any one of the connections was closed after its frame went out: once this is
    // n, every one of them has been closed n times.
    int FewestClosedAfterFrame() const { return m_fewestClosed; }
    // How many connections stand open with their frame sent.
    int OpenAfterFrame() const { return m_openAfterFrame; }
    // Of the frames sent, those whose connection stayed open more than 10 s (still open ones counted
    // as they stand), and the longest any stayed open: figures for the benchmark.
    int OpenOverTenSeconds() const { return m_overTen + m_openOverTen; }
    qint64 LongestOpenMs() const { return m_longestMs; }

private:
    void Run();

    const quint16 m_port;
    const quint32 m_from;
    std::vector<QByteArray> m_openings;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::atomic<int> m_fewestClosed{0};
    std::atomic<int> m_openAfterFrame{0};
    std::atomic<int> m_overTen{0};
    std::atomic<int> m_openOverTen{0};
    std::atomic<qint64> m_longestMs{0};
    std::thread m_thread;
};
