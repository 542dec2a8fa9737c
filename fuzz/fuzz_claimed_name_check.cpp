// Questions about claimed names asked, answered and given up from the input, with time passing: a
// claim is asked about only while the totals have room (those on their way in count and in name
// bytes), and what is on its way, in all and from an address under a name, is what the input asked
// and did not end.
//
// Input: steps of four bytes: an operation (0-3 ask if its turn, 4 answer, 5 give up, 6 time passes, 7
// ask regardless), an address and name (low three bits and the next two), and a size of two bytes.
#include "peers/ClaimedNameCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    ClaimedNameCheck l_check;
    std::map<std::pair<quint32, QString>, std::pair<int, qint64>> l_onTheirWay;
    int l_count = 0;
    qint64 l_bytes = 0;
    qint64 l_nowMs = 0;
    for (size_t l_offset = 0; l_offset + 4 <= i_size; l_offset += 4) {
        const uint8_t l_operation = ip_data[l_offset] % 8;
        const uint8_t l_who = ip_data[l_offset + 1];
        const qint64 l_size = (qint64(ip_data[l_offset + 2]) << 9) | ip_data[l_offset + 3];
        const quint32 l_address = 0x7f000001u + (l_who & 7);
        const QString l_name = QString::number((l_who >> 3) & 3);
        auto& l_held = l_onTheirWay[{l_address, l_name}];
        if (l_operation == 6) {
            l_nowMs += l_size;
            continue;
        }
        if (l_operation == 4 || l_operation == 5) {
            if (l_operation == 4) {
                // A false claim of a question on its way weighs on its network at once.
                const qint64 l_before = l_check.FalseClaimsOf(l_address, l_nowMs);
                const bool l_placedThere = (l_who & 0x80) != 0;
                l_check.Answered(l_address, l_placedThere, l_nowMs, l_name);
                const qint64 l_after = l_check.FalseClaimsOf(l_address, l_nowMs);
                if (l_after < 0 || l_check.FalseClaimNetworkCount() > ClaimedNameCheck::kMaxFalseClaimSources ||
                    l_check.FalseClaimAddressCount() > ClaimedNameCheck::kMaxFalseClaimSources ||
                    (l_held.first > 0 && !l_placedThere &&
                     l_after < l_before + ClaimedNameCheck::kFalseClaimWeight - 1) ||
                    ((l_held.first == 0 || l_placedThere) && l_after != l_before))
                    std::abort();
            } else
                l_check.Abandoned(l_address, l_name);
            if (l_held.first > 0) {
                // The oldest of that address and name ended; its bytes are not known here, so the
                // model takes them from the check.
                --l_held.first;
                --l_count;
            }
            l_bytes = l_check.InFlightNameBytes();
            if (l_check.InFlight() != l_count)
                std::abort();
            continue;
        }
        const ClaimedNameCheck::Turn l_turn = l_check.TurnOf(l_address, l_size, l_nowMs, l_name);
        const bool l_totalsFull =
            l_count >= ClaimedNameCheck::kMaxInFlight || l_bytes + l_size > ClaimedNameCheck::kMaxInFlightNameBytes;
        if (l_turn == ClaimedNameCheck::Turn::Ask && l_totalsFull)
            std::abort();
        if (l_turn == ClaimedNameCheck::Turn::Ask || l_operation == 7) {
            l_check.Asked(l_address, l_size, l_nowMs, l_name);
            ++l_held.first;
            ++l_count;
            l_bytes += l_size;
        }
        if (l_check.InFlight() != l_count || l_check.InFlightNameBytes() != l_bytes ||
            l_check.Standing(l_address, l_name).second != l_held.first)
            std::abort();
    }
    return 0;
}
