// The chat log lines held while their files refuse them: tried a few files a turn, going on where
// the turn before stopped, and bounded in bytes down to a single record.
#include <QtTest>

#include "ui/chat/ChatLogBacklog.h"

#include <set>

class TestChatLogBacklog final : public QObject
{
    Q_OBJECT

private slots:
    // Four files that keep refusing use up a turn of four tries; the files after them are written
    // in the next turn, not starved by the same four refusals each time.
    void ATurnGoesOnWhereTheLastStopped()
    {
        ChatLogBacklog l_backlog;
        const QStringList l_refusing{"a", "b", "c", "d"};
        for (const QString& l_path : l_refusing)
            l_backlog.Hold(l_path, "refused\n");
        l_backlog.Hold("e", "line\n");
        l_backlog.Hold("f", "line\n");
        std::set<QString> l_written;
        const ChatLogBacklog::Writer l_writer = [&](const QString& i_path, const QByteArray&, QString& o_reason) {
            if (l_refusing.contains(i_path)) {
                o_reason = QStringLiteral("No space left on device");
                return false;
            }
            l_written.insert(i_path);
            return true;
        };

        bool l_roundEnded = true;
        ChatLogBacklog::Outcome l_first = l_backlog.WriteSome(l_writer, 4, 4, l_roundEnded);
        QCOMPARE(int(l_first.m_refused.size()), 4);
        QCOMPARE(l_first.m_written, 0);
        QVERIFY(!l_roundEnded);

        ChatLogBacklog::Outcome l_second = l_backlog.WriteSome(l_writer, 4, 4, l_roundEnded);
        QCOMPARE(l_written, (std::set<QString>{"e", "f"}));
        QCOMPARE(l_second.m_written, 2);
        QVERIFY(l_roundEnded);
        QCOMPARE(l_backlog.HeldRecords(), 4);
        // The next round starts over at the first file.
        ChatLogBacklog::Outcome l_third = l_backlog.WriteSome(l_writer, 4, 4, l_roundEnded);
        QVERIFY(l_third.m_refused.count("a") == 1);
    }

    // Past the byte bound the oldest records go until the rest fits, down to the newest alone: a
    // record the size of most of the bound leaves no room for another beside it.
    void TheByteBoundKeepsOneRecordWhereOneFits_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<qint64>("recordBytes");
        QTest::addColumn<int>("held");
        const qint64 l_bound = ChatLogBacklog::kMaxHeldBytes;
        QTest::newRow("two that fit together") << 2 << l_bound / 2 << 2;
        QTest::newRow("two that do not") << 2 << l_bound / 2 + 1 << 1;
        QTest::newRow("three large") << 3 << l_bound * 3 / 4 << 1;
        QTest::newRow("one larger than the bound") << 1 << l_bound + 1 << 1;
    }

    void TheByteBoundKeepsOneRecordWhereOneFits()
    {
        QFETCH(int, records);
        QFETCH(qint64, recordBytes);
        QFETCH(int, held);
        ChatLogBacklog l_backlog;
        for (int l_index = 0; l_index < records; ++l_index)
            l_backlog.Hold("room", QByteArray(int(recordBytes - 1), char('a' + l_index)) + '\n');
        QCOMPARE(l_backlog.HeldRecords(), held);
        // What is kept is the newest.
        QByteArray l_kept;
        ChatLogBacklog::Outcome l_outcome =
            l_backlog.WriteHeld([&](const QString&, const QByteArray& i_record, QString&) {
                l_kept = i_record;
                return true;
            });
        QCOMPARE(l_kept.at(0), char('a' + records - 1));
        QCOMPARE(l_outcome.m_emptied["room"], records - held);
    }
};

QTEST_GUILESS_MAIN(TestChatLogBacklog)
#include "tst_ChatLogBacklog.moc"
