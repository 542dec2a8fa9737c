/*
 * Inflates a zlib body on demand: ReadBuffer has InflateMore add one piece at a time to the buffer
 * until the requested bytes are there, then copies them out and moves the read index on.
 * InflateMore also settles the state, and once that has left Inflating no more input is taken,
 * though bytes already buffered can still be read. The constructor may itself end in a failed
 * state with no z_stream held, which is why later code checks the state or the pointer before
 * using it.
 */
#include "peers/wire/InflatingStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kPiece = 64 * 1024;
// Peer frames are far below this; a longer input is no body of ours.
constexpr qint64 kMaxInput = 1 << 30;

}

InflatingStream::InflatingStream(const char* ip_compressed, qint64 i_compressedLength, qint64 i_maxLength)
    : mp_stream(new z_stream_s())
    , m_maxLength(i_maxLength)
{
    // Must come before the cast to zlib's uInt below, which would cut a longer length short.
    if (i_compressedLength > kMaxInput) {
        mp_stream.reset();
        m_state = State::TooLarge;
        return;
    }
    // The z_stream was value-initialised, so its allocator pointers are null and zlib uses its
    // default ones.
    if (inflateInit(mp_stream.get()) != Z_OK) {
        // Without a stream the destructor skips inflateEnd, which is only for one that was set up.
        mp_stream.reset();
        m_state = State::OutOfMemory;
        return;
    }
    mp_stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ip_compressed));
    mp_stream->avail_in = static_cast<uInt>(i_compressedLength);
}

InflatingStream::~InflatingStream()
{
    if (mp_stream)
        inflateEnd(mp_stream.get());
}

bool InflatingStream::ReadBuffer(void* op_destination, size_t i_length)
{
    while (m_buffer.size() - m_readIndex < i_length) {
        if (!InflateMore())
            return false;
    }
    // An empty vector's data() may be null, so a zero-length read stays away from memcpy.
    if (i_length > 0)
        std::memcpy(op_destination, m_buffer.data() + m_readIndex, i_length);
    m_readIndex += i_length;
    return true;
}

bool InflatingStream::InflateMore()
{
    if (m_state != State::Inflating)
        return false;
    // What was read goes, so the buffer holds about one piece and the longest field.
    if (m_readIndex > 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_readIndex));
        m_readIndex = 0;
    }
    // With a cap of 100,000 the pieces are 65,536 and 34,464 bytes; the next call finds no room
    // and probes instead.
    const qint64 l_room = std::min<qint64>(qint64(kPiece), m_maxLength - m_inflated);
    if (l_room <= 0) {
        // At the cap: only a stream that ends here may still end well.
        Bytef l_probe = 0;
        mp_stream->next_out = &l_probe;
        mp_stream->avail_out = 1;
        const int l_status = inflate(mp_stream.get(), Z_NO_FLUSH);
        // An untouched probe byte together with the stream's end means the body fitted the cap
        // exactly; one byte more makes it TooLarge.
        m_state = l_status == Z_STREAM_END && mp_stream->avail_out == 1 ? State::Ended : State::TooLarge;
        return false;
    }
    const size_t l_before = m_buffer.size();
    try {
        m_buffer.resize(l_before + size_t(l_room));
    } catch (const std::bad_alloc&) {
        m_state = State::OutOfMemory;
        return false;
    }
    // Taken only after the resize, which may have moved the buffer.
    mp_stream->next_out = reinterpret_cast<Bytef*>(m_buffer.data() + l_before);
    mp_stream->avail_out = static_cast<uInt>(l_room);
    const int l_status = inflate(mp_stream.get(), Z_NO_FLUSH);
    const size_t l_produced = size_t(l_room) - mp_stream->avail_out;
    m_buffer.resize(l_before + l_produced);
    m_inflated += qint64(l_produced);
    if (l_status == Z_STREAM_END)
        m_state = State::Ended;
    else if (l_status == Z_MEM_ERROR)
        m_state = State::OutOfMemory;
    // Z_BUF_ERROR with nothing produced: the input ended before the stream did.
    else if (l_status != Z_OK && !(l_status == Z_BUF_ERROR && l_produced > 0))
        m_state = State::Corrupt;
    // Bytes that arrive along with the end or an error still count as progress, so ReadBuffer
    // checks again whether it has enough.
    return l_produced > 0 || m_state == State::Inflating;
}
