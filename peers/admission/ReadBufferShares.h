#pragma once

#include <QString>
#include <QtGlobal>

#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// How much the socket of each identified messaging connection may hold of what its peer sent and we
// have not read yet, all of them together within one bound. Each has the smallest buffer; what is left
// of the bound is shared max-min among the addresses that have such connections, an address's part
// among its names, a name's part evenly among its connections, none beyond the largest buffer. A friend
// alone reads in large gulps; beside a crowd each address has what each of the crowd's has, and what
// the crowd sends beyond waits in its own kernel buffers, not in ours. No sockets: the owner adds and
// removes holders and applies the sizes that changed.
//
// Use:
//     l_shares.Add(id, address, name);            // and Remove(id) when it goes
//     for (const auto& l_change : l_shares.TakeChanges()) set l_change.first's buffer to l_change.second
class ReadBufferShares final
{
    Q_DISABLE_COPY(ReadBufferShares)

public:
    // Any value that tells holders apart (a socket's address).
    using Holder = quint64;
    using Change = std::pair<Holder, qint64>;

    // The largest buffer reads a whole share list in a few gulps; the smallest still reads a message's
    // length and a few fields at once. The bound in all is what a crowd of the largest connection cap
    // has at the smallest: 4,096 × 8 KiB.
    static constexpr qint64 kLargest = 1024 * 1024;
    static constexpr qint64 kSmallest = 8 * 1024;
    static constexpr qint64 kInAll = 32 * 1024 * 1024;

    explicit ReadBufferShares(qint64 i_inAll = kInAll, qint64 i_largest = kLargest, qint64 i_smallest = kSmallest);

    // Adds a holder, or moves one to another address or name.
    void Add(Holder i_holder, quint32 i_address, const QString& i_name);
    void Remove(Holder i_holder);
    void Clear();
    bool Contains(Holder i_holder) const { return m_holders.count(i_holder) != 0; }
    int Count() const { return static_cast<int>(m_holders.size()); }
    std::vector<Holder> Holders() const;
    // The address and name a holder was added with; nothing for one not held.
    std::optional<std::pair<quint32, QString>> PlaceOf(Holder i_holder) const;
    qint64 InAll() const { return m_inAll; }
    qint64 Largest() const { return m_largest; }
    qint64 Smallest() const { return m_smallest; }

    // The buffer the holder should have now; 0 for one not held.
    qint64 SizeOf(Holder i_holder) const;
    // The holders whose buffer should change since the last call (each new one's first), with the new
    // size. Applied all at once, the buffers stay within the bound.
    std::vector<Change> TakeChanges();

private:
    struct Entry
    {
        quint32 m_address = 0;
        QString m_name;
        // The size last handed out; 0 before the first.
        qint64 m_given = 0;
    };
    // Each name's connections at each address.
    using Names = std::map<QString, qint64>;

    void Tally(const Entry& i_entry, qint64 i_by);
    // The buffer of each connection of each name at each address, as the shares stand: O(n log n).
    std::map<std::pair<quint32, QString>, qint64> Sizes() const;

    qint64 m_inAll = kInAll;
    qint64 m_largest = kLargest;
    qint64 m_smallest = kSmallest;
    std::unordered_map<Holder, Entry> m_holders;
    std::map<quint32, Names> m_addresses;
    // Changed since the last TakeChanges.
    bool m_changed = false;
};
