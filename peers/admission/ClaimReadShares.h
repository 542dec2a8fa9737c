#pragma once

#include "peers/admission/FairShare.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <unordered_map>

// What connections served as strangers while their claimed name waits to be checked may make us hold
// of what their peers sent: the unfinished message and the bytes their sockets have read, all of them
// together within one bound (the held claims' bytes), shared max-min among the addresses holding some,
// an address's part among its names (FairShare). Within the bound every one reads; past it, one whose
// name holds more than its part of its address's share waits, unread, its bytes left with its peer, so
// the address furthest above waits first; one within its share always reads up to it. What a connection
// read while the bound had room stays with it when newcomers lower the shares: before one within its
// share reads past the bound, those furthest above theirs give way (GivingWayTo), so that all together
// hold no more than the bound. No sockets.
//
// Use:
//     l_reads.Set(socket, address, name, bytesHeld);   // before each read (what it will hold), Remove when it goes
//     if (!l_reads.MayRead(socket)) leave it unread, and ask again when some holder's bytes go
//     else while (const auto l_over = l_reads.GivingWayTo(socket)) close *l_over (and Remove it)
class ClaimReadShares final
{
    Q_DISABLE_COPY(ClaimReadShares)

public:
    using Holder = FairShare::Holder;

    explicit ClaimReadShares(qint64 i_bound);

    qint64 Bound() const { return m_bound; }
    void SetBound(qint64 i_bound);
    // What the holder holds now; a holder holding nothing stays known (its address counts among those
    // sharing the bound).
    void Set(Holder i_holder, quint32 i_address, const QString& i_name, qint64 i_bytes);
    void Remove(Holder i_holder);
    bool Contains(Holder i_holder) const { return m_holders.count(i_holder) != 0; }
    int Count() const { return static_cast<int>(m_holders.size()); }
    qint64 Held() const { return m_share.Held(FairShare::Measure::Bytes); }
    qint64 HeldBy(Holder i_holder) const;

    // Whether the holder may read on: all holders together are within the bound, or its name holds no more
    // than its part of its address's share while the others hold what they do (so, past the bound, the
    // largest name of the address holding most waits). O(1) within the bound, O(a) in the addresses past it.
    bool MayRead(Holder i_holder) const;
    // Past the bound, the holder that gives way so that i_reader, within its share, may read: of the
    // address furthest above its share, its name furthest above its part, and of that name the holder
    // holding most. None within the bound, or when none but the reader stands above its share (a holder
    // within its share never gives way). O(h) in the holders.
    std::optional<Holder> GivingWayTo(Holder i_reader) const;

private:
    struct Entry
    {
        quint32 m_address = 0;
        QString m_name;
        qint64 m_bytes = 0;
    };

    qint64 m_bound = 0;
    FairShare m_share;
    std::unordered_map<Holder, Entry> m_holders;
};
