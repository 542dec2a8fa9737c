#pragma once

#include <QString>

#include <array>
#include <deque>
#include <optional>

// How many connections of ours may be on their way at once: our attempts to reach users and our
// answers to users the server says want us to connect. Each attempt asks the server for an address
// and a relay and holds a descriptor while it dials, and one answer from a stranger's parent or one
// relayed request each makes one; without a bound, thousands of them take every descriptor and the
// window's time. Attempts beyond the bound wait in a queue of their own, which drops its oldest
// when full; relayed requests beyond it are declined.
class DialBudget final
{
public:
    enum class Kind
    {
        Message,
        File,
        Distributed
    };
    static constexpr int kKinds = 3;
    // "P", "F" or "D"; any other type counts as a message connection.
    static Kind KindOf(const QString& i_type);

    static constexpr int kMaxInFlight = 64;
    // One kind leaves room for the others.
    static constexpr int kMaxInFlightPerKind = 32;
    // Attempts waiting for a place; beyond it the oldest is dropped.
    static constexpr int kMaxWaiting = 256;

    using Counts = std::array<int, kKinds>;

    struct Facts
    {
        // Dials in flight by kind.
        Counts m_inFlight{};
        // Connections the messenger reads now, and the cap on them: a dial takes a descriptor from
        // the same budget as a connection, so the two together stay under the cap.
        int m_openConnections = 0;
        int m_connectionCap = 0;
        // Enough descriptors are free to open another socket.
        bool m_spareDescriptors = true;
    };

    // Whether one more dial of the kind may start now.
    static bool MayStart(Kind i_kind, const Facts& i_facts);

    struct Attempt
    {
        QString m_user;
        QString m_type;
    };

    // Queues an attempt until a place frees; false when it waits already. o_dropped: the oldest
    // attempt, given up to make room.
    bool Enqueue(const Attempt& i_attempt, std::optional<Attempt>& o_dropped);
    bool IsWaiting(const QString& i_user, const QString& i_type) const;
    // The oldest waiting attempt that may start now, taken out of the queue.
    std::optional<Attempt> TakeStartable(const Facts& i_facts);
    int WaitingCount() const { return static_cast<int>(m_waiting.size()); }

private:
    std::deque<Attempt> m_waiting;
};
