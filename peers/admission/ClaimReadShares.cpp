#include "peers/admission/ClaimReadShares.h"

#include <algorithm>

ClaimReadShares::ClaimReadShares(qint64 i_bound)
{
    SetBound(i_bound);
}

void ClaimReadShares::SetBound(qint64 i_bound)
{
    m_bound = std::clamp<qint64>(i_bound, 1, FairShare::kUnbounded - 1);
    m_share.SetBounds(FairShare::kUnbounded, m_bound);
}

void ClaimReadShares::Set(Holder i_holder, quint32 i_address, const QString& i_name, qint64 i_bytes)
{
    const qint64 l_bytes = std::clamp<qint64>(i_bytes, 0, FairShare::kMaxHolderBytes);
    Entry& l_entry = m_holders[i_holder];
    l_entry = Entry{i_address, i_name, l_bytes};
    m_share.Add(i_holder, i_address, i_name, l_bytes);
}

void ClaimReadShares::Remove(Holder i_holder)
{
    if (m_holders.erase(i_holder) != 0)
        m_share.Remove(i_holder);
}

qint64 ClaimReadShares::HeldBy(Holder i_holder) const
{
    const auto l_found = m_holders.find(i_holder);
    return l_found == m_holders.end() ? 0 : l_found->second.m_bytes;
}

bool ClaimReadShares::MayRead(Holder i_holder) const
{
    const auto l_found = m_holders.find(i_holder);
    if (l_found == m_holders.end())
        return false;
    if (Held() <= m_bound)
        return true;
    // Past the bound: its name's part of its address's share, each a level the others' holdings leave.
    const Entry& l_entry = l_found->second;
    constexpr FairShare::Measure kBytes = FairShare::Measure::Bytes;
    return double(m_share.HeldBy(l_entry.m_address, l_entry.m_name, kBytes)) <=
           m_share.ShareOf(l_entry.m_address, l_entry.m_name, kBytes);
}
