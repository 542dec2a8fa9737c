#pragma once

#include "peers/wire/FileInfoMap.h"

#include <QtGlobal>

class InputStream;

// Reads another user's share list (the folder map of a share-list message) with a bound on what
// the parsed form may cost: entries and bytes. A list inflates to at most 64 MiB, but parsed into
// maps and sets it would take several times that.
class ShareListReader final
{
public:
    ShareListReader() = delete;

    // Folders and files together, and the bytes they take once parsed.
    static constexpr qint64 kMaxEntries = 500000;
    static constexpr qint64 kMaxParsedBytes = 128 * 1024 * 1024;

    enum class Result
    {
        Read,
        // Cut short or a count or string above the wire's limit.
        Malformed,
        // Would cost more than the bounds allow; nothing is kept.
        TooLarge
    };

    struct Cost
    {
        qint64 m_entries = 0;
        qint64 m_bytes = 0;
    };

    // A folder listed twice keeps its last listing and an equal file is held once, but every entry
    // read counts. On any result but Read, o_share is left empty; o_cost says what was read so far.
    static Result Read(InputStream& io_stream, FileInfoMap& o_share, Cost& o_cost, qint64 i_maxEntries = kMaxEntries,
                       qint64 i_maxParsedBytes = kMaxParsedBytes);

    // What one entry costs once parsed, its container's node included.
    static qint64 FileCost(const FileInfo& i_file);
    static qint64 FolderCost(const std::string& i_path);
};
