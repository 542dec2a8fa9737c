/*
 * Carries an extension and its (code, value) pairs to and from a stream as extension, pair count,
 * then pairs, an order both directions must share.
 */
#include "peers/AttributeMap.h"

#include "store/InputStream.h"
#include "store/OutputStream.h"

bool AttributeMap::Read(InputStream& io_stream)
{
    // Locals collect the input, so a failure midway, say at the third of three announced pairs,
    // leaves the members unchanged.
    std::string l_extension;
    if (!io_stream.Read(l_extension))
        return false;
    quint32 l_count = 0;
    if (!StreamOperations::ReadLength(io_stream, l_count))
        return false;
    std::list<Pair> l_attributes;
    // Grows with the pairs that actually arrive, never from the announced count alone.
    for (quint32 l_index = 0; l_index < l_count; ++l_index) {
        Pair l_pair;
        if (!io_stream.Read(l_pair.first) || !io_stream.Read(l_pair.second))
            return false;
        l_attributes.push_back(l_pair);
    }
    m_extension = std::move(l_extension);
    m_attributes = std::move(l_attributes);
    return true;
}

bool AttributeMap::Write(OutputStream& io_stream) const
{
    if (!io_stream.Write(m_extension))
        return false;
    // Read loops by this count, so it must precede the pairs and match their number.
    if (!StreamOperations::WriteLength(io_stream, m_attributes.size(), "attribute list"))
        return false;
    for (const Pair& l_pair : m_attributes) {
        if (!io_stream.Write(l_pair.first) || !io_stream.Write(l_pair.second))
            return false;
    }
    return true;
}
