/*
 * Exchanges share lists and search results with other users and passes what it reads on as signals
 * and store records. HandleMessage picks the handler by message code; a handler returns true when
 * the message is done with, even if it was dropped, and false when the connection should not go
 * on. GetUserSharedFiles has to come before a share list arrives, because it notes the user as
 * awaited and an unawaited list is dropped unread. In the other direction, a request for our list
 * that comes too soon is kept as owed, and AnswerOwedShareLists sends it once the interval has
 * passed. Search results are inflated, filtered and capped while they are read, and become records
 * only after the whole file list has been read.
 */
#include "peers/PeerShareExchange.h"

#include "peers/wire/CompressedBody.h"
#include "peers/wire/InflatingStream.h"
#include "peers/connections/PeerConnections.h"
#include "peers/PeerShareService.h"
#include "peers/wire/SearchResultReader.h"
#include "peers/wire/ShareListReader.h"
#include "store/base/Clock.h"
#include "store/base/GeneralFunctions.h"
#include "store/Log.h"
#include "store/base/ToQString.h"

#include <QTcpSocket>

#include <algorithm>
#include <vector>

namespace {

using Code = PeerShareExchange::Code;

constexpr const char* kLogArea = PeerConnections::kLogArea;

const QString kSearchArea = QStringLiteral("Search");

// Forgets the entries older than i_intervalMs (or from the future) once the map holds i_kept of them.
void ForgetOlderThan(std::map<QString, QDateTime>& io_times, qint64 i_intervalMs, size_t i_kept, const QDateTime& i_now)
{
    // Below i_kept entries nothing is swept, so old entries can still be in the map and callers
    // must test the age themselves. Fresh entries are never evicted, so i_kept is the size at
    // which sweeping starts, not a hard limit.
    if (io_times.size() < i_kept)
        return;
    for (auto l_entry = io_times.begin(); l_entry != io_times.end();) {
        // The age is negative when the entry is later than i_now, as after the clock was set back.
        // Such an entry would otherwise count as fresh until the clock caught up with it.
        const qint64 l_age = l_entry->second.msecsTo(i_now);
        // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
        l_entry = l_age < 0 || l_age >= i_intervalMs ? io_times.erase(l_entry) : std::next(l_entry);
    }
}

ItemPtr ValueItem(const char* ip_type, const Value& i_value)
{
    return d[ip_type]->GetItem(i_value);
}

// Files of one answer dropped for one reason: how many, and the first of them for the log.
struct FileTally
{
    qint64 m_count = 0;
    QString m_firstPath;
    qint64 m_firstSize = 0;

    void Add(const FileInfo& i_file)
    {
        // The old count is tested: the first file sees 0 and is remembered, later ones only raise
        // the count.
        if (m_count++ > 0)
            return;
        m_firstPath = ToQString(i_file.m_fileName);
        m_firstSize = i_file.m_size;
    }
};

// The search's records of stored results: all of them, and those from one user.
int StoredResults(const ItemSet& i_answers)
{
    // Signed, so that a total above its limit gives a negative remainder in the subtraction for
    // the room, which is then raised to 0, instead of wrapping to a huge number.
    return static_cast<int>(i_answers.GetItems("search_result").Size());
}

}

// HandleShareListRequest calls i_answerOwedLater each time it puts a list off. The owed list then
// goes out when AnswerOwedShareLists is called, or when the user asks again after the interval.
PeerShareExchange::PeerShareExchange(Sender i_send, std::function<void()> i_answerOwedLater)
    : m_send(std::move(i_send))
    , m_answerOwedLater(std::move(i_answerOwedLater))
{}

// A code that matches no case, known or not, falls out of the switch and gives false.
// PM_SHARED_FILES_IN_FOLDER is listed only to show that it is left out on purpose of the accepted
// codes.
bool PeerShareExchange::Handles(quint32 i_code)
{
    switch (static_cast<Code>(i_code)) {
    case Code::PM_GET_SHARED_FILE_LIST:
    case Code::PM_SHARED_FILE_LIST:
    case Code::PM_FILE_SEARCH_RESULT:
    case Code::PM_GET_SHARED_FILES_IN_FOLDER: return true;
    case Code::PM_SHARED_FILES_IN_FOLDER: break;
    }
    return false;
}

// Codes that Handles turns down are ignored here with true, so they do not count against the
// connection.
bool PeerShareExchange::HandleMessage(ItemPtr i_userItem, quint32 i_code, MemStream& i_message)
{
    const QString l_user = i_userItem.AsString();
    switch (static_cast<Code>(i_code)) {
    case Code::PM_GET_SHARED_FILE_LIST: return HandleShareListRequest(l_user);
    case Code::PM_SHARED_FILE_LIST: return HandleShareList(l_user, i_userItem, i_message);
    case Code::PM_FILE_SEARCH_RESULT: return HandleSearchResult(l_user, i_userItem, i_message);
    case Code::PM_GET_SHARED_FILES_IN_FOLDER: return HandleFolderContentsRequest(l_user, i_message);
    case Code::PM_SHARED_FILES_IN_FOLDER: break;
    }
    return true;
}

// Asking again for the same user overwrites the time and so starts the wait anew. The sweep before
// it only bounds memory, since IsShareListAwaited tests the age on its own.
void PeerShareExchange::GetUserSharedFiles(QString i_user)
{
    const QDateTime l_now = Clock::Now();
    ForgetOlderThan(m_awaitedShareLists, kShareListWaitMs, kAwaitedShareListsKept, l_now);
    m_awaitedShareLists[i_user] = l_now;
    MemStream l_message;
    l_message.Write(static_cast<quint32>(Code::PM_GET_SHARED_FILE_LIST));
    m_send(i_user, l_message);
}

// Sends a user our list at most once per interval and remembers one that came too soon as owed. It
// returns true on every path: asking too often never costs the connection.
bool PeerShareExchange::HandleShareListRequest(const QString& i_user)
{
    const QDateTime l_now = Clock::Now();
    const auto l_last = m_shareListAnswers.find(i_user);
    if (l_last != m_shareListAnswers.end()) {
        // A negative difference, after the clock was set back, is not taken as too soon: the
        // request is answered now and the time is set anew. At exactly kShareListAnswerIntervalMs
        // the interval is over.
        const qint64 l_since = l_last->second.msecsTo(l_now);
        if (l_since >= 0 && l_since < kShareListAnswerIntervalMs) {
            // A well-behaved client asking again (a second connection, a retry) still gets its list,
            // once, when the interval ends; a user is owed one list at most.
            if (m_owedShareLists.size() >= kShareListAnswersKept && m_owedShareLists.count(i_user) == 0) {
                // Only a user not yet owed a list is turned away here; one already in the set does
                // not make it grow.
                Log(kLogArea, 1,
                    QStringLiteral("Share list asked for again too soon by user %1 while %2 users wait, not answered")
                        .arg(i_user)
                        .arg(m_owedShareLists.size()));
                return true;
            }
            m_owedShareLists.insert(i_user);
            Log(kLogArea, 1,
                QStringLiteral("Share list asked for again too soon by user %1, sent when %2 ms have passed")
                    .arg(i_user)
                    .arg(kShareListAnswerIntervalMs));
            m_answerOwedLater();
            return true;
        }
    }
    ForgetOlderThan(m_shareListAnswers, kShareListAnswerIntervalMs, kShareListAnswersKept, l_now);
    // The time is noted before the list is built, so the interval also starts when there is no
    // share service or the reply is empty.
    m_shareListAnswers[i_user] = l_now;
    // The list goes out now, which settles a debt from an earlier request; left in the set, the
    // user would get a second list later.
    m_owedShareLists.erase(i_user);

    if (mp_shareService == nullptr)
        return true;
    MemStream l_reply = mp_shareService->GetSharedFilesMessage(i_user);
    // A reply with nothing written to it is not sent.
    if (l_reply.GetWriteIndex() > 0)
        m_send(i_user, l_reply);
    return true;
}

// Goes through the owed users, leaves those whose interval still runs for a later call, and drops
// the debt of the others whether or not they are still connected.
void PeerShareExchange::AnswerOwedShareLists()
{
    const QDateTime l_now = Clock::Now();
    for (auto l_user = m_owedShareLists.begin(); l_user != m_owedShareLists.end();) {
        const auto l_last = m_shareListAnswers.find(*l_user);
        // The time of the last answer may have been swept by ForgetOlderThan. A missing one counts
        // as a full interval, so the list is due at once.
        const qint64 l_since =
            l_last == m_shareListAnswers.end() ? kShareListAnswerIntervalMs : l_last->second.msecsTo(l_now);
        if (l_since >= 0 && l_since < kShareListAnswerIntervalMs) {
            ++l_user;
            continue;
        }
        // The name is copied and the entry erased before HandleShareListRequest is called, because
        // that method erases the same name from the set. With the entry still there, the loop's
        // iterator would be left dangling.
        const QString l_name = *l_user;
        l_user = m_owedShareLists.erase(l_user);
        // One who has gone is not dialled for a list he may no longer want.
        const ItemPtr l_userItem = d["user"]->HasItem(Value(l_name));
        if (l_userItem.IsNotNull() && l_userItem.GetItems("peer_socket").Size() > 0)
            HandleShareListRequest(l_name);
    }
}

// Has three outcomes, and callers must test the return value before o_drop. False means the
// connection should go; true with o_drop set means this message is ignored; true without it means
// o_body can be read, though it may be empty.
bool PeerShareExchange::InflateBody(const QString& i_user, ItemPtr i_userItem, MemStream& i_message, MemStream& o_body,
                                    bool& o_drop)
{
    o_drop = false;
    switch (CompressedBody::Inflate(i_message, o_body)) {
    case CompressedBody::InflateResult::Inflated:
    case CompressedBody::InflateResult::Corrupt:
        // A corrupt body reads as empty, and its first required field closes the connection.
        return true;
    case CompressedBody::InflateResult::TooLarge:
        Log(kLogArea, 1,
            QStringLiteral("Compressed message from user %1 inflates beyond %2 bytes, disposing of socket")
                .arg(i_user)
                .arg(CompressedBody::kMaxInflatedLength),
            i_userItem);
        return false;
    case CompressedBody::InflateResult::OutOfMemory:
        // Our shortage, not the peer's fault: the message goes, the connection stays.
        Log(kLogArea, 1,
            QStringLiteral("Compressed message from user %1 could not be inflated: out of memory, dropped").arg(i_user),
            i_userItem);
        o_drop = true;
        return true;
    }
    return false;
}

// True only within kShareListWaitMs after GetUserSharedFiles noted the user. A time in the future
// counts as not awaited.
bool PeerShareExchange::IsShareListAwaited(const QString& i_user) const
{
    const auto l_asked = m_awaitedShareLists.find(i_user);
    if (l_asked == m_awaitedShareLists.end())
        return false;
    const qint64 l_age = l_asked->second.msecsTo(Clock::Now());
    return l_age >= 0 && l_age < kShareListWaitMs;
}

bool PeerShareExchange::HandleShareList(const QString& i_user, ItemPtr i_userItem, MemStream& i_message)
{
    // A list nobody asked for would only cost memory and time to unpack: no view or download waits.
    if (!IsShareListAwaited(i_user)) {
        Log(kLogArea, 1,
            QStringLiteral("Share list of %1 bytes from user %2 that nothing waits for, dropped unread")
                .arg(i_message.GetPendingReadLength())
                .arg(i_user),
            i_userItem);
        return true;
    }
    // Forgotten before the body is read, so one request admits one list. A second list, or a new
    // try after a refused one, is dropped until GetUserSharedFiles is called again.
    m_awaitedShareLists.erase(i_user);
    MemStream l_body;
    bool l_drop = false;
    if (!InflateBody(i_user, i_userItem, i_message, l_body, l_drop))
        return false;
    if (l_drop)
        return true;
    FileInfoMap l_share;
    ShareListReader::Cost l_cost;
    switch (ShareListReader::Read(l_body, l_share, l_cost)) {
    case ShareListReader::Result::Read: break;
    case ShareListReader::Result::Malformed:
        Log(kLogArea, 1, QStringLiteral("Malformed share list from user %1, disposing of socket").arg(i_user),
            i_userItem);
        return false;
    case ShareListReader::Result::TooLarge:
        // Well formed as far as it was read: the connection stays, the list is refused.
        Log(kLogArea, 1,
            QStringLiteral("Share list from user %1 refused: beyond %2 entries or %3 bytes once read (%4 entries, "
                           "%5 bytes read when it was stopped)")
                .arg(i_user)
                .arg(ShareListReader::kMaxEntries)
                .arg(ShareListReader::kMaxParsedBytes)
                .arg(l_cost.m_entries)
                .arg(l_cost.m_bytes),
            i_userItem);
        return true;
    }
    // The table follows the files in the same body and is optional. If it cannot be read it is
    // emptied, so no partly read table goes out, and the share is still passed on.
    AttributeTranslationTable l_table;
    if (!l_body.Read(l_table))
        l_table.clear();
    emit UserShare(i_user, l_share, l_table);
    return true;
}

// Only passes the request on by signal; no reply is sent from here. Unlike a share list, this
// message is read directly, without inflating, and both fields must be there.
bool PeerShareExchange::HandleFolderContentsRequest(const QString& i_user, MemStream& i_message)
{
    quint32 l_req = 0;
    QString l_folder;
    if (!i_message.Read(l_req) || !i_message.Read(l_folder))
        return false;
    emit SharedFilesInFolderRequested(i_user, l_req, l_folder);
    return true;
}

// Works from cheap to costly: the sender and token first, then the files through Keep and
// WantsMore, then the optional tail, and last the records. Returning early before the records
// leaves the store without any trace of the answer.
bool PeerShareExchange::HandleSearchResult(const QString& i_user, ItemPtr i_userItem, MemStream& i_message)
{
    // The store may not have the type at all, so it is looked for before the connection is tested.
    // Answers from such a user are ignored without inflating anything.
    if (d.HasType("unshared") != nullptr && i_userItem.IsConnected("unshared"))
        return true;

    // Inflated as it is read: an answer nobody waits for costs its first few bytes.
    InflatingStream l_body(i_message.GetReadBuffer(), i_message.GetPendingReadLength(),
                           SearchResultReader::kMaxInflatedLength);
    // Called after a failed read to find out why it failed and to give the handler's return value.
    // Only running out of memory gives true, since that is not the peer's doing; a body that is
    // too large, corrupt or too short gives false.
    const auto Unreadable = [&] {
        switch (l_body.GetState()) {
        case InflatingStream::State::TooLarge:
            Log(kLogArea, 1,
                QStringLiteral("Search result from user %1 inflates beyond %2 bytes, disposing of socket")
                    .arg(i_user)
                    .arg(SearchResultReader::kMaxInflatedLength),
                i_userItem);
            return false;
        case InflatingStream::State::OutOfMemory:
            Log(kLogArea, 1,
                QStringLiteral("Search result from user %1 could not be inflated: out of memory, dropped").arg(i_user),
                i_userItem);
            return true;
        case InflatingStream::State::Inflating:
        case InflatingStream::State::Ended:
        case InflatingStream::State::Corrupt: break;
        }
        Log(kLogArea, 1, QStringLiteral("Malformed search result from user %1, disposing of socket").arg(i_user),
            i_userItem);
        return false;
    };

    QString l_sender;
    quint32 l_token = 0;
    if (!l_body.Read(l_sender) || !l_body.Read(l_token))
        return Unreadable();
    // The name inside the body must be that of the user whose message this is, or results would be
    // stored under one user while claiming to be from another.
    if (l_sender != i_user) {
        Log(kLogArea, 1, QStringLiteral("Malformed search result from user %1, disposing of socket").arg(i_user),
            i_userItem);
        return false;
    }
    // Search requests are keyed by the token as decimal text. HasItem is used so that an unknown
    // token does not create a request.
    const ItemPtr l_request = d["search_request"]->HasItem(Value(QString::number(l_token)));
    if (l_request.IsNull() || l_request.IsConnected("search_stopped")) {
        Log(kLogArea, 2,
            QStringLiteral("Search result from user %1 for token %2 that no search waits for, dropped unread")
                .arg(i_user)
                .arg(l_token),
            i_userItem);
        return true;
    }

    // Without a share service the check stays empty, and Keep then lets every file name pass.
    PeerShareService::QueryCheck l_check;
    if (mp_shareService != nullptr)
        l_check = mp_shareService->SearchResultCheck(l_request["search_request_text"].AsString());

    // The room is the smaller of two remainders. With 10 results left for the search and 3 for
    // this user it is 3; once either limit is reached it is 0.
    const ItemSet l_requestAnswers = l_request.GetItems("search_results");
    int l_searchTotal = StoredResults(l_requestAnswers);
    int l_userTotal = StoredResults(l_requestAnswers.Connected(i_userItem));
    // Files beyond what the search and this user may still store are read past, never checked or kept.
    const qint64 l_room = std::max(0, std::min(kMaxResultsPerSearch - l_searchTotal, kMaxResultsPerUser - l_userTotal));

    FileTally l_negative;
    FileTally l_filtered;
    qint64 l_beyondRoom = 0;
    // Counts the files that passed the size test, including those then filtered out or found to be
    // repeats, while l_kept counts only the accepted ones.
    qint64 l_checked = 0;
    qint64 l_kept = 0;
    // This user returned the file before for this search (for a wish-list search: for any). Looked up
    // without making records, and before the file takes room: a repeat must not push new files out.
    const bool l_wishList = l_request.IsConnected("wishlist_search");
    const auto IsDuplicate = [&](const FileInfo& i_file) {
        // A stored result is connected to both its name and its folder, so if either has no record
        // the file cannot have been stored before.
        const ItemPtr l_name = d["search_result_file_name"]->HasItem(Value(GetFileName(i_file.m_fileName)));
        const ItemPtr l_folder = d["search_result_file_folder"]->HasItem(Value(GetFolder(i_file.m_fileName)));
        if (l_name.IsNull() || l_folder.IsNull())
            return false;
        // Goes from the results that share name and folder to the answers holding them, and keeps
        // those from this user. An answer to wish A then makes the same file a repeat for wish B,
        // while for an ordinary search only answers to this very request count.
        const ItemSet l_earlier =
            d.GetItems(l_name, l_folder, "search_result").GetItems("search_results").Connected(i_userItem);
        return l_wishList ? !l_earlier.GetItems("search_request").Connected("wishlist_search").Empty()
                          : !l_earlier.Connected(l_request).Empty();
    };
    const auto Keep = [&](const FileInfo& i_file) {
        // No file has a negative size: a download of it could only fail later, and misleadingly.
        if (i_file.m_size < 0) {
            l_negative.Add(i_file);
            return false;
        }
        // Raised before the name check and the lookup, so that filtered and repeated files also
        // use up kMaxResultsChecked. This bounds the work for an answer full of files that are
        // never kept.
        ++l_checked;
        if (l_check && !l_check(ToQString(i_file.m_fileName))) {
            l_filtered.Add(i_file);
            return false;
        }
        if (IsDuplicate(i_file))
            return false;
        ++l_kept;
        return true;
    };
    // Stops at whichever limit comes first. With room for 3, the call after the third kept file
    // returns false, and each such refusal adds one to the number later logged as not looked at.
    const auto WantsMore = [&] {
        if (l_kept < l_room && l_checked < kMaxResultsChecked)
            return true;
        ++l_beyondRoom;
        return false;
    };
    std::vector<FileInfo> l_files;
    SearchResultReader::Cost l_cost;
    switch (SearchResultReader::Read(l_body, Keep, l_files, l_cost, SearchResultReader::kMaxAttributesPerFile,
                                     SearchResultReader::kMaxParsedBytes, WantsMore)) {
    case SearchResultReader::Result::Read: break;
    // The reader also fails when the stream under it stopped for size or memory, so the stream's
    // state decides between closing the connection and only dropping the answer.
    case SearchResultReader::Result::Malformed: return Unreadable();
    case SearchResultReader::Result::TooLarge:
        // Well formed as far as it was read: the connection stays, the answer is refused.
        Log(kSearchArea, 1,
            QStringLiteral("Search result from user %1 refused: beyond %2 attributes a file or %3 bytes once read "
                           "(%4 files read, %5 bytes kept when it was stopped)")
                .arg(i_user)
                .arg(SearchResultReader::kMaxAttributesPerFile)
                .arg(SearchResultReader::kMaxParsedBytes)
                .arg(l_cost.m_files)
                .arg(l_cost.m_bytes));
        // Files already accepted into l_files are given up too, as nothing has been stored yet.
        return true;
    }
    // One line a message, however many files it holds.
    if (l_negative.m_count == 1)
        Log(kSearchArea, 1,
            QStringLiteral("Search result %1 from user %2 has the negative size %3, dropped")
                .arg(l_negative.m_firstPath, i_user)
                .arg(l_negative.m_firstSize));
    else if (l_negative.m_count > 1)
        Log(kSearchArea, 1,
            QStringLiteral("%1 search results from user %2 have negative sizes, dropped (the first %3, of size %4)")
                .arg(l_negative.m_count)
                .arg(i_user, l_negative.m_firstPath)
                .arg(l_negative.m_firstSize));
    if (l_filtered.m_count == 1)
        Log(kSearchArea, 1,
            QStringLiteral("Filtered out search result %1 from user %2").arg(l_filtered.m_firstPath, i_user));
    else if (l_filtered.m_count > 1)
        Log(kSearchArea, 1,
            QStringLiteral("Filtered out %1 search results from user %2 (the first %3)")
                .arg(l_filtered.m_count)
                .arg(i_user, l_filtered.m_firstPath));

    // The tail may be missing: each part missing counts as 0.
    quint8 l_freeSlot = 0;
    qint32 l_speed = 0;
    qint32 l_queued = 0;
    // The parts are read in order and the first missing one ends the reading. A body that ends
    // after the slot byte gives a speed and a queue of 0.
    if (l_body.Read(l_freeSlot) && l_body.Read(l_speed))
        l_body.Read(l_queued);

    bool l_capped = l_beyondRoom > 0;

    // Made first so that each result can be connected to it, but tied to the request and the user
    // only once at least one result is stored.
    const ItemPtr l_results = d["search_results"]->NewItem();
    int l_stored = 0;
    for (const FileInfo& l_file : l_files) {
        // Tests both limits again for each file while storing, so they hold whatever number of
        // files the reader let through.
        if (l_searchTotal >= kMaxResultsPerSearch || l_userTotal >= kMaxResultsPerUser) {
            l_capped = true;
            break;
        }
        // Name and folder are looked up by value, while each result is a new record. Results for
        // the same file thus meet at the same name and folder, which is what IsDuplicate searches
        // by.
        const ItemPtr l_name = ValueItem("search_result_file_name", Value(GetFileName(l_file.m_fileName)));
        const ItemPtr l_folder = ValueItem("search_result_file_folder", Value(GetFolder(l_file.m_fileName)));
        const ItemPtr l_result = d["search_result"]->NewItem();
        bool l_bitrate = false;
        bool l_length = false;
        bool l_mode = false;
        // Attributes with other codes are skipped, and a result may end up with none of the three.
        for (const AttributeMap::Pair& l_attribute : l_file.m_attributes.m_attributes) {
            // A repeated code keeps its first value.
            if (l_attribute.first == AttributeMap::kBitrate && !l_bitrate) {
                l_result.Connect(ValueItem("bitrate", Value(static_cast<qint32>(l_attribute.second))));
                l_bitrate = true;
            } else if (l_attribute.first == AttributeMap::kLengthSeconds && !l_length) {
                l_result.Connect(ValueItem("length_seconds", Value(static_cast<qint32>(l_attribute.second))));
                l_length = true;
            } else if (l_attribute.first == AttributeMap::kVariableBitrate && !l_mode) {
                // Any value but 0 counts as variable: 1 gives "vbr", 0 gives "cbr".
                l_result.Connect(ValueItem("bitrate_mode", Value(l_attribute.second != 0 ? "vbr" : "cbr")));
                l_mode = true;
            }
        }
        // This connection is what StoredResults counts when the next answer to the same search
        // arrives.
        l_result.Connect(l_results);
        l_result.Connect(l_name);
        l_result.Connect(l_folder);
        l_result.Connect(ValueItem("file_size", Value(static_cast<long long>(l_file.m_size))));
        ++l_stored;
        ++l_searchTotal;
        ++l_userTotal;
    }
    if (l_capped)
        Log(kSearchArea, 1,
            QStringLiteral("Result limit of a search reached, further results from user %1 dropped (%2 not looked at)")
                .arg(i_user)
                .arg(l_beyondRoom));

    // Happens when the answer held no files, when all were dropped, or when there was no room. The
    // empty record is removed and no signal is sent.
    if (l_stored == 0) {
        l_results.Remove();
        return true;
    }
    // From here on the answer counts towards the totals of its search and user, and its files are
    // found as repeats.
    l_results.Connect(l_request);
    l_results.Connect(i_userItem);
    l_results.Connect(ValueItem("search_results_user_available", Value(l_freeSlot != 0 ? "yes" : "no")));
    l_results.Connect(ValueItem("search_results_user_speed", Value(l_speed)));
    l_results.Connect(ValueItem("search_results_uploads_in_queue", Value(l_queued)));
    // Sent last, so that receivers find the record with its results, request, user and tail values
    // already connected.
    emit SearchResults(l_results);
    return true;
}
