/*
 * Carries one folder's set of files to and from a stream, giving up at the first call that fails.
 */
#include "shares/SharedFolderInfo.h"

#include "store/streams/InputStream.h"
#include "store/streams/OutputStream.h"

bool SharedFolderInfo::Read(InputStream& io_stream)
{
    // Cleared first, so a reused object keeps no old files; a failure part-way leaves the records
    // read so far.
    m_files.clear();
    quint32 l_count = 0;
    if (!StreamOperations::ReadLength(io_stream, l_count))
        return false;
    for (quint32 l_index = 0; l_index < l_count; ++l_index) {
        FileInfo l_file;
        if (!io_stream.Read(l_file))
            return false;
        m_files.insert(std::move(l_file));
    }
    // The trailer has to be there, but any value is accepted.
    quint32 l_trailer = 0;
    return io_stream.Read(l_trailer);
}

bool SharedFolderInfo::Write(OutputStream& io_stream) const
{
    if (!StreamOperations::WriteLength(io_stream, m_files.size(), "folder's file list"))
        return false;
    for (const FileInfo& l_file : m_files) {
        if (!io_stream.Write(l_file))
            return false;
    }
    return io_stream.Write(quint32(0));
}
