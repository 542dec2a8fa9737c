// The peer connections' count rising and falling as crowds come and go, and the bytes the ended ones
// held adding up, from the input, checked as the client checks them every few seconds: memory is given
// back on exactly the checks a plain record of the rule says (a fall by at least a crowd from the high
// since the last crowd left, to a quarter of that high or less, or a crowd's bytes ended since the
// last crowd left; then that check and the next ones up to the count after a crowd), never otherwise.
// The client's own object, with the allocator's return, is checked beside the one that counts.
//
// Input: steps of four bytes, a connection count (little-endian, the top bit cleared), then the bytes
// ended since the last step in KiB (little-endian).
#include "shell/CrowdMemoryReturn.h"
#include "tests/support/FuzzApplication.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    // The client's own starts its timer, which needs the application.
    TestSupport::StartFuzzApplication("fuzz_crowd_memory_return");
    int l_connections = 0;
    qint64 l_ended = 0;
    int l_returned = 0;
    // The client's own, as it is made at start-up: it gives memory back through the allocator.
    CrowdMemoryReturn l_client([&l_connections]() { return l_connections; }, [&l_ended]() { return l_ended; });
    CrowdMemoryReturn l_counted([&l_connections]() { return l_connections; }, [&l_ended]() { return l_ended; },
                                [&l_returned]() { ++l_returned; });
    int l_high = 0;
    int l_left = 0;
    qint64 l_endedSinceCrowd = 0;
    for (size_t l_offset = 0; l_offset + 4 <= i_size; l_offset += 4) {
        l_connections = int(ip_data[l_offset] | (ip_data[l_offset + 1] & 0x7f) << 8);
        const qint64 l_more = qint64(ip_data[l_offset + 2] | ip_data[l_offset + 3] << 8) * 1024;
        l_ended += l_more;
        l_endedSinceCrowd += l_more;
        l_high = std::max(l_high, l_connections);
        if ((l_high - l_connections >= CrowdMemoryReturn::kCrowdConnections &&
             l_connections * CrowdMemoryReturn::kGoneDivisor <= l_high) ||
            l_endedSinceCrowd >= CrowdMemoryReturn::kCrowdBytes) {
            l_left = CrowdMemoryReturn::kReturnsAfterCrowd;
            l_high = l_connections;
            l_endedSinceCrowd = 0;
        }
        const bool l_returns = l_left > 0;
        l_left = std::max(0, l_left - 1);
        const int l_before = l_returned;
        if (l_counted.Check() != l_returns || l_returned != l_before + (l_returns ? 1 : 0))
            std::abort();
        if (l_client.Check() != l_returns)
            std::abort();
    }
    return 0;
}
