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

bool DialBudget::MayStart(Kind i_kind, const Facts& i_facts)
{
    if (!i_facts.m_spareDescriptors)
        return false;
    const int l_total = std::accumulate(i_facts.m_inFlight.begin(), i_facts.m_inFlight.end(), 0);
    if (l_total >= kMaxInFlight)
        return false;
    if (i_facts.m_inFlight[static_cast<size_t>(i_kind)] >= kMaxInFlightPerKind)
        return false;
    return i_facts.m_openConnections + l_total < i_facts.m_connectionCap;
}

bool DialBudget::Enqueue(const Attempt& i_attempt, std::optional<Attempt>& o_dropped)
{
    o_dropped.reset();
    if (IsWaiting(i_attempt.m_user, i_attempt.m_type))
        return false;
    if (static_cast<int>(m_waiting.size()) >= kMaxWaiting) {
        o_dropped = m_waiting.front();
        m_waiting.pop_front();
    }
    m_waiting.push_back(i_attempt);
    return true;
}

bool DialBudget::IsWaiting(const QString& i_user, const QString& i_type) const
{
    return std::any_of(m_waiting.begin(), m_waiting.end(), [&](const Attempt& i_attempt) {
        return i_attempt.m_user == i_user && i_attempt.m_type == i_type;
    });
}

std::optional<DialBudget::Attempt> DialBudget::TakeStartable(const Facts& i_facts)
{
    const auto l_found = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const Attempt& i_attempt) {
        return MayStart(KindOf(i_attempt.m_type), i_facts);
    });
    if (l_found == m_waiting.end())
        return std::nullopt;
    const Attempt l_attempt = *l_found;
    m_waiting.erase(l_found);
    return l_attempt;
}
