/*
 * Keeps each holder's unsent bytes in a map, their sum in m_total and the same amounts in m_share,
 * and names whom to close once the sum passes the bound. Each change goes to both map and share,
 * so IsPast and GiveWay judge the same holdings. GiveWay only names holders: they count until the
 * owner calls Remove.
 */
#include "peers/admission/UnsentByteShares.h"

#include <algorithm>

UnsentByteShares::UnsentByteShares(qint64 i_bound)
    : m_bound(i_bound)
{
    m_share.SetBounds(FairShare::kUnbounded, i_bound);
}

void UnsentByteShares::SetBound(qint64 i_bound)
{
    // IsPast tests m_bound while m_share chooses by its own bound, so both change together.
    m_bound = i_bound;
    m_share.SetBounds(FairShare::kUnbounded, i_bound);
}

void UnsentByteShares::Set(const Holding& i_holding)
{
    const qint64 l_bytes = std::min(i_holding.m_bytes, FairShare::kMaxHolderBytes);
    if (l_bytes <= 0) {
        Remove(i_holding.m_holder);
        return;
    }
    Holding& l_held = m_holdings[i_holding.m_holder];
    // A new holder starts at 0 here and adds its whole amount; one going from 300 to 500 adds 200.
    m_total += l_bytes - l_held.m_bytes;
    l_held = i_holding;
    // The capped amount replaces the raw one just copied, since Remove subtracts this field from
    // m_total.
    l_held.m_bytes = l_bytes;
    m_share.Add(l_held.m_holder, l_held.m_address, l_held.m_name, l_bytes, l_held.m_kept);
}

void UnsentByteShares::SetKept(Holder i_holder, bool i_kept)
{
    const auto l_found = m_holdings.find(i_holder);
    if (l_found == m_holdings.end() || l_found->second.m_kept == i_kept)
        return;
    l_found->second.m_kept = i_kept;
    m_share.SetKept(i_holder, i_kept);
}

void UnsentByteShares::Remove(Holder i_holder)
{
    const auto l_found = m_holdings.find(i_holder);
    if (l_found == m_holdings.end())
        return;
    m_total -= l_found->second.m_bytes;
    m_holdings.erase(l_found);
    m_share.Remove(i_holder);
}

void UnsentByteShares::Clear()
{
    for (const auto& l_holding : m_holdings)
        m_share.Remove(l_holding.first);
    m_holdings.clear();
    m_total = 0;
}

qint64 UnsentByteShares::BytesOf(Holder i_holder) const
{
    const auto l_found = m_holdings.find(i_holder);
    return l_found == m_holdings.end() ? 0 : l_found->second.m_bytes;
}

std::vector<UnsentByteShares::Holder> UnsentByteShares::GiveWay() const
{
    if (!IsPast())
        return {};
    // Nobody new asks for room: the question is asked for an address that holds nothing and wants
    // nothing, so that only the level of those holding decides who goes.
    quint32 l_nobody = 0xFFFFFFFFu;
    while (m_share.HeldBy(l_nobody, FairShare::Measure::Count) != 0)
        --l_nobody;
    const FairShare::Decision l_all = m_share.RoomFor(l_nobody, QString(), 0);
    if (l_all.m_admit)
        return l_all.m_giveWay;
    // Kept ones stand in the way of the whole: those that may go still go, one step at a time.
    std::vector<Holder> l_gone;
    // Each round passes on those already chosen and takes one more; the total may still be past
    // the bound when no step names anyone.
    for (;;) {
        const FairShare::Decision l_step = m_share.FirstStep(l_nobody, QString(), 0, {}, l_gone);
        if (l_step.m_giveWay.empty())
            return l_gone;
        l_gone.push_back(l_step.m_giveWay.front());
    }
}

std::vector<UnsentByteShares::Holder> UnsentByteShares::GiveWay(const std::vector<Holding>& i_holdings, qint64 i_bound)
{
    UnsentByteShares l_shares(i_bound);
    // A holder listed twice counts once, with its later amount.
    for (const Holding& l_holding : i_holdings)
        l_shares.Set(l_holding);
    return l_shares.GiveWay();
}
