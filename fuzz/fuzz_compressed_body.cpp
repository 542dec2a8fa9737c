// Arbitrary zlib bodies inflated under a cap the first two bytes choose. Whatever the bytes, the
// inflated body keeps to the cap, and inflating never holds more than a few times the cap: a
// small body that makes us allocate far more fails the run instead of passing under the RSS limit.
// The same bytes, cut where the third byte says into a head and a tail compressed once, make a message
// that inflates to them whole.
#include <algorithm>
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

    const size_t l_cut = std::min<size_t>(ip_data[2 % i_size], i_size);
    MemStream l_head;
    l_head.WriteBuffer(ip_data, l_cut);
    const QByteArray l_tailBytes(reinterpret_cast<const char*>(ip_data + l_cut), int(i_size - l_cut));
    CompressedBody::Tail l_tail;
    MemStream l_spliced;
    if (CompressedBody::CompressTail(l_tailBytes, l_tail) != !l_tailBytes.isEmpty() ||
        CompressedBody::BuildWithTail(37, l_head, l_tail, l_spliced) != !l_tailBytes.isEmpty())
        std::abort();
    if (l_tailBytes.isEmpty())
        return 0;
    quint32 l_code = 0;
    MemStream l_whole;
    if (!l_spliced.Read(l_code) || l_code != 37 ||
        CompressedBody::Inflate(l_spliced, l_whole) != CompressedBody::InflateResult::Inflated ||
        QByteArray(l_whole.GetBuffer(), int(l_whole.GetWriteIndex())) !=
            QByteArray(reinterpret_cast<const char*>(ip_data), int(i_size)))
        std::abort();
    return 0;
}
