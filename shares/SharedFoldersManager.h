#pragma once

#include "peers/wire/FileInfoMap.h"
#include "shares/FileScanner.h"
#include "shares/FolderWalkResult.h"
#include "peers/wire/AttributeTranslationTable.h"
#include "peers/wire/FileInfoMap.h"
#include "peers/PeerShareService.h"
#include "peers/admission/WaitingAnswers.h"
#include "shares/AnswerCompressor.h"
#include "shares/FolderAnswerCache.h"
#include "shares/ShareAnswerMessages.h"
#include "shares/LoadedIndexBuilder.h"
#include "shares/ShareTokenIndex.h"
#include "shares/SharedFolderMerge.h"
#include "shares/SharedFolderUnsharing.h"
#include "store/save/DataLoadedEventHandler.h"
#include "store/base/SliceBudget.h"
#include "store/UserStats.h"
#include "store/Store.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

class QEventLoop;
class SharedFolderInfo;

// The user's shares: declares the share index and the share listings received from other users in the
// store (ShareSchema), keeps the index in step with the disk (background walks at start-up, when the
// user asks for a rescan and when the user adds a folder, merged in slices by SharedFolderMerge) and
// the server told its counts, analyses MP3 headers on the worker thread, keeps the search-token index
// (the loaded records' built by LoadedIndexBuilder) and decides which roots each user may see. One
// instance, sharedFoldersManager; everything here runs in the interface thread but the scanners.
class SharedFoldersManager final :
    public QObject,
    public DataHandler,
    public DataLoadedEventHandler,
    public PeerShareService
{
    Q_OBJECT
    Q_DISABLE_COPY(SharedFoldersManager)

public:
    // Needs the configuration types, the server schema (user, user_list_group) and the peer
    // messenger's attribute types declared, and dataSaver; starts the worker thread.
    explicit SharedFoldersManager(QObject* ip_parent);
    // Stops the worker thread and waits for it: a walk stops at its next folder, an MP3 analysis at
    // its next block, and nothing of them reaches the store.
    ~SharedFoldersManager() override;

    // Queues a walk of every shared folder on the worker thread and returns at once; its result is
    // merged into the store when it arrives.
    void Init();
    // The loaded records' token index starts building on a thread of its own, while the rest of the
    // window takes in the load.
    void DataLoaded() override;
    // Rescans every shared folder before it returns, then emits SharedFilesRescanned. A root that is
    // missing or unreadable stays shared, its files' records go and count as removed. The folders are listed on a worker and merged in
    // slices while the event loop keeps turning without user input; a call made meanwhile runs one
    // more rescan after this one and returns at once. Returns without a report when the application
    // quits or the manager is deleted meanwhile.
    void RescanShares();
    // The root item of the path: the existing one, or a new one numbered from
    // "shared_folder_counter" with the id "[n]<folder name>", scanned before it is returned. The new
    // root is listed on a worker and merged in slices as a rescan is, while the event loop keeps
    // turning without user input; the server is then told the new counts. Null when the root was
    // removed meanwhile; unmerged when the application quits meanwhile.
    ItemPtr AddSharedFolder(const QString& i_path);
    // Synchronous scan of a folder of the root and everything below it, straight into the store.
    void ScanSharedFolder(const QString& i_root, const QString& i_folder);

    // The normalised form of a path: lower case, forward slashes, no run of slashes.
    static QString GetAbsoluteFileName(const QString& i_path);
    // The shared_file record of a path given with either separator: the file of exactly that name in
    // the folder of exactly that path; when there is none, the first whose name and folder match
    // blind to letter case. Null when neither exists.
    ItemPtr GetSharedFileItem(const QString& i_path) const;

    // Whether the character ends a word of the search-token index: anything but ASCII letters and
    // digits and the Latin-1 range 0x80 to 0xFF.
    static bool IsSearchTokenSeparator(QChar i_character);
    // Adds the shared_file record to the search-token index under the tokens of its whole local
    // path; a record indexed already stays as it is.
    void TokenizeSharedFile(ItemPtr i_file);
    // Whether the shared_file record is in the search-token index.
    bool IsSharedFileIndexed(const Item* ip_file) const { return m_tokenIndex.HasFile(ip_file); }
    // Tests and benchmarks: the search-token index.
    const ShareTokenIndex& TokenIndex() const { return m_tokenIndex; }

    // The roots the named user may see; never creates the user's item.
    ItemSet GetUserSharedFolders(const QString& i_user) const;
    // Whether the shared_file record (not null) lies under a root the named user may see; never
    // creates the user's item.
    bool IsFileSharedWithUser(ItemPtr i_file, const QString& i_user) const;

    // ---- Answers to other users: SharedFoldersManager_Answers.cpp ----
    // Files in one search answer at most: every answer fits one peer message and the searcher's
    // limits.
    static constexpr int kMaxSearchReplyFiles = 2000;

    // A search answer whose body is longer than this is written and compressed on the worker and sent
    // when ready, not before ProcessSearch returns.
    static constexpr qint64 kAnswerWorkerBytes = 16 * 1024;

    // Searches: true when a reply was sent, or is being made on the worker to be sent.
    bool ProcessSearch(QString i_user, unsigned int i_token, QString i_search);
    // Tests and benchmarks: the body length above which answers are made on the worker.
    void SetAnswerWorkerBytes(qint64 i_bytes);
    // Answers and share lists being made on the worker, not yet handed to the peer messenger.
    int PendingAnswers() const { return m_answerCompressor.Pending(); }
    // Adds to io_folders the folders and files the user may see; the table is not touched.
    void GetSharedFilesAsUserShare(QString i_user, FileInfoMap& io_folders, AttributeTranslationTable& io_table);
    // A share list, or one folder's contents, of more files than this is written and compressed on
    // the worker, then sent to the user when ready.
    static constexpr size_t kShareListWorkerFiles = 2000;

    // The complete share-list message (code 5 and compressed body) for the user; empty when the list
    // is long and not kept: it is then made on the worker and sent to the user when ready.
    MemStream GetSharedFilesMessage(QString i_user) override;
    // Tests and benchmarks: the number of files above which share lists and folder contents are made
    // on the worker.
    void SetShareListWorkerFiles(size_t i_files);
    // Tests: how many times a folder's records were read from the store and written for its answers.
    qint64 FolderAnswersWritten() const { return m_folderAnswersWritten; }
    // Tests: folder requests waiting for their address's share of the worker.
    int DeferredFolderRequests() const { return m_waitingAnswers.Count(); }
    // Tests: the requests waiting for their address's share of the worker.
    const WaitingAnswers& Waiting() const { return m_waitingAnswers; }
    void SetMaxWaitingAnswers(qint64 i_count) { m_waitingAnswers.SetMaxCount(i_count); }
    // Tests: the worker of the answers.
    const AnswerCompressor& Compressor() const { return m_answerCompressor; }
    QueryCheck SearchResultCheck(const QString& i_searchText) override;
    // Removes the user's received share list from the store.
    void RemoveUserShare(QString i_user);
    // Where the free-slot flag and the queued-upload count of search answers come from; without
    // them no slot is free and nothing is queued.
    void SetUploadState(std::function<bool()> i_isFreeToUpload, std::function<int()> i_queuedUploadCount);

    // The shared folders the last walk that spoke for them found missing or unreadable, sorted: their
    // files are offered to nobody and counted nowhere until a walk finds them back. Not saved: the
    // start-up walk tells it again.
    QStringList MissingSharedFolders() const;
    bool IsSharedFolderMissing(const QString& i_root) const { return m_missingRoots.contains(i_root); }

    // Whether a background walk is still being merged into the store: the merge runs in slices
    // between turns of the event loop, so that the window stays responsive.
    bool IsMerging() const { return mp_merge->IsRunning(); }

    // Stops sharing a root at once: its folders and files leave the index, the answers and the share
    // lists before this returns. What they held is collected in slices across turns of the event
    // loop; the new counts go to the server when that ends, then i_whenDone is told.
    void UnshareFolder(ItemPtr i_root, std::function<void()> i_whenDone = {});
    bool IsUnsharing() const { return m_unsharing.IsRunning(); }
    // How many files the walk being merged still lists in memory.
    int WalkFilesHeld() const { return mp_merge->WalkFilesHeld(); }
    // How many records the merges have gathered from their folders, counting a folder each time.
    int FolderRecordsGathered() const { return mp_merge->FolderRecordsGathered(); }
    // Tests: how long a slice of the merge may take, and how many units it does before it looks.
    void SetMergeSlice(qint64 i_nanoseconds, int i_unitsBeforeTiming);
    // Tests: the worker, to watch a walk.
    FileScanner& Scanner() { return m_scanner; }
    // Tests: the worker of the user's rescans, to watch its walk.
    FileScanner& RescanScanner() { return m_rescanScanner; }
    // Tests: the worker that lists the roots being added.
    FileScanner& AddScanner() { return m_addScanner; }
    // Whether a scan the user asked for (a rescan, a folder added) is under way.
    bool IsUserScanRunning() const { return m_rescanRunning || !m_addedRootsUnmerged.empty(); }

    // The attribute text of a file record: bit rate, " VBR" or " CBR", then ", " and the length (4m12s).
    static QString GetFileItemDisplayString(ItemPtr i_file);

signals:
    // MP3 files to analyse, a batch at a time.
    void MP3ScansRequired(QStringList i_files);
    void SearchProcessed(QString i_search, bool i_match);
    void SharedFilesRescanned(int i_filesAdded, int i_filesRemoved);
    // Who may see which root may have changed: a root's marks or groups, a user's place in the user
    // list or its groups, a user unshared. Once per turn of the event loop, however many changes.
    void VisibilityChanged();
    // A scan the user asked for is under way: the files its walks have listed so far, and how many
    // of them are in the index yet. Told when it begins and a few times a second.
    void SharesScanning(int i_filesFound, int i_filesIndexed);
    // The scans the user asked for are over.
    void SharesScanned();
    // A walk found the shared folder missing or unreadable, or found it back.
    void SharedFolderMissingChanged(QString i_root, bool i_missing);

public slots:
    void OnMP3Scanned(QString i_file, int i_mpegVersion, QString i_channelMode, int i_frequency, bool i_isVBR,
                      int i_bitrate);
    // Merges a background walk into the store: as much as fits in one slice at once, the rest in
    // later turns of the event loop; a long walk's parts as they come. A walk that arrives during a
    // merge waits for it.
    void OnFoldersRescanned(FolderWalkResult i_result);
    void OnDirectFileSearch(QString i_user, quint32 i_req, QString i_search);
    void OnDNetSearchRequest(QString i_user, quint32 i_req, QString i_searchText);
    void OnFilesInFoldersRequested(QString i_user, quint32 i_req, QString i_folder);
    void OnConnectedToServer();
    void OnReceivedUserStats(QString i_user, UserStats i_stats);

private:
    // Whose walk it is; each has a worker of its own.
    using WalkKind = SharedFolderMerge::WalkKind;
    // The tokens of a text, sorted, each once.
    using TokenItems = ShareTokenIndex::Tokens;

    // A walk or a part of it, from the start-up walker or the rescan's, to be merged.
    void QueueWalk(FolderWalkResult i_result, quint64 i_generation, WalkKind i_kind);
    void OnRescanWalked(FolderWalkResult i_result);
    void OnAddedRootWalked(FolderWalkResult i_result);
    // Asks the adding worker to list the new root; returns the walk's generation.
    quint64 StartAddedRootWalk(const QString& i_root);
    // The added root's walk is merged: ends the wait of its AddSharedFolder.
    void FinishAddedRoot(quint64 i_generation);
    // Tells the window how far the user's scans have got, or that they are over.
    void UpdateScanProgress();
    // Whether the root was scanned since the walk of that generation was asked for.
    bool IsRootScannedAfter(const QString& i_root, quint64 i_generation) const;
    // Asks the rescan's walker to list every root.
    void StartRescan();
    // The rescan's walk is merged: collects what no root reaches any more, then ends the wait.
    void FinishRescan(int i_filesAdded, int i_filesRemoved);
    // The store's collection, then i_whenDone with the number of items removed.
    void CollectDisconnectedItems(const std::function<void(int)>& i_whenDone);
    // A walk is merged whole: reports it, starts the next one and tells the server the counts.
    void OnWalkMerged(const SharedFolderMerge::Outcome& i_outcome);
    // The search index's part of a file record a merge or scan met: indexed unless it is already, or
    // the loaded index being built holds it.
    void OnFileMet(Item* ip_file, Item* ip_folder, const TokenItems& i_folderTokens, const QString& i_name);
    // An MP3 file not analysed yet goes to the worker, in a batch sent once it is full, at the end
    // of the merge, or at the next turn of the event loop.
    void RequestMP3Scan(const QString& i_path);
    void SendMP3ScanRequests();
    // The counts at login, and the own statistics asked for.
    void SendShareCounts();
    // The counts again, when logged in and they differ from those last sent, and no merge or rescan
    // is halfway.
    void ReportShareCounts();
    // ReportShareCounts at the next turn of the event loop, once however many roots go meanwhile.
    void ScheduleShareCountsReport();

    void CreateData();
    void OnSharedFileNameAdded(ItemPtr i_name);
    void OnSharedFileAdded(ItemPtr i_file);
    void OnSharedFileFolderAdded(ItemPtr i_folder);
    void OnSharedFolderRemoved(ItemPtr i_root);
    // A walk spoke for the root, which it found on disk or not.
    void OnRootWalked(const QString& i_root, bool i_found);
    void OnSharedFileRemoved(ItemPtr i_file);
    void OnSharedFileFolderRemoved(ItemPtr i_folder);

    // Removes a folder record with its file records, which the store's collection alone would keep
    // while another file shares a name with one of them.
    void RemoveFolderRecord(ItemPtr i_folder);
    ItemPtr FindExactSharedFile(const QString& i_folder, const QString& i_name) const;
    // The word and chunk tokens of a lower-case text.
    static TokenItems TokenItemsOf(const QString& i_text);
    // Adds the record, not indexed yet, in its folder (null for none) whose tokens are given.
    void IndexFile(Item* ip_file, Item* ip_folder, const TokenItems& i_folderTokens, const QString& i_name);
    void NameTokens(const Item* ip_file, TokenItems& o_tokens) const;

    void ConnectNeighbours();
    void AnswerSearch(const QString& i_user, quint32 i_req, const QString& i_search);
    bool SendSearchAnswer(const QString& i_user, const QString& i_search, MemStream& io_message);
    // Any change to what a share list holds drops the cached lists.
    void OnShareItemChanged(ItemPtr i_item);
    void OnShareConnectionChanged(ConnectionInfo& i_connection);
    void OnVisibilityConnectionChanged(ConnectionInfo& i_connection);
    void WatchVisibility();
    void KeepShareList(const std::vector<quint64>& i_key, const MemStream& i_message);
    // Who asked for a folder, from where, by which number and spelling.
    struct FolderAsker
    {
        AnswerCompressor::Asker m_asker;
        quint32 m_req = 0;
        QString m_folder;
    };
    // The user asking now: the address of the message being handled, and whether he is a friend.
    AnswerCompressor::Asker AskerOf(const QString& i_user) const;
    void AnswerFolder(const FolderAsker& i_asker);
    // The folder's files read for its askers, written on the worker and sent to those waiting.
    void WriteFolderOnTheWorker(const AnswerCompressor::Asker& i_asker, FolderAnswerCache::Folder i_key, qint64 i_holds,
                                std::shared_ptr<SharedFolderInfo> ip_contents);
    // The folder's answer to one asker, from its files written once.
    void SendFolderContents(const FolderAsker& i_asker, const FolderAnswerCache::Files& ip_files);
    // An asker whose address stands above its share of the worker waits; the same folder asked again
    // by him meanwhile is answered once, under the newest number.
    void DeferFolder(const FolderAsker& i_asker);
    // Any answer whose asker stands above his share of the worker waits here, once per what it asks,
    // and is asked again when room is made.
    void WaitForRoom(const AnswerCompressor::Asker& i_asker, const QString& i_what, WaitingAnswers::Answer i_answer);
    // The share list as GetSharedFilesMessage makes it, for the asker as he was when he asked.
    MemStream ShareListFor(const AnswerCompressor::Asker& i_asker);
    // A stranger's search answer is being made or waits on the worker.
    bool MakesSearchAnswerFor(const AnswerCompressor::Asker& i_asker) const;
    // What a stranger's searches wait under in the waiting line, before the search's text.
    static inline const QString kWaitingSearch = QStringLiteral("search ");
    void OnAnswerRoomMade();
    void LogShareListCut(const QString& i_user, const ShareAnswerMessages::Cut& i_cut);

    QThread m_workerThread;
    bool m_visibilityChangePending = false;
    std::function<bool()> m_isFreeToUpload;
    std::function<int()> m_queuedUploadCount;
    // Compressed share lists by the roots they cover, until the shares change.
    std::map<std::vector<quint64>, MemStream> m_shareListCache;
    FileScanner m_scanner;
    // MP3 files waiting to go to the worker: one queued call per file would grow the worker's queue
    // of events to a walk's worth, and Qt keeps that room for as long as the thread lives.
    QStringList m_mp3ScansUnsent;
    bool m_mp3ScansSendQueued = false;
    int m_filesAdded = 0;
    int m_filesRemoved = 0;
    // The folders of the synchronous scan's current chain of recursion.
    std::set<QString> m_foldersInProgress;
    // Each walk asked for and each synchronous scan of a root takes the next generation; a root maps
    // to the newest one that covers it. A walk's older view of a root scanned since must not undo
    // what that scan found.
    quint64 m_scanGeneration = 0;
    QHash<QString, quint64> m_rootScans;
    quint64 m_startupWalkGeneration = 0;
    quint64 m_rescanGeneration = 0;
    // The user's rescans list the folders on a worker of their own, so that they never wait behind
    // the start-up walk or a queue of MP3 analyses. Started at the first rescan.
    QThread m_rescanThread;
    FileScanner m_rescanScanner;
    // The wait of RescanShares while its rescan runs; null when none runs.
    QEventLoop* mp_rescanWait = nullptr;
    bool m_rescanDone = false;
    // A rescan's walk or merge is under way, whether or not anything waits for it.
    bool m_rescanRunning = false;
    SharedFolderUnsharing m_unsharing{[this] { return SliceBudget(m_sliceNanoseconds, m_sliceUnitsBeforeTiming); },
                                      [this] { ReportShareCounts(); }};
    // Asked for during a rescan: one more when it ends.
    bool m_rescanAgain = false;
    // Merges the walks into the store. Made once the schema is declared.
    std::unique_ptr<SharedFolderMerge> mp_merge;
    // Walks asked of the scanner whose last part has not arrived yet.
    int m_walksAwaited = 0;
    // The files' tokens: a file's own, from its name, and its folder's, from the folder's path.
    ShareTokenIndex m_tokenIndex{[this](const Item* ip_file, TokenItems& o_tokens) { NameTokens(ip_file, o_tokens); },
                                 [](const Item* ip_folder, TokenItems& o_tokens) {
                                     o_tokens =
                                         TokenItemsOf(ItemPtr(const_cast<Item*>(ip_folder)).AsString().toLower());
                                 }};
    // Well under the longest pause a user notices, and a few units at least, so that even a slow
    // slice gets on.
    qint64 m_sliceNanoseconds = 8 * 1000 * 1000;
    int m_sliceUnitsBeforeTiming = 17;
    // Indexes the loaded records; told of every file or folder record added or removed, and every
    // file indexed here. Made once the schema is declared; stopped and waited for at destruction.
    std::unique_ptr<LoadedIndexBuilder> mp_loadedIndex;
    // A login during a merge reports the counts once the merge is whole.
    bool m_countsAfterMerge = false;
    // The counts the server was last told, so that a change is told once; -1 before the first.
    int m_reportedFolders = -1;
    int m_reportedFiles = -1;
    bool m_countsReportQueued = false;
    // Roots being added are listed on a worker of their own, so that they never wait behind the
    // start-up walk or a rescan's. Started at the first one.
    QThread m_addThread;
    FileScanner m_addScanner;
    // The generations of the added roots' walks in the order the worker answers them; the first is
    // the one whose parts are coming.
    std::deque<quint64> m_addWalksAsked;
    // The added roots' walks not merged yet, by generation, with the wait of their AddSharedFolder.
    std::map<quint64, QEventLoop*> m_addedRootsUnmerged;
    // Progress of the user's scans: the files listed before they began, the files of their merges
    // finished since, and a tick while they run.
    qint64 m_filesListedBefore = 0;
    qint64 m_userScanFilesIndexed = 0;
    QTimer m_scanProgressTicker;

    Type* mp_rootType = nullptr;
    Type* mp_folderType = nullptr;
    Type* mp_fileType = nullptr;
    Type* mp_fileNameType = nullptr;
    Type* mp_fileSizeType = nullptr;
    Type* mp_lowercaseNameType = nullptr;
    Type* mp_lowercaseFolderType = nullptr;
    Type* mp_isScannedType = nullptr;

    // The roots the last walk that spoke for them found missing or unreadable.
    QSet<QString> m_missingRoots;

    qint64 m_answerWorkerBytes = kAnswerWorkerBytes;
    size_t m_shareListWorkerFiles = kShareListWorkerFiles;
    // Changes of the shares so far: a list made on the worker is kept only if none came meanwhile.
    quint64 m_shareListGeneration = 0;
    // The users waiting for each share list being made on the worker.
    std::map<std::vector<quint64>, std::vector<QString>> m_shareListsInMaking;
    // Folders' files as their answers write them, until the shares change: ten requests for one
    // folder cost one walk of its records.
    FolderAnswerCache m_folderAnswers;
    qint64 m_folderAnswersWritten = 0;
    // The askers waiting for each folder whose files are being written on the worker.
    std::map<FolderAnswerCache::Folder, std::vector<FolderAsker>> m_folderAnswersInMaking;
    // The search answers on the worker, by asker (address, name): a stranger has one made at a time,
    // whatever the number of searches he has the server pass on.
    std::map<std::pair<quint32, QString>, int> m_searchAnswersInMaking;
    // Requests waiting for their address's share of the worker, by address, name and what they ask;
    // it holds the reading of those above their share.
    WaitingAnswers m_waitingAnswers;
    bool m_retryingDeferred = false;
    // Last: it goes first, and with it every answer not yet delivered.
    AnswerCompressor m_answerCompressor;
};

// The one SharedFoldersManager, null while none exists.
extern SharedFoldersManager* sharedFoldersManager;
