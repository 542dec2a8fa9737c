#pragma once

#include "store/streams/Persistent.h"

#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

// The type and the numeric attributes of one shared file on the wire: an extension ("mp3" or empty
// from us) and (code, value) pairs kept in the order received; a code may repeat.
class AttributeMap final : public Persistent
{
public:
    enum Code : quint32
    {
        kBitrate = 0,
        kLengthSeconds = 1,
        kVariableBitrate = 2
    };
    using Pair = std::pair<quint32, quint32>;
    // Eight bytes a pair, in one block: a file may carry 131,072 of them.
    using Pairs = std::vector<Pair>;

    bool Read(InputStream& io_stream) override;
    // As Read, but a count above i_maxPairs is refused before any pair is read: false, with
    // o_tooMany set and the map unchanged.
    bool ReadBounded(InputStream& io_stream, quint32 i_maxPairs, bool& o_tooMany);
    bool Write(OutputStream& io_stream) const override;

    bool operator==(const AttributeMap& i_other) const
    {
        return m_extension == i_other.m_extension && m_attributes == i_other.m_attributes;
    }

    std::string m_extension;
    Pairs m_attributes;
};
