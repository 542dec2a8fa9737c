#pragma once

#include "peers/wire/CompressedBody.h"

#include "peers/wire/FileInfo.h"
#include "peers/wire/FileInfoMap.h"
#include "store/streams/FrameSplitter.h"
#include "store/streams/MemStream.h"

#include <QString>

#include <string>
#include <vector>

class SharedFolderInfo;

// The messages that answer other users out of the shares: a search answer (9), the share list (5)
// and one folder's contents (37), each compressed and cut to what one peer frame holds. They are
// made from copies, so that they can be written and compressed on a worker, away from the store.
class ShareAnswerMessages final
{
public:
    ShareAnswerMessages() = delete;

    static constexpr quint32 kSearchAnswerCode = 9;
    static constexpr quint32 kShareListCode = 5;
    static constexpr quint32 kFolderContentsCode = 37;

    // What a search answer says.
    struct SearchAnswer
    {
        std::string m_ownName;
        quint32 m_token = 0;
        // In path order: a cut answer keeps the first.
        std::vector<FileInfo> m_records;
        bool m_freeSlot = false;
        qint32 m_speed = 0;
        qint32 m_queued = 0;
        // The body's length, foreseen.
        qint64 m_room = 0;
    };

    // A folder's files as its answers write them (the count, the records, the 32-bit 0), written once
    // and shared by every answer about the folder while it is unchanged: only the request number and
    // the folder's name as asked differ from one answer to the next.
    struct FolderFiles
    {
        QByteArray m_bytes;
        size_t m_count = 0;
        // The same compressed once: each answer stores its own head before it, not compressing again.
        CompressedBody::Tail m_deflated;
    };

    // How much of a share list its message holds.
    struct Cut
    {
        size_t m_total = 0;
        size_t m_written = 0;
        bool m_cut = false;
    };

    // The first files in path order; fewer when even those make a message longer than the frame.
    // Empty when not even one fits.
    static MemStream SearchAnswerMessage(const SearchAnswer& i_answer,
                                         quint32 i_frameBytes = FrameSplitter::kMaxFrameLength);
    // The share list, cut to what one frame holds: at most 131,072 folders and files per folder, the
    // last files first. Empty when not even an empty list fits.
    static MemStream ShareListMessage(const FileInfoMap& i_folders, Cut& o_cut,
                                      quint32 i_frameBytes = FrameSplitter::kMaxFrameLength);
    // The contents of one folder; a folder too large for one message is cut, its last files first.
    // Empty when not even that fits.
    static MemStream FolderContentsMessage(quint32 i_req, const QString& i_folder, SharedFolderInfo& io_contents,
                                           quint32 i_frameBytes = FrameSplitter::kMaxFrameLength);
    // The folder's files, at most as many as a peer reads (the last files left out).
    static FolderFiles WriteFolderFiles(SharedFolderInfo& io_contents);
    // The same message as from the records the files were written from, byte for byte.
    static MemStream FolderContentsMessage(quint32 i_req, const QString& i_folder, const FolderFiles& i_files,
                                           quint32 i_frameBytes = FrameSplitter::kMaxFrameLength);
};
