#pragma once

#include "store/streams/MemStream.h"

#include <QByteArray>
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

    // The end of bodies compressed once to follow many heads (a folder's files after each asker's
    // request number): deflated alone, with what the stream's checksum needs of it.
    struct Tail
    {
        QByteArray m_deflated;
        quint32 m_adler = 1;
        qint64 m_length = 0;
    };
    // Longest head stored before a tail: one stored block.
    static constexpr qint64 kMaxHead = 65535;
    // False (o_tail empty) when zlib fails or there is nothing to compress.
    static bool CompressTail(const QByteArray& i_bytes, Tail& o_tail);
    // The message: the code, then one zlib stream of the head (stored as it is) and the tail (as
    // compressed once), inflating to head and tail. Costs a copy and a checksum of the head, not a
    // compression. False (o_message empty) when the head is longer than kMaxHead or the tail empty.
    static bool BuildWithTail(quint32 i_code, const MemStream& i_head, const Tail& i_tail, MemStream& o_message);
    // Inflates the bytes of the message not yet read (everything after the code) into o_body, at
    // most i_maxLength bytes. On any result but Inflated, o_body is left empty.
    static InflateResult Inflate(MemStream& io_message, MemStream& o_body, qint64 i_maxLength = kMaxInflatedLength);
};
