// The shared-file records and the compressed body on the wire: golden bytes, the 131,072 limits,
// the order of files, duplicates and repeated folders, and inflating within the cap.
#include <QtTest>

#include "peers/wire/AttributeTranslationTable.h"
#include "peers/wire/CompressedBody.h"
#include "peers/wire/FileInfo.h"
#include "peers/wire/FileInfoMap.h"
#include "peers/wire/InflatingStream.h"
#include "peers/wire/SearchResultReader.h"
#include "peers/wire/ShareListReader.h"
#include "store/streams/InputStream.h"
#include "store/streams/MemStream.h"
#include "store/streams/OutputStream.h"
#include "tests/support/WireBytes.h"

#include <zlib.h>

// Builds records and message bodies by hand and checks how the share and search readers, the
// writers and the compressed streams treat them. Bytes enter through StreamOf, pass through a
// reader or writer, and come back through BytesOf or as parsed objects to compare. The tests share
// only the helpers and constants above the class, so they can run in any order. Each table-driven
// test takes its rows from the function of the same name ending in _data. The metatype declaration
// lets the rows of Order carry std::string columns.
Q_DECLARE_METATYPE(std::string)

namespace {

using TestSupport::I64;
using TestSupport::Str;
using TestSupport::U32;

// Puts the bytes in raw, with no length before them, so the stream reads exactly as if they had
// come off the wire. An empty array gives a stream with nothing to read.
MemStream StreamOf(const QByteArray& i_bytes)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.constData(), static_cast<size_t>(i_bytes.size()));
    return l_stream;
}

// Takes what was written from the start of the buffer up to the write index, whether or not it has
// been read since. The length is narrowed to int, so this suits only streams under 2 GiB.
QByteArray BytesOf(const MemStream& i_stream)
{
    return QByteArray(i_stream.GetBuffer(), static_cast<int>(i_stream.GetWriteIndex()));
}

// An MP3 record: bit rate 320, variable bit rate, 245 seconds.
const QByteArray kSongRecord = QByteArray(1, 1) + Str("Song.mp3") + I64(4000000) + Str("mp3") + U32(3) + U32(0) +
                               U32(320) + U32(2) + U32(1) + U32(1) + U32(245);

// The object that kSongRecord spells out in bytes; the two must be changed together. The attribute
// pairs stand in the order 0, 2, 1 on purpose: they are written as listed, not sorted by type.
FileInfo Song()
{
    FileInfo l_song("Song.mp3", 4000000);
    l_song.m_attributes.m_extension = "mp3";
    l_song.m_attributes.m_attributes = {{0, 320}, {2, 1}, {1, 245}};
    return l_song;
}

// The shortest full record: the leading 1, name and size, then an empty extension and no
// attributes. The size is signed, so that tests can send negative ones.
QByteArray Record(const QByteArray& i_name, qint64 i_size)
{
    return QByteArray(1, 1) + Str(i_name) + I64(i_size) + Str("") + U32(0);
}

}

class TestSharedFileRecords final : public QObject
{
    Q_OBJECT

private slots:
    // Fixes the written form byte for byte. A round trip alone would not notice a change made to
    // both the writer and the reader.
    void RecordsWriteTheirBytes()
    {
        MemStream l_stream;
        QVERIFY(l_stream.Write(Song()));
        QCOMPARE(BytesOf(l_stream), kSongRecord);

        FileInfoMap l_share;
        // Folders and files go in out of order, B before A and z.txt before a.txt, so the expected
        // bytes show that the output is sorted and does not follow insertion.
        l_share["Music\\B"].insert(FileInfo("b.flac", 2));
        l_share["Music\\A"].insert(FileInfo("z.txt", 1));
        // A size of -1 must go out as a signed 64-bit value, unchanged.
        l_share["Music\\A"].insert(FileInfo("a.txt", -1));
        MemStream l_shareStream;
        QVERIFY(l_shareStream.Write(l_share));
        QCOMPARE(BytesOf(l_shareStream), U32(2) + Str("Music\\A") + U32(2) + Record("a.txt", -1) + Record("z.txt", 1) +
                                             Str("Music\\B") + U32(1) + Record("b.flac", 2));

        // A table with no entries is still written as its count, four zero bytes, rather than as
        // nothing.
        AttributeTranslationTable l_table;
        MemStream l_tableStream;
        QVERIFY(l_tableStream.Write(l_table));
        QCOMPARE(BytesOf(l_tableStream), U32(0));
    }

    void RecordsReadBack()
    {
        MemStream l_stream = StreamOf(kSongRecord);
        FileInfo l_read;
        QVERIFY(l_stream.Read(l_read));
        QVERIFY(l_read == Song());
        // Nothing may be left over. A reader that stopped short would take the next record from
        // the wrong place.
        QCOMPARE(l_stream.GetPendingReadLength(), qint64(0));
    }

    void LimitsOnReading_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        // A pair is a type and a value of four bytes each, hence 8 bytes. The buffer holds one
        // pair more than the limit, and the row at the limit takes only the first 131,072.
        const QByteArray l_pairs = QByteArray(8 * 131073, '\0');
        QTest::newRow("131,072 attributes")
            << QByteArray(1, 1) + Str("a") + I64(1) + Str("") + U32(131072) + l_pairs.left(8 * 131072) << true;
        // All the announced pairs are present, so the refusal can only come from the count and not
        // from running out of bytes.
        QTest::newRow("131,073 attributes")
            << QByteArray(1, 1) + Str("a") + I64(1) + Str("") + U32(131073) + l_pairs << false;
        QTest::newRow("name of 131,072") << QByteArray(1, 1) + Str(QByteArray(131072, 'n')) + I64(1) + Str("") + U32(0)
                                         << true;
        // The name is there in full, one byte over the limit, so its length alone makes the record
        // unreadable.
        QTest::newRow("name of 131,073") << QByteArray(1, 1) + Str(QByteArray(131073, 'n')) + I64(1) + Str("") + U32(0)
                                         << false;
        QTest::newRow("extension of 131,073")
            << QByteArray(1, 1) + Str("a") + I64(1) + Str(QByteArray(131073, 'e')) + U32(0) << false;
        // Five of the size's eight bytes: a field that is partly there must fail the read, not
        // give a partial number.
        QTest::newRow("cut in the size") << QByteArray(1, 1) + Str("a") + I64(1).left(5) << false;
        // Two pairs are announced and one follows.
        QTest::newRow("cut in the pairs")
            << QByteArray(1, 1) + Str("a") + I64(1) + Str("") + U32(2) + U32(0) + U32(1) << false;
        // A record may be the single byte 0, with no fields after it. That differs from the next
        // row, where even this byte is missing and the read fails.
        QTest::newRow("lone zero") << QByteArray(1, 0) << true;
        QTest::newRow("nothing") << QByteArray() << false;
    }

    void LimitsOnReading()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        MemStream l_stream = StreamOf(bytes);
        FileInfo l_file;
        QCOMPARE(l_stream.Read(l_file), readable);
    }

    void FolderCountLimit_data()
    {
        QTest::addColumn<quint32>("folders");
        QTest::addColumn<bool>("readable");
        QTest::newRow("131,072") << 131072u << true;
        QTest::newRow("131,073") << 131073u << false;
    }

    void FolderCountLimit()
    {
        QFETCH(quint32, folders);
        QFETCH(bool, readable);
        QByteArray l_bytes = U32(folders);
        // Each folder has a name of its own and no files. Repeated names would fall together in
        // the map, and its size could not be compared with the count.
        for (quint32 l_index = 0; l_index < folders; ++l_index)
            l_bytes += Str(QByteArray::number(l_index)) + U32(0);
        MemStream l_stream = StreamOf(l_bytes);
        FileInfoMap l_share;
        QCOMPARE(l_stream.Read(l_share), readable);
        if (readable)
            QCOMPARE(l_share.size(), size_t(folders));
    }

    void DuplicatesAndRepeatedFolders()
    {
        // A folder listed twice keeps its last listing; an equal (name, size) is held once; the
        // same name with another size stays, the smaller size first.
        const QByteArray l_bytes = U32(2) + Str("A") + U32(1) + Record("old.txt", 1) + Str("A") + U32(3) +
                                   Record("x.txt", 5) + Record("x.txt", 5) + Record("x.txt", -5);
        // Traced: the first A holds old.txt and is replaced whole by the second A. Of that one's
        // three records the two (x.txt, 5) become one, leaving -5 and 5.
        MemStream l_stream = StreamOf(l_bytes);
        FileInfoMap l_share;
        QVERIFY(l_stream.Read(l_share));
        QCOMPARE(l_share.size(), size_t(1));
        const std::set<FileInfo>& l_files = l_share["A"];
        QCOMPARE(l_files.size(), size_t(2));
        // Sizes compare as signed numbers. As unsigned ones, -5 would be huge and come last.
        QCOMPARE(l_files.begin()->m_size, qint64(-5));
        QCOMPARE(std::next(l_files.begin())->m_size, qint64(5));
    }

    void ShareListReaderBounds_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<qint64>("maxEntries");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("result");
        QTest::addColumn<qint64>("entriesRead");
        using Result = ShareListReader::Result;
        // Entries are folders and files together: one folder and two files make 3.
        const QByteArray l_three = U32(1) + Str("A") + U32(2) + Record("a", 1) + Record("b", 2);
        // The bound is computed from the reader's own cost functions, so the rows below test the
        // exact edge and still hold if the cost of an entry changes.
        const qint64 l_cost = ShareListReader::FolderCost("A") + ShareListReader::FileCost(FileInfo("a", 1)) +
                              ShareListReader::FileCost(FileInfo("b", 2));
        QTest::newRow("within both") << l_three << qint64(3) << l_cost << int(Result::Read) << qint64(3);
        // The entry that goes over the bound is counted too, so a bound of 2 reports 3 entries
        // read.
        QTest::newRow("one entry too many") << l_three << qint64(2) << l_cost << int(Result::TooLarge) << qint64(3);
        QTest::newRow("one byte too many") << l_three << qint64(3) << l_cost - 1 << int(Result::TooLarge) << qint64(3);
        // Without its last byte the attribute count of file b is incomplete, so only the folder
        // and file a count as read.
        QTest::newRow("cut short") << l_three.left(l_three.size() - 1) << qint64(3) << l_cost << int(Result::Malformed)
                                   << qint64(2);
        // Equal files and a folder listed again cost what they took to read.
        const QByteArray l_repeated =
            U32(2) + Str("A") + U32(2) + Record("a", 1) + Record("a", 1) + Str("A") + U32(1) + Record("a", 1);
        // Folder, two files, folder, file: 5 entries against a bound of 4, though the map would
        // end with one folder and one file. Counting what the map holds would let repeats cost
        // nothing.
        QTest::newRow("repeats count") << l_repeated << qint64(4) << qint64(1 << 20) << int(Result::TooLarge)
                                       << qint64(5);
        // Attribute pairs are what a record costs most: 131,072 of them in one file.
        const QByteArray l_paired = U32(1) + Str("A") + U32(1) + QByteArray(1, 1) + Str("x") + I64(1) + Str("") +
                                    U32(131072) + QByteArray(131072 * 8, 0);
        // The pairs take 131,072 × 8 = 1,048,576 bytes on the wire, as much as the whole bound of
        // 1 << 20. The entry bound of 10 is far off, so it is the bytes that refuse the list.
        QTest::newRow("pairs count") << l_paired << qint64(10) << qint64(1 << 20) << int(Result::TooLarge) << qint64(2);
    }

    void ShareListReaderBounds()
    {
        QFETCH(QByteArray, list);
        QFETCH(qint64, maxEntries);
        QFETCH(qint64, maxBytes);
        QFETCH(int, result);
        QFETCH(qint64, entriesRead);
        MemStream l_stream = StreamOf(list);
        FileInfoMap l_share;
        ShareListReader::Cost l_cost;

        QCOMPARE(int(ShareListReader::Read(l_stream, l_share, l_cost, maxEntries, maxBytes)), result);

        // The cost is filled in on refusal as well, so a caller can account for work done on a
        // list it did not get.
        QCOMPARE(l_cost.m_entries, entriesRead);
        // All or nothing: after TooLarge or Malformed the map is empty, even when whole folders or
        // files had been read before the stop.
        QCOMPARE(l_share.empty(), result != int(ShareListReader::Result::Read));
    }

    // Parsed like the plain folder map, when within the bounds.
    void ShareListReaderKeepsTheMapRules()
    {
        // B comes twice with A between, and A holds the same file twice, so replacing and merging
        // are both put to the test. The plain map reader gives the expected result, which keeps
        // the two readers in step.
        const QByteArray l_list = U32(3) + Str("B") + U32(1) + Record("x", 1) + Str("A") + U32(2) + Record("a", 1) +
                                  Record("a", 1) + Str("B") + U32(1) + Record("y", 2);
        MemStream l_plain = StreamOf(l_list);
        FileInfoMap l_expected;
        QVERIFY(l_plain.Read(l_expected));
        MemStream l_bounded = StreamOf(l_list);
        FileInfoMap l_share;
        ShareListReader::Cost l_cost;

        QCOMPARE(ShareListReader::Read(l_bounded, l_share, l_cost), ShareListReader::Result::Read);

        QCOMPARE(l_share, l_expected);
        QCOMPARE(l_share.size(), size_t(2));
        QCOMPARE(l_share["B"].begin()->m_fileName, std::string("y"));
    }

    void LoneZeroIsAnEmptyEntry()
    {
        // Never a repeat of the record before it: the folder holds the file and one empty entry.
        const QByteArray l_bytes = U32(1) + Str("A") + U32(2) + Record("kept.txt", 9) + QByteArray(1, 0);
        MemStream l_stream = StreamOf(l_bytes);
        FileInfoMap l_share;
        QVERIFY(l_stream.Read(l_share));
        const std::set<FileInfo>& l_files = l_share["A"];
        QCOMPARE(l_files.size(), size_t(2));
        // The empty entry comes first because an empty name sorts before "kept.txt".
        QCOMPARE(l_files.begin()->m_fileName, std::string());
        QCOMPARE(l_files.begin()->m_size, qint64(0));

        // Reading a lone zero into an object already in use must clear it. If the old name stayed,
        // one object reused across records would repeat the file before.
        FileInfo l_reused("earlier", 7);
        MemStream l_zero = StreamOf(QByteArray(1, 0));
        QVERIFY(l_zero.Read(l_reused));
        QCOMPARE(l_reused.m_fileName, std::string());
    }

    void Order_data()
    {
        QTest::addColumn<std::string>("first");
        QTest::addColumn<qint64>("firstSize");
        QTest::addColumn<std::string>("second");
        QTest::addColumn<qint64>("secondSize");
        // The sizes run the other way, 9 before 1, so the row passes only if the name decides
        // before the size.
        QTest::newRow("prefix first") << std::string("ab") << qint64(9) << std::string("abc") << qint64(1);
        // The byte 0xc3 is 195, above 'z' at 122. Compared as signed char it would be -61 and sort
        // first, giving a different order on the wire.
        QTest::newRow("bytes unsigned") << std::string("z") << qint64(0) << std::string("\xc3\xa9") << qint64(0);
        QTest::newRow("sizes signed") << std::string("a") << qint64(-1) << std::string("a") << qint64(1);
    }

    void Order()
    {
        QFETCH(std::string, first);
        QFETCH(qint64, firstSize);
        QFETCH(std::string, second);
        QFETCH(qint64, secondSize);
        // Both directions are checked, because a std::set needs a strict order: one that answered
        // true both ways would break lookups and the merging of equal files.
        QVERIFY(FileInfo(first, firstSize) < FileInfo(second, secondSize));
        QVERIFY(!(FileInfo(second, secondSize) < FileInfo(first, firstSize)));
    }

    void TableThatCannotBeReadIsEmpty()
    {
        // Two entries are announced but only one, 1 with "x", follows, so the read must report
        // failure.
        MemStream l_stream = StreamOf(U32(2) + U32(1) + Str("x"));
        AttributeTranslationTable l_table;
        QVERIFY(!l_stream.Read(l_table));
    }

    void CompressedBodyRoundTrip()
    {
        MemStream l_body;
        l_body.Write(std::string("hello"));
        MemStream l_message;
        QVERIFY(CompressedBody::Build(5, l_body, l_message));
        // The message code stands uncompressed before the zlib stream, so a receiver can tell the
        // message type without inflating anything.
        QCOMPARE(QByteArray(l_message.GetBuffer(), 4), U32(5));
        // The default level: the zlib header's second byte says so (level 9 would say 0xda, maximum
        // compression, for about 15 times the work a stranger could ask of us).
        QCOMPARE(quint8(l_message.GetBuffer()[5]), quint8(0x9c));

        // The code has to be read off first: Inflate starts at the read position and expects the
        // zlib stream there.
        quint32 l_code = 0;
        QVERIFY(l_message.Read(l_code));
        MemStream l_inflated;
        QCOMPARE(CompressedBody::Inflate(l_message, l_inflated), CompressedBody::InflateResult::Inflated);
        QCOMPARE(BytesOf(l_inflated), BytesOf(l_body));
    }

    void CorruptBodyReadsEmpty_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not zlib") << QByteArray("garbage bytes");
        // No bytes at all count as corrupt, not as a valid empty body.
        QTest::newRow("nothing") << QByteArray();
        QByteArray l_whole(64, '\0');
        // Goes in as the room in l_whole and comes back as the compressed length. A thousand equal
        // letters fit easily in 64 bytes.
        uLongf l_length = 64;
        const QByteArray l_text(1000, 'x');
        compress2(reinterpret_cast<Bytef*>(l_whole.data()), &l_length,
                  reinterpret_cast<const Bytef*>(l_text.constData()), uLong(l_text.size()), 9);
        // A zlib stream ends in a four-byte checksum. Cutting three bytes leaves all the data but
        // not the proof that it is whole, and that must be refused too.
        QTest::newRow("cut short") << l_whole.left(int(l_length) - 3);
    }

    void CorruptBodyReadsEmpty()
    {
        QFETCH(QByteArray, bytes);
        MemStream l_message = StreamOf(bytes);
        MemStream l_body;
        QCOMPARE(CompressedBody::Inflate(l_message, l_body), CompressedBody::InflateResult::Corrupt);
        // Text inflated before the fault was found is not handed over; the caller gets an empty
        // body.
        QCOMPARE(l_body.GetWriteIndex(), qint64(0));
    }

    void BombIsRefusedWithinTheCap()
    {
        // 80 MiB of zeros compress to under 100 KB.
        const QByteArray l_zeros(80 * 1024 * 1024, '\0');
        MemStream l_body;
        l_body.WriteBuffer(l_zeros.constData(), size_t(l_zeros.size()));
        MemStream l_message;
        QVERIFY(CompressedBody::Build(9, l_body, l_message));
        QVERIFY(l_message.GetWriteIndex() < 200 * 1024);
        quint32 l_code = 0;
        QVERIFY(l_message.Read(l_code));
        MemStream l_inflated;
        // No cap is given here, so the default applies, and 80 MiB lies beyond it.
        QCOMPARE(CompressedBody::Inflate(l_message, l_inflated), CompressedBody::InflateResult::TooLarge);
        QCOMPARE(l_inflated.GetWriteIndex(), qint64(0));

        // A fresh copy of the zlib stream, without the four bytes of the code, so the second
        // attempt does not depend on how much the first one consumed.
        MemStream l_small = StreamOf(QByteArray(l_message.GetBuffer() + 4, int(l_message.GetWriteIndex() - 4)));
        QCOMPARE(CompressedBody::Inflate(l_small, l_inflated, 1000), CompressedBody::InflateResult::TooLarge);
    }

    // Only what is read is inflated: the user and token of a bomb cost a piece, not the bomb.
    void InflatingStreamInflatesOnlyWhatIsRead()
    {
        MemStream l_plain = StreamOf(Str("bob") + U32(7) + QByteArray(70 * 1024 * 1024, '\0'));
        MemStream l_message;
        QVERIFY(CompressedBody::Build(9, l_plain, l_message));
        quint32 l_code = 0;
        QVERIFY(l_message.Read(l_code));
        InflatingStream l_body(l_message.GetReadBuffer(), l_message.GetPendingReadLength(),
                               CompressedBody::kMaxInflatedLength);
        std::string l_user;
        quint32 l_token = 0;
        QVERIFY(l_body.Read(l_user));
        QVERIFY(l_body.Read(l_token));
        QCOMPARE(l_user, std::string("bob"));
        QCOMPARE(l_token, quint32(7));
        // At most 256 KiB of more than 70 MiB has been inflated for the two fields, and the state
        // is still Inflating: the cap has not come into play.
        QVERIFY(l_body.InflatedLength() <= 256 * 1024);
        QCOMPARE(l_body.GetState(), InflatingStream::State::Inflating);

        // Read on, it stops at the cap; a failed read consumes nothing.
        std::vector<char> l_rest(1024 * 1024);
        // Reads a mebibyte at a time until a read fails. The body is finite and larger than the
        // cap, so the loop ends at the cap.
        while (l_body.ReadBuffer(l_rest.data(), l_rest.size())) {
        }
        QCOMPARE(l_body.GetState(), InflatingStream::State::TooLarge);
        QVERIFY(l_body.InflatedLength() <= CompressedBody::kMaxInflatedLength);
    }

    void InflatingStreamEndsAndRefuses_data()
    {
        QTest::addColumn<QByteArray>("compressed");
        QTest::addColumn<int>("state");
        MemStream l_plain = StreamOf(Str("bob") + U32(7));
        MemStream l_message;
        QVERIFY(CompressedBody::Build(9, l_plain, l_message));
        // Drops the four-byte code, because InflatingStream is given the zlib stream alone.
        const QByteArray l_stream = BytesOf(l_message).mid(4);
        QTest::newRow("whole") << l_stream << int(InflatingStream::State::Ended);
        // Six bytes are the four of the checksum and the last two of the compressed data, so the
        // fields themselves do not come out whole.
        QTest::newRow("cut short") << l_stream.left(l_stream.size() - 6) << int(InflatingStream::State::Corrupt);
        QTest::newRow("not zlib") << QByteArray("not zlib at all") << int(InflatingStream::State::Corrupt);
    }

    void InflatingStreamEndsAndRefuses()
    {
        QFETCH(QByteArray, compressed);
        QFETCH(int, state);
        InflatingStream l_body(compressed.constData(), compressed.size(), 1024);
        std::string l_user;
        quint32 l_token = 0;
        const bool l_read = l_body.Read(l_user) && l_body.Read(l_token);
        QCOMPARE(l_read, state == int(InflatingStream::State::Ended));
        // Longer than any of the bodies: read to their end.
        std::vector<char> l_more(1024);
        // This read must fail in each row, also for the whole stream, which has fewer than 1,024
        // bytes left. Asking past the last field makes the stream find its end, and only then is
        // the state final.
        QVERIFY(!l_body.ReadBuffer(l_more.data(), l_more.size()));
        QCOMPARE(int(l_body.GetState()), state);
    }

    void SearchResultReaderBounds_data()
    {
        using Result = SearchResultReader::Result;
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("result");
        QTest::addColumn<qint64>("filesRead");
        QTest::addColumn<int>("kept");
        const auto Paired = [](quint32 i_pairs) {
            // The name and the pair count vary nothing but the cost: each such file passes the
            // Keep filter.
            return QByteArray(1, 1) + Str("keep a") + I64(1) + Str("") + U32(i_pairs) + QByteArray(int(i_pairs) * 8, 1);
        };
        const quint32 l_most = SearchResultReader::kMaxAttributesPerFile;
        // Both files are called "keep a" and both are kept: the results are a plain list, where
        // equal names do not merge as in a folder's set.
        QTest::newRow("within") << U32(2) + Paired(l_most) + Paired(0) << qint64(1 << 20) << int(Result::Read)
                                << qint64(2) << 2;
        // Refused at its count, before its pairs are read.
        QTest::newRow("one attribute too many")
            << U32(2) + Paired(0) + Paired(l_most + 1) << qint64(1 << 20) << int(Result::TooLarge) << qint64(1) << 0;
        QTest::newRow("131,072 attributes")
            << U32(1) + Paired(131072) << qint64(1 << 20) << int(Result::TooLarge) << qint64(0) << 0;
        // Files not kept cost their reading only.
        QTest::newRow("dropped files cost nothing")
            << U32(3) + Record("drop b", 1) + Record("drop c", 2) + Record("keep d", 3) << qint64(200)
            << int(Result::Read) << qint64(3) << 1;
        // One such file fits in 200 bytes, as the row above shows, but two do not. The second is
        // counted, reading stops before "keep z", and the one already kept is dropped.
        QTest::newRow("kept bytes beyond the bound")
            << U32(3) + Record("keep x", 1) + Record("keep y", 2) + Record("keep z", 3) << qint64(200)
            << int(Result::TooLarge) << qint64(2) << 0;
        // Two files are announced and one is there. The file already read counts in the cost but
        // is not returned.
        QTest::newRow("cut short") << U32(2) + Record("keep x", 1) << qint64(1 << 20) << int(Result::Malformed)
                                   << qint64(1) << 0;
        // The bound is what the kept files may cost: exactly their cost is within it.
        const qint64 l_keptCost =
            ShareListReader::FileCost(FileInfo("keep x", 1)) + ShareListReader::FileCost(FileInfo("keep y", 2));
        const QByteArray l_twoKept = U32(2) + Record("keep x", 1) + Record("keep y", 2);
        QTest::newRow("bound equal to the kept files' cost")
            << l_twoKept << l_keptCost << int(Result::Read) << qint64(2) << 2;
        // With the row above, this pins the comparison: a cost equal to the bound passes, and one
        // byte more does not.
        QTest::newRow("bound a byte below the kept files' cost")
            << l_twoKept << l_keptCost - 1 << int(Result::TooLarge) << qint64(2) << 0;
        QTest::newRow("count above 131,072")
            << U32(131073) << qint64(1 << 20) << int(Result::Malformed) << qint64(0) << 0;
    }

    void SearchResultReaderBounds()
    {
        QFETCH(QByteArray, list);
        QFETCH(qint64, maxBytes);
        QFETCH(int, result);
        QFETCH(qint64, filesRead);
        QFETCH(int, kept);
        MemStream l_stream = StreamOf(list);
        std::vector<FileInfo> l_files;
        SearchResultReader::Cost l_cost;
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix "keep".
        const auto Keep = [](const FileInfo& i_file) { return i_file.m_fileName.rfind("keep", 0) == 0; };

        QCOMPARE(int(SearchResultReader::Read(l_stream, Keep, l_files, l_cost,
                                              SearchResultReader::kMaxAttributesPerFile, maxBytes)),
                 result);

        QCOMPARE(l_cost.m_files, filesRead);
        QCOMPARE(int(l_files.size()), kept);
    }

    // Files it no longer wants are stepped over unparsed, their form still checked.
    void SearchResultReaderStepsOverWhatItNoLongerWants_data()
    {
        using Result = SearchResultReader::Result;
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<int>("result");
        QTest::addColumn<qint64>("filesRead");
        // Stands for the fields that follow the file list in a message: one byte, then the number
        // 500.
        const QByteArray l_tail = QByteArray(1, 1) + U32(500);
        // Has a name, an extension and two pairs, so stepping over it has to follow each length
        // and count rather than skip a fixed number of bytes.
        const QByteArray l_paired =
            QByteArray(1, 1) + Str("keep p") + I64(1) + Str("mp3") + U32(2) + U32(0) + U32(320) + U32(1) + U32(9);
        // Only "keep a" is parsed. The other three, one of them a single zero byte, are stepped
        // over but still counted, which makes 4.
        QTest::newRow("stepped over") << U32(4) + Record("keep a", 1) + l_paired + QByteArray(1, 0) +
                                             Record("keep b", 2) + l_tail
                                      << int(Result::Read) << qint64(4);
        // The attribute limit holds for files stepped over as well; otherwise an oversized one
        // could hide behind the first kept file.
        QTest::newRow("too many attributes") << U32(2) + Record("keep a", 1) + QByteArray(1, 1) + Str("x") + I64(1) +
                                                    Str("") + U32(SearchResultReader::kMaxAttributesPerFile + 1)
                                             << int(Result::TooLarge) << qint64(1);
        QTest::newRow("cut short") << U32(2) + Record("keep a", 1) + l_paired.left(l_paired.size() - 1)
                                   << int(Result::Malformed) << qint64(1);
    }

    void SearchResultReaderStepsOverWhatItNoLongerWants()
    {
        QFETCH(QByteArray, list);
        QFETCH(int, result);
        QFETCH(qint64, filesRead);
        MemStream l_stream = StreamOf(list);
        std::vector<FileInfo> l_files;
        SearchResultReader::Cost l_cost;
        int l_offered = 0;
        // Counts its calls and accepts what it is offered, so l_offered tells how many files were
        // parsed and passed to it.
        const auto Keep = [&l_offered](const FileInfo&) { return ++l_offered > 0; };
        // True until one file has been offered, then false, so the reader changes to stepping over
        // from the second file on.
        const auto WantsMore = [&l_offered] { return l_offered < 1; };

        QCOMPARE(
            int(SearchResultReader::Read(l_stream, Keep, l_files, l_cost, SearchResultReader::kMaxAttributesPerFile,
                                         SearchResultReader::kMaxParsedBytes, WantsMore)),
            result);

        // Still 1 in the refused rows: a file that is stepped over is not offered to the filter.
        QCOMPARE(l_offered, 1);
        QCOMPARE(l_cost.m_files, filesRead);
        if (result != int(SearchResultReader::Result::Read))
            return;
        QCOMPARE(l_files.size(), size_t(1));
        // The stream stands after the last file: the tail is there to read.
        quint8 l_freeSlot = 0;
        quint32 l_speed = 0;
        // Had a skipped file been measured one byte too long or too short, these reads would fail
        // or give another number than 500.
        QVERIFY(l_stream.Read(l_freeSlot) && l_stream.Read(l_speed));
        QCOMPARE(l_speed, quint32(500));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSharedFileRecords)
#include "tst_SharedFileRecords.moc"
