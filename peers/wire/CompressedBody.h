#pragma once

#include "store/streams/MemStream.h"

#include <QtGlobal>

// The zlib stream that carries the body of the share list (5), the search result (9) and the
// folder contents (37) straight after the message code.
class CompressedBody final
{
public:
    CompressedBody() = delete;

    // A small body must not make us hold more than this once inflated.
    static constexpr qint64 kMaxInflatedLength = 64 * 1024 * 1024;

    enum class InflateResult
    {
        Inflated,
        // Not a whole zlib stream: the body reads as empty.
        Corrupt,
        // Would inflate beyond the cap: refused.
        TooLarge,
        OutOfMemory
    };

    // The message: the code, then the body compressed at zlib's default level. False when zlib fails, leaving
    // o_message empty.
    static bool Build(quint32 i_code, const MemStream& i_body, MemStream& o_message);
    // Inflates the bytes of the message not yet read (everything after the code) into o_body, at
    // most i_maxLength bytes. On any result but Inflated, o_body is left empty.
    static InflateResult Inflate(MemStream& io_message, MemStream& o_body, qint64 i_maxLength = kMaxInflatedLength);
};
