#pragma once

#include "peers/admission/FairShare.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// Who gives way among held claims, and who is refused. The bound is shared max-min among the /24
// networks the claims come from, a network's part among its addresses, an address's among its
// names (FairShare for each step): a crowd cycling through many addresses comes from few networks,
// so it gets its network's share however many addresses it uses, and a newcomer from another network
// is never its victim, even when every address holds one claim. Of a network above its share the
// address holding the most gives way, of it the name holding the most, of that the newest (by bytes
// the largest). Among claims as far above, one whose question to the server is out stays while one
// not asked yet may go: its answer is on its way and keeping it costs only the wait, while a crowd's
// claims beyond what may be asked about would otherwise push it out before its answer comes; and of
// those not asked yet, the one whose turn would come last goes (its network has the most on its way,
// as a crowd reopening from its addresses has), so the order they go in is the reverse of the order
// they are asked about in. Before all these, of networks as far above, the one whose claim most to
// blame (what the owner says of it: the false claims its address made lately, then, for an address with
// none of its own, those of a network that keeps lying) goes: a crowd reopens its claims as the server
// answers them with no address, so its addresses have a history a newcomer's has not, and when each
// network holds one claim it is that history, not whether his claim was asked about yet, that tells
// his from theirs; the same ranks the addresses of the newcomer's own network as high above their
// share, so that a crowd inside his own network gives way from the addresses that lied, not his.
// It ranks only among networks equally above their share, so it never takes a network below its
// share, nor more from one than its share allows.
//
// A holder below its share is never refused nor chosen; a newcomer's share is never zero; a holder
// the owner's MayGiveWay refuses (one held this turn or the last) is never chosen. Held claims are
// few (their bound), so a decision walks them; the shares of the networks are FairShare's.
class HeldClaimShares final
{
    Q_DISABLE_COPY(HeldClaimShares)

public:
    using Holder = FairShare::Holder;
    using Measure = FairShare::Measure;
    using MayGiveWay = FairShare::MayGiveWay;
    using Decision = FairShare::Decision;

    // Where a claim stands for its turn to be asked about, more later: what its network has on its way.
    using Standing = std::function<qint64(Holder)>;
    // How much a claim from the address is to blame, more worse (ClaimedNameCheck::BlameOf).
    using FalseClaims = std::function<std::pair<qint64, qint64>(quint32 i_address)>;

    HeldClaimShares() = default;

    void SetBounds(qint64 i_count, qint64 i_bytes);
    // Of claims otherwise alike, the one asked about last gives way first.
    void SetStanding(Standing i_standing) { m_standing = std::move(i_standing); }
    // Of networks as far above their share, the one whose claim is most to blame gives way first, and
    // of addresses of the newcomer's own network standing as high, the one most to blame.
    void SetFalseClaims(FalseClaims i_falseClaims) { m_falseClaims = std::move(i_falseClaims); }
    // Adds a held claim (a holder already held keeps its age), and marks one whose question is out.
    void Add(Holder i_holder, quint32 i_address, const QString& i_name, qint64 i_bytes, bool i_asked = false);
    void SetAsked(Holder i_holder, bool i_asked);
    void Remove(Holder i_holder);

    // What must happen before a newcomer from the address under the name, keeping i_bytes, is held:
    // those in m_giveWay go first (in that order); refused when m_admit is false, and then nothing goes.
    Decision RoomFor(quint32 i_address, const QString& i_name, qint64 i_bytes,
                     const MayGiveWay& i_mayGiveWay = {}) const;

    qint64 HeldBy(quint32 i_address, Measure i_measure) const;
    int HolderCount() const { return static_cast<int>(m_entries.size()); }

    static quint32 NetworkOf(quint32 i_address) { return i_address & 0xffffff00u; }

private:
    struct Entry
    {
        quint32 m_address = 0;
        QString m_name;
        qint64 m_bytes = 0;
        // Larger is newer.
        quint64 m_order = 0;
        bool m_asked = false;
    };
    // The holders' standing within their network: what their address holds, then their name.
    struct Place
    {
        qint64 m_address = 0;
        qint64 m_name = 0;
        bool operator<(const Place& i_other) const
        {
            return m_address != i_other.m_address ? m_address < i_other.m_address : m_name < i_other.m_name;
        }
    };

    static QString AddressKey(quint32 i_address) { return QString::number(i_address); }
    static qint64 Units(const Entry& i_entry, Measure i_measure)
    {
        return i_measure == Measure::Count ? 1 : i_entry.m_bytes;
    }
    bool Gone(Holder i_holder, const std::vector<Holder>& i_gone) const;
    // What the holder's address and name hold now, those gone left out.
    Place PlaceOf(Holder i_holder, Measure i_measure, const std::vector<Holder>& i_gone) const;
    // The next one to go for the newcomer when i_gone have gone; none: he is refused.
    std::optional<Holder> Next(quint32 i_address, const QString& i_name, qint64 i_bytes, const MayGiveWay& i_mayGiveWay,
                               const std::vector<Holder>& i_gone, Decision& io_decision) const;
    // Of the networks other than the newcomer's holding as much as i_furthest, the furthest above its
    // share, the one that gives way: of a network the address holding the most, of it the name holding
    // the most; of those, the one most to blame, then one not asked yet, by bytes the largest, the one
    // asked about last, the newest. One less to blame than a claim of its network standing as high that
    // may not go yet is not chosen: it waits with that claim.
    std::optional<Holder> FromNetworks(quint32 i_furthest, quint32 i_own, Measure i_measure,
                                       const MayGiveWay& i_mayGiveWay, const std::vector<Holder>& i_gone) const;
    // The newcomer's own network is above its share: its addresses, then names, share what it holds.
    std::optional<Holder> FromOwnNetwork(quint32 i_address, const QString& i_name, qint64 i_bytes, Measure i_measure,
                                         const MayGiveWay& i_mayGiveWay, const std::vector<Holder>& i_gone,
                                         bool& o_aboveShare) const;

    qint64 m_boundCount = FairShare::kUnbounded;
    qint64 m_boundBytes = FairShare::kUnbounded;
    // The claims by /24 network and, as names, their addresses.
    FairShare m_networks;
    Standing m_standing;
    FalseClaims m_falseClaims;
    std::unordered_map<Holder, Entry> m_entries;
    quint64 m_serial = 0;
};
