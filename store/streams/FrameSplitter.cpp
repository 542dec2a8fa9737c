/*
 * Turns arriving bytes into whole messages in two phases. Feed fills the small header until
 * ReadLength can decode and check the length, then appends message bytes to the body and decodes
 * them in place. Wanted steers both phases for Feed and ReadFrom and falls to 0 once a frame is
 * ready or a length is refused; NextFrame, TakeFrame or Reset must then be called before more is
 * taken.
 */
#include "store/streams/FrameSplitter.h"

#include "store/streams/FrameObfuscation.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Bytes read from a device per step: a frame of any size arrives in bounded pieces.
constexpr qint64 kReadChunk = 16384;

}

FrameSplitter::FrameSplitter(quint32 i_minLength, quint32 i_maxLength)
    : m_minLength(i_minLength)
    , m_maxLength(i_maxLength)
{}

void FrameSplitter::SetLengthLimits(quint32 i_minLength, quint32 i_maxLength)
{
    m_minLength = i_minLength;
    m_maxLength = i_maxLength;
}

qint64 FrameSplitter::Wanted() const
{
    if (m_status != Status::Collecting)
        return 0;
    if (!m_lengthKnown)
        return (m_obfuscated ? 8 : 4) - m_headerBytes;
    return static_cast<qint64>(m_length) - m_body.GetWriteIndex();
}

qint64 FrameSplitter::Feed(const char* ip_bytes, qint64 i_size)
{
    qint64 l_taken = 0;
    while (m_status == Status::Collecting && l_taken < i_size) {
        const qint64 l_count = std::min(Wanted(), i_size - l_taken);
        if (!m_lengthKnown) {
            std::memcpy(m_header + m_headerBytes, ip_bytes + l_taken, static_cast<size_t>(l_count));
            m_headerBytes += static_cast<int>(l_count);
            l_taken += l_count;
            if (Wanted() == 0)
                ReadLength();
            // ReadLength may have refused the length or completed an empty frame, so the status is
            // tested again before a body byte is taken.
            continue;
        }
        // Taken before the write: Apply needs the piece's position in the message to pick the key
        // rotation, as a piece may start inside a group of four.
        const qint64 l_offset = m_body.GetWriteIndex();
        // With this room made, WriteBuffer never has to double the buffer itself.
        GrowBody(l_offset + l_count);
        m_body.WriteBuffer(ip_bytes + l_taken, static_cast<size_t>(l_count));
        if (m_obfuscated)
            FrameObfuscation::Apply(m_key, l_offset, m_body.GetWriteBuffer() - l_count, l_count);
        l_taken += l_count;
        if (Wanted() == 0)
            m_status = Status::FrameReady;
    }
    return l_taken;
}

void FrameSplitter::GrowBody(qint64 i_bytes)
{
    // The stream keeps one byte free after what is written.
    const qint64 l_needed = i_bytes + 1;
    const qint64 l_capacity = m_body.GetBufferSize();
    if (l_needed <= l_capacity)
        return;
    // By half again: a buffer never holds more than half as much again as what arrived, and never
    // more than the frame, while a long frame is copied only a few times on its way.
    const qint64 l_grown = std::max(l_needed, l_capacity + l_capacity / 2);
    // The cap never cuts below l_needed, since Feed asks for at most m_length bytes. When byte 256
    // of a 300-byte frame arrives in a 256-byte buffer, l_grown is 384 and 301 is reserved.
    m_body.Reserve(std::min(l_grown, static_cast<qint64>(m_length) + 1));
}

void FrameSplitter::ReadLength()
{
    m_headerBytes = 0;
    if (m_obfuscated) {
        const quint32 l_key = qFromLittleEndian<quint32>(m_header);
        FrameObfuscation::Apply(l_key, 0, m_header + 4, 4);
        m_length = qFromLittleEndian<quint32>(m_header + 4);
        // The length was the first group of four. Apply rotates once more before the message's
        // first group, which thus gets the key rotated twice.
        m_key = FrameObfuscation::RotateLeft(l_key);
    } else {
        m_length = qFromLittleEndian<quint32>(m_header);
    }
    if (m_length < m_minLength || m_length > m_maxLength) {
        m_status = Status::LengthOutOfRange;
        return;
    }
    m_lengthKnown = true;
    // No body byte will follow to make Feed finish an empty frame.
    if (m_length == 0)
        m_status = Status::FrameReady;
}

qint64 FrameSplitter::ReadFrom(QIODevice& io_device, qint64 i_most)
{
    qint64 l_total = 0;
    char l_chunk[kReadChunk];
    for (;;) {
        const qint64 l_count = std::min({Wanted(), io_device.bytesAvailable(), kReadChunk, i_most - l_total});
        if (l_count <= 0)
            return l_total;
        const qint64 l_read = io_device.read(l_chunk, l_count);
        if (l_read < 0)
            return -1;
        if (l_read == 0)
            return l_total;
        // Feed takes all of l_read, because the request was capped by Wanted; no byte read from
        // the device is lost.
        l_total += Feed(l_chunk, l_read);
    }
}

MemStream FrameSplitter::TakeFrame()
{
    MemStream l_frame = m_body;
    // Copies share one buffer, so m_body needs a new one before NextFrame resets it, or l_frame
    // would be emptied too.
    m_body = MemStream();
    NextFrame();
    return l_frame;
}

void FrameSplitter::NextFrame()
{
    m_status = Status::Collecting;
    m_lengthKnown = false;
    m_headerBytes = 0;
    m_length = 0;
    m_key = 0;
    m_body.Reset();
}

void FrameSplitter::Reset()
{
    NextFrame();
}
