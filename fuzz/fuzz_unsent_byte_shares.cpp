// Holdings of unsent bytes from the input, past a bound from the input, through the choice the
// connections make: each one chosen may go (not kept, its address and name above their shares) and is
// of the address and name furthest above, and what stays is within the bound unless none may go.
//
// Input: two bytes of the bound (little-endian, in 4-byte steps), then holdings of four bytes: the
// address (low three bits), the name (next two), kept (0x20), and two bytes of the unsent bytes.
#include "peers/admission/UnsentByteShares.h"
#include "tests/support/UnsentSharesModel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 2)
        return 0;
    const qint64 l_bound = qint64(ip_data[0] | (ip_data[1] << 8)) * 4;
    std::vector<UnsentByteShares::Holding> l_holdings;
    for (size_t l_offset = 2; l_offset + 4 <= i_size && l_holdings.size() < 200; l_offset += 4) {
        const uint8_t l_who = ip_data[l_offset];
        l_holdings.push_back({UnsentByteShares::Holder(l_holdings.size() + 1), quint32(1 + (l_who & 7)),
                              QStringLiteral("n%1").arg((l_who >> 3) & 3),
                              qint64(ip_data[l_offset + 2] | (ip_data[l_offset + 3] << 8)), (l_who & 0x20) != 0});
    }
    const std::vector<UnsentByteShares::Holder> l_chosen = UnsentByteShares::GiveWay(l_holdings, l_bound);
    if (!TestSupport::UnsentSharesModel(l_bound).Check(l_holdings, l_chosen).isEmpty())
        std::abort();
    return 0;
}
