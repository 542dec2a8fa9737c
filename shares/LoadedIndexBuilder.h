#pragma once

#include "shares/ShareTokenIndex.h"
#include "store/Store.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class SliceBudget;

// Fills the search-token index with the shared records a load gave back: built whole on a thread of
// its own from a copy of their texts while the window starts, and taken over when no record changed
// meanwhile; what the build could not do, or what changed since its copy, is indexed in slices
// between turns of the event loop. Reads the share records; writes nothing but the index.
class LoadedIndexBuilder final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LoadedIndexBuilder)

public:
    using Tokens = ShareTokenIndex::Tokens;
    using Tokenizer = Tokens (*)(const QString& i_lowered);

    // What is known when a build comes back.
    struct BuildFacts
    {
        // False when memory ran out.
        bool m_built = false;
        // A file or folder record was added or removed, or a file indexed, since the copy.
        bool m_changedSinceCopy = false;
        // The index held nothing yet.
        bool m_indexEmpty = false;
        size_t m_builtFiles = 0;
        size_t m_copiedFiles = 0;
    };
    // What is done with it.
    struct BuildDecision
    {
        bool m_takeOver = false;
        // The slices look for files not indexed yet.
        bool m_indexInSlices = false;
    };
    static BuildDecision Decide(const BuildFacts& i_facts);

    // i_indexFile adds a file not indexed yet, in its folder whose tokens are given.
    LoadedIndexBuilder(
        ShareTokenIndex& io_index, Tokenizer i_tokenize, std::function<SliceBudget()> i_budget,
        std::function<void(Item* ip_file, Item* ip_folder, const Tokens& i_folderTokens, const QString& i_name)>
            i_indexFile);
    // Stops a build and waits for it.
    ~LoadedIndexBuilder() override;

    // Starts building from a copy of the records' texts, when nothing is indexed or queued yet; true
    // while such a build is under way.
    bool StartBuild();
    // Queues every folder for the slices, which index the files not indexed yet.
    void IndexInSlices();
    bool IsBuilding() const { return m_building; }
    // A file or folder record added or removed, or a file indexed: a build copied before holds what
    // the store no longer does.
    void NoteChange() { ++m_changes; }
    // Stops a build under way and waits for it; its result is dropped.
    void Stop();

private:
    void OnBuilt(std::unique_ptr<ShareTokenIndex> ip_built, size_t i_copiedFiles);
    // Indexes the files not indexed yet, until the slice's time is up; true when every folder is done.
    bool IndexSlice();
    void ScheduleSlice();

    ShareTokenIndex& m_index;
    Tokenizer m_tokenize;
    std::function<SliceBudget()> m_budget;
    std::function<void(Item*, Item*, const Tokens&, const QString&)> m_indexFile;
    Type* mp_folderType;
    Type* mp_fileType;
    Type* mp_fileNameType;
    // The folders being indexed in slices, by value, and the next one.
    std::vector<Value> m_foldersToIndex;
    size_t m_nextFolderToIndex = 0;
    // One build at a time.
    QThreadPool m_pool;
    std::atomic<bool> m_stop{false};
    bool m_building = false;
    quint64 m_changes = 0;
    quint64 m_changesAtCopy = 0;
};
