#pragma once

#include <QString>
#include <QtGlobal>

#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

// Whose queued upload gives way when the upload queue is full. Names cost a stranger nothing and
// addresses do, so the address holding the most queued entries gives way first, then, within it, the
// user holding the most, with its newest entry; a newcomer from another address can then always
// queue up to the per-user limit, however the queue was filled.
// The queue keeps its entries here as they come and go, so that each decision costs O(log n): a flood
// of requests at a full queue costs a walk of none of it.
class UploadQueueFairness final
{
public:
    // One queued upload.
    struct Entry
    {
        // The address of the connection that asked for it; empty when it was not asked for over a
        // connection we know (a local upload), and such an entry never gives way.
        QString m_address;
        QString m_user;
        // Arrival: a higher number came later; it names the entry.
        qint64 m_order = 0;
    };

    // The index in i_queued of the entry that gives way to a request from i_address, or -1 when the
    // request is refused instead: when its address already holds about as many entries as any other
    // (swapping would only move the imbalance), or when its address is unknown.
    static int EntryToGiveWay(const std::vector<Entry>& i_queued, const QString& i_address);

    // Adds a queued entry, or moves it to the address and user given; an entry without an address is
    // left out.
    void Add(const Entry& i_entry);
    // Takes the entry out, whether it was in or not.
    void Remove(qint64 i_order);
    void Clear();
    // The order of the entry that gives way to a request from the address, -1 when it is refused.
    qint64 OrderToGiveWay(const QString& i_address) const;
    int CountFrom(const QString& i_address) const;
    int Count() const { return static_cast<int>(m_entries.size()); }

private:
    // How many entries a holder (an address, or a user within it) has and its newest one, then its
    // key: the greatest rank holds the most, of as many the one whose newest came last.
    using Rank = std::tuple<int, qint64, QString>;
    struct Holder
    {
        std::set<qint64> m_orders;
        Rank RankOf(const QString& i_key) const { return {int(m_orders.size()), *m_orders.rbegin(), i_key}; }
    };
    struct Address
    {
        Holder m_all;
        std::map<QString, Holder> m_users;
        std::set<Rank> m_usersByRank;
    };

    // Adds or removes one order of a holder, keeping its place in the ranking.
    static void Change(std::map<QString, Holder>& io_holders, std::set<Rank>& io_ranking, const QString& i_key,
                       qint64 i_order, bool i_add);

    std::unordered_map<qint64, std::pair<QString, QString>> m_entries;
    std::map<QString, Address> m_addresses;
    std::set<Rank> m_addressesByRank;
};
