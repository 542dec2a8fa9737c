/*
 * Declares the store's record types for transfers, ties the queue to the events of peers, shares,
 * timers and the store itself, and brings saved downloads back to a startable state. A transfer is
 * an entry in the store with runtime records hung on it, several of which carry a pointer to a
 * heap object. The constructor must run before the data is loaded, because it registers what is
 * saved and asks to be told of the load; DataLoaded or NoData then completes the set-up.
 * ReleaseTransferRecords takes one transfer's worker, file and socket down in that order, and the
 * destructor ends the workers still running.
 */
#include "transfers/TransferQueueManager.h"

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/graph/PathNode.h"
#include "store/graph/SchemaDeclaration.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/base/TimerManager.h"
#include "transfers/DownloadThread.h"
#include "transfers/TransferDateTime.h"
#include "transfers/UploadThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

#include <initializer_list>
#include <utility>

// Set by the constructor and cleared by the destructor, so it is null outside the manager's
// lifetime.
TransferQueueManager* transferQueueManager = nullptr;

namespace {

// Floors that DataLoaded puts under the stored settings; a higher stored value is left alone.
constexpr int kMinimumUploadSlots = 1;
constexpr int kMinimumQueuedUploadsPerUser = 10;

// The download records and the runtime records that downloads and uploads share.
constexpr TypeDeclaration kDownloadTypes[] = {
    {"download_entry", PrimacyRoot, true},
    {"file_name", PrimacyLeaf, false},
    {"remote_folder", PrimacyPassing, false},
    {"download_folder", PrimacyPassing, false},
    {"transfer_req", PrimacyLeaf, false},
    {"remote_transfer_req", PrimacyLeaf, false},
    {"download_socket", PrimacyRoot, false},
    {"download_file", PrimacyRoot, false},
    {"write_position", PrimacyLeaf, false},
    {"download_entry_status", PrimacyRoot, false},
    {"download_order", PrimacyLeaf, false},
    {"upload_socket", PrimacyRoot, false},
    {"upload_file", PrimacyRoot, false},
    {"read_position", PrimacyLeaf, false},
    {"upload_entry_status", PrimacyRoot, false},
    {"upload_order", PrimacyLeaf, false},
    {"is_active", PrimacyLeaf, true},
    {"last_receipt_time", PrimacyLeaf, false},
    {"last_speed_measurement_time", PrimacyLeaf, false},
    {"bytes_per_second", PrimacyLeaf, false},
    {"bytes_since_last_receipt", PrimacyLeaf, false},
    {"place_in_line", PrimacyLeaf, false},
    {"last_queue_request_time", PrimacyLeaf, false},
    {"next_place_in_line_request_time", PrimacyLeaf, false},
    {"download_thread", PrimacyRoot, false},
    {"subfolder_save_level", PrimacyLeaf, false},
    {"last_status_change_time", PrimacyLeaf, false},
    // Not saved: at start-up every unfinished download is queued again.
    {"local_error_reason", PrimacyLeaf, false},
    {"single_download", PrimacyLeaf, true},
    // The name a finished download was saved under when its own was taken; not saved.
    {"saved_file_name", PrimacyLeaf, false},
    // The copy of a finished file on its way to another disk; not saved.
    {"finished_file_move", PrimacyRoot, false},
};

// The two words count each side: many downloads may share one user, but a download has one.
// Records that belong to a single transfer, such as its thread, socket and file, are One to One.
// Activity hangs on the status and not on the entry, so a download becomes active just by changing
// its status.
constexpr RelationDeclaration kDownloadRelations[] = {
    {"download_entry", "user", Many, One},
    {"download_entry", "file_name", Many, One},
    {"download_entry", "remote_folder", Many, One},
    {"download_entry", "file_size", Many, One},
    {"download_entry", "download_folder", Many, One},
    {"download_entry", "transfer_req", One, One},
    {"download_entry", "remote_transfer_req", Many, One},
    {"download_entry", "download_socket", One, One},
    {"download_entry", "download_thread", One, One},
    {"download_entry", "download_file", One, One},
    {"download_entry", "write_position", Many, One},
    {"download_entry", "download_entry_status", Many, One},
    {"download_entry", "download_order", One, One},
    {"download_entry", "last_receipt_time", One, One},
    {"download_entry", "last_speed_measurement_time", One, One},
    {"download_entry", "bytes_per_second", One, One},
    {"download_entry", "bytes_since_last_receipt", One, One},
    {"download_entry", "place_in_line", Many, One},
    {"download_entry", "subfolder_save_level", Many, One},
    {"download_entry", "last_status_change_time", Many, One},
    {"download_entry", "local_error_reason", Many, One},
    {"download_entry_status", "is_active", Many, One},
    {"download_entry", "single_download", Many, One},
    {"download_entry", "saved_file_name", Many, One},
    {"download_entry", "finished_file_move", One, One},
    {"user", "last_queue_request_time", Many, One},
    {"user", "next_place_in_line_request_time", Many, One},
};

// Saved with a download entry, so that it comes back whole after a restart.
// The single-download mark goes with them: without it a restarted single download would look for its
// partial file in another folder and start over there.
constexpr const char* kSavedWithDownloadEntry[] = {
    "user",
    "file_name",
    "remote_folder",
    "file_size",
    "download_folder",
    "download_entry_status",
    "download_order",
    "subfolder_save_level",
    "single_download",
};

// The socket, file, position and status types of uploads stand in the download table, so that
// table has to be declared before the upload relations that name them.
constexpr TypeDeclaration kUploadTypes[] = {
    {"upload_entry", PrimacyRoot, true},
    {"filename_as_requested", PrimacyLeaf, false},
    {"upload_thread", PrimacyRoot, false},
    {"effective_upload_order", PrimacyLeaf, false},
    // The address of the connection that asked for the upload; names are a peer's to make up.
    {"upload_peer_address", PrimacyLeaf, false},
};

constexpr RelationDeclaration kUploadRelations[] = {
    {"upload_entry", "user", Many, One},
    {"upload_entry", "shared_file", Many, One},
    {"upload_entry", "upload_socket", One, One},
    {"upload_entry", "upload_file", One, One},
    {"upload_entry", "read_position", Many, One},
    {"upload_entry", "upload_entry_status", Many, One},
    {"upload_entry", "upload_order", One, One},
    {"upload_entry", "transfer_req", One, One},
    {"upload_entry_status", "is_active", Many, One},
    {"upload_entry", "filename_as_requested", Many, One},
    {"upload_entry", "last_status_change_time", Many, One},
    {"upload_entry", "last_receipt_time", One, One},
    {"upload_entry", "last_speed_measurement_time", One, One},
    {"upload_entry", "bytes_per_second", One, One},
    {"upload_entry", "bytes_since_last_receipt", One, One},
    {"upload_entry", "upload_thread", One, One},
    {"upload_entry", "effective_upload_order", Many, One},
    {"upload_entry", "upload_peer_address", Many, One},
};

constexpr TypeDeclaration kCompletedTypes[] = {
    {"complete_download", PrimacyRoot, true},
    {"complete_download_folder", PrimacyPassing, false},
    {"complete_download_relative_folder", PrimacyPassing, false},
    {"complete_download_filename", PrimacyLeaf, false},
    {"complete_download_file_size", PrimacyLeaf, false},
    {"complete_download_completion_time", PrimacyLeaf, false},
};

// No relation here leads to download_entry: a completed record has its own folder, name and size
// and does not depend on the queue's entry.
constexpr RelationDeclaration kCompletedRelations[] = {
    {"complete_download", "user", Many, One},
    {"complete_download", "complete_download_folder", Many, One},
    {"complete_download", "complete_download_relative_folder", Many, One},
    {"complete_download", "complete_download_filename", Many, One},
    {"complete_download", "complete_download_completion_time", Many, One},
    {"complete_download", "complete_download_file_size", Many, One},
    {"complete_download", "search_request_text", Many, One},
};

// Why an upload or a download was refused.
constexpr TypeDeclaration kDenialTypes[] = {
    {"denial_reason", PrimacyLeaf, false},
};

// One reason serves any number of entries, while an entry has at most one reason at a time.
constexpr RelationDeclaration kDenialRelations[] = {
    {"denial_reason", "download_entry", One, Many},
    {"denial_reason", "upload_entry", One, Many},
};

constexpr TypeDeclaration kEmptyShareTypes[] = {
    {"empty_share_check_status", PrimacyLeaf, false},
    {"sent_empty_share_warning_message", PrimacyLeaf, false},
};

// Both hang on the user and not on a transfer, so they are shared by everything that user queues.
constexpr RelationDeclaration kEmptyShareRelations[] = {
    {"user", "empty_share_check_status", Many, One},
    {"user", "sent_empty_share_warning_message", Many, One},
};

// There are no relations to go with this type: that an extension has an item is all there is to
// say about it.
constexpr TypeDeclaration kExcludedExtensionTypes[] = {
    {"excluded_download_extension", PrimacyRoot, false},
};

// The mark is a connection to the one null item of is_active; ActiveUploadCount tests for that
// connection and not for status words.
void MarkActive(const char* ip_statusType, const char* ip_word)
{
    d[ip_statusType]->GetItem(Value(ip_word)) += d["is_active"]->GetGlobalNullItem();
}

// Counts from the status item's side, so entries in other statuses need not be looked at.
int EntryCount(const char* ip_statusType, const char* ip_entryType, const char* ip_word)
{
    return static_cast<int>(d[ip_statusType]->HasItem(Value(ip_word)).GetItems(ip_entryType).Size());
}

}

// Types are declared before the handlers that look them up, and the saver learns what to save
// before any data arrives. The saver is used without a check and must exist by now; the messenger,
// the shares and the timer may be absent, and then their events are simply not connected.
TransferQueueManager::TransferQueueManager()
{
    transferQueueManager = this;

    DeclareDownloadTypes();
    using Handler = EventHandler<TransferQueueManager, ItemPtr>;
    // These records hold a bare pointer to a heap value. Freeing it in the removal event means
    // that it goes with its record, whichever code removes that.
    d["write_position"]->ItemRemovedEvent().AddHandler(
        new Handler(this, &TransferQueueManager::OnWritePositionRemoved));
    d["last_receipt_time"]->ItemRemovedEvent().AddHandler(
        new Handler(this, &TransferQueueManager::OnLastReceiptTimeRemoved));
    d["last_speed_measurement_time"]->ItemRemovedEvent().AddHandler(
        new Handler(this, &TransferQueueManager::OnLastSpeedMeasurementTimeRemoved));
    d["bytes_per_second"]->ItemRemovedEvent().AddHandler(
        new Handler(this, &TransferQueueManager::OnBytesPerSecondRemoved));
    d["bytes_since_last_receipt"]->ItemRemovedEvent().AddHandler(
        new Handler(this, &TransferQueueManager::OnBytesSinceLastReceiptRemoved));
    dataSaver->AddSavedType("download_entry");
    // The thread, socket, file and position records are not in the list: a pointer means nothing
    // to the next run.
    for (const char* lp_type : kSavedWithDownloadEntry)
        dataSaver->AddSavedByConnectionType(lp_type, "download_entry");

    DeclareUploadTypes();
    d["read_position"]->ItemRemovedEvent().AddHandler(new Handler(this, &TransferQueueManager::OnReadPositionRemoved));
    d["upload_entry"]->ItemRemovedEvent().AddHandler(new Handler(this, &TransferQueueManager::OnUploadEntryRemoved));
    // Whoever switches "finish uploads and quit" on, the quiet time counts from that moment.
    d[Settings::RunOnlyKeyType]->ConnectedEvent().AddHandler(
        new EventHandler<TransferQueueManager, ConnectionInfo>(this, &TransferQueueManager::OnRunOnlySettingConnected));

    // A user coming online gets its downloads asked for again.
    auto* lp_online = new PathNode(&d, "user");
    new PathNode(lp_online, "is_online", ConnectedExclusiveTrigger);
    d.AddPathEventHandler(lp_online, new Handler(this, &TransferQueueManager::OnUserOnline));

    // Connecting to a null sender would merely do nothing, but SetReadingHold below would be
    // called through the null pointer.
    if (peerMessenger) {
        connect(peerMessenger, &PeerMessenger::FileTransferRequested, this,
                &TransferQueueManager::OnFileTransferRequest);
        connect(peerMessenger, &PeerMessenger::QueueDownloadRequested, this,
                &TransferQueueManager::OnQueueDownloadRequested);
        connect(peerMessenger, &PeerMessenger::UploadFailed, this, &TransferQueueManager::OnUploadFailedNotification);
        connect(peerMessenger, &PeerMessenger::UploadDenied, this, &TransferQueueManager::OnUploadDeniedNotification);
        connect(peerMessenger, &PeerMessenger::DownloadPlaceInLine, this, &TransferQueueManager::OnDownloadPlaceInLine);
        connect(peerMessenger, &PeerMessenger::FileConnectionRequested, this, &TransferQueueManager::OnFileConnection);
        connect(peerMessenger, &PeerMessenger::QueueUploadRequested, this,
                &TransferQueueManager::OnQueueUploadRequested);
        connect(peerMessenger, &PeerMessenger::FileConnectionAccepted, this,
                &TransferQueueManager::OnFileConnectionAccepted);
        connect(peerMessenger, &PeerMessenger::FileTransferResponse, this,
                &TransferQueueManager::OnFileTransferResponse);
        connect(peerMessenger, &PeerMessenger::UploadPlaceInLineRequested, this,
                &TransferQueueManager::OnUploadPlaceInLineRequested);
        connect(peerMessenger, &PeerMessenger::UserShare, this, &TransferQueueManager::OnUserShare);
        // A connection whose user holds its share of the line is left unread until there is room.
        peerMessenger->SetReadingHold(&m_waitingQueueRequests);
    }

    if (sharedFoldersManager)
        connect(sharedFoldersManager, &SharedFoldersManager::VisibilityChanged, this,
                &TransferQueueManager::OnShareVisibilityChanged);

    dataSaver->AddDataLoadedEventHandler(this);
    if (timerManager)
        connect(timerManager->everyHalfMinute(), &QTimer::timeout, this, &TransferQueueManager::EveryHalfMinute);

    DeclareTypes(d, kDenialTypes);
    DeclareRelations(d, kDenialRelations);
    // A download's last refusal is its cause still after a restart, which queues it again; a file
    // without this section reads as before.
    dataSaver->AddSavedByConnectionType("denial_reason", "download_entry");
    DeclareCompletedTypes();
    DeclareTypes(d, kEmptyShareTypes);
    DeclareRelations(d, kEmptyShareRelations);
    DeclareTypes(d, kExcludedExtensionTypes);
    // Saved as a type of its own, since no saved entry leads to it.
    dataSaver->AddSavedType("excluded_download_extension");

    WriteDefaults();
    // Written outright, also over what WriteDefaults has just put there. DataLoaded later raises
    // the slots and the limit per user should the loaded values lie below their floors.
    Settings::Write(SettingKey::TransferReqCounter, Value("1"));
    Settings::Write(SettingKey::UploadSlots, Value("1"));
    Settings::Write(SettingKey::CheckForEmptyShares, Value("no"));
    Settings::Write(SettingKey::EmptyShareMessage, Value(kEmptyShareMessage));
    Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value("200"));
    LinkActiveStatuses();
}

// Runs in the constructor and again after a load, so it must leave values that are already there
// untouched.
void TransferQueueManager::WriteDefaults()
{
    Settings::WriteDefault(SettingKey::DownloadFolder, Value(QDir::homePath() + QLatin1String(kDownloadFolderSuffix)));
    Settings::WriteDefault(SettingKey::TransferOrderCounter, Value("1"));
    Settings::WriteDefault(SettingKey::TransferReqCounter, Value("1"));
    // The limit and its switch are set as a pair: a stored limit, even 0, leaves the switch as it
    // is, and a missing one also turns the switch off.
    if (!Settings::HasValue(SettingKey::UploadSpeedLimit)) {
        Settings::Write(SettingKey::UploadSpeedLimit, Value("0"));
        Settings::Write(SettingKey::UploadSpeedLimitEnabled, Value("no"));
    }
    Settings::WriteDefault(SettingKey::CheckForEmptyShares, Value("no"));
    Settings::WriteDefault(SettingKey::EmptyShareMessage, Value(kEmptyShareMessage));
}

// An upload takes its slot from the request on, not from the first byte. Were requesting and
// connecting left out, IsFreeToUpload would offer the same slot again while the peer is still
// answering.
void TransferQueueManager::LinkActiveStatuses()
{
    MarkActive("download_entry_status", "downloading");
    MarkActive("upload_entry_status", "connecting");
    MarkActive("upload_entry_status", "uploading");
    MarkActive("upload_entry_status", "requesting");
}

TransferQueueManager::~TransferQueueManager()
{
    // The messenger holds a pointer to a member of this object, so it has to let go before that
    // member is destroyed.
    if (peerMessenger)
        peerMessenger->SetReadingHold(nullptr);
    // Every worker ends before we go, uploads first; their records stay in the store.
    for (const ItemPtr& l_record : g("upload_thread")) {
        if (UploadThread* const lp_thread = l_record.AsPtr<UploadThread>()) {
            lp_thread->SignalExit();
            // SignalExit only asks; the wait is what makes sure that run() has returned.
            lp_thread->wait();
        }
    }
    for (const ItemPtr& l_record : g("download_thread")) {
        if (DownloadThread* const lp_thread = l_record.AsPtr<DownloadThread>()) {
            // A download worker reads its exit flag between wait slices of 50 ms, so a silent peer
            // does not hold up the shutdown for the whole patience. The workers are ended one
            // after another, and their times add up.
            lp_thread->SignalExit();
            lp_thread->wait();
        }
    }
    // Another manager may have taken the pointer over since; that one must stay reachable.
    if (transferQueueManager == this)
        transferQueueManager = nullptr;
}

void TransferQueueManager::DeclareDownloadTypes()
{
    // Types first, since the relations refer to them by name.
    DeclareTypes(d, kDownloadTypes);
    DeclareRelations(d, kDownloadRelations);
}

void TransferQueueManager::DeclareUploadTypes()
{
    DeclareTypes(d, kUploadTypes);
    DeclareRelations(d, kUploadRelations);
}

void TransferQueueManager::DeclareCompletedTypes()
{
    DeclareTypes(d, kCompletedTypes);
    DeclareRelations(d, kCompletedRelations);
}

void TransferQueueManager::DataLoaded()
{
    // A load that failed half-way, or a store emptied before it, must not leave the queue without
    // its defaults or its active statuses: uploads would never start.
    WriteDefaults();
    LinkActiveStatuses();
    IndexQueuedUploads();
    // What an earlier run noted about folders and kept partial files, before any download claims one.
    m_kept.Load();
    // A data file of a version that noted no folders: its partial and finished files are in the
    // download folder it has, which must stay known once the user sets another.
    if (!Settings::HasValue(SettingKey::UsedDownloadFolders))
        NoteDownloadFolderInUse();

    // Nothing runs after a start: every saved download but a finished one waits again.
    const ItemSet l_downloads = g("download_entry");
    // An entry has one status, so connecting it to this item takes the place of whatever status
    // was saved, a "downloading" from the last run included.
    const ItemPtr l_queued = d["download_entry_status"]->GetItem(Value("queued"));
    for (const ItemPtr& l_download : l_downloads) {
        // Finished downloads keep their status; queued again, they would be fetched a second time.
        if (l_download["download_entry_status"].AsStdString() == "complete")
            continue;
        // A download that could never be written says so, once, instead of being asked for forever.
        if (HasRefusedNames(l_download))
            RefuseDownload(l_download);
        else
            l_download += l_queued;
    }
    ClaimLoadedPartialFiles();
    if (gp_server) {
        // Finished downloads count here too, since the set was taken before the loop and nothing
        // was left out of it. OnUserOnline needs news of these users to ask for their downloads
        // again.
        for (const ItemPtr& l_user : l_downloads.GetItems("user"))
            gp_server->TrackUser(l_user.AsString());
    }

    // Emitted once the statuses are settled, so that a listener finds downloads queued and not in
    // the state of the last run.
    emit TransfersLoaded();
    DetermineUploadSpeedLimit();

    // With 0 slots no upload could start, as even a count of 0 is not below 0 in IsFreeToUpload.
    if (Settings::ReadInt64(SettingKey::UploadSlots) < kMinimumUploadSlots)
        Settings::Write(SettingKey::UploadSlots, Value(kMinimumUploadSlots));
    // A stored 5 becomes 10, while a stored 50 stays.
    if (Settings::ReadInt64(SettingKey::MaxQueuedUploadsPerUser) < kMinimumQueuedUploadsPerUser)
        Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value(kMinimumQueuedUploadsPerUser));
}

// The defaults and active statuses are in place from the constructor, so only the kept notes and a
// first excluded extension are added. DataLoaded does not add the extension, so one the user has
// removed does not come back with the next load.
void TransferQueueManager::NoData()
{
    m_kept.Load();
    d["excluded_download_extension"]->GetItem(Value(".ini"));
}

// Sums the entries of each status that carries the mark: two uploading, one requesting and five
// queued give 3.
int TransferQueueManager::ActiveUploadCount() const
{
    int l_count = 0;
    for (const ItemPtr l_status : g("upload_entry_status")) {
        if (l_status.IsConnected("is_active"))
            l_count += static_cast<int>(l_status.GetItems("upload_entry").Size());
    }
    return l_count;
}

int TransferQueueManager::QueuedUploadCount() const
{
    return EntryCount("upload_entry_status", "upload_entry", "queued");
}

// Strictly below: with 2 slots, one active upload leaves room and two do not. When the setting is
// lowered under the running count, nothing is stopped; this stays false until enough uploads have
// ended.
bool TransferQueueManager::IsFreeToUpload() const
{
    return ActiveUploadCount() < Settings::ReadInt64(SettingKey::UploadSlots);
}

// The type in the cast must be the one the value was allocated with, since the store has only a
// bare pointer. A change of a record's type has to be made in its handler too. A null pointer does
// no harm.
void TransferQueueManager::OnWritePositionRemoved(ItemPtr i_item)
{
    delete i_item.AsPtr<qint64>();
}

// A speed is 32 bits wide, unlike the positions and byte counts.
void TransferQueueManager::OnBytesPerSecondRemoved(ItemPtr i_item)
{
    delete i_item.AsPtr<qint32>();
}

void TransferQueueManager::OnBytesSinceLastReceiptRemoved(ItemPtr i_item)
{
    delete i_item.AsPtr<qint64>();
}

void TransferQueueManager::OnLastReceiptTimeRemoved(ItemPtr i_item)
{
    delete i_item.AsPtr<QDateTime>();
}

void TransferQueueManager::OnLastSpeedMeasurementTimeRemoved(ItemPtr i_item)
{
    delete i_item.AsPtr<QDateTime>();
}

void TransferQueueManager::OnReadPositionRemoved(ItemPtr i_item)
{
    delete i_item.AsPtr<qint64>();
}

void TransferQueueManager::OnUploadEntryRemoved(ItemPtr i_upload)
{
    // Lets go of the entry, so that a removed upload is not taken for the last one ordered.
    if (m_lastOrderedUpload == i_upload)
        m_lastOrderedUpload = ItemPtr();
    // The order number is the key in the index of waiting uploads. It is read from the entry here,
    // in the removal event, and an entry that never had one is not looked for.
    const ItemPtr l_order = i_upload["upload_order"];
    if (l_order.IsNotNull())
        mp_queuedByAddress->Remove(quint64(l_order.AsInt64()));
}

void TransferQueueManager::OnRunOnlySettingConnected(ConnectionInfo i_connection)
{
    ItemPtr l_key = i_connection.m_item;
    ItemPtr l_value = i_connection.m_connectedItem;
    // The event may name the two ends in either order; after the swap the key, if there is one,
    // comes first.
    if (l_key.GetType() != d[Settings::RunOnlyKeyType])
        std::swap(l_key, l_value);
    // The key's type is tested again because a swap does not prove that either end was a key. The
    // texts are compared last, once both types are known to fit.
    if (l_key.GetType() != d[Settings::RunOnlyKeyType] || l_value.GetType() != d[Settings::ValueType] ||
        l_key.AsStdString() != SettingKey::FinishUploadsAndQuit || l_value.AsStdString() != "yes")
        return;
    // This write touches a run-only setting itself, but under another key, so the handler returns
    // at the test above and does not go round in a circle.
    Settings::Write(SettingKey::LastUploadStateChange, Value(TransferDateTime::ToText(Now())),
                    Settings::Scope::RunOnly);
}

// Ends one transfer and empties its runtime records. i_side is the front part of the record names:
// "download" gives download_thread, download_file and download_socket. The worker goes first
// because it uses the file and the socket without owning them. Records that are not there are
// skipped, so a second call or a transfer that never started is fine. The calling thread blocks
// until the worker has ended.
template <class Worker>
void TransferQueueManager::ReleaseTransferRecords(ItemPtr i_transfer, const std::string& i_side,
                                                  const char* ip_positionType)
{
    const ItemPtr l_threadRecord = i_transfer[i_side + "_thread"];
    if (l_threadRecord.IsNotNull()) {
        // The pointer is taken out before the record is removed; afterwards nothing would lead to
        // the worker any more. The file and the socket follow the same pattern.
        Worker* const lp_thread = l_threadRecord.AsPtr<Worker>();
        l_threadRecord.Remove();
        if (lp_thread) {
            lp_thread->SignalExit();
            // Past this line nobody else touches the file or the socket; closing them earlier
            // would pull them from under a running read or write.
            lp_thread->wait();
            // Left to the event loop, so that this can be called from a slot that is handling one
            // of the worker's own signals.
            lp_thread->deleteLater();
        }
    }
    const ItemPtr l_fileRecord = i_transfer[i_side + "_file"];
    if (l_fileRecord.IsNotNull()) {
        QFile* const lp_file = l_fileRecord.AsPtr<QFile>();
        l_fileRecord.Remove();
        if (lp_file) {
            lp_file->close();
            // Deleted at once, unlike the worker and the socket: closing has written out what was
            // buffered, and the only other user has ended.
            delete lp_file;
        }
    }
    const ItemPtr l_socketRecord = i_transfer[i_side + "_socket"];
    if (l_socketRecord.IsNotNull()) {
        QTcpSocket* const lp_socket = l_socketRecord.AsPtr<QTcpSocket>();
        l_socketRecord.Remove();
        if (lp_socket) {
            // Cut off from its receivers first, or closing it would report a lost connection for a
            // transfer that is being released on purpose.
            lp_socket->disconnect();
            lp_socket->close();
            lp_socket->deleteLater();
        }
    }
    // Removing these records also frees their values, through the handlers the constructor
    // attached; a delete here would free them twice.
    for (const char* lp_type : {ip_positionType, "last_receipt_time", "last_speed_measurement_time", "bytes_per_second",
                                "bytes_since_last_receipt"}) {
        const ItemPtr l_record = i_transfer[lp_type];
        if (l_record.IsNotNull())
            l_record.Remove();
    }
}

// The template's body is in this source file, so callers elsewhere link against these two
// instances. Another worker type would need a line of its own.
template void TransferQueueManager::ReleaseTransferRecords<DownloadThread>(ItemPtr, const std::string&, const char*);
template void TransferQueueManager::ReleaseTransferRecords<UploadThread>(ItemPtr, const std::string&, const char*);
