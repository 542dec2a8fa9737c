#pragma once

#include "peers/admission/FairShare.h"

#include <QString>

#include <array>
#include <deque>
#include <map>
#include <optional>

// How many connections of ours may be on their way at once: our attempts to reach users and our
// answers to users the server says want us to connect. Each attempt asks the server for an address
// and a relay and holds a descriptor while it dials, and one answer from a stranger's parent or one
// relayed request each makes one; without a bound, thousands of them take every descriptor and the
// window's time. Attempts beyond the bound wait in a queue of their own; relayed requests beyond it
// are declined.
// The user's own work goes first: results for a stranger's search have a smaller budget of their own,
// wait behind every attempt of the user's and are the first given up when too many wait; and a
// stranger's share of the connections never holds up a dial of the user's (his connection gives way).
// Among strangers the deliveries' places are shared max-min by address, then by name: the address
// with the most waiting gives way, its newest first, so that one searcher's flood of names cannot push
// out everyone else's results. Only when no delivery waits does the user's oldest attempt go.
class DialBudget final
{
    Q_DISABLE_COPY(DialBudget)

public:
    enum class Kind
    {
        Message,
        File,
        Distributed
    };
    static constexpr int kKinds = 3;
    // Whom a dial serves: the user's own work (downloads, uploads, browses, user information,
    // messages); a peer's relayed request that none of that waits on; or the delivery of results
    // for a stranger's search.
    enum class Purpose
    {
        Own,
        Relayed,
        Delivery
    };
    // "P", "F" or "D"; any other type counts as a message connection.
    static Kind KindOf(const QString& i_type);

    static constexpr int kMaxInFlight = 64;
    // One kind leaves room for the others.
    static constexpr int kMaxInFlightPerKind = 32;
    // Attempts waiting for a place; beyond it a delivery gives way (of the address with the most
    // waiting, the newest), or the user's oldest attempt when none waits.
    static constexpr int kMaxWaiting = 256;
    // Deliveries of search results on their way and waiting, apart from the bounds above.
    static constexpr int kMaxDeliveriesInFlight = 16;
    static constexpr int kMaxDeliveriesWaiting = 64;

    using Counts = std::array<int, kKinds>;

    struct Facts
    {
        // Dials in flight by kind, deliveries of search results apart.
        Counts m_inFlight{};
        int m_deliveriesInFlight = 0;
        // Connections the messenger reads now, those of them strangers opened, and the cap on them: a
        // dial takes a descriptor from the same budget as a connection, so the two together stay
        // under the cap. For the user's own dials only his own connections count: at the cap a
        // stranger's gives way.
        int m_openConnections = 0;
        int m_strangerConnections = 0;
        int m_connectionCap = 0;
        // Enough descriptors are free to open another socket.
        bool m_spareDescriptors = true;
    };

    // Whether one more dial of the kind and purpose may start now.
    static bool MayStart(Kind i_kind, Purpose i_purpose, const Facts& i_facts);
    // Whether all connections and dials together have reached the cap, so that a dial of the
    // user's own that starts now needs a stranger's connection to give way.
    static bool IsAtCap(const Facts& i_facts);

    struct Attempt
    {
        QString m_user;
        QString m_type;
        Purpose m_purpose = Purpose::Own;
        // The address the server gave for the user; 0 while none is known (those share one).
        quint32 m_address = 0;
    };

    DialBudget() = default;

    // Queues an attempt until a place frees; false when it waits already, or when it is a delivery
    // that finds no room: the queue full of the user's own, or its address above its share of the
    // deliveries' places. An attempt of the user's own takes the place of a waiting delivery to the
    // same user. o_dropped: the attempt given up, to make room or the one refused (at most one).
    bool Enqueue(const Attempt& i_attempt, std::optional<Attempt>& o_dropped);
    bool IsWaiting(const QString& i_user, const QString& i_type) const;
    // The oldest waiting attempt that may start now, the user's own before deliveries, taken out of
    // the queue.
    std::optional<Attempt> TakeStartable(const Facts& i_facts);
    int WaitingCount() const { return static_cast<int>(m_waiting.size() + m_deliveries.size()); }
    int WaitingDeliveryCount() const { return static_cast<int>(m_deliveries.size()); }
    int WaitingDeliveryCount(quint32 i_address) const
    {
        return static_cast<int>(m_deliveryShare.HeldBy(i_address, FairShare::Measure::Count));
    }

private:
    using Deliveries = std::map<FairShare::Holder, Attempt>;

    bool EnqueueDelivery(const Attempt& i_attempt, std::optional<Attempt>& o_dropped);
    // The delivery that gives way to an attempt of the user's own when the queue is full.
    Attempt GiveWayToOwn();
    Attempt TakeDelivery(Deliveries::iterator i_delivery);

    // The user's own attempts and relayed ones, oldest first.
    std::deque<Attempt> m_waiting;
    // The deliveries by the order they came in, oldest first, and who holds their places.
    Deliveries m_deliveries;
    FairShare m_deliveryShare;
    FairShare::Holder m_deliverySerial = 0;
};
