#pragma once

#include "store/streams/InputStream.h"

#include <QtGlobal>

#include <memory>
#include <vector>

struct z_stream_s;

// Reads a compressed body while it inflates it: only what is read is inflated, so a reader that
// stops early (an answer nobody waits for, a record beyond a bound) never pays for the rest of a
// body that may inflate a thousandfold.
class InflatingStream final : public InputStream
{
    Q_DISABLE_COPY(InflatingStream)

public:
    enum class State
    {
        // More may come.
        Inflating,
        // The zlib stream ended; what is left in the buffer is all there is.
        Ended,
        // Not a zlib stream, or cut short.
        Corrupt,
        // Would inflate beyond the cap.
        TooLarge,
        OutOfMemory
    };

    // The bytes of the message not yet read (everything after the code) are the zlib stream; the
    // message must outlive this stream. No more than i_maxLength bytes are ever inflated.
    InflatingStream(const char* ip_compressed, qint64 i_compressedLength, qint64 i_maxLength);
    ~InflatingStream() override;

    // Inflates until i_length bytes are there; when they cannot be, consumes nothing and returns false.
    bool ReadBuffer(void* op_destination, size_t i_length) override;

    State GetState() const { return m_state; }
    // Bytes inflated so far, read or not.
    qint64 InflatedLength() const { return m_inflated; }

private:
    // Inflates one more piece; false when nothing more can come.
    bool InflateMore();

    std::unique_ptr<z_stream_s> mp_stream;
    qint64 m_maxLength;
    qint64 m_inflated = 0;
    State m_state = State::Inflating;
    // Inflated bytes; those before m_readIndex are read.
    std::vector<char> m_buffer;
    size_t m_readIndex = 0;
};
