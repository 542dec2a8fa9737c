// Waits, forgets, takes and spending from the input against the turn's budget, beside a plain model of
// the line: readers come out round their addresses, and round each address in the order they began
// to wait, each once however often it asked, none that was forgotten, what the turn says it spent
// is what was spent, and a visit's part of the turn is the turn's messages shared among the addresses
// waiting.
//
// Input: steps of two bytes: an operation (low two bits: 0 wait, 1 forget, 2 take, 3 spend; the next
// bit on a spend: a message; the next one: a new turn first) and a reader (low four bits, its address
// the next two) or an amount.
#include "peers/admission/TurnBudget.h"
#include "tests/support/TurnLineModel.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static std::array<char, 16> s_readers = {};
    constexpr qint64 kMaxBytes = 1000;
    constexpr int kMaxMessages = 7;
    constexpr qint64 kMaxHandshakeBytes = 300;
    TurnBudget l_budget(kMaxBytes, kMaxMessages, kMaxHandshakeBytes);
    TestSupport::TurnLineModel l_line;
    qint64 l_bytes = 0;
    qint64 l_handshakeBytes = 0;
    int l_messages = 0;
    for (size_t l_offset = 0; l_offset + 2 <= i_size; l_offset += 2) {
        const uint8_t l_operation = ip_data[l_offset];
        const uint8_t l_argument = ip_data[l_offset + 1];
        const TurnBudget::Reader l_reader = &s_readers[l_argument % s_readers.size()];
        const quint32 l_address = (l_argument >> 4) & 3;
        switch (l_operation & 3) {
        case 0:
            l_budget.Wait(l_reader, l_address);
            l_line.Wait(l_reader, l_address);
            break;
        case 1:
            l_budget.Forget(l_reader);
            l_line.Forget(l_reader);
            break;
        case 2: {
            if (l_budget.TakeNext() != l_line.TakeNext())
                std::abort();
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
        for (const char& l_each : s_readers)
            if (l_budget.IsWaiting(&l_each) != l_line.IsWaiting(&l_each))
                std::abort();
        if (l_budget.WaitingCount() != l_line.Count() || l_budget.AddressesWaiting() != l_line.AddressCount() ||
            l_budget.VisitMessages(3) != l_line.VisitMessages(kMaxMessages, 3) || l_budget.BytesSpent() != l_bytes ||
            l_budget.MessagesSpent() != l_messages || l_budget.HandshakeBytesSpent() != l_handshakeBytes)
            std::abort();
        if (l_budget.IsSpent() != (l_bytes >= kMaxBytes || l_messages >= kMaxMessages) ||
            l_budget.AreHandshakesSpent() != (l_handshakeBytes >= kMaxHandshakeBytes) ||
            l_budget.BytesLeft() != std::max<qint64>(kMaxBytes - l_bytes, 0))
            std::abort();
    }
    return 0;
}
