// Drives every typed read of the binary encoding with untrusted bytes: each
// round takes one byte to choose what to read and reads it from the rest.
// A value that reads is written back and must read again to the same value.

#include "store/streams/MemStream.h"
#include "store/UserStats.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

// Beside UserStats, so that the comparisons inside std::list find it.
static bool operator==(const UserStats& i_left, const UserStats& i_right)
{
    return i_left.m_averageSpeed == i_right.m_averageSpeed && i_left.m_secondValue == i_right.m_secondValue &&
           i_left.m_sharedFileCount == i_right.m_sharedFileCount && i_left.m_fourthValue == i_right.m_fourthValue;
}

namespace {

template <typename T>
void ReadAndRoundTrip(MemStream& io_input)
{
    T l_value{};
    if (!io_input.Read(l_value))
        return;
    // Decoding may turn one byte into several (Latin-1 into UTF-8), so the
    // rewrite can exceed the limit; then there is nothing to compare.
    MemStream l_output;
    if (!l_output.Write(l_value))
        return;
    T l_again{};
    if (!l_output.Read(l_again) || !(l_again == l_value) || l_output.GetPendingReadLength() != 0)
        std::abort();
}

using TextPairList = std::list<std::pair<QString, QString>>;
using AddressList = std::list<std::pair<QString, std::pair<quint32, qint32>>>;

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    MemStream l_input;
    l_input.WriteBuffer(ip_data, i_size);

    quint8 l_kind = 0;
    while (l_input.Read(l_kind)) {
        const qint64 l_before = l_input.GetPendingReadLength();
        switch (l_kind % 22) {
        case 0: ReadAndRoundTrip<qint32>(l_input); break;
        case 1: ReadAndRoundTrip<quint32>(l_input); break;
        case 2: ReadAndRoundTrip<qint64>(l_input); break;
        case 3: ReadAndRoundTrip<quint64>(l_input); break;
        case 4: ReadAndRoundTrip<bool>(l_input); break;
        case 5: ReadAndRoundTrip<quint8>(l_input); break;
        case 6: ReadAndRoundTrip<std::string>(l_input); break;
        case 7: ReadAndRoundTrip<QString>(l_input); break;
        case 8: ReadAndRoundTrip<UserStats>(l_input); break;
        case 9: ReadAndRoundTrip<std::list<qint32>>(l_input); break;
        case 10: ReadAndRoundTrip<std::list<QString>>(l_input); break;
        case 11: ReadAndRoundTrip<std::list<UserStats>>(l_input); break;
        case 12: ReadAndRoundTrip<TextPairList>(l_input); break;
        case 13: ReadAndRoundTrip<AddressList>(l_input); break;
        case 14: ReadAndRoundTrip<std::list<std::pair<qint32, qint32>>>(l_input); break;
        case 15: ReadAndRoundTrip<std::set<QString>>(l_input); break;
        case 16: ReadAndRoundTrip<std::set<std::string>>(l_input); break;
        case 17: ReadAndRoundTrip<std::pair<quint32, qint32>>(l_input); break;
        case 18: ReadAndRoundTrip<std::map<qint32, std::string>>(l_input); break;
        case 19: ReadAndRoundTrip<std::map<qint32, QString>>(l_input); break;
        case 20: ReadAndRoundTrip<std::map<std::string, std::set<std::string>>>(l_input); break;
        case 21: ReadAndRoundTrip<std::list<std::list<std::string>>>(l_input); break;
        }
        // A read never goes back, nor beyond what was there.
        const qint64 l_after = l_input.GetPendingReadLength();
        if (l_after < 0 || l_after > l_before)
            std::abort();
    }
    return 0;
}
