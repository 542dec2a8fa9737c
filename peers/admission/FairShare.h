#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

// Max-min fair shares of one bounded thing strangers make us hold (connections, held claims, queued
// requests), in a count and/or in bytes. Holders are keyed by (address, name): the bound is shared
// among the addresses holding some, and an address's part among its names. Below the bound everyone
// is admitted. At the bound a holder below its share is never refused nor chosen to give way; the
// address furthest above its share gives way (of it the name furthest above, of that name the newest,
// or by bytes the largest); a newcomer's share is never zero; holders kept (not read yet, accepted this
// turn or the last) are never chosen. No sockets: the owner says what is held and obeys the answer.
//
// Use:
//     FairShare l_share;
//     l_share.SetBounds(64, 8 * 1024 * 1024);             // count, bytes (kUnbounded for none)
//     const FairShare::Decision l_room = l_share.RoomFor(address, name, bytes, mayGiveWay);
//     if (!l_room.m_admit) refuse (answer once, never drop silently);
//     for (FairShare::Holder l_holder : l_room.m_giveWay) { close it; l_share.Remove(l_holder); }
//     l_share.Add(id, address, name, bytes);                // and Remove(id) when it goes
//
// At the bound a decision is O(log a) in the addresses (their holdings are kept with running sums, so
// the level is found without a walk) and O(n log n) in one address's names; nothing below the bound.
class FairShare final
{
    Q_DISABLE_COPY(FairShare)

public:
    // Any value that tells holders apart (a pointer, a serial number).
    using Holder = quint64;
    static constexpr qint64 kUnbounded = std::numeric_limits<qint64>::max() / 4;
    // What one holder is counted as at most, so that sums of millions cannot overflow.
    static constexpr qint64 kMaxHolderBytes = qint64(1) << 40;

    enum class Measure
    {
        Count,
        Bytes
    };

    // Whether a holder may give way now, beside its kept flag; empty: every one not kept may.
    using MayGiveWay = std::function<bool(Holder)>;

    struct Decision
    {
        // Admit once those in m_giveWay are gone; false: refuse, nothing needs to go.
        bool m_admit = true;
        // In the order chosen; empty when there is room.
        std::vector<Holder> m_giveWay;
        // The bound that was pressed when something gives way or the newcomer is refused.
        Measure m_pressed = Measure::Count;
        // Refused: the newcomer would hold more than its share (otherwise nothing above its share
        // could give way).
        bool m_aboveShare = false;
    };

    FairShare() = default;

    void SetBounds(qint64 i_count, qint64 i_bytes);
    // By count, of holders as far above their share the oldest gives way instead of the newest: for
    // holders that had their chance, such as connections that have not said who they are.
    // Set before any holder is added.
    void SetOldestFirst(bool i_oldestFirst) { m_oldestFirst = i_oldestFirst; }
    qint64 Bound(Measure i_measure) const { return i_measure == Measure::Count ? m_boundCount : m_boundBytes; }

    // Adds a holder, or changes one's address, name, bytes or kept flag; a changed holder keeps its age.
    void Add(Holder i_holder, quint32 i_address, const QString& i_name, qint64 i_bytes, bool i_kept = false);
    void SetBytes(Holder i_holder, qint64 i_bytes);
    void SetKept(Holder i_holder, bool i_kept);
    void Remove(Holder i_holder);
    bool Contains(Holder i_holder) const { return m_holders.count(i_holder) != 0; }

    // What must happen before a newcomer from the address under the name, holding i_bytes, is taken in;
    // i_gone are counted as gone already (chosen by the owner in an earlier step of its own decision).
    Decision RoomFor(quint32 i_address, const QString& i_name, qint64 i_bytes, const MayGiveWay& i_mayGiveWay = {},
                     const std::vector<Holder>& i_gone = {}) const;
    // The first step of that decision alone: at most one to give way, with the bound it presses and
    // whether the newcomer stands above his share at that step.
    Decision FirstStep(quint32 i_address, const QString& i_name, qint64 i_bytes, const MayGiveWay& i_mayGiveWay = {},
                       const std::vector<Holder>& i_gone = {}) const;

    // Whether a newcomer from the address under the name, holding i_bytes, would stand above its share
    // (its address above the address's share and its name above the name's part): at the bound it would
    // be refused. An owner that can leave the newcomer unread until then asks before taking it in.
    bool StandsAboveShare(quint32 i_address, const QString& i_name, qint64 i_bytes) const;
    qint64 Held(Measure i_measure) const;
    qint64 HeldBy(quint32 i_address, Measure i_measure) const;
    qint64 HeldBy(quint32 i_address, const QString& i_name, Measure i_measure) const;
    int HolderCount() const { return static_cast<int>(m_holders.size()); }
    int AddressCount() const { return static_cast<int>(m_addresses.size()); }
    // The most the address may hold while the others hold what they do (max-min among the addresses
    // holding some, this one asking for more), and the most the name may hold of that.
    double ShareOf(quint32 i_address, Measure i_measure) const;
    double ShareOf(quint32 i_address, const QString& i_name, Measure i_measure) const;

private:
    struct Holding
    {
        qint64 m_count = 0;
        qint64 m_bytes = 0;
        qint64 Of(Measure i_measure) const { return i_measure == Measure::Count ? m_count : m_bytes; }
    };
    struct Entry
    {
        quint32 m_address = 0;
        QString m_name;
        qint64 m_bytes = 0;
        // Larger is newer.
        quint64 m_order = 0;
        bool m_kept = false;
    };
    struct Name
    {
        Holding m_holding;
        // Newest last, and largest last (of as large the newest).
        std::set<std::pair<quint64, Holder>> m_byOrder;
        std::set<std::tuple<qint64, quint64, Holder>> m_bySize;
    };
    struct Address
    {
        Holding m_holding;
        std::map<QString, Name> m_names;
        // All its holders, newest last, and largest last: the most its choice can rank.
        std::set<quint64> m_byOrder;
        std::set<std::pair<qint64, quint64>> m_bySize;
    };
    // An address by what it holds, then by the most the holder it would give up can rank (newest,
    // or by bytes largest): of addresses holding as much, the walk stops at the first whose best
    // cannot beat the choice so far.
    struct Rank
    {
        qint64 m_held = 0;
        std::pair<qint64, quint64> m_best;
        quint32 m_address = 0;
        bool operator<(const Rank& i_other) const
        {
            return std::tie(m_held, m_best, m_address) < std::tie(i_other.m_held, i_other.m_best, i_other.m_address);
        }
    };
    using Ranks = std::set<Rank>;
    // What the addresses hold, as a multiset of values with running counts and sums (a treap), so
    // that the sum of min(holding, x) over all of them, which places the level, is O(log a).
    class Sums final
    {
    public:
        void Insert(qint64 i_value) { m_root = Insert(m_root, i_value); }
        void Erase(qint64 i_value) { m_root = Erase(m_root, i_value); }
        __int128 SumOfMin(qint64 i_cap) const;
        __int128 Total() const { return m_root < 0 ? 0 : m_nodes[size_t(m_root)].m_sum; }

    private:
        struct Node
        {
            qint64 m_value = 0;
            qint64 m_copies = 0;
            qint64 m_count = 0;
            __int128 m_sum = 0;
            quint32 m_priority = 0;
            int m_left = -1;
            int m_right = -1;
        };
        int Insert(int i_node, qint64 i_value);
        int Erase(int i_node, qint64 i_value);
        int Merge(int i_left, int i_right);
        int RotateRight(int i_node);
        int RotateLeft(int i_node);
        void Pull(int i_node);
        qint64 CountOf(int i_node) const { return i_node < 0 ? 0 : m_nodes[size_t(i_node)].m_count; }
        __int128 SumOf(int i_node) const { return i_node < 0 ? 0 : m_nodes[size_t(i_node)].m_sum; }

        std::vector<Node> m_nodes;
        std::vector<int> m_free;
        int m_root = -1;
        quint32 m_seed = 0x9e3779b9u;
    };

    void List(Holder i_holder, const Entry& i_entry);
    void Unlist(Holder i_holder, const Entry& i_entry);
    // Of as many held, by count the address whose pick is newest ranks highest, or its oldest when
    // the oldest give way first: the walk over the addresses meets the best pick first.
    Rank RankOf(quint32 i_address, const Address& i_held, Measure i_measure) const;
    // Moves the address's ranks and sums from what it held to what it holds now.
    void Rerank(quint32 i_address, const Holding& i_before, const Rank& i_countBefore, const Rank& i_bytesBefore,
                const Address& i_after);

    // A decision worked out on a copy of what is held, the newcomer counted in.
    class Plan;
    Decision Decide(quint32 i_address, const QString& i_name, qint64 i_bytes, const MayGiveWay& i_mayGiveWay,
                    const std::vector<Holder>& i_gone, bool i_oneStep) const;

    qint64 m_boundCount = kUnbounded;
    qint64 m_boundBytes = kUnbounded;
    std::unordered_map<Holder, Entry> m_holders;
    std::unordered_map<quint32, Address> m_addresses;
    // The addresses by what they hold, least first.
    Ranks m_byCount;
    Ranks m_byBytes;
    Sums m_countSums;
    Sums m_bytesSums;
    Holding m_total;
    quint64 m_serial = 0;
    bool m_oldestFirst = false;
};
