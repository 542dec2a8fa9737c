// Holdings of unsent bytes told one change at a time, as the connections tell them after each write
// and as peers take bytes, past a bound from the input: after each change the running sums are those
// of the holdings, and each one chosen to give way may go (not kept, its address and name above their
// shares) and is of the address and name furthest above, and what stays is within the bound unless
// none may go. The same holdings given at once choose by the same rules.
//
// Input: two bytes of the bound (little-endian, in 4-byte steps), then changes of four bytes: the
// address (low three bits), the name (next two), kept (0x20); a selector (0: a new holder; otherwise
// holder (selector & 31) among those so far, set anew, with 0x40 removed, with 0x80 only its kept flag
// set); and two bytes of the unsent bytes.
#include "peers/admission/UnsentByteShares.h"
#include "tests/support/UnsentSharesModel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Holding = UnsentByteShares::Holding;

// Whether the ledger's sums and choice agree with the plain model of the holdings.
bool Agrees(const UnsentByteShares& i_ledger, const std::vector<Holding>& i_holdings, qint64 i_bound)
{
    qint64 l_total = 0;
    for (const Holding& l_holding : i_holdings) {
        l_total += l_holding.m_bytes;
        if (i_ledger.BytesOf(l_holding.m_holder) != l_holding.m_bytes)
            return false;
    }
    return i_ledger.Total() == l_total && i_ledger.HolderCount() == int(i_holdings.size()) &&
           TestSupport::UnsentSharesModel(i_bound).Check(i_holdings, i_ledger.GiveWay()).isEmpty();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 2)
        return 0;
    const qint64 l_bound = qint64(ip_data[0] | (ip_data[1] << 8)) * 4;
    UnsentByteShares l_ledger(l_bound);
    // What each holder holds now, those holding nothing left out; and every holder named so far.
    std::vector<Holding> l_holdings;
    std::vector<UnsentByteShares::Holder> l_named;
    bool l_eachOnce = true;
    for (size_t l_offset = 2; l_offset + 4 <= i_size && l_named.size() < 200; l_offset += 4) {
        const uint8_t l_who = ip_data[l_offset];
        const bool l_new = ip_data[l_offset + 1] == 0 || l_named.empty();
        const uint8_t l_selector = l_new ? 0 : ip_data[l_offset + 1];
        const Holding l_change{l_new ? UnsentByteShares::Holder(l_named.size() + 1)
                                     : l_named[(l_selector & 31) % l_named.size()],
                               quint32(1 + (l_who & 7)), QStringLiteral("n%1").arg((l_who >> 3) & 3),
                               qint64(ip_data[l_offset + 2] | (ip_data[l_offset + 3] << 8)), (l_who & 0x20) != 0};
        if (l_new)
            l_named.push_back(l_change.m_holder);
        l_eachOnce = l_eachOnce && l_new;
        const auto l_found = std::find_if(l_holdings.begin(), l_holdings.end(), [&](const Holding& i_holding) {
            return i_holding.m_holder == l_change.m_holder;
        });
        if ((l_selector & 0x80) != 0) {
            l_ledger.SetKept(l_change.m_holder, l_change.m_kept);
            if (l_found != l_holdings.end())
                l_found->m_kept = l_change.m_kept;
        } else if ((l_selector & 0x40) != 0) {
            l_ledger.Remove(l_change.m_holder);
            if (l_found != l_holdings.end())
                l_holdings.erase(l_found);
        } else {
            l_ledger.Set(l_change);
            if (l_found != l_holdings.end())
                l_holdings.erase(l_found);
            if (l_change.m_bytes > 0)
                l_holdings.push_back(l_change);
        }
        // The model's check is quadratic: after each change while few hold, at the end in any case.
        if (l_holdings.size() <= 24 && !Agrees(l_ledger, l_holdings, l_bound))
            std::abort();
    }
    if (!Agrees(l_ledger, l_holdings, l_bound))
        std::abort();
    // Given at once, the same rules choose.
    if (l_eachOnce && !TestSupport::UnsentSharesModel(l_bound)
                           .Check(l_holdings, UnsentByteShares::GiveWay(l_holdings, l_bound))
                           .isEmpty())
        std::abort();
    return 0;
}
