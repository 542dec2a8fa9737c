#include "peers/admission/HeldClaimShares.h"

#include <algorithm>
#include <map>
#include <tuple>

void HeldClaimShares::SetBounds(qint64 i_count, qint64 i_bytes)
{
    m_boundCount = i_count;
    m_boundBytes = i_bytes;
    m_networks.SetBounds(i_count, i_bytes);
}

void HeldClaimShares::Add(Holder i_holder, quint32 i_address, const QString& i_name, qint64 i_bytes, bool i_asked)
{
    const qint64 l_bytes = std::clamp<qint64>(i_bytes, 0, FairShare::kMaxHolderBytes);
    const auto l_found = m_entries.find(i_holder);
    const quint64 l_order = l_found != m_entries.end() ? l_found->second.m_order : ++m_serial;
    m_entries[i_holder] = Entry{i_address, i_name, l_bytes, l_order, i_asked};
    m_networks.Add(i_holder, NetworkOf(i_address), AddressKey(i_address), l_bytes);
}

void HeldClaimShares::SetAsked(Holder i_holder, bool i_asked)
{
    const auto l_found = m_entries.find(i_holder);
    if (l_found != m_entries.end())
        l_found->second.m_asked = i_asked;
}

void HeldClaimShares::Remove(Holder i_holder)
{
    m_entries.erase(i_holder);
    m_networks.Remove(i_holder);
}

qint64 HeldClaimShares::HeldBy(quint32 i_address, Measure i_measure) const
{
    return m_networks.HeldBy(NetworkOf(i_address), AddressKey(i_address), i_measure);
}

bool HeldClaimShares::Gone(Holder i_holder, const std::vector<Holder>& i_gone) const
{
    return std::find(i_gone.begin(), i_gone.end(), i_holder) != i_gone.end();
}

HeldClaimShares::Place HeldClaimShares::PlaceOf(Holder i_holder, Measure i_measure,
                                                const std::vector<Holder>& i_gone) const
{
    const Entry& l_of = m_entries.at(i_holder);
    Place l_place;
    for (const auto& l_entry : m_entries) {
        if (l_entry.second.m_address != l_of.m_address || Gone(l_entry.first, i_gone))
            continue;
        l_place.m_address += Units(l_entry.second, i_measure);
        if (l_entry.second.m_name == l_of.m_name)
            l_place.m_name += Units(l_entry.second, i_measure);
    }
    return l_place;
}

HeldClaimShares::Decision HeldClaimShares::RoomFor(quint32 i_address, const QString& i_name, qint64 i_bytes,
                                                   const MayGiveWay& i_mayGiveWay) const
{
    Decision l_decision;
    std::vector<Holder> l_gone;
    // Each step takes one out: there are no more steps than holders.
    for (size_t l_step = 0; l_step <= m_entries.size(); ++l_step) {
        const std::optional<Holder> l_next = Next(i_address, i_name, i_bytes, i_mayGiveWay, l_gone, l_decision);
        if (!l_decision.m_admit) {
            l_decision.m_giveWay.clear();
            return l_decision;
        }
        if (!l_next) {
            l_decision.m_giveWay = l_gone;
            return l_decision;
        }
        l_gone.push_back(*l_next);
    }
    l_decision.m_admit = false;
    l_decision.m_giveWay.clear();
    return l_decision;
}

std::optional<HeldClaimShares::Holder> HeldClaimShares::Next(quint32 i_address, const QString& i_name, qint64 i_bytes,
                                                             const MayGiveWay& i_mayGiveWay,
                                                             const std::vector<Holder>& i_gone,
                                                             Decision& io_decision) const
{
    const auto May = [&](Holder i_holder) { return !i_mayGiveWay || i_mayGiveWay(i_holder); };
    const quint32 l_network = NetworkOf(i_address);
    const Decision l_all = m_networks.FirstStep(l_network, AddressKey(i_address), i_bytes, May, i_gone);
    if (l_all.m_admit && l_all.m_giveWay.empty())
        return std::nullopt;
    io_decision.m_pressed = l_all.m_pressed;
    io_decision.m_aboveShare = l_all.m_aboveShare;
    if (l_all.m_aboveShare) {
        bool l_aboveShare = true;
        const std::optional<Holder> l_own =
            FromOwnNetwork(i_address, i_name, i_bytes, l_all.m_pressed, May, i_gone, l_aboveShare);
        io_decision.m_aboveShare = l_aboveShare;
        io_decision.m_admit = l_own.has_value();
        return l_own;
    }
    if (!l_all.m_admit) {
        io_decision.m_admit = false;
        return std::nullopt;
    }
    // Another network above its share gives way: of those holding as much as the furthest above, the
    // one FromNetworks picks.
    const Measure l_measure = l_all.m_pressed;
    const quint32 l_from = NetworkOf(m_entries.at(l_all.m_giveWay.front()).m_address);
    const std::optional<Holder> l_chosen = FromNetworks(l_from, l_network, l_measure, May, i_gone);
    io_decision.m_admit = l_chosen.has_value();
    return l_chosen;
}

std::optional<HeldClaimShares::Holder> HeldClaimShares::FromNetworks(quint32 i_furthest, quint32 i_own,
                                                                     Measure i_measure, const MayGiveWay& i_mayGiveWay,
                                                                     const std::vector<Holder>& i_gone) const
{
    // What the networks, addresses and names hold, those gone left out.
    std::map<quint32, qint64> l_byNetwork;
    std::map<quint32, qint64> l_byAddress;
    std::map<std::pair<quint32, QString>, qint64> l_byName;
    for (const auto& l_entry : m_entries) {
        if (Gone(l_entry.first, i_gone))
            continue;
        const qint64 l_units = Units(l_entry.second, i_measure);
        l_byNetwork[NetworkOf(l_entry.second.m_address)] += l_units;
        l_byAddress[l_entry.second.m_address] += l_units;
        l_byName[{l_entry.second.m_address, l_entry.second.m_name}] += l_units;
    }
    const qint64 l_furthest = l_byNetwork[i_furthest];
    const auto PlaceIn = [&](const Entry& i_entry) {
        return Place{l_byAddress[i_entry.m_address], l_byName[{i_entry.m_address, i_entry.m_name}]};
    };
    const auto Blame = [&](quint32 i_address) {
        return m_falseClaims ? m_falseClaims(i_address) : std::pair<qint64, qint64>();
    };
    // Of each network, the claims that may not go yet, with where they stand and their blame.
    std::map<quint32, std::vector<std::pair<Place, std::pair<qint64, qint64>>>> l_waiting;
    if (i_mayGiveWay)
        for (const auto& l_entry : m_entries)
            if (!Gone(l_entry.first, i_gone) && !i_mayGiveWay(l_entry.first))
                l_waiting[NetworkOf(l_entry.second.m_address)].emplace_back(PlaceIn(l_entry.second),
                                                                            Blame(l_entry.second.m_address));
    // A claim less to blame than one of its network standing as high that may not go yet waits with it:
    // otherwise a neighbour lying again and again, his network above its share by his newest claim, would
    // have an honest claim of his network go in that claim's place.
    const auto Shielded = [&](const Entry& i_entry) {
        const auto l_found = l_waiting.find(NetworkOf(i_entry.m_address));
        if (l_found == l_waiting.end())
            return false;
        const Place l_place = PlaceIn(i_entry);
        const std::pair<qint64, qint64> l_blame = Blame(i_entry.m_address);
        return std::any_of(l_found->second.begin(), l_found->second.end(),
                           [&](const auto& i_kept) { return !(i_kept.first < l_place) && l_blame < i_kept.second; });
    };
    const auto Candidate = [&](const std::pair<const Holder, Entry>& i_entry) {
        const quint32 l_network = NetworkOf(i_entry.second.m_address);
        return l_network != i_own && l_byNetwork[l_network] == l_furthest && !Gone(i_entry.first, i_gone) &&
               (!i_mayGiveWay || i_mayGiveWay(i_entry.first)) && !Shielded(i_entry.second);
    };
    // Within each network the address holding the most gives way, of it the name holding the most:
    // the highest place among those that may go.
    std::map<quint32, Place> l_top;
    for (const auto& l_entry : m_entries)
        if (Candidate(l_entry)) {
            Place& l_place = l_top[NetworkOf(l_entry.second.m_address)];
            l_place = std::max(l_place, PlaceIn(l_entry.second));
        }
    // Of those at the top of their network: the one most to blame, then one not asked yet before one whose answer is coming, by bytes the largest, the
    // one that would be asked about last (its network has the most on its way), then the newest.
    using Rank = std::tuple<std::pair<qint64, qint64>, bool, qint64, qint64, quint64>;
    std::optional<std::pair<Rank, Holder>> l_best;
    for (const auto& l_entry : m_entries) {
        const quint32 l_network = NetworkOf(l_entry.second.m_address);
        if (!Candidate(l_entry) || PlaceIn(l_entry.second) < l_top[l_network])
            continue;
        const Rank l_rank{Blame(l_entry.second.m_address), !l_entry.second.m_asked,
                          i_measure == Measure::Bytes ? l_entry.second.m_bytes : 0,
                          m_standing ? m_standing(l_entry.first) : 0, l_entry.second.m_order};
        if (!l_best || l_best->first < l_rank)
            l_best = std::make_pair(l_rank, l_entry.first);
    }
    if (!l_best)
        return std::nullopt;
    return l_best->second;
}

std::optional<HeldClaimShares::Holder> HeldClaimShares::FromOwnNetwork(quint32 i_address, const QString& i_name,
                                                                       qint64 i_bytes, Measure i_measure,
                                                                       const MayGiveWay& i_mayGiveWay,
                                                                       const std::vector<Holder>& i_gone,
                                                                       bool& o_aboveShare) const
{
    // The network holds what it does: the newcomer takes the place of one of its own, shared among its
    // addresses and their names as the whole bound is when all come from one network.
    const quint32 l_network = NetworkOf(i_address);
    std::vector<std::pair<quint64, Holder>> l_byAge;
    qint64 l_held = 0;
    for (const auto& l_entry : m_entries)
        if (NetworkOf(l_entry.second.m_address) == l_network && !Gone(l_entry.first, i_gone)) {
            l_byAge.emplace_back(l_entry.second.m_order, l_entry.first);
            l_held += Units(l_entry.second, i_measure);
        }
    std::sort(l_byAge.begin(), l_byAge.end());
    FairShare l_within;
    for (const auto& l_holder : l_byAge) {
        const Entry& l_entry = m_entries.at(l_holder.second);
        l_within.Add(l_holder.second, l_entry.m_address, l_entry.m_name, l_entry.m_bytes);
    }
    l_within.SetBounds(i_measure == Measure::Count ? l_held : FairShare::kUnbounded,
                       i_measure == Measure::Bytes ? l_held : FairShare::kUnbounded);
    const Decision l_all = l_within.FirstStep(i_address, i_name, i_bytes, i_mayGiveWay);
    // Refused: above its share within the network, or none of those above may go yet.
    o_aboveShare = l_all.m_admit || l_all.m_aboveShare;
    if (!l_all.m_admit || l_all.m_giveWay.empty())
        return std::nullopt;
    const Decision l_unasked = l_within.FirstStep(i_address, i_name, i_bytes, [&](Holder i_holder) {
        return (!i_mayGiveWay || i_mayGiveWay(i_holder)) && !m_entries.at(i_holder).m_asked;
    });
    Holder l_chosen = l_all.m_giveWay.front();
    const Place l_top = PlaceOf(l_chosen, i_measure, i_gone);
    if (l_unasked.m_admit && !l_unasked.m_giveWay.empty() &&
        !(PlaceOf(l_unasked.m_giveWay.front(), i_measure, i_gone) < l_top))
        l_chosen = l_unasked.m_giveWay.front();
    if (!m_falseClaims)
        return l_chosen;
    // Of those standing as high, the one most to blame: a crowd inside the newcomer's network gives way
    // from the addresses that lied, not from his neighbours who did not. Of as much, the choice above.
    std::map<quint32, qint64> l_byAddress;
    std::map<std::pair<quint32, QString>, qint64> l_byName;
    for (const auto& l_entry : m_entries)
        if (NetworkOf(l_entry.second.m_address) == l_network && !Gone(l_entry.first, i_gone)) {
            l_byAddress[l_entry.second.m_address] += Units(l_entry.second, i_measure);
            l_byName[{l_entry.second.m_address, l_entry.second.m_name}] += Units(l_entry.second, i_measure);
        }
    using Rank = std::tuple<std::pair<qint64, qint64>, bool, quint64>;
    const Entry& l_of = m_entries.at(l_chosen);
    std::pair<Rank, Holder> l_best{Rank{m_falseClaims(l_of.m_address), !l_of.m_asked, l_of.m_order}, l_chosen};
    const std::pair<qint64, qint64> l_chosenBlame = std::get<0>(l_best.first);
    for (const auto& l_entry : m_entries) {
        const Entry& l_candidate = l_entry.second;
        if (NetworkOf(l_candidate.m_address) != l_network || Gone(l_entry.first, i_gone) ||
            (i_mayGiveWay && !i_mayGiveWay(l_entry.first)) ||
            Place{l_byAddress[l_candidate.m_address], l_byName[{l_candidate.m_address, l_candidate.m_name}]} < l_top)
            continue;
        const Rank l_rank{m_falseClaims(l_candidate.m_address), !l_candidate.m_asked, l_candidate.m_order};
        if (l_chosenBlame < std::get<0>(l_rank) && l_best.first < l_rank)
            l_best = {l_rank, l_entry.first};
    }
    // His network is above its share: one more to blame than the one that would go for him is refused,
    // or a neighbour lying again and again would close an honest claim of his network each time.
    if (std::get<0>(l_best.first) < m_falseClaims(i_address)) {
        o_aboveShare = true;
        return std::nullopt;
    }
    return l_best.second;
}
