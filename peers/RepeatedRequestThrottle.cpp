/*
 * Decides whether a connection's request is answered now, answered later or covered by an answer
 * already deferred. RequestOf reduces a message to the bytes that identify the request, Admit
 * looks them up by hash among the connection's recent requests, and TakeDue hands back the
 * deferred ones once their interval has ended. The requests, the count of deferred answers in
 * m_deferring and the byte totals in m_bytes and m_byBytes must agree, so a single request is
 * removed through Erase and a whole connection through Forget.
 */
#include "peers/RepeatedRequestThrottle.h"

#include "store/MemStream.h"

#include <QCryptographicHash>

#include <string>

namespace {

enum RequestCode : quint32
{
    kShareListRequest = 4,
    kUserInfoRequest = 15,
    kFolderContentsRequest = 36,
    kPlaceInLineRequest = 51
};

}

// The result is empty for other codes and for fields that cannot be read; a real request holds at
// least its code, so the two cannot be confused.
QByteArray RepeatedRequestThrottle::RequestOf(quint32 i_code, const MemStream& i_message)
{
    if (i_code != kShareListRequest && i_code != kUserInfoRequest && i_code != kFolderContentsRequest &&
        i_code != kPlaceInLineRequest)
        return QByteArray();
    // Copies of a stream share its read position; the fields are read from a stream of their own.
    MemStream l_fields;
    // Only the unread part is copied, so i_message must stand just after its code.
    l_fields.WriteBuffer(i_message.GetReadBuffer(), static_cast<size_t>(i_message.GetPendingReadLength()));
    MemStream l_request;
    l_request.Write(i_code);
    if (i_code == kFolderContentsRequest) {
        quint32 l_req = 0;
        std::string l_folder;
        if (!l_fields.Read(l_req) || !l_fields.Read(l_folder))
            return QByteArray();
        // Only the fields read are written back: bytes trailing them do not make a repeat look
        // new, while the same folder under another l_req is a different request.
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

// The same request sent three times within the interval gets Answer, then Deferred, then Covered;
// TakeDue later returns it once for both repeats.
RepeatedRequestThrottle::Verdict RepeatedRequestThrottle::Admit(Connection i_connection, const QByteArray& i_request,
                                                                const QDateTime& i_now)
{
    // The key takes 32 bytes however long the request is; the full bytes are kept only while an
    // answer is deferred.
    const QByteArray l_key = QCryptographicHash::hash(i_request, QCryptographicHash::Sha256);
    Requests& l_requests = m_connections[i_connection];
    // This may empty l_requests but leaves its entry in m_connections, so the reference stays
    // valid.
    ForgetExpired(i_connection, l_requests, i_now);
    const auto l_found = l_requests.m_byKey.find(l_key);
    if (l_found == l_requests.m_byKey.end()) {
        const Request l_request{i_now, QByteArray(), ++m_serial};
        l_requests.m_byKey.emplace(l_key, l_request);
        Recount(i_connection, l_requests, CostOf(l_request));
        // The bounds may remove the request just added, or the whole connection, so l_requests
        // must not be used after this call.
        EnforceBounds(i_connection);
        return Verdict::Answer;
    }
    Request& l_request = l_found->second;
    // A repeat, even a covered one, makes the request the newest, so ForgetOldest reaches it last.
    l_request.m_serial = ++m_serial;
    if (!l_request.m_deferred.isEmpty())
        return Verdict::Covered;
    // ForgetExpired left only requests answered within the interval.
    l_request.m_deferred = i_request;
    ++m_deferring[i_connection];
    // Erase later takes off CostOf of the whole entry, so the bytes added here must match what
    // CostOf counts for a deferred request.
    Recount(i_connection, l_requests, i_request.size());
    EnforceBounds(i_connection);
    return Verdict::Deferred;
}

std::vector<std::pair<RepeatedRequestThrottle::Connection, QByteArray>>
RepeatedRequestThrottle::TakeDue(const QDateTime& i_now)
{
    std::vector<std::pair<Connection, QByteArray>> l_due;
    for (auto l_deferring = m_deferring.begin(); l_deferring != m_deferring.end();) {
        const Connection l_connection = l_deferring->first;
        // A connection in m_deferring must also be in m_connections, or at() throws. Erase and
        // Forget keep this true by lowering or removing the count along with the requests.
        Requests& l_requests = m_connections.at(l_connection);
        for (auto& l_entry : l_requests.m_byKey) {
            Request& l_request = l_entry.second;
            // A negative time means the clock was set back: answered at 12:00:10 and now 12:00:05
            // gives -5000, and the answer is due at once instead of waiting for the clock to catch
            // up.
            const qint64 l_since = l_request.m_answeredAt.msecsTo(i_now);
            if (l_request.m_deferred.isEmpty() || (l_since >= 0 && l_since < kIntervalMs))
                continue;
            const qint64 l_bytes = l_request.m_deferred.size();
            l_due.emplace_back(l_connection, std::move(l_request.m_deferred));
            // An empty m_deferred is what marks a request as owing nothing, so it is set outright
            // and not left to the state after the move.
            l_request.m_deferred = QByteArray();
            // The interval starts anew with this answer, so a client that keeps repeating gets one
            // answer per interval at most while its request is remembered.
            l_request.m_answeredAt = i_now;
            Recount(l_connection, l_requests, -l_bytes);
            --l_deferring->second;
        }
        l_deferring = l_deferring->second == 0 ? m_deferring.erase(l_deferring) : std::next(l_deferring);
    }
    return l_due;
}

void RepeatedRequestThrottle::Forget(Connection i_connection)
{
    const auto l_found = m_connections.find(i_connection);
    if (l_found == m_connections.end())
        return;
    // The pair is found by the current byte count, so it goes before the entry holding that count
    // is erased.
    m_byBytes.erase({l_found->second.m_bytes, i_connection});
    m_bytes -= l_found->second.m_bytes;
    m_deferring.erase(i_connection);
    m_connections.erase(l_found);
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

// The set is ordered by bytes, so the pair is taken out and put back: 300 bytes changed by 120
// replaces the pair for 300 with one for 420. A connection at 0 has no pair.
void RepeatedRequestThrottle::Recount(Connection i_connection, Requests& io_requests, qint64 i_change)
{
    m_byBytes.erase({io_requests.m_bytes, i_connection});
    io_requests.m_bytes += i_change;
    m_bytes += i_change;
    if (io_requests.m_bytes > 0)
        m_byBytes.emplace(io_requests.m_bytes, i_connection);
}

// The connection stays in m_connections even when this was its last request; ForgetOldest removes
// it then.
void RepeatedRequestThrottle::Erase(Connection i_connection, Requests& io_requests,
                                    std::map<QByteArray, Request>::iterator i_request)
{
    if (!i_request->second.m_deferred.isEmpty()) {
        const auto l_deferring = m_deferring.find(i_connection);
        if (l_deferring != m_deferring.end() && --l_deferring->second == 0)
            m_deferring.erase(l_deferring);
    }
    Recount(i_connection, io_requests, -CostOf(i_request->second));
    io_requests.m_byKey.erase(i_request);
}

void RepeatedRequestThrottle::ForgetExpired(Connection i_connection, Requests& io_requests, const QDateTime& i_now)
{
    for (auto l_entry = io_requests.m_byKey.begin(); l_entry != io_requests.m_byKey.end();) {
        const qint64 l_since = l_entry->second.m_answeredAt.msecsTo(i_now);
        const bool l_expired = l_since < 0 || l_since >= kIntervalMs;
        const auto l_next = std::next(l_entry);
        // An expired request with a deferred answer stays until TakeDue has handed that answer
        // out.
        if (l_expired && l_entry->second.m_deferred.isEmpty())
            Erase(i_connection, io_requests, l_entry);
        l_entry = l_next;
    }
}

void RepeatedRequestThrottle::ForgetOldest(Connection i_connection)
{
    const auto l_found = m_connections.find(i_connection);
    if (l_found == m_connections.end())
        return;
    Requests& l_requests = l_found->second;
    auto l_oldest = l_requests.m_byKey.begin();
    for (auto l_entry = l_requests.m_byKey.begin(); l_entry != l_requests.m_byKey.end(); ++l_entry)
        if (l_entry->second.m_serial < l_oldest->second.m_serial)
            l_oldest = l_entry;
    if (l_oldest == l_requests.m_byKey.end())
        return;
    // The deferred answer goes with its request and will not be sent; it is only counted.
    if (!l_oldest->second.m_deferred.isEmpty())
        ++m_droppedAnswers;
    Erase(i_connection, l_requests, l_oldest);
    if (l_requests.m_byKey.empty())
        m_connections.erase(l_found);
}

void RepeatedRequestThrottle::EnforceBounds(Connection i_connection)
{
    for (;;) {
        // Looked up afresh on each pass, since ForgetOldest may have removed the connection.
        const auto l_found = m_connections.find(i_connection);
        if (l_found == m_connections.end())
            break;
        const Requests& l_requests = l_found->second;
        if (static_cast<int>(l_requests.m_byKey.size()) <= kMaxRequestsPerConnection &&
            l_requests.m_bytes <= kMaxBytesPerConnection)
            break;
        ForgetOldest(i_connection);
    }
    // The total is brought down at the cost of whichever connection holds most at that moment, so
    // one holding little is not emptied for the sake of a larger one.
    while (m_bytes > kMaxBytes && !m_byBytes.empty()) {
        // Of connections holding as much, the one just heard from keeps what it asked.
        auto l_largest = m_byBytes.rbegin();
        const auto l_next = std::next(l_largest);
        if (l_largest->second == i_connection && l_next != m_byBytes.rend() && l_next->first == l_largest->first)
            l_largest = l_next;
        ForgetOldest(l_largest->second);
    }
}
