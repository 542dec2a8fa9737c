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

bool CompressedBody::CompressTail(const QByteArray& i_bytes, Tail& o_tail)
{
    o_tail = Tail();
    if (i_bytes.isEmpty())
        return false;
    z_stream l_stream = {};
    // Raw deflate: the stream's header and checksum are written with each head.
    if (deflateInit2(&l_stream, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const uLong l_length = static_cast<uLong>(i_bytes.size());
    QByteArray l_out(int(deflateBound(&l_stream, l_length)), Qt::Uninitialized);
    l_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(i_bytes.constData()));
    l_stream.avail_in = static_cast<uInt>(l_length);
    l_stream.next_out = reinterpret_cast<Bytef*>(l_out.data());
    l_stream.avail_out = static_cast<uInt>(l_out.size());
    const int l_status = deflate(&l_stream, Z_FINISH);
    const uLong l_written = l_stream.total_out;
    deflateEnd(&l_stream);
    if (l_status != Z_STREAM_END)
        return false;
    l_out.truncate(int(l_written));
    o_tail.m_deflated = std::move(l_out);
    o_tail.m_adler = quint32(adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(i_bytes.constData()),
                                     static_cast<uInt>(l_length)));
    o_tail.m_length = i_bytes.size();
    return true;
}

bool CompressedBody::BuildWithTail(quint32 i_code, const MemStream& i_head, const Tail& i_tail, MemStream& o_message)
{
    o_message.Reset();
    const qint64 l_head = i_head.GetWriteIndex();
    if (l_head > kMaxHead || i_tail.m_deflated.isEmpty())
        return false;
    const auto* const lp_head = reinterpret_cast<const Bytef*>(i_head.GetBuffer());
    // zlib's header (a 32 KiB window, the default level), then the head as one stored block that is
    // not the last (it ends on a byte, where the tail's blocks begin), its length and its complement.
    const quint8 l_start[] = {0x78,
                              0x9C,
                              0x00,
                              quint8(l_head & 0xFF),
                              quint8(l_head >> 8),
                              quint8(~l_head & 0xFF),
                              quint8((~l_head >> 8) & 0xFF)};
    const uLong l_adler = adler32_combine(adler32(adler32(0, nullptr, 0), lp_head, static_cast<uInt>(l_head)),
                                          i_tail.m_adler, static_cast<z_off_t>(i_tail.m_length));
    const quint8 l_end[] = {quint8(l_adler >> 24), quint8(l_adler >> 16), quint8(l_adler >> 8), quint8(l_adler)};
    o_message.Write(i_code);
    o_message.WriteBuffer(l_start, sizeof(l_start));
    o_message.WriteBuffer(lp_head, size_t(l_head));
    o_message.WriteBuffer(i_tail.m_deflated.constData(), size_t(i_tail.m_deflated.size()));
    o_message.WriteBuffer(l_end, sizeof(l_end));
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
