// Work asked, taken, done and given up from the input against a work budget of small bounds: a
// friend's work, an address's first piece and anything within the bounds always has room; the
// friends' work is taken before any stranger's, each address's in the order asked; nothing is taken
// twice or after it is done; what is counted is what was asked and is not done; and a name at an
// address is owed work (his connection is not idle) exactly while a piece of his is not done.
//
// Input: a first byte of the count bound (1 to 16), a second of the byte bound in 16-byte steps, then
// steps of two bytes: an operation (0-3 ask, 4-5 take, 6-7 done or given up) with the asker (bits 3-5:
// address, 0 a friend; bits 6-7: name), and a size or which piece.
//
// A first byte with its top bit set drives instead the line of requests waiting for the work budget's
// room (WaitingAnswers), of the count bound in its low four bits plus one: nothing read is dropped or
// answered twice, the same asked again waits once, and a reader is held only at the bound, only when
// his address holds some, and never one whose name holds none. Its steps: an operation (0-3 ask, 4-5
// read, 6-7 room for the addresses from the argument's low three bits on, and with its bit 6 set none
// for what is asked under bits 3-4) with the asker as above, and what is asked (the argument's low two
// bits).
#include "peers/admission/WaitingAnswers.h"
#include "peers/admission/WorkBudget.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <algorithm>
#include <map>
#include <tuple>

namespace {

struct Piece
{
    quint32 m_address = 0;
    QString m_name;
    bool m_first = false;
    qint64 m_bytes = 0;
    bool m_taken = false;
};

void Check(bool i_holds)
{
    if (!i_holds)
        std::abort();
}

void WaitingLine(const uint8_t* ip_data, size_t i_size)
{
    const qint64 l_maxCount = qint64(ip_data[0] & 15) + 1;
    WaitingAnswers l_line(l_maxCount);
    using Key = std::tuple<quint32, QString, QString>;
    // What waits, by the label of the answer that would run.
    std::map<Key, int> l_waiting;
    std::map<int, int> l_runs;
    int l_label = 0;
    for (size_t l_offset = 1; l_offset + 2 <= i_size; l_offset += 2) {
        const uint8_t l_operation = ip_data[l_offset] & 7;
        const uint8_t l_who = ip_data[l_offset] >> 3;
        const uint8_t l_argument = ip_data[l_offset + 1];
        WaitingAnswers::Asker l_asker;
        l_asker.m_address = l_who & 7;
        l_asker.m_name = QString::number(l_who >> 3);
        qint64 l_fromAddress = 0;
        qint64 l_fromName = 0;
        for (const auto& l_entry : l_waiting) {
            if (std::get<0>(l_entry.first) != l_asker.m_address)
                continue;
            ++l_fromAddress;
            l_fromName += std::get<1>(l_entry.first) == l_asker.m_name ? 1 : 0;
        }
        const bool l_mayHold = l_fromAddress > 0 && l_fromName > 0 && qint64(l_waiting.size()) + 1 > l_maxCount;
        if (l_operation < 4) {
            const Key l_key(l_asker.m_address, l_asker.m_name, QString::number(l_argument & 3));
            const int l_this = ++l_label;
            const bool l_within = l_line.Add(l_asker, std::get<2>(l_key), [&l_runs, l_this] { ++l_runs[l_this]; });
            if (l_waiting.count(l_key) != 0 || !l_mayHold)
                Check(l_within);
            l_waiting[l_key] = l_this;
        } else if (l_operation < 6) {
            const bool l_held = l_line.HoldsReading(l_asker.m_address, l_asker.m_name);
            if (!l_mayHold)
                Check(!l_held);
            Check(l_line.HoldsReading(QHostAddress(quint32(l_asker.m_address)), l_asker.m_name) == l_held);
        } else {
            const quint32 l_from = l_argument & 7;
            // With bit 6 set, what is asked under the number of bits 3-4 has no room either.
            const bool l_byWhat = (l_argument & 64) != 0;
            const QString l_noRoom = QString::number((l_argument >> 3) & 3);
            const auto l_hasRoom = [l_from, l_byWhat, l_noRoom](quint32 i_address, const QString& i_what) {
                return i_address >= l_from && (!l_byWhat || i_what != l_noRoom);
            };
            std::map<int, int> l_expected = l_runs;
            for (auto l_entry = l_waiting.begin(); l_entry != l_waiting.end();) {
                if (!l_hasRoom(std::get<0>(l_entry->first), std::get<2>(l_entry->first))) {
                    ++l_entry;
                    continue;
                }
                ++l_expected[l_entry->second];
                l_entry = l_waiting.erase(l_entry);
            }
            if (l_byWhat)
                l_line.AnswerThoseWithRoom([&l_hasRoom](const WaitingAnswers::Asker& i_asker, const QString& i_what) {
                    return l_hasRoom(i_asker.m_address, i_what);
                });
            else
                l_line.AnswerThoseWithRoom(
                    [l_from](const WaitingAnswers::Asker& i_asker) { return i_asker.m_address >= l_from; });
            Check(l_runs == l_expected);
        }
        Check(l_line.Count() == int(l_waiting.size()));
        std::map<quint32, qint64> l_byAddress;
        for (const auto& l_entry : l_waiting)
            ++l_byAddress[std::get<0>(l_entry.first)];
        qint64 l_least = 0;
        for (const auto& l_count : l_byAddress)
            l_least = l_least == 0 ? l_count.second : std::min(l_least, l_count.second);
        Check(l_line.LeastCount() == l_least);
    }
    for (const auto& l_run : l_runs)
        Check(l_run.second == 1);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 2)
        return 0;
    if ((ip_data[0] & 0x80) != 0) {
        WaitingLine(ip_data, i_size);
        return 0;
    }
    const qint64 l_maxCount = qint64(ip_data[0] % 16) + 1;
    const qint64 l_maxBytes = qint64(ip_data[1]) * 16 + 16;
    WorkBudget l_budget(l_maxCount, l_maxBytes);
    std::map<WorkBudget::Work, Piece> l_pieces;
    std::map<quint32, std::deque<WorkBudget::Work>> l_lines;
    int l_firstWaiting = 0;
    WorkBudget::Work l_next = 1;
    for (size_t l_offset = 2; l_offset + 2 <= i_size; l_offset += 2) {
        const uint8_t l_operation = ip_data[l_offset] & 7;
        const uint8_t l_who = ip_data[l_offset] >> 3;
        const uint8_t l_argument = ip_data[l_offset + 1];
        if (l_operation < 4) {
            WorkBudget::Asker l_asker;
            l_asker.m_address = l_who & 7;
            l_asker.m_first = l_asker.m_address == 0;
            l_asker.m_name = QString::number(l_who >> 3);
            const qint64 l_bytes = qint64(l_argument) * 4;
            qint64 l_count = 0;
            qint64 l_sum = 0;
            bool l_holdsAny = false;
            for (const auto& l_entry : l_pieces) {
                if (l_entry.second.m_first)
                    continue;
                ++l_count;
                l_sum += l_entry.second.m_bytes;
                l_holdsAny = l_holdsAny || l_entry.second.m_address == l_asker.m_address;
            }
            const bool l_room = l_budget.HasRoomFor(l_asker, l_bytes);
            if (l_asker.m_first || !l_holdsAny || (l_count < l_maxCount && l_sum + l_bytes <= l_maxBytes))
                Check(l_room);
            if (!l_room)
                continue;
            const WorkBudget::Work l_work = l_next++;
            l_budget.Add(l_work, l_asker, l_bytes);
            l_pieces[l_work] = Piece{l_asker.m_address, l_asker.m_name, l_asker.m_first, l_bytes, false};
            if (l_asker.m_first)
                ++l_firstWaiting;
            else
                l_lines[l_asker.m_address].push_back(l_work);
        } else if (l_operation < 6) {
            const WorkBudget::Work l_work = l_budget.TakeNext();
            if (l_work == 0) {
                Check(l_firstWaiting == 0 && l_lines.empty());
                continue;
            }
            const auto l_found = l_pieces.find(l_work);
            Check(l_found != l_pieces.end() && !l_found->second.m_taken);
            l_found->second.m_taken = true;
            if (l_found->second.m_first) {
                --l_firstWaiting;
                continue;
            }
            // Friends first; an address's in the order asked.
            Check(l_firstWaiting == 0);
            auto& l_line = l_lines.at(l_found->second.m_address);
            Check(l_line.front() == l_work);
            l_line.pop_front();
            if (l_line.empty())
                l_lines.erase(l_found->second.m_address);
        } else if (!l_pieces.empty()) {
            auto l_entry = l_pieces.begin();
            std::advance(l_entry, l_argument % l_pieces.size());
            if (!l_entry->second.m_taken) {
                if (l_entry->second.m_first) {
                    --l_firstWaiting;
                } else {
                    auto& l_line = l_lines.at(l_entry->second.m_address);
                    for (auto l_at = l_line.begin(); l_at != l_line.end(); ++l_at)
                        if (*l_at == l_entry->first) {
                            l_line.erase(l_at);
                            break;
                        }
                    if (l_line.empty())
                        l_lines.erase(l_entry->second.m_address);
                }
            }
            l_budget.Done(l_entry->first);
            l_pieces.erase(l_entry);
        }
        qint64 l_count = 0;
        qint64 l_sum = 0;
        int l_waiting = 0;
        for (const auto& l_entry : l_pieces) {
            l_waiting += l_entry.second.m_taken ? 0 : 1;
            if (l_entry.second.m_first)
                continue;
            ++l_count;
            l_sum += l_entry.second.m_bytes;
        }
        Check(l_budget.Held(FairShare::Measure::Count) == l_count);
        Check(l_budget.Held(FairShare::Measure::Bytes) == l_sum);
        Check(l_budget.Waiting() == l_waiting);
        for (quint32 l_address = 0; l_address < 8; ++l_address)
            for (int l_name = 0; l_name < 4; ++l_name) {
                bool l_owed = false;
                for (const auto& l_entry : l_pieces)
                    l_owed = l_owed || (l_entry.second.m_address == l_address &&
                                        l_entry.second.m_name == QString::number(l_name));
                Check(l_budget.Owes(l_address, QString::number(l_name)) == l_owed);
            }
    }
    return 0;
}
