/*
 * Decides which outgoing dials may start now and queues the rest until a place frees. MayStart and
 * IsAtCap only test the counts handed to them, while two queues hold what waits: m_waiting for own
 * and relayed attempts, m_deliveries for deliveries, whose places m_deliveryShare divides by
 * address and user. Enqueue puts an attempt in one of them, and TakeStartable takes out the first
 * that passes MayStart. A waiting delivery stands in m_deliveries and m_deliveryShare under the
 * same holder number, so additions and removals must touch both.
 */
#include "peers/admission/DialBudget.h"

#include <algorithm>
#include <numeric>

DialBudget::Kind DialBudget::KindOf(const QString& i_type)
{
    if (i_type == QLatin1String("F"))
        return Kind::File;
    if (i_type == QLatin1String("D"))
        return Kind::Distributed;
    return Kind::Message;
}

bool DialBudget::MayStart(Kind i_kind, Purpose i_purpose, const Facts& i_facts)
{
    if (!i_facts.m_spareDescriptors)
        return false;
    // This sum leaves deliveries out, so those in flight use up none of the kMaxInFlight places.
    const int l_total = std::accumulate(i_facts.m_inFlight.begin(), i_facts.m_inFlight.end(), 0);
    if (i_purpose == Purpose::Delivery)
        return i_facts.m_deliveriesInFlight < kMaxDeliveriesInFlight && !IsAtCap(i_facts);
    if (l_total >= kMaxInFlight)
        return false;
    if (i_facts.m_inFlight[static_cast<size_t>(i_kind)] >= kMaxInFlightPerKind)
        return false;
    if (i_purpose == Purpose::Relayed)
        return !IsAtCap(i_facts);
    // With a cap of 100, 95 open connections of which 30 are strangers', and 5 dials in flight,
    // IsAtCap holds and a relayed dial is declined, while an own dial counts 95 - 30 + 5 = 70 and
    // may start.
    return i_facts.m_openConnections - i_facts.m_strangerConnections + l_total < i_facts.m_connectionCap;
}

bool DialBudget::IsAtCap(const Facts& i_facts)
{
    const int l_total = std::accumulate(i_facts.m_inFlight.begin(), i_facts.m_inFlight.end(), 0);
    return i_facts.m_openConnections + l_total + i_facts.m_deliveriesInFlight >= i_facts.m_connectionCap;
}

bool DialBudget::Enqueue(const Attempt& i_attempt, std::optional<Attempt>& o_dropped)
{
    o_dropped.reset();
    const auto l_same = [&](const Attempt& i_waiting) {
        return i_waiting.m_user == i_attempt.m_user && i_waiting.m_type == i_attempt.m_type;
    };
    if (std::any_of(m_waiting.begin(), m_waiting.end(), l_same))
        return false;
    const auto l_delivery = std::find_if(m_deliveries.begin(), m_deliveries.end(),
                                         [&](const Deliveries::value_type& i_entry) { return l_same(i_entry.second); });
    // An attempt that replaces a waiting delivery frees one place and fills it again, so the full
    // queue needs no check and o_dropped stays empty.
    if (l_delivery != m_deliveries.end()) {
        if (i_attempt.m_purpose == Purpose::Delivery)
            return false;
        // The user's own work for the same user: it waits as his own from now on.
        TakeDelivery(l_delivery);
    } else if (i_attempt.m_purpose == Purpose::Delivery) {
        return EnqueueDelivery(i_attempt, o_dropped);
    } else if (WaitingCount() >= kMaxWaiting) {
        if (!m_deliveries.empty()) {
            o_dropped = GiveWayToOwn();
        } else {
            o_dropped = m_waiting.front();
            m_waiting.pop_front();
        }
    }
    m_waiting.push_back(i_attempt);
    return true;
}

bool DialBudget::EnqueueDelivery(const Attempt& i_attempt, std::optional<Attempt>& o_dropped)
{
    // Deliveries have what the user's own work leaves of the queue, up to a share of their own.
    const int l_places = std::min(kMaxDeliveriesWaiting, kMaxWaiting - static_cast<int>(m_waiting.size()));
    // With 200 attempts in m_waiting 56 places are left; with 256 there are none, and the newcomer
    // itself comes back in o_dropped.
    if (l_places <= 0) {
        o_dropped = i_attempt;
        return false;
    }
    m_deliveryShare.SetBounds(l_places, FairShare::kUnbounded);
    const FairShare::Decision l_room = m_deliveryShare.RoomFor(i_attempt.m_address, i_attempt.m_user, 0);
    if (!l_room.m_admit) {
        o_dropped = i_attempt;
        return false;
    }
    // The room never shrinks by more than the one place the newcomer takes: one gives way at most.
    for (const FairShare::Holder l_holder : l_room.m_giveWay) {
        const auto l_found = m_deliveries.find(l_holder);
        if (l_found != m_deliveries.end())
            o_dropped = TakeDelivery(l_found);
    }
    // The serial grows with each delivery, so the map's key order is the order of arrival:
    // TakeStartable meets the oldest first and GiveWayToOwn finds the newest at the end.
    const FairShare::Holder l_holder = ++m_deliverySerial;
    m_deliveries.emplace(l_holder, i_attempt);
    m_deliveryShare.Add(l_holder, i_attempt.m_address, i_attempt.m_user, 0);
    return true;
}

DialBudget::Attempt DialBudget::GiveWayToOwn()
{
    // The user's attempt asks as a newcomer from an address no peer is at, with the bound at what the
    // deliveries hold now: the delivery furthest above its share makes its place.
    constexpr quint32 kNoPeersAddress = 0xffffffffu;
    // EnqueueDelivery sets its own bounds before it asks, so these need not be put back. At least
    // one delivery must be waiting, since the fallback below takes the last one.
    m_deliveryShare.SetBounds(static_cast<qint64>(m_deliveries.size()), FairShare::kUnbounded);
    const FairShare::Decision l_room = m_deliveryShare.RoomFor(kNoPeersAddress, QString(), 0);
    const auto l_found = l_room.m_giveWay.empty() ? m_deliveries.end() : m_deliveries.find(l_room.m_giveWay.front());
    return TakeDelivery(l_found != m_deliveries.end() ? l_found : std::prev(m_deliveries.end()));
}

DialBudget::Attempt DialBudget::TakeDelivery(Deliveries::iterator i_delivery)
{
    // Copied first, because the erase below destroys the entry i_delivery points to.
    const Attempt l_attempt = i_delivery->second;
    m_deliveryShare.Remove(i_delivery->first);
    m_deliveries.erase(i_delivery);
    return l_attempt;
}

bool DialBudget::IsWaiting(const QString& i_user, const QString& i_type) const
{
    const auto l_same = [&](const Attempt& i_attempt) {
        return i_attempt.m_user == i_user && i_attempt.m_type == i_type;
    };
    return std::any_of(m_waiting.begin(), m_waiting.end(), l_same) ||
           std::any_of(m_deliveries.begin(), m_deliveries.end(),
                       [&](const Deliveries::value_type& i_entry) { return l_same(i_entry.second); });
}

std::optional<DialBudget::Attempt> DialBudget::TakeStartable(const Facts& i_facts)
{
    const auto l_mayStart = [&](const Attempt& i_attempt) {
        return MayStart(KindOf(i_attempt.m_type), i_attempt.m_purpose, i_facts);
    };
    // An attempt held back by the bound of its kind does not block those behind it: with 32 file
    // dials in flight, a message attempt is found past older file ones.
    const auto l_own = std::find_if(m_waiting.begin(), m_waiting.end(), l_mayStart);
    if (l_own != m_waiting.end()) {
        const Attempt l_attempt = *l_own;
        m_waiting.erase(l_own);
        return l_attempt;
    }
    const auto l_delivery =
        std::find_if(m_deliveries.begin(), m_deliveries.end(),
                     [&](const Deliveries::value_type& i_entry) { return l_mayStart(i_entry.second); });
    if (l_delivery == m_deliveries.end())
        return std::nullopt;
    return TakeDelivery(l_delivery);
}
