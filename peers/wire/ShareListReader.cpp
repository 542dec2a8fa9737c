/*
 * Parses folders and their files into a local map while keeping a running estimate of the memory
 * they take. Each entry is priced and counted after it is read and before it goes into its
 * container, and crossing either bound ends the read. Only a complete list is moved to the caller.
 */
#include "peers/wire/ShareListReader.h"

#include "store/streams/InputStream.h"

namespace {

// A node of a std::set or std::map, with what the allocator adds to each block.
constexpr qint64 kNodeOverhead = 4 * sizeof(void*) + 16;
// Charged once for each separate heap block, on top of its contents.
constexpr qint64 kBlockOverhead = 16;

// Text beyond the string's own inline room takes a block of its own.
qint64 TextCost(const std::string& i_text)
{
    // Text of 15 characters costs nothing extra here, while 20 characters cost 20 + 1 for the
    // terminator + 16 = 37 bytes.
    return i_text.size() < 16 ? 0 : static_cast<qint64>(i_text.size()) + 1 + kBlockOverhead;
}

// The pairs share one block, as large as the vector grew.
qint64 PairsCost(const AttributeMap::Pairs& i_pairs)
{
    // Capacity rather than size, since unused room in the vector is allocated too.
    return i_pairs.capacity() == 0
               ? 0
               : static_cast<qint64>(i_pairs.capacity() * sizeof(AttributeMap::Pair)) + kBlockOverhead;
}

}

qint64 ShareListReader::FileCost(const FileInfo& i_file)
{
    // sizeof already covers the string and vector objects themselves, so only the blocks they
    // point to are added.
    return static_cast<qint64>(sizeof(FileInfo)) + kNodeOverhead + TextCost(i_file.m_fileName) +
           TextCost(i_file.m_attributes.m_extension) + PairsCost(i_file.m_attributes.m_attributes);
}

qint64 ShareListReader::FolderCost(const std::string& i_path)
{
    // Covers the path and an empty file set; the files in it are charged one by one through
    // FileCost.
    return static_cast<qint64>(sizeof(FileInfoMap::value_type)) + kNodeOverhead + TextCost(i_path);
}

ShareListReader::Result ShareListReader::Read(InputStream& io_stream, FileInfoMap& o_share, Cost& o_cost,
                                              qint64 i_maxEntries, qint64 i_maxParsedBytes)
{
    o_share.clear();
    o_cost = Cost();
    FileInfoMap l_share;
    const auto Count = [&](qint64 i_bytes) {
        ++o_cost.m_entries;
        o_cost.m_bytes += i_bytes;
        // A total equal to a bound still passes. The entry that goes over is already in o_cost
        // when the read stops.
        return o_cost.m_entries <= i_maxEntries && o_cost.m_bytes <= i_maxParsedBytes;
    };

    quint32 l_folderCount = 0;
    if (!StreamOperations::ReadLength(io_stream, l_folderCount))
        return Result::Malformed;
    for (quint32 l_folderIndex = 0; l_folderIndex < l_folderCount; ++l_folderIndex) {
        std::string l_path;
        quint32 l_fileCount = 0;
        if (!io_stream.Read(l_path) || !StreamOperations::ReadLength(io_stream, l_fileCount))
            return Result::Malformed;
        if (!Count(FolderCost(l_path)))
            return Result::TooLarge;
        std::set<FileInfo> l_files;
        // Nothing is reserved from the announced count, so a huge count takes no memory until
        // records really arrive.
        for (quint32 l_fileIndex = 0; l_fileIndex < l_fileCount; ++l_fileIndex) {
            FileInfo l_file;
            if (!io_stream.Read(l_file))
                return Result::Malformed;
            if (!Count(FileCost(l_file)))
                return Result::TooLarge;
            l_files.insert(std::move(l_file));
        }
        l_share.insert_or_assign(std::move(l_path), std::move(l_files));
    }
    o_share = std::move(l_share);
    return Result::Read;
}
