/*
 * Shares a bounded number of holders and bytes max-min among addresses, then among the names of an
 * address, and works out who gives way when a newcomer does not fit. Add, SetBytes and Remove keep
 * ranked sets and running sums in step with the holders through List, Unlist and Rerank. RoomFor
 * and FirstStep lead through Decide to a Plan, which tries removals on tallies of its own; the
 * caller must then remove the chosen holders and add the newcomer. Sums, a balanced tree, gives
 * the level between addresses without visiting them all, while levels between names are computed
 * afresh.
 */
#include "peers/admission/FairShare.h"

#include <algorithm>
#include <unordered_set>

namespace {

using Measure = FairShare::Measure;

// The max-min level of demands sharing a room: those above it hold more than their share. Kept as a
// fraction, so that whole counts compare exactly.
struct Level
{
    bool m_unlimited = true;
    qint64 m_room = 0;
    qint64 m_ways = 1;

    // Multiplying instead of dividing keeps the test exact: with a room of 10 for 3 ways, 3 * 3 =
    // 9 is within the share and 4 * 3 = 12 is above it. The product is taken in 128 bits because
    // large byte counts times the ways could overflow 64.
    bool Above(qint64 i_demand) const
    {
        return !m_unlimited && i_demand > 0 && __int128(i_demand) * m_ways > __int128(m_room);
    }
    double Value() const
    {
        return m_unlimited ? double(FairShare::kUnbounded) : double(m_room) / double(std::max<qint64>(m_ways, 1));
    }
};

// i_demands least first; i_open counts one more asking without end (its share is then the level).
Level LevelOf(const std::vector<qint64>& i_demands, qint64 i_room, bool i_open = false)
{
    qint64 l_sum = 0;
    for (const qint64 l_demand : i_demands)
        l_sum += l_demand;
    if (!i_open && l_sum <= i_room)
        return Level();
    // A demand smaller than an equal part of what is left is met in full, and the rest is split
    // among fewer ways. Demands 2, 5 and 9 in a room of 10: 2 * 3 = 6 fits and leaves 8 for two
    // ways, 5 * 2 = 10 does not, so the level is 8 / 2 = 4. One pass is enough because the demands
    // come least first.
    qint64 l_room = i_room;
    const qint64 l_count = static_cast<qint64>(i_demands.size()) + (i_open ? 1 : 0);
    for (size_t l_index = 0; l_index < i_demands.size(); ++l_index) {
        const qint64 l_ways = l_count - qint64(l_index);
        if (__int128(i_demands[l_index]) * l_ways >= __int128(l_room))
            return {false, std::max<qint64>(l_room, 0), l_ways};
        l_room -= i_demands[l_index];
    }
    // Reached when i_open is set: the listed demands are met in full and the one asking without
    // end gets what is left. Demands 1 and 2 in a room of 10 leave it 7.
    return {false, std::max<qint64>(l_room, 0), 1};
}

}

// What is held with the newcomer counted in and those chosen so far taken out.
class FairShare::Plan final
{
public:
    // The plan keeps references to the share and to i_mayGiveWay, so both must outlive it and the
    // share must not change meanwhile. Unknown or repeated numbers in i_gone are skipped: Take
    // would throw on the first and lower the totals twice on the second.
    Plan(const FairShare& i_share, quint32 i_address, const QString& i_name, qint64 i_bytes,
         const MayGiveWay& i_mayGiveWay, const std::vector<Holder>& i_gone)
        : m_share(i_share)
        , m_address(i_address)
        , m_name(i_name)
        , m_bytes(i_bytes)
        , m_mayGiveWay(i_mayGiveWay)
    {
        m_total = i_share.m_total;
        m_total.m_count += 1;
        m_total.m_bytes += i_bytes;
        for (const Holder l_gone : i_gone)
            if (i_share.m_holders.count(l_gone) != 0 && m_taken.count(l_gone) == 0)
                Take(l_gone);
    }

    // i_oneStep: stops after the first one chosen.
    Decision Decide(bool i_oneStep = false)
    {
        Decision l_decision;
        for (;;) {
            // Count is relieved before bytes. Each pass takes one more holder out of the plan's
            // totals, so the loop ends either with room made or with nobody left to choose.
            const bool l_count = m_total.m_count > m_share.m_boundCount;
            const bool l_bytes = m_total.m_bytes > m_share.m_boundBytes;
            if (!l_count && !l_bytes)
                return l_decision;
            const Measure l_measure = l_count ? Measure::Count : Measure::Bytes;
            l_decision.m_pressed = l_measure;
            const Holder* const lp_chosen = Choose(l_measure, l_decision.m_aboveShare);
            if (lp_chosen == nullptr) {
                // All or nothing: if the room cannot be completed, those chosen so far are dropped
                // from the answer, so nobody gives way for a newcomer that is refused.
                l_decision.m_admit = false;
                l_decision.m_giveWay.clear();
                return l_decision;
            }
            l_decision.m_giveWay.push_back(*lp_chosen);
            if (i_oneStep)
                return l_decision;
            Take(*lp_chosen);
        }
    }

    // Whether the newcomer would stand above its share by the measure: its address above the
    // address's share, and its name above the name's part of it (as Choose refuses it).
    bool StandsAbove(Measure i_measure) const
    {
        const AddressLevel l_level = LevelOfAddresses(i_measure);
        if (!l_level.Above(AddressHolds(m_address, i_measure)))
            return false;
        const auto l_found = m_share.m_addresses.find(m_address);
        qint64 l_nameBefore = 0;
        if (l_found != m_share.m_addresses.end()) {
            const auto l_name = l_found->second.m_names.find(m_name);
            if (l_name != l_found->second.m_names.end())
                l_nameBefore = NameHolds(m_address, m_name, l_name->second, i_measure);
        }
        // A name's first holder counts as within its part by count, even where that part is
        // smaller than one.
        if (i_measure == Measure::Count && l_nameBefore == 0)
            return false;
        const Level l_names =
            NameLevel(m_address, l_found == m_share.m_addresses.end() ? nullptr : &l_found->second, l_level, i_measure);
        return l_names.Above(l_nameBefore + Newcomer(i_measure));
    }

private:
    // A holder that may give way, with what ranks it among as far above: newest, or by bytes largest.
    struct Pick
    {
        Holder m_holder = 0;
        // Lower than the rank of a holder that was found, whose first part is zero or its size.
        std::pair<qint64, quint64> m_rank{-1, 0};
        bool m_found = false;
    };

    // What the address would hold if the plan were carried out: its stored holding, less what the
    // plan has taken from it, plus the newcomer when it comes from there. An address not yet
    // listed starts from zero.
    qint64 AddressHolds(quint32 i_address, Measure i_measure) const
    {
        qint64 l_held = 0;
        const auto l_found = m_share.m_addresses.find(i_address);
        if (l_found != m_share.m_addresses.end())
            l_held = l_found->second.m_holding.Of(i_measure);
        const auto l_taken = m_takenByAddress.find(i_address);
        if (l_taken != m_takenByAddress.end())
            l_held -= l_taken->second.Of(i_measure);
        if (i_address == m_address)
            l_held += Newcomer(i_measure);
        return l_held;
    }

    // Unlike AddressHolds this leaves the newcomer out, so callers add Newcomer themselves where
    // the name is the newcomer's. i_of must be the stored record of that address and name.
    qint64 NameHolds(quint32 i_address, const QString& i_name, const Name& i_of, Measure i_measure) const
    {
        qint64 l_held = i_of.m_holding.Of(i_measure);
        const auto l_taken = m_takenByName.find({i_address, i_name});
        if (l_taken != m_takenByName.end())
            l_held -= l_taken->second.Of(i_measure);
        return l_held;
    }

    qint64 Newcomer(Measure i_measure) const { return i_measure == Measure::Count ? 1 : m_bytes; }

    // The max-min level among the addresses holding some, from the running sums with the few holdings
    // this plan changes put right (the newcomer's address, those taken from). A holding d is above
    // the level L exactly when the sum of min(holding, d) over all is more than the room, since that
    // sum is L's room at L and grows past it.
    class AddressLevel final
    {
    public:
        AddressLevel(const Sums& i_sums, qint64 i_room, qint64 i_largest)
            : m_sums(i_sums)
            , m_room(i_room)
            , m_largest(i_largest)
        {}

        // Notes that an address holds i_now where the sums still have i_before, which is zero for
        // one they do not list. Give an address once, and make all changes before the first
        // WholeShare, which remembers its result. After takings m_largest may exceed the true
        // largest holding; that does no harm, because the capped sum stops growing there.
        void Change(qint64 i_before, qint64 i_now)
        {
            m_changes.emplace_back(i_before, i_now);
            m_largest = std::max(m_largest, i_now);
        }
        // Capped at the largest holding the sum is the plain total, so this asks whether
        // everything held fits.
        bool Unlimited() const { return SumOfMin(m_largest) <= __int128(m_room); }
        bool Above(qint64 i_demand) const { return i_demand > 0 && SumOfMin(i_demand) > __int128(m_room); }
        // The level as a whole number of what it measures (the largest x whose sum fits the room).
        qint64 WholeShare() const
        {
            if (m_wholeShare >= 0)
                return m_wholeShare;
            // Halves the range while the sum at l_low fits the room and the sum at l_high does
            // not, so the level must not be unlimited. Holdings 2, 5 and 9 in a room of 10: a cap
            // of 4 gives 2 + 4 + 4 = 10 and fits, 6 gives 13 and 5 gives 12, so the whole share is
            // 4.
            qint64 l_low = 0;
            qint64 l_high = m_largest;
            while (l_high - l_low > 1) {
                const qint64 l_middle = l_low + (l_high - l_low) / 2;
                (SumOfMin(l_middle) <= __int128(m_room) ? l_low : l_high) = l_middle;
            }
            m_wholeShare = l_low;
            return l_low;
        }

    private:
        __int128 SumOfMin(qint64 i_cap) const
        {
            __int128 l_sum = m_sums.SumOfMin(i_cap);
            // Swaps the stored part of a changed address for its new one. Under a cap of 5, a
            // change from 5 to 6 adds nothing and one from 0 to 1 adds 1.
            for (const auto& l_change : m_changes)
                l_sum += std::min(l_change.second, i_cap) - std::min(l_change.first, i_cap);
            return l_sum;
        }

        const Sums& m_sums;
        const qint64 m_room;
        qint64 m_largest;
        std::vector<std::pair<qint64, qint64>> m_changes;
        // Negative until worked out, since zero is a possible share.
        mutable qint64 m_wholeShare = -1;
    };

    // The level among the addresses holding some, the newcomer counted in.
    AddressLevel LevelOfAddresses(Measure i_measure) const
    {
        const Ranks& l_ranks = i_measure == Measure::Count ? m_share.m_byCount : m_share.m_byBytes;
        AddressLevel l_level(i_measure == Measure::Count ? m_share.m_countSums : m_share.m_bytesSums, Bound(i_measure),
                             l_ranks.empty() ? 0 : l_ranks.rbegin()->m_held);
        const auto Before = [&](quint32 i_address) {
            const auto l_found = m_share.m_addresses.find(i_address);
            return l_found == m_share.m_addresses.end() ? 0 : l_found->second.m_holding.Of(i_measure);
        };
        for (const auto& l_taken : m_takenByAddress)
            l_level.Change(Before(l_taken.first), AddressHolds(l_taken.first, i_measure));
        // If something was taken from the newcomer's own address, the loop above has corrected it
        // with the newcomer counted in; a second change would count both twice.
        if (m_takenByAddress.count(m_address) == 0)
            l_level.Change(Before(m_address), AddressHolds(m_address, i_measure));
        return l_level;
    }

    qint64 Bound(Measure i_measure) const { return m_share.Bound(i_measure); }

    // The level among the address's names sharing its share.
    Level NameLevel(quint32 i_address, const Address* ip_address, const AddressLevel& i_addressLevel,
                    Measure i_measure) const
    {
        std::vector<qint64> l_demands;
        bool l_newcomerListed = false;
        // Null stands for an address that holds nothing yet; the newcomer's demand is then the
        // only one.
        if (ip_address != nullptr)
            for (const auto& l_name : ip_address->m_names) {
                qint64 l_held = NameHolds(i_address, l_name.first, l_name.second, i_measure);
                if (i_address == m_address && l_name.first == m_name) {
                    l_held += Newcomer(i_measure);
                    l_newcomerListed = true;
                }
                if (l_held > 0)
                    l_demands.push_back(l_held);
            }
        if (i_address == m_address && !l_newcomerListed)
            l_demands.push_back(Newcomer(i_measure));
        // The names are not listed by what they hold, while LevelOf needs the least first.
        std::sort(l_demands.begin(), l_demands.end());
        // The address's share, as a whole number of what it measures: the names share no fraction.
        const qint64 l_share =
            i_addressLevel.Unlimited() ? AddressHolds(i_address, i_measure) : i_addressLevel.WholeShare();
        // When all addresses fit, the share equals the sum of the demands, so no name stands above
        // it. Otherwise an address share of 7 / 2 counts as 3: of names holding 1 and 5, the first
        // is met and the level is 3 - 1 = 2.
        return LevelOf(l_demands, std::max<qint64>(l_share, 0));
    }

    bool MayGo(Holder i_holder, const Entry& i_entry) const
    {
        // An empty function forbids nobody. The caller's test comes last, so it is not asked about
        // holders that are kept or already taken.
        return !i_entry.m_kept && m_taken.count(i_holder) == 0 && (!m_mayGiveWay || m_mayGiveWay(i_holder));
    }

    // Of the name's holders, the newest that may go, or by bytes the largest.
    Pick FromName(const Name& i_name, Measure i_measure) const
    {
        Pick l_pick;
        const auto Consider = [&](Holder i_holder) {
            const Entry& l_entry = m_share.m_holders.at(i_holder);
            if (!MayGo(i_holder, l_entry))
                return false;
            // Ranked so that the larger goes first: the newest, or the oldest when so asked.
            const quint64 l_age = m_share.m_oldestFirst ? ~l_entry.m_order : l_entry.m_order;
            // By count the size part is zero and age alone decides; the complement of the order
            // makes an older holder rank higher.
            l_pick = {i_holder, {i_measure == Measure::Bytes ? l_entry.m_bytes : 0, l_age}, true};
            return true;
        };
        // By count the walk begins at the end that ranks highest and stops at the first holder
        // that may go, so kept ones are passed over rather than ending the search.
        if (i_measure == Measure::Count && m_share.m_oldestFirst) {
            for (auto l_entry = i_name.m_byOrder.begin(); l_entry != i_name.m_byOrder.end(); ++l_entry)
                if (Consider(l_entry->second))
                    break;
        } else if (i_measure == Measure::Count) {
            for (auto l_entry = i_name.m_byOrder.rbegin(); l_entry != i_name.m_byOrder.rend(); ++l_entry)
                if (Consider(l_entry->second))
                    break;
        } else {
            for (auto l_entry = i_name.m_bySize.rbegin(); l_entry != i_name.m_bySize.rend(); ++l_entry)
                if (Consider(std::get<2>(*l_entry)))
                    break;
        }
        return l_pick;
    }

    // Of the address's names above their share, the furthest above; of as far, the newest pick.
    Pick FromAddress(quint32 i_address, const AddressLevel& i_addressLevel, Measure i_measure) const
    {
        const auto l_found = m_share.m_addresses.find(i_address);
        if (l_found == m_share.m_addresses.end())
            return {};
        const Level l_names = NameLevel(i_address, &l_found->second, i_addressLevel, i_measure);
        Pick l_best;
        qint64 l_bestHeld = -1;
        for (const auto& l_name : l_found->second.m_names) {
            qint64 l_held = NameHolds(i_address, l_name.first, l_name.second, i_measure);
            // A newcomer does not push out a holder of its own name at its own address. Choose
            // refuses it instead when that name would stand above its part.
            if (i_address == m_address && l_name.first == m_name)
                continue;
            if (!l_names.Above(l_held) || l_held < l_bestHeld)
                continue;
            const Pick l_pick = FromName(l_name.second, i_measure);
            // l_bestHeld is left alone when none of the name's holders may go, so a name holding
            // less can still be picked.
            if (!l_pick.m_found)
                continue;
            if (l_held > l_bestHeld || l_pick.m_rank > l_best.m_rank) {
                l_best = l_pick;
                l_bestHeld = l_held;
            }
        }
        return l_best;
    }

    // The holder that gives way next, null when none may: then the newcomer is refused.
    const Holder* Choose(Measure i_measure, bool& o_aboveShare)
    {
        // Four places, A holding 3 and B holding 1: a newcomer from B makes it 3 and 2 with a
        // level of 2, so A gives one up. A newcomer from A makes it 4 and 1 with a level of 3, so
        // A must find the place among its own other names, or the newcomer is refused.
        const AddressLevel l_level = LevelOfAddresses(i_measure);
        const qint64 l_ownBefore = AddressHolds(m_address, i_measure) - Newcomer(i_measure);
        // A newcomer's first is within its share (never zero), by bytes while it is no larger than
        // what another address holds: among alike it takes a place, it never pushes out many smaller.
        const Ranks& l_ranks = i_measure == Measure::Count ? m_share.m_byCount : m_share.m_byBytes;
        const qint64 l_mostHeld = l_ranks.empty() ? 0 : l_ranks.rbegin()->m_held;
        // With four places held by four addresses, a fifth address makes the level 4 / 5, and even
        // a single holder is above that. Without this exception the newcomer would be sent to its
        // own address, which has nobody to give way, and be refused.
        const bool l_first = l_ownBefore == 0 && (i_measure == Measure::Count || Newcomer(i_measure) <= l_mostHeld);
        if (l_level.Above(AddressHolds(m_address, i_measure)) && !l_first) {
            // Its own address is above its share: only its other names above theirs may make room.
            o_aboveShare = true;
            const auto l_found = m_share.m_addresses.find(m_address);
            const Level l_names = NameLevel(
                m_address, l_found == m_share.m_addresses.end() ? nullptr : &l_found->second, l_level, i_measure);
            qint64 l_nameBefore = 0;
            if (l_found != m_share.m_addresses.end()) {
                const auto l_name = l_found->second.m_names.find(m_name);
                if (l_name != l_found->second.m_names.end())
                    l_nameBefore = NameHolds(m_address, m_name, l_name->second, i_measure);
            }
            // The first holder of a name passes the test below even if its part is less than one,
            // but another name of the address still has to give way for it.
            const bool l_firstOfName = i_measure == Measure::Count && l_nameBefore == 0;
            if (l_names.Above(l_nameBefore + Newcomer(i_measure)) && !l_firstOfName)
                return nullptr;
            m_pick = FromAddress(m_address, l_level, i_measure);
            return m_pick.m_found ? &m_pick.m_holder : nullptr;
        }
        o_aboveShare = false;
        // Of the others above their share, the one holding the most, of as much the best pick. Ranked
        // by what they held before any was taken (taking only lowers it), so the walk stops at the
        // first that can hold no more than the choice, or as much with no better pick.
        Pick l_best;
        qint64 l_bestHeld = -1;
        for (auto l_rank = l_ranks.rbegin(); l_rank != l_ranks.rend(); ++l_rank) {
            // The addresses come with the largest holding first and taking only lowers a holding,
            // so once one is not above the level, none after it can be.
            if (!l_level.Above(l_rank->m_held))
                break;
            if (l_best.m_found &&
                (l_rank->m_held < l_bestHeld || (l_rank->m_held == l_bestHeld && l_rank->m_best <= l_best.m_rank)))
                break;
            if (l_rank->m_address == m_address)
                continue;
            // The rank does not know what this plan has taken, so from here on the present holding
            // is compared.
            const qint64 l_held = AddressHolds(l_rank->m_address, i_measure);
            // A first taken in above its share takes the place of one at least as large.
            if (!l_level.Above(l_held) || (l_first && l_held < Newcomer(i_measure)) ||
                (l_best.m_found && l_held < l_bestHeld))
                continue;
            const Pick l_pick = FromAddress(l_rank->m_address, l_level, i_measure);
            if (l_pick.m_found && (!l_best.m_found || l_held > l_bestHeld || l_pick.m_rank > l_best.m_rank)) {
                l_best = l_pick;
                l_bestHeld = l_held;
            }
        }
        // Stored in the plan because the returned pointer refers to it; the next call overwrites
        // it.
        m_pick = l_best;
        return m_pick.m_found ? &m_pick.m_holder : nullptr;
    }

    void Take(Holder i_holder)
    {
        // Books the holder as gone in the plan alone. The tallies by address and name add up what
        // was taken, while m_total is what remains, hence the opposite sign.
        const Entry& l_entry = m_share.m_holders.at(i_holder);
        m_taken.insert(i_holder);
        Holding& l_address = m_takenByAddress[l_entry.m_address];
        Holding& l_name = m_takenByName[{l_entry.m_address, l_entry.m_name}];
        for (Holding* lp_holding : {&l_address, &l_name, &m_total}) {
            const int l_sign = lp_holding == &m_total ? -1 : 1;
            lp_holding->m_count += l_sign;
            lp_holding->m_bytes += l_sign * l_entry.m_bytes;
        }
    }

    const FairShare& m_share;
    const quint32 m_address;
    const QString m_name;
    const qint64 m_bytes;
    const MayGiveWay& m_mayGiveWay;
    Holding m_total;
    std::unordered_set<Holder> m_taken;
    std::map<quint32, Holding> m_takenByAddress;
    std::map<std::pair<quint32, QString>, Holding> m_takenByName;
    Pick m_pick;
};

void FairShare::SetBounds(qint64 i_count, qint64 i_bytes)
{
    // A negative bound becomes zero, and a count bound of zero refuses every newcomer. Lowering a
    // bound below what is held removes nobody by itself; it counts from the next question on.
    m_boundCount = std::clamp<qint64>(i_count, 0, kUnbounded);
    m_boundBytes = std::clamp<qint64>(i_bytes, 0, kUnbounded);
}

void FairShare::Add(Holder i_holder, quint32 i_address, const QString& i_name, qint64 i_bytes, bool i_kept)
{
    Entry l_entry{i_address, i_name, std::clamp<qint64>(i_bytes, 0, kMaxHolderBytes), 0, i_kept};
    const auto l_found = m_holders.find(i_holder);
    if (l_found != m_holders.end()) {
        // A holder added again keeps its order, so a new size, address or name does not make it
        // newer. Unlist has to see the old entry before it is overwritten, because the sets are
        // keyed by its old values.
        l_entry.m_order = l_found->second.m_order;
        Unlist(i_holder, l_found->second);
        l_found->second = l_entry;
    } else {
        l_entry.m_order = ++m_serial;
        m_holders.emplace(i_holder, l_entry);
    }
    List(i_holder, l_entry);
}

void FairShare::SetBytes(Holder i_holder, qint64 i_bytes)
{
    const auto l_found = m_holders.find(i_holder);
    if (l_found == m_holders.end())
        return;
    // The size is part of the set keys and the sums, so it cannot be changed in place; Add lists
    // the holder anew with its order and kept mark unchanged.
    const Entry l_entry = l_found->second;
    Add(i_holder, l_entry.m_address, l_entry.m_name, i_bytes, l_entry.m_kept);
}

void FairShare::SetKept(Holder i_holder, bool i_kept)
{
    // No set or sum depends on the mark, so it changes in place; MayGo reads it when a plan looks
    // for a holder.
    const auto l_found = m_holders.find(i_holder);
    if (l_found != m_holders.end())
        l_found->second.m_kept = i_kept;
}

void FairShare::Remove(Holder i_holder)
{
    const auto l_found = m_holders.find(i_holder);
    if (l_found == m_holders.end())
        return;
    // Unlisted first, while the entry that supplies the keys still exists.
    Unlist(i_holder, l_found->second);
    m_holders.erase(l_found);
}

FairShare::Rank FairShare::RankOf(quint32 i_address, const Address& i_held, Measure i_measure) const
{
    // Rerank erases a rank by its value, so what is worked out here before a change must equal
    // what was inserted after the previous one.
    Rank l_rank{i_held.m_holding.Of(i_measure), {0, 0}, i_address};
    // As FromName ranks its pick: an address whose oldest is older ranks higher when the oldest go first.
    if (i_measure == Measure::Count && !i_held.m_byOrder.empty())
        l_rank.m_best = {0, m_oldestFirst ? ~*i_held.m_byOrder.begin() : *i_held.m_byOrder.rbegin()};
    else if (i_measure == Measure::Bytes && !i_held.m_bySize.empty())
        l_rank.m_best = *i_held.m_bySize.rbegin();
    return l_rank;
}

void FairShare::Rerank(quint32 i_address, const Holding& i_before, const Rank& i_countBefore, const Rank& i_bytesBefore,
                       const Address& i_after)
{
    // An address without holders has no place in the sets or sums: before its first holder there
    // is nothing to erase, after its last nothing to insert. The sums take one value for each
    // address, so two addresses holding 3 give two copies of 3.
    if (i_before.m_count > 0) {
        m_byCount.erase(i_countBefore);
        m_byBytes.erase(i_bytesBefore);
        m_countSums.Erase(i_before.m_count);
        m_bytesSums.Erase(i_before.m_bytes);
    }
    if (i_after.m_holding.m_count > 0) {
        m_byCount.insert(RankOf(i_address, i_after, Measure::Count));
        m_byBytes.insert(RankOf(i_address, i_after, Measure::Bytes));
        m_countSums.Insert(i_after.m_holding.m_count);
        m_bytesSums.Insert(i_after.m_holding.m_bytes);
    }
}

void FairShare::List(Holder i_holder, const Entry& i_entry)
{
    Address& l_address = m_addresses[i_entry.m_address];
    // The holding and both ranks are read before anything changes, because Rerank needs the old
    // values to find what it must erase. For a new address the count is zero and they go unused.
    const Holding l_before = l_address.m_holding;
    const Rank l_countBefore = RankOf(i_entry.m_address, l_address, Measure::Count);
    const Rank l_bytesBefore = RankOf(i_entry.m_address, l_address, Measure::Bytes);
    Name& l_name = l_address.m_names[i_entry.m_name];
    l_name.m_byOrder.emplace(i_entry.m_order, i_holder);
    l_name.m_bySize.emplace(i_entry.m_bytes, i_entry.m_order, i_holder);
    l_address.m_byOrder.insert(i_entry.m_order);
    l_address.m_bySize.emplace(i_entry.m_bytes, i_entry.m_order);
    for (Holding* lp_holding : {&l_name.m_holding, &l_address.m_holding, &m_total}) {
        lp_holding->m_count += 1;
        lp_holding->m_bytes += i_entry.m_bytes;
    }
    Rerank(i_entry.m_address, l_before, l_countBefore, l_bytesBefore, l_address);
}

void FairShare::Unlist(Holder i_holder, const Entry& i_entry)
{
    const auto l_address = m_addresses.find(i_entry.m_address);
    if (l_address == m_addresses.end())
        return;
    // Read before the removals below, as in List, so that Rerank can find the old ranks.
    const Holding l_before = l_address->second.m_holding;
    const Rank l_countBefore = RankOf(i_entry.m_address, l_address->second, Measure::Count);
    const Rank l_bytesBefore = RankOf(i_entry.m_address, l_address->second, Measure::Bytes);
    const auto l_name = l_address->second.m_names.find(i_entry.m_name);
    if (l_name == l_address->second.m_names.end())
        return;
    l_name->second.m_byOrder.erase({i_entry.m_order, i_holder});
    l_name->second.m_bySize.erase({i_entry.m_bytes, i_entry.m_order, i_holder});
    l_address->second.m_byOrder.erase(i_entry.m_order);
    l_address->second.m_bySize.erase({i_entry.m_bytes, i_entry.m_order});
    for (Holding* lp_holding : {&l_name->second.m_holding, &l_address->second.m_holding, &m_total}) {
        lp_holding->m_count -= 1;
        lp_holding->m_bytes -= i_entry.m_bytes;
    }
    if (l_name->second.m_holding.m_count == 0)
        l_address->second.m_names.erase(l_name);
    // The address is erased after this call, not before, since Rerank still reads from it that
    // nothing is left.
    Rerank(i_entry.m_address, l_before, l_countBefore, l_bytesBefore, l_address->second);
    if (l_address->second.m_holding.m_count == 0)
        m_addresses.erase(l_address);
}

FairShare::Decision FairShare::RoomFor(quint32 i_address, const QString& i_name, qint64 i_bytes,
                                       const MayGiveWay& i_mayGiveWay, const std::vector<Holder>& i_gone) const
{
    return Decide(i_address, i_name, i_bytes, i_mayGiveWay, i_gone, false);
}

FairShare::Decision FairShare::FirstStep(quint32 i_address, const QString& i_name, qint64 i_bytes,
                                         const MayGiveWay& i_mayGiveWay, const std::vector<Holder>& i_gone) const
{
    return Decide(i_address, i_name, i_bytes, i_mayGiveWay, i_gone, true);
}

FairShare::Decision FairShare::Decide(quint32 i_address, const QString& i_name, qint64 i_bytes,
                                      const MayGiveWay& i_mayGiveWay, const std::vector<Holder>& i_gone,
                                      bool i_oneStep) const
{
    // Clamped as in Add, so the newcomer is judged by the size it would be stored with.
    const qint64 l_bytes = std::clamp<qint64>(i_bytes, 0, kMaxHolderBytes);
    Holding l_left = m_total;
    std::unordered_set<Holder> l_counted;
    for (const Holder l_gone : i_gone) {
        const auto l_found = m_holders.find(l_gone);
        // A holder named twice must not free two places, and an unknown one frees none.
        if (l_found == m_holders.end() || !l_counted.insert(l_gone).second)
            continue;
        l_left.m_count -= 1;
        l_left.m_bytes -= l_found->second.m_bytes;
    }
    // If the newcomer fits once those in i_gone are out, nobody need be chosen and no plan is
    // built: with 5 held, one gone and a bound of 5, 4 + 1 fits.
    if (l_left.m_count + 1 <= m_boundCount && l_left.m_bytes + l_bytes <= m_boundBytes)
        return Decision();
    // More than the whole bound: nobody's going makes room.
    if (m_boundCount < 1 || l_bytes > m_boundBytes) {
        Decision l_refused;
        l_refused.m_admit = false;
        l_refused.m_aboveShare = true;
        l_refused.m_pressed = m_boundCount < 1 ? Measure::Count : Measure::Bytes;
        return l_refused;
    }
    return Plan(*this, i_address, i_name, l_bytes, i_mayGiveWay, i_gone).Decide(i_oneStep);
}

bool FairShare::StandsAboveShare(quint32 i_address, const QString& i_name, qint64 i_bytes) const
{
    // An address's first is within its share.
    if (HeldBy(i_address, Measure::Count) == 0)
        return false;
    const qint64 l_bytes = std::clamp<qint64>(i_bytes, 0, kMaxHolderBytes);
    // A named local, because the plan goes on referring to the function after the statement that
    // builds it.
    const MayGiveWay l_anyone;
    const std::vector<Holder> l_noneGone;
    const Plan l_plan(*this, i_address, i_name, l_bytes, l_anyone, l_noneGone);
    // Only a measure at its bound has shares smaller than the whole.
    return (m_total.m_count + 1 > m_boundCount && l_plan.StandsAbove(Measure::Count)) ||
           (m_total.m_bytes + l_bytes > m_boundBytes && l_plan.StandsAbove(Measure::Bytes));
}

qint64 FairShare::Held(Measure i_measure) const
{
    return m_total.Of(i_measure);
}

qint64 FairShare::HeldBy(quint32 i_address, Measure i_measure) const
{
    const auto l_found = m_addresses.find(i_address);
    return l_found == m_addresses.end() ? 0 : l_found->second.m_holding.Of(i_measure);
}

qint64 FairShare::HeldBy(quint32 i_address, const QString& i_name, Measure i_measure) const
{
    const auto l_found = m_addresses.find(i_address);
    if (l_found == m_addresses.end())
        return 0;
    const auto l_name = l_found->second.m_names.find(i_name);
    return l_name == l_found->second.m_names.end() ? 0 : l_name->second.m_holding.Of(i_measure);
}

double FairShare::ShareOf(quint32 i_address, Measure i_measure) const
{
    // The others come from the ranks with the smallest holding first, as LevelOf needs, and the
    // address itself stands in as the one asking without end. Others holding 2 and 5 in a room of
    // 10 leave it a share of 4.
    std::vector<qint64> l_others;
    for (const Rank& l_rank : i_measure == Measure::Count ? m_byCount : m_byBytes)
        if (l_rank.m_address != i_address)
            l_others.push_back(l_rank.m_held);
    if (Bound(i_measure) >= kUnbounded)
        return double(kUnbounded);
    return LevelOf(l_others, Bound(i_measure), true).Value();
}

double FairShare::ShareOf(quint32 i_address, const QString& i_name, Measure i_measure) const
{
    const double l_share = ShareOf(i_address, i_measure);
    if (l_share >= double(kUnbounded))
        return l_share;
    std::vector<qint64> l_others;
    const auto l_found = m_addresses.find(i_address);
    if (l_found != m_addresses.end())
        for (const auto& l_name : l_found->second.m_names)
            if (l_name.first != i_name)
                l_others.push_back(l_name.second.m_holding.Of(i_measure));
    // Names, unlike ranks, need sorting first. An address share of 3.5 is cut to 3 below, so
    // beside another name holding 1 this one may have 2.
    std::sort(l_others.begin(), l_others.end());
    // The names share what the address may hold, in whole counts or bytes.
    return LevelOf(l_others, std::max<qint64>(qint64(l_share), 0), true).Value();
}

// Adds one value below i_node and returns the new top of that subtree, which the caller must link
// in its place. Nodes are ordered by value from left to right and by priority from the top down;
// equal values share a node through m_copies.
int FairShare::Sums::Insert(int i_node, qint64 i_value)
{
    if (i_node < 0) {
        // An xorshift step gives a pseudo-random priority, which keeps the expected depth
        // logarithmic even when values arrive sorted. The seed must not be zero, or it would stay
        // zero.
        m_seed ^= m_seed << 13;
        m_seed ^= m_seed >> 17;
        m_seed ^= m_seed << 5;
        Node l_node;
        l_node.m_value = i_value;
        l_node.m_copies = 1;
        l_node.m_priority = m_seed;
        int l_index = int(m_nodes.size());
        // Slots given back by Erase are filled before the vector grows.
        if (m_free.empty()) {
            m_nodes.push_back(l_node);
        } else {
            l_index = m_free.back();
            m_free.pop_back();
            m_nodes[size_t(l_index)] = l_node;
        }
        Pull(l_index);
        return l_index;
    }
    // Indices, not references: the nodes may move as one is added below.
    const qint64 l_value = m_nodes[size_t(i_node)].m_value;
    if (i_value == l_value) {
        ++m_nodes[size_t(i_node)].m_copies;
    } else if (i_value < l_value) {
        const int l_left = Insert(m_nodes[size_t(i_node)].m_left, i_value);
        m_nodes[size_t(i_node)].m_left = l_left;
        // A child must not outrank its parent. The rotation recounts both nodes, so this path does
        // not need the Pull below.
        if (m_nodes[size_t(l_left)].m_priority > m_nodes[size_t(i_node)].m_priority)
            return RotateRight(i_node);
    } else {
        const int l_right = Insert(m_nodes[size_t(i_node)].m_right, i_value);
        m_nodes[size_t(i_node)].m_right = l_right;
        if (m_nodes[size_t(l_right)].m_priority > m_nodes[size_t(i_node)].m_priority)
            return RotateLeft(i_node);
    }
    Pull(i_node);
    return i_node;
}

// Takes out one copy of the value; if it is not there, the tree stays as it was. The reference to
// the node holds through the recursion because nothing here adds to m_nodes.
int FairShare::Sums::Erase(int i_node, qint64 i_value)
{
    if (i_node < 0)
        return i_node;
    Node& l_node = m_nodes[size_t(i_node)];
    if (i_value == l_node.m_value) {
        if (l_node.m_copies > 1) {
            --l_node.m_copies;
            Pull(i_node);
            return i_node;
        }
        // The slot is free from now on, but its links can still be read for the merge, since no
        // insertion happens in between.
        m_free.push_back(i_node);
        return Merge(l_node.m_left, l_node.m_right);
    }
    if (i_value < l_node.m_value)
        l_node.m_left = Erase(l_node.m_left, i_value);
    else
        l_node.m_right = Erase(l_node.m_right, i_value);
    Pull(i_node);
    return i_node;
}

// Joins two subtrees, provided all values on the left are below those on the right. The top with
// the higher priority stays on top, and the other subtree is merged into its inner side, which
// keeps both orders.
int FairShare::Sums::Merge(int i_left, int i_right)
{
    if (i_left < 0)
        return i_right;
    if (i_right < 0)
        return i_left;
    if (m_nodes[size_t(i_left)].m_priority > m_nodes[size_t(i_right)].m_priority) {
        m_nodes[size_t(i_left)].m_right = Merge(m_nodes[size_t(i_left)].m_right, i_right);
        Pull(i_left);
        return i_left;
    }
    m_nodes[size_t(i_right)].m_left = Merge(i_left, m_nodes[size_t(i_right)].m_left);
    Pull(i_right);
    return i_right;
}

// Lifts the left child above i_node. The child's right subtree, whose values lie between the two,
// becomes the left one of i_node. The lower node is recounted first, because the new top adds up
// its result.
int FairShare::Sums::RotateRight(int i_node)
{
    const int l_left = m_nodes[size_t(i_node)].m_left;
    m_nodes[size_t(i_node)].m_left = m_nodes[size_t(l_left)].m_right;
    m_nodes[size_t(l_left)].m_right = i_node;
    Pull(i_node);
    Pull(l_left);
    return l_left;
}

// The mirror image of RotateRight, again recounting the lower node before the new top.
int FairShare::Sums::RotateLeft(int i_node)
{
    const int l_right = m_nodes[size_t(i_node)].m_right;
    m_nodes[size_t(i_node)].m_right = m_nodes[size_t(l_right)].m_left;
    m_nodes[size_t(l_right)].m_left = i_node;
    Pull(i_node);
    Pull(l_right);
    return l_right;
}

// Works out count and sum from the node's own copies and the stored results of its children, so
// the children must be right already and changes are recounted from the bottom up.
void FairShare::Sums::Pull(int i_node)
{
    Node& l_node = m_nodes[size_t(i_node)];
    l_node.m_count = l_node.m_copies + CountOf(l_node.m_left) + CountOf(l_node.m_right);
    l_node.m_sum = __int128(l_node.m_value) * l_node.m_copies + SumOf(l_node.m_left) + SumOf(l_node.m_right);
}

// Goes down one path from the root. Values below the cap are added as they are, together with
// their left subtrees, and the rest count as the cap: for 2, 5 and 9 with a cap of 5 that is 2 + 5
// * 2 = 12.
__int128 FairShare::Sums::SumOfMin(qint64 i_cap) const
{
    __int128 l_below = 0;
    qint64 l_countBelow = 0;
    for (int l_node = m_root; l_node >= 0;) {
        const Node& l_at = m_nodes[size_t(l_node)];
        if (l_at.m_value < i_cap) {
            l_below += SumOf(l_at.m_left) + __int128(l_at.m_value) * l_at.m_copies;
            l_countBelow += CountOf(l_at.m_left) + l_at.m_copies;
            l_node = l_at.m_right;
        } else {
            l_node = l_at.m_left;
        }
    }
    return l_below + __int128(i_cap) * (CountOf(m_root) - l_countBelow);
}
