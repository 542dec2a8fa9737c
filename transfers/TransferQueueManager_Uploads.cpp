// The upload side of TransferQueueManager: the queue of files other users asked for, its order and
// slots, the peer's answer to our transfer request, the file connection and its worker, and the
// shared speed limit.
#include "transfers/TransferQueueManager.h"

#include "peers/admission/ClaimedNameCheck.h"
#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/Log.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "transfers/TransferDateTime.h"
#include "transfers/UploadThread.h"

#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <limits>
#include <set>
#include <vector>

namespace {

// These words are the values of the upload_entry_status records. AbortStuckUploadSetUps looks up
// "requesting" and "connecting" by their literal text, so a word changed here has to change there
// as well.
constexpr char kQueued[] = "queued";
constexpr char kRequesting[] = "requesting";
constexpr char kConnecting[] = "connecting";
constexpr char kUploading[] = "uploading";
constexpr char kComplete[] = "complete";
constexpr char kAborted[] = "aborted";
constexpr char kDenied[] = "denied";
constexpr char kLocalError[] = "local error";

// Besides being logged, this text is a signal: OnQueueUploadRequestedFrom compares the refusal
// with it to tell a full queue, where room may be made, from a user's own limit, where it may not.
constexpr char kQueueFullLine[] = "Denied, the upload queue is full";

// SetUploadSlots ignores a number outside these bounds; it does not pull it to the nearest one.
constexpr int kMinUploadSlots = 1;
constexpr int kMaxUploadSlots = 99;

QString StatusOf(ItemPtr i_upload)
{
    return i_upload["upload_entry_status"].AsString();
}

// The states in which an entry has nothing left to do. PruneFinishedUploads counts just these, so
// an entry that is queued or on its way cannot be pruned.
bool IsFinished(const QString& i_status)
{
    return i_status == QLatin1String(kComplete) || i_status == QLatin1String(kAborted) ||
           i_status == QLatin1String(kDenied) || i_status == QLatin1String(kLocalError);
}

// The local path of a shared file record.
QString LocalPath(ItemPtr i_sharedFile)
{
    // Folder and name are joined first and the separators changed afterwards, so both parts are
    // covered: folder "Music\Live" with name "a.ogg" gives "Music/Live/a.ogg".
    QString l_path =
        i_sharedFile["shared_file_folder"].AsString() + QLatin1Char('/') + i_sharedFile["shared_file_name"].AsString();
    return l_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString DisplayPath(ItemPtr i_upload)
{
    return LocalPath(i_upload["shared_file"]);
}

void SetEffectiveOrder(ItemPtr i_upload, qint64 i_number)
{
    i_upload += d["effective_upload_order"]->GetItem(Value(static_cast<long long>(i_number)));
}

// Gives the record of a file this user may have, or null if there is no share manager, no such
// file, or no access for this user. Callers cannot tell these apart, so a peer gets the same
// answer for a hidden file as for an absent one.
ItemPtr SharedFileFor(const QString& i_user, const QString& i_file)
{
    if (!sharedFoldersManager)
        return ItemPtr();
    // The lookup goes by forward slashes. The change is made on a copy, because the name as the
    // peer wrote it is still needed for the entry and the replies.
    const ItemPtr l_file =
        sharedFoldersManager->GetSharedFileItem(QString(i_file).replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (l_file.IsNull() || !sharedFoldersManager->IsFileSharedWithUser(l_file, i_user))
        return ItemPtr();
    return l_file;
}

}

// ---- Queueing ----------------------------------------------------------------------------------

ItemPtr TransferQueueManager::GetUploadEntry(ItemPtr i_user, ItemPtr i_sharedFile) const
{
    // A user without a record yet has no entries, so null here simply leads the caller to treat
    // the request as a new one.
    if (i_user.IsNull() || i_sharedFile.IsNull())
        return ItemPtr();
    return i_user.GetItems("upload_entry").Connected(i_sharedFile);
}

// Being active is a mark on the shared status record, not a list of words kept here.
// StartNewUploads and DetermineUploadSpeedLimit go by the same mark, so the three agree on which
// statuses count.
bool TransferQueueManager::IsUploadActive(ItemPtr i_upload) const
{
    const ItemPtr l_status = i_upload["upload_entry_status"];
    return l_status.IsNotNull() && l_status.IsConnected("is_active");
}

int TransferQueueManager::QueuedUploadCountOf(ItemPtr i_user) const
{
    return static_cast<int>(i_user.GetItems("upload_entry").Connected("upload_entry_status", Value(kQueued)).Size());
}

// Returns the line to log when a limit is met, or empty text when there is room. The user's own
// limit is tested first, so a user who has reached it is refused for that reason even when the
// queue is full too, and makes nobody give way.
QString TransferQueueManager::QueueLimitReached(ItemPtr i_user) const
{
    // Reaching the limit is enough to refuse: with a limit of 50, the request that finds 50 queued
    // is denied. A null user has nothing queued and skips this test.
    const qint64 l_perUser = Settings::ReadInt64(SettingKey::MaxQueuedUploadsPerUser);
    if (i_user.IsNotNull() && QueuedUploadCountOf(i_user) >= l_perUser)
        return QStringLiteral("Denied, too many files already queued by user");
    // The address's share counts only here, at a full queue (MakeRoomInFullQueue).
    if (QueuedUploadCount() >= m_maxQueuedUploads)
        return QString::fromLatin1(kQueueFullLine);
    return QString();
}

// Frees a place for a request by pushing out queued entries of other connections, as chosen by the
// fair share kept per address. Returns true if the request may be queued after all. It works on
// the order numbers that IndexUpload entered, so that index has to match the queue.
bool TransferQueueManager::MakeRoomInFullQueue(const QString& i_address, const QString& i_user)
{
    // A local entry never gives way, and one asked for over no known connection makes no room.
    if (i_address.isEmpty())
        return false;
    // The entries of the connections share what the local ones leave.
    const qint64 l_local = QueuedUploadCount() - mp_queuedByAddress->Held(FairShare::Measure::Count);
    // With a maximum of 1000 and 1000 queued, 940 of them held by addresses, 60 are local and the
    // addresses share 940. Local entries are added without regard to the maximum and may exceed
    // it, hence the floor of zero.
    mp_queuedByAddress->SetBounds(std::max<qint64>(0, m_maxQueuedUploads - l_local), FairShare::kUnbounded);
    const FairShare::Decision l_room =
        mp_queuedByAddress->RoomFor(WaitingQueueRequests::AddressKey(i_address), i_user, 0);
    // An address above its share makes no room from its own names: a new name costs nothing, and
    // each one queued is watched at the server for good.
    if (!l_room.m_admit || l_room.m_aboveShare)
        return false;
    for (const FairShare::Holder l_order : l_room.m_giveWay) {
        const ItemPtr l_victim = QueuedUploadWithOrder(qint64(l_order));
        mp_queuedByAddress->Remove(l_order);
        // A holding that no longer leads to a waiting entry is just cleared from the index; there
        // is nobody to send a refusal to.
        if (l_victim.IsNull())
            continue;
        const ItemPtr l_user = l_victim["user"];
        Log(kLogArea, 2,
            QStringLiteral("The upload queue is full: %1 of %2 from %3 gives way to a request from %4")
                .arg(l_victim["filename_as_requested"].AsString(), l_user.AsString(),
                     l_victim["upload_peer_address"].AsString(), i_address),
            l_user);
        // The refusal has to go out before DropUpload, since the user and the requested name are
        // read from the entry that it removes.
        if (peerMessenger)
            peerMessenger->DenyUpload(l_user.AsString(), l_victim["filename_as_requested"].AsString(),
                                      QStringLiteral("Too many files"));
        DropUpload(l_victim);
    }
    return true;
}

// Turns an order number from the fair share back into its entry, or null if there is none that may
// give way.
ItemPtr TransferQueueManager::QueuedUploadWithOrder(qint64 i_order)
{
    const ItemPtr l_order = d["upload_order"]->HasItem(Value(static_cast<long long>(i_order)));
    for (const ItemPtr& l_upload : l_order.GetItems("upload_entry")) {
        // The status and address are tested again here, so an upload that has started or a local
        // one is not handed out to be dropped, whatever the index says.
        if (StatusOf(l_upload) == QLatin1String(kQueued) && l_upload["upload_peer_address"].IsNotNull())
            return l_upload;
    }
    return ItemPtr();
}

// Brings the per-address index in line with the entry as it is now: a queued entry with an address
// is held under its order number, any other is taken out. It has to run after each change of
// status or address.
void TransferQueueManager::IndexUpload(ItemPtr i_upload)
{
    const ItemPtr l_order = i_upload["upload_order"];
    // NewUploadEntry sets the first status before it gives the order number, so its call through
    // SetUploadEntryStatus ends here. The entry is indexed once its address is known, in
    // OnQueueUploadRequestedFrom.
    if (l_order.IsNull())
        return;
    const QString l_address = i_upload["upload_peer_address"].AsString();
    if (StatusOf(i_upload) != QLatin1String(kQueued) || l_address.isEmpty()) {
        mp_queuedByAddress->Remove(quint64(l_order.AsInt64()));
        return;
    }
    mp_queuedByAddress->Add(quint64(l_order.AsInt64()), WaitingQueueRequests::AddressKey(l_address),
                            i_upload["user"].AsString(), 0);
}

// Builds the index anew from the queued entries instead of mending it, so nothing from an earlier
// index remains.
void TransferQueueManager::IndexQueuedUploads()
{
    mp_queuedByAddress = std::make_unique<FairShare>();
    for (const ItemPtr& l_upload : d["upload_entry_status"]->HasItem(Value(kQueued)).GetItems("upload_entry"))
        IndexUpload(l_upload);
}

// StartNewUploads sorts the waiting entries, which is costly for each of many requests when the
// queue is long. A short queue is served at once; for a long one the requests that arrive before
// the event loop comes round share a single pass.
void TransferQueueManager::StartNewUploadsSoon()
{
    if (m_startScheduled)
        return;
    if (QueuedUploadCount() <= kImmediateStartQueue) {
        StartNewUploads();
        return;
    }
    m_startScheduled = true;
    QTimer::singleShot(0, this, [this]() {
        // Cleared before the pass, so that a request made while it runs can schedule another
        // instead of being taken as covered by this one.
        m_startScheduled = false;
        StartNewUploads();
    });
}

// The sender's address is read now and carried along with the request, because the request may be
// taken in during a later turn, when another message is being handled.
void TransferQueueManager::OnQueueUploadRequested(QString i_user, QString i_file)
{
    OnQueueUploadRequestedOver(i_user, i_file, peerMessenger ? peerMessenger->SenderAddress() : QString());
}

void TransferQueueManager::OnQueueUploadRequestedOver(QString i_user, QString i_file, QString i_address)
{
    // Only requests that came over a connection wait their turn.
    if (i_address.isEmpty() || !MustWait()) {
        OnQueueUploadRequestedFrom(i_user, i_file, i_address);
        return;
    }
    WaitInLine({i_user, i_file, i_address, WaitingQueueRequests::Kind::Queue});
}

// Limits the time spent on queue requests in one round of the event loop. The first request starts
// the clock, and once the slice is used up the rest wait. With a slice of 10 ms, requests at 0 and
// 6 ms are taken at once and one at 12 ms waits.
bool TransferQueueManager::MustWait()
{
    // A turn is scheduled even if this request need not wait, because the turn is what resets the
    // clock. Without it the elapsed time would just grow and later requests would have to wait for
    // no reason.
    ScheduleQueueRequestTurn();
    if (!m_queueRequestTurn.isValid())
        m_queueRequestTurn.start();
    // While others wait a new request joins them even if time is left, so it does not overtake
    // them.
    return !m_waitingQueueRequests.Empty() || m_queueRequestTurn.elapsed() >= m_queueRequestSliceMs;
}

// Puts the request in line and answers those that the line refuses for lack of room.
void TransferQueueManager::WaitInLine(WaitingQueueRequests::Request i_request)
{
    for (const WaitingQueueRequests::Request& l_refused : m_waitingQueueRequests.Add(std::move(i_request))) {
        // Every refused request is answered once, never dropped: a place in line asked for a file
        // that is queued gets its place, any other the refusal.
        if (l_refused.m_kind == WaitingQueueRequests::Kind::PlaceInLine &&
            AnswerPlaceInLine(l_refused.m_user, l_refused.m_file))
            continue;
        Log(kLogArea, 2,
            QStringLiteral("Denied, too many queue requests wait to be taken in; %1 from address %2 gives way")
                .arg(ClaimedNameCheck::LoggedName(l_refused.m_user), l_refused.m_address),
            d["user"]->HasItem(Value(l_refused.m_user)));
        // The peer is told "Too many files", the same words as for a full upload queue; the
        // difference shows in our log alone.
        if (peerMessenger)
            peerMessenger->DenyUpload(l_refused.m_user, l_refused.m_file, QStringLiteral("Too many files"));
    }
}

// The flag keeps one turn pending at a time, however many requests ask for one.
void TransferQueueManager::ScheduleQueueRequestTurn()
{
    if (m_queueRequestTurnScheduled)
        return;
    m_queueRequestTurnScheduled = true;
    QTimer::singleShot(0, this, &TransferQueueManager::TakeWaitingQueueRequests);
}

// One turn of taking in waiting requests: it works until the slice is used up, then gives the
// event loop a chance and comes back. The flag is cleared first so that the turn can schedule its
// successor.
void TransferQueueManager::TakeWaitingQueueRequests()
{
    m_queueRequestTurnScheduled = false;
    // An empty line ends the chain of turns. With the clock invalid, the next request starts a
    // fresh count in MustWait, and no timer keeps firing while nothing waits.
    if (m_waitingQueueRequests.Empty()) {
        m_queueRequestTurn.invalidate();
        ResumeHeldReading();
        return;
    }
    // The clock started here runs on after the loop, so requests that come in before the next turn
    // are measured against the same slice.
    m_queueRequestTurn.start();
    // At least one a turn, however short the turn.
    do {
        const WaitingQueueRequests::Request l_request = m_waitingQueueRequests.TakeNext();
        if (l_request.m_kind == WaitingQueueRequests::Kind::Queue)
            OnQueueUploadRequestedFrom(l_request.m_user, l_request.m_file, l_request.m_address);
        else
            AnswerPlaceInLine(l_request.m_user, l_request.m_file);
    } while (!m_waitingQueueRequests.Empty() && m_queueRequestTurn.elapsed() < m_queueRequestSliceMs);
    // Those taken made room: connections left unread for their share are read again as it frees.
    ResumeHeldReading();
    // The next turn takes the rest, or starts a new count for those that come.
    ScheduleQueueRequestTurn();
}

void TransferQueueManager::ResumeHeldReading()
{
    if (peerMessenger)
        peerMessenger->ResumeHeldReading();
}

// Takes in one request: sharing, pending quit, an entry already there, then the limits. Nothing is
// stored for the request until it has passed them all. The user record may be null until then, so
// the checks look it up without creating it.
void TransferQueueManager::OnQueueUploadRequestedFrom(QString i_user, QString i_file, QString i_address)
{
    ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    Log(kLogArea, 1,
        QStringLiteral("Queue upload requested by %1 for file %2")
            .arg(ClaimedNameCheck::LoggedName(i_user), ClaimedNameCheck::LoggedName(i_file)),
        l_user);
    if (!peerMessenger)
        return;
    const ItemPtr l_sharedFile = SharedFileFor(i_user, i_file);
    if (l_sharedFile.IsNull()) {
        Log(kLogArea, 2, QStringLiteral("Denied, file not shared"), l_user);
        peerMessenger->DenyUpload(i_user, i_file, QStringLiteral("File not shared."));
        return;
    }
    if (Settings::IsYes(SettingKey::FinishUploadsAndQuit, Settings::Scope::RunOnly)) {
        Log(kLogArea, 2, QStringLiteral("Denied, pending shutdown."), l_user);
        peerMessenger->DenyUpload(i_user, i_file, QStringLiteral("Pending shutdown."));
        return;
    }
    const ItemPtr l_existing = GetUploadEntry(l_user, l_sharedFile);
    // No answer is sent and the entry keeps its place; asking again neither helps nor harms the
    // peer.
    if (l_existing.IsNotNull() && (StatusOf(l_existing) == QLatin1String(kQueued) || IsUploadActive(l_existing))) {
        Log(kLogArea, 2, QStringLiteral("Already queued"), l_user);
        return;
    }
    // A re-queue counts against the limits like a new entry: finished entries must not let a peer
    // queue without end.
    QString l_limit = QueueLimitReached(l_user);
    // Room is made just for the full-queue refusal. If it succeeds the request goes on as though
    // there had been a free place.
    if (l_limit == QLatin1String(kQueueFullLine) && MakeRoomInFullQueue(i_address, i_user))
        l_limit.clear();
    if (!l_limit.isEmpty()) {
        Log(kLogArea, 2, l_limit, l_user);
        peerMessenger->DenyUpload(i_user, i_file, QStringLiteral("Too many files"));
        return;
    }
    // Only a name whose request is taken gets its record.
    l_user = d["user"]->GetItem(Value(i_user));
    const ItemPtr l_upload = l_existing.IsNotNull() ? l_existing : NewUploadEntry(l_user, l_sharedFile, i_file);
    // A re-queued entry may still carry the address of an earlier request. It has to be replaced
    // or taken off, or the entry would count towards the share of the wrong address.
    if (i_address.isEmpty())
        l_upload.Disconnect(std::string("upload_peer_address"));
    else
        l_upload += d["upload_peer_address"]->GetItem(Value(i_address));
    // For a new entry this is the first moment when status, order number and address are all
    // there. A re-queued entry is still in its finished status here and is taken out;
    // RequeueUploadEntry then indexes it under the new address when it sets the status.
    IndexUpload(l_upload);
    if (l_existing.IsNotNull()) {
        RequeueUploadEntry(l_existing);
        return;
    }
    ProbeForEmptyShare(l_user);
    StartNewUploadsSoon();
}

// Starts an upload from our side. Queue limits and a pending quit are not looked at, and a new
// entry gets no peer address, so it is a local one that does not give way. False means the file is
// not shared with the user; an upload already queued counts as success.
bool TransferQueueManager::AddUpload(QString i_user, QString i_path)
{
    ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    Log(kLogArea, 1, QStringLiteral("Initiating upload to %1 of file %2").arg(i_user, i_path), l_user);
    const ItemPtr l_sharedFile = SharedFileFor(i_user, i_path);
    if (l_sharedFile.IsNull()) {
        Log(kLogArea, 2,
            QStringLiteral("Can't upload, file is either not shared or not shared with that particular user."), l_user);
        return false;
    }
    if (peerMessenger)
        peerMessenger->QueueUpload(i_user, i_path, l_sharedFile["shared_file_size"].AsInt64());
    // The user's record is created at this point and not sooner, so a mistyped path leaves no
    // record behind.
    l_user = d["user"]->GetItem(Value(i_user));
    const ItemPtr l_existing = GetUploadEntry(l_user, l_sharedFile);
    if (l_existing.IsNotNull()) {
        if (StatusOf(l_existing) == QLatin1String(kQueued) || IsUploadActive(l_existing))
            Log(kLogArea, 2, QStringLiteral("Already queued"), l_user);
        else
            RequeueUploadEntry(l_existing);
        return true;
    }
    NewUploadEntry(l_user, l_sharedFile, i_path);
    StartNewUploads();
    return true;
}

// Puts a finished entry back to work. It gets no new order number and returns with the
// upload_order and effective order it had. The old status has to be logged before it is
// overwritten.
void TransferQueueManager::RequeueUploadEntry(ItemPtr i_upload)
{
    Log(kLogArea, 2, QStringLiteral("%1, re-queueing").arg(StatusOf(i_upload)), i_upload["user"]);
    SetUploadEntryStatus(i_upload, QString::fromLatin1(kQueued));
    StartNewUploadsSoon();
}

// Creates a queued entry and finds its place. The requested name is stored exactly as received,
// because the peer knows the file by that spelling in every later message.
ItemPtr TransferQueueManager::NewUploadEntry(ItemPtr i_user, ItemPtr i_sharedFile, const QString& i_requestedName)
{
    const ItemPtr l_upload = d["upload_entry"]->NewItem();
    l_upload += i_user;
    l_upload += i_sharedFile;
    l_upload += d["filename_as_requested"]->GetItem(Value(i_requestedName));
    SetUploadEntryStatus(l_upload, QString::fromLatin1(kQueued));
    // The counter holds the next free number: when it reads 41, this entry becomes 41 and 42 is
    // stored. Numbers are not handed out twice this way, which both the arrival order and the
    // per-address index depend on.
    const qint64 l_order = Settings::ReadInt64(SettingKey::TransferOrderCounter);
    l_upload += d["upload_order"]->GetItem(Value(static_cast<long long>(l_order)));
    Settings::Write(SettingKey::TransferOrderCounter, Value(static_cast<long long>(l_order + 1)));
    // Has to follow the user and the order number, since the comparison that finds the place reads
    // both.
    OrderNewUpload(l_upload);
    Log(kLogArea, 2, QStringLiteral("Queued"), i_user);
    if (gp_server)
        gp_server->TrackUser(i_user.AsString());
    // Each new entry is the occasion to trim the user's finished ones. The new entry is queued and
    // so not at risk.
    PruneFinishedUploads(i_user);
    return l_upload;
}

void TransferQueueManager::PruneFinishedUploads(ItemPtr i_user)
{
    // Collected before the first one is dropped, so that the user's entries are not removed while
    // they are being walked.
    std::vector<ItemPtr> l_finished;
    for (const ItemPtr& l_upload : i_user.GetItems("upload_entry").SortNumericBy("upload_order", true)) {
        if (IsFinished(StatusOf(l_upload)))
            l_finished.push_back(l_upload);
    }
    // If the maximum were 100 and 103 had finished, the three lowest order numbers would go. The
    // test comes before the subtraction because the sizes are unsigned and would wrap round to a
    // huge excess.
    const size_t l_excess =
        l_finished.size() > size_t(kMaxFinishedUploadsPerUser) ? l_finished.size() - kMaxFinishedUploadsPerUser : 0;
    // Oldest first; finished entries hold no worker, file or socket.
    for (size_t l_index = 0; l_index < l_excess; ++l_index)
        DropUpload(l_finished[l_index]);
}

// Asks a new requester for their share list once. Any earlier result, even a request still
// unanswered, rules out a second one, and users on our own list are not checked.
void TransferQueueManager::ProbeForEmptyShare(ItemPtr i_user)
{
    if (!Settings::IsYes(SettingKey::CheckForEmptyShares) || i_user["empty_share_check_status"].IsNotNull() ||
        i_user.IsConnected("in_user_list") || !peerMessenger)
        return;
    peerMessenger->GetUserSharedFiles(i_user.AsString());
    // OnUserShareFolderCount accepts an answer just while this mark stands.
    i_user += d["empty_share_check_status"]->GetItem(Value("requested"));
}

// The count is capped before it is narrowed to int, or a huge size could turn negative and pass
// for an empty share.
void TransferQueueManager::OnUserShare(QString i_user, FileInfoMap& i_share, AttributeTranslationTable&)
{
    OnUserShareFolderCount(i_user, static_cast<int>(std::min<size_t>(i_share.size(), INT_MAX)));
}

void TransferQueueManager::OnUserShareFolderCount(QString i_user, int i_folderCount)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    // Share lists also arrive for other reasons. One that was not asked for by the probe, or comes
    // after the first answer, is ignored here, so a user is not warned again for each list.
    if (l_user["empty_share_check_status"].AsStdString() != "requested")
        return;
    if (i_folderCount > 0) {
        l_user += d["empty_share_check_status"]->GetItem(Value("not_empty"));
        return;
    }
    l_user += d["empty_share_check_status"]->GetItem(Value("empty"));
    const QString l_message = Settings::Read(SettingKey::EmptyShareMessage);
    // Setting and user list are read again because both may have changed between the question and
    // the answer.
    if (!Settings::IsYes(SettingKey::CheckForEmptyShares) || l_user.IsConnected("in_user_list") || l_message.isEmpty())
        return;
    if (gp_server)
        gp_server->SendPrivateChat(i_user, l_message);
    Log(QStringLiteral("Shared"), 1, QStringLiteral("Sent empty share warning message to user %1").arg(i_user));
    l_user += d["sent_empty_share_warning_message"]->GetItem(Value(l_message));
}

// ---- Order and slots ---------------------------------------------------------------------------

int TransferQueueManager::GetUserGroupDownloadPriority(ItemPtr i_user) const
{
    const ItemPtr l_inUserList = i_user["in_user_list"];
    if (l_inUserList.IsNull())
        return 0;
    // The highest group counts: groups with 1 and 3 give 3. Starting from zero means that a user
    // whose groups have no priority, or a negative one, ranks like somebody in no group.
    int l_priority = 0;
    for (const ItemPtr& l_group : l_inUserList.GetItems("user_list_group")) {
        const ItemPtr l_groupPriority = l_group["group_download_priority"];
        if (l_groupPriority.IsNotNull())
            l_priority = std::max(l_priority, l_groupPriority.AsInt());
    }
    return l_priority;
}

// Tells whether the first entry goes ahead of the second: group priority, then privilege, then
// arrival. A user with group priority 2 precedes a privileged user with 0. An entry compared with
// itself gives false.
bool TransferQueueManager::UploadEntrySortCompare(ItemPtr i_a, ItemPtr i_b) const
{
    const ItemPtr l_userA = i_a["user"];
    const ItemPtr l_userB = i_b["user"];
    // Priority and privilege belong to the user, so between two entries of one user they could not
    // differ and the order of arrival decides.
    if (l_userA != l_userB) {
        const int l_priorityA = GetUserGroupDownloadPriority(l_userA);
        const int l_priorityB = GetUserGroupDownloadPriority(l_userB);
        if (l_priorityA != l_priorityB)
            return l_priorityA > l_priorityB;
        const bool l_privilegedA = l_userA.IsConnected("is_privileged");
        const bool l_privilegedB = l_userB.IsConnected("is_privileged");
        if (l_privilegedA != l_privilegedB)
            return l_privilegedA;
    }
    return i_a["upload_order"].AsInt64() < i_b["upload_order"].AsInt64();
}

// Gives a new entry its effective order. In the usual case it belongs at the end and needs one
// comparison with the last entry; otherwise it is put in its place and the whole list numbered
// again.
void TransferQueueManager::OrderNewUpload(ItemPtr i_upload)
{
    ItemSet::ItemList l_list;
    bool l_listed = false;
    if (m_lastOrderedUpload.IsNull()) {
        l_list = g("upload_entry").SortNumericBy("effective_upload_order", true);
        l_listed = true;
        // The new entry is already among the upload entries although it has no number yet. It is
        // taken out so that it is not compared with itself or listed twice.
        l_list.erase(std::remove(l_list.begin(), l_list.end(), i_upload), l_list.end());
        if (l_list.empty()) {
            SetEffectiveOrder(i_upload, 1);
            m_lastOrderedUpload = i_upload;
            return;
        }
        m_lastOrderedUpload = l_list.back();
    }
    // If the last entry has number 7 and goes ahead of the new one, the new one becomes 8 and no
    // other entry is touched.
    if (UploadEntrySortCompare(m_lastOrderedUpload, i_upload)) {
        SetEffectiveOrder(i_upload, m_lastOrderedUpload["effective_upload_order"].AsInt64() + 1);
        m_lastOrderedUpload = i_upload;
        return;
    }
    // The list is built here unless finding the last entry has already done so.
    if (!l_listed) {
        l_list = g("upload_entry").SortNumericBy("effective_upload_order", true);
        l_list.erase(std::remove(l_list.begin(), l_list.end(), i_upload), l_list.end());
    }
    // The new entry goes before the first one it outranks. The others keep their order among
    // themselves, even if priorities have changed since they were placed.
    const auto l_before = std::find_if(l_list.begin(), l_list.end(), [this, i_upload](const ItemPtr& l_other) {
        return UploadEntrySortCompare(i_upload, l_other);
    });
    l_list.insert(l_before, i_upload);
    // Numbers run from 1 over the whole list. The remembered last entry remains the last, because
    // the new one has just been found to go ahead of it.
    qint64 l_number = 1;
    for (const ItemPtr& l_upload : l_list)
        SetEffectiveOrder(l_upload, l_number++);
}

// Fills the free slots from the queue in two passes: first entries whose user and address are both
// idle, then those held back for their address alone. Safe to call after any change, since without
// a free slot it returns at once.
void TransferQueueManager::StartNewUploads()
{
    // This may be negative after the number of slots was lowered; nothing is stopped, and no
    // upload starts until enough have ended.
    qint64 l_freeSlots = Settings::ReadInt64(SettingKey::UploadSlots) - ActiveUploadCount();
    if (l_freeSlots <= 0)
        return;
    // One running upload per user, and per address: names cost nothing, addresses do.
    std::set<ItemPtr> l_busyUsers;
    std::set<ItemPtr> l_busyAddresses;
    for (const ItemPtr& l_status : g("upload_entry_status")) {
        if (l_status.IsConnected("is_active")) {
            const ItemSet l_active = l_status.GetItems("upload_entry");
            for (const ItemPtr& l_user : l_active.GetItems("user"))
                l_busyUsers.insert(l_user);
            for (const ItemPtr& l_address : l_active.GetItems("upload_peer_address"))
                l_busyAddresses.insert(l_address);
        }
    }
    const ItemSet l_waiting = d["upload_entry_status"]->HasItem(Value(kQueued)).GetItems("upload_entry");
    // Starts one entry and updates the slots and busy sets, which both passes rely on for their
    // next choice. It needs peerMessenger: the first pass tests it, and the second sees just
    // entries that passed that test.
    const auto Start = [&](const ItemPtr& i_upload, const ItemPtr& i_user, const ItemPtr& i_address) {
        const uint l_req = peerMessenger->RequestUpload(i_user.AsString(), i_upload["filename_as_requested"].AsString(),
                                                        i_upload["shared_file"]["shared_file_size"].AsInt64());
        SetUploadEntryStatus(i_upload, QString::fromLatin1(kRequesting));
        // The peer's answer names this number, and OnFileTransferResponse finds the entry through
        // it.
        i_upload += d["transfer_req"]->GetItem(Value(l_req));
        DetermineUploadSpeedLimit();
        --l_freeSlots;
        l_busyUsers.insert(i_user);
        if (i_address.IsNotNull())
            l_busyAddresses.insert(i_address);
    };
    // Entries passed over only because their address has an upload running, in queue order.
    std::vector<ItemPtr> l_heldByAddress;
    // Places sent to peers come from this numbering, so the first online entry is 0.
    qint64 l_number = 0;
    for (const ItemPtr& l_upload : l_waiting.SortNumericBy("effective_upload_order", true)) {
        const ItemPtr l_user = l_upload["user"];
        if (!l_user.IsConnected("is_online"))
            continue;
        // Done before the tests for a slot, and the loop goes on when the slots are used up, so
        // that every waiting entry of an online user gets a current place. Three such entries
        // become 0, 1 and 2; offline users' entries keep their old numbers.
        SetEffectiveOrder(l_upload, l_number++);
        const ItemPtr l_address = l_upload["upload_peer_address"];
        if (l_freeSlots <= 0 || l_busyUsers.count(l_user) || !peerMessenger)
            continue;
        if (l_address.IsNotNull() && l_busyAddresses.count(l_address)) {
            l_heldByAddress.push_back(l_upload);
            continue;
        }
        Start(l_upload, l_user, l_address);
    }
    // Nobody from another address could take the slots left: the per-address share gives way, as the
    // other per-address shares do, rather than leave them idle.
    for (const ItemPtr& l_upload : l_heldByAddress) {
        const ItemPtr l_user = l_upload["user"];
        if (l_freeSlots <= 0)
            break;
        // Tested again because a user may have several entries held back, and the first of them
        // may just have been started. With two slots left and entries of A, A and B, one of A and
        // one of B start.
        if (!l_busyUsers.count(l_user))
            Start(l_upload, l_user, l_upload["upload_peer_address"]);
    }
}

void TransferQueueManager::OnUploadPlaceInLineRequested(QString i_user, QString i_fileName)
{
    OnUploadPlaceInLineRequestedOver(i_user, i_fileName, peerMessenger ? peerMessenger->SenderAddress() : QString());
}

void TransferQueueManager::OnUploadPlaceInLineRequestedOver(QString i_user, QString i_fileName, QString i_address)
{
    // Behind queue requests still waiting, one of which may be for this file.
    if (!i_address.isEmpty() && !m_waitingQueueRequests.Empty()) {
        WaitInLine({i_user, i_fileName, i_address, WaitingQueueRequests::Kind::PlaceInLine});
        return;
    }
    AnswerPlaceInLine(i_user, i_fileName);
}

// Sends the place of a queued file and returns true, or returns false if there is nothing to send.
// WaitInLine uses false to send a refusal instead; the other callers leave the request unanswered.
bool TransferQueueManager::AnswerPlaceInLine(const QString& i_user, const QString& i_fileName)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    const ItemPtr l_name = d["filename_as_requested"]->HasItem(Value(i_fileName));
    if (l_user.IsNull() || l_name.IsNull() || !peerMessenger)
        return false;
    // Matched by the name as first requested, so a different spelling of the same path finds no
    // entry.
    const ItemPtr l_upload = l_user.GetItems("upload_entry").Connected(l_name);
    const ItemPtr l_place = l_upload["effective_upload_order"];
    if (l_place.IsNull())
        return false;
    peerMessenger->SendUploadPlaceInLine(i_user, i_fileName, l_place.AsInt());
    return true;
}

// More slots are filled at once. With fewer, running uploads go on to their end: going from 5 to 2
// with 4 running leaves StartNewUploads with -2 free slots until three have finished.
void TransferQueueManager::SetUploadSlots(int i_slots)
{
    if (i_slots < kMinUploadSlots || i_slots > kMaxUploadSlots)
        return;
    const qint64 l_before = Settings::ReadInt64(SettingKey::UploadSlots);
    Settings::Write(SettingKey::UploadSlots, Value(i_slots));
    if (i_slots > l_before)
        StartNewUploads();
}

// ---- Status, removal, sharing ------------------------------------------------------------------

void TransferQueueManager::SetUploadEntryStatus(ItemPtr i_upload, QString i_status)
{
    // Has to be read before the new status is attached, as it is the change from active to not
    // active that releases the worker's records.
    const bool l_wasActive = IsUploadActive(i_upload);
    const ItemPtr l_status = d["upload_entry_status"]->GetItem(Value(i_status));
    i_upload += l_status;
    // Every change of status passes here, so the index loses an entry as soon as it is started and
    // regains it when it is queued again.
    IndexUpload(i_upload);
    const QString l_now = TransferDateTime::ToText(Now());
    i_upload += d["last_status_change_time"]->GetItem(Value(l_now));
    // A step from one active status to the next, such as connecting to uploading, keeps the file
    // and other records, which the next phase needs.
    if (l_wasActive && !l_status.IsConnected("is_active")) {
        ReleaseUploadRecords(i_upload);
        // Just an abort is reported to the peer from here. A local error has already sent its own
        // refusal, and a denial came from the peer.
        if (i_status == QLatin1String(kAborted)) {
            const ItemPtr l_user = i_upload["user"];
            Log(kLogArea, 1,
                QStringLiteral("Upload of %1 to %2 aborted, sending upload failed notification.")
                    .arg(i_upload["shared_file"]["shared_file_name"].AsString(), l_user.AsString()),
                l_user);
            SendUploadFailed(l_user.AsString(), i_upload["filename_as_requested"].AsString());
        }
        DetermineUploadSpeedLimit();
    }
    // IsReadyToFinishAndQuit measures its quiet time from this stamp, so each status change starts
    // the wait afresh.
    Settings::Write(SettingKey::LastUploadStateChange, Value(l_now), Settings::Scope::RunOnly);
}

// Sends nothing if the message could not be written in full, rather than a cut-off one.
void TransferQueueManager::SendUploadFailed(const QString& i_user, const QString& i_file)
{
    MemStream l_message;
    if (!peerMessenger || !l_message.Write(kUploadFailedCode) || !l_message.Write(i_file))
        return;
    peerMessenger->SendMessageToUser(i_user, l_message);
}

void TransferQueueManager::ReleaseUploadRecords(ItemPtr i_upload)
{
    ReleaseTransferRecords<UploadThread>(i_upload, "upload", "read_position");
}

// Removes one entry and offers the slot to the next. Code that removes several uses DropUpload and
// starts new uploads once at the end.
void TransferQueueManager::RemoveUpload(ItemPtr i_upload)
{
    if (i_upload.IsNull())
        return;
    DropUpload(i_upload);
    StartNewUploads();
}

// Ends and removes an entry without starting others. The order matters: whether it was active is
// read first, the records are released while the entry still leads to them, and the limit is
// divided again once it is gone.
void TransferQueueManager::DropUpload(ItemPtr i_upload)
{
    const bool l_wasActive = IsUploadActive(i_upload);
    ReleaseUploadRecords(i_upload);
    i_upload.Remove();
    if (l_wasActive)
        DetermineUploadSpeedLimit();
}

void TransferQueueManager::UnshareUser(QString i_user)
{
    // The record is created if need be, because the ban has to hold for a user who has not asked
    // for anything yet.
    const ItemPtr l_user = d["user"]->GetItem(Value(i_user));
    l_user.NewItem("unshared");
    const ItemSet l_uploads = l_user.GetItems("upload_entry");
    if (l_uploads.Empty())
        return;
    // This covers every entry of the user, finished ones included, not just those waiting or
    // running.
    for (const ItemPtr& l_upload : l_uploads) {
        if (peerMessenger)
            peerMessenger->DenyUpload(i_user, l_upload["filename_as_requested"].AsString(),
                                      QStringLiteral("File not shared."));
        DropUpload(l_upload);
    }
    // Once all are gone, so that no other upload of the user is started on the way.
    StartNewUploads();
}

void TransferQueueManager::OnShareVisibilityChanged()
{
    if (!sharedFoldersManager)
        return;
    // Visibility is decided when a request comes in; an upload still waiting or running when the user
    // takes the access away goes as if it had been asked for now.
    std::vector<ItemPtr> l_hidden;
    for (const ItemPtr& l_upload : g("upload_entry")) {
        // Finished entries stay as a record of what was sent; there is nothing left to withdraw.
        if (StatusOf(l_upload) != QLatin1String(kQueued) && !IsUploadActive(l_upload))
            continue;
        const ItemPtr l_file = l_upload["shared_file"];
        // A file whose record is gone is treated like one that is no longer shared with the user.
        if (l_file.IsNull() || !sharedFoldersManager->IsFileSharedWithUser(l_file, l_upload["user"].AsString()))
            l_hidden.push_back(l_upload);
    }
    if (l_hidden.empty())
        return;
    for (const ItemPtr& l_upload : l_hidden) {
        const ItemPtr l_user = l_upload["user"];
        Log(kLogArea, 2,
            QStringLiteral("Denied, %1 is no longer shared with %2").arg(DisplayPath(l_upload), l_user.AsString()),
            l_user);
        if (peerMessenger)
            peerMessenger->DenyUpload(l_user.AsString(), l_upload["filename_as_requested"].AsString(),
                                      QStringLiteral("File not shared."));
        DropUpload(l_upload);
    }
    StartNewUploads();
}

// Lifts the ban for later requests. Entries dropped by UnshareUser do not come back, and the peer
// has to ask again.
void TransferQueueManager::ReshareUser(QString i_user)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    if (l_user.IsNotNull())
        l_user.Disconnect("unshared");
}

// ---- The peer's answer and the file connection -------------------------------------------------

void TransferQueueManager::OnFileTransferResponse(QString i_user, uint i_req, bool i_accepted, bool, qint64,
                                                  QString i_denialReason)
{
    ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    Log(kLogArea, 1,
        QStringLiteral("Received file transfer response from user %1 for req %2, transfer %3")
            .arg(i_user)
            .arg(i_req)
            .arg(i_accepted ? QStringLiteral("accepted") : QStringLiteral("not accepted")),
        l_user);
    // Uploads and downloads share these request numbers, so the record tells which of the two the
    // answer belongs to.
    const ItemPtr l_req = d["transfer_req"]->HasItem(Value(i_req));
    if (l_req.IsNull()) {
        Log(kLogArea, 2, QStringLiteral("req not found"), l_user);
        return;
    }
    if (l_req["download_entry"].IsNotNull()) {
        Log(kLogArea, 2, QStringLiteral("Found download, not processing"), l_user);
        return;
    }
    const ItemPtr l_upload = l_req["upload_entry"];
    if (l_upload.IsNull()) {
        Log(kLogArea, 2, QStringLiteral("Neither upload or download attached to req, weird"), l_user);
        return;
    }
    Log(kLogArea, 2, QStringLiteral("Found upload"), l_user);
    // The number alone does not prove whose answer this is. Without this test a user who sends
    // another's number could deny or advance that upload.
    if (l_upload["user"].AsString() != i_user) {
        Log(kLogArea, 2,
            QStringLiteral("Upload user %1 not the same as user who opened the connection, not doing anything")
                .arg(l_upload["user"].AsString()),
            l_user);
        return;
    }
    // A refusal is taken whatever the entry's status is, which is why it comes before the test of
    // the phase. It frees the slot for the next upload.
    if (!i_accepted) {
        Log(kLogArea, 2, QStringLiteral("Upload was not accepted, marking denied. Reason: %1").arg(i_denialReason),
            l_user);
        d["denial_reason"]->GetItem(Value(i_denialReason)) += l_upload;
        SetUploadEntryStatus(l_upload, QString::fromLatin1(kDenied));
        StartNewUploads();
        return;
    }
    // An acceptance counts once. A repeated one, or one that comes after the half-minute tick has
    // aborted the set-up, would otherwise open the file again and ask for another connection.
    if (StatusOf(l_upload) != QLatin1String(kRequesting)) {
        Log(kLogArea, 2,
            QStringLiteral("Upload no longer in requesting phase, instead status is %1. Not processing.")
                .arg(StatusOf(l_upload)),
            l_user);
        return;
    }
    const ItemPtr l_sharedFile = l_upload["shared_file"];
    // Until it is attached as upload_file below, this object belongs to this function, which has
    // to delete it on the failing path.
    auto* lp_file = new QFile(LocalPath(l_sharedFile));
    // The size announced in our transfer request is the size we must send; a file that changed since it
    // was scanned is not that file any more.
    if (!lp_file->open(QIODevice::ReadOnly) || lp_file->size() != l_sharedFile["shared_file_size"].AsInt64()) {
        delete lp_file;
        Log(kLogArea, 2,
            QStringLiteral("File could not be opened, or has changed since it was shared, marking local error and "
                           "sending denial message."),
            l_user);
        if (peerMessenger)
            peerMessenger->DenyUpload(i_user, l_upload["filename_as_requested"].AsString(),
                                      QStringLiteral("File read error."));
        SetUploadEntryStatus(l_upload, QString::fromLatin1(kLocalError));
        StartNewUploads();
        return;
    }
    Log(kLogArea, 2, QStringLiteral("Requesting file connection to user"), l_user);
    // Attached before the status becomes connecting, because a connection may be matched to the
    // entry from then on and the worker is given this file.
    l_upload += d["upload_file"]->GetItem(Value(lp_file));
    SetUploadEntryStatus(l_upload, QString::fromLatin1(kConnecting));
    if (peerMessenger)
        peerMessenger->RequestFileConnectionToUser(i_user);
}

// Hands the socket to the upload of this user that is waiting for it and starts the worker. The
// user's name is enough to find it, as StartNewUploads runs one upload per user at a time. The
// function takes over the socket in either case.
void TransferQueueManager::OnFileConnectionAccepted(QString i_user, QTcpSocket* ip_socket)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    const ItemPtr l_upload = l_user.GetItems("upload_entry").Connected("upload_entry_status", Value(kConnecting));
    if (l_upload.IsNull()) {
        // Called without arguments on a Qt object, this cuts signal connections, not the network
        // link; close() ends the link. Deletion is left to the event loop, since we may be inside
        // a signal of this very socket.
        ip_socket->disconnect();
        ip_socket->close();
        ip_socket->deleteLater();
        return;
    }
    // The previous receivers are cut off before the socket moves to the worker, so that none of
    // them reacts to its signals from then on.
    ip_socket->disconnect();
    l_upload += d["upload_socket"]->GetItem(Value(ip_socket));
    SetUploadEntryStatus(l_upload, QString::fromLatin1(kUploading));
    const QDateTime l_now = Now();
    // These records hold pointers to values on the heap, which OnUploadProgress and
    // DetermineUploadSpeedLimit change in place, so no new record is needed for every progress
    // signal.
    l_upload += d["last_receipt_time"]->GetItem(Value(new QDateTime(l_now)));
    l_upload += d["last_speed_measurement_time"]->GetItem(Value(new QDateTime(l_now)));
    l_upload += d["bytes_per_second"]->GetItem(Value(new qint32(0)));
    l_upload += d["bytes_since_last_receipt"]->GetItem(Value(new qint64(0)));
    l_upload += d["read_position"]->GetItem(Value(new qint64(0)));

    // The worker gets a pointer to the shared limit, not a copy, so a change of the limit reaches
    // uploads already running. The manager's member therefore has to outlive the worker.
    auto* lp_thread =
        new UploadThread(ip_socket, l_upload["upload_file"].AsPtr<QFile>(), l_upload["transfer_req"].AsUInt(),
                         l_upload["shared_file"]["shared_file_size"].AsInt64(), &m_uploadSpeedLimit);
    lp_thread->SetPatience(m_workerPatienceMs);
    // A socket with a parent cannot change threads.
    ip_socket->setParent(nullptr);
    // Qt allows an object to be pushed to another thread just from the thread it lives in, so this
    // happens here and before the start. Afterwards the socket is the worker's to use.
    ip_socket->moveToThread(lp_thread);
    // Attached before the thread starts, since FindUploadOfWorker goes through these records and
    // an early signal would otherwise find no entry.
    l_upload += d["upload_thread"]->GetItem(Value(lp_thread));
    // Queued, so that the handlers run in this object's thread, where the records are changed. A
    // queued signal may arrive after its upload has ended, and so it carries the worker's serial
    // number to be looked up.
    connect(lp_thread, &UploadThread::UploadError, this, &TransferQueueManager::OnUploadError, Qt::QueuedConnection);
    connect(lp_thread, &UploadThread::UploadProgress, this, &TransferQueueManager::OnUploadProgress,
            Qt::QueuedConnection);
    connect(lp_thread, &UploadThread::UploadComplete, this, &TransferQueueManager::OnUploadComplete,
            Qt::QueuedConnection);
    lp_thread->start();
}

// Finds the entry by serial number, or null when the worker's record is gone. A thread's address
// would not do, as a later worker might be created at the same one and receive signals meant for
// the earlier.
ItemPtr TransferQueueManager::FindUploadOfWorker(quint64 i_serial) const
{
    // Only live workers have records, so the addresses read here are sound.
    for (const ItemPtr& l_record : g("upload_thread")) {
        const UploadThread* const lp_thread = l_record.AsPtr<UploadThread>();
        if (lp_thread && lp_thread->Serial() == i_serial)
            return l_record["upload_entry"];
    }
    return ItemPtr();
}

void TransferQueueManager::OnUploadProgress(quint64 i_serial, qint64 i_offset, int i_bytesPerSecond)
{
    const ItemPtr l_upload = FindUploadOfWorker(i_serial);
    if (l_upload.IsNull())
        return;
    // Each value is tested by itself, so a record that is not there is skipped and the rest are
    // still updated.
    if (qint64* const lp_position = l_upload["read_position"].AsPtr<qint64>())
        *lp_position = i_offset;
    if (qint32* const lp_speed = l_upload["bytes_per_second"].AsPtr<qint32>())
        *lp_speed = i_bytesPerSecond;
    if (QDateTime* const lp_time = l_upload["last_receipt_time"].AsPtr<QDateTime>())
        *lp_time = Now();
    emit UploadProgressed(l_upload);
}

void TransferQueueManager::OnUploadComplete(quint64 i_serial)
{
    const ItemPtr l_upload = FindUploadOfWorker(i_serial);
    if (l_upload.IsNull())
        return;
    // Copied before the status changes: leaving the active state releases the records of this
    // transfer, and the pointer must not be used after that.
    const qint32* const lp_speed = l_upload["bytes_per_second"].AsPtr<qint32>();
    const qint32 l_speed = lp_speed ? *lp_speed : 0;
    Log(kLogArea, 1, QStringLiteral("Recording upload speed of %1").arg(l_speed));
    // Small files say little about the speed, so the size has to be above the minimum; one of
    // exactly that size is not reported. A speed of zero means no measurement came in.
    if (l_upload["shared_file"]["shared_file_size"].AsInt64() > kUploadSpeedReportMinimumBytes && l_speed > 0 &&
        gp_server)
        gp_server->SendUploadSpeed(l_speed);
    SetUploadEntryStatus(l_upload, QString::fromLatin1(kComplete));
    StartNewUploads();
}

void TransferQueueManager::OnUploadError(quint64 i_serial, QString i_reason)
{
    const ItemPtr l_upload = FindUploadOfWorker(i_serial);
    if (l_upload.IsNull())
        return;
    const ItemPtr l_user = l_upload["user"];
    Log(kLogArea, 1,
        QStringLiteral("Error uploading %1 to %2. %3").arg(DisplayPath(l_upload), l_user.AsString(), i_reason), l_user);
    // Setting aborted also sends the peer the upload-failed message and frees the records, so
    // neither is done here.
    SetUploadEntryStatus(l_upload, QString::fromLatin1(kAborted));
    StartNewUploads();
}

// ---- Speed limit -------------------------------------------------------------------------------

void TransferQueueManager::DetermineUploadSpeedLimit()
{
    // Capped because the limit is handed on as a 32-bit number; a larger setting would change its
    // value when narrowed.
    const qint64 l_limit =
        std::min<qint64>(Settings::ReadInt64(SettingKey::UploadSpeedLimit), std::numeric_limits<qint32>::max());
    // A limit of zero or less counts as no limit, just like the switch being off, and does not
    // stop uploads.
    if (l_limit <= 0 || !Settings::IsYes(SettingKey::UploadSpeedLimitEnabled)) {
        m_uploadSpeedLimit.Clear();
        return;
    }
    ItemSet l_active;
    for (const ItemPtr& l_status : g("upload_entry_status")) {
        if (l_status.IsConnected("is_active"))
            l_active.Add(l_status.GetItems("upload_entry"));
    }
    const qint64 l_count = static_cast<qint64>(l_active.Size());
    // A limit of 100 with three active uploads gives each 33. A limit of 2 with three would give
    // 0, so the share is raised to 1. With none active the whole limit stands ready for the first.
    const qint64 l_perUpload = std::max<qint64>(1, l_count > 0 ? l_limit / l_count : l_limit);
    m_uploadSpeedLimit.Set(static_cast<qint32>(l_limit), static_cast<qint32>(l_perUpload));
    const QDateTime l_now = Now();
    // Time and byte count start again together, so that bytes sent under the old share are not
    // measured against the new one.
    for (const ItemPtr& l_upload : l_active) {
        if (QDateTime* const lp_time = l_upload["last_speed_measurement_time"].AsPtr<QDateTime>())
            *lp_time = l_now;
        if (qint64* const lp_bytes = l_upload["bytes_since_last_receipt"].AsPtr<qint64>())
            *lp_bytes = 0;
    }
}

// The number is stored as given, and dividing it again at once makes it apply to running uploads.
// It has no effect while the limit is switched off, but is kept for when it is switched on.
void TransferQueueManager::SetUploadSpeedLimit(int i_kiBPerSecond)
{
    Settings::Write(SettingKey::UploadSpeedLimit, Value(i_kiBPerSecond));
    DetermineUploadSpeedLimit();
}

void TransferQueueManager::EnableUploadSpeedLimit(bool i_on)
{
    Settings::WriteYesNo(SettingKey::UploadSpeedLimitEnabled, i_on);
    DetermineUploadSpeedLimit();
}
