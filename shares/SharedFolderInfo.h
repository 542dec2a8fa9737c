#pragma once

#include "peers/wire/FileInfo.h"
#include "store/streams/Persistent.h"

#include <set>

// One folder's files in a folder-contents reply: a count, the records in FileInfo order, then a
// 32-bit 0.
class SharedFolderInfo final : public Persistent
{
public:
    // A count above 131,072 fails before any record is read; an equal record is held once.
    bool Read(InputStream& io_stream) override;
    bool Write(OutputStream& io_stream) const override;

    std::set<FileInfo> m_files;
};
