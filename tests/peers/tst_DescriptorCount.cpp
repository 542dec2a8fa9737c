// The descriptor count alone: what a count reads, how the sockets opened and ended between counts
// move it, and that the system's reading matches the descriptors the process really holds.
#include <QScopeGuard>
#include <QtTest>

#include "peers/connections/DescriptorCount.h"
#include "tests/support/DescriptorFiller.h"

#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

class TestDescriptorCount final : public QObject
{
    Q_OBJECT

    // A count whose system reading is i_read (-1: it cannot tell), read once, then the steps: o a
    // socket opened, c one ended, k a periodic check. How many times the system was read.
    static int CountThrough(DescriptorCount& io_count, qint64 i_read, const QString& i_steps)
    {
        int l_reads = 0;
        io_count.SetReader([&l_reads, i_read]() {
            ++l_reads;
            return i_read < 0 ? std::nullopt : std::optional<qint64>(i_read);
        });
        io_count.Count();
        for (const QChar l_step : i_steps) {
            if (l_step == QLatin1Char('o'))
                io_count.Opened();
            else if (l_step == QLatin1Char('c'))
                io_count.Closed();
            else
                io_count.CountIfDue();
        }
        return l_reads;
    }

private slots:
    void MovesBetweenCounts_data()
    {
        QTest::addColumn<qint64>("read");    // what the system says at the count; -1: it cannot tell
        QTest::addColumn<QString>("steps");  // o: a socket opened, c: one ended
        QTest::addColumn<qint64>("spare");
        QTest::newRow("as read") << qint64(40) << "" << qint64(40);
        QTest::newRow("each socket opened takes one") << qint64(40) << "ooo" << qint64(37);
        QTest::newRow("each socket ended gives one back") << qint64(40) << "oooc" << qint64(38);
        QTest::newRow("never below none") << qint64(1) << "ooo" << qint64(0);
        QTest::newRow("none left, one ended") << qint64(0) << "c" << qint64(1);
        QTest::newRow("unknown stays unknown") << qint64(-1) << "oooc" << DescriptorCount::kUnknown;
    }

    void MovesBetweenCounts()
    {
        QFETCH(qint64, read);
        QFETCH(QString, steps);
        QFETCH(qint64, spare);
        DescriptorCount l_count;
        const int l_reads = CountThrough(l_count, read, steps);
        QCOMPARE(l_count.Spare(), spare);
        // Only a count asks the system.
        QCOMPARE(l_reads, 1);
    }

    void CountsWhenDue_data()
    {
        QTest::addColumn<qint64>("read");    // what the system says at each count; -1: it cannot tell
        QTest::addColumn<QString>("steps");  // o: a socket opened, c: one ended, k: a periodic check
        QTest::addColumn<int>("reads");      // counts after the first
        const QString l_far = QString(DescriptorCount::kChecksWhenFar - 1, QLatin1Char('k'));
        QTest::newRow("far: not before the last of the far checks") << qint64(1000) << l_far << 0;
        QTest::newRow("far: then once") << qint64(1000) << l_far + QStringLiteral("k") << 1;
        QTest::newRow("far: once again as many checks later")
            << qint64(1000) << l_far + QStringLiteral("k") + l_far + QStringLiteral("k") << 2;
        QTest::newRow("near: every check") << DescriptorCount::kNearSpare - 1 << "kkk" << 3;
        QTest::newRow("near by our own sockets: every check from then") << DescriptorCount::kNearSpare << "kok" << 1;
        QTest::newRow("unknown: every check") << qint64(-1) << "kk" << 2;
    }

    // Far from running out, what other parts of the program open between two readings matters less
    // than the listing's cost; near it, every check reads the system.
    void CountsWhenDue()
    {
        QFETCH(qint64, read);
        QFETCH(QString, steps);
        QFETCH(int, reads);
        DescriptorCount l_count;
        QCOMPARE(CountThrough(l_count, read, steps) - 1, reads);
    }

    // Before any count, and when the system cannot tell, every question is answered yes: a dial or an
    // accept is never held back for want of a count.
    void UnknownHasEverything()
    {
        DescriptorCount l_count;
        QVERIFY(l_count.HasSpare(1 << 30));
        l_count.SetReader([]() { return std::nullopt; });
        l_count.Count();
        QVERIFY(l_count.HasSpare(1 << 30));
    }

    // The system's reading follows what the process holds: one fewer for each descriptor opened, and
    // none, or just those freed, when the descriptors run out.
    void ReadsWhatTheProcessHolds()
    {
        const std::optional<qint64> l_before = DescriptorCount::ReadSystem();
        QVERIFY(l_before.has_value());
        std::vector<int> l_opened;
        for (int l_index = 0; l_index < 10; ++l_index)
            l_opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const std::optional<qint64> l_during = DescriptorCount::ReadSystem();
        for (int l_descriptor : l_opened)
            ::close(l_descriptor);
        QVERIFY(l_during.has_value());
        // Other threads of the test may open or close one meanwhile.
        QVERIFY2(qAbs(*l_before - 10 - *l_during) <= 2,
                 qPrintable(QStringLiteral("%1 before, %2 with ten more open").arg(*l_before).arg(*l_during)));
        {
            TestSupport::DescriptorFiller l_filler;
            QCOMPARE(DescriptorCount::ReadSystem(), std::optional<qint64>(0));
            l_filler.Release(8);
            QCOMPARE(DescriptorCount::ReadSystem(), std::optional<qint64>(8));
        }
    }

    // At the start the soft limit on descriptors goes up to the hard one, and the sizing reads the
    // result; one already at the hard limit stays.
    void RaisesTheSoftLimitToTheHardOne_data()
    {
        QTest::addColumn<bool>("below");
        QTest::newRow("below the hard limit") << true;
        QTest::newRow("at it") << false;
    }

    void RaisesTheSoftLimitToTheHardOne()
    {
        QFETCH(bool, below);
        rlimit l_saved = {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &l_saved) == 0);
        const auto l_restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &l_saved); });
        if (l_saved.rlim_max == RLIM_INFINITY || l_saved.rlim_max <= 256)
            QSKIP("The hard limit leaves no room below it for this test");
        rlimit l_lowered = l_saved;
        l_lowered.rlim_cur = below ? 256 : l_saved.rlim_max;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &l_lowered) == 0);
        QCOMPARE(DescriptorCount::RaiseLimit(), qint64(l_saved.rlim_max));
        rlimit l_now = {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &l_now) == 0);
        QCOMPARE(qint64(l_now.rlim_cur), qint64(l_saved.rlim_max));
    }
};

QTEST_GUILESS_MAIN(TestDescriptorCount)
#include "tst_DescriptorCount.moc"
