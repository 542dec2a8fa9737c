#include "transfers/WaitingQueueRequests.h"

qint64 WaitingQueueRequests::WeightOf(const Request& i_request)
{
    const qint64 l_characters = qint64(i_request.m_user.size()) + i_request.m_file.size() + i_request.m_address.size();
    return l_characters * qint64(sizeof(QChar)) + kBookkeepingBytes;
}

WaitingQueueRequests::WaitingQueueRequests(int i_maxCount, qint64 i_maxBytes)
    : m_maxCount(i_maxCount)
    , m_maxBytes(i_maxBytes)
{}

int WaitingQueueRequests::CountFrom(const QString& i_address) const
{
    const auto l_found = m_addresses.find(i_address);
    return l_found == m_addresses.end() ? 0 : static_cast<int>(l_found->second.m_all.m_sequence.size());
}

qint64 WaitingQueueRequests::BytesFrom(const QString& i_address) const
{
    const auto l_found = m_addresses.find(i_address);
    return l_found == m_addresses.end() ? 0 : l_found->second.m_all.m_bytes;
}

bool WaitingQueueRequests::IsFull(qint64 i_weight) const
{
    return Count() >= m_maxCount || m_bytes + i_weight > m_maxBytes;
}

const WaitingQueueRequests::Holder* WaitingQueueRequests::HolderToGiveWay(const QString& i_address,
                                                                          const QString& i_user, qint64 i_weight) const
{
    if (m_addressesByBytes.empty())
        return nullptr;
    // Another address holding more than the requester's would with this request: its greediest name.
    const Rank& l_top = *m_addressesByBytes.rbegin();
    if (l_top.second != i_address && l_top.first > BytesFrom(i_address) + i_weight) {
        const Address& l_address = m_addresses.at(l_top.second);
        return &l_address.m_users.at(l_address.m_usersByBytes.rbegin()->second);
    }
    // Else, within the requester's address, a name holding more than the requester would.
    const auto l_own = m_addresses.find(i_address);
    if (l_own == m_addresses.end())
        return nullptr;
    const Rank& l_greediest = *l_own->second.m_usersByBytes.rbegin();
    const auto l_requester = l_own->second.m_users.find(i_user);
    const qint64 l_requesterBytes = l_requester == l_own->second.m_users.end() ? 0 : l_requester->second.m_bytes;
    if (l_greediest.second == i_user || l_greediest.first <= l_requesterBytes + i_weight)
        return nullptr;
    return &l_own->second.m_users.at(l_greediest.second);
}

std::vector<WaitingQueueRequests::Request> WaitingQueueRequests::Add(Request i_request)
{
    std::vector<Request> l_refused;
    const qint64 l_weight = WeightOf(i_request);
    if (l_weight > m_maxBytes || m_maxCount <= 0) {
        l_refused.push_back(std::move(i_request));
        return l_refused;
    }
    while (IsFull(l_weight)) {
        const Holder* const lp_holder = HolderToGiveWay(i_request.m_address, i_request.m_user, l_weight);
        if (!lp_holder) {
            // Those that gave way already are refused all the same: they were the greediest.
            l_refused.push_back(std::move(i_request));
            return l_refused;
        }
        const quint64 l_newest = *lp_holder->m_sequence.rbegin();
        l_refused.push_back(m_requests.at(l_newest).m_request);
        Remove(l_newest);
    }
    const quint64 l_sequence = m_next++;
    Address& l_address = m_addresses[i_request.m_address];
    m_addressesByBytes.erase({l_address.m_all.m_bytes, i_request.m_address});
    l_address.m_all.m_bytes += l_weight;
    l_address.m_all.m_sequence.insert(l_sequence);
    m_addressesByBytes.insert({l_address.m_all.m_bytes, i_request.m_address});
    Change(l_address.m_users, l_address.m_usersByBytes, i_request.m_user, l_sequence, l_weight, true);
    m_bytes += l_weight;
    m_requests.emplace(l_sequence, Held{std::move(i_request), l_weight});
    return l_refused;
}

WaitingQueueRequests::Request WaitingQueueRequests::TakeFirst()
{
    const auto l_first = m_requests.begin();
    Request l_request = l_first->second.m_request;
    Remove(l_first->first);
    return l_request;
}

void WaitingQueueRequests::Remove(quint64 i_sequence)
{
    const auto l_found = m_requests.find(i_sequence);
    if (l_found == m_requests.end())
        return;
    const Request& l_request = l_found->second.m_request;
    const qint64 l_weight = l_found->second.m_weight;
    const auto l_address = m_addresses.find(l_request.m_address);
    if (l_address != m_addresses.end()) {
        Address& l_held = l_address->second;
        Change(l_held.m_users, l_held.m_usersByBytes, l_request.m_user, i_sequence, l_weight, false);
        m_addressesByBytes.erase({l_held.m_all.m_bytes, l_request.m_address});
        l_held.m_all.m_bytes -= l_weight;
        l_held.m_all.m_sequence.erase(i_sequence);
        if (l_held.m_all.m_sequence.empty())
            m_addresses.erase(l_address);
        else
            m_addressesByBytes.insert({l_held.m_all.m_bytes, l_request.m_address});
    }
    m_bytes -= l_weight;
    m_requests.erase(l_found);
}

void WaitingQueueRequests::Change(std::map<QString, Holder>& io_holders, std::set<Rank>& io_ranking,
                                  const QString& i_key, quint64 i_sequence, qint64 i_weight, bool i_add)
{
    Holder& l_holder = io_holders[i_key];
    io_ranking.erase({l_holder.m_bytes, i_key});
    if (i_add) {
        l_holder.m_bytes += i_weight;
        l_holder.m_sequence.insert(i_sequence);
    } else {
        l_holder.m_bytes -= i_weight;
        l_holder.m_sequence.erase(i_sequence);
    }
    if (l_holder.m_sequence.empty())
        io_holders.erase(i_key);
    else
        io_ranking.insert({l_holder.m_bytes, i_key});
}
