#pragma once

#include "peers/admission/FairShare.h"

#include <QString>
#include <QtGlobal>

#include <unordered_map>
#include <vector>

// Which connections go when the bytes we wrote and their peers have not taken pass the bound in all.
// The bound is shared max-min among the addresses holding some, an address's part among its names, as
// what strangers make us hold is (FairShare): the address furthest above its share gives way, of it
// the name furthest above, of that name the connection holding the most, until what stays is within
// the bound. A holder at or below its share never goes, however many connections strangers fill, and
// one kept (the user's own work waits on it) is never chosen. No sockets: the owner says what each
// holds and closes those named.
//
// The holdings are kept with running sums, each told when it changes: a check after a write costs a
// look at the one connection written to, not a walk over every connection, however many a crowd that
// never reads keeps open; a choice at the bound is O(log a) in the addresses (FairShare).
//
// Who it could delay: a friend whose share list is large gives way only when his address holds more
// than any stranger's; a neighbour at a stranger's address shares that address's part, and gives way
// only when his name holds more than his share of it; a second connection of one user counts with his
// first, so the user's largest goes, not the connection that happened to write last.
//
// Use:
//     UnsentByteShares l_unsent(bound);
//     after a write, and as the peer takes bytes: l_unsent.Set(socket, address, name, unsent, kept);
//     if (l_unsent.IsPast()) for (Holder l_holder : l_unsent.GiveWay()) { close it; l_unsent.Remove(l_holder); }
class UnsentByteShares final
{
    Q_DISABLE_COPY(UnsentByteShares)

public:
    using Holder = FairShare::Holder;

    struct Holding
    {
        Holder m_holder = 0;
        quint32 m_address = 0;
        QString m_name;
        qint64 m_bytes = 0;
        bool m_kept = false;
    };

    explicit UnsentByteShares(qint64 i_bound = FairShare::kUnbounded);

    void SetBound(qint64 i_bound);
    qint64 Bound() const { return m_bound; }

    // What the holder holds now (counted up to FairShare::kMaxHolderBytes); one holding nothing is
    // forgotten.
    void Set(const Holding& i_holding);
    // The user's own work waits on the holder now, or no longer; nothing for one holding nothing.
    void SetKept(Holder i_holder, bool i_kept);
    void Remove(Holder i_holder);
    void Clear();
    bool Contains(Holder i_holder) const { return m_holdings.count(i_holder) != 0; }
    qint64 BytesOf(Holder i_holder) const;
    qint64 Total() const { return m_total; }
    int HolderCount() const { return static_cast<int>(m_holdings.size()); }
    bool IsPast() const { return m_total > m_bound; }

    // Those to close, in the order chosen; empty while the holdings are within the bound. When kept
    // ones leave too little to close, those that may go still go.
    std::vector<Holder> GiveWay() const;
    // The same for holdings given at once.
    static std::vector<Holder> GiveWay(const std::vector<Holding>& i_holdings, qint64 i_bound);

private:
    qint64 m_bound;
    qint64 m_total = 0;
    std::unordered_map<Holder, Holding> m_holdings;
    FairShare m_share;
};
