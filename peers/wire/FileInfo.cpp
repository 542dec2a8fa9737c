/*
 * Reads and writes one file record: a presence byte, then name, size and attributes. Unlike an
 * AttributeMap, a record whose read fails after the presence byte is left reset or partly filled,
 * so its contents must not be used.
 */
#include "peers/wire/FileInfo.h"

#include "store/streams/InputStream.h"
#include "store/streams/OutputStream.h"

bool FileInfo::Read(InputStream& io_stream)
{
    bool l_tooMany = false;
    return ReadBounded(io_stream, StreamOperations::kMaxLength, l_tooMany);
}

bool FileInfo::ReadBounded(InputStream& io_stream, quint32 i_maxAttributes, bool& o_tooMany)
{
    o_tooMany = false;
    quint8 l_present = 0;
    if (!io_stream.Read(l_present))
        return false;
    // An absent record is an empty entry, never what this record held before.
    *this = FileInfo();
    if (l_present == 0)
        return true;
    return io_stream.Read(m_fileName) && io_stream.Read(m_size) &&
           m_attributes.ReadBounded(io_stream, i_maxAttributes, o_tooMany);
}

bool FileInfo::Write(OutputStream& io_stream) const
{
    return io_stream.Write(quint8(1)) && io_stream.Write(m_fileName) && io_stream.Write(m_size) &&
           io_stream.Write(m_attributes);
}

bool FileInfo::operator<(const FileInfo& i_other) const
{
    // std::string compares through char_traits<char>, which orders as unsigned bytes.
    const int l_names = m_fileName.compare(i_other.m_fileName);
    if (l_names != 0)
        return l_names < 0;
    // Attributes play no part in the order, so a std::set keeps just one of two files with equal
    // name and size, even where operator== tells them apart.
    return m_size < i_other.m_size;
}
