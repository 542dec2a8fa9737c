// Waits, forgets, takes and spending from the input against the turn's budget, beside a plain model of
// the line: readers come out in the order they began to wait, each once however often it asked, none
// that was forgotten, and what the turn says it spent is what was spent.
//
// Input: steps of two bytes: an operation (low two bits: 0 wait, 1 forget, 2 take, 3 spend; the next
// bit on a spend: a message; the next one: a new turn first) and a reader (low four bits) or an amount.
#include "peers/TurnBudget.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static std::array<char, 16> s_readers = {};
    constexpr qint64 kMaxBytes = 1000;
    constexpr int kMaxMessages = 7;
    constexpr qint64 kMaxHandshakeBytes = 300;
    TurnBudget l_budget(kMaxBytes, kMaxMessages, kMaxHandshakeBytes);
    std::deque<TurnBudget::Reader> l_line;
    qint64 l_bytes = 0;
    qint64 l_handshakeBytes = 0;
    int l_messages = 0;
    for (size_t l_offset = 0; l_offset + 2 <= i_size; l_offset += 2) {
        const uint8_t l_operation = ip_data[l_offset];
        const uint8_t l_argument = ip_data[l_offset + 1];
        const TurnBudget::Reader l_reader = &s_readers[l_argument % s_readers.size()];
        const auto l_place = std::find(l_line.begin(), l_line.end(), l_reader);
        switch (l_operation & 3) {
        case 0:
            l_budget.Wait(l_reader);
            if (l_place == l_line.end())
                l_line.push_back(l_reader);
            break;
        case 1:
            l_budget.Forget(l_reader);
            if (l_place != l_line.end())
                l_line.erase(l_place);
            break;
        case 2: {
            const TurnBudget::Reader l_taken = l_budget.TakeNext();
            const TurnBudget::Reader l_expected = l_line.empty() ? nullptr : l_line.front();
            if (l_taken != l_expected)
                std::abort();
            if (!l_line.empty())
                l_line.pop_front();
            break;
        }
        default:
            if (l_operation & 8) {
                l_budget.StartTurn();
                l_bytes = l_handshakeBytes = 0;
                l_messages = 0;
            }
            if (l_operation & 4) {
                l_budget.SpendMessage();
                ++l_messages;
            } else {
                const bool l_handshake = l_operation & 16;
                l_budget.SpendBytes(l_argument, l_handshake);
                l_bytes += l_argument;
                if (l_handshake)
                    l_handshakeBytes += l_argument;
            }
            break;
        }
        for (const TurnBudget::Reader l_waiting : l_line)
            if (!l_budget.IsWaiting(l_waiting))
                std::abort();
        if (l_budget.WaitingCount() != int(l_line.size()) || l_budget.BytesSpent() != l_bytes ||
            l_budget.MessagesSpent() != l_messages || l_budget.HandshakeBytesSpent() != l_handshakeBytes)
            std::abort();
        if (l_budget.IsSpent() != (l_bytes >= kMaxBytes || l_messages >= kMaxMessages) ||
            l_budget.AreHandshakesSpent() != (l_handshakeBytes >= kMaxHandshakeBytes) ||
            l_budget.BytesLeft() != std::max<qint64>(kMaxBytes - l_bytes, 0))
            std::abort();
    }
    return 0;
}
