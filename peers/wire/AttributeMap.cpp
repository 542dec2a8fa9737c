/*
 * Reads and writes an extension, a pair count and then the pairs, in that order. Read is
 * ReadBounded with the stream's general length limit and drops the reason for a refusal.
 */
#include "peers/wire/AttributeMap.h"

#include "store/streams/InputStream.h"
#include "store/streams/OutputStream.h"

bool AttributeMap::Read(InputStream& io_stream)
{
    bool l_tooMany = false;
    return ReadBounded(io_stream, StreamOperations::kMaxLength, l_tooMany);
}

bool AttributeMap::ReadBounded(InputStream& io_stream, quint32 i_maxPairs, bool& o_tooMany)
{
    o_tooMany = false;
    std::string l_extension;
    if (!io_stream.Read(l_extension))
        return false;
    quint32 l_count = 0;
    if (!StreamOperations::ReadLength(io_stream, l_count))
        return false;
    if (l_count > i_maxPairs) {
        o_tooMany = true;
        return false;
    }
    Pairs l_attributes;
    // Grows with the pairs that actually arrive, never from the announced count alone.
    for (quint32 l_index = 0; l_index < l_count; ++l_index) {
        uchar l_bytes[8];
        // The code comes first, then the value, both little-endian: 00 00 00 00 40 01 00 00 is
        // code 0 (kBitrate) with value 320.
        if (!io_stream.ReadBuffer(l_bytes, sizeof(l_bytes)))
            return false;
        l_attributes.emplace_back(qFromLittleEndian<quint32>(l_bytes), qFromLittleEndian<quint32>(l_bytes + 4));
    }
    // Assigned only once the last pair has arrived, so a failed read leaves the map unchanged,
    // though the stream has moved on.
    m_extension = std::move(l_extension);
    m_attributes = std::move(l_attributes);
    return true;
}

bool AttributeMap::Write(OutputStream& io_stream) const
{
    if (!io_stream.Write(m_extension))
        return false;
    if (!StreamOperations::WriteLength(io_stream, m_attributes.size(), "attribute list"))
        return false;
    for (const Pair& l_pair : m_attributes) {
        if (!io_stream.Write(l_pair.first) || !io_stream.Write(l_pair.second))
            return false;
    }
    return true;
}
