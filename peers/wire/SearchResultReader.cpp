/*
 * Parses a counted list of file records into a local vector and hands it over only when the whole
 * list was read within the bounds. Each record is either parsed and offered to the caller's filter
 * or, when the caller wants no more, passed by StepOver. Both ways must consume the same bytes, or
 * the next record would start in the wrong place. Kept files are priced by
 * ShareListReader::FileCost, so the two readers share one estimate.
 */
#include "peers/wire/SearchResultReader.h"

#include "peers/wire/ShareListReader.h"
#include "store/streams/InputStream.h"

#include <algorithm>

SearchResultReader::Result SearchResultReader::Read(InputStream& io_stream,
                                                    const std::function<bool(const FileInfo&)>& i_keep,
                                                    std::vector<FileInfo>& o_files, Cost& o_cost,
                                                    quint32 i_maxAttributesPerFile, qint64 i_maxParsedBytes,
                                                    const std::function<bool()>& i_wantsMore)
{
    o_files.clear();
    o_cost = Cost();
    std::vector<FileInfo> l_files;
    quint32 l_count = 0;
    if (!StreamOperations::ReadLength(io_stream, l_count))
        return Result::Malformed;
    for (quint32 l_index = 0; l_index < l_count; ++l_index) {
        bool l_tooMany = false;
        // An empty function means everything is wanted; otherwise the question is put again before
        // each record.
        if (i_wantsMore && !i_wantsMore()) {
            if (!StepOver(io_stream, i_maxAttributesPerFile, l_tooMany))
                return l_tooMany ? Result::TooLarge : Result::Malformed;
            ++o_cost.m_files;
            continue;
        }
        FileInfo l_file;
        if (!l_file.ReadBounded(io_stream, i_maxAttributesPerFile, l_tooMany))
            return l_tooMany ? Result::TooLarge : Result::Malformed;
        ++o_cost.m_files;
        if (!i_keep(l_file))
            continue;
        o_cost.m_bytes += ShareListReader::FileCost(l_file);
        // The cost is added before the check, so on TooLarge it includes the file that crossed the
        // bound.
        if (o_cost.m_bytes > i_maxParsedBytes)
            return Result::TooLarge;
        l_files.push_back(std::move(l_file));
    }
    o_files = std::move(l_files);
    return Result::Read;
}

bool SearchResultReader::StepOver(InputStream& io_stream, quint32 i_maxAttributes, bool& o_tooMany)
{
    o_tooMany = false;
    char l_scratch[4096];
    const auto Skip = [&](quint64 i_length) {
        while (i_length > 0) {
            // Discards through a fixed buffer, so a long field needs no allocation: 10,000 bytes
            // go as 4096, 4096 and 1808.
            const size_t l_now = size_t(std::min<quint64>(i_length, sizeof(l_scratch)));
            if (!io_stream.ReadBuffer(l_scratch, l_now))
                return false;
            i_length -= l_now;
        }
        return true;
    };
    quint8 l_present = 0;
    if (!io_stream.Read(l_present))
        return false;
    // A zero first byte is the whole record; nothing follows it.
    if (l_present == 0)
        return true;
    quint32 l_length = 0;
    // One skip covers the first string and the 8-byte number behind it.
    if (!StreamOperations::ReadLength(io_stream, l_length) || !Skip(l_length + sizeof(qint64)))
        return false;
    if (!StreamOperations::ReadLength(io_stream, l_length) || !Skip(l_length))
        return false;
    if (!StreamOperations::ReadLength(io_stream, l_length))
        return false;
    if (l_length > i_maxAttributes) {
        o_tooMany = true;
        return false;
    }
    // Each attribute takes 8 bytes, so 16 of them skip 128; the count is widened before
    // multiplying so that it cannot wrap.
    return Skip(quint64(l_length) * 8);
}
