#include "shares/SharedFolderMerge.h"

#include "store/Log.h"
#include "store/base/SliceBudget.h"
#include "store/graph/TypeSnapshot.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString kSharedArea = QStringLiteral("Shared");
const QString kProfilingArea = QStringLiteral("Profiling");

QString JoinPath(const QString& i_folder, const QString& i_name)
{
    return i_folder.endsWith(QLatin1Char('/')) ? i_folder + i_name : i_folder + QLatin1Char('/') + i_name;
}

}

// Where the merge of one walk has got to. Nothing here points into the store: between slices
// anything may be removed, so each slice looks its records up again.
struct SharedFolderMerge::State
{
    FolderWalkResult m_walk;
    int m_root = 0;
    int m_folder = 0;
    int m_file = 0;
    // The roots this walk speaks for: only their folders may go for not having been listed.
    QStringList m_coveredRoots;
    // The records of the folder a slice stopped inside, for the next slice to go on with rather than
    // gather a large folder's records once per slice. The operation keeps them allocated meanwhile.
    std::unique_ptr<FolderRecords> mp_folderRecords;
    std::unique_ptr<Data::Operation> mp_folderRecordsHeld;
    // Everything handed over so far is merged, and the walk is still going.
    bool m_caughtUp = false;
    // The walk is merged whole and the next turn finishes it.
    bool m_finishQueued = false;
    // Finishing runs over turns of its own. What it walks was taken when it began, and the operation
    // keeps those records allocated until it ends, whatever is removed meanwhile. Each is read a
    // record at a time, so no turn lists or sorts a million at once; the one being finished stays
    // when a turn ends inside it.
    std::unique_ptr<Data::Operation> mp_finishing;
    TypeSnapshot m_finishFolders;
    Item* mp_finishFolder = nullptr;
    TypeSnapshot m_finishFiles;
    Item* mp_finishFile = nullptr;
    bool m_filesTaken = false;
    quint64 m_generation = 0;
    WalkKind m_kind = WalkKind::Startup;
    // What the merge added and removed, as the user's rescan reports it.
    int m_filesAdded = 0;
    int m_filesRemoved = 0;
    // The files of the folders merged whole, for the progress shown while the user waits.
    int m_filesMerged = 0;
};

SharedFolderMerge::SharedFolderMerge(Tokenizer i_tokenize, Hooks i_hooks)
    : m_tokenize(i_tokenize)
    , m_hooks(std::move(i_hooks))
    , mp_rootType(d["shared_folder"])
    , mp_folderType(d["shared_file_folder"])
    , mp_fileType(d["shared_file"])
    , mp_fileNameType(d["shared_file_name"])
    , mp_fileSizeType(d["shared_file_size"])
    , mp_isScannedType(d["is_scanned"])
{}

SharedFolderMerge::~SharedFolderMerge() = default;

void SharedFolderMerge::Queue(FolderWalkResult i_result, quint64 i_generation, WalkKind i_kind)
{
    // A part of a walk still going joins the walk it continues, the latest from the same walker: the
    // one being merged, or one waiting. The walkers' parts may come interleaved.
    FolderWalkResult* lp_open = nullptr;
    bool l_intoMerge = false;
    const auto l_latest = std::find_if(m_waiting.rbegin(), m_waiting.rend(),
                                       [i_kind](const QueuedWalk& i_walk) { return i_walk.m_kind == i_kind; });
    if (l_latest != m_waiting.rend()) {
        if (!l_latest->m_result.m_complete)
            lp_open = &l_latest->m_result;
    } else if (mp_state && mp_state->m_kind == i_kind && !mp_state->m_walk.m_complete) {
        lp_open = &mp_state->m_walk;
        l_intoMerge = true;
    }
    if (lp_open) {
        lp_open->m_roots.append(i_result.m_roots);
        lp_open->m_complete = i_result.m_complete;
        if (l_intoMerge && mp_state->m_caughtUp) {
            mp_state->m_caughtUp = false;
            ScheduleSlice();
        }
        return;
    }
    m_waiting.push_back({std::move(i_result), i_generation, i_kind});
    if (!mp_state)
        Start();
}

void SharedFolderMerge::StartNext()
{
    if (!mp_state && !m_waiting.empty())
        Start();
}

void SharedFolderMerge::Start()
{
    QueuedWalk& l_next = m_waiting.front();
    // The profiling lines tell the start-up walk's merge; a rescan's is told by its report.
    if (l_next.m_kind == WalkKind::Startup)
        Log(kProfilingArea, 1, QStringLiteral("OnFoldersRescanned begin"));
    mp_state.reset(new State);
    mp_state->m_walk = std::move(l_next.m_result);
    mp_state->m_generation = l_next.m_generation;
    mp_state->m_kind = l_next.m_kind;
    m_waiting.pop_front();
    RunSlice();
}

void SharedFolderMerge::ScheduleSlice()
{
    // Queued, so that input and paint events waiting meanwhile are handled first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (mp_state)
                RunSlice();
        },
        Qt::QueuedConnection);
}

void SharedFolderMerge::RunSlice()
{
    if (!mp_state->mp_finishing) {
        const bool l_merged = MergeSlice();
        if (!l_merged) {
            ScheduleSlice();
            return;
        }
        if (!mp_state->m_walk.m_complete) {
            mp_state->m_caughtUp = true;  // the walk's next part schedules the next slice
            return;
        }
        if (!mp_state->m_finishQueued && !mp_state->m_walk.m_roots.isEmpty()) {
            // Finishing walks every folder and file record once more: turns of its own.
            mp_state->m_finishQueued = true;
            ScheduleSlice();
            return;
        }
        mp_state->mp_finishing.reset(new Data::Operation(&d));
        mp_state->m_finishFolders.Take(mp_folderType);
    }
    if (FinishSlice())
        Finish();
    else
        ScheduleSlice();
}

int SharedFolderMerge::WalkFilesHeld() const
{
    int l_files = 0;
    if (mp_state) {
        for (const FolderWalkResult::Root& l_root : mp_state->m_walk.m_roots) {
            for (const FolderWalkResult::Folder& l_folder : l_root.m_folders)
                l_files += l_folder.m_files.size();
        }
    }
    return l_files;
}

qint64 SharedFolderMerge::UserScanFilesMerged() const
{
    if (!mp_state || mp_state->m_kind == WalkKind::Startup)
        return 0;
    return qint64(mp_state->m_filesMerged) + mp_state->m_file;
}

bool SharedFolderMerge::MergeSlice()
{
    SliceBudget l_budget = m_hooks.m_budget();
    State& l_state = *mp_state;
    // Held for the slice, so that nothing removed meanwhile is freed before it ends.
    Data::Operation l_operation(&d);
    const ItemPtr l_mark = mp_isScannedType->GetGlobalNullItem();
    // A root left part-way, rescanned or unshared since, leaves no position behind for the next.
    for (; l_state.m_root < l_state.m_walk.m_roots.size(); ++l_state.m_root, l_state.m_folder = 0, l_state.m_file = 0) {
        FolderWalkResult::Root& l_walkedRoot = l_state.m_walk.m_roots[l_state.m_root];
        const ItemPtr l_root = mp_rootType->HasItem(Value(l_walkedRoot.m_path));
        const bool l_starting = l_state.m_folder == 0 && l_state.m_file == 0;
        const bool l_scannedSince = m_hooks.m_isRootScannedAfter(l_walkedRoot.m_path, l_state.m_generation);
        if (l_root.IsNull() || l_scannedSince) {
            l_state.mp_folderRecords.reset();
            l_state.mp_folderRecordsHeld.reset();
        }
        if (l_root.IsNull()) {
            l_state.m_coveredRoots.removeAll(l_walkedRoot.m_path);
            continue;
        }
        // Rescanned since the walk, perhaps between two slices: the walk no longer speaks for it.
        if (l_scannedSince) {
            l_state.m_coveredRoots.removeAll(l_walkedRoot.m_path);
            continue;
        }
        if (l_starting) {
            // A root missing or unreadable is covered with no folder listed: its records go at the
            // finish, so that nobody is offered files that cannot be sent. The root itself stays,
            // and a walk that finds it back lists its files again.
            if (!l_walkedRoot.m_available)
                Log(kSharedArea, 1,
                    QStringLiteral("Shared folder %1 is missing or unreadable; its files are not shared until it is "
                                   "back and the shares are rescanned")
                        .arg(l_walkedRoot.m_path));
            l_state.m_coveredRoots.append(l_walkedRoot.m_path);
            if (m_hooks.m_rootWalked)
                m_hooks.m_rootWalked(l_walkedRoot.m_path, l_walkedRoot.m_available);
        }
        if (!l_walkedRoot.m_available)
            continue;
        for (; l_state.m_folder < l_walkedRoot.m_folders.size(); ++l_state.m_folder, l_state.m_file = 0) {
            FolderWalkResult::Folder& l_walkedFolder = l_walkedRoot.m_folders[l_state.m_folder];
            // Resuming inside a folder: its records are those the slice that began it gathered, unless
            // the folder's record went meanwhile. Its new record has none of the files met so far: the
            // folder starts over, so that they are met on it again.
            if (l_state.mp_folderRecords && l_state.mp_folderRecords->m_folder.GetItem()->IsRemoved()) {
                l_state.mp_folderRecords.reset();
                l_state.m_file = 0;
            }
            if (!l_state.mp_folderRecords) {
                l_state.mp_folderRecords.reset(new FolderRecords);
                FolderRecords& l_gathered = *l_state.mp_folderRecords;
                l_gathered.m_folder = mp_folderType->NewItem(Value(l_walkedFolder.m_path));
                l_gathered.m_folder += l_root;
                l_gathered.m_folder += l_mark;
                FillFolderRecords(l_gathered);
                m_folderRecordsGathered += int(l_gathered.m_unmet.size() + l_gathered.m_extra.size());
            }
            FolderRecords& l_records = *l_state.mp_folderRecords;
            const Tokens l_folderTokens = m_tokenize(l_walkedFolder.m_path.toLower());
            for (; l_state.m_file < l_walkedFolder.m_files.size(); ++l_state.m_file) {
                if (!l_budget.Spend()) {
                    if (!l_state.mp_folderRecordsHeld)
                        l_state.mp_folderRecordsHeld.reset(new Data::Operation(&d));
                    return false;
                }
                if (ProcessFile(l_walkedFolder.m_path, l_walkedFolder.m_files.at(l_state.m_file), l_records,
                                l_folderTokens))
                    ++l_state.m_filesAdded;
            }
            // Records removed by others since an earlier slice are gone already.
            for (auto l_unmet = l_records.m_unmet.begin(); l_unmet != l_records.m_unmet.end();)
                l_unmet = l_unmet->second->IsRemoved() ? l_records.m_unmet.erase(l_unmet) : std::next(l_unmet);
            l_records.m_extra.erase(std::remove_if(l_records.m_extra.begin(), l_records.m_extra.end(),
                                                   [](const Item* ip_file) { return ip_file->IsRemoved(); }),
                                    l_records.m_extra.end());
            l_state.m_filesRemoved += RemoveStaleFiles(l_records);
            l_state.m_filesMerged += l_walkedFolder.m_files.size();
            l_state.mp_folderRecords.reset();
            l_state.mp_folderRecordsHeld.reset();
            // A merged folder's list goes now: freeing a million names at the end would take a turn.
            QVector<FolderWalkResult::File>().swap(l_walkedFolder.m_files);
        }
    }
    return true;
}

bool SharedFolderMerge::FinishSlice()
{
    SliceBudget l_budget = m_hooks.m_budget();
    State& l_state = *mp_state;
    Item* const lp_mark = mp_isScannedType->GetGlobalNullItem().GetItem();
    // Taken again at every slice: a root may have been rescanned or removed since the last one.
    ItemSet l_coveredRoots;
    for (const QString& l_path : qAsConst(l_state.m_coveredRoots)) {
        if (!m_hooks.m_isRootScannedAfter(l_path, l_state.m_generation))
            l_coveredRoots.Insert(mp_rootType->HasItem(Value(l_path)));
    }
    // A folder that the walk did not list goes when it hangs under no root any more, or only under
    // roots this walk covered; its files go first, a few at a time. A folder listed loses its mark.
    // Folders made since finishing began were not listed by this walk nor marked by it: they stay.
    for (;; l_state.mp_finishFolder = nullptr) {
        if (!l_state.mp_finishFolder)
            l_state.mp_finishFolder = l_state.m_finishFolders.Next();
        Item* const lp_folder = l_state.mp_finishFolder;
        if (!lp_folder)
            break;
        if (!l_budget.Spend())
            return false;
        if (lp_folder->IsRemoved())
            continue;
        if (lp_folder->IsConnectedTo(lp_mark)) {
            ItemPtr(lp_folder).Disconnect(ItemPtr(lp_mark));
            continue;
        }
        const ItemSet l_roots = ItemPtr(lp_folder).GetItems("shared_folder");
        if (l_roots.Common(l_coveredRoots).Size() != l_roots.Size())
            continue;
        while (Item* const lp_file = lp_folder->FirstConnected(mp_fileType)) {
            ItemPtr(lp_file).Remove();
            ++l_state.m_filesRemoved;
            if (!l_budget.Spend())
                return false;
        }
        ItemPtr(lp_folder).Remove();
    }
    // Records that lost their folder are rare (an older data file leaves them): only when the
    // folders do not hold every record are the records walked.
    if (!l_state.m_filesTaken) {
        l_state.m_filesTaken = true;
        if (HasFilesWithoutFolder())
            l_state.m_finishFiles.Take(mp_fileType);
    }
    for (;; l_state.mp_finishFile = nullptr) {
        if (!l_state.mp_finishFile)
            l_state.mp_finishFile = l_state.m_finishFiles.Next();
        Item* const lp_file = l_state.mp_finishFile;
        if (!lp_file)
            break;
        if (!l_budget.Spend())
            return false;
        if (!lp_file->IsRemoved() && lp_file->ConnectedCount(mp_folderType) == 0) {
            ItemPtr(lp_file).Remove();
            ++l_state.m_filesRemoved;
        }
    }
    return true;
}

void SharedFolderMerge::Finish()
{
    Outcome l_outcome;
    l_outcome.m_kind = mp_state->m_kind;
    l_outcome.m_generation = mp_state->m_generation;
    l_outcome.m_filesAdded = mp_state->m_filesAdded;
    l_outcome.m_filesRemoved = mp_state->m_filesRemoved;
    l_outcome.m_filesMerged = mp_state->m_filesMerged;
    // Ends the finishing's operation, which frees what it removed.
    mp_state.reset();
    if (m_hooks.m_merged)
        m_hooks.m_merged(l_outcome);
    else
        StartNext();
}

bool SharedFolderMerge::HasFilesWithoutFolder() const
{
    // A record has one folder at most: the folders' counts add up to the records that have one. A
    // sum: the folders need no sort.
    std::vector<Item*> l_folders;
    mp_folderType->GetItemListInAnyOrder(l_folders);
    size_t l_withFolder = 0;
    for (const Item* const lp_folder : l_folders)
        l_withFolder += lp_folder->ConnectedCount(mp_fileType);
    return l_withFolder != mp_fileType->ItemCount();
}

void SharedFolderMerge::FillFolderRecords(FolderRecords& io_records) const
{
    for (const ItemPtr l_file : io_records.m_folder.GetItem()->ConnectedItems(mp_fileType)) {
        Item* const lp_name = l_file.GetItem()->FirstConnected(mp_fileNameType);
        if (!lp_name || !io_records.m_unmet.emplace(lp_name->GetValue().Bytes(), l_file.GetItem()).second)
            io_records.m_extra.push_back(l_file.GetItem());
    }
}

bool SharedFolderMerge::ProcessFile(const QString& i_folderPath, const FolderWalkResult::File& i_file,
                                    FolderRecords& io_records, const Tokens& i_folderTokens)
{
    const QByteArray l_nameBytes = i_file.m_name.toUtf8();
    const std::string l_name(l_nameBytes.constData(), size_t(l_nameBytes.size()));
    ItemPtr l_file;
    bool l_added = false;
    auto l_known = io_records.m_unmet.find(l_name);
    // A record kept from an earlier slice of a merge may have been removed since.
    if (l_known != io_records.m_unmet.end() && l_known->second->IsRemoved()) {
        io_records.m_unmet.erase(l_known);
        l_known = io_records.m_unmet.end();
    }
    if (l_known != io_records.m_unmet.end()) {
        l_file = ItemPtr(l_known->second);
        io_records.m_unmet.erase(l_known);
        // A file of unchanged size counts as unchanged, content and all.
        const Item* const lp_size = l_file.GetItem()->FirstConnected(mp_fileSizeType);
        if (!lp_size || lp_size->GetValue().AsInt64() != i_file.m_size)
            l_file += mp_fileSizeType->NewItem(Value(static_cast<long long>(i_file.m_size)));
    } else {
        l_file = mp_fileType->NewItem();
        l_file += io_records.m_folder;
        l_file += mp_fileNameType->NewItem(Value(l_name));
        l_file += mp_fileSizeType->NewItem(Value(static_cast<long long>(i_file.m_size)));
        l_added = true;
    }

    // Only these two spellings: an analysis that gave no result is asked for again at every scan.
    const QString& l_fileName = i_file.m_name;
    if (l_fileName.size() > 4 &&
        (l_fileName.endsWith(QLatin1String(".mp3")) || l_fileName.endsWith(QLatin1String(".MP3"))) &&
        !l_file.IsConnected(mp_isScannedType) && m_hooks.m_mp3Required)
        m_hooks.m_mp3Required(JoinPath(i_folderPath, l_fileName));

    if (m_hooks.m_fileMet)
        m_hooks.m_fileMet(l_file.GetItem(), io_records.m_folder.GetItem(), i_folderTokens, l_fileName);
    return l_added;
}

int SharedFolderMerge::RemoveStaleFiles(FolderRecords& io_records)
{
    int l_removed = 0;
    for (const auto& l_unmet : io_records.m_unmet) {
        ItemPtr(l_unmet.second).Remove();
        ++l_removed;
    }
    for (Item* const lp_extra : io_records.m_extra) {
        ItemPtr(lp_extra).Remove();
        ++l_removed;
    }
    io_records.m_unmet.clear();
    io_records.m_extra.clear();
    return l_removed;
}
