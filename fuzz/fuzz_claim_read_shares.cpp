// Connections served as strangers come, hold bytes and go from the input, and after each step every
// holder is asked whether it reads on, as the connections ask: what they hold is the sum told; within the
// bound every one reads; past it the largest name of the address holding most waits, and a name holding
// no more than an equal part of an equal share reads on; one gone or never told reads nothing. Past the
// bound, for each holder that reads on, the one that gives way to it stands above its share (and above an
// equal part of an equal share), or none does.
//
// Input: the bound in one byte (times 16, plus 1), then steps of three bytes: a holder (low four bits)
// and an operation (above: 0 removes, else sets), its address (low two bits) and name (next two bits),
// and what it holds (times 8).
#include "peers/admission/ClaimReadShares.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

namespace {

struct Holding
{
    quint32 m_address = 0;
    int m_name = 0;
    qint64 m_bytes = 0;
};

void Check(const std::map<ClaimReadShares::Holder, Holding>& i_model, const ClaimReadShares& i_reads)
{
    qint64 l_total = 0;
    std::map<quint32, qint64> l_addresses;
    std::map<quint32, std::map<int, qint64>> l_names;
    for (const auto& l_entry : i_model) {
        l_total += l_entry.second.m_bytes;
        l_addresses[l_entry.second.m_address] += l_entry.second.m_bytes;
        l_names[l_entry.second.m_address][l_entry.second.m_name] += l_entry.second.m_bytes;
    }
    if (i_reads.Held() != l_total || i_reads.Count() != int(i_model.size()))
        std::abort();
    // The address holding most, and its largest name (of as many, the first).
    quint32 l_most = 0;
    qint64 l_mostHeld = -1;
    for (const auto& l_address : l_addresses)
        if (l_address.second > l_mostHeld) {
            l_most = l_address.first;
            l_mostHeld = l_address.second;
        }
    int l_largestName = 0;
    qint64 l_largestHeld = -1;
    for (const auto& l_name : l_names[l_most])
        if (l_name.second > l_largestHeld) {
            l_largestName = l_name.first;
            l_largestHeld = l_name.second;
        }
    for (ClaimReadShares::Holder l_holder = 0; l_holder < 16; ++l_holder) {
        const auto l_found = i_model.find(l_holder);
        const bool l_reads = i_reads.MayRead(l_holder);
        if (l_found == i_model.end()) {
            if (l_reads || i_reads.Contains(l_holder))
                std::abort();
            continue;
        }
        if (i_reads.HeldBy(l_holder) != l_found->second.m_bytes)
            std::abort();
        const Holding& l_holding = l_found->second;
        if (l_total <= i_reads.Bound() && !l_reads)
            std::abort();
        if (l_total > i_reads.Bound() && l_holding.m_address == l_most && l_holding.m_name == l_largestName && l_reads)
            std::abort();
        // Within an equal part of an equal share, whatever the others hold.
        const qint64 l_equal =
            i_reads.Bound() / qint64(l_addresses.size()) / qint64(l_names[l_holding.m_address].size());
        if (l_names[l_holding.m_address][l_holding.m_name] <= l_equal && !l_reads)
            std::abort();
        // Past the bound, for it reading within its share: the one that gives way is another, above its
        // own share (it would not read on), never the address holding least; none only when all the
        // others are within theirs.
        const std::optional<ClaimReadShares::Holder> l_over = i_reads.GivingWayTo(l_holder);
        if (l_total <= i_reads.Bound() || !l_reads) {
            if (l_over && l_total <= i_reads.Bound())
                std::abort();
            continue;
        }
        if (l_over) {
            const auto l_chosen = i_model.find(*l_over);
            if (*l_over == l_holder || l_chosen == i_model.end() || i_reads.MayRead(*l_over))
                std::abort();
            const auto& l_itsNames = l_names[l_chosen->second.m_address];
            if (l_itsNames.at(l_chosen->second.m_name) <=
                i_reads.Bound() / qint64(l_addresses.size()) / qint64(l_itsNames.size()))
                std::abort();
            continue;
        }
        for (const auto& l_entry : i_model)
            if (!i_reads.MayRead(l_entry.first))
                std::abort();
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 1)
        return 0;
    ClaimReadShares l_reads(1 + qint64(ip_data[0]) * 16);
    std::map<ClaimReadShares::Holder, Holding> l_model;
    for (size_t l_at = 1; l_at + 3 <= i_size; l_at += 3) {
        const ClaimReadShares::Holder l_holder = ip_data[l_at] & 0x0f;
        if ((ip_data[l_at] >> 4) == 0) {
            l_reads.Remove(l_holder);
            l_model.erase(l_holder);
        } else {
            const Holding l_holding{quint32(ip_data[l_at + 1] & 3), (ip_data[l_at + 1] >> 2) & 3,
                                    qint64(ip_data[l_at + 2]) * 8};
            l_reads.Set(l_holder, l_holding.m_address, QString::number(l_holding.m_name), l_holding.m_bytes);
            l_model[l_holder] = l_holding;
        }
        Check(l_model, l_reads);
    }
    return 0;
}
