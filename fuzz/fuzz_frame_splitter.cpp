// Arbitrary byte streams cut into frames, plain or obfuscated, arriving in pieces of any size: every
// frame handed out has exactly its announced length, nothing is taken beyond it, and a refused
// length stops the stream.
#include "store/streams/FrameSplitter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 2)
        return 0;
    const bool l_obfuscated = ip_data[0] & 1;
    const quint32 l_minimum = (ip_data[0] & 2) ? 4 : 0;
    // Small caps reach the refusal often; the real one is covered by the tests.
    const quint32 l_maximum = (ip_data[0] & 4) ? FrameSplitter::kMaxFrameLength : (ip_data[0] >> 3) * 64u;
    const size_t l_piece = ip_data[1] % 64 + 1;
    const char* const lp_stream = reinterpret_cast<const char*>(ip_data + 2);
    const size_t l_length = i_size - 2;

    FrameSplitter l_splitter(l_minimum, l_maximum);
    l_splitter.SetObfuscated(l_obfuscated);
    size_t l_offset = 0;
    while (l_offset < l_length) {
        const qint64 l_available = static_cast<qint64>(std::min(l_piece, l_length - l_offset));
        const qint64 l_wanted = l_splitter.Wanted();
        const qint64 l_taken = l_splitter.Feed(lp_stream + l_offset, l_available);
        if (l_taken > l_available || l_taken < 0)
            std::abort();
        l_offset += static_cast<size_t>(l_taken);
        switch (l_splitter.GetStatus()) {
        case FrameSplitter::Status::LengthOutOfRange:
            if (l_splitter.AnnouncedLength() >= l_minimum && l_splitter.AnnouncedLength() <= l_maximum)
                std::abort();
            return 0;
        case FrameSplitter::Status::FrameReady:
            if (l_splitter.Frame().GetWriteIndex() != static_cast<qint64>(l_splitter.AnnouncedLength()))
                std::abort();
            if (l_offset & 1)
                l_splitter.NextFrame();
            else
                l_splitter.TakeFrame();
            break;
        case FrameSplitter::Status::Collecting:
            // A piece that does not finish the frame is taken whole.
            if (l_taken != l_available && l_taken != l_wanted)
                std::abort();
            break;
        }
    }
    return 0;
}
