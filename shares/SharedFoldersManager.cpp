#include "shares/SharedFoldersManager.h"

#include "peers/DNetManager.h"
#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/LoadedShareIndex.h"

#include "store/DataSaver.h"
#include "store/Log.h"
#include "store/SchemaDeclaration.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/SliceBudget.h"
#include "store/ToQString.h"

#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QScopeGuard>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <unordered_map>

SharedFoldersManager* sharedFoldersManager = nullptr;

namespace {

const QString kSharedArea = QStringLiteral("Shared");
const QString kMP3Area = QStringLiteral("MP3 Scanning");
const QString kProfilingArea = QStringLiteral("Profiling");
// How often the window is told how far the user's scan has got.
const int kScanProgressMilliseconds = 200;

// Every share type creates a missing item when looked up by value.
constexpr TypeDeclaration kShareTypes[] = {
    {"shared_folder", PrimacyRoot, false},         {"shared_file", PrimacyPassing, true},
    {"shared_file_name", PrimacyPassing, false},   {"shared_file_lowercase_name", PrimacyLeaf, false},
    {"shared_file_folder", PrimacyPassing, false}, {"shared_file_folder_lowercase_name", PrimacyLeaf, false},
    {"shared_file_size", PrimacyLeaf, false},      {"shared_public", PrimacyLeaf, true},
    {"shared_userlist", PrimacyLeaf, true},        {"is_scanned", PrimacyLeaf, true},
    {"shared_folder_id", PrimacyLeaf, false},
};

constexpr TypeDeclaration kListingTypes[] = {
    {"user_share", PrimacyRoot, true},
    {"user_share_folder", PrimacyPassing, true},
    {"user_share_folder_parent", PrimacyPassing, true},
    {"user_share_folder_child", PrimacyPassing, true},
    {"user_share_folder_name", PrimacyLeaf, false},
    {"user_share_file", PrimacyPassing, true},
    {"user_share_file_name", PrimacyLeaf, false},
};

constexpr RelationDeclaration kShareRelations[] = {
    {"shared_file_folder", "shared_folder", Many, Many},
    {"shared_file", "shared_file_folder", Many, One},
    {"shared_file_folder", "shared_file_folder_lowercase_name", Many, One},
    {"shared_file", "shared_file_name", Many, One},
    {"shared_file_name", "shared_file_lowercase_name", Many, One},
    {"shared_file", "shared_file_size", Many, One},
    {"shared_folder", "shared_public", Many, One},
    {"shared_folder", "shared_userlist", Many, One},
    {"shared_file_folder", "is_scanned", Many, One},
    {"shared_folder", "user_list_group", Many, Many},
    {"shared_folder", "shared_folder_id", One, One},
};

constexpr RelationDeclaration kListingRelations[] = {
    {"user_share", "user", One, One},
    {"user_share", "user_share_folder", One, Many},
    {"user_share_folder", "user_share_folder_name", Many, One},
    {"user_share_folder", "user_share_file", One, Many},
    {"user_share_folder", "user_share_folder_parent", One, One},
    {"user_share_folder", "user_share_folder_child", One, Many},
    {"user_share_folder_parent", "user_share_folder_child", One, One},
    {"user_share_file", "user_share_file_name", Many, One},
    {"user_share_file", "file_size", Many, One},
};

constexpr TypeDeclaration kSearchTokenTypes[] = {
    {"search_token", PrimacyLeaf, false},
};

constexpr RelationDeclaration kSearchTokenRelations[] = {
    {"search_token", "shared_file", Many, Many},
};

// Users from whom nothing is shared carry the one shared flag.
constexpr TypeDeclaration kUnsharedTypes[] = {
    {"unshared", PrimacyLeaf, true},
};

constexpr RelationDeclaration kUnsharedRelations[] = {
    {"user", "unshared", Many, One},
};

constexpr const char* kSharedFileAttributes[] = {"mpeg_version", "channel_mode", "audio_frequency",
                                                 "bitrate_mode", "bitrate",      "is_scanned"};
constexpr const char* kSavedWithSharedFile[] = {"shared_file_name", "shared_file_size", "mpeg_version", "channel_mode",
                                                "audio_frequency",  "bitrate_mode",     "bitrate"};
constexpr const char* kListingFileAttributes[] = {"bitrate_mode", "bitrate", "length_seconds"};

QString JoinPath(const QString& i_folder, const QString& i_name)
{
    return i_folder.endsWith(QLatin1Char('/')) ? i_folder + i_name : i_folder + QLatin1Char('/') + i_name;
}

// Splits a path at its last slash, one trailing slash dropped first; a file at the top of the disk
// lies in "/".
void SplitPath(QString i_path, QString& o_folder, QString& o_name)
{
    if (i_path.size() > 1 && i_path.endsWith(QLatin1Char('/')))
        i_path.chop(1);
    const int l_slash = i_path.lastIndexOf(QLatin1Char('/'));
    if (l_slash < 0) {
        o_folder = i_path;
        o_name = i_path;
        return;
    }
    o_name = i_path.mid(l_slash + 1);
    o_folder = l_slash == 0 ? QStringLiteral("/") : i_path.left(l_slash);
}

// Backslashes become slashes and runs of slashes one slash; the letter case stays.
QString WithForwardSlashes(const QString& i_path)
{
    QString l_path = i_path;
    l_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString l_result;
    l_result.reserve(l_path.size());
    for (const QChar l_character : qAsConst(l_path)) {
        if (l_character == QLatin1Char('/') && l_result.endsWith(QLatin1Char('/')))
            continue;
        l_result.append(l_character);
    }
    return l_result;
}

// What GetAbsoluteFileName makes of a stored name or folder: lowercase, forward slashes, no run of
// slashes. Plain ASCII, as nearly every name is, is done on the bytes without a round trip through
// UTF-16; anything else goes the long way.
Value AbsoluteFileNameValue(std::string_view i_bytes)
{
    std::string l_result;
    l_result.reserve(i_bytes.size());
    for (const char l_byte : i_bytes) {
        const unsigned char l_code = static_cast<unsigned char>(l_byte);
        if (l_code == 0 || l_code >= 0x80)
            return Value(SharedFoldersManager::GetAbsoluteFileName(ToQString(std::string(i_bytes))));
        char l_unit = l_byte == '\\' ? '/' : l_byte;
        if (l_unit >= 'A' && l_unit <= 'Z')
            l_unit = char(l_unit - 'A' + 'a');
        if (l_unit == '/' && !l_result.empty() && l_result.back() == '/')
            continue;
        l_result.push_back(l_unit);
    }
    return Value(std::move(l_result));
}

bool IsChunkSeparator(QChar i_character)
{
    return i_character == QLatin1Char(' ') || i_character == QLatin1Char('/') || i_character == QLatin1Char('\\');
}

// The maximal runs of the text's units that the separator test does not stop.
template <typename IsSeparator>
void AppendRuns(const QString& i_text, IsSeparator i_isSeparator, std::vector<std::string>& io_tokens)
{
    int l_start = -1;
    const int l_size = i_text.size();
    for (int l_index = 0; l_index <= l_size; ++l_index) {
        const bool l_ends = l_index == l_size || i_isSeparator(i_text.at(l_index));
        if (!l_ends) {
            if (l_start < 0)
                l_start = l_index;
            continue;
        }
        if (l_start >= 0) {
            const QByteArray l_bytes = i_text.midRef(l_start, l_index - l_start).toUtf8();
            io_tokens.emplace_back(l_bytes.constData(), size_t(l_bytes.size()));
            l_start = -1;
        }
    }
}

}

// The records of the folder being scanned by their exact name; those the scan meets leave it, and
// what is left at the end no longer exists on disk.
struct SharedFoldersManager::FolderRecords
{
    ItemPtr m_folder;
    std::unordered_map<std::string, Item*> m_unmet;
    // A second record of one name, or a record without a name, left by an earlier run: stale too.
    std::vector<Item*> m_extra;
};

SharedFoldersManager::SharedFoldersManager(QObject* ip_parent)
    : QObject(ip_parent)
{
    m_workerThread.setObjectName(QStringLiteral("Share scanner"));
    sharedFoldersManager = this;
    CreateData();

    if (dataSaver != nullptr)
        dataSaver->AddDataLoadedEventHandler(this);
    m_indexBuilder.setMaxThreadCount(1);

    m_workerThread.start();
    m_scanner.moveToThread(&m_workerThread);
    m_addThread.setObjectName(QStringLiteral("Share adder"));
    m_addScanner.moveToThread(&m_addThread);
    connect(&m_addScanner, &FileScanner::FoldersScanned, this, &SharedFoldersManager::OnAddedRootWalked);
    m_scanProgressTicker.setInterval(kScanProgressMilliseconds);
    connect(&m_scanProgressTicker, &QTimer::timeout, this, &SharedFoldersManager::UpdateScanProgress);
    // Across the two threads: queued both ways.
    connect(this, &SharedFoldersManager::MP3ScanRequired, &m_scanner, &FileScanner::OnMP3ScanRequired);
    connect(&m_scanner, &FileScanner::MP3Scanned, this, &SharedFoldersManager::OnMP3Scanned);
    connect(&m_scanner, &FileScanner::FoldersScanned, this, &SharedFoldersManager::OnFoldersRescanned);
    m_rescanThread.setObjectName(QStringLiteral("Share rescanner"));
    m_rescanScanner.moveToThread(&m_rescanThread);
    connect(&m_rescanScanner, &FileScanner::FoldersScanned, this, &SharedFoldersManager::OnRescanWalked);

    Settings::Write(SettingKey::SharedFolderCounter, Value("1"));
    ConnectNeighbours();
    // Searches that come down the distributed tree are answered like those the server relays.
    if (dnetManager != nullptr)
        connect(dnetManager, &DNetManager::DNetSearchRequest, this, &SharedFoldersManager::OnDNetSearchRequest);
}

SharedFoldersManager::~SharedFoldersManager()
{
    if (dataSaver != nullptr)
        dataSaver->RemoveDataLoadedEventHandler(this);
    m_stopIndexBuild.store(true);
    m_indexBuilder.waitForDone();
    // A rescan waiting for its merge returns, unreported, once this is done.
    if (mp_rescanWait)
        mp_rescanWait->exit();
    for (const auto& l_added : m_addedRootsUnmerged) {
        if (l_added.second)
            l_added.second->exit();
    }
    m_scanner.Quit();
    m_rescanScanner.Quit();
    m_addScanner.Quit();
    m_workerThread.quit();
    m_rescanThread.quit();
    m_addThread.quit();
    m_workerThread.wait();
    m_rescanThread.wait();
    m_addThread.wait();
    if (peerMessenger != nullptr)
        peerMessenger->SetShareService(nullptr);
    if (sharedFoldersManager == this)
        sharedFoldersManager = nullptr;
}

void SharedFoldersManager::CreateData()
{
    DeclareTypes(d, kShareTypes);
    dataSaver->AddSavedType("shared_folder");
    DeclareRelations(d, kShareRelations);
    dataSaver->AddSavedByConnectionType("shared_public", "shared_folder");
    dataSaver->AddSavedByConnectionType("shared_userlist", "shared_folder");
    dataSaver->AddSavedByConnectionType("shared_folder_id", "shared_folder");

    mp_rootType = d["shared_folder"];
    mp_folderType = d["shared_file_folder"];
    mp_fileType = d["shared_file"];
    mp_fileNameType = d["shared_file_name"];
    mp_fileSizeType = d["shared_file_size"];
    mp_lowercaseNameType = d["shared_file_lowercase_name"];
    mp_lowercaseFolderType = d["shared_file_folder_lowercase_name"];
    mp_isScannedType = d["is_scanned"];
    // Declared before the data file is loaded, so that they also run for every loaded name and folder.
    mp_fileNameType->ItemAddedEvent().AddHandler(
        new EventHandler<SharedFoldersManager, ItemPtr>(this, &SharedFoldersManager::OnSharedFileNameAdded));
    mp_fileType->ItemAddedEvent().AddHandler(
        new EventHandler<SharedFoldersManager, ItemPtr>(this, &SharedFoldersManager::OnSharedFileAdded));
    mp_folderType->ItemAddedEvent().AddHandler(
        new EventHandler<SharedFoldersManager, ItemPtr>(this, &SharedFoldersManager::OnSharedFileFolderAdded));
    // An unshared root takes its folders and files along: the store's collection alone would keep
    // every file that shares its name with a file still shared.
    mp_rootType->ItemRemovedEvent().AddHandler(
        new EventHandler<SharedFoldersManager, ItemPtr>(this, &SharedFoldersManager::OnSharedFolderRemoved));
    // The token index holds their addresses: told while a record still has its name.
    mp_fileType->ItemRemovedEvent().AddHandler(
        new EventHandler<SharedFoldersManager, ItemPtr>(this, &SharedFoldersManager::OnSharedFileRemoved));
    mp_folderType->ItemRemovedEvent().AddHandler(
        new EventHandler<SharedFoldersManager, ItemPtr>(this, &SharedFoldersManager::OnSharedFileFolderRemoved));

    DeclareTypes(d, kListingTypes);
    DeclareRelations(d, kListingRelations);

    // Declared for the schema's sake; the tokens themselves are held by the token index.
    DeclareTypes(d, kSearchTokenTypes);
    DeclareRelations(d, kSearchTokenRelations);

    for (const char* lp_attribute : kSharedFileAttributes)
        mp_fileType->RelateToType(d[lp_attribute], Many, One);
    dataSaver->AddSavedType("is_scanned");
    dataSaver->AddSavedByConnectionType("shared_file_folder", "shared_folder");
    dataSaver->AddSavedByConnectionType("shared_file", "shared_file_folder");
    for (const char* lp_type : kSavedWithSharedFile)
        dataSaver->AddSavedByConnectionType(lp_type, "shared_file");
    for (const char* lp_attribute : kListingFileAttributes)
        d["user_share_file"]->RelateToType(d[lp_attribute], Many, One);

    DeclareTypes(d, kUnsharedTypes);
    DeclareRelations(d, kUnsharedRelations);
    dataSaver->AddSavedType("unshared");
    dataSaver->AddSavedByConnectionType("user", "unshared");
}

void SharedFoldersManager::Init()
{
    QStringList l_folders;
    for (const ItemPtr l_root : mp_rootType->GetItems())
        l_folders.append(l_root.AsString());
    m_startupWalkGeneration = ++m_scanGeneration;
    QMetaObject::invokeMethod(&m_scanner, "ScanFolders", Qt::AutoConnection, Q_ARG(QStringList, l_folders));
    ++m_walksAwaited;

    // The token index is not saved: the loaded records are indexed now, while the walk runs, rather
    // than when it is merged.
    if (!StartLoadedIndexBuild())
        IndexLoadedInSlices();
}

void SharedFoldersManager::DataLoaded()
{
    StartLoadedIndexBuild();
}

void SharedFoldersManager::IndexLoadedInSlices()
{
    const bool l_idle = m_foldersToIndex.empty();
    for (const ItemPtr l_folder : mp_folderType->GetItems())
        m_foldersToIndex.push_back(l_folder.GetItem()->GetValue());
    if (l_idle && !m_foldersToIndex.empty())
        ScheduleIndexSlice();
}

bool SharedFoldersManager::StartLoadedIndexBuild()
{
    if (m_loadedIndexBuilding)
        return true;
    if (m_tokenIndex.FileCount() != 0 || m_tokenIndex.FolderCount() != 0 || !m_foldersToIndex.empty())
        return false;
    // A copy of the texts alone: the build never reads the store, which this thread goes on changing.
    auto lp_copy = std::make_shared<LoadedShareIndex>(&SharedFoldersManager::TokenItemsOf);
    lp_copy->Reserve(mp_folderType->ItemCount(), mp_fileType->ItemCount());
    for (const ItemPtr l_folder : mp_folderType->GetItems()) {
        lp_copy->AddFolder(l_folder.GetItem(), l_folder.GetItem()->GetValue().Bytes());
        for (const ItemPtr l_file : l_folder.GetItem()->ConnectedItems(mp_fileType)) {
            if (Item* const lp_name = l_file.GetItem()->FirstConnected(mp_fileNameType))
                lp_copy->AddFile(l_file.GetItem(), lp_name->GetValue().Bytes());
        }
    }
    if (lp_copy->FileCount() == 0)
        return false;
    m_loadedIndexBuilding = true;
    m_shareChangesAtCopy = m_shareChanges;
    m_indexBuilder.start([this, lp_copy] {
        auto lp_built = std::make_shared<std::unique_ptr<ShareTokenIndex>>(lp_copy->Build(m_stopIndexBuild));
        if (m_stopIndexBuild.load())
            return;
        // Handed to this thread; the manager waits for this task before it goes, and its pending calls
        // go with it.
        QMetaObject::invokeMethod(
            this,
            [this, lp_built, l_files = lp_copy->FileCount()] { OnLoadedIndexBuilt(std::move(*lp_built), l_files); },
            Qt::QueuedConnection);
    });
    return true;
}

void SharedFoldersManager::OnLoadedIndexBuilt(std::unique_ptr<ShareTokenIndex> ip_built, size_t i_copiedFiles)
{
    m_loadedIndexBuilding = false;
    const bool l_current = ip_built != nullptr && m_shareChanges == m_shareChangesAtCopy &&
                           m_tokenIndex.FileCount() == 0 && m_tokenIndex.FolderCount() == 0;
    if (l_current)
        m_tokenIndex.TakeOver(std::move(ip_built));
    // Names the build could not read, or records changed meanwhile: the slices index what is left.
    if (!l_current || m_tokenIndex.FileCount() < i_copiedFiles)
        IndexLoadedInSlices();
}

void SharedFoldersManager::ScheduleIndexSlice()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!IndexLoadedSlice())
                ScheduleIndexSlice();
        },
        Qt::QueuedConnection);
}

bool SharedFoldersManager::IndexLoadedSlice()
{
    SliceBudget l_budget(m_sliceNanoseconds, m_sliceUnitsBeforeTiming);
    Data::Operation l_operation(&d);
    for (; m_nextFolderToIndex < m_foldersToIndex.size(); ++m_nextFolderToIndex) {
        // A folder indexed already costs a look at each of its files: a million of them would take a
        // turn of their own. Counted once looked over, so that a slice always gets past a folder.
        if (l_budget.IsSpent())
            return false;
        // By value: the folder may have gone since the last slice.
        const ItemPtr l_folder = mp_folderType->HasItem(m_foldersToIndex[m_nextFolderToIndex]);
        if (l_folder.IsNull())
            continue;
        TokenItems l_folderTokens;
        bool l_folderTokenized = false;
        for (const ItemPtr l_file : l_folder.GetItem()->ConnectedItems(mp_fileType)) {
            Item* const lp_file = l_file.GetItem();
            if (m_tokenIndex.HasFile(lp_file))
                continue;
            if (!l_budget.Spend())
                return false;
            if (!l_folderTokenized) {
                l_folderTokens = TokenItemsOf(l_folder.AsString().toLower());
                l_folderTokenized = true;
            }
            IndexFile(lp_file, l_folder.GetItem(), l_folderTokens,
                      ItemPtr(lp_file->FirstConnected(mp_fileNameType)).AsString());
        }
        l_budget.Spend();
    }
    m_foldersToIndex.clear();
    m_nextFolderToIndex = 0;
    return true;
}

// ---- Scans and the merge ----

// Where the merge of one walk has got to. Nothing here points into the store: between slices
// anything may be removed, so each slice looks its records up again.
struct SharedFoldersManager::MergeState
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
    // keeps those records allocated until it ends, whatever is removed meanwhile.
    std::unique_ptr<Data::Operation> mp_finishing;
    std::vector<Item*> m_finishFolders;
    size_t m_finishFolder = 0;
    std::vector<Item*> m_finishFiles;
    size_t m_finishFile = 0;
    bool m_filesTaken = false;
    quint64 m_generation = 0;
    WalkKind m_kind = WalkKind::Startup;
    // What the merge added and removed, as the user's rescan reports it.
    int m_filesAdded = 0;
    int m_filesRemoved = 0;
    // The files of the folders merged whole, for the progress shown while the user waits.
    int m_filesMerged = 0;
};

void SharedFoldersManager::OnFoldersRescanned(FolderWalkResult i_result)
{
    QueueWalk(std::move(i_result), m_startupWalkGeneration, WalkKind::Startup);
}

void SharedFoldersManager::OnRescanWalked(FolderWalkResult i_result)
{
    QueueWalk(std::move(i_result), m_rescanGeneration, WalkKind::Rescan);
}

void SharedFoldersManager::OnAddedRootWalked(FolderWalkResult i_result)
{
    if (m_addWalksAsked.empty())
        return;
    const quint64 l_generation = m_addWalksAsked.front();
    if (i_result.m_complete)
        m_addWalksAsked.pop_front();
    QueueWalk(std::move(i_result), l_generation, WalkKind::AddedRoot);
}

void SharedFoldersManager::QueueWalk(FolderWalkResult i_result, quint64 i_generation, WalkKind i_kind)
{
    if (i_result.m_complete && m_walksAwaited > 0)
        --m_walksAwaited;
    // A part of a walk still going joins the walk it continues, the latest from the same walker: the
    // one being merged, or one waiting. The two walkers' parts may come interleaved.
    FolderWalkResult* lp_open = nullptr;
    bool l_intoMerge = false;
    const auto l_latest = std::find_if(m_waitingWalks.rbegin(), m_waitingWalks.rend(),
                                       [i_kind](const QueuedWalk& i_walk) { return i_walk.m_kind == i_kind; });
    if (l_latest != m_waitingWalks.rend()) {
        if (!l_latest->m_result.m_complete)
            lp_open = &l_latest->m_result;
    } else if (m_merge && m_merge->m_kind == i_kind && !m_merge->m_walk.m_complete) {
        lp_open = &m_merge->m_walk;
        l_intoMerge = true;
    }
    if (lp_open) {
        lp_open->m_roots.append(i_result.m_roots);
        lp_open->m_complete = i_result.m_complete;
        if (l_intoMerge && m_merge->m_caughtUp) {
            m_merge->m_caughtUp = false;
            ScheduleMergeSlice();
        }
        return;
    }
    m_waitingWalks.push_back({std::move(i_result), i_generation, i_kind});
    if (!m_merge)
        StartMerge();
}

bool SharedFoldersManager::IsRootScannedAfter(const QString& i_root, quint64 i_generation) const
{
    return m_rootScans.value(i_root, 0) > i_generation;
}

void SharedFoldersManager::StartMerge()
{
    QueuedWalk& l_next = m_waitingWalks.front();
    // The profiling lines tell the start-up walk's merge; a rescan's is told by its report.
    if (l_next.m_kind == WalkKind::Startup)
        Log(kProfilingArea, 1, QStringLiteral("OnFoldersRescanned begin"));
    m_merge.reset(new MergeState);
    m_merge->m_walk = std::move(l_next.m_result);
    m_merge->m_generation = l_next.m_generation;
    m_merge->m_kind = l_next.m_kind;
    m_waitingWalks.pop_front();
    RunMergeSlice();
}

void SharedFoldersManager::ScheduleMergeSlice()
{
    // Queued, so that input and paint events waiting meanwhile are handled first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_merge)
                RunMergeSlice();
        },
        Qt::QueuedConnection);
}

void SharedFoldersManager::RunMergeSlice()
{
    if (!m_merge->mp_finishing) {
        const bool l_merged = MergeSlice();
        if (!l_merged) {
            ScheduleMergeSlice();
            return;
        }
        if (!m_merge->m_walk.m_complete) {
            m_merge->m_caughtUp = true;  // the walk's next part schedules the next slice
            return;
        }
        if (!m_merge->m_finishQueued && !m_merge->m_walk.m_roots.isEmpty()) {
            // Finishing walks every folder and file record once more: turns of its own.
            m_merge->m_finishQueued = true;
            ScheduleMergeSlice();
            return;
        }
        m_merge->mp_finishing.reset(new Data::Operation(&d));
        mp_folderType->GetItemList(m_merge->m_finishFolders);
    }
    if (FinishSlice())
        FinishMerge();
    else
        ScheduleMergeSlice();
}

int SharedFoldersManager::WalkFilesHeld() const
{
    int l_files = 0;
    if (m_merge) {
        for (const FolderWalkResult::Root& l_root : m_merge->m_walk.m_roots) {
            for (const FolderWalkResult::Folder& l_folder : l_root.m_folders)
                l_files += l_folder.m_files.size();
        }
    }
    return l_files;
}

void SharedFoldersManager::SetMergeSlice(qint64 i_nanoseconds, int i_unitsBeforeTiming)
{
    m_sliceNanoseconds = i_nanoseconds;
    m_sliceUnitsBeforeTiming = i_unitsBeforeTiming;
}

bool SharedFoldersManager::MergeSlice()
{
    SliceBudget l_budget(m_sliceNanoseconds, m_sliceUnitsBeforeTiming);
    MergeState& l_state = *m_merge;
    // Held for the slice, so that nothing removed meanwhile is freed before it ends.
    Data::Operation l_operation(&d);
    const ItemPtr l_mark = mp_isScannedType->GetGlobalNullItem();
    for (; l_state.m_root < l_state.m_walk.m_roots.size(); ++l_state.m_root, l_state.m_folder = 0) {
        FolderWalkResult::Root& l_walkedRoot = l_state.m_walk.m_roots[l_state.m_root];
        const ItemPtr l_root = mp_rootType->HasItem(Value(l_walkedRoot.m_path));
        const bool l_starting = l_state.m_folder == 0 && l_state.m_file == 0;
        if (l_root.IsNull() || IsRootScannedAfter(l_walkedRoot.m_path, l_state.m_generation)) {
            l_state.mp_folderRecords.reset();
            l_state.mp_folderRecordsHeld.reset();
        }
        if (l_root.IsNull()) {
            l_state.m_coveredRoots.removeAll(l_walkedRoot.m_path);
            continue;
        }
        if (l_starting && !l_walkedRoot.m_available) {
            Log(kSharedArea, 1,
                QStringLiteral("Shared folder %1 is missing or unreadable; its files stay shared")
                    .arg(l_walkedRoot.m_path));
            continue;
        }
        // Rescanned since the walk, perhaps between two slices: the walk no longer speaks for it.
        if (IsRootScannedAfter(l_walkedRoot.m_path, l_state.m_generation)) {
            l_state.m_coveredRoots.removeAll(l_walkedRoot.m_path);
            continue;
        }
        if (l_starting)
            l_state.m_coveredRoots.append(l_walkedRoot.m_path);
        for (; l_state.m_folder < l_walkedRoot.m_folders.size(); ++l_state.m_folder, l_state.m_file = 0) {
            FolderWalkResult::Folder& l_walkedFolder = l_walkedRoot.m_folders[l_state.m_folder];
            // Resuming inside a folder: its records are those the slice that began it gathered, unless
            // the folder's record went meanwhile.
            if (l_state.mp_folderRecords && l_state.mp_folderRecords->m_folder.GetItem()->IsRemoved())
                l_state.mp_folderRecords.reset();
            if (!l_state.mp_folderRecords) {
                l_state.mp_folderRecords.reset(new FolderRecords);
                FolderRecords& l_gathered = *l_state.mp_folderRecords;
                l_gathered.m_folder = mp_folderType->NewItem(Value(l_walkedFolder.m_path));
                l_gathered.m_folder += l_root;
                l_gathered.m_folder += l_mark;
                FillFolderRecords(l_gathered);
                m_folderRecordsGathered += int(l_gathered.m_unmet.size() + l_gathered.m_extra.size());
                // The files of the earlier slices are met already.
                for (int l_file = 0; l_file < l_state.m_file; ++l_file) {
                    const QByteArray l_name = l_walkedFolder.m_files.at(l_file).m_name.toUtf8();
                    l_gathered.m_unmet.erase(std::string(l_name.constData(), size_t(l_name.size())));
                }
            }
            FolderRecords& l_records = *l_state.mp_folderRecords;
            const TokenItems l_folderTokens = TokenItemsOf(l_walkedFolder.m_path.toLower());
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

bool SharedFoldersManager::FinishSlice()
{
    SliceBudget l_budget(m_sliceNanoseconds, m_sliceUnitsBeforeTiming);
    MergeState& l_state = *m_merge;
    Item* const lp_mark = mp_isScannedType->GetGlobalNullItem().GetItem();
    // Taken again at every slice: a root may have been rescanned or removed since the last one.
    ItemSet l_coveredRoots;
    for (const QString& l_path : qAsConst(l_state.m_coveredRoots)) {
        if (!IsRootScannedAfter(l_path, l_state.m_generation))
            l_coveredRoots.Insert(mp_rootType->HasItem(Value(l_path)));
    }
    // A folder that the walk did not list goes when it hangs under no root any more, or only under
    // roots this walk covered; its files go first, a few at a time. A folder listed loses its mark.
    // Folders made since finishing began were not listed by this walk nor marked by it: they stay.
    for (; l_state.m_finishFolder < l_state.m_finishFolders.size(); ++l_state.m_finishFolder) {
        Item* const lp_folder = l_state.m_finishFolders[l_state.m_finishFolder];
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
            mp_fileType->GetItemList(l_state.m_finishFiles);
    }
    for (; l_state.m_finishFile < l_state.m_finishFiles.size(); ++l_state.m_finishFile) {
        Item* const lp_file = l_state.m_finishFiles[l_state.m_finishFile];
        if (!l_budget.Spend())
            return false;
        if (!lp_file->IsRemoved() && lp_file->ConnectedCount(mp_folderType) == 0) {
            ItemPtr(lp_file).Remove();
            ++l_state.m_filesRemoved;
        }
    }
    return true;
}

void SharedFoldersManager::FinishMerge()
{
    const WalkKind l_kind = m_merge->m_kind;
    const quint64 l_generation = m_merge->m_generation;
    const int l_filesAdded = m_merge->m_filesAdded;
    const int l_filesRemoved = m_merge->m_filesRemoved;
    if (l_kind != WalkKind::Startup)
        m_userScanFilesIndexed += m_merge->m_filesMerged;
    // Ends the finishing's operation, which frees what it removed.
    m_merge.reset();
    if (l_kind == WalkKind::Rescan)
        FinishRescan(l_filesAdded, l_filesRemoved);
    if (l_kind == WalkKind::Startup)
        Log(kProfilingArea, 1, QStringLiteral("OnFoldersRescanned end"));
    if (m_countsAfterMerge && m_waitingWalks.empty()) {
        m_countsAfterMerge = false;
        if (gp_server != nullptr && gp_server->IsConnected())
            SendShareCounts();
    }
    if (!m_waitingWalks.empty())
        StartMerge();
    // Before the wait of AddSharedFolder ends, so that the server has the counts when it returns.
    ReportShareCounts();
    if (l_kind == WalkKind::AddedRoot)
        FinishAddedRoot(l_generation);
}

void SharedFoldersManager::ScanSharedFolder(const QString& i_root, const QString& i_folder)
{
    if (!i_folder.startsWith(i_root))
        return;
    if (!m_foldersInProgress.insert(i_folder).second)
        return;
    Log(kSharedArea, 1, QStringLiteral("Adding folder %1 as part of sharing %2").arg(i_folder, i_root));
    if (i_folder == i_root)
        m_rootScans.insert(i_root, ++m_scanGeneration);

    FolderRecords l_records;
    l_records.m_folder = mp_folderType->NewItem(Value(i_folder));
    l_records.m_folder += mp_rootType->NewItem(Value(i_root));
    FillFolderRecords(l_records);
    const TokenItems l_folderTokens = TokenItemsOf(i_folder.toLower());

    QVector<FolderWalkResult::File> l_files;
    QStringList l_subfolders;
    FileScanner::ListFolder(i_folder, l_files, l_subfolders);
    for (const FolderWalkResult::File& l_file : qAsConst(l_files)) {
        if (ProcessFile(i_folder, l_file, l_records, l_folderTokens))
            ++m_filesAdded;
    }
    for (const QString& l_subfolder : qAsConst(l_subfolders))
        ScanSharedFolder(i_root, l_subfolder);
    m_filesRemoved += RemoveStaleFiles(l_records);
    m_foldersInProgress.erase(i_folder);
}

ItemPtr SharedFoldersManager::AddSharedFolder(const QString& i_path)
{
    // "/music/" and "/music" are one root.
    const QString l_path = QDir::cleanPath(i_path);
    const ItemPtr l_existing = mp_rootType->HasItem(Value(l_path));
    if (l_existing.IsNotNull())
        return l_existing;

    const ItemPtr l_root = mp_rootType->NewItem(Value(l_path));
    const qint64 l_number = Settings::ReadInt64(SettingKey::SharedFolderCounter);
    Settings::Write(SettingKey::SharedFolderCounter, Value(l_number + 1));
    const QString l_id = QStringLiteral("[%1]%2").arg(l_number).arg(QDir(l_path).dirName());
    l_root += d["shared_folder_id"]->GetItem(Value(l_id));

    // The walk lists the folders below without a line each, as the rescan's does.
    Log(kSharedArea, 1, QStringLiteral("Adding folder %1 as part of sharing %2").arg(l_path, l_path));
    const quint64 l_generation = StartAddedRootWalk(l_path);
    const QPointer<SharedFoldersManager> l_alive(this);
    QEventLoop l_wait;
    const auto l_entry = m_addedRootsUnmerged.find(l_generation);
    if (l_entry != m_addedRootsUnmerged.end()) {
        l_entry->second = &l_wait;
        // As the rescan waits: network, timers and painting go on, what the user does waits.
        l_wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!l_alive)
        return ItemPtr();
    // The application quits: the merge goes on, if at all, without a wait.
    const auto l_unmerged = m_addedRootsUnmerged.find(l_generation);
    if (l_unmerged != m_addedRootsUnmerged.end())
        l_unmerged->second = nullptr;
    return mp_rootType->HasItem(Value(l_path));
}

quint64 SharedFoldersManager::StartAddedRootWalk(const QString& i_root)
{
    const quint64 l_generation = ++m_scanGeneration;
    m_rootScans.insert(i_root, l_generation);
    m_addWalksAsked.push_back(l_generation);
    m_addedRootsUnmerged.emplace(l_generation, nullptr);
    // Before the walk: what it lists counts from here.
    UpdateScanProgress();
    if (!m_addThread.isRunning())
        m_addThread.start();
    QMetaObject::invokeMethod(&m_addScanner, "ScanFolders", Qt::QueuedConnection,
                              Q_ARG(QStringList, QStringList(i_root)));
    ++m_walksAwaited;
    return l_generation;
}

void SharedFoldersManager::FinishAddedRoot(quint64 i_generation)
{
    const auto l_entry = m_addedRootsUnmerged.find(i_generation);
    if (l_entry == m_addedRootsUnmerged.end())
        return;
    QEventLoop* const lp_wait = l_entry->second;
    m_addedRootsUnmerged.erase(l_entry);
    UpdateScanProgress();
    if (lp_wait)
        lp_wait->quit();
}

void SharedFoldersManager::UpdateScanProgress()
{
    if (!IsUserScanRunning()) {
        if (!m_scanProgressTicker.isActive())
            return;
        m_scanProgressTicker.stop();
        emit SharesScanned();
        return;
    }
    if (!m_scanProgressTicker.isActive()) {
        // The files listed from here on are this scan's.
        m_filesListedBefore = m_rescanScanner.FilesListed() + m_addScanner.FilesListed();
        m_userScanFilesIndexed = 0;
        m_scanProgressTicker.start();
    }
    const qint64 l_found = m_rescanScanner.FilesListed() + m_addScanner.FilesListed() - m_filesListedBefore;
    qint64 l_indexed = m_userScanFilesIndexed;
    if (m_merge && m_merge->m_kind != WalkKind::Startup)
        l_indexed += m_merge->m_filesMerged + m_merge->m_file;
    const qint64 l_most = std::numeric_limits<int>::max();
    emit SharesScanning(int(qMin(l_found, l_most)), int(qMin(l_indexed, l_most)));
}

void SharedFoldersManager::RescanShares()
{
    // Asked again by something handled during the wait: once more after this one, never nested.
    if (mp_rescanWait) {
        m_rescanAgain = true;
        return;
    }
    const QPointer<SharedFoldersManager> l_alive(this);
    QEventLoop l_wait;
    mp_rescanWait = &l_wait;
    do {
        // A rescan whose wait a quit cut short may still run: it ends first, unreported, and a fresh
        // one follows.
        const bool l_fresh = !m_rescanRunning;
        m_rescanAgain = !l_fresh;
        m_rescanDone = false;
        if (l_fresh)
            StartRescan();
        // Network, timers and painting go on; what the user does waits, so that nothing acts on a
        // half-merged index, and so does a close of the window.
        if (!m_rescanDone)
            l_wait.exec(QEventLoop::ExcludeUserInputEvents);
        if (!l_alive)
            return;
        if (!m_rescanDone) {
            // The application quits.
            mp_rescanWait = nullptr;
            return;
        }
        if (l_fresh) {
            emit SharedFilesRescanned(m_filesAdded, m_filesRemoved);
            if (!l_alive)
                return;
        }
    } while (m_rescanAgain);
    mp_rescanWait = nullptr;
}

void SharedFoldersManager::StartRescan()
{
    m_rescanRunning = true;
    UpdateScanProgress();
    m_rescanGeneration = ++m_scanGeneration;
    QStringList l_roots;
    for (const ItemPtr l_root : mp_rootType->GetItems()) {
        l_roots.append(l_root.AsString());
        m_rootScans.insert(l_roots.last(), m_rescanGeneration);
    }
    if (!m_rescanThread.isRunning())
        m_rescanThread.start();
    QMetaObject::invokeMethod(&m_rescanScanner, "ScanFolders", Qt::QueuedConnection, Q_ARG(QStringList, l_roots));
    ++m_walksAwaited;
}

void SharedFoldersManager::FinishRescan(int i_filesAdded, int i_filesRemoved)
{
    const QPointer<SharedFoldersManager> l_alive(this);
    CollectDisconnectedItems([this, l_alive, i_filesAdded, i_filesRemoved](int) {
        if (!l_alive)
            return;
        m_filesAdded = i_filesAdded;
        m_filesRemoved = i_filesRemoved;
        m_rescanRunning = false;
        m_rescanDone = true;
        ReportShareCounts();
        UpdateScanProgress();
        if (mp_rescanWait)
            mp_rescanWait->quit();
    });
}

void SharedFoldersManager::CollectDisconnectedItems(const std::function<void(int)>& i_whenDone)
{
    Log(kProfilingArea, 1, QStringLiteral("Rescan collection begin"));
    const auto l_logged = [i_whenDone](int i_removed) {
        Log(kProfilingArea, 1, QStringLiteral("Rescan collection end"));
        i_whenDone(i_removed);
    };
    d.RemoveDisconnectedItemsInSlices(l_logged);
}

void SharedFoldersManager::FillFolderRecords(FolderRecords& io_records) const
{
    for (const ItemPtr l_file : io_records.m_folder.GetItem()->ConnectedItems(mp_fileType)) {
        Item* const lp_name = l_file.GetItem()->FirstConnected(mp_fileNameType);
        if (!lp_name || !io_records.m_unmet.emplace(lp_name->GetValue().Bytes(), l_file.GetItem()).second)
            io_records.m_extra.push_back(l_file.GetItem());
    }
}

bool SharedFoldersManager::ProcessFile(const QString& i_folderPath, const FolderWalkResult::File& i_file,
                                       FolderRecords& io_records, const TokenItems& i_folderTokens)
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
        !l_file.IsConnected(mp_isScannedType)) {
        m_scanner.CountMP3ScanRequest();
        emit MP3ScanRequired(JoinPath(i_folderPath, l_fileName));
    }

    // A record's tokens come from its folder's path and its name, neither of which ever changes: a
    // record indexed once, by the load's indexing or an earlier scan, is indexed whole. While the
    // load's index is being built, a record it holds waits for it: indexed here, the build would go
    // to waste. A record made since makes the build stale, and the slices index it.
    if (!m_loadedIndexBuilding && !m_tokenIndex.HasFile(l_file.GetItem()))
        IndexFile(l_file.GetItem(), io_records.m_folder.GetItem(), i_folderTokens, l_fileName);
    return l_added;
}

int SharedFoldersManager::RemoveStaleFiles(FolderRecords& io_records)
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

void SharedFoldersManager::RemoveFolderRecord(ItemPtr i_folder)
{
    i_folder.GetItem()->ConnectedItems(mp_fileType).Remove();
    i_folder.Remove();
}

bool SharedFoldersManager::HasFilesWithoutFolder() const
{
    // A record has one folder at most: the folders' counts add up to the records that have one.
    std::vector<Item*> l_folders;
    mp_folderType->GetItemList(l_folders);
    size_t l_withFolder = 0;
    for (const Item* const lp_folder : l_folders)
        l_withFolder += lp_folder->ConnectedCount(mp_fileType);
    return l_withFolder != mp_fileType->ItemCount();
}

void SharedFoldersManager::UnshareFolder(ItemPtr i_root, std::function<void()> i_whenDone)
{
    m_unsharing.Unshare(i_root, std::move(i_whenDone));
}

void SharedFoldersManager::OnSharedFolderRemoved(ItemPtr i_root)
{
    // After the collection that usually follows at once.
    ScheduleShareCountsReport();
    // Told while the root still holds its folders; a folder under another root stays.
    for (const ItemPtr l_folder : i_root.GetItems("shared_file_folder")) {
        if (l_folder.GetItem()->ConnectedCount(mp_rootType) != 1)
            continue;
        if (!m_unsharing.TakeFolder(l_folder))
            RemoveFolderRecord(l_folder);
    }
}

// ---- Lookup by path ----

QString SharedFoldersManager::GetAbsoluteFileName(const QString& i_path)
{
    return WithForwardSlashes(i_path.toLower());
}

ItemPtr SharedFoldersManager::FindExactSharedFile(const QString& i_folder, const QString& i_name) const
{
    const ItemPtr l_name = mp_fileNameType->HasItem(Value(i_name));
    const ItemPtr l_folder = mp_folderType->HasItem(Value(i_folder));
    if (l_name.IsNull() || l_folder.IsNull())
        return ItemPtr();
    // Walk the shorter side: a common name such as "cover.jpg" may have thousands of files.
    if (l_name.GetItem()->ConnectedCount(mp_fileType) <= l_folder.GetItem()->ConnectedCount(mp_fileType)) {
        for (const ItemPtr l_file : l_name.GetItem()->ConnectedItems(mp_fileType)) {
            if (l_file.GetItem()->FirstConnected(mp_folderType) == l_folder.GetItem())
                return l_file;
        }
    } else {
        for (const ItemPtr l_file : l_folder.GetItem()->ConnectedItems(mp_fileType)) {
            if (l_file.GetItem()->FirstConnected(mp_fileNameType) == l_name.GetItem())
                return l_file;
        }
    }
    return ItemPtr();
}

ItemPtr SharedFoldersManager::GetSharedFileItem(const QString& i_path) const
{
    QString l_folder;
    QString l_name;
    SplitPath(WithForwardSlashes(i_path), l_folder, l_name);
    // Linux tells "Song.mp3" from "song.mp3": the exact name first, the case-blind one as a fallback.
    const ItemPtr l_exact = FindExactSharedFile(l_folder, l_name);
    if (l_exact.IsNotNull())
        return l_exact;

    SplitPath(GetAbsoluteFileName(i_path), l_folder, l_name);
    const ItemPtr l_lowercaseName = mp_lowercaseNameType->HasItem(Value(l_name));
    const ItemPtr l_lowercaseFolder = mp_lowercaseFolderType->HasItem(Value(l_folder));
    if (l_lowercaseName.IsNull() || l_lowercaseFolder.IsNull())
        return ItemPtr();
    const ItemSet l_folders = l_lowercaseFolder.GetItems("shared_file_folder");
    for (const ItemPtr l_file : l_lowercaseName.GetItems("shared_file_name").GetItems("shared_file")) {
        if (l_folders.Contains(ItemPtr(l_file.GetItem()->FirstConnected(mp_folderType))))
            return l_file;
    }
    return ItemPtr();
}

// ---- MP3 attributes ----

void SharedFoldersManager::OnMP3Scanned(QString i_file, int i_mpegVersion, QString i_channelMode, int i_frequency,
                                        bool i_isVBR, int i_bitrate)
{
    Log(kMP3Area, 1, QStringLiteral("Scanned %1").arg(i_file));
    // The scanner reports the exact path it was asked about: no case-blind fallback here.
    QString l_folder;
    QString l_name;
    SplitPath(i_file, l_folder, l_name);
    const ItemPtr l_file = FindExactSharedFile(l_folder, l_name);
    if (l_file.IsNull())
        return;
    l_file += d["mpeg_version"]->GetItem(Value(i_mpegVersion));
    l_file += d["channel_mode"]->GetItem(Value(i_channelMode));
    l_file += d["audio_frequency"]->GetItem(Value(i_frequency));
    l_file += d["bitrate_mode"]->GetItem(Value(i_isVBR ? "vbr" : "cbr"));
    l_file += d["bitrate"]->GetItem(Value(i_bitrate));
    l_file += mp_isScannedType->GetGlobalNullItem();
}

// ---- Search tokens ----

bool SharedFoldersManager::IsSearchTokenSeparator(QChar i_character)
{
    const ushort l_unit = i_character.unicode();
    if (l_unit >= 0x80)
        return l_unit > 0xFF;
    return !((l_unit >= '0' && l_unit <= '9') || (l_unit >= 'A' && l_unit <= 'Z') || (l_unit >= 'a' && l_unit <= 'z'));
}

SharedFoldersManager::TokenItems SharedFoldersManager::TokenItemsOf(const QString& i_text)
{
    TokenItems l_tokens;
    AppendRuns(i_text, &SharedFoldersManager::IsSearchTokenSeparator, l_tokens);
    AppendRuns(i_text, &IsChunkSeparator, l_tokens);
    std::sort(l_tokens.begin(), l_tokens.end());
    l_tokens.erase(std::unique(l_tokens.begin(), l_tokens.end()), l_tokens.end());
    return l_tokens;
}

void SharedFoldersManager::NameTokens(const Item* ip_file, TokenItems& o_tokens) const
{
    o_tokens = TokenItemsOf(ItemPtr(ip_file->FirstConnected(mp_fileNameType)).AsString().toLower());
}

void SharedFoldersManager::IndexFile(Item* ip_file, Item* ip_folder, const TokenItems& i_folderTokens,
                                     const QString& i_name)
{
    // The backslash that would join folder and name separates tokens in both passes, so the
    // folder's tokens and the name's are those of the whole path. The file holds only those its
    // folder does not: it has the folder's through the folder.
    ++m_shareChanges;
    const ShareTokenIndex::Number l_folder =
        ip_folder != nullptr ? m_tokenIndex.AddFolder(ip_folder, i_folderTokens) : ShareTokenIndex::kNone;
    const TokenItems l_nameTokens = TokenItemsOf(i_name.toLower());
    TokenItems l_own;
    if (ip_folder == nullptr)
        l_own = l_nameTokens;
    else
        std::set_difference(l_nameTokens.begin(), l_nameTokens.end(), i_folderTokens.begin(), i_folderTokens.end(),
                            std::back_inserter(l_own));
    m_tokenIndex.AddFile(ip_file, l_folder, l_own);
}

void SharedFoldersManager::TokenizeSharedFile(ItemPtr i_file)
{
    if (i_file.IsNull() || m_tokenIndex.HasFile(i_file.GetItem()))
        return;
    Item* const lp_folder = i_file.GetItem()->FirstConnected(mp_folderType);
    const TokenItems l_folderTokens =
        lp_folder != nullptr ? TokenItemsOf(ItemPtr(lp_folder).AsString().toLower()) : TokenItems();
    IndexFile(i_file.GetItem(), lp_folder, l_folderTokens,
              ItemPtr(i_file.GetItem()->FirstConnected(mp_fileNameType)).AsString());
}

void SharedFoldersManager::OnSharedFileRemoved(ItemPtr i_file)
{
    ++m_shareChanges;
    if (!m_tokenIndex.HasFile(i_file.GetItem()))
        return;
    TokenItems l_tokens;
    NameTokens(i_file.GetItem(), l_tokens);
    m_tokenIndex.RemoveFile(i_file.GetItem(), l_tokens);
}

void SharedFoldersManager::OnSharedFileFolderRemoved(ItemPtr i_folder)
{
    ++m_shareChanges;
    if (m_tokenIndex.FolderNumber(i_folder.GetItem()) == ShareTokenIndex::kNone)
        return;
    m_tokenIndex.RemoveFolder(i_folder.GetItem(), TokenItemsOf(i_folder.AsString().toLower()));
}

void SharedFoldersManager::OnSharedFileNameAdded(ItemPtr i_name)
{
    i_name += mp_lowercaseNameType->NewItem(AbsoluteFileNameValue(i_name.GetItem()->GetValue().Bytes()));
}

void SharedFoldersManager::OnSharedFileAdded(ItemPtr)
{
    ++m_shareChanges;
}

void SharedFoldersManager::OnSharedFileFolderAdded(ItemPtr i_folder)
{
    ++m_shareChanges;
    i_folder += mp_lowercaseFolderType->NewItem(AbsoluteFileNameValue(i_folder.GetItem()->GetValue().Bytes()));
}

// ---- Visibility ----

ItemSet SharedFoldersManager::GetUserSharedFolders(const QString& i_user) const
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    if (l_user.IsNotNull() && l_user.IsConnected("unshared"))
        return ItemSet();
    ItemSet l_roots = d["shared_public"]->GetItems().GetItems("shared_folder");
    const ItemPtr l_inUserList = l_user["in_user_list"];
    if (l_inUserList.IsNotNull()) {
        l_roots.Add(d["shared_userlist"]->GetItems().GetItems("shared_folder"));
        l_roots.Add(l_inUserList.GetItems("user_list_group").GetItems("shared_folder"));
    }
    return l_roots;
}

bool SharedFoldersManager::IsFileSharedWithUser(ItemPtr i_file, const QString& i_user) const
{
    // Looked up without creating: a stranger's request must not grow the store.
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    if (l_user.IsNotNull() && l_user.IsConnected("unshared"))
        return false;
    const ItemSet l_roots = i_file["shared_file_folder"].GetItems("shared_folder");
    if (!l_roots.Connected("shared_public").Empty())
        return true;
    const ItemPtr l_inUserList = l_user["in_user_list"];
    if (l_inUserList.IsNull())
        return false;
    if (!l_roots.Connected("shared_userlist").Empty())
        return true;
    return !l_inUserList.GetItems("user_list_group").Common(l_roots.GetItems("user_list_group")).Empty();
}
