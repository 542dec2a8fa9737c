// Requests, repeats, time passing and connections going, from the input, through the throttle the
// messenger asks, beside a plain model of the answers owed: each held back comes out once (early when
// the bounds need its place, or when due) unless its connection went, one owed is covered and never
// answered twice, and every connection and the total stay within their bounds.
//
// Input: steps of three bytes: an operation (below 8: the connection goes; below 40: time passes by
// the next byte times 20 ms and the due answers are taken; else a request), a connection (low seven
// bits), and the request (low two bits the number it is asked by, the next three its folder, the rest
// its size). A folder asked by another number is the same request, answered under the newest; the
// throttle's key for a request stands for what it asks and nothing else.
#include "peers/admission/RepeatedRequestThrottle.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace {

using Connection = RepeatedRequestThrottle::Connection;
using Answers = std::vector<std::pair<Connection, QByteArray>>;

QByteArray FolderRequest(uint8_t i_number, uint8_t i_folder, int i_bytes)
{
    // The folder's name: its letter, then i_bytes more.
    QByteArray l_request(13 + i_bytes, 'f');
    l_request[12] = char('a' + i_folder);
    const quint32 l_fields[] = {36, i_number, quint32(i_bytes + 1)};
    for (int l_field = 0; l_field < 3; ++l_field)
        for (int l_byte = 0; l_byte < 4; ++l_byte)
            l_request[4 * l_field + l_byte] = char((l_fields[l_field] >> (8 * l_byte)) & 0xff);
    return l_request;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static const int s_sizes[] = {0, 40, 3000, 120000, 250000, 262000};
    RepeatedRequestThrottle l_throttle;
    // What each connection is owed, by what it asked, with the number it asked by last.
    std::map<Connection, std::map<QByteArray, QByteArray>> l_owed;
    QDateTime l_now = QDateTime::fromMSecsSinceEpoch(1768478400000LL, Qt::UTC);
    // What each key the throttle tells requests apart by stood for: one asked, never two.
    std::map<RepeatedRequestThrottle::Key, QByteArray> l_keys;
    const auto Take = [&](const Answers& i_answers) {
        for (const auto& l_answer : i_answers) {
            auto& l_of = l_owed[l_answer.first];
            const auto l_found = l_of.find(RepeatedRequestThrottle::AskedOf(l_answer.second));
            if (l_found == l_of.end() || l_found->second != l_answer.second)
                std::abort();
            l_of.erase(l_found);
        }
    };
    for (size_t l_offset = 0; l_offset + 3 <= i_size; l_offset += 3) {
        const uint8_t l_operation = ip_data[l_offset];
        const Connection l_connection = reinterpret_cast<Connection>(quintptr(1 + (ip_data[l_offset + 1] & 0x7f)));
        const uint8_t l_argument = ip_data[l_offset + 2];
        if (l_operation < 8) {
            l_throttle.Forget(l_connection);
            l_owed.erase(l_connection);
        } else if (l_operation < 40) {
            l_now = l_now.addMSecs(20 * l_argument);
            Take(l_throttle.TakeDue(l_now));
        } else {
            const int l_bytes = s_sizes[(l_argument >> 5) % 6];
            const QByteArray l_request = FolderRequest(l_argument & 3, (l_argument >> 2) & 7, l_bytes);
            const QByteArray l_asked = RepeatedRequestThrottle::AskedOf(l_request);
            const auto l_key = l_keys.emplace(RepeatedRequestThrottle::KeyOf(l_request), l_asked);
            if (l_key.first->second != l_asked)
                std::abort();
            const RepeatedRequestThrottle::Verdict l_verdict = l_throttle.Admit(l_connection, l_request, l_now);
            Take(l_throttle.TakeReleased());
            const bool l_owedNow = l_owed[l_connection].count(l_asked) != 0;
            if ((l_verdict == RepeatedRequestThrottle::Verdict::Covered) != l_owedNow)
                std::abort();
            if (l_verdict != RepeatedRequestThrottle::Verdict::Answer)
                l_owed[l_connection][l_asked] = l_request;
        }
        if (l_throttle.RequestsOf(l_connection) > RepeatedRequestThrottle::kMaxRequestsPerConnection ||
            l_throttle.BytesOf(l_connection) > RepeatedRequestThrottle::kMaxBytesPerConnection ||
            l_throttle.Bytes() > RepeatedRequestThrottle::kMaxBytes)
            std::abort();
    }
    Take(l_throttle.TakeDue(l_now.addMSecs(RepeatedRequestThrottle::kIntervalMs)));
    for (const auto& l_of : l_owed)
        if (!l_of.second.empty())
            std::abort();
    if (l_throttle.HasDeferred())
        std::abort();
    return 0;
}
