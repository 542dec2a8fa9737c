/*
 * Queues work in one line for first askers and one line per address for the rest, and hands it out
 * by turns. A piece goes through Add, TakeNext and Done: TakeNext only ends its waiting, while its
 * share or its owner's owed count lasts until Done. HasRoomFor only advises, as Add takes work
 * either way.
 */
#include "peers/admission/WorkBudget.h"

#include <algorithm>

WorkBudget::WorkBudget(qint64 i_maxCount, qint64 i_maxBytes)
{
    m_share.SetBounds(i_maxCount, i_maxBytes);
}

bool WorkBudget::HasRoomFor(const Asker& i_asker, qint64 i_bytes) const
{
    return i_asker.m_first || !m_share.StandsAboveShare(i_asker.m_address, i_asker.m_name, i_bytes);
}

void WorkBudget::Add(Work i_work, const Asker& i_asker, qint64 i_bytes)
{
    // 0 is TakeNext's answer for an empty line, so it cannot name a piece.
    if (i_work == 0 || m_line.count(i_work) != 0 || m_share.Contains(i_work))
        return;
    ++m_waiting;
    if (i_asker.m_first) {
        m_firstLine.push_back(i_work);
        m_line.emplace(i_work, std::make_pair(true, 0u));
        Owner l_owner(i_asker.m_address, i_asker.m_name);
        ++m_firstOwed[l_owner];
        m_firstOwners.emplace(i_work, std::move(l_owner));
        return;
    }
    m_share.Add(i_work, i_asker.m_address, i_asker.m_name, i_bytes);
    m_byAddress[i_asker.m_address].push_back(i_work);
    m_line.emplace(i_work, std::make_pair(false, i_asker.m_address));
}

WorkBudget::Work WorkBudget::TakeNext()
{
    Work l_work = 0;
    if (!m_firstLine.empty()) {
        l_work = m_firstLine.front();
        m_firstLine.pop_front();
    } else if (!m_byAddress.empty()) {
        // With 5, 9 and 12 waiting and 9 served last, 12 is next, then 5. The last address need
        // not still have a queue. Address 0 is a real key, so m_servedAny, not a 0 in
        // m_lastServed, marks the first turn.
        auto l_next = m_servedAny ? m_byAddress.upper_bound(m_lastServed) : m_byAddress.begin();
        if (l_next == m_byAddress.end())
            l_next = m_byAddress.begin();
        m_lastServed = l_next->first;
        m_servedAny = true;
        l_work = l_next->second.front();
        l_next->second.pop_front();
        // No empty queue stays in the map, so front() above has a piece to return.
        if (l_next->second.empty())
            m_byAddress.erase(l_next);
    } else {
        return 0;
    }
    m_line.erase(l_work);
    --m_waiting;
    return l_work;
}

bool WorkBudget::Owes(quint32 i_address, const QString& i_name) const
{
    return m_share.HeldBy(i_address, i_name, FairShare::Measure::Count) > 0 ||
           m_firstOwed.count(Owner(i_address, i_name)) != 0;
}

void WorkBudget::Done(Work i_work)
{
    m_share.Remove(i_work);
    const auto l_first = m_firstOwners.find(i_work);
    if (l_first != m_firstOwners.end()) {
        const auto l_owed = m_firstOwed.find(l_first->second);
        // Owes looks only for the entry, so it must go when the count reaches 0.
        if (--l_owed->second == 0)
            m_firstOwed.erase(l_owed);
        m_firstOwners.erase(l_first);
    }
    const auto l_found = m_line.find(i_work);
    // A piece already taken ends here: TakeNext has lowered m_waiting for it.
    if (l_found == m_line.end())
        return;
    // Still waiting: it leaves its line.
    if (l_found->second.first) {
        m_firstLine.erase(std::find(m_firstLine.begin(), m_firstLine.end(), i_work));
    } else {
        const auto l_address = m_byAddress.find(l_found->second.second);
        auto& l_works = l_address->second;
        l_works.erase(std::find(l_works.begin(), l_works.end(), i_work));
        if (l_works.empty())
            m_byAddress.erase(l_address);
    }
    m_line.erase(l_found);
    --m_waiting;
}
