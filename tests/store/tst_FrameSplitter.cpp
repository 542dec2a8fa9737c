#include <QBuffer>
#include <QLocale>
#include <QtTest>

#include "store/base/Clock.h"
#include "store/streams/FrameObfuscation.h"
#include "store/streams/FrameSplitter.h"

namespace {

// Shifting rather than copying memory gives the same bytes on every host: 0x12345678 becomes 78 56
// 34 12.
QByteArray LE32(quint32 i_value)
{
    QByteArray l_bytes(4, '\0');
    for (int l_index = 0; l_index < 4; ++l_index)
        l_bytes[l_index] = static_cast<char>((i_value >> (8 * l_index)) & 0xff);
    return l_bytes;
}

// PlainFrame("hello") is 05 00 00 00 and the five letters, the nine bytes that later tests count
// on.
QByteArray PlainFrame(const QByteArray& i_message)
{
    return LE32(static_cast<quint32>(i_message.size())) + i_message;
}

QByteArray Bytes(const MemStream& i_stream)
{
    return QByteArray(i_stream.GetBuffer(), static_cast<int>(i_stream.GetWriteIndex()));
}

// Feeds the stream in pieces of the given size and collects every message.
QList<QByteArray> Split(FrameSplitter& io_splitter, const QByteArray& i_stream, int i_piece)
{
    QList<QByteArray> l_messages;
    for (int l_offset = 0; l_offset < i_stream.size(); l_offset += i_piece) {
        const QByteArray l_piece = i_stream.mid(l_offset, i_piece);
        qint64 l_used = 0;
        // One piece may finish several frames, so Feed is called again with what it left over.
        // Without a finished frame the loop must stop, or a splitter that takes nothing more would
        // spin here.
        while (l_used < l_piece.size()) {
            l_used += io_splitter.Feed(l_piece.constData() + l_used, l_piece.size() - l_used);
            if (!io_splitter.HasFrame())
                break;
            // The bytes are copied before NextFrame, which gives the frame up.
            l_messages << Bytes(io_splitter.Frame());
            io_splitter.NextFrame();
        }
    }
    return l_messages;
}

}

class TestFrameSplitter final : public QObject
{
    Q_OBJECT

private slots:
    void SplitsAStreamHoweverItArrives_data()
    {
        QTest::addColumn<bool>("obfuscated");
        QTest::addColumn<int>("piece");
        for (bool l_obfuscated : {false, true})
            for (int l_piece : {1, 3, 7, 4096})
                QTest::addRow("%s, pieces of %d", l_obfuscated ? "obfuscated" : "plain", l_piece)
                    << l_obfuscated << l_piece;
    }

    void SplitsAStreamHoweverItArrives()
    {
        QFETCH(bool, obfuscated);
        QFETCH(int, piece);
        // The explicit size keeps the zero bytes, which would otherwise end the string. The empty
        // message must still come out as a frame of its own.
        const QList<QByteArray> l_messages = {QByteArray("\x01\x00\x00\x00", 4), QByteArray(), QByteArray(1000, 'x'),
                                              QByteArray("abcdefghi")};
        QByteArray l_stream;
        quint32 l_key = 0x9abcdef0;
        for (const QByteArray& l_message : l_messages) {
            l_stream += obfuscated ? FrameObfuscation::Obfuscate(PlainFrame(l_message), l_key) : PlainFrame(l_message);
            l_key = l_key * 2654435761u + 1;  // every frame its own key
        }
        FrameSplitter l_splitter;
        l_splitter.SetObfuscated(obfuscated);

        QCOMPARE(Split(l_splitter, l_stream, piece), l_messages);
        QCOMPARE(l_splitter.GetStatus(), FrameSplitter::Status::Collecting);
    }

    void NeverTakesBytesBeyondTheFrame()
    {
        const QByteArray l_stream = PlainFrame("hello") + QByteArray("TOKENmore");
        FrameSplitter l_splitter;

        QCOMPARE(l_splitter.Feed(l_stream.constData(), l_stream.size()), qint64(9));
        QVERIFY(l_splitter.HasFrame());
        // While a finished frame is held, Feed takes nothing, so the bytes behind it stay with the
        // caller.
        QCOMPARE(l_splitter.Feed(l_stream.constData() + 9, 4), qint64(0));

        QBuffer l_device;
        l_device.setData(l_stream);
        l_device.open(QIODevice::ReadOnly);
        FrameSplitter l_reader;
        QCOMPARE(l_reader.ReadFrom(l_device), qint64(9));
        QCOMPARE(l_device.readAll(), QByteArray("TOKENmore"));
    }

    void LengthLimits_data()
    {
        QTest::addColumn<quint32>("minimum");
        QTest::addColumn<quint32>("length");
        QTest::addColumn<bool>("accepted");
        // The limit is written out as a number, so changing kMaxFrameLength makes this row or the
        // next one fail.
        QTest::newRow("the cap") << 0u << 10485760u << true;
        QTest::newRow("one above the cap") << 0u << 10485761u << false;
        // Read as a signed number this length is -1 and would slip under an upper limit.
        QTest::newRow("negative as signed") << 0u << 0xffffffffu << false;
        QTest::newRow("below the minimum") << 4u << 3u << false;
        QTest::newRow("the minimum") << 4u << 4u << true;
    }

    void LengthLimits()
    {
        QFETCH(quint32, minimum);
        QFETCH(quint32, length);
        QFETCH(bool, accepted);
        FrameSplitter l_splitter(minimum, FrameSplitter::kMaxFrameLength);
        // With eight bytes on offer, a length of 4 takes 4 + 4 = 8 and leaves four behind, while
        // the cap takes all 12.
        const QByteArray l_stream = LE32(length) + QByteArray(8, 'b');

        const qint64 l_taken = l_splitter.Feed(l_stream.constData(), l_stream.size());

        QCOMPARE(l_splitter.GetStatus() != FrameSplitter::Status::LengthOutOfRange, accepted);
        QCOMPARE(l_splitter.AnnouncedLength(), length);
        // A refused length is reported before any message byte is taken.
        QCOMPARE(l_taken, accepted ? qint64(4 + qMin<quint32>(length, 8)) : qint64(4));
    }

    void AnnouncedLengthAllocatesNothing()
    {
        FrameSplitter l_splitter;
        const QByteArray l_stream = LE32(FrameSplitter::kMaxFrameLength) + "abcd";

        l_splitter.Feed(l_stream.constData(), l_stream.size());

        // Wanted counts the message bytes still missing; the length field is not part of it.
        QCOMPARE(l_splitter.Wanted(), qint64(FrameSplitter::kMaxFrameLength - 4));
        QVERIFY2(l_splitter.Frame().GetBufferSize() <= 4096,
                 qPrintable(QString::number(l_splitter.Frame().GetBufferSize())));
    }

    void BufferGrowsWithTheBytesThatArrived_data()
    {
        QTest::addColumn<quint32>("length");
        QTest::addRow("largest frame") << FrameSplitter::kMaxFrameLength;
        QTest::addRow("one byte less") << FrameSplitter::kMaxFrameLength - 1;
        // Doubling would end at 16777216 bytes for a frame of 8388609, almost twice what is
        // needed.
        QTest::addRow("just above a power of two") << quint32(8 * 1024 * 1024 + 1);
    }

    void BufferGrowsWithTheBytesThatArrived()
    {
        QFETCH(quint32, length);
        FrameSplitter l_splitter;
        const QByteArray l_header = LE32(length);
        l_splitter.Feed(l_header.constData(), l_header.size());
        const QByteArray l_piece(100000, 'x');
        while (l_splitter.Wanted() > 0) {
            l_splitter.Feed(l_piece.constData(), std::min<qint64>(l_piece.size(), l_splitter.Wanted()));
            // Never a doubled capacity: at most half as much again as what arrived.
            const qint64 l_capacity = l_splitter.Frame().GetBufferSize();
            const qint64 l_arrived = l_splitter.ReceivedBytes() + 1;
            // Multiplying out avoids a rounded division. With ReceivedBytes() at 100000, a
            // capacity of 150001 passes and 150002 fails. Buffers up to 256 bytes are exempt.
            if (l_capacity > 256 && 2 * l_capacity > 3 * l_arrived)
                QFAIL(qPrintable(QStringLiteral("%1 bytes held for %2 arrived").arg(l_capacity).arg(l_arrived)));
        }

        QVERIFY(l_splitter.HasFrame());
        // And never beyond the frame.
        QVERIFY2(l_splitter.Frame().GetBufferSize() <= qint64(length) + 1,
                 qPrintable(QString::number(l_splitter.Frame().GetBufferSize())));
    }

    void ObfuscationVector()
    {
        const QByteArray l_wire = FrameObfuscation::Obfuscate(PlainFrame(LE32(4)), 0x12345678);

        QCOMPARE(l_wire.toHex(' '), QByteArray("78 56 34 12 f4 ac 68 24 e4 59 d1 48"));
        FrameSplitter l_splitter;
        l_splitter.SetObfuscated(true);
        l_splitter.Feed(l_wire.constData(), l_wire.size());
        QVERIFY(l_splitter.HasFrame());
        QCOMPARE(Bytes(l_splitter.Frame()), LE32(4));
    }

    void AFrameDecodedWithThePreviousKeyFails()
    {
        const QByteArray l_message("\x01\x00\x00\x00hello there", 15);
        const QByteArray l_first = FrameObfuscation::Obfuscate(PlainFrame(l_message), 0x12345678);
        QByteArray l_second = FrameObfuscation::Obfuscate(PlainFrame(l_message), 0x0badf00d);
        l_second.replace(0, 4, l_first.left(4));

        FrameSplitter l_splitter;
        l_splitter.SetObfuscated(true);
        l_splitter.Feed(l_second.constData(), l_second.size());

        // A wrong key garbles the length too, so the splitter may refuse it, wait for more or
        // finish a different frame. Only the original message would be wrong.
        QVERIFY(!l_splitter.HasFrame() || Bytes(l_splitter.Frame()) != l_message);
    }

    void TakenFrameIsNotOverwrittenByTheNext()
    {
        const QByteArray l_stream = PlainFrame("first") + PlainFrame("other");
        FrameSplitter l_splitter;
        l_splitter.Feed(l_stream.constData(), l_stream.size());
        const MemStream l_first = l_splitter.TakeFrame();

        // TakeFrame also readies the splitter, so no NextFrame is needed. Both messages have five
        // letters, so a shared buffer would show up as "other" in the taken frame.
        l_splitter.Feed(l_stream.constData() + 9, 9);

        QCOMPARE(Bytes(l_first), QByteArray("first"));
        QCOMPARE(Bytes(l_splitter.Frame()), QByteArray("other"));
    }

    void ClockTextIsTheSameInEveryLocale()
    {
        const QDateTime l_time(QDate(2026, 3, 2), QTime(13, 4, 5));
        const QLocale l_saved;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString l_text = Clock::ToText(l_time);
        const QDateTime l_back = Clock::FromText(l_text);
        // Restored before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the German locale set.
        QLocale::setDefault(l_saved);

        QCOMPARE(l_text, QStringLiteral("Mon Mar 2 13:04:05 2026"));
        QCOMPARE(l_back, l_time);
        QVERIFY(!Clock::FromText(QStringLiteral("Mo. März 2 13:04:05 2026")).isValid());
    }
};

QTEST_GUILESS_MAIN(TestFrameSplitter)
#include "tst_FrameSplitter.moc"
