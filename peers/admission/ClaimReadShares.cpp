#include "peers/admission/ClaimReadShares.h"

#include <algorithm>
#include <map>
#include <set>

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

std::optional<ClaimReadShares::Holder> ClaimReadShares::GivingWayTo(Holder i_reader) const
{
    if (Held() <= m_bound)
        return std::nullopt;
    constexpr FairShare::Measure kBytes = FairShare::Measure::Bytes;
    // How far above its share the address stands, then its name above its part: of as far, the one
    // holding more, then the lower address or name, so that the choice does not hang on the map's order.
    struct Over
    {
        double m_by = 0;
        qint64 m_held = 0;
    };
    const auto Beats = [](const Over& i_over, const Over& i_best) {
        return i_over.m_by > i_best.m_by || (i_over.m_by == i_best.m_by && i_over.m_held > i_best.m_held);
    };
    std::map<quint32, std::set<QString>> l_names;
    for (const auto& l_entry : m_holders)
        l_names[l_entry.second.m_address].insert(l_entry.second.m_name);
    std::optional<std::pair<quint32, QString>> l_chosen;
    Over l_best;
    for (const auto& l_address : l_names) {
        const qint64 l_addressHeld = m_share.HeldBy(l_address.first, kBytes);
        const Over l_addressOver{double(l_addressHeld) - m_share.ShareOf(l_address.first, kBytes), l_addressHeld};
        if (l_addressOver.m_by <= 0 || (l_chosen && !Beats(l_addressOver, l_best)))
            continue;
        // Of its names, the one furthest above its part.
        std::optional<QString> l_name;
        Over l_nameBest;
        for (const QString& l_each : l_address.second) {
            const qint64 l_held = m_share.HeldBy(l_address.first, l_each, kBytes);
            const Over l_over{double(l_held) - m_share.ShareOf(l_address.first, l_each, kBytes), l_held};
            if (l_over.m_by > 0 && (!l_name || Beats(l_over, l_nameBest))) {
                l_name = l_each;
                l_nameBest = l_over;
            }
        }
        if (!l_name)
            continue;
        l_chosen = std::make_pair(l_address.first, *l_name);
        l_best = l_addressOver;
    }
    if (!l_chosen)
        return std::nullopt;
    // Of the name's holders, the one holding most; never the reader.
    std::optional<Holder> l_holder;
    qint64 l_most = -1;
    for (const auto& l_entry : m_holders)
        if (l_entry.first != i_reader && l_entry.second.m_address == l_chosen->first &&
            l_entry.second.m_name == l_chosen->second &&
            (l_entry.second.m_bytes > l_most || (l_entry.second.m_bytes == l_most && l_entry.first < *l_holder))) {
            l_holder = l_entry.first;
            l_most = l_entry.second.m_bytes;
        }
    return l_holder;
}
