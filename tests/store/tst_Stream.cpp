/*
 * Pins the byte format of the stream classes by comparing real reads and writes with bytes built
 * by hand. StreamOf loads raw bytes, so a read can be judged three ways: by its result, by the
 * value it leaves behind and by how many bytes are still pending. BytesOf takes out what a write
 * produced. Reading and writing move separate positions in one buffer, so a test may write and
 * then read back from the same stream. The closing test makes the same typed calls on a
 * QFileStreamer, where both directions share the file's position and a seek must come between
 * them.
 */
#include <QTemporaryFile>
#include <QtTest>

#include "store/streams/MemStream.h"
#include "store/streams/QFileStreamer.h"
#include "store/UserStats.h"
#include "tests/support/ServerBytes.h"

#include <cstring>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

// Puts the bytes in through WriteBuffer, which adds no length prefix, so a test can build fields
// that a typed Write would refuse or could not produce.
MemStream StreamOf(const QByteArray& i_bytes)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.constData(), static_cast<size_t>(i_bytes.size()));
    return l_stream;
}

// Passes the length explicitly, so zero bytes inside the buffer are kept. QByteArray copies the
// data here, so the result stays valid when the stream later grows or goes.
QByteArray BytesOf(const MemStream& i_stream)
{
    return QByteArray(i_stream.GetBuffer(), static_cast<int>(i_stream.GetBufferLength()));
}

using ServerBytes::UInt32;

}

// The byte layer of every message: exact bytes, and no length trusted.
class TestStream final : public QObject
{
    Q_OBJECT

private slots:
    void IntegersAreLittleEndian_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QByteArray>("bytes");
        // In two's complement -2 is fffffffe, and the lowest byte goes first, hence fe ff ff ff.
        QTest::newRow("int32 -2") << 4 << qint64(-2) << QByteArray::fromHex("feffffff");
        QTest::newRow("int32 0x01020304") << 4 << qint64(0x01020304) << QByteArray::fromHex("04030201");
        QTest::newRow("int64") << 8 << qint64(0x0102030405060708) << QByteArray::fromHex("0807060504030201");
        QTest::newRow("int64 -1") << 8 << qint64(-1) << QByteArray::fromHex("ffffffffffffffff");
    }

    void IntegersAreLittleEndian()
    {
        QFETCH(int, width);
        QFETCH(qint64, value);
        QFETCH(QByteArray, bytes);

        MemStream l_stream;
        // The argument's type alone picks how many bytes are written: without the cast to qint32
        // the value would go out as eight bytes even in the rows of width 4.
        if (width == 4)
            QVERIFY(l_stream.Write(static_cast<qint32>(value)));
        else
            QVERIFY(l_stream.Write(value));
        QCOMPARE(BytesOf(l_stream), bytes);

        qint64 l_read = 0;
        if (width == 4) {
            // Reading needs a variable of the same width. Widening it afterwards keeps the sign,
            // so feffffff comes back as -2 and not as 4294967294.
            qint32 l_read32 = 0;
            QVERIFY(l_stream.Read(l_read32));
            l_read = l_read32;
        } else {
            QVERIFY(l_stream.Read(l_read));
        }
        QCOMPARE(l_read, value);
        QCOMPARE(l_stream.GetPendingReadLength(), qint64(0));
    }

    void BooleanIsOneByteAndAnyNonZeroIsTrue()
    {
        MemStream l_stream;
        QVERIFY(l_stream.Write(true));
        QVERIFY(l_stream.Write(false));
        QCOMPARE(BytesOf(l_stream), QByteArray::fromHex("0100"));

        // The writer produces just 01 and 00, but the reader must also take other non-zero bytes
        // as true. The value starts as false, so a read that left it alone would be noticed.
        MemStream l_input = StreamOf(QByteArray::fromHex("07"));
        bool l_value = false;
        QVERIFY(l_input.Read(l_value));
        QVERIFY(l_value);
    }

    void ShortPlainReadConsumesNothing()
    {
        // Three bytes cannot fill a four-byte integer. The read is all or nothing: it fails, the
        // 42 stays and the three bytes remain pending.
        MemStream l_stream = StreamOf(QByteArray::fromHex("010203"));
        qint32 l_value = 42;
        QVERIFY(!l_stream.Read(l_value));
        QCOMPARE(l_value, 42);
        QCOMPARE(l_stream.GetPendingReadLength(), qint64(3));

        MemStream l_empty;
        QVERIFY(!l_empty.Read(l_value));
        QCOMPARE(l_empty.GetPendingReadLength(), qint64(0));
    }

    void ByteStringLengthLimit_data()
    {
        QTest::addColumn<quint32>("length");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0") << quint32(0) << true;
        QTest::newRow("131072") << quint32(131072) << true;
        QTest::newRow("131073") << quint32(131073) << false;
        // As a signed 32-bit number this length is negative and would slip under a check against
        // the upper limit alone; it has to be refused as an unsigned one.
        QTest::newRow("top bit set") << quint32(0x80000000) << false;
        QTest::newRow("all bits set") << quint32(0xffffffff) << false;
    }

    void ByteStringLengthLimit()
    {
        QFETCH(quint32, length);
        QFETCH(bool, accepted);

        // The body is there in full, so only the limit can refuse it.
        const int l_bodyLength = static_cast<int>(qMin<quint32>(length, 131073));
        MemStream l_stream = StreamOf(UInt32(length) + QByteArray(l_bodyLength, 'x'));
        std::string l_value = "old";
        QCOMPARE(l_stream.Read(l_value), accepted);
        if (accepted) {
            QCOMPARE(l_value.size(), size_t(length));
            QCOMPARE(l_stream.GetPendingReadLength(), qint64(0));
        } else {
            // A refusal comes after the four length bytes were taken, and they are not given back:
            // what is pending is exactly the body. The caller's old value is untouched.
            QCOMPARE(l_value, std::string("old"));
            QCOMPARE(l_stream.GetPendingReadLength(), qint64(l_bodyLength));
        }
    }

    void ShortBodyConsumesOnlyTheLength()
    {
        // The prefix promises ten bytes and five follow. Unlike a short plain integer, which
        // consumes nothing, a failed string read has already used up its prefix, so a caller
        // cannot simply retry it once more bytes arrive.
        MemStream l_stream = StreamOf(UInt32(10) + QByteArray("abcde"));
        QString l_value = QStringLiteral("old");
        QVERIFY(!l_stream.Read(l_value));
        QCOMPARE(l_value, QStringLiteral("old"));
        QCOMPARE(l_stream.GetPendingReadLength(), qint64(5));
    }

    void ValueEndsAtFirstZeroByteButAllBytesAreConsumed()
    {
        // The 7 given to QByteArray is needed, or the literal would end at its zero byte. Each
        // read takes all 11 bytes of its field though its value is just "abc"; the integer behind
        // the two fields reads as 42 only if "def" was consumed as well.
        const QByteArray l_field = UInt32(7) + QByteArray("abc\0def", 7);
        MemStream l_stream = StreamOf(l_field + l_field + QByteArray::fromHex("2a000000"));

        std::string l_bytes;
        QVERIFY(l_stream.Read(l_bytes));
        QCOMPARE(l_bytes, std::string("abc"));
        QString l_text;
        QVERIFY(l_stream.Read(l_text));
        QCOMPARE(l_text, QStringLiteral("abc"));
        qint32 l_after = 0;
        QVERIFY(l_stream.Read(l_after));
        QCOMPARE(l_after, 42);
    }

    void ByteStringWriteKeepsZeroBytes()
    {
        MemStream l_stream;
        // Writing a byte string and reading it are not symmetric: these three bytes all go out,
        // but a reader would end the value at the zero and return "a".
        QVERIFY(l_stream.Write(std::string("a\0b", 3)));
        QCOMPARE(BytesOf(l_stream), UInt32(3) + QByteArray("a\0b", 3));
    }

    void TextWriteEndsAtNulCharacter()
    {
        MemStream l_stream;
        // The prefix counts encoded bytes, not characters: the one character before the NUL takes
        // two bytes in UTF-8, so the length is 2 and neither the NUL nor "zz" is sent.
        QVERIFY(l_stream.Write(QString::fromUtf8("\xc3\xbc") + QChar(0) + QStringLiteral("zz")));
        QCOMPARE(BytesOf(l_stream), UInt32(2) + QByteArray::fromHex("c3bc"));
    }

    void TextDecoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("hello") << QStringLiteral("hello");
        QTest::newRow("utf-8 u umlaut") << QByteArray::fromHex("c3bc") << QString(QChar(0x00fc));
        // In UTF-8 e9 opens a three-byte sequence, so alone it is invalid. The byte is then taken
        // as Latin-1, whose codes equal the first 256 Unicode characters.
        QTest::newRow("lone e9 is not utf-8") << QByteArray::fromHex("e9") << QString(QChar(0x00e9));
        // One bad sequence is enough for the fallback: the cut c3 becomes the character U+00C3
        // instead of being dropped or replaced.
        QTest::newRow("cut sequence") << QByteArray::fromHex("41c3") << QString::fromLatin1("A\xc3");
        // An empty field counts as a successful read and must replace the "old" that the test
        // starts with. QString compares null and empty as equal, so either would pass.
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void TextDecoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        MemStream l_stream = StreamOf(UInt32(static_cast<quint32>(bytes.size())) + bytes);
        QString l_value = QStringLiteral("old");
        QVERIFY(l_stream.Read(l_value));
        QCOMPARE(l_value, text);
    }

    void WritersRefuseWhatReadersRefuse_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("131072") << 131072 << true;
        QTest::newRow("131073") << 131073 << false;
    }

    void WritersRefuseWhatReadersRefuse()
    {
        QFETCH(int, size);
        QFETCH(bool, accepted);

        MemStream l_bytes;
        QCOMPARE(l_bytes.Write(std::string(static_cast<size_t>(size), 'x')), accepted);
        // A refused write leaves nothing behind, not even its length prefix, so the stream still
        // ends at a whole field.
        QCOMPARE(l_bytes.GetBufferLength(), accepted ? qint64(size) + 4 : qint64(0));

        // The limit counts UTF-8 bytes, not characters.
        MemStream l_text;
        // For 131073 this is 65536 characters of two bytes and one "x": 65537 characters, far
        // below the limit, but 131073 bytes, one above it.
        QCOMPARE(l_text.Write(QString(size / 2, QChar(0x00e9)) + QString(size % 2, QChar('x'))), accepted);
        QCOMPARE(l_text.GetBufferLength(), accepted ? qint64(size) + 4 : qint64(0));

        MemStream l_list;
        // For a list the limit counts elements, not bytes: 131072 integers are accepted though
        // they take 524288 bytes after the prefix.
        QCOMPARE(l_list.Write(std::list<qint32>(static_cast<size_t>(size), 7)), accepted);
        QCOMPARE(l_list.GetBufferLength(), accepted ? qint64(size) * 4 + 4 : qint64(0));

        if (accepted) {
            std::list<qint32> l_read;
            QVERIFY(l_list.Read(l_read));
            QCOMPARE(l_read.size(), size_t(size));
        }
    }

    void ListCountLimit_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0") << quint32(0) << true;
        QTest::newRow("131072") << quint32(131072) << true;
        QTest::newRow("131073") << quint32(131073) << false;
        QTest::newRow("top bit set") << quint32(0x80000001) << false;
    }

    void ListCountLimit()
    {
        QFETCH(quint32, count);
        QFETCH(bool, accepted);

        const int l_elements = static_cast<int>(qMin<quint32>(count, 131073));
        // A bool takes one byte, so the number of body bytes equals the number of elements and the
        // count alone decides the outcome.
        MemStream l_stream = StreamOf(UInt32(count) + QByteArray(l_elements, '\1'));
        std::list<bool> l_list{false, false};
        QCOMPARE(l_stream.Read(l_list), accepted);
        // The two elements put in beforehand are gone even when the count is refused: a list is
        // emptied on failure, where a string keeps its old value.
        QCOMPARE(l_list.size(), size_t(accepted ? count : 0));
        QCOMPARE(l_stream.GetPendingReadLength(), qint64(accepted ? 0 : l_elements));
    }

    void FailedElementKeepsEarlierElements()
    {
        // The third element has one byte of its four. The read reports failure but leaves 5 and 6
        // in the list, so a caller must check the result before using the contents.
        MemStream l_stream = StreamOf(UInt32(3) + UInt32(5) + UInt32(6) + QByteArray("\1", 1));
        std::list<quint32> l_list;
        QVERIFY(!l_stream.Read(l_list));
        QCOMPARE(l_list, (std::list<quint32>{5, 6}));
    }

    void MapKeepsLastValueOfRepeatedKey()
    {
        MemStream l_stream;
        // The map's format, a count and then each key with its value, is written by hand because a
        // std::map cannot hold key 1 twice. On reading, "uno" must overwrite "one"; a plain insert
        // would keep the first. The entry for 9 shows that old contents are dropped.
        QVERIFY(l_stream.Write(quint32(3)));
        for (const auto& l_entry : {std::make_pair(1, "one"), std::make_pair(2, "two"), std::make_pair(1, "uno")}) {
            QVERIFY(l_stream.Write(qint32(l_entry.first)));
            QVERIFY(l_stream.Write(std::string(l_entry.second)));
        }
        std::map<qint32, QString> l_map{{9, QStringLiteral("stale")}};
        QVERIFY(l_stream.Read(l_map));
        QCOMPARE(l_map, (std::map<qint32, QString>{{1, QStringLiteral("uno")}, {2, QStringLiteral("two")}}));
    }

    void SetCollapsesEqualElements()
    {
        MemStream l_stream;
        // The count is of elements sent, not of distinct ones: all three must be consumed though
        // the set ends with two, and writing it back gives a count of 2.
        QVERIFY(l_stream.Write(quint32(3)));
        QVERIFY(l_stream.Write(QStringLiteral("b")));
        QVERIFY(l_stream.Write(QStringLiteral("a")));
        QVERIFY(l_stream.Write(QStringLiteral("b")));
        std::set<QString> l_set;
        QVERIFY(l_stream.Read(l_set));
        QCOMPARE(l_set, (std::set<QString>{QStringLiteral("a"), QStringLiteral("b")}));

        // Written back in ascending order.
        MemStream l_out;
        QVERIFY(l_out.Write(l_set));
        QCOMPARE(BytesOf(l_out), UInt32(2) + UInt32(1) + "a" + UInt32(1) + "b");
    }

    void NestedContainersRoundTrip()
    {
        using Entry = std::pair<QString, std::pair<quint32, qint32>>;
        // Mixes what could break on the way: a character outside Latin-1, a negative number, the
        // largest unsigned one, and a key whose list is empty and must still come back.
        const std::map<std::string, std::list<Entry>> l_written{
            {"first", {{QStringLiteral("x"), {1u, -1}}, {QString(QChar(0x0439)), {0xffffffffu, 7}}}},
            {"second", {}},
        };
        MemStream l_stream;
        QVERIFY(l_stream.Write(l_written));
        std::map<std::string, std::list<Entry>> l_read;
        QVERIFY(l_stream.Read(l_read));
        QCOMPARE(l_read, l_written);
        QCOMPARE(l_stream.GetPendingReadLength(), qint64(0));
    }

    void UserStatsIsTwentyBytes()
    {
        UserStats l_stats;
        l_stats.m_averageSpeed = 1;
        l_stats.m_secondValue = 2;
        l_stats.m_sharedFileCount = 3;
        l_stats.m_fourthValue = 4;
        MemStream l_alone;
        QVERIFY(l_alone.Write(l_stats));
        // The fields take 4 + 8 + 4 + 4 bytes with no padding between them. In the list below, the
        // count of 1 adds four bytes in front.
        QCOMPARE(l_alone.GetBufferLength(), qint64(20));

        MemStream l_stream;
        QVERIFY(l_stream.Write(std::list<UserStats>{l_stats}));
        QCOMPARE(BytesOf(l_stream), QByteArray::fromHex("01000000"
                                                        "01000000"
                                                        "0200000000000000"
                                                        "03000000"
                                                        "04000000"));

        std::list<UserStats> l_read;
        QVERIFY(l_stream.Read(l_read));
        QCOMPARE(l_read.size(), size_t(1));
        QCOMPARE(l_read.front().m_sharedFileCount, 3);
    }

    void UserStatsStopsAtFirstShortField()
    {
        // The first four bytes give 10, then six remain for a field of eight. Reading stops there:
        // the first field is already changed, the second keeps its 99 and the six bytes stay
        // pending.
        MemStream l_stream = StreamOf(QByteArray::fromHex("0a000000"
                                                          "010203040506"));
        UserStats l_stats;
        l_stats.m_secondValue = 99;
        QVERIFY(!l_stats.Read(l_stream));
        QCOMPARE(l_stats.m_averageSpeed, 10);
        QCOMPARE(l_stats.m_secondValue, quint64(99));
        QCOMPARE(l_stats.m_sharedFileCount, 0);
        QCOMPARE(l_stream.GetPendingReadLength(), qint64(6));
    }

    void BufferKeepsOneFreeByteWhenGrowing()
    {
        MemStream l_stream;
        QCOMPARE(l_stream.GetBufferSize(), qint64(256));
        const QByteArray l_bytes(255, 'x');
        QVERIFY(l_stream.WriteBuffer(l_bytes.constData(), 255));
        QCOMPARE(l_stream.GetBufferSize(), qint64(256));
        // With 255 of 256 bytes used, this byte would fit but leave none free, so the buffer
        // doubles to 512.
        QVERIFY(l_stream.WriteBuffer("y", 1));
        QCOMPARE(l_stream.GetBufferSize(), qint64(512));
        QCOMPARE(BytesOf(l_stream), l_bytes + "y");

        // One large write doubles until it fits, with a byte to spare.
        QVERIFY(l_stream.WriteBuffer(QByteArray(768, 'z').constData(), 768));
        // The stream held 256 bytes, so 768 more make 1024. A buffer of 1024 would be full to the
        // last byte, so growth goes on from 512 past 1024 to 2048.
        QCOMPARE(l_stream.GetBufferSize(), qint64(2048));
    }

    void CopiesShareOneBuffer()
    {
        MemStream l_original = StreamOf(QByteArray(8, 'x'));
        // A copy is a second handle on the same buffer and positions, not a snapshot. Reading four
        // of the eight bytes through it leaves four in the original, and writing four brings that
        // back to eight.
        MemStream l_copy = l_original;
        qint32 l_value = 0;
        QVERIFY(l_copy.Read(l_value));
        QCOMPARE(l_original.GetPendingReadLength(), qint64(4));
        QVERIFY(l_copy.Write(qint32(1)));
        QCOMPARE(l_original.GetPendingReadLength(), qint64(8));
    }

    void ReceivePathFillsInPlace()
    {
        MemStream l_stream;
        // The order matters: make room, fill at GetWriteBuffer, then advance by the bytes filled.
        // The pointer is fetched again for the second part because it follows the write position.
        // Here the capacity is exactly what was asked for and may be filled to the end, without
        // the spare byte that WriteBuffer keeps.
        l_stream.EnsureBufferCapacity(1000);
        QCOMPARE(l_stream.GetBufferSize(), qint64(1000));
        std::memset(l_stream.GetWriteBuffer(), 'a', 600);
        l_stream.AdvanceWriteIndex(600);
        std::memset(l_stream.GetWriteBuffer(), 'b', 400);
        l_stream.AdvanceWriteIndex(400);
        QCOMPARE(l_stream.GetWriteIndex(), qint64(1000));
        QCOMPARE(QByteArray(l_stream.GetReadBuffer(), 1000), QByteArray(600, 'a') + QByteArray(400, 'b'));

        // Reset drops the contents but keeps the memory for the next message, and asking for less
        // than there is does not shrink it.
        l_stream.Reset();
        QCOMPARE(l_stream.GetPendingReadLength(), qint64(0));
        QCOMPARE(l_stream.GetBufferSize(), qint64(1000));
        l_stream.EnsureBufferCapacity(10);
        QCOMPARE(l_stream.GetBufferSize(), qint64(1000));
    }

    void FileStreamerReadsAndWritesThroughTheFile()
    {
        QTemporaryFile l_file;
        QVERIFY(l_file.open());
        {
            QFileStreamer l_streamer(l_file);
            QVERIFY(l_streamer.Write(std::list<std::string>{"alice", "bob"}));
        }
        // Writing left the file's position at its end, so reading has to start with a seek. That
        // it succeeds also shows that the first streamer did not close the file when it went.
        QVERIFY(l_file.seek(0));
        QFileStreamer l_streamer(l_file);
        std::list<std::string> l_names;
        QVERIFY(l_streamer.Read(l_names));
        QCOMPARE(l_names, (std::list<std::string>{"alice", "bob"}));
        qint32 l_beyondEnd = 0;
        QVERIFY(!l_streamer.Read(l_beyondEnd));
        QVERIFY(l_file.isOpen());
    }
};

// A QCoreApplication is enough, since these tests show no windows.
QTEST_GUILESS_MAIN(TestStream)
#include "tst_Stream.moc"
