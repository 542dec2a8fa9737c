// Attempts of the user's own, deliveries of search results from a few addresses and dials starting,
// from the input, through the dial budget the dialler asks, beside a plain model of the queue: the
// same attempts wait; the bounds hold; the user's own attempt is given up only when no delivery
// waits; a delivery gives way only from an address holding at least as many as any other (the
// newcomer's counted in), and of it the newest.
//
// Input: steps of three bytes: an operation (below 64: a dial may start, the next two bytes the dials
// in flight; below 160: a delivery; else an attempt of the user's own, of the type in its low bits),
// a user (his address the low three bits), and a number told apart within the address.
#include "peers/admission/DialBudget.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>

namespace {

bool Same(const DialBudget::Attempt& i_one, const DialBudget::Attempt& i_other)
{
    return i_one.m_user == i_other.m_user && i_one.m_type == i_other.m_type;
}

std::deque<DialBudget::Attempt>::iterator Find(std::deque<DialBudget::Attempt>& i_queue,
                                               const DialBudget::Attempt& i_attempt)
{
    return std::find_if(i_queue.begin(), i_queue.end(),
                        [&](const DialBudget::Attempt& i_waiting) { return Same(i_waiting, i_attempt); });
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static const char* const s_types[] = {"P", "F", "D"};
    DialBudget l_budget;
    std::deque<DialBudget::Attempt> l_own;
    std::deque<DialBudget::Attempt> l_deliveries;
    for (size_t l_offset = 0; l_offset + 3 <= i_size; l_offset += 3) {
        const uint8_t l_operation = ip_data[l_offset];
        const uint8_t l_who = ip_data[l_offset + 1];
        const uint8_t l_number = ip_data[l_offset + 2];
        if (l_operation < 64) {
            DialBudget::Facts l_facts;
            l_facts.m_inFlight = {l_who % 40, l_number % 40, (l_who ^ l_number) % 40};
            l_facts.m_deliveriesInFlight = l_operation % 20;
            l_facts.m_openConnections = l_number % 100;
            l_facts.m_connectionCap = 160;
            const std::optional<DialBudget::Attempt> l_taken = l_budget.TakeStartable(l_facts);
            std::optional<DialBudget::Attempt> l_expected;
            for (std::deque<DialBudget::Attempt>* lp_queue : {&l_own, &l_deliveries}) {
                const auto l_found =
                    std::find_if(lp_queue->begin(), lp_queue->end(), [&](const DialBudget::Attempt& i_a) {
                        return DialBudget::MayStart(DialBudget::KindOf(i_a.m_type), i_a.m_purpose, l_facts);
                    });
                if (l_found == lp_queue->end())
                    continue;
                l_expected = *l_found;
                lp_queue->erase(l_found);
                break;
            }
            if (bool(l_taken) != bool(l_expected) || (l_taken && !Same(*l_taken, *l_expected)))
                std::abort();
            continue;
        }
        const bool l_delivery = l_operation < 160;
        const quint32 l_address = l_who & 7;
        const QString l_user = QStringLiteral("u%1-%2").arg(l_address).arg(l_number);
        const DialBudget::Attempt l_attempt =
            l_delivery ? DialBudget::Attempt{l_user, QStringLiteral("P"), DialBudget::Purpose::Delivery, l_address}
                       : DialBudget::Attempt{l_user, QString::fromLatin1(s_types[l_operation % 3]),
                                             DialBudget::Purpose::Own, 0};
        const bool l_ownWaits = Find(l_own, l_attempt) != l_own.end();
        const auto l_deliveryWaits = Find(l_deliveries, l_attempt);
        std::map<quint32, int> l_held;
        for (const DialBudget::Attempt& l_waiting : l_deliveries)
            ++l_held[l_waiting.m_address];
        if (l_delivery)
            ++l_held[l_address];
        std::optional<DialBudget::Attempt> l_dropped;
        const bool l_queued = l_budget.Enqueue(l_attempt, l_dropped);
        if (l_ownWaits || (l_delivery && l_deliveryWaits != l_deliveries.end())) {
            if (l_queued || l_dropped)
                std::abort();
            continue;
        }
        if (l_deliveryWaits != l_deliveries.end()) {
            if (!l_queued || l_dropped)
                std::abort();
            l_deliveries.erase(l_deliveryWaits);
            l_own.push_back(l_attempt);
            continue;
        }
        if (!l_queued) {
            if (!l_delivery || !l_dropped || !Same(*l_dropped, l_attempt) ||
                int(l_own.size()) < DialBudget::kMaxWaiting)
                std::abort();
            continue;
        }
        if (l_dropped && l_dropped->m_purpose == DialBudget::Purpose::Own) {
            if (!l_deliveries.empty() || !Same(*l_dropped, l_own.front()))
                std::abort();
            l_own.pop_front();
        } else if (l_dropped) {
            for (const auto& l_other : l_held)
                if (l_held[l_dropped->m_address] < l_other.second)
                    std::abort();
            const auto l_newest =
                std::find_if(l_deliveries.rbegin(), l_deliveries.rend(),
                             [&](const DialBudget::Attempt& i_a) { return i_a.m_address == l_dropped->m_address; });
            if (l_newest == l_deliveries.rend() || !Same(*l_newest, *l_dropped))
                std::abort();
            l_deliveries.erase(std::next(l_newest).base());
        }
        (l_delivery ? l_deliveries : l_own).push_back(l_attempt);
        if (l_budget.WaitingCount() != int(l_own.size() + l_deliveries.size()) ||
            l_budget.WaitingDeliveryCount() != int(l_deliveries.size()) ||
            l_budget.WaitingCount() > DialBudget::kMaxWaiting ||
            l_budget.WaitingDeliveryCount() > DialBudget::kMaxDeliveriesWaiting)
            std::abort();
    }
    for (const auto* lp_queue : {&l_own, &l_deliveries})
        for (const DialBudget::Attempt& l_waiting : *lp_queue)
            if (!l_budget.IsWaiting(l_waiting.m_user, l_waiting.m_type))
                std::abort();
    return 0;
}
