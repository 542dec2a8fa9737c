// Held claims shared among networks, addresses and names with bounds, standings and false claims the
// input chooses, each input a share of its own as the messenger builds one: claims made room for,
// released, asked about and kept, addresses and networks lying now and then, and the bounds changed
// while claims are held (as a decision over the claims held so far sets them). What is admitted fits
// the bounds once those chosen are gone; nothing kept is chosen nor chosen twice; one refused has
// nobody go for him; a newcomer from a network holding nothing is refused at the count only when a
// claim is kept; and another network's claim goes only from a network holding at least his.
//
// Input: a first byte of bounds (low five bits: the count, 1 to 32; 0x20: 32, the bytes pressing first; 0x40: no
// byte bound), a second of the byte bound in 16-byte steps, then steps of three bytes: an operation
// (0-3 a newcomer, 4 release, 5 flip asked, 6 flip kept, 7 what an address or network made lately, or
// its network's standing, or new bounds), who (network in the low two bits, address the next two, name
// the next two, a large claim the top bit) and a size.
#include "peers/admission/ClaimedNameCheck.h"
#include "peers/admission/HeldClaimShares.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>

namespace {

using Measure = FairShare::Measure;
using Holder = HeldClaimShares::Holder;

struct Held
{
    quint32 m_address = 0;
    QString m_name;
    qint64 m_bytes = 0;
    bool m_asked = false;
    bool m_kept = false;
};

qint64 CountBound(uint8_t i_byte)
{
    // At most 32, as few as the messenger's own bound: a decision walks every claim held.
    return (i_byte & 0x20) ? 32 : qint64(i_byte & 0x1f) + 1;
}

qint64 BytesBound(uint8_t i_flags, uint8_t i_byte)
{
    return (i_flags & 0x40) ? FairShare::kUnbounded : qint64(i_byte) * 16 + 16;
}

qint64 Units(const Held& i_held, Measure i_measure)
{
    return i_measure == Measure::Count ? 1 : i_held.m_bytes;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 2)
        return 0;
    qint64 l_countBound = CountBound(ip_data[0]);
    qint64 l_bytesBound = BytesBound(ip_data[0], ip_data[1]);
    std::map<Holder, Held> l_held;
    // What the owner says: the false claims of addresses and networks lately, what a network has on its way.
    std::map<quint32, qint64> l_fromAddress;
    std::map<quint32, qint64> l_fromNetwork;
    std::map<quint32, qint64> l_standing;
    HeldClaimShares l_shares;
    l_shares.SetBounds(l_countBound, l_bytesBound);
    l_shares.SetStanding([&](Holder i_holder) {
        const auto l_found = l_held.find(i_holder);
        if (l_found == l_held.end())
            std::abort();
        return l_standing[HeldClaimShares::NetworkOf(l_found->second.m_address)];
    });
    l_shares.SetFalseClaims([&](quint32 i_address) {
        return ClaimedNameCheck::BlameFrom(l_fromAddress[i_address],
                                           l_fromNetwork[HeldClaimShares::NetworkOf(i_address)]);
    });
    Holder l_next = 1;
    for (const uint8_t* lp_step = ip_data + 2; lp_step + 3 <= ip_data + i_size; lp_step += 3) {
        const uint8_t l_operation = lp_step[0] % 8;
        const uint8_t l_who = lp_step[1];
        const uint8_t l_size = lp_step[2];
        // 10.0.n.a: four networks of four addresses.
        const quint32 l_address = 0x0a000000u | (quint32(l_who & 3) << 8) | quint32(1 + ((l_who >> 2) & 3));
        if (l_operation == 7) {
            switch (l_size % 4) {
            case 0: l_fromAddress[l_address] = l_size / 4 % 4; break;
            case 1:
                l_fromNetwork[HeldClaimShares::NetworkOf(l_address)] =
                    ClaimedNameCheck::kLyingNetworkWeight - 2 + l_size / 4 % 4;
                break;
            case 2: l_standing[HeldClaimShares::NetworkOf(l_address)] = l_size / 4 % 8; break;
            default:
                l_countBound = CountBound(l_who);
                l_bytesBound = BytesBound(l_who, l_size);
                l_shares.SetBounds(l_countBound, l_bytesBound);
                break;
            }
            continue;
        }
        if (l_operation >= 4) {
            // A claim held lets go, is asked about (or its answer came), or is kept from giving way.
            if (l_held.empty())
                continue;
            const auto l_entry = std::next(l_held.begin(), long(l_size % l_held.size()));
            switch (l_operation) {
            case 4:
                l_shares.Remove(l_entry->first);
                l_held.erase(l_entry);
                break;
            case 5:
                l_entry->second.m_asked = !l_entry->second.m_asked;
                l_shares.SetAsked(l_entry->first, l_entry->second.m_asked);
                break;
            default: l_entry->second.m_kept = !l_entry->second.m_kept; break;
            }
            continue;
        }
        const Held l_newcomer{l_address, QString::number((l_who >> 4) & 3), qint64(l_size) * ((l_who & 0x80) ? 8 : 1),
                              false, false};
        const auto MayGo = [&](Holder i_holder) {
            const auto l_found = l_held.find(i_holder);
            if (l_found == l_held.end())
                std::abort();
            return !l_found->second.m_kept;
        };
        const HeldClaimShares::Decision l_decision =
            l_shares.RoomFor(l_newcomer.m_address, l_newcomer.m_name, l_newcomer.m_bytes, MayGo);
        const quint32 l_own = HeldClaimShares::NetworkOf(l_address);
        std::map<quint32, qint64> l_byNetwork;
        for (const auto& l_entry : l_held)
            l_byNetwork[HeldClaimShares::NetworkOf(l_entry.second.m_address)] +=
                Units(l_entry.second, l_decision.m_pressed);
        std::set<Holder> l_chosen;
        for (const Holder l_holder : l_decision.m_giveWay) {
            const auto l_found = l_held.find(l_holder);
            if (l_found == l_held.end() || l_found->second.m_kept || !l_chosen.insert(l_holder).second)
                std::abort();
        }
        if (!l_decision.m_admit) {
            if (!l_decision.m_giveWay.empty())
                std::abort();
            // A newcomer's share is never zero: from a network holding nothing, with all free to go,
            // he is not refused at the count.
            const bool l_allMayGo =
                std::none_of(l_held.begin(), l_held.end(), [](const auto& i_entry) { return i_entry.second.m_kept; });
            if (l_decision.m_pressed == Measure::Count && l_byNetwork[l_own] == 0 && l_allMayGo &&
                l_countBound < FairShare::kUnbounded)
                std::abort();
            continue;
        }
        if (l_decision.m_giveWay.size() == 1) {
            // One to go is of another network only when it holds at least what his would.
            const Held& l_first = l_held.at(l_decision.m_giveWay.front());
            const quint32 l_from = HeldClaimShares::NetworkOf(l_first.m_address);
            if (l_from != l_own && l_byNetwork[l_from] < l_byNetwork[l_own] + Units(l_newcomer, l_decision.m_pressed))
                std::abort();
        }
        for (const Holder l_holder : l_decision.m_giveWay) {
            l_shares.Remove(l_holder);
            l_held.erase(l_holder);
        }
        qint64 l_bytes = l_newcomer.m_bytes;
        for (const auto& l_entry : l_held)
            l_bytes += l_entry.second.m_bytes;
        if (qint64(l_held.size()) + 1 > l_countBound || l_bytes > l_bytesBound)
            std::abort();
        l_shares.Add(l_next, l_newcomer.m_address, l_newcomer.m_name, l_newcomer.m_bytes);
        l_held[l_next++] = l_newcomer;
        const qint64 l_atAddress = std::count_if(
            l_held.begin(), l_held.end(), [&](const auto& i_entry) { return i_entry.second.m_address == l_address; });
        if (l_shares.HolderCount() != int(l_held.size()) || l_shares.HeldBy(l_address, Measure::Count) != l_atAddress)
            std::abort();
    }
    return 0;
}
