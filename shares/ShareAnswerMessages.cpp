/*
 * Builds the compressed answers to searches, share list requests and folder requests, each within
 * a given frame size. The length is known only after compression, so a message is built whole,
 * measured, and built again from about half as many files when it is too long. An empty stream
 * means that no cut was enough. Folder answers have a quicker way: WriteFolderFiles prepares the
 * compressed files once, and later answers put their own head before them.
 */
#include "shares/ShareAnswerMessages.h"

#include "peers/wire/CompressedBody.h"
#include "shares/SharedFolderInfo.h"
#include "store/streams/StreamOperations.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// Whether a finished message fits the frame a peer accepts.
bool FitsFrame(const MemStream& i_message, quint32 i_frameBytes)
{
    // An empty stream marks failure, so it does not count as a message that fits.
    return i_message.GetWriteIndex() > 0 && i_message.GetWriteIndex() <= i_frameBytes;
}

}

MemStream ShareAnswerMessages::SearchAnswerMessage(const SearchAnswer& i_answer, quint32 i_frameBytes)
{
    size_t l_limit = i_answer.m_records.size();
    MemStream l_message;
    for (;;) {
        MemStream l_body;
        l_body.Reserve(i_answer.m_room);
        l_body.Write(i_answer.m_ownName);
        l_body.Write(i_answer.m_token);
        // The count stands before the records and must equal the number written, so each shorter
        // try starts a new body.
        l_body.Write(quint32(l_limit));
        bool l_complete = true;
        for (size_t l_index = 0; l_index < l_limit && l_complete; ++l_index)
            l_complete = l_body.Write(i_answer.m_records[l_index]);
        l_body.Write(i_answer.m_freeSlot);
        l_body.Write(i_answer.m_speed);
        l_body.Write(i_answer.m_queued);
        l_body.Write(quint32(0));
        if (l_complete && CompressedBody::Build(kSearchAnswerCode, l_body, l_message) &&
            FitsFrame(l_message, i_frameBytes))
            return l_message;
        // 100 records are tried as 100, 50, 25, 12, 6, 3 and 1; an answer that had no records is
        // tried once.
        if (l_limit <= 1)
            return MemStream();
        l_limit /= 2;
    }
}

MemStream ShareAnswerMessages::ShareListMessage(const FileInfoMap& i_folders, Cut& o_cut, quint32 i_frameBytes)
{
    // A peer reads at most 131,072 folders and files per folder, in one frame: what lies beyond is
    // left out, the last files first.
    o_cut = Cut();
    // Counts only the files a folder may list, so files beyond that limit do not show up as a cut
    // in o_cut.
    for (const auto& l_folder : i_folders)
        o_cut.m_total += std::min<size_t>(l_folder.second.size(), StreamOperations::kMaxLength);
    size_t l_budget = o_cut.m_total;
    MemStream l_message;
    for (;;) {
        // The folders that the budget reaches, each with its files up to the budget.
        std::vector<std::pair<const FileInfoMap::value_type*, size_t>> l_chosen;
        size_t l_left = l_budget;
        // With a budget of 5, folders of 3, 0 and 4 files give 3, 0 and 2. Halved to 2, the first
        // gives 2, the empty folder is still listed, and the third ends the list.
        for (const auto& l_folder : i_folders) {
            if (l_chosen.size() == StreamOperations::kMaxLength)
                break;
            const size_t l_files = std::min({l_folder.second.size(), size_t(StreamOperations::kMaxLength), l_left});
            // A folder that has files but gets none is left out along with those after it, rather
            // than shown as empty.
            if (l_files == 0 && !l_folder.second.empty())
                break;
            l_chosen.emplace_back(&l_folder, l_files);
            l_left -= l_files;
        }
        MemStream l_body;
        l_body.Write(quint32(l_chosen.size()));
        for (const auto& l_entry : l_chosen) {
            l_body.Write(l_entry.first->first);
            l_body.Write(quint32(l_entry.second));
            size_t l_count = 0;
            for (const FileInfo& l_file : l_entry.first->second) {
                if (l_count++ == l_entry.second)
                    break;
                l_body.Write(l_file);
            }
        }
        l_body.Write(quint32(0));
        o_cut.m_written = l_budget - l_left;
        // Left-out folders may all be empty and so not change the file counts; the number of
        // folders is therefore checked as well.
        o_cut.m_cut = o_cut.m_written < o_cut.m_total || i_folders.size() > StreamOperations::kMaxLength;
        if (CompressedBody::Build(kShareListCode, l_body, l_message) && FitsFrame(l_message, i_frameBytes))
            return l_message;
        // A budget of 0 has still been tried once, with just the empty folders that come before
        // the first one with files.
        if (l_budget == 0)
            return MemStream();
        l_budget /= 2;
    }
}

namespace {

void KeepWhatAPeerReads(SharedFolderInfo& io_contents)
{
    while (io_contents.m_files.size() > StreamOperations::kMaxLength)
        io_contents.m_files.erase(std::prev(io_contents.m_files.end()));
}

}

// Trims the caller's io_contents as well, so that m_count agrees with the count written into the
// bytes.
ShareAnswerMessages::FolderFiles ShareAnswerMessages::WriteFolderFiles(SharedFolderInfo& io_contents)
{
    KeepWhatAPeerReads(io_contents);
    MemStream l_written;
    FolderFiles l_files;
    // The result without bytes tells FolderContentsMessage that there is nothing to send.
    if (!l_written.Write(io_contents))
        return l_files;
    l_files.m_bytes = QByteArray(l_written.GetBuffer(), int(l_written.GetWriteIndex()));
    l_files.m_count = io_contents.m_files.size();
    CompressedBody::CompressTail(l_files.m_bytes, l_files.m_deflated);
    return l_files;
}

MemStream ShareAnswerMessages::FolderContentsMessage(quint32 i_req, const QString& i_folder, const FolderFiles& i_files,
                                                     quint32 i_frameBytes)
{
    MemStream l_body;
    MemStream l_message;
    // The head: the request number, the folder asked for, a count of one folder, and that folder's
    // name again. The files follow it directly.
    const bool l_written = !i_files.m_bytes.isEmpty() && l_body.Write(i_req) && l_body.Write(i_folder) &&
                           l_body.Write(quint32(1)) && l_body.Write(i_folder);
    if (!l_written)
        return MemStream();
    // Asked again and again under new numbers, the folder's files are compressed once.
    if (CompressedBody::BuildWithTail(kFolderContentsCode, l_body, i_files.m_deflated, l_message) &&
        FitsFrame(l_message, i_frameBytes))
        return l_message;
    // The body so far holds just the head; with the files added, it is compressed as one piece,
    // which may come out shorter than a head joined to files compressed apart.
    l_body.WriteBuffer(i_files.m_bytes.constData(), size_t(i_files.m_bytes.size()));
    if (CompressedBody::Build(kFolderContentsCode, l_body, l_message) && FitsFrame(l_message, i_frameBytes))
        return l_message;
    // Longer than a frame, as hardly any folder is: cut from the records, read back.
    MemStream l_records;
    // The shared bytes stay whole for other answers; the cutting is done on records read into a
    // local copy.
    l_records.WriteBuffer(i_files.m_bytes.constData(), size_t(i_files.m_bytes.size()));
    SharedFolderInfo l_contents;
    if (!l_records.Read(l_contents))
        return MemStream();
    return FolderContentsMessage(i_req, i_folder, l_contents, i_frameBytes);
}

// Shortens io_contents itself while it looks for a size that fits, so the caller's records may be
// fewer afterwards, or none.
MemStream ShareAnswerMessages::FolderContentsMessage(quint32 i_req, const QString& i_folder,
                                                     SharedFolderInfo& io_contents, quint32 i_frameBytes)
{
    MemStream l_message;
    for (;;) {
        KeepWhatAPeerReads(io_contents);
        MemStream l_body;
        const bool l_written = l_body.Write(i_req) && l_body.Write(i_folder) && l_body.Write(quint32(1)) &&
                               l_body.Write(i_folder) && l_body.Write(io_contents);
        if (l_written && CompressedBody::Build(kFolderContentsCode, l_body, l_message) &&
            FitsFrame(l_message, i_frameBytes))
            return l_message;
        // Stops after the folder has been tried without files, or when the body could not be
        // written, which is not tried again with fewer files.
        if (!l_written || io_contents.m_files.empty())
            return MemStream();
        // Keeps the first half, rounded down: 5 files become 2, then 1, then 0.
        auto l_cut = io_contents.m_files.begin();
        std::advance(l_cut, io_contents.m_files.size() / 2);
        io_contents.m_files.erase(l_cut, io_contents.m_files.end());
    }
}
