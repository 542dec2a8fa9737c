#pragma once

#include "peers/wire/AttributeTranslationTable.h"
#include "peers/admission/FairShare.h"
#include "peers/wire/FileInfoMap.h"
#include "store/base/Clock.h"
#include "store/Store.h"
#include "transfers/DownloadCompletion.h"
#include "transfers/KeptPartialFiles.h"
#include "transfers/UploadSpeedLimit.h"
#include "transfers/WaitingQueueRequests.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QTcpSocket;

// The transfer queue: every wanted download, requested upload and finished download lives in the store
// under the types declared here. One instance, transferQueueManager.
class TransferQueueManager final : public QObject, public DataHandler, public DataLoadedEventHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(TransferQueueManager)

public:
    static constexpr char kLogArea[] = "Transfer Queue";
    static constexpr char kEmptyShareMessage[] =
        "It looks like you're not sharing any files. Please share something before downloading anything "
        "from my own shares. Thanks.";
    static constexpr char kDownloadFolderSuffix[] = "/Quillfen Downloads";
    // Uploads must have been quiet this long before "finish uploads and quit" ends the program.
    static constexpr qint64 kQuietSecondsBeforeQuit = 300;
    // An upload still asking the peer, or still waiting for its file connection, this long is aborted.
    static constexpr qint64 kUploadSetUpTimeoutMs = 30000;
    // A user asked to queue its downloads is asked again only this much later.
    static constexpr qint64 kQueueRequestIntervalMs = 600000;
    static constexpr int kPlaceInLineIntervalSeconds = 600;
    // Finished uploads kept per user; older ones go when a new one is queued.
    static constexpr int kMaxFinishedUploadsPerUser = 50;
    static constexpr quint32 kUploadFailedCode = 46;
    // Queued uploads asked for by everyone together. Made-up names cost a stranger nothing, so once
    // the queue is full the address holding the most gives way; until then, a neighbour behind the
    // same address queues like anyone else.
    static constexpr int kMaxQueuedUploads = 5000;
    // Queued entries up to which a request starts uploads at once; beyond, once per turn.
    static constexpr int kImmediateStartQueue = 256;
    // Queue requests from peers are taken in for this long a turn of the event loop; the rest wait
    // for the next turns, in order, so that a flood of them keeps the window answering. Of those
    // waiting, at most these all together, in count and in bytes; beyond, the greediest gives way.
    static constexpr qint64 kQueueRequestSliceMs = 10;
    static constexpr int kMaxWaitingQueueRequests = 20000;
    static constexpr qint64 kMaxWaitingQueueRequestBytes = 16 * 1024 * 1024;
    // Uploads of more than this many bytes tell the server the speed they reached.
    static constexpr qint64 kUploadSpeedReportMinimumBytes = 1048576;
    // Why a download waits for the user, beside its "local error".
    static constexpr char kNoDiskSpaceReason[] = "not enough disk space";
    static constexpr char kRefusedNameReason[] = "its name would lead out of the download folder";
    // Said beside "local error": %1 the partial file, %2 the folder it was to go into.
    static constexpr char kPartialNotWholeReason[] = "the partial file %1 is gone or not whole";
    static constexpr char kMoveFailedReason[] = "could not move the finished file from %1 into %2";
    static constexpr char kCannotWriteReason[] = "could not write the partial file %1";
    // The peer's words when its queue for us is full: the download waits for room, it has not failed.
    static constexpr char kQueueFullDenial[] = "Too many files";

    // Needs the configuration types, the server schema (user, is_online), the peer messenger's types
    // (file_size, search_request_text), the share types (shared_file) and dataSaver.
    TransferQueueManager();
    ~TransferQueueManager() override;

    // Keeps the loaded upload limits usable: at least one slot, at least 10 queued uploads per user.
    void DataLoaded() override;
    // A first start excludes ".ini" downloads.
    void NoData() override;

    int ActiveUploadCount() const;
    int QueuedUploadCount() const;
    // Whether fewer uploads are active than "upload_slots" allows.
    bool IsFreeToUpload() const;

    // Stops the upload and removes its entry; the peer is not told.
    void RemoveUpload(ItemPtr i_upload);
    // 1 to 99; more slots start waiting uploads at once.
    void SetUploadSlots(int i_slots);
    // KiB per second for all uploads together, and whether the limit applies.
    void SetUploadSpeedLimit(int i_kiBPerSecond);
    void EnableUploadSpeedLimit(bool i_on);
    // The total limit in KiB per second; 0 for none.
    int GetUploadSpeed() const { return m_uploadSpeedLimit.Total(); }
    const UploadSpeedLimit& GetUploadSpeedLimit() const { return m_uploadSpeedLimit; }
    // Splits the limit among the active uploads; the shared credit starts again from 0.
    void DetermineUploadSpeedLimit();
    // Finish the uploads, then quit: while on, new upload requests are denied, and the program ends once
    // uploads have been quiet for kQuietSecondsBeforeQuit, counted at the latest from the switch.
    void SetFinishUploadsAndQuit(bool i_on);

    // The upload queue. Whether upload a goes before b: the user's group priority, then privilege,
    // then arrival.
    bool UploadEntrySortCompare(ItemPtr i_a, ItemPtr i_b) const;
    int GetUserGroupDownloadPriority(ItemPtr i_user) const;
    // Gives a new entry its place in the queue.
    void OrderNewUpload(ItemPtr i_upload);
    // Fills the free upload slots with queued uploads of online users, at most one per user, and
    // numbers the queue from 0.
    void StartNewUploads();
    // Leaving the active statuses stops the transfer and releases its records; "aborted" tells the peer.
    void SetUploadEntryStatus(ItemPtr i_upload, QString i_status);

    // Tests lower the bound on queued uploads, and those on the requests waiting to be taken in.
    void SetQueuedUploadLimit(int i_total) { m_maxQueuedUploads = i_total; }
    void SetWaitingQueueRequestLimits(int i_count, qint64 i_bytes)
    {
        m_waitingQueueRequests.SetLimits(i_count, i_bytes);
    }
    // Tests make every request wait (0), a turn still taking one.
    void SetQueueRequestSlice(qint64 i_milliseconds) { m_queueRequestSliceMs = i_milliseconds; }
    int WaitingQueueRequestCount() const { return m_waitingQueueRequests.Count(); }
    // Tests: the queued entries the full queue's shares count for the address.
    int IndexedQueuedUploadCountFrom(const QString& i_address) const
    {
        return int(mp_queuedByAddress->HeldBy(WaitingQueueRequests::AddressKey(i_address), FairShare::Measure::Count));
    }
    // Tests shorten how long workers wait for a silent peer.
    void SetWorkerPatience(int i_milliseconds) { m_workerPatienceMs = i_milliseconds; }

    // Downloads. The entry of (user, file name, remote folder), made "queued" (or "complete" when
    // its finished file is already there) when new; an existing one comes back untouched. Null when
    // the name or the folder components used on disk could leave the download folder.
    ItemPtr AddDownload(QString i_user, std::string i_fileName, std::string i_remoteFolder, qint64 i_size,
                        bool i_singleDownload, int i_subfolderSaveLevel);
    // Asks the peer again to queue one download (not a complete or running one).
    void RequeueDownload(ItemPtr i_download);
    // Stops the download and removes its entry; the peer is not told. The partial file stays, so that
    // the same file asked for again resumes it, unless i_deletePartialFile.
    void RemoveDownload(ItemPtr i_download, bool i_deletePartialFile = false);
    // The bytes a download has on disk: what its worker wrote while it runs, else its partial file's length.
    qint64 DownloadedBytesOf(ItemPtr i_download) const;
    // The folder that holds the partial files, as the user reads it.
    QString PartialFilesFolder() const;
    // What a download short of disk space weighs against: the bytes still to come, the bytes free
    // (-1 when the disk does not say) and the folder of its partial file. False for a download that
    // has no place on disk.
    bool DiskRoomOf(ItemPtr i_download, qint64& o_toCome, qint64& o_free, QString& o_folder) const;
    int ActiveDownloadCount() const;

    // An upload the local user chose: offers the shared file (its folder, a backslash and its name) to
    // the user and queues it. True only when the upload is in the queue (or already running).
    bool AddUpload(QString i_user, QString i_path);
    // Nothing of ours is shared with the user any more, or again: unsharing denies and removes every
    // upload of the user.
    void UnshareUser(QString i_user);
    void ReshareUser(QString i_user);
    // Whether the user may send us files that we did not ask for.
    bool CanAcceptUserInitiatedUploadsFrom(QString i_user) const;
    // Whether the file name ends with one of the excluded endings, ignoring case.
    bool HasExcludedDownloadExtension(QString i_fileName) const;

    // Download places, in the store form (backslashes): i_complete chooses "complete" over
    // "downloading". The relative folder recreates the last subfolder_save_level + 1 remote components.
    QString GetDownloadRelativeDownloadFolder(ItemPtr i_download) const;
    QString GetDownloadTargetFolder(ItemPtr i_download, bool i_complete) const;
    QString GetDownloadTargetPath(ItemPtr i_download, bool i_complete) const;
    // The target path on disk, when it lies inside the download folder's "downloading" (or "complete")
    // folder and every component a peer named is a plain name; otherwise false and logged.
    bool GetConfinedDownloadPath(ItemPtr i_download, bool i_complete, QString& o_path) const;
    // Whether a file connection may start writing the download now: not while it already downloads,
    // and not while another entry writes the same partial file.
    bool CanStartDownload(ItemPtr i_download) const;

    // The clock of every time this manager writes; tests set their own.
    void SetClock(std::function<QDateTime()> i_clock) { m_clock = std::move(i_clock); }

    // While "finish_uploads_and_quit" is "yes": true once no upload is active or queued and the last
    // upload status change lies more than five minutes before i_now (or there was none in this run).
    bool IsReadyToFinishAndQuit(const QDateTime& i_now) const;

signals:
    void DownloadProgressed(ItemPtr i_download);
    void UploadProgressed(ItemPtr i_upload);
    void TransfersLoaded();

public slots:
    void EveryHalfMinute();
    // Peer messages about downloads.
    void OnFileTransferRequest(QString i_user, int i_direction, uint i_req, std::string i_file, qint64 i_fileSize);
    void OnQueueDownloadRequested(QString i_user, std::string i_fileName, qint64 i_fileSize);
    void OnUploadFailedNotification(QString i_user, std::string i_file);
    void OnUploadDeniedNotification(QString i_user, std::string i_file, QString i_reason);
    void OnDownloadPlaceInLine(QString i_user, std::string i_file, int i_place);
    // The download connection and its worker's reports, told apart by the worker's serial number.
    void OnFileConnection(QString i_user, QTcpSocket* ip_socket, uint i_requestID);
    void OnDownloadProgress(quint64 i_serial, qint64 i_offset, int i_bytesPerSecond);
    void OnDownloadError(quint64 i_serial, QString i_reason);
    // Once the whole file has arrived.
    void OnDownloadComplete(quint64 i_serial);

    // Peer messages about uploads.
    void OnQueueUploadRequested(QString i_user, QString i_file);
    // The same, come over a connection from the address: taken in at once while the turn has time,
    // else it waits its turn.
    void OnQueueUploadRequestedOver(QString i_user, QString i_file, QString i_address);
    // The same, from a connection at the address (text form; empty when unknown).
    void OnQueueUploadRequestedFrom(QString i_user, QString i_file, QString i_address);
    void OnUploadPlaceInLineRequested(QString i_user, QString i_fileName);
    // The same from a connection at the address: while queue requests wait, it waits behind them.
    void OnUploadPlaceInLineRequestedOver(QString i_user, QString i_fileName, QString i_address);
    void OnFileTransferResponse(QString i_user, uint i_req, bool i_accepted, bool i_receivedFileSize, qint64 i_fileSize,
                                QString i_denialReason);
    void OnFileConnectionAccepted(QString i_user, QTcpSocket* ip_socket);
    void OnUploadProgress(quint64 i_serial, qint64 i_offset, int i_bytesPerSecond);
    void OnUploadComplete(quint64 i_serial);
    void OnUploadError(quint64 i_serial, QString i_reason);
    // Waiting and running uploads that the user may no longer see are denied and removed.
    void OnShareVisibilityChanged();
    // A user's shared file list arrived: the answer to the empty-share probe.
    void OnUserShare(QString i_user, FileInfoMap& i_share, AttributeTranslationTable& i_translationTable);
    // The same, told only how many folders the list holds.
    void OnUserShareFolderCount(QString i_user, int i_folderCount);

private:
    void DeclareDownloadTypes();
    void DeclareUploadTypes();
    void DeclareCompletedTypes();
    void WriteDefaults();
    static void LinkActiveStatuses();

    QDateTime Now() const { return m_clock(); }
    void SetUserTime(ItemPtr i_user, const char* ip_type, const QDateTime& i_time);

    ItemPtr GetDownloadEntry(QString i_user, std::string i_fileName, std::string i_remoteFolder) const;
    ItemPtr NewDownloadEntry(const QString& i_user, const std::string& i_fileName, const std::string& i_remoteFolder,
                             qint64 i_size, bool i_singleDownload, int i_subfolderSaveLevel);
    // i_localReason, for "local error", says why in words the user reads beside the status.
    void SetDownloadEntryStatus(ItemPtr i_download, QString i_status, QString i_localReason = QString());
    // Whether the bytes still to come of the download fit on the disk of its partial file (at
    // i_partial), leaving the reserve free; logged when not.
    bool HasDiskRoomFor(ItemPtr i_download, const QString& i_partial) const;
    qint64 BytesToCome(ItemPtr i_download, const QString& i_partial) const;
    void TearDownDownload(ItemPtr i_download);
    void RequeueUserDownloads(ItemPtr i_user);
    void QueueDownloadIfUserOnline(ItemPtr i_download);
    void RequestDownloadPlaceInLine(ItemPtr i_download);
    // Asks the user again for the oldest of its downloads that wait for room in its queue.
    void OfferWaitingForRoom(ItemPtr i_user);
    bool IsActivelyDownloadingFromUser(QString i_user) const;
    void OnUserOnline(ItemPtr i_user);
    bool DoesDownloadItemCompleteFilenameExist(ItemPtr i_download) const;
    void CompleteDownload(ItemPtr i_download);
    // What the completion of a download asks of the queue.
    DownloadCompletion::Steps CompletionSteps();
    QString RelativeComponentChain(ItemPtr i_download) const;
    // Whether the file or folder names would lead out of the download folder; such a download is never
    // asked for.
    bool HasRefusedNames(ItemPtr i_download) const;
    // Gives such a download the final status "local error".
    void RefuseDownload(ItemPtr i_download);
    // Whether the finished file is in the complete folder of any download folder written in.
    bool IsCompleteInAnyFolder(ItemPtr i_download) const;
    // The partial file the folder rules give, in store form.
    QString DefaultPartialPath(ItemPtr i_download) const;
    // The folder (store form) that the rules give the download below a download folder.
    QString TargetFolderIn(ItemPtr i_download, const QString& i_downloadFolder, bool i_complete) const;
    // The download folder (store form) in which the download's download_folder names a partial file
    // of its own: the current one, or one written in earlier where that file still is; empty for none.
    QString OwnPartialRoot(ItemPtr i_download) const;
    bool HasPartialFileOfItsOwn(ItemPtr i_download) const { return !OwnPartialRoot(i_download).isEmpty(); }
    // The current download folder, then the earlier ones, store form.
    QStringList KnownDownloadFolders() const;
    // Notes the current download folder as written in.
    void NoteDownloadFolderInUse();
    void ScheduleKeptSave();
    // Gives the download a partial file of its own when it has none: the one a removed download of
    // the same file left (ClaimLeftPartialFile), else the rule's path when no other download claims
    // it and no file is there (or the file may be taken), else a numbered name.
    bool ClaimPartialFile(ItemPtr i_download, bool i_mayTakeExistingFile);
    // Downloads loaded without a partial file of their own get one.
    void ClaimLoadedPartialFiles();
    // Gives the download the partial file that a removed download of the same user, remote path and
    // size left, when it is still as that download left it and nobody else has claimed it.
    bool ClaimLeftPartialFile(ItemPtr i_download);
    // Notes the partial file of a download about to be removed, for ClaimLeftPartialFile.
    void RememberLeftPartialFile(ItemPtr i_download);
    // Notes a partial file (store form) of the download for ClaimLeftPartialFile, when it is on disk.
    void RememberPartialFile(ItemPtr i_download, const QString& i_path);
    ItemPtr FindDownloadOfWorker(quint64 i_serial) const;
    // A partial file longer than the download gets another name, so the download starts again at 0.
    bool SetAsideOverlongPartial(ItemPtr i_download, const QString& i_path);

    ItemPtr GetUploadEntry(ItemPtr i_user, ItemPtr i_sharedFile) const;
    ItemPtr NewUploadEntry(ItemPtr i_user, ItemPtr i_sharedFile, const QString& i_requestedName);
    void RequeueUploadEntry(ItemPtr i_upload);
    int QueuedUploadCountOf(ItemPtr i_user) const;
    // Why a queue request from the user (null when it has no record) may not add to the queue; empty
    // when it may.
    QString QueueLimitReached(ItemPtr i_user) const;
    // In a full queue, drops the entry that gives way to a request from the address, telling its peer;
    // false when the request is the one to refuse.
    bool MakeRoomInFullQueue(const QString& i_address, const QString& i_user);
    // Keeps the entry's place among the queued entries by address: in while it is queued and has one.
    void IndexUpload(ItemPtr i_upload);
    void IndexQueuedUploads();
    // The queued entry of that arrival number with an address; null when there is none.
    static ItemPtr QueuedUploadWithOrder(qint64 i_order);
    // Starts new uploads now while the queue is short, else once this turn of the event loop, for
    // all the requests it brings together: the walk costs the whole queue.
    void StartNewUploadsSoon();
    // Takes the next turn's worth of waiting queue requests.
    void TakeWaitingQueueRequests();
    // Whether a request from a connection waits its turn rather than being taken now.
    bool MustWait();
    void WaitInLine(WaitingQueueRequests::Request i_request);
    // Sends the file's place when the user has it queued; false when there is no place to tell.
    bool AnswerPlaceInLine(const QString& i_user, const QString& i_fileName);
    void ScheduleQueueRequestTurn();
    void ResumeHeldReading();
    void PruneFinishedUploads(ItemPtr i_user);
    void ProbeForEmptyShare(ItemPtr i_user);
    // Stops the worker and releases the file, the socket and the runtime records of an upload.
    void ReleaseUploadRecords(ItemPtr i_upload);
    // The worker, the local file, the socket and the runtime records of a running transfer, in that order.
    // i_side names the records ("download" or "upload"), ip_positionType the one that holds the offset.
    template <class Worker>
    static void ReleaseTransferRecords(ItemPtr i_transfer, const std::string& i_side, const char* ip_positionType);
    // RemoveUpload without starting others.
    void DropUpload(ItemPtr i_upload);
    void SendUploadFailed(const QString& i_user, const QString& i_file);
    ItemPtr FindUploadOfWorker(quint64 i_serial) const;
    bool IsUploadActive(ItemPtr i_upload) const;
    void OnUploadEntryRemoved(ItemPtr i_upload);
    void OnReadPositionRemoved(ItemPtr i_item);
    void OnRunOnlySettingConnected(ConnectionInfo i_connection);

    // Housekeeping steps of the half-minute tick.
    void AbortStuckUploadSetUps(const QDateTime& i_now);
    void AskOnlineUsersForQueuedDownloads();
    // Downloads stopped for want of disk space wait in the queue again once their rest fits.
    void RequeueDownloadsThatNowFit();

    // Removal handlers of the runtime records whose values point at heap numbers and date-times.
    void OnWritePositionRemoved(ItemPtr i_item);
    void OnBytesPerSecondRemoved(ItemPtr i_item);
    void OnBytesSinceLastReceiptRemoved(ItemPtr i_item);
    void OnLastReceiptTimeRemoved(ItemPtr i_item);
    void OnLastSpeedMeasurementTimeRemoved(ItemPtr i_item);

    std::function<QDateTime()> m_clock = [] { return Clock::Now(); };
    UploadSpeedLimit m_uploadSpeedLimit;
    // The last entry of the upload queue's numbering; null until known.
    ItemPtr m_lastOrderedUpload;
    int m_workerPatienceMs = 30000;
    int m_maxQueuedUploads = kMaxQueuedUploads;
    // The queued entries by address and user, for the one that gives way at a full queue.
    // The queued entries asked for over a connection, by arrival number, shared max-min among their
    // addresses and names; asked only when the queue is full.
    std::unique_ptr<FairShare> mp_queuedByAddress = std::make_unique<FairShare>();
    bool m_startScheduled = false;
    WaitingQueueRequests m_waitingQueueRequests{kMaxWaitingQueueRequests, kMaxWaitingQueueRequestBytes};
    qint64 m_queueRequestSliceMs = kQueueRequestSliceMs;
    // Started by the turn's first queue request; invalid while none came.
    QElapsedTimer m_queueRequestTurn;
    bool m_queueRequestTurnScheduled = false;
    // The download folders written in and the partial files removed downloads left, by user, remote
    // path and size: the same file asked for again resumes them in whichever of those folders they
    // lie. Kept in the settings, so that a restart forgets none of them.
    KeptPartialFiles m_kept;
    bool m_keptSaveScheduled = false;
    // Puts finished files in place; the copies it starts are children of this manager.
    DownloadCompletion m_completion{this, CompletionSteps()};
};

// The one TransferQueueManager, null while none exists.
extern TransferQueueManager* transferQueueManager;
