/*
 * Groups the queued entries by address and, within an address, by user, with a ranking set beside
 * each group, and reads from the top of those sets which entry gives way. A rank is built from a
 * holder's count and newest order, so Add, Remove and Change take the old rank out before they
 * touch the orders and put the new one in afterwards. The static EntryToGiveWay replays a list
 * into a temporary queue and turns the order it gets back into an index.
 */
#include "transfers/UploadQueueFairness.h"

int UploadQueueFairness::EntryToGiveWay(const std::vector<Entry>& i_queued, const QString& i_address)
{
    UploadQueueFairness l_queue;
    for (const Entry& l_entry : i_queued)
        l_queue.Add(l_entry);
    const qint64 l_order = l_queue.OrderToGiveWay(i_address);
    if (l_order < 0)
        return -1;
    for (int l_index = 0; l_index < static_cast<int>(i_queued.size()); ++l_index) {
        // An entry without an address is not in the queue, so it is passed over even if its order
        // matches.
        if (i_queued[l_index].m_order == l_order && !i_queued[l_index].m_address.isEmpty())
            return l_index;
    }
    return -1;
}

void UploadQueueFairness::Change(std::map<QString, Holder>& io_holders, std::set<Rank>& io_ranking,
                                 const QString& i_key, qint64 i_order, bool i_add)
{
    Holder& l_holder = io_holders[i_key];
    // A holder just created by the lookup above has no rank yet, and RankOf would dereference the
    // end of its empty set.
    if (!l_holder.m_orders.empty())
        io_ranking.erase(l_holder.RankOf(i_key));
    if (i_add)
        l_holder.m_orders.insert(i_order);
    else
        l_holder.m_orders.erase(i_order);
    if (l_holder.m_orders.empty())
        io_holders.erase(i_key);
    else
        io_ranking.insert(l_holder.RankOf(i_key));
}

void UploadQueueFairness::Add(const Entry& i_entry)
{
    // Taking the order out first is what moves an entry; with an empty address the call ends as a
    // plain removal.
    Remove(i_entry.m_order);
    if (i_entry.m_address.isEmpty())
        return;
    m_entries.emplace(i_entry.m_order, std::make_pair(i_entry.m_address, i_entry.m_user));
    Address& l_address = m_addresses[i_entry.m_address];
    if (!l_address.m_all.m_orders.empty())
        m_addressesByRank.erase(l_address.m_all.RankOf(i_entry.m_address));
    l_address.m_all.m_orders.insert(i_entry.m_order);
    m_addressesByRank.insert(l_address.m_all.RankOf(i_entry.m_address));
    Change(l_address.m_users, l_address.m_usersByRank, i_entry.m_user, i_entry.m_order, true);
}

void UploadQueueFairness::Remove(qint64 i_order)
{
    const auto l_entry = m_entries.find(i_order);
    if (l_entry == m_entries.end())
        return;
    // Copies, because the erase below destroys the strings they come from.
    const QString l_key = l_entry->second.first;
    const QString l_user = l_entry->second.second;
    m_entries.erase(l_entry);
    const auto l_found = m_addresses.find(l_key);
    if (l_found == m_addresses.end())
        return;
    Address& l_address = l_found->second;
    // The rank is computed from the orders as they still are, so this must come before the erase.
    m_addressesByRank.erase(l_address.m_all.RankOf(l_key));
    l_address.m_all.m_orders.erase(i_order);
    Change(l_address.m_users, l_address.m_usersByRank, l_user, i_order, false);
    if (l_address.m_all.m_orders.empty())
        m_addresses.erase(l_found);
    else
        m_addressesByRank.insert(l_address.m_all.RankOf(l_key));
}

void UploadQueueFairness::Clear()
{
    m_entries.clear();
    m_addresses.clear();
    m_addressesByRank.clear();
}

int UploadQueueFairness::CountFrom(const QString& i_address) const
{
    const auto l_found = m_addresses.find(i_address);
    return l_found == m_addresses.end() ? 0 : static_cast<int>(l_found->second.m_all.m_orders.size());
}

qint64 UploadQueueFairness::OrderToGiveWay(const QString& i_address) const
{
    if (i_address.isEmpty())
        return -1;
    // The address holding the most, the requester's own aside.
    auto l_largest = m_addressesByRank.rbegin();
    if (l_largest != m_addressesByRank.rend() && std::get<2>(*l_largest) == i_address)
        ++l_largest;
    if (l_largest == m_addressesByRank.rend())
        return -1;
    // The requester's address, with the entry it asks for, would hold at least as many.
    if (std::get<0>(*l_largest) <= CountFrom(i_address) + 1)
        return -1;
    const Address& l_address = m_addresses.at(std::get<2>(*l_largest));
    // Its user holding the most, with that user's newest entry.
    return std::get<1>(*l_address.m_usersByRank.rbegin());
}
