#include "peers/wire/CompressedBody.h"

#include "store/streams/OutputStream.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

constexpr qint64 kMaxInput = 1 << 30;
constexpr uInt kOutputChunk = 256 * 1024;
// zlib's default: a folder of 20,000 files compresses about 15 times faster than at level 9, for a
// body some 6% longer. Any level makes the same stream format; peers only inflate it.
constexpr int kLevel = 6;

}

bool CompressedBody::Build(quint32 i_code, const MemStream& i_body, MemStream& o_message)
{
    o_message.Reset();
    const uLong l_length = static_cast<uLong>(i_body.GetWriteIndex());
    // Twice the body and 12 bytes is the room we give; compressBound covers the empty body too.
    uLongf l_room = std::max<uLong>(2 * l_length + 12, compressBound(l_length));
    std::unique_ptr<Bytef[]> lp_out(new (std::nothrow) Bytef[l_room]);
    if (!lp_out)
        return false;
    if (compress2(lp_out.get(), &l_room, reinterpret_cast<const Bytef*>(i_body.GetBuffer()), l_length, kLevel) != Z_OK)
        return false;
    o_message.Write(i_code);
    o_message.WriteBuffer(lp_out.get(), l_room);
    return true;
}

CompressedBody::InflateResult CompressedBody::Inflate(MemStream& io_message, MemStream& o_body, qint64 i_maxLength)
{
    o_body.Reset();
    const qint64 l_inLength = io_message.GetPendingReadLength();
    // Peer frames are far below this; a longer input is no body of ours.
    if (l_inLength > kMaxInput)
        return InflateResult::TooLarge;
    z_stream l_stream = {};
    if (inflateInit(&l_stream) != Z_OK)
        return InflateResult::OutOfMemory;
    l_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(io_message.GetReadBuffer()));
    l_stream.avail_in = static_cast<uInt>(l_inLength);

    InflateResult l_result = InflateResult::Corrupt;
    try {
        std::unique_ptr<Bytef[]> lp_chunk(new Bytef[kOutputChunk]);
        for (;;) {
            l_stream.next_out = lp_chunk.get();
            l_stream.avail_out = kOutputChunk;
            const int l_status = inflate(&l_stream, Z_NO_FLUSH);
            const qint64 l_produced = kOutputChunk - l_stream.avail_out;
            if (o_body.GetWriteIndex() + l_produced > i_maxLength) {
                l_result = InflateResult::TooLarge;
                break;
            }
            o_body.WriteBuffer(lp_chunk.get(), static_cast<size_t>(l_produced));
            if (l_status == Z_STREAM_END) {
                l_result = InflateResult::Inflated;
                break;
            }
            if (l_status == Z_MEM_ERROR) {
                l_result = InflateResult::OutOfMemory;
                break;
            }
            // Z_BUF_ERROR with nothing produced: the stream is cut short.
            if (l_status != Z_OK && !(l_status == Z_BUF_ERROR && l_produced > 0))
                break;
        }
    } catch (const std::bad_alloc&) {
        l_result = InflateResult::OutOfMemory;
    }
    inflateEnd(&l_stream);
    if (l_result != InflateResult::Inflated)
        o_body.Reset();
    return l_result;
}
