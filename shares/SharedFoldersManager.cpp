#include "shares/SharedFoldersManager.h"

#include "peers/dnet/DNetManager.h"
#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/ShareSchema.h"
#include "shares/ShareTokens.h"

#include "store/save/DataSaver.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/base/SliceBudget.h"
#include "store/base/ToQString.h"

#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QScopeGuard>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

SharedFoldersManager* sharedFoldersManager = nullptr;

namespace {

const QString kSharedArea = QStringLiteral("Shared");
const QString kMP3Area = QStringLiteral("MP3 Scanning");
const QString kProfilingArea = QStringLiteral("Profiling");
// How often the window is told how far the user's scan has got.
const int kScanProgressMilliseconds = 200;
// MP3 files sent to the worker in one queued call.
const int kMP3ScansPerBatch = 256;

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

}

SharedFoldersManager::SharedFoldersManager(QObject* ip_parent)
    : QObject(ip_parent)
{
    m_workerThread.setObjectName(QStringLiteral("Share scanner"));
    sharedFoldersManager = this;
    CreateData();
    const auto l_budget = [this] { return SliceBudget(m_sliceNanoseconds, m_sliceUnitsBeforeTiming); };
    const auto l_index = [this](Item* ip_file, Item* ip_folder, const TokenItems& i_folderTokens,
                                const QString& i_name) { IndexFile(ip_file, ip_folder, i_folderTokens, i_name); };
    mp_loadedIndex =
        std::make_unique<LoadedIndexBuilder>(m_tokenIndex, &SharedFoldersManager::TokenItemsOf, l_budget, l_index);
    SharedFolderMerge::Hooks l_hooks;
    l_hooks.m_budget = l_budget;
    l_hooks.m_isRootScannedAfter = [this](const QString& i_root, quint64 i_generation) {
        return IsRootScannedAfter(i_root, i_generation);
    };
    l_hooks.m_fileMet = [this](Item* ip_file, Item* ip_folder, const TokenItems& i_folderTokens,
                               const QString& i_name) { OnFileMet(ip_file, ip_folder, i_folderTokens, i_name); };
    l_hooks.m_mp3Required = [this](const QString& i_path) { RequestMP3Scan(i_path); };
    l_hooks.m_rootWalked = [this](const QString& i_root, bool i_found) { OnRootWalked(i_root, i_found); };
    l_hooks.m_merged = [this](const SharedFolderMerge::Outcome& i_outcome) { OnWalkMerged(i_outcome); };
    mp_merge = std::make_unique<SharedFolderMerge>(&SharedFoldersManager::TokenItemsOf, std::move(l_hooks));

    if (dataSaver != nullptr)
        dataSaver->AddDataLoadedEventHandler(this);

    m_workerThread.start();
    m_scanner.moveToThread(&m_workerThread);
    m_addThread.setObjectName(QStringLiteral("Share adder"));
    m_addScanner.moveToThread(&m_addThread);
    connect(&m_addScanner, &FileScanner::FoldersScanned, this, &SharedFoldersManager::OnAddedRootWalked);
    m_scanProgressTicker.setInterval(kScanProgressMilliseconds);
    connect(&m_scanProgressTicker, &QTimer::timeout, this, &SharedFoldersManager::UpdateScanProgress);
    // Across the two threads: queued both ways.
    connect(this, &SharedFoldersManager::MP3ScansRequired, &m_scanner, &FileScanner::OnMP3ScansRequired);
    connect(&m_scanner, &FileScanner::MP3Scanned, this, &SharedFoldersManager::OnMP3Scanned);
    connect(&m_scanner, &FileScanner::FoldersScanned, this, &SharedFoldersManager::OnFoldersRescanned);
    m_rescanThread.setObjectName(QStringLiteral("Share rescanner"));
    m_rescanScanner.moveToThread(&m_rescanThread);
    connect(&m_rescanScanner, &FileScanner::FoldersScanned, this, &SharedFoldersManager::OnRescanWalked);

    Settings::Write(SettingKey::SharedFolderCounter, Value("1"));
    connect(&m_answerCompressor, &AnswerCompressor::RoomMade, this, &SharedFoldersManager::OnAnswerRoomMade);
    ConnectNeighbours();
    // Searches that come down the distributed tree are answered like those the server relays.
    if (dnetManager != nullptr)
        connect(dnetManager, &DNetManager::DNetSearchRequest, this, &SharedFoldersManager::OnDNetSearchRequest);
}

SharedFoldersManager::~SharedFoldersManager()
{
    if (dataSaver != nullptr)
        dataSaver->RemoveDataLoadedEventHandler(this);
    mp_loadedIndex->Stop();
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
    if (peerMessenger != nullptr) {
        peerMessenger->SetShareService(nullptr);
        peerMessenger->SetAnswerReadingHold(nullptr);
        peerMessenger->SetAnswersInMakingHold(nullptr);
    }
    if (sharedFoldersManager == this)
        sharedFoldersManager = nullptr;
}

void SharedFoldersManager::CreateData()
{
    ShareSchema::Declare(d, *dataSaver);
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
    if (!mp_loadedIndex->StartBuild())
        mp_loadedIndex->IndexInSlices();
}

void SharedFoldersManager::DataLoaded()
{
    mp_loadedIndex->StartBuild();
}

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
    mp_merge->Queue(std::move(i_result), i_generation, i_kind);
}

bool SharedFoldersManager::IsRootScannedAfter(const QString& i_root, quint64 i_generation) const
{
    return m_rootScans.value(i_root, 0) > i_generation;
}

void SharedFoldersManager::SetMergeSlice(qint64 i_nanoseconds, int i_unitsBeforeTiming)
{
    m_sliceNanoseconds = i_nanoseconds;
    m_sliceUnitsBeforeTiming = i_unitsBeforeTiming;
}

void SharedFoldersManager::OnWalkMerged(const SharedFolderMerge::Outcome& i_outcome)
{
    // The walk's analyses are asked for before it is told merged.
    SendMP3ScanRequests();
    if (i_outcome.m_kind != WalkKind::Startup)
        m_userScanFilesIndexed += i_outcome.m_filesMerged;
    if (i_outcome.m_kind == WalkKind::Rescan)
        FinishRescan(i_outcome.m_filesAdded, i_outcome.m_filesRemoved);
    if (i_outcome.m_kind == WalkKind::Startup)
        Log(kProfilingArea, 1, QStringLiteral("OnFoldersRescanned end"));
    if (m_countsAfterMerge && !mp_merge->HasWaiting()) {
        m_countsAfterMerge = false;
        if (gp_server != nullptr && gp_server->IsConnected())
            SendShareCounts();
    }
    mp_merge->StartNext();
    // Before the wait of AddSharedFolder ends, so that the server has the counts when it returns.
    ReportShareCounts();
    if (i_outcome.m_kind == WalkKind::AddedRoot)
        FinishAddedRoot(i_outcome.m_generation);
}

void SharedFoldersManager::OnFileMet(Item* ip_file, Item* ip_folder, const TokenItems& i_folderTokens,
                                     const QString& i_name)
{
    // A record's tokens come from its folder's path and its name, neither of which ever changes: a
    // record indexed once, by the load's indexing or an earlier scan, is indexed whole. While the
    // load's index is being built, a record it holds waits for it: indexed here, the build would go
    // to waste. A record made since makes the build stale, and the slices index it.
    if (!mp_loadedIndex->IsBuilding() && !m_tokenIndex.HasFile(ip_file))
        IndexFile(ip_file, ip_folder, i_folderTokens, i_name);
}

void SharedFoldersManager::RequestMP3Scan(const QString& i_path)
{
    m_mp3ScansUnsent.append(i_path);
    if (m_mp3ScansUnsent.size() >= kMP3ScansPerBatch) {
        SendMP3ScanRequests();
        return;
    }
    if (m_mp3ScansSendQueued)
        return;
    m_mp3ScansSendQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_mp3ScansSendQueued = false;
            SendMP3ScanRequests();
        },
        Qt::QueuedConnection);
}

void SharedFoldersManager::SendMP3ScanRequests()
{
    if (m_mp3ScansUnsent.isEmpty())
        return;
    m_scanner.CountMP3ScanRequests(m_mp3ScansUnsent.size());
    emit MP3ScansRequired(std::exchange(m_mp3ScansUnsent, QStringList()));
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

    SharedFolderMerge::FolderRecords l_records;
    l_records.m_folder = mp_folderType->NewItem(Value(i_folder));
    l_records.m_folder += mp_rootType->NewItem(Value(i_root));
    mp_merge->FillFolderRecords(l_records);
    const TokenItems l_folderTokens = TokenItemsOf(i_folder.toLower());

    QVector<FolderWalkResult::File> l_files;
    QStringList l_subfolders;
    FileScanner::ListFolder(i_folder, l_files, l_subfolders);
    for (const FolderWalkResult::File& l_file : qAsConst(l_files)) {
        if (mp_merge->ProcessFile(i_folder, l_file, l_records, l_folderTokens))
            ++m_filesAdded;
    }
    for (const QString& l_subfolder : qAsConst(l_subfolders))
        ScanSharedFolder(i_root, l_subfolder);
    m_filesRemoved += SharedFolderMerge::RemoveStaleFiles(l_records);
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
    l_indexed += mp_merge->UserScanFilesMerged();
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

void SharedFoldersManager::RemoveFolderRecord(ItemPtr i_folder)
{
    i_folder.GetItem()->ConnectedItems(mp_fileType).Remove();
    i_folder.Remove();
}

void SharedFoldersManager::UnshareFolder(ItemPtr i_root, std::function<void()> i_whenDone)
{
    m_unsharing.Unshare(i_root, std::move(i_whenDone));
}

QStringList SharedFoldersManager::MissingSharedFolders() const
{
    QStringList l_roots(m_missingRoots.begin(), m_missingRoots.end());
    l_roots.sort();
    return l_roots;
}

void SharedFoldersManager::OnRootWalked(const QString& i_root, bool i_found)
{
    const bool l_changed = i_found ? m_missingRoots.remove(i_root) : !m_missingRoots.contains(i_root);
    if (!l_changed)
        return;
    if (!i_found)
        m_missingRoots.insert(i_root);
    emit SharedFolderMissingChanged(i_root, !i_found);
}

void SharedFoldersManager::OnSharedFolderRemoved(ItemPtr i_root)
{
    if (m_missingRoots.remove(i_root.AsString()))
        emit SharedFolderMissingChanged(i_root.AsString(), false);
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
    return ShareTokens::IsSeparator(i_character);
}

SharedFoldersManager::TokenItems SharedFoldersManager::TokenItemsOf(const QString& i_text)
{
    return ShareTokens::Of(i_text);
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
    mp_loadedIndex->NoteChange();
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
    mp_loadedIndex->NoteChange();
    if (!m_tokenIndex.HasFile(i_file.GetItem()))
        return;
    TokenItems l_tokens;
    NameTokens(i_file.GetItem(), l_tokens);
    m_tokenIndex.RemoveFile(i_file.GetItem(), l_tokens);
}

void SharedFoldersManager::OnSharedFileFolderRemoved(ItemPtr i_folder)
{
    mp_loadedIndex->NoteChange();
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
    mp_loadedIndex->NoteChange();
}

void SharedFoldersManager::OnSharedFileFolderAdded(ItemPtr i_folder)
{
    mp_loadedIndex->NoteChange();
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
