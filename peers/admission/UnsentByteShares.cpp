#include "peers/admission/UnsentByteShares.h"

#include <algorithm>
#include <unordered_set>

std::vector<UnsentByteShares::Holder> UnsentByteShares::GiveWay(const std::vector<Holding>& i_holdings, qint64 i_bound)
{
    qint64 l_total = 0;
    std::unordered_set<quint32> l_addresses;
    for (const Holding& l_holding : i_holdings) {
        l_total += std::clamp<qint64>(l_holding.m_bytes, 0, FairShare::kMaxHolderBytes);
        l_addresses.insert(l_holding.m_address);
    }
    if (l_total <= i_bound)
        return {};
    FairShare l_share;
    l_share.SetBounds(FairShare::kUnbounded, i_bound);
    for (const Holding& l_holding : i_holdings)
        if (l_holding.m_bytes > 0)
            l_share.Add(l_holding.m_holder, l_holding.m_address, l_holding.m_name, l_holding.m_bytes, l_holding.m_kept);
    // Nobody new asks for room: the question is asked for an address that holds nothing and wants
    // nothing, so that only the level of those holding decides who goes.
    quint32 l_nobody = 0xFFFFFFFFu;
    while (l_addresses.count(l_nobody) != 0)
        --l_nobody;
    const FairShare::Decision l_all = l_share.RoomFor(l_nobody, QString(), 0);
    if (l_all.m_admit)
        return l_all.m_giveWay;
    // Kept ones stand in the way of the whole: those that may go still go, one step at a time.
    std::vector<Holder> l_gone;
    for (;;) {
        const FairShare::Decision l_step = l_share.FirstStep(l_nobody, QString(), 0, {}, l_gone);
        if (l_step.m_giveWay.empty())
            return l_gone;
        l_gone.push_back(l_step.m_giveWay.front());
    }
}
