/*
 * Keeps the bytes, both indices and the allocated size in one shared Buffer, so an operation on
 * one copy acts on all. Data enters through WriteBuffer, or is put at GetWriteBuffer and then
 * counted by AdvanceWriteIndex; ReadBuffer follows behind, and the read index never passes the
 * write index. Growing replaces the array, so pointers handed out earlier are no longer valid
 * after it.
 */
#include "store/streams/MemStream.h"

#include <cstring>
#include <limits>

namespace {

constexpr qint64 kInitialSize = 256;

// Programming errors stop the process in every build, not only in debug
// builds: going on would write past the buffer.
void Require(bool i_condition, const char* ip_assertion)
{
    if (!i_condition)
        qFatal("MemStream: assertion \"%s\" failed", ip_assertion);
}

}

MemStream::MemStream()
    : mp_buffer(std::make_shared<Buffer>())
{
    // Never left at size 0, from which the doubling in WriteBuffer could not grow.
    mp_buffer->mp_data.reset(new char[kInitialSize]);
    mp_buffer->m_bufferSize = kInitialSize;
}

MemStream::~MemStream() = default;

bool MemStream::WriteBuffer(const void* ip_source, size_t i_length)
{
    Buffer& l_buffer = *mp_buffer;
    // A length no buffer could hold is a caller's mistake, not a reason to
    // overflow the size arithmetic below.
    if (i_length >
        static_cast<size_t>(std::numeric_limits<qint64>::max() / 4) - static_cast<size_t>(l_buffer.m_writeIndex))
        return false;
    const qint64 l_needed = l_buffer.m_writeIndex + static_cast<qint64>(i_length);
    // At least one byte stays free after every write.
    if (l_needed >= l_buffer.m_bufferSize) {
        qint64 l_newSize = l_buffer.m_bufferSize;
        // With 250 of 256 bytes written, 6 more make l_needed 256, and the size becomes 512
        // because 256 would leave no byte free.
        while (l_newSize <= l_needed)
            l_newSize *= 2;
        std::unique_ptr<char[]> lp_data(new char[l_newSize]);
        if (l_buffer.m_writeIndex > 0)
            std::memcpy(lp_data.get(), l_buffer.mp_data.get(), static_cast<size_t>(l_buffer.m_writeIndex));
        // This frees the old array, so the copy has to come first and ip_source must not point
        // into this stream.
        l_buffer.mp_data = std::move(lp_data);
        l_buffer.m_bufferSize = l_newSize;
    }
    // memcpy must not be given a null pointer even for 0 bytes, so an empty write may pass one.
    if (i_length > 0)
        std::memcpy(l_buffer.mp_data.get() + l_buffer.m_writeIndex, ip_source, i_length);
    l_buffer.m_writeIndex = l_needed;
    return true;
}

bool MemStream::ReadBuffer(void* op_destination, size_t i_length)
{
    Buffer& l_buffer = *mp_buffer;
    if (i_length > static_cast<size_t>(l_buffer.m_writeIndex - l_buffer.m_readIndex))
        return false;
    if (i_length > 0)
        std::memcpy(op_destination, l_buffer.mp_data.get() + l_buffer.m_readIndex, i_length);
    l_buffer.m_readIndex += static_cast<qint64>(i_length);
    return true;
}

qint64 MemStream::GetPendingReadLength() const
{
    return mp_buffer->m_writeIndex - mp_buffer->m_readIndex;
}

const char* MemStream::GetReadBuffer() const
{
    return mp_buffer->mp_data.get() + mp_buffer->m_readIndex;
}

const char* MemStream::GetBuffer() const
{
    return mp_buffer->mp_data.get();
}

qint64 MemStream::GetBufferLength() const
{
    return mp_buffer->m_writeIndex;
}

qint64 MemStream::GetWriteIndex() const
{
    return mp_buffer->m_writeIndex;
}

qint64 MemStream::GetBufferSize() const
{
    return mp_buffer->m_bufferSize;
}

char* MemStream::GetWriteBuffer()
{
    return mp_buffer->mp_data.get() + mp_buffer->m_writeIndex;
}

// Never grows the buffer: the caller makes room beforehand, and a negative or too large length
// stops the process. Unlike WriteBuffer, it may use up the last free byte.
void MemStream::AdvanceWriteIndex(qint64 i_length)
{
    Require(i_length >= 0 && i_length <= mp_buffer->m_bufferSize - mp_buffer->m_writeIndex,
            "mp_buffer->m_writeIndex <= mp_buffer->m_bufferSize");
    mp_buffer->m_writeIndex += i_length;
}

void MemStream::EnsureBufferCapacity(qint64 i_capacity)
{
    // The old array is dropped without copying, so written bytes would be lost.
    Require(mp_buffer->m_writeIndex == 0, "mp_buffer->m_writeIndex == 0");
    if (mp_buffer->m_bufferSize >= i_capacity)
        return;
    // Nothing has been written, so nothing needs copying.
    mp_buffer->mp_data.reset(new char[i_capacity]);
    mp_buffer->m_bufferSize = i_capacity;
    mp_buffer->m_readIndex = 0;
}

// Allocates exactly i_capacity and leaves both indices alone, so unread bytes stay readable at the
// same position.
void MemStream::Reserve(qint64 i_capacity)
{
    Buffer& l_buffer = *mp_buffer;
    if (l_buffer.m_bufferSize >= i_capacity)
        return;
    std::unique_ptr<char[]> lp_data(new char[i_capacity]);
    if (l_buffer.m_writeIndex > 0)
        std::memcpy(lp_data.get(), l_buffer.mp_data.get(), static_cast<size_t>(l_buffer.m_writeIndex));
    l_buffer.mp_data = std::move(lp_data);
    l_buffer.m_bufferSize = i_capacity;
}

// Empties every copy, since they share the indices; a message still in use elsewhere needs a
// buffer of its own first.
void MemStream::Reset()
{
    mp_buffer->m_readIndex = 0;
    mp_buffer->m_writeIndex = 0;
}
