// Messaging connections come, go and move between addresses and names from the input, with the sizes
// to apply taken now and then, against the plain record of what was applied: every size told is one
// worked out for a holder still there, within the smallest and the largest buffer; together they stay
// within the bound (or each the smallest, when even those pass it); and what was told along the way is
// what shares made anew would give.
//
// Input: the bounds in three bytes (the largest, the smallest, the bound in largest buffers), then steps
// of two bytes: an operation (low two bits: 0 remove, or clear all with the top bit, as the connections'
// shutdown does; 1 and 2 add, 3 take the changes) with a name in the next two bits, and a holder (low
// five bits) with an address (top three bits). After each step the holders, their places and their
// sizes are looked up as the connections look them up.
#include "peers/admission/ReadBufferShares.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>

namespace {

struct Placed
{
    quint32 m_address = 0;
    QString m_name;
};

void CheckAgainstFresh(const std::map<ReadBufferShares::Holder, Placed>& i_model,
                       const std::map<ReadBufferShares::Holder, qint64>& i_applied, const ReadBufferShares& i_shares)
{
    ReadBufferShares l_fresh(i_shares.InAll(), i_shares.Largest(), i_shares.Smallest());
    for (const auto& l_entry : i_model)
        l_fresh.Add(l_entry.first, l_entry.second.m_address, l_entry.second.m_name);
    qint64 l_sum = 0;
    for (const ReadBufferShares::Change& l_change : l_fresh.TakeChanges()) {
        const auto l_applied = i_applied.find(l_change.first);
        if (l_applied == i_applied.end() || l_applied->second != l_change.second)
            std::abort();
        if (l_change.second < i_shares.Smallest() || l_change.second > i_shares.Largest())
            std::abort();
        l_sum += l_change.second;
    }
    if (l_sum > std::max(i_shares.InAll(), qint64(i_model.size()) * i_shares.Smallest()))
        std::abort();
}

// The holders, their places and their sizes as the connections look them up.
void CheckHolders(const std::map<ReadBufferShares::Holder, Placed>& i_model, const ReadBufferShares& i_shares,
                  ReadBufferShares::Holder i_stepHolder)
{
    if (i_shares.Count() != int(i_model.size()) || i_shares.Holders().size() != i_model.size())
        std::abort();
    for (const ReadBufferShares::Holder l_holder : i_shares.Holders())
        if (i_model.count(l_holder) == 0)
            std::abort();
    for (ReadBufferShares::Holder l_holder = 0; l_holder < 32; ++l_holder) {
        const auto l_placed = i_model.find(l_holder);
        const std::optional<std::pair<quint32, QString>> l_place = i_shares.PlaceOf(l_holder);
        if (i_shares.Contains(l_holder) != (l_placed != i_model.end()) ||
            l_place.has_value() != i_shares.Contains(l_holder))
            std::abort();
        if (l_place && (l_place->first != l_placed->second.m_address || l_place->second != l_placed->second.m_name))
            std::abort();
    }
    // Worked out afresh each time: the step's holder alone.
    const qint64 l_size = i_shares.SizeOf(i_stepHolder);
    if (i_shares.Contains(i_stepHolder) ? (l_size < i_shares.Smallest() || l_size > i_shares.Largest()) : l_size != 0)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 3)
        return 0;
    const qint64 l_largest = 1 + ip_data[0];
    const qint64 l_smallest = 1 + ip_data[1] % l_largest;
    const qint64 l_inAll = 1 + qint64(ip_data[2]) * l_largest / 8;
    ReadBufferShares l_shares(l_inAll, l_largest, l_smallest);
    std::map<ReadBufferShares::Holder, Placed> l_model;
    std::map<ReadBufferShares::Holder, qint64> l_applied;
    for (size_t l_offset = 3; l_offset + 2 <= i_size; l_offset += 2) {
        const uint8_t l_operation = ip_data[l_offset];
        const uint8_t l_argument = ip_data[l_offset + 1];
        const ReadBufferShares::Holder l_holder = l_argument & 31;
        switch (l_operation & 3) {
        case 0:
            if (l_operation & 0x80) {
                // The connections shut down: nothing is left to resize.
                l_shares.Clear();
                l_model.clear();
                l_applied.clear();
                if (!l_shares.TakeChanges().empty())
                    std::abort();
                break;
            }
            l_shares.Remove(l_holder);
            l_model.erase(l_holder);
            l_applied.erase(l_holder);
            break;
        case 3:
            for (const ReadBufferShares::Change& l_change : l_shares.TakeChanges()) {
                if (l_model.count(l_change.first) == 0)
                    std::abort();
                l_applied[l_change.first] = l_change.second;
            }
            if (!l_shares.TakeChanges().empty())
                std::abort();
            CheckAgainstFresh(l_model, l_applied, l_shares);
            // Once the changes are applied, each holder's buffer is the one it should have now.
            for (const auto& l_entry : l_model)
                if (l_shares.SizeOf(l_entry.first) != l_applied[l_entry.first])
                    std::abort();
            break;
        default: {
            const Placed l_placed{quint32(l_argument >> 5), QString(QChar('a' + ((l_operation >> 2) & 3)))};
            l_shares.Add(l_holder, l_placed.m_address, l_placed.m_name);
            l_model[l_holder] = l_placed;
            break;
        }
        }
        CheckHolders(l_model, l_shares, l_holder);
    }
    return 0;
}
