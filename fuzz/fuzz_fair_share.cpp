// Admits, releases and kept flags from the input against a fair share of small bounds: what is
// admitted fits the bounds once those chosen are gone, nothing kept or of the newcomer's own name is
// chosen, and each one chosen came from an address holding at least what the newcomer's would; one
// standing above its share (StandsAboveShare) is so only at a bound, and by count is the one refused.
// The first step alone (FirstStep) admits below the bounds too; the shares an address and a name may
// hold (ShareOf) promise nothing beyond a bound.
//
// Input: a first byte of bounds (low five bits: the count, 1 to 32; 0x20: no count bound; 0x40: no
// byte bound), a second of the byte bound in 16-byte steps, then steps of three bytes: an operation
// (0-4 admit, 5 release, 6 flip kept, 7 change bytes), an address and name (low three bits and the
// next two), and a size.
#include "peers/admission/FairShare.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using Measure = FairShare::Measure;

struct Held
{
    quint32 m_address = 0;
    QString m_name;
    qint64 m_bytes = 0;
    bool m_kept = false;
};

// What an address and a name may hold: nothing promised beyond a bound, max-min among the addresses
// (the others each counted up to the address's share, with it, within the bound), and a name's share
// within its address's.
void CheckShares(const FairShare& i_share, const std::map<FairShare::Holder, Held>& i_held, const Held& i_newcomer,
                 qint64 i_countBound, qint64 i_bytesBound)
{
    for (const Measure l_measure : {Measure::Count, Measure::Bytes}) {
        const qint64 l_bound = l_measure == Measure::Count ? i_countBound : i_bytesBound;
        const double l_address = i_share.ShareOf(i_newcomer.m_address, l_measure);
        const double l_name = i_share.ShareOf(i_newcomer.m_address, i_newcomer.m_name, l_measure);
        if (l_bound >= FairShare::kUnbounded) {
            if (l_address < double(FairShare::kUnbounded) || l_name < double(FairShare::kUnbounded))
                std::abort();
            continue;
        }
        if (l_address < 0 || l_address > double(l_bound) || l_name < 0 || l_name > l_address + 1e-9)
            std::abort();
        std::map<quint32, qint64> l_others;
        for (const auto& l_entry : i_held)
            if (l_entry.second.m_address != i_newcomer.m_address)
                l_others[l_entry.second.m_address] += l_measure == Measure::Count ? 1 : l_entry.second.m_bytes;
        double l_promised = l_address;
        for (const auto& l_other : l_others)
            l_promised += std::min(double(l_other.second), l_address);
        if (l_promised > double(l_bound) + 1e-6 * double(l_bound) + 1e-9)
            std::abort();
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 2)
        return 0;
    const qint64 l_countBound = (ip_data[0] & 0x20) ? FairShare::kUnbounded : qint64(ip_data[0] & 0x1f) + 1;
    const qint64 l_bytesBound = (ip_data[0] & 0x40) ? FairShare::kUnbounded : qint64(ip_data[1]) * 16 + 16;
    FairShare l_share;
    l_share.SetBounds(l_countBound, l_bytesBound);
    std::map<FairShare::Holder, Held> l_held;
    FairShare::Holder l_next = 1;
    const auto Nth = [&](uint8_t i_index) {
        auto l_entry = l_held.begin();
        std::advance(l_entry, i_index % l_held.size());
        return l_entry;
    };
    for (size_t l_offset = 2; l_offset + 3 <= i_size; l_offset += 3) {
        const uint8_t l_operation = ip_data[l_offset] % 8;
        const uint8_t l_who = ip_data[l_offset + 1];
        const uint8_t l_size = ip_data[l_offset + 2];
        if (l_operation >= 5 && l_held.empty())
            continue;
        if (l_operation == 5) {
            const auto l_entry = Nth(l_size);
            l_share.Remove(l_entry->first);
            l_held.erase(l_entry);
            continue;
        }
        if (l_operation == 6) {
            const auto l_entry = Nth(l_size);
            l_entry->second.m_kept = !l_entry->second.m_kept;
            l_share.SetKept(l_entry->first, l_entry->second.m_kept);
            continue;
        }
        if (l_operation == 7) {
            // A holder grows or shrinks in place, as a buffer does.
            const auto l_entry = Nth(l_who);
            l_entry->second.m_bytes = l_size;
            l_share.SetBytes(l_entry->first, l_size);
            continue;
        }
        const Held l_newcomer{quint32(l_who & 7), QString::number((l_who >> 3) & 3),
                              qint64(l_size) * ((l_who >> 5) + 1), (l_operation & 1) != 0};
        const bool l_standsAbove =
            l_share.StandsAboveShare(l_newcomer.m_address, l_newcomer.m_name, l_newcomer.m_bytes);
        CheckShares(l_share, l_held, l_newcomer, l_countBound, l_bytesBound);
        const FairShare::Decision l_decision =
            l_share.RoomFor(l_newcomer.m_address, l_newcomer.m_name, l_newcomer.m_bytes);
        qint64 l_count = qint64(l_held.size()) + 1;
        qint64 l_bytes = l_newcomer.m_bytes;
        for (const auto& l_entry : l_held)
            l_bytes += l_entry.second.m_bytes;
        // Below the bounds everyone is admitted and nobody goes, at the first step too.
        const bool l_fits = l_count <= l_countBound && l_bytes <= l_bytesBound;
        if (l_fits && (!l_decision.m_admit || !l_decision.m_giveWay.empty()))
            std::abort();
        const FairShare::Decision l_first =
            l_share.FirstStep(l_newcomer.m_address, l_newcomer.m_name, l_newcomer.m_bytes);
        if (l_fits && (!l_first.m_admit || !l_first.m_giveWay.empty()))
            std::abort();
        // The first step chooses among those the whole decision may choose from.
        for (const FairShare::Holder l_holder : l_first.m_giveWay) {
            const auto l_found = l_held.find(l_holder);
            if (l_found == l_held.end() || l_found->second.m_kept)
                std::abort();
        }
        if (!l_fits && l_decision.m_admit && l_decision.m_giveWay.empty())
            std::abort();
        // Above its share only at a bound; by count alone, exactly the one refused for it (when no
        // holder is kept from giving way).
        if (l_standsAbove && l_fits)
            std::abort();
        const bool l_anyKept =
            std::any_of(l_held.begin(), l_held.end(), [](const auto& i_entry) { return i_entry.second.m_kept; });
        if (l_bytesBound >= FairShare::kUnbounded && l_standsAbove && l_decision.m_admit)
            std::abort();
        if (l_bytesBound >= FairShare::kUnbounded && !l_anyKept && !l_standsAbove && !l_decision.m_admit)
            std::abort();
        if (!l_decision.m_admit)
            continue;
        for (const FairShare::Holder l_holder : l_decision.m_giveWay) {
            const auto l_found = l_held.find(l_holder);
            if (l_found == l_held.end() || l_found->second.m_kept)
                std::abort();
            const Held& l_going = l_found->second;
            if (l_going.m_address == l_newcomer.m_address && l_going.m_name == l_newcomer.m_name)
                std::abort();
            // By the bound pressed at that step, its address held at least what the newcomer's would.
            const Measure l_measure = l_count > l_countBound ? Measure::Count : Measure::Bytes;
            const auto Units = [&](const Held& i_held) { return l_measure == Measure::Count ? 1 : i_held.m_bytes; };
            if (l_going.m_address != l_newcomer.m_address) {
                qint64 l_its = 0;
                qint64 l_newcomers = Units(l_newcomer);
                for (const auto& l_entry : l_held) {
                    if (l_entry.second.m_address == l_going.m_address)
                        l_its += Units(l_entry.second);
                    if (l_entry.second.m_address == l_newcomer.m_address)
                        l_newcomers += Units(l_entry.second);
                }
                if (l_its < l_newcomers)
                    std::abort();
            }
            --l_count;
            l_bytes -= l_going.m_bytes;
            l_share.Remove(l_holder);
            l_held.erase(l_found);
        }
        if (l_count > l_countBound || l_bytes > l_bytesBound)
            std::abort();
        l_share.Add(l_next, l_newcomer.m_address, l_newcomer.m_name, l_newcomer.m_bytes, l_newcomer.m_kept);
        l_held[l_next++] = l_newcomer;
        if (l_share.HolderCount() != int(l_held.size()) || l_share.Held(Measure::Count) != qint64(l_held.size()))
            std::abort();
    }
    return 0;
}
