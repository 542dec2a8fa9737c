#pragma once

#include "peers/wire/FileInfo.h"

#include <QtGlobal>

#include <functional>
#include <vector>

class InputStream;

// Reads the file list of another user's answer to our search with a bound on what it may cost:
// the body inflated, the attributes of one file and the bytes the kept files take once parsed.
// An answer inflates to 64 MiB at most, but 131,072 attribute pairs a file would make it hundreds
// of megabytes once parsed, and seconds of the window's time.
class SearchResultReader final
{
public:
    SearchResultReader() = delete;

    // Far beyond what an answer holding its sender's whole share of results would inflate to.
    static constexpr qint64 kMaxInflatedLength = 8 * 1024 * 1024;
    // A client sends a handful (bitrate, length, variable bitrate, a few more).
    static constexpr quint32 kMaxAttributesPerFile = 16;
    static constexpr qint64 kMaxParsedBytes = 4 * 1024 * 1024;

    enum class Result
    {
        Read,
        // Cut short or a count or string above the wire's limit.
        Malformed,
        // A file with too many attributes, or kept files costing too much; nothing is kept.
        TooLarge
    };

    struct Cost
    {
        qint64 m_files = 0;
        qint64 m_bytes = 0;
    };

    // Reads the file count and the files. Each file read is offered to i_keep, and only those it
    // takes are held in o_files: a file not kept costs nothing beyond its reading. Once i_wantsMore
    // says no, the rest are only stepped over (checked for their form, never parsed into a
    // record). On any result but Read, o_files is left empty; o_cost says what was read (files)
    // and kept (bytes) so far.
    static Result Read(InputStream& io_stream, const std::function<bool(const FileInfo&)>& i_keep,
                       std::vector<FileInfo>& o_files, Cost& o_cost,
                       quint32 i_maxAttributesPerFile = kMaxAttributesPerFile,
                       qint64 i_maxParsedBytes = kMaxParsedBytes, const std::function<bool()>& i_wantsMore = {});

private:
    // Reads past one file record as FileInfo would read it; false as FileInfo's read would fail.
    static bool StepOver(InputStream& io_stream, quint32 i_maxAttributes, bool& o_tooMany);
};
