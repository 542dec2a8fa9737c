#pragma once

#include "store/streams/Stream.h"

#include <QtGlobal>

#include <cstddef>
#include <memory>

// The growable in-memory stream in which every message is built and parsed.
// Copies share one buffer, both indices included: reading through one copy
// advances the read position every copy sees. The sharing is not meant to
// cross threads.
class MemStream final : public Stream
{
public:
    MemStream();
    ~MemStream() override;

    // Appends at the write index, doubling the buffer first when needed.
    bool WriteBuffer(const void* ip_source, size_t i_length) override;
    // Copies and consumes i_length bytes when that many are unread; otherwise
    // consumes nothing and returns false.
    bool ReadBuffer(void* op_destination, size_t i_length) override;

    qint64 GetPendingReadLength() const;
    const char* GetReadBuffer() const;
    const char* GetBuffer() const;
    // Bytes written since the last reset, counted from the start whatever
    // has been read.
    qint64 GetBufferLength() const;
    qint64 GetWriteIndex() const;
    // Bytes allocated.
    qint64 GetBufferSize() const;
    // The first free byte, for reading a socket straight into the stream.
    char* GetWriteBuffer();

    // After i_length bytes were put at GetWriteBuffer().
    void AdvanceWriteIndex(qint64 i_length);
    // On an empty stream only: makes room for a message of known length at
    // once rather than by doubling.
    void EnsureBufferCapacity(qint64 i_capacity);
    // Makes room for i_capacity bytes in all, keeping what is written; never shrinks. For a
    // reader that grows its buffer in steps of its own rather than by doubling.
    void Reserve(qint64 i_capacity);
    // Both indices back to 0; the allocated bytes are kept.
    void Reset();

private:
    struct Buffer
    {
        qint64 m_readIndex = 0;
        qint64 m_writeIndex = 0;
        qint64 m_bufferSize = 0;
        std::unique_ptr<char[]> mp_data;
    };

    std::shared_ptr<Buffer> mp_buffer;
};
