#include "peers/admission/ConnectionAdmission.h"

#include "store/base/Clock.h"

#include <algorithm>

ConnectionAdmission::Grouping::Rank ConnectionAdmission::Grouping::RankOf(quint32 i_address,
                                                                          const ByActivity& i_connections)
{
    return {static_cast<int>(i_connections.size()), ~i_connections.begin()->first, i_address};
}

void ConnectionAdmission::Grouping::Add(quint32 i_address, quint64 i_activity, Connection i_connection)
{
    ByActivity& l_connections = m_byAddress[i_address];
    if (!l_connections.empty())
        m_addressesByCount.erase(RankOf(i_address, l_connections));
    l_connections.emplace(i_activity, i_connection);
    m_addressesByCount.insert(RankOf(i_address, l_connections));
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

ConnectionAdmission::ConnectionAdmission()
{
    m_unidentified.SetBounds(kLeastUnidentified, FairShare::kUnbounded);
    // A connection that has not spoken after its turns has had its chance; a newer one has not yet.
    m_unidentified.SetOldestFirst(true);
}

int ConnectionAdmission::UnidentifiedPlacesFor(int i_connectionCap)
{
    return std::max(kLeastUnidentified, i_connectionCap / 2);
}

void ConnectionAdmission::SetUnidentifiedBound(int i_bound)
{
    m_unidentifiedBound = std::max(i_bound, 1);
    m_unidentified.SetBounds(m_unidentifiedBound, FairShare::kUnbounded);
}

void ConnectionAdmission::Set(Connection i_connection, const Facts& i_facts)
{
    const auto l_found = m_facts.find(i_connection);
    if (l_found != m_facts.end()) {
        const Facts& l_before = l_found->second;
        if (!l_before.m_ours)
            m_all.Remove(l_before.m_address, l_before.m_lastActivity, i_connection);
        // One still unidentified keeps its age among them (FairShare keeps a changed holder's).
        if (!l_before.m_ours && l_before.m_unidentified && (i_facts.m_ours || !i_facts.m_unidentified))
            m_unidentified.Remove(HolderOf(i_connection));
    }
    m_facts[i_connection] = i_facts;
    if (i_facts.m_ours)
        return;
    // New among the strangers' connections (one may be set as ours before it is taken in).
    if (m_order.count(i_connection) == 0) {
        m_order[i_connection] = ++m_serial;
        m_kept.emplace_back(m_turn, i_connection);
        m_keptSince[i_connection] = m_turn;
    }
    m_all.Add(i_facts.m_address, i_facts.m_lastActivity, i_connection);
    if (i_facts.m_unidentified)
        m_unidentified.Add(HolderOf(i_connection), NetworkOf(i_facts.m_address), NameOf(i_facts.m_address), 0,
                           m_keptSince.count(i_connection) != 0);
}

void ConnectionAdmission::Remove(Connection i_connection)
{
    const auto l_found = m_facts.find(i_connection);
    if (l_found == m_facts.end())
        return;
    Unlist(i_connection, l_found->second);
    m_facts.erase(l_found);
    m_keptSince.erase(i_connection);
    m_order.erase(i_connection);
}

void ConnectionAdmission::NextTurn()
{
    ++m_turn;
    while (!m_kept.empty() && m_kept.front().first + 1 < m_turn) {
        const auto l_since = m_keptSince.find(m_kept.front().second);
        // Another connection at the same place since is kept from its own turn.
        if (l_since != m_keptSince.end() && l_since->second == m_kept.front().first) {
            m_unidentified.SetKept(HolderOf(l_since->first), false);
            m_keptSince.erase(l_since);
        }
        m_kept.pop_front();
    }
}

void ConnectionAdmission::Unlist(Connection i_connection, const Facts& i_facts)
{
    if (i_facts.m_ours)
        return;
    m_all.Remove(i_facts.m_address, i_facts.m_lastActivity, i_connection);
    m_unidentified.Remove(HolderOf(i_connection));
}

int ConnectionAdmission::CountFrom(quint32 i_address) const
{
    return m_all.CountOf(i_address);
}

int ConnectionAdmission::UnidentifiedFrom(quint32 i_address) const
{
    return int(m_unidentified.HeldBy(NetworkOf(i_address), NameOf(i_address), FairShare::Measure::Count));
}

bool ConnectionAdmission::IsBelowUnidentifiedShare(quint32 i_address) const
{
    const quint32 l_network = NetworkOf(i_address);
    const QString l_name = NameOf(i_address);
    constexpr FairShare::Measure l_count = FairShare::Measure::Count;
    // The addresses share their network's share in whole connections; while the network stands below
    // its share, an address holding none has one coming to it however many share the network.
    return double(m_unidentified.HeldBy(l_network, l_count)) < m_unidentified.ShareOf(l_network, l_count) &&
           double(m_unidentified.HeldBy(l_network, l_name, l_count)) <
               std::max(1.0, m_unidentified.ShareOf(l_network, l_name, l_count));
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
    for (auto l_address = i_grouping.m_addressesByCount.rbegin(); l_address != i_grouping.m_addressesByCount.rend();
         ++l_address) {
        const quint32 l_holder = std::get<2>(*l_address);
        const Connection l_oldest = OldestClosable(i_grouping.m_byAddress.at(l_holder), i_closable);
        if (l_oldest != nullptr)
            return {l_holder, l_oldest};
    }
    return {0, nullptr};
}

ConnectionAdmission::Connection ConnectionAdmission::UnidentifiedToClose(quint32 i_address, const Closable& i_closable,
                                                                         bool i_young) const
{
    // Taken in at or after this time: still within the grace to speak.
    const qint64 l_youngSince = Clock::Now().toMSecsSinceEpoch() - m_speakGraceMs;
    // One that has sent nothing goes before one that has begun to say who it is, among those above
    // their share: a crowd of silent ones never costs a peer that is speaking.
    // Above the bound (connections kept in their first turns were taken in beyond it) one goes for
    // each that comes, never many at once: the shares are worked out on what is held.
    const int l_bound = UnidentifiedBound();
    m_unidentified.SetBounds(std::max(l_bound, UnidentifiedCount()), FairShare::kUnbounded);
    struct Restore
    {
        FairShare& m_share;
        int m_bound;
        ~Restore() { m_share.SetBounds(m_bound, FairShare::kUnbounded); }
    } l_restore{m_unidentified, l_bound};
    for (const bool l_silentOnly : {true, false}) {
        const auto l_mayGo = [&](Connection i_connection) {
            const auto l_facts = m_facts.find(i_connection);
            return l_facts != m_facts.end() && !l_facts->second.m_ours && l_facts->second.m_unidentified &&
                   (!l_silentOnly || !l_facts->second.m_heard) && m_keptSince.count(i_connection) == 0 &&
                   (i_young || l_facts->second.m_openedAtMs <= l_youngSince) && i_closable(i_connection);
        };
        const FairShare::Decision l_decision =
            m_unidentified.RoomFor(NetworkOf(i_address), NameOf(i_address), 0,
                                   [&](FairShare::Holder i_holder) { return l_mayGo(ConnectionOf(i_holder)); });
        if (!l_decision.m_giveWay.empty())
            return ConnectionOf(l_decision.m_giveWay.front());
        if (l_decision.m_aboveShare)
            if (const Connection l_own = OwnOldest(i_address, l_mayGo))
                return l_own;
    }
    return nullptr;
}

ConnectionAdmission::Connection ConnectionAdmission::OwnOldest(quint32 i_address,
                                                               const std::function<bool(Connection)>& i_mayGo) const
{
    // The pool is small (its bound and the few kept above it): a walk over it is cheap.
    Connection l_oldest = nullptr;
    quint64 l_oldestOrder = 0;
    for (const auto& l_entry : m_facts) {
        if (l_entry.second.m_ours || !l_entry.second.m_unidentified || l_entry.second.m_address != i_address ||
            !i_mayGo(l_entry.first))
            continue;
        const quint64 l_order = m_order.at(l_entry.first);
        if (l_oldest == nullptr || l_order < l_oldestOrder) {
            l_oldest = l_entry.first;
            l_oldestOrder = l_order;
        }
    }
    return l_oldest;
}

ConnectionAdmission::Decision ConnectionAdmission::Closing(Connection i_close) const
{
    const quint32 l_address = m_facts.at(i_close).m_address;
    return {false, i_close, Rule::Unidentified, l_address, UnidentifiedFrom(l_address)};
}

ConnectionAdmission::Decision ConnectionAdmission::RoomFor(quint32 i_address, const Closable& i_closable) const
{
    // Our own connections (address 0) say who they are as they open: they hold none of the share.
    if (i_address != 0 && UnidentifiedCount() >= UnidentifiedBound()) {
        // Nothing may go (all kept, or waited for): the newcomer is taken in above the bound, which
        // only the connections kept for their first turns can make it pass, and is judged with the
        // others when the next comes.
        // Those past their grace to speak first, silent or not; the young only when none of them may go.
        for (const bool l_young : {false, true})
            if (const Connection l_close = UnidentifiedToClose(i_address, i_closable, l_young))
                return Closing(l_close);
    }
    if (Count() < m_cap)
        return Decision();
    const auto l_choice = FromLargest(m_all, i_closable);
    return {false, l_choice.second, Rule::Total, l_choice.first, m_all.CountOf(l_choice.first)};
}
