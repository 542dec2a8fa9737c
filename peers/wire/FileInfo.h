#pragma once

#include "peers/wire/AttributeMap.h"
#include "store/streams/Persistent.h"

#include <QtGlobal>

#include <string>

// One shared file on the wire: its name (the file name alone in a share list or a folder's
// contents, the whole backslash path in a search result), its size and its attributes.
class FileInfo final : public Persistent
{
public:
    FileInfo() = default;
    FileInfo(std::string i_name, qint64 i_size)
        : m_fileName(std::move(i_name))
        , m_size(i_size)
    {}

    // A record that is a lone 0 byte reads as an empty entry and succeeds.
    bool Read(InputStream& io_stream) override;
    // As Read, but an attribute count above i_maxAttributes is refused before its pairs are read:
    // false, with o_tooMany set.
    bool ReadBounded(InputStream& io_stream, quint32 i_maxAttributes, bool& o_tooMany);
    bool Write(OutputStream& io_stream) const override;

    // By name, bytewise as unsigned bytes (a prefix first), then by size.
    bool operator<(const FileInfo& i_other) const;
    bool operator==(const FileInfo& i_other) const
    {
        return m_fileName == i_other.m_fileName && m_size == i_other.m_size && m_attributes == i_other.m_attributes;
    }

    std::string m_fileName;
    qint64 m_size = 0;
    AttributeMap m_attributes;
};
