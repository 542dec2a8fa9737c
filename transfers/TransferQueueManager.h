#pragma once

#include "store/Store.h"

#include <QDateTime>
#include <QObject>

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

    // While "finish_uploads_and_quit" is "yes": true once no upload is active or queued and the last
    // upload status change lies more than five minutes before i_now (or there was none in this run).
    bool IsReadyToFinishAndQuit(const QDateTime& i_now) const;

signals:
    void TransfersLoaded();

public slots:
    void EveryHalfMinute();

private:
    void DeclareDownloadTypes();
    void DeclareUploadTypes();
    void DeclareCompletedTypes();
};

// The one TransferQueueManager, null while none exists.
extern TransferQueueManager* transferQueueManager;
