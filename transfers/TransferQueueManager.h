#pragma once

#include "store/Store.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <string>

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

    // Downloads. The entry of (user, file name, remote folder), made "queued" (or "complete" when
    // its finished file is already there) when new; an existing one comes back untouched. Null when
    // the name or the folder components used on disk could leave the download folder.
    ItemPtr AddDownload(QString i_user, std::string i_fileName, std::string i_remoteFolder, qint64 i_size,
                        bool i_singleDownload, int i_subfolderSaveLevel);
    // Asks the peer again to queue one download (not a complete or running one).
    void RequeueDownload(ItemPtr i_download);
    // Stops the download and removes its entry; the partial file stays. The peer is not told.
    void RemoveDownload(ItemPtr i_download);
    int ActiveDownloadCount() const;

    // Uploads the local user chose (TransferQueueManager_UserUploads.cpp). The path is the file's shared
    // path with backslashes; true only when the upload was queued.
    bool AddUpload(QString i_user, QString i_path);
    // Nothing of ours is shared with the user any more, or again.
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
    void TransfersLoaded();

public slots:
    void EveryHalfMinute();
    // Peer messages about downloads.
    void OnFileTransferRequest(QString i_user, int i_direction, uint i_req, std::string i_file, qint64 i_fileSize);
    void OnQueueDownloadRequested(QString i_user, std::string i_fileName, qint64 i_fileSize);
    void OnUploadFailedNotification(QString i_user, std::string i_file);
    void OnUploadDeniedNotification(QString i_user, std::string i_file, QString i_reason);
    void OnDownloadPlaceInLine(QString i_user, std::string i_file, int i_place);
    // From the download worker (its download_thread record), once the whole file has arrived.
    void OnDownloadComplete();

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
    void SetDownloadEntryStatus(ItemPtr i_download, QString i_status);
    void TearDownDownload(ItemPtr i_download);
    void RequeueUserDownloads(ItemPtr i_user);
    void QueueDownloadIfUserOnline(ItemPtr i_download);
    void RequestDownloadPlaceInLine(ItemPtr i_download);
    bool IsActivelyDownloadingFromUser(QString i_user) const;
    void OnUserOnline(ItemPtr i_user);
    bool DoesDownloadItemCompleteFilenameExist(ItemPtr i_download) const;
    void RemoveDownloadDownloadingFolderIfAppropriate(ItemPtr i_download);
    void CompleteDownload(ItemPtr i_download);
    void RecordCompleteDownload(ItemPtr i_download, const QString& i_fileName);
    QString RelativeComponentChain(ItemPtr i_download) const;

    // Removal handlers of the runtime records whose values point at heap numbers and date-times.
    void OnWritePositionRemoved(ItemPtr i_item);
    void OnBytesPerSecondRemoved(ItemPtr i_item);
    void OnBytesSinceLastReceiptRemoved(ItemPtr i_item);
    void OnLastReceiptTimeRemoved(ItemPtr i_item);
    void OnLastSpeedMeasurementTimeRemoved(ItemPtr i_item);

    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
};

// The one TransferQueueManager, null while none exists.
extern TransferQueueManager* transferQueueManager;
