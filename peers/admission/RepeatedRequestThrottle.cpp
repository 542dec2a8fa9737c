/*
 * Decides for each repeated request of a connection whether to answer it now, later or with an
 * answer already waiting. RequestOf cuts a message down to what it asks, KeyOf hashes that, and
 * Admit looks the key up among the connection's remembered requests. Bytes put off leave through
 * TakeDue once their interval has ended, or through TakeReleased when EnforceBounds pushes them
 * out. The totals, the order by bytes and the counts of waiting answers mirror m_connections, so a
 * change to one entry must update them all: Recount does the bytes, Admit, TakeDue and Erase the
 * counts.
 */
#include "peers/admission/RepeatedRequestThrottle.h"

#include "store/streams/MemStream.h"

#include <QtEndian>

#include <algorithm>
#include <string>

namespace {

// The codes whose repeats are throttled; RequestOf gives an empty array for any other.
enum RequestCode : quint32
{
    kShareListRequest = 4,
    kUserInfoRequest = 15,
    kFolderContentsRequest = 36,
    kPlaceInLineRequest = 51
};

}

QByteArray RepeatedRequestThrottle::RequestOf(quint32 i_code, const MemStream& i_message)
{
    if (i_code != kShareListRequest && i_code != kUserInfoRequest && i_code != kFolderContentsRequest &&
        i_code != kPlaceInLineRequest)
        return QByteArray();
    // Copies of a stream share its read position; the fields are read from a stream of their own.
    MemStream l_fields;
    l_fields.WriteBuffer(i_message.GetReadBuffer(), static_cast<size_t>(i_message.GetPendingReadLength()));
    MemStream l_request;
    l_request.Write(i_code);
    // A share list or user info request is its bare code, so two of them on one connection are
    // always the same request, whatever bytes follow.
    if (i_code == kFolderContentsRequest) {
        quint32 l_req = 0;
        std::string l_folder;
        if (!l_fields.Read(l_req) || !l_fields.Read(l_folder))
            return QByteArray();
        // The number goes straight after the code because AskedOf and KeyOf cut it out by
        // position, bytes 4 to 7. Writing the folder first would make them cut into its name.
        l_request.Write(l_req);
        l_request.Write(l_folder);
    } else if (i_code == kPlaceInLineRequest) {
        std::string l_file;
        if (!l_fields.Read(l_file))
            return QByteArray();
        l_request.Write(l_file);
    }
    return QByteArray(l_request.GetBuffer(), static_cast<int>(l_request.GetWriteIndex()));
}

QByteArray RepeatedRequestThrottle::AskedOf(const QByteArray& i_request)
{
    // A folder's request number (after the code) only labels the answer.
    constexpr int kCodeBytes = 4;
    constexpr int kNumberBytes = 4;
    // The size is checked first, so that the code is not read from fewer than four bytes.
    if (i_request.size() < kCodeBytes + kNumberBytes ||
        qFromLittleEndian<quint32>(i_request.constData()) != kFolderContentsRequest)
        return i_request;
    // A folder request of 30 bytes keeps bytes 0 to 3 and 8 to 29, 26 in all.
    return i_request.left(kCodeBytes) + i_request.mid(kCodeBytes + kNumberBytes);
}

namespace {

// Two hashes of unlike kinds over the same bytes, fed in pieces.
struct TwoHashes
{
    quint64 m_fnv = 14695981039346656037ULL;
    quint64 m_mixed = 0x9e3779b97f4a7c15ULL;
    quint64 m_length = 0;

    // The state carries over between calls, so two pieces fed one after the other hash as their
    // bytes joined would. A count of 0 changes nothing.
    void Feed(const char* ip_bytes, qsizetype i_count)
    {
        for (qsizetype l_index = 0; l_index < i_count; ++l_index) {
            // Where char is signed, a byte such as 0xFF would otherwise widen to a number with all
            // upper bits set.
            const quint64 l_byte = static_cast<unsigned char>(ip_bytes[l_index]);
            m_fnv = (m_fnv ^ l_byte) * 1099511628211ULL;
            // The added 1 lets a zero byte change the state even when the state is 0.
            m_mixed = (m_mixed + l_byte + 1) * 0xff51afd7ed558ccdULL;
            // Multiplying carries bits only upwards; the shift brings the high ones back down, so
            // that they also affect the low ones.
            m_mixed ^= m_mixed >> 29;
        }
        m_length += quint64(i_count);
    }
};

}

// Must leave out exactly the bytes AskedOf does, or the key would tell apart requests that ask the
// same.
RepeatedRequestThrottle::Key RepeatedRequestThrottle::KeyOf(const QByteArray& i_request)
{
    // As AskedOf: a folder's request number (after the code) is left out.
    constexpr int kCodeBytes = 4;
    constexpr int kNumberBytes = 4;
    TwoHashes l_hashes;
    if (i_request.size() >= kCodeBytes + kNumberBytes &&
        qFromLittleEndian<quint32>(i_request.constData()) == kFolderContentsRequest) {
        l_hashes.Feed(i_request.constData(), kCodeBytes);
        // With a request of exactly 8 bytes this piece is empty.
        l_hashes.Feed(i_request.constData() + kCodeBytes + kNumberBytes, i_request.size() - kCodeBytes - kNumberBytes);
    } else {
        l_hashes.Feed(i_request.constData(), i_request.size());
    }
    quint64 l_second = (l_hashes.m_mixed ^ l_hashes.m_length) * 0xc4ceb9fe1a85ec53ULL;
    l_second ^= l_second >> 33;
    // The shift keeps only the low 16 bits of the length, at the top of the first half: lengths 20
    // and 65556 look alike there. The second half takes in the whole length.
    return Key{l_hashes.m_fnv ^ (l_hashes.m_length << 48), l_second};
}

// The same request at 0, 2000 and 3000 ms gives Answer, Deferred and Covered. TakeDue at 5000
// hands it out once and starts a new interval, so a repeat at 6000 is deferred until 10000.
RepeatedRequestThrottle::Verdict RepeatedRequestThrottle::Admit(Connection i_connection, const QByteArray& i_request,
                                                                const QDateTime& i_now)
{
    const Key l_key = KeyOf(i_request);
    const qint64 l_nowMs = i_now.toMSecsSinceEpoch();
    Requests& l_requests = m_connections[i_connection];
    // Goes before the lookup: a request found afterwards was either answered within the interval
    // or has an answer waiting, and one whose interval ended with nothing waiting counts as new.
    ForgetExpired(i_connection, l_requests, l_nowMs);
    const auto l_found = l_requests.m_byKey.find(l_key);
    if (l_found == l_requests.m_byKey.end()) {
        const Request l_request{l_nowMs, QByteArray(), ++m_serial};
        l_requests.m_byKey.emplace(l_key, l_request);
        // Counted before EnforceBounds, which judges by these totals. A request with nothing
        // waiting costs kRequestCost, 128 bytes.
        Recount(i_connection, l_requests, CostOf(l_request));
        EnforceBounds(i_connection, l_key);
        return Verdict::Answer;
    }
    Request& l_request = l_found->second;
    // A repeat counts as a use, so a request still being asked for gives way after those left
    // alone.
    l_request.m_serial = ++m_serial;
    if (!l_request.m_deferred.isEmpty()) {
        // The answer that waits carries the newest number the peer asked it by.
        if (l_request.m_deferred != i_request) {
            // The old bytes are in the totals already, so only the difference is added. Repeats
            // that differ just in the folder's number have one size, and the change is 0.
            const qint64 l_change = i_request.size() - l_request.m_deferred.size();
            l_request.m_deferred = i_request;
            Recount(i_connection, l_requests, l_change);
            EnforceBounds(i_connection, l_key);
        }
        return Verdict::Covered;
    }
    // The limit is 262144 less 128: a request over 262016 bytes would not fit even as the
    // connection's only one.
    if (kRequestCost + i_request.size() > kMaxBytesPerConnection) {
        // Too large to wait within the connection's bounds: answered now rather than never.
        l_request.m_answeredAtMs = l_nowMs;
        return Verdict::Answer;
    }
    // ForgetExpired left only requests answered within the interval.
    l_request.m_deferred = i_request;
    // Raised once, when an entry goes from nothing waiting to waiting; newer bytes replacing the
    // old leave it alone. TakeDue and Erase lower it again.
    ++m_deferring[i_connection];
    Recount(i_connection, l_requests, i_request.size());
    EnforceBounds(i_connection, l_key);
    return Verdict::Deferred;
}

// Looks only at connections with something waiting. A connection's requests come out in the order
// of their keys, not in the order they were asked.
std::vector<std::pair<RepeatedRequestThrottle::Connection, QByteArray>>
RepeatedRequestThrottle::TakeDue(const QDateTime& i_now)
{
    std::vector<std::pair<Connection, QByteArray>> l_due;
    const qint64 l_nowMs = i_now.toMSecsSinceEpoch();
    for (auto l_deferring = m_deferring.begin(); l_deferring != m_deferring.end();) {
        const Connection l_connection = l_deferring->first;
        // at() throws for an unknown connection, so m_deferring must never name one missing from
        // m_connections. Forget removes both, and GiveWay drops a connection only when its last
        // entry, and with it the last count, is gone.
        Requests& l_requests = m_connections.at(l_connection);
        for (auto& l_entry : l_requests.m_byKey) {
            Request& l_request = l_entry.second;
            // A negative span means the clock was set back. The answer is then due at once instead
            // of waiting for the clock to catch up.
            const qint64 l_since = l_nowMs - l_request.m_answeredAtMs;
            if (l_request.m_deferred.isEmpty() || (l_since >= 0 && l_since < kIntervalMs))
                continue;
            // Read before the move, which leaves the array's size unreliable.
            const qint64 l_bytes = l_request.m_deferred.size();
            l_due.emplace_back(l_connection, std::move(l_request.m_deferred));
            l_request.m_deferred = QByteArray();
            l_request.m_answeredAtMs = l_nowMs;
            // Only the waiting bytes are counted off; the entry stays, at its 128, to hold back
            // further repeats.
            Recount(l_connection, l_requests, -l_bytes);
            --l_deferring->second;
        }
        l_deferring = l_deferring->second == 0 ? m_deferring.erase(l_deferring) : std::next(l_deferring);
    }
    return l_due;
}

std::vector<std::pair<RepeatedRequestThrottle::Connection, QByteArray>> RepeatedRequestThrottle::TakeReleased()
{
    std::vector<std::pair<Connection, QByteArray>> l_released;
    l_released.swap(m_released);
    return l_released;
}

void RepeatedRequestThrottle::Forget(Connection i_connection)
{
    const auto l_found = m_connections.find(i_connection);
    if (l_found == m_connections.end())
        return;
    // The set finds an entry by its exact bytes and connection, so this needs the count before the
    // connection is erased.
    m_byBytes.erase({l_found->second.m_bytes, i_connection});
    m_bytes -= l_found->second.m_bytes;
    m_deferring.erase(i_connection);
    m_connections.erase(l_found);
    m_released.erase(std::remove_if(m_released.begin(), m_released.end(),
                                    [&](const std::pair<Connection, QByteArray>& i_released) {
                                        return i_released.first == i_connection;
                                    }),
                     m_released.end());
}

qint64 RepeatedRequestThrottle::BytesOf(Connection i_connection) const
{
    const auto l_found = m_connections.find(i_connection);
    return l_found == m_connections.end() ? 0 : l_found->second.m_bytes;
}

int RepeatedRequestThrottle::RequestsOf(Connection i_connection) const
{
    const auto l_found = m_connections.find(i_connection);
    return l_found == m_connections.end() ? 0 : static_cast<int>(l_found->second.m_byKey.size());
}

// The set is ordered by bytes, so a pair cannot be changed in place: going from 128 to 168 removes
// {128, connection} and adds {168, connection}. Callers must leave m_bytes to this method, or the
// old pair would not be found and would stay behind. A connection at 0 bytes is not listed.
void RepeatedRequestThrottle::Recount(Connection i_connection, Requests& io_requests, qint64 i_change)
{
    m_byBytes.erase({io_requests.m_bytes, i_connection});
    io_requests.m_bytes += i_change;
    m_bytes += i_change;
    if (io_requests.m_bytes > 0)
        m_byBytes.emplace(io_requests.m_bytes, i_connection);
}

void RepeatedRequestThrottle::Erase(Connection i_connection, Requests& io_requests,
                                    std::map<Key, Request>::iterator i_request)
{
    // The count and the cost are both read from the entry, so it is erased last.
    if (!i_request->second.m_deferred.isEmpty()) {
        const auto l_deferring = m_deferring.find(i_connection);
        if (l_deferring != m_deferring.end() && --l_deferring->second == 0)
            m_deferring.erase(l_deferring);
    }
    Recount(i_connection, io_requests, -CostOf(i_request->second));
    io_requests.m_byKey.erase(i_request);
}

void RepeatedRequestThrottle::ForgetExpired(Connection i_connection, Requests& io_requests, qint64 i_nowMs)
{
    // Only those answered already go (none waits: the count of those waiting stays), counted off at once.
    qint64 l_freed = 0;
    for (auto l_entry = io_requests.m_byKey.begin(); l_entry != io_requests.m_byKey.end();) {
        const qint64 l_since = i_nowMs - l_entry->second.m_answeredAtMs;
        const bool l_expired = l_since < 0 || l_since >= kIntervalMs;
        // An expired request with an answer waiting is left for TakeDue; erasing it would lose the
        // answer.
        if (l_expired && l_entry->second.m_deferred.isEmpty()) {
            l_freed += CostOf(l_entry->second);
            l_entry = io_requests.m_byKey.erase(l_entry);
        } else {
            ++l_entry;
        }
    }
    if (l_freed != 0)
        Recount(i_connection, io_requests, -l_freed);
}

// Forgetting an answered request costs little: its next repeat is merely answered sooner. That is
// why a waiting one goes only when no answered one is left. A null ip_kept protects nothing.
bool RepeatedRequestThrottle::GiveWay(Connection i_connection, const Key* ip_kept)
{
    const auto l_found = m_connections.find(i_connection);
    if (l_found == m_connections.end())
        return false;
    Requests& l_requests = l_found->second;
    const auto l_end = l_requests.m_byKey.end();
    auto l_oldestAnswered = l_end;
    auto l_oldestWaiting = l_end;
    for (auto l_entry = l_requests.m_byKey.begin(); l_entry != l_end; ++l_entry) {
        if (ip_kept != nullptr && l_entry->first == *ip_kept)
            continue;
        // A reference, so the comparison below updates whichever of the two candidates this entry
        // belongs to.
        auto& l_oldest = l_entry->second.m_deferred.isEmpty() ? l_oldestAnswered : l_oldestWaiting;
        if (l_oldest == l_end || l_entry->second.m_serial < l_oldest->second.m_serial)
            l_oldest = l_entry;
    }
    const auto l_chosen = l_oldestAnswered != l_end ? l_oldestAnswered : l_oldestWaiting;
    if (l_chosen == l_end)
        return false;
    // A waiting answer leaves the bounds answered, sooner than its interval asks.
    QByteArray l_owed = l_chosen->second.m_deferred;
    // The owed bytes were copied out first, because this destroys the entry holding them.
    Erase(i_connection, l_requests, l_chosen);
    if (!l_owed.isEmpty()) {
        m_released.emplace_back(i_connection, std::move(l_owed));
        ++m_releasedAnswers;
    }
    // This ends the life of l_requests too, so callers look the connection up again after each
    // call.
    if (l_requests.m_byKey.empty())
        m_connections.erase(l_found);
    return true;
}

// Each successful GiveWay removes one entry, so both loops end. A 17th request on a connection
// pushes out the oldest of the other 16.
void RepeatedRequestThrottle::EnforceBounds(Connection i_connection, const Key& i_kept)
{
    for (;;) {
        const auto l_found = m_connections.find(i_connection);
        if (l_found == m_connections.end())
            break;
        const Requests& l_requests = l_found->second;
        if (static_cast<int>(l_requests.m_byKey.size()) <= kMaxRequestsPerConnection &&
            l_requests.m_bytes <= kMaxBytesPerConnection)
            break;
        if (!GiveWay(i_connection, &i_kept))
            break;
    }
    // The total has room for 64 connections at their full 256 KiB.
    while (m_bytes > kMaxBytes) {
        // The connection holding the most is the one furthest above its share; of those holding as
        // much, the one just heard from keeps what it asked.
        Connection l_chosen = nullptr;
        for (auto l_held = m_byBytes.rbegin(); l_held != m_byBytes.rend(); ++l_held) {
            const auto l_next = std::next(l_held);
            // Walking from the most down, equal holders are neighbours. If the asker and another
            // both hold 4096 bytes, the asker is passed over and the other gives way.
            if (l_held->second == i_connection && l_next != m_byBytes.rend() && l_next->first == l_held->first)
                continue;
            l_chosen = l_held->second;
            break;
        }
        if (l_chosen == nullptr)
            break;
        if (GiveWay(l_chosen, l_chosen == i_connection ? &i_kept : nullptr))
            continue;
        // The asker holds only what it asked: the next largest gives way.
        const auto l_other =
            std::find_if(m_byBytes.rbegin(), m_byBytes.rend(),
                         [&](const std::pair<qint64, Connection>& i_held) { return i_held.second != i_connection; });
        if (l_other == m_byBytes.rend() || !GiveWay(l_other->second, nullptr))
            break;
    }
}
