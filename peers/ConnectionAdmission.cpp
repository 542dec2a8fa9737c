/*
 * Keeps a table of connections and tells, for a newcomer, whether it may come in or which
 * connection must close first. Set and Remove keep the facts in step with three groupings of
 * strangers' connections: all, unidentified, and silent, each ranking its addresses by how many
 * they hold. RoomFor only reads them, testing the cap per address, then the unidentified total,
 * then the overall total. It names one connection at a time, and the counts it tests change only
 * through Set and Remove.
 */
#include "peers/ConnectionAdmission.h"

#include <limits>

// Tuples compare from left to right and the highest rank gives way first: most connections, then
// most weight, then the least recent activity, then the larger address. Inverting the activity
// makes the least recent the largest: of 10 and 20, ~10 is the greater. i_connections must not be
// empty, since its first entry is read.
ConnectionAdmission::Grouping::Rank ConnectionAdmission::Grouping::RankOf(quint32 i_address,
                                                                          const ByActivity& i_connections) const
{
    const auto l_weight = m_weight.find(i_address);
    return {static_cast<int>(i_connections.size()), l_weight == m_weight.end() ? 0u : l_weight->second,
            ~i_connections.begin()->first, i_address};
}

void ConnectionAdmission::Grouping::AddWeight(quint32 i_address)
{
    auto l_weight = m_weight.find(i_address);
    if (l_weight == m_weight.end()) {
        if (int(m_weight.size()) >= kMaxWeighedAddresses) {
            // Those holding nothing now are forgotten first; while every one holds some, no more is noted.
            for (auto l_entry = m_weight.begin(); l_entry != m_weight.end();)
                l_entry = m_byAddress.count(l_entry->first) == 0 ? m_weight.erase(l_entry) : std::next(l_entry);
            if (int(m_weight.size()) >= kMaxWeighedAddresses)
                return;
        }
        // A new entry of 0 ranks the same as no entry, so the rank already in the set can still be
        // found and erased below.
        l_weight = m_weight.emplace(i_address, 0u).first;
    }
    // Stops at the largest value; wrapping to 0 would move the address with the most weight behind
    // all others of equal count.
    if (l_weight->second == std::numeric_limits<quint32>::max())
        return;
    const auto l_held = m_byAddress.find(i_address);
    // The weight is part of the rank, so the old rank leaves the set before the weight changes.
    // Afterwards RankOf would compute a different key and the stale one would stay.
    if (l_held != m_byAddress.end())
        m_addressesByCount.erase(RankOf(i_address, l_held->second));
    ++l_weight->second;
    if (l_held != m_byAddress.end())
        m_addressesByCount.insert(RankOf(i_address, l_held->second));
}

void ConnectionAdmission::Grouping::Add(quint32 i_address, quint64 i_activity, Connection i_connection)
{
    ByActivity& l_connections = m_byAddress[i_address];
    // A new address has just been given an empty set: it has no rank to erase and no first entry
    // for RankOf to read.
    if (!l_connections.empty())
        m_addressesByCount.erase(RankOf(i_address, l_connections));
    l_connections.emplace(i_activity, i_connection);
    m_addressesByCount.insert(RankOf(i_address, l_connections));
    // Counts without checking for a duplicate, so the same pair must not be added twice; Set
    // unlists the old facts first.
    ++m_count;
}

void ConnectionAdmission::Grouping::Remove(quint32 i_address, quint64 i_activity, Connection i_connection)
{
    const auto l_found = m_byAddress.find(i_address);
    if (l_found == m_byAddress.end() || l_found->second.count({i_activity, i_connection}) == 0)
        return;
    m_addressesByCount.erase(RankOf(i_address, l_found->second));
    l_found->second.erase({i_activity, i_connection});
    --m_count;
    // An address that holds nothing keeps neither a set nor a rank, so both containers name the
    // same addresses and the at() in FromLargest finds its entry. Its weight stays.
    if (l_found->second.empty())
        m_byAddress.erase(l_found);
    else
        m_addressesByCount.insert(RankOf(i_address, l_found->second));
}

int ConnectionAdmission::Grouping::CountOf(quint32 i_address) const
{
    const auto l_found = m_byAddress.find(i_address);
    return l_found == m_byAddress.end() ? 0 : static_cast<int>(l_found->second.size());
}

void ConnectionAdmission::Set(Connection i_connection, const Facts& i_facts)
{
    const auto l_found = m_facts.find(i_connection);
    // The old address, activity and flags are what locate the old entries, so they are unlisted
    // before being overwritten.
    if (l_found != m_facts.end())
        Unlist(i_connection, l_found->second);
    m_facts[i_connection] = i_facts;
    // Ours stay in m_facts alone: they use up the total cap through Count(), but no grouping can
    // offer them for closing.
    if (i_facts.m_ours)
        return;
    m_all.Add(i_facts.m_address, i_facts.m_lastActivity, i_connection);
    if (i_facts.m_unidentified)
        m_unidentified.Add(i_facts.m_address, i_facts.m_lastActivity, i_connection);
    if (i_facts.m_unidentified && !i_facts.m_heard)
        m_silent.Add(i_facts.m_address, i_facts.m_lastActivity, i_connection);
}

void ConnectionAdmission::Remove(Connection i_connection)
{
    const auto l_found = m_facts.find(i_connection);
    if (l_found == m_facts.end())
        return;
    // Copied, because the erase destroys the original and the facts are still needed after it.
    const Facts l_facts = l_found->second;
    Unlist(i_connection, l_facts);
    m_facts.erase(l_found);
    // It ended without a word.
    if (!l_facts.m_ours && l_facts.m_unidentified && !l_facts.m_heard)
        m_silent.AddWeight(l_facts.m_address);
}

void ConnectionAdmission::Unlist(Connection i_connection, const Facts& i_facts)
{
    if (i_facts.m_ours)
        return;
    m_all.Remove(i_facts.m_address, i_facts.m_lastActivity, i_connection);
    if (i_facts.m_unidentified)
        m_unidentified.Remove(i_facts.m_address, i_facts.m_lastActivity, i_connection);
    if (i_facts.m_unidentified && !i_facts.m_heard)
        m_silent.Remove(i_facts.m_address, i_facts.m_lastActivity, i_connection);
}

int ConnectionAdmission::CountFrom(quint32 i_address) const
{
    return m_all.CountOf(i_address);
}

ConnectionAdmission::Connection ConnectionAdmission::OldestClosable(const ByActivity& i_connections,
                                                                    const Closable& i_closable)
{
    for (const auto& l_entry : i_connections)
        if (i_closable(l_entry.second))
            return l_entry.second;
    return nullptr;
}

std::pair<quint32, ConnectionAdmission::Connection> ConnectionAdmission::FromLargest(const Grouping& i_grouping,
                                                                                     const Closable& i_closable)
{
    // Passes over addresses where nothing may be closed now. Of two addresses with 3 connections
    // each and weights 5 and 0, the one with 5 is tried first.
    for (auto l_address = i_grouping.m_addressesByCount.rbegin(); l_address != i_grouping.m_addressesByCount.rend();
         ++l_address) {
        const quint32 l_holder = std::get<3>(*l_address);
        const Connection l_oldest = OldestClosable(i_grouping.m_byAddress.at(l_holder), i_closable);
        if (l_oldest != nullptr)
            return {l_holder, l_oldest};
    }
    return {0, nullptr};
}

ConnectionAdmission::Connection ConnectionAdmission::UnidentifiedFrom(quint32 i_address,
                                                                      const Closable& i_closable) const
{
    const auto l_silent = m_silent.m_byAddress.find(i_address);
    if (l_silent != m_silent.m_byAddress.end())
        if (const Connection l_oldest = OldestClosable(l_silent->second, i_closable))
            return l_oldest;
    const auto l_all = m_unidentified.m_byAddress.find(i_address);
    return l_all == m_unidentified.m_byAddress.end() ? nullptr : OldestClosable(l_all->second, i_closable);
}

ConnectionAdmission::Decision ConnectionAdmission::RoomFor(quint32 i_address, const Closable& i_closable) const
{
    const int l_here = m_unidentified.CountOf(i_address);
    // With 8 held, one has to go before a ninth. When none of them may be closed, the decision
    // falls to the caps below.
    if (l_here >= kMaxUnidentifiedPerAddress) {
        if (const Connection l_oldest = UnidentifiedFrom(i_address, i_closable))
            return {false, l_oldest, Rule::UnidentifiedFromAddress, i_address, l_here};
    }
    if (m_unidentified.m_count >= kMaxUnidentified) {
        // One that has sent nothing goes before one that has begun to say who it is, whatever their
        // addresses hold: a crowd of silent ones never costs a peer that is speaking.
        auto l_choice = FromLargest(m_silent, i_closable);
        if (l_choice.second == nullptr)
            l_choice = FromLargest(m_unidentified, i_closable);
        // The count reported covers all unidentified connections of the address, even when a
        // silent one was chosen: 3 silent and 2 speaking give 5.
        if (l_choice.second != nullptr)
            return {false, l_choice.second, Rule::Unidentified, l_choice.first, m_unidentified.CountOf(l_choice.first)};
    }
    if (Count() < m_cap)
        return Decision();
    // When no stranger's connection may be closed, the choice is null and the newcomer is refused.
    const auto l_choice = FromLargest(m_all, i_closable);
    return {false, l_choice.second, Rule::Total, l_choice.first, m_all.CountOf(l_choice.first)};
}
