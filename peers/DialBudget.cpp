/*
 * Decides whether another outgoing dial may start and queues those that have to wait. The caller
 * passes the current counts in as Facts, and MayStart judges them by kind and purpose. Enqueue
 * keeps deliveries apart from other attempts, and TakeStartable hands back one attempt at a time,
 * so the counts must be brought up to date between calls.
 */
#include "peers/DialBudget.h"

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
    const int l_total = std::accumulate(i_facts.m_inFlight.begin(), i_facts.m_inFlight.end(), 0);
    // Deliveries answer to a limit of their own and the connection cap, not to the limits in total
    // and per kind below.
    if (i_purpose == Purpose::Delivery)
        return i_facts.m_deliveriesInFlight < kMaxDeliveriesInFlight && !IsAtCap(i_facts);
    if (l_total >= kMaxInFlight)
        return false;
    if (i_facts.m_inFlight[static_cast<size_t>(i_kind)] >= kMaxInFlightPerKind)
        return false;
    if (i_purpose == Purpose::Relayed)
        return !IsAtCap(i_facts);
    // Strangers' connections do not hold back the remaining purpose. With a cap of 100, 90 open of
    // which 60 are strangers', and 10 in flight, a relayed dial is declined (90 + 10) but this one
    // starts (30 + 10).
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
    const auto l_delivery = std::find_if(m_deliveries.begin(), m_deliveries.end(), l_same);
    // Moving an attempt from one queue to the other adds none, so no bound is checked on this
    // path.
    if (l_delivery != m_deliveries.end()) {
        if (i_attempt.m_purpose == Purpose::Delivery)
            return false;
        // The user's own work for the same user: it waits as his own from now on.
        m_deliveries.erase(l_delivery);
    } else if (WaitingCount() >= kMaxWaiting ||
               (i_attempt.m_purpose == Purpose::Delivery && WaitingDeliveryCount() >= kMaxDeliveriesWaiting)) {
        // The oldest delivery goes first. With none waiting, a new delivery is itself given up, so
        // it never pushes out an attempt from m_waiting.
        if (!m_deliveries.empty()) {
            o_dropped = m_deliveries.front();
            m_deliveries.pop_front();
        } else if (i_attempt.m_purpose == Purpose::Delivery) {
            o_dropped = i_attempt;
            return false;
        } else {
            o_dropped = m_waiting.front();
            m_waiting.pop_front();
        }
    }
    (i_attempt.m_purpose == Purpose::Delivery ? m_deliveries : m_waiting).push_back(i_attempt);
    return true;
}

bool DialBudget::IsWaiting(const QString& i_user, const QString& i_type) const
{
    const auto l_same = [&](const Attempt& i_attempt) {
        return i_attempt.m_user == i_user && i_attempt.m_type == i_type;
    };
    return std::any_of(m_waiting.begin(), m_waiting.end(), l_same) ||
           std::any_of(m_deliveries.begin(), m_deliveries.end(), l_same);
}

std::optional<DialBudget::Attempt> DialBudget::TakeStartable(const Facts& i_facts)
{
    for (std::deque<Attempt>* lp_queue : {&m_waiting, &m_deliveries}) {
        // Takes the first that may start, not simply the front: a file attempt at its kind's limit
        // does not hold up a message attempt behind it.
        const auto l_found = std::find_if(lp_queue->begin(), lp_queue->end(), [&](const Attempt& i_attempt) {
            return MayStart(KindOf(i_attempt.m_type), i_attempt.m_purpose, i_facts);
        });
        if (l_found == lp_queue->end())
            continue;
        const Attempt l_attempt = *l_found;
        lp_queue->erase(l_found);
        return l_attempt;
    }
    return std::nullopt;
}
