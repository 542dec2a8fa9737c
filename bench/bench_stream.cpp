// Encode and decode speed of a list of 50,000 records, each a byte string,
// a 64-bit size and a list of (code, value) attributes, the shape of a
// shared-file list.

#include "store/streams/MemStream.h"
#include "store/streams/Persistent.h"

#include <QElapsedTimer>

#include <cstdio>
#include <list>
#include <string>
#include <utility>

namespace {

// Builds one list in memory, then times three loops of kRounds rounds over it: encoding into a new
// MemStream each round, encoding into one stream that is reset, and decoding from a copy of the
// encoded bytes. Record fixes the field order for both directions. Each loop sums the bytes it
// handled, and main divides that sum by the loop's time. A failed list read or write inside a
// timed loop, or a wrong record count, ends the program with 1 before any figure is printed.
constexpr int kRecords = 50000;
constexpr int kRounds = 20;

class Record final : public Persistent
{
public:
    bool Read(InputStream& io_stream) override
    {
        // Must read the fields in the order Write puts them out, since the calls name no field.
        // The && stops at the first failure, so later members keep their values.
        return io_stream.Read(m_name) && io_stream.Read(m_size) && io_stream.Read(m_attributes);
    }
    bool Write(OutputStream& io_stream) const override
    {
        return io_stream.Write(m_name) && io_stream.Write(m_size) && io_stream.Write(m_attributes);
    }

    std::string m_name;
    qint64 m_size = 0;
    std::list<std::pair<quint32, quint32>> m_attributes;
};

std::list<Record> MakeRecords()
{
    std::list<Record> l_records;
    for (int l_index = 0; l_index < kRecords; ++l_index) {
        Record l_record;
        l_record.m_name = "Music\\Some Artist\\Some Album\\" + std::to_string(l_index) + " - A Track Title.mp3";
        l_record.m_size = 4000000 + l_index * 37;
        // The second value cycles through 240 to 359: record 250 gets 240 + 250 % 120 = 250.
        l_record.m_attributes = {{0, 192}, {1, 240 + static_cast<quint32>(l_index % 120)}, {2, 0}};
        l_records.push_back(std::move(l_record));
    }
    return l_records;
}

double MegabytesPerSecond(qint64 i_bytes, qint64 i_nanoseconds)
{
    // A megabyte is 1024 * 1024 bytes here: 104,857,600 bytes in 500,000,000 ns give 100 / 0.5 =
    // 200.0.
    return (static_cast<double>(i_bytes) / (1024.0 * 1024.0)) / (static_cast<double>(i_nanoseconds) / 1e9);
}

}

int main()
{
    const std::list<Record> l_records = MakeRecords();

    qint64 l_encodedBytes = 0;
    QElapsedTimer l_timer;
    l_timer.start();
    for (int l_round = 0; l_round < kRounds; ++l_round) {
        MemStream l_stream;
        if (!l_stream.Write(l_records))
            return 1;
        l_encodedBytes += l_stream.GetBufferLength();
    }
    const qint64 l_encodeNs = l_timer.nsecsElapsed();

    // The same into one stream reset between rounds: no growth, no fresh pages.
    MemStream l_reused;
    qint64 l_reusedBytes = 0;
    l_timer.restart();
    for (int l_round = 0; l_round < kRounds; ++l_round) {
        l_reused.Reset();
        if (!l_reused.Write(l_records))
            return 1;
        l_reusedBytes += l_reused.GetBufferLength();
    }
    const qint64 l_reusedNs = l_timer.nsecsElapsed();

    MemStream l_encoded;
    l_encoded.Write(l_records);
    const qint64 l_messageBytes = l_encoded.GetBufferLength();

    qint64 l_decodedBytes = 0;
    l_timer.restart();
    for (int l_round = 0; l_round < kRounds; ++l_round) {
        MemStream l_stream;
        // This copy is timed with the decoding, as each round reads from a stream of its own.
        l_stream.WriteBuffer(l_encoded.GetBuffer(), static_cast<size_t>(l_messageBytes));
        std::list<Record> l_decoded;
        if (!l_stream.Read(l_decoded) || l_decoded.size() != l_records.size())
            return 1;
        l_decodedBytes += l_messageBytes;
    }
    const qint64 l_decodeNs = l_timer.nsecsElapsed();

    std::printf("records per list:   %d (%lld bytes encoded)\n", kRecords, static_cast<long long>(l_messageBytes));
    std::printf("encode, fresh:      %.1f MB/s\n", MegabytesPerSecond(l_encodedBytes, l_encodeNs));
    std::printf("encode, reused:     %.1f MB/s\n", MegabytesPerSecond(l_reusedBytes, l_reusedNs));
    std::printf("decode:             %.1f MB/s\n", MegabytesPerSecond(l_decodedBytes, l_decodeNs));
    return 0;
}
