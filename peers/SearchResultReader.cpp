/*
 * Reads a counted list of files, keeping those i_keep accepts, and stops at the first file that
 * cannot be read or that passes a bound. The files reach o_files only when the whole list was
 * read, while o_cost tells what was spent even on failure.
 */
#include "peers/SearchResultReader.h"

#include "peers/ShareListReader.h"
#include "store/InputStream.h"

SearchResultReader::Result SearchResultReader::Read(InputStream& io_stream,
                                                    const std::function<bool(const FileInfo&)>& i_keep,
                                                    std::vector<FileInfo>& o_files, Cost& o_cost,
                                                    quint32 i_maxAttributesPerFile, qint64 i_maxParsedBytes)
{
    o_files.clear();
    o_cost = Cost();
    std::vector<FileInfo> l_files;
    quint32 l_count = 0;
    if (!StreamOperations::ReadLength(io_stream, l_count))
        return Result::Malformed;
    for (quint32 l_index = 0; l_index < l_count; ++l_index) {
        FileInfo l_file;
        bool l_tooMany = false;
        if (!l_file.ReadBounded(io_stream, i_maxAttributesPerFile, l_tooMany))
            return l_tooMany ? Result::TooLarge : Result::Malformed;
        // Counted before the check, so rejected files show in m_files though they add nothing to
        // m_bytes.
        ++o_cost.m_files;
        if (!i_keep(l_file))
            continue;
        o_cost.m_bytes += ShareListReader::FileCost(l_file);
        if (o_cost.m_bytes > i_maxParsedBytes)
            return Result::TooLarge;
        l_files.push_back(std::move(l_file));
    }
    o_files = std::move(l_files);
    return Result::Read;
}
