#pragma once

#include "shares/FolderWalkResult.h"
#include "shares/ShareTokenIndex.h"
#include "store/Store.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class SliceBudget;

// Brings the share records in step with the background walks: each walk's folders and files are
// merged in slices between turns of the event loop, a folder's records the walk did not meet are
// removed as it ends, and once the walk is merged whole the folders it no longer lists go, a slice
// at a time. Walks that come while one is merged wait for it; a long walk's parts join it as they
// come. Reads and writes the share records alone; the rest it asks of its owner through Hooks.
class SharedFolderMerge final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SharedFolderMerge)

public:
    using Tokens = ShareTokenIndex::Tokens;
    using Tokenizer = Tokens (*)(const QString& i_lowered);

    // Whose walk it is.
    enum class WalkKind
    {
        Startup,
        // The user's rescan, whose merge counts what it adds and removes.
        Rescan,
        AddedRoot
    };

    // What a merged walk did, as its owner reports it.
    struct Outcome
    {
        WalkKind m_kind = WalkKind::Startup;
        quint64 m_generation = 0;
        int m_filesAdded = 0;
        int m_filesRemoved = 0;
        // The files of the folders it merged.
        int m_filesMerged = 0;
    };

    struct Hooks
    {
        // The budget of one slice.
        std::function<SliceBudget()> m_budget;
        // Whether the root was scanned since the walk of that generation was asked for: that walk no
        // longer speaks for it.
        std::function<bool(const QString& i_root, quint64 i_generation)> m_isRootScannedAfter;
        // A file record met, new or not, in its folder whose tokens are given: for the search index.
        std::function<void(Item* ip_file, Item* ip_folder, const Tokens& i_folderTokens, const QString& i_name)>
            m_fileMet;
        // An MP3 file not analysed yet, by its path.
        std::function<void(const QString& i_path)> m_mp3Required;
        // A walk speaks for the root: found on disk, or missing (or unreadable), its records going.
        std::function<void(const QString& i_root, bool i_found)> m_rootWalked;
        // A walk is merged whole, its state gone; the next waiting walk starts when the owner calls
        // StartNext.
        std::function<void(const Outcome& i_outcome)> m_merged;
    };

    // The records of a folder by their exact name; those a scan meets leave it, and what is left at
    // the end no longer exists on disk.
    struct FolderRecords
    {
        ItemPtr m_folder;
        std::unordered_map<std::string, Item*> m_unmet;
        // A second record of one name, or a record without a name, left by an earlier run: stale too.
        std::vector<Item*> m_extra;
    };

    // Needs the share schema declared.
    SharedFolderMerge(Tokenizer i_tokenize, Hooks i_hooks);
    ~SharedFolderMerge() override;

    // A walk or a part of it, to be merged now or after those before it.
    void Queue(FolderWalkResult i_result, quint64 i_generation, WalkKind i_kind);
    // Merges the next waiting walk, if any and none is being merged.
    void StartNext();
    // Whether a walk is being merged.
    bool IsRunning() const { return mp_state != nullptr; }
    bool HasWaiting() const { return !m_waiting.empty(); }
    // How many files the walk being merged still lists in memory.
    int WalkFilesHeld() const;
    // How many records the merges have gathered from their folders, counting a folder each time.
    int FolderRecordsGathered() const { return m_folderRecordsGathered; }
    // The files of the walk being merged that are in the index, when it is a scan the user asked for.
    qint64 UserScanFilesMerged() const;

    // The steps a synchronous scan shares with the merge. Fills the folder's records by exact name.
    void FillFolderRecords(FolderRecords& io_records) const;
    // Meets the walked file in the folder's records, making its record when new; true when it did.
    bool ProcessFile(const QString& i_folderPath, const FolderWalkResult::File& i_file, FolderRecords& io_records,
                     const Tokens& i_folderTokens);
    // Removes the records the folder's scan did not meet; returns how many.
    static int RemoveStaleFiles(FolderRecords& io_records);

private:
    struct State;
    struct QueuedWalk
    {
        FolderWalkResult m_result;
        // The generation it was asked at: roots scanned later are not its to change.
        quint64 m_generation = 0;
        WalkKind m_kind = WalkKind::Startup;
    };

    void Start();
    void ScheduleSlice();
    // One slice, then the next one scheduled, the merge finished, or the walk's next part awaited.
    void RunSlice();
    // Merges until the slice's time is up; true when the walk is merged whole.
    bool MergeSlice();
    // Removes, until the slice's time is up, what the walk found gone; true when nothing is left.
    bool FinishSlice();
    void Finish();
    bool HasFilesWithoutFolder() const;

    Tokenizer m_tokenize;
    Hooks m_hooks;
    Type* mp_rootType;
    Type* mp_folderType;
    Type* mp_fileType;
    Type* mp_fileNameType;
    Type* mp_fileSizeType;
    Type* mp_isScannedType;
    // The walk being merged, and those waiting behind it.
    std::unique_ptr<State> mp_state;
    std::deque<QueuedWalk> m_waiting;
    int m_folderRecordsGathered = 0;
};
