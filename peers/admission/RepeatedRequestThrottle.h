#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

#include <map>
#include <set>
#include <utility>
#include <vector>

class MemStream;

// Answers a request repeated on one connection at most once per interval without losing any: a
// repeat that comes too soon is answered once the interval ends, and the repeats meanwhile are
// covered by that one answer. Requests are told apart by what they ask (the code and the fields the
// handler reads), so bytes after those fields make no new request, and neither does a fresh request
// number for the same folder: the number only labels the answer, which the newest repeat's number
// labels. A peer asking twice for one folder (a user clicking it again) waits for the interval's end
// for his second answer; a stranger asking with a new number each time costs one answer per interval. What it remembers is bounded per
// connection and in total, the total shared max-min among connections: the connection holding the most
// (the one furthest above its share) gives way, the asker's newest request never. A connection gives
// way with its oldest request answered already; when only waiting ones are left, the oldest of them is
// answered at once (TakeReleased) rather than forgotten: an answer owed is never lost.
class RepeatedRequestThrottle final
{
    Q_DISABLE_COPY(RepeatedRequestThrottle)

public:
    // Any value that tells connections apart; the messenger uses its sockets.
    using Connection = const void*;

    static constexpr qint64 kIntervalMs = 5000;
    // Requests remembered per connection.
    static constexpr int kMaxRequestsPerConnection = 16;
    // What a remembered request costs beyond the bytes of one waiting to be answered.
    static constexpr qint64 kRequestCost = 128;
    // Bytes remembered per connection (room for the largest request waiting) and for all together.
    static constexpr qint64 kMaxBytesPerConnection = 256 * 1024;
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

    enum class Verdict
    {
        Answer,    // answer now
        Deferred,  // answered when the interval ends
        Covered    // an answer is already waiting for the interval to end
    };

    RepeatedRequestThrottle() = default;

    // What a message asks, written as a request of its own: the code and the fields the handler
    // reads, nothing after them. Empty for a code the throttle leaves alone, or fields that cannot be
    // read (the handler refuses those).
    static QByteArray RequestOf(quint32 i_code, const MemStream& i_message);
    // What tells requests apart: the request without the numbers that only label its answer.
    static QByteArray AskedOf(const QByteArray& i_request);

    // After it, the caller answers TakeReleased() before the request itself.
    Verdict Admit(Connection i_connection, const QByteArray& i_request, const QDateTime& i_now);
    // The requests whose answer waited and whose interval has ended, each recorded as answered now.
    std::vector<std::pair<Connection, QByteArray>> TakeDue(const QDateTime& i_now);
    // The requests whose answer waited but had to leave the bounds, to be answered now; forgotten here.
    std::vector<std::pair<Connection, QByteArray>> TakeReleased();
    void Forget(Connection i_connection);

    bool HasDeferred() const { return !m_deferring.empty(); }
    qint64 Bytes() const { return m_bytes; }
    qint64 BytesOf(Connection i_connection) const;
    int RequestsOf(Connection i_connection) const;
    // Answers that waited and were released early to stay within the bounds.
    qint64 ReleasedAnswers() const { return m_releasedAnswers; }

    // What tells requests apart, without the bytes: two hashes of what AskedOf keeps and its length,
    // made without copying it. Two requests of one connection only are ever compared (a connection
    // remembers its own), so a peer who made two of his own alike would wait only on himself; by chance
    // two alike among a connection's few is far rarer than any fault of the machine.
    struct Key
    {
        quint64 m_first = 0;
        quint64 m_second = 0;
        bool operator<(const Key& i_other) const
        {
            return m_first != i_other.m_first ? m_first < i_other.m_first : m_second < i_other.m_second;
        }
        bool operator==(const Key& i_other) const { return m_first == i_other.m_first && m_second == i_other.m_second; }
    };
    static Key KeyOf(const QByteArray& i_request);

private:
    struct Request
    {
        // Milliseconds since the epoch: compared at every request, where a date-time's arithmetic costs.
        qint64 m_answeredAtMs = 0;
        // The request to answer when the interval ends, as the newest repeat asked it; empty when none
        // waits.
        QByteArray m_deferred;
        // Orders a connection's requests by their last use: the oldest goes first.
        quint64 m_serial = 0;
    };
    struct Requests
    {
        std::map<Key, Request> m_byKey;
        qint64 m_bytes = 0;
    };

    static qint64 CostOf(const Request& i_request) { return kRequestCost + i_request.m_deferred.size(); }
    // Bytes of a connection changed; keeps the totals and the order by bytes.
    void Recount(Connection i_connection, Requests& io_requests, qint64 i_change);
    void Erase(Connection i_connection, Requests& io_requests, std::map<Key, Request>::iterator i_request);
    void ForgetExpired(Connection i_connection, Requests& io_requests, qint64 i_nowMs);
    // Forgets the connection's oldest request answered already, or else releases its oldest waiting
    // one; never i_kept. False when nothing else is left.
    bool GiveWay(Connection i_connection, const Key* ip_kept);
    void EnforceBounds(Connection i_connection, const Key& i_kept);

    std::map<Connection, Requests> m_connections;
    // Connections by the bytes they hold, the most last.
    std::set<std::pair<qint64, Connection>> m_byBytes;
    // Connections with an answer waiting.
    std::map<Connection, int> m_deferring;
    qint64 m_bytes = 0;
    quint64 m_serial = 0;
    std::vector<std::pair<Connection, QByteArray>> m_released;
    qint64 m_releasedAnswers = 0;
};
