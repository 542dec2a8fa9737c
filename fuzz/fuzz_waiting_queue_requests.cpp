// Queue requests added to the waiting line and taken from it, as the input says, against a plain
// model: the bounds hold, whatever gives way was waiting, the addresses take turns, each its oldest, a
// new address's turn after those already waiting, and a name is said to wait just while it does.
//
// Input: a count bound and a bytes scale, then steps of three bytes: an operation (0-5 add, 6-7
// take), an address and name (low three bits and the next two), and a file name's length.
#include "transfers/WaitingQueueRequests.h"

#include <QHostAddress>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 2)
        return 0;
    const int l_maxCount = 1 + ip_data[0] % 64;
    const qint64 l_maxBytes = ip_data[1] == 0 ? qint64(1) << 40 : qint64(ip_data[1]) * 300;
    WaitingQueueRequests l_line(l_maxCount, l_maxBytes);
    // The requests waiting by arrival, and the addresses in the order of their turns.
    std::vector<WaitingQueueRequests::Request> l_model;
    std::list<QString> l_turns;
    const auto Holds = [&](const QString& i_address) {
        return std::any_of(l_model.begin(), l_model.end(),
                           [&](const WaitingQueueRequests::Request& i_held) { return i_held.m_address == i_address; });
    };
    int l_serial = 0;
    for (size_t l_offset = 2; l_offset + 3 <= i_size; l_offset += 3) {
        const uint8_t l_operation = ip_data[l_offset] % 8;
        const uint8_t l_who = ip_data[l_offset + 1];
        const int l_length = 1 + ip_data[l_offset + 2] * 4;
        if (l_operation >= 6) {
            if (l_line.Empty() != l_model.empty())
                std::abort();
            if (l_model.empty())
                continue;
            const WaitingQueueRequests::Request l_taken = l_line.TakeNext();
            const QString l_turn = l_turns.front();
            l_turns.pop_front();
            const auto l_expected =
                std::find_if(l_model.begin(), l_model.end(),
                             [&](const WaitingQueueRequests::Request& i_held) { return i_held.m_address == l_turn; });
            if (l_expected == l_model.end() || l_expected->m_file != l_taken.m_file)
                std::abort();
            l_model.erase(l_expected);
            if (Holds(l_turn))
                l_turns.push_back(l_turn);
            continue;
        }
        const WaitingQueueRequests::Request l_request{
            QStringLiteral("name%1").arg((l_who >> 3) & 3),
            QString::number(l_serial++).leftJustified(l_length, QLatin1Char('.')),
            QStringLiteral("10.0.0.%1").arg(1 + (l_who & 7)), WaitingQueueRequests::Kind::Queue};
        bool l_refusedItself = false;
        for (const WaitingQueueRequests::Request& l_gone : l_line.Add(l_request)) {
            if (l_gone.m_file == l_request.m_file) {
                l_refusedItself = true;
                continue;
            }
            const auto l_found =
                std::find_if(l_model.begin(), l_model.end(), [&](const WaitingQueueRequests::Request& i_held) {
                    return i_held.m_file == l_gone.m_file;
                });
            if (l_found == l_model.end())
                std::abort();
            l_model.erase(l_found);
        }
        l_turns.remove_if([&](const QString& i_address) { return !Holds(i_address); });
        if (!l_refusedItself) {
            if (!Holds(l_request.m_address))
                l_turns.push_back(l_request.m_address);
            l_model.push_back(l_request);
        }
        if (l_line.Count() != int(l_model.size()) || l_line.Count() > l_maxCount || l_line.Bytes() > l_maxBytes)
            std::abort();
        // Whether the requester's name still has requests waiting for answers.
        const bool l_waits =
            std::any_of(l_model.begin(), l_model.end(), [&](const WaitingQueueRequests::Request& i_held) {
                return i_held.m_address == l_request.m_address && i_held.m_user == l_request.m_user;
            });
        if (l_line.HasWaiting(QHostAddress(l_request.m_address), l_request.m_user) != l_waits)
            std::abort();
    }
    return 0;
}
