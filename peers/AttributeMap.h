#pragma once

#include "store/Persistent.h"

#include <QtGlobal>

#include <string>
#include <utility>
#include <list>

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

    bool Read(InputStream& io_stream) override;
    bool Write(OutputStream& io_stream) const override;

    bool operator==(const AttributeMap& i_other) const
    {
        return m_extension == i_other.m_extension && m_attributes == i_other.m_attributes;
    }

    std::string m_extension;
    std::list<Pair> m_attributes;
};
