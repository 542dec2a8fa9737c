// Arbitrary zlib bodies inflated under a cap the first two bytes choose. Whatever the bytes, the
// inflated body keeps to the cap, and inflating never holds more than a few times the cap: a
// small body that makes us allocate far more fails the run instead of passing under the RSS limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "peers/wire/CompressedBody.h"
#include "store/streams/MemStream.h"
#include "tests/support/PeakMemory.h"

namespace {

// The buffer growing by doubling holds the old and the new copy for a moment; zlib's window and
// the read chunk come on top.
constexpr int64_t kSlack = 2 * 1024 * 1024;

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 2)
        return 0;
    const qint64 l_cap = (static_cast<qint64>(ip_data[0]) << 8 | ip_data[1]) * 256 + 1;
    MemStream l_message;
    l_message.WriteBuffer(ip_data + 2, i_size - 2);
    MemStream l_body;
    TestSupport::PeakMemory::Start();
    const CompressedBody::InflateResult l_result = CompressedBody::Inflate(l_message, l_body, l_cap);
    const int64_t l_peak = TestSupport::PeakMemory::Stop();
    if (l_body.GetWriteIndex() > l_cap)
        std::abort();
    if (l_result != CompressedBody::InflateResult::Inflated && l_body.GetWriteIndex() != 0)
        std::abort();
    if (l_peak > 3 * l_cap + kSlack)
        std::abort();
    return 0;
}
