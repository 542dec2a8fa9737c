/*
 * Plays series of connection counts and byte totals through Check() and compares which checks give
 * memory back. The data function holds one series per row, and the test passes it on through
 * callbacks, so no real connection or allocator takes part. The rows expect a return when a
 * crowd's count falls to a quarter of its high or less, or when a crowd's bytes have ended since
 * the last return, and it is repeated for up to three checks.
 */
#include <QtTest>

#include "shell/CrowdMemoryReturn.h"

// When the peer connections say a crowd has gone, by their count or by what the ended ones held, and
// so memory is given back.
class TestCrowdMemoryReturn final : public QObject
{
    Q_OBJECT

private slots:
    void ReturnsOnlyAfterACrowdHasGone_data()
    {
        // The connections and the ended connections' bytes at each check (no bytes: none ended), and
        // the checks that give memory back ('r'). The bytes are read once as the checks begin.
        QTest::addColumn<QList<int>>("connections");
        QTest::addColumn<QList<qint64>>("endedBytes");
        QTest::addColumn<QString>("returns");
        const int l_crowd = CrowdMemoryReturn::kCrowdConnections;
        const qint64 l_bytes = CrowdMemoryReturn::kCrowdBytes;
        QTest::newRow("never a crowd") << QList<int>{0, 5, 40, 10, 0, 0} << QList<qint64>() << QStringLiteral("......");
        // 20 is below 125, a quarter of 500, so three checks give back. The high is then
        // forgotten, and the 20 that stay cause nothing more.
        QTest::newRow("a crowd comes and goes")
            << QList<int>{0, 500, 500, 20, 20, 20, 20, 20} << QList<qint64>() << QStringLiteral("...rrr..");
        // 300 is more than a quarter of 600, but 140 is under 150, so the third check is the first
        // to give back.
        QTest::newRow("the crowd goes over several checks")
            << QList<int>{600, 300, 140, 100, 100, 100} << QList<qint64>() << QStringLiteral("..rrr.");
        QTest::newRow("fewer left than a crowd")
            << QList<int>{l_crowd - 1, 0, 0} << QList<qint64>() << QStringLiteral("...");
        QTest::newRow("exactly a crowd left") << QList<int>{l_crowd, 0} << QList<qint64>() << QStringLiteral(".r");
        QTest::newRow("exactly a quarter of the high stays")
            << QList<int>{4 * l_crowd, l_crowd} << QList<qint64>() << QStringLiteral(".r");
        QTest::newRow("a quarter and one stay")
            << QList<int>{4 * l_crowd, l_crowd + 1} << QList<qint64>() << QStringLiteral("..");
        QTest::newRow("many left, but many stay")
            << QList<int>{1000, 300, 300, 300} << QList<qint64>() << QStringLiteral("....");
        // The first crowd is done with after its three returns, so the second rise to 400 counts
        // afresh.
        QTest::newRow("a second crowd") << QList<int>{400, 10, 10, 10, 10, 400, 0, 0, 0, 0} << QList<qint64>()
                                        << QStringLiteral(".rrr..rrr.");
        // 64 half-sent handshakes of long names are far fewer than a crowd, and held 22 MB.
        QTest::newRow("a few connections that held a crowd's bytes")
            << QList<int>{64, 64, 0, 0, 0, 0} << QList<qint64>{0, 0, l_bytes, l_bytes, l_bytes, l_bytes}
            << QStringLiteral("..rrr.");
        QTest::newRow("a byte short of a crowd's, then a crowd's")
            << QList<int>{8, 0, 0, 8, 0} << QList<qint64>{0, l_bytes - 1, l_bytes - 1, l_bytes - 1, l_bytes}
            << QStringLiteral("....r");
        // Counting starts again at l_bytes after the first returns: 2 * l_bytes - 1 is one byte
        // short of another crowd's, 2 * l_bytes is enough.
        QTest::newRow("bytes count from the last return")
            << QList<int>{0, 0, 0, 0, 0, 0} << QList<qint64>{0, l_bytes, l_bytes, l_bytes, 2 * l_bytes - 1, 2 * l_bytes}
            << QStringLiteral(".rrr.r");
        // The first total is the base, so only one byte has been added by the last check.
        QTest::newRow("bytes ended before the checks began")
            << QList<int>{0, 0, 0} << QList<qint64>{10 * l_bytes, 10 * l_bytes, 10 * l_bytes + 1}
            << QStringLiteral("...");
        // A return caused by the count moves the base for the bytes too: the last total is just
        // one byte above the l_bytes - 1 seen at the returns.
        QTest::newRow("a crowd by its count while bytes add up")
            << QList<int>{500, 0, 0, 0, 0} << QList<qint64>{0, l_bytes - 1, l_bytes - 1, l_bytes - 1, l_bytes}
            << QStringLiteral(".rrr.");
    }

    void ReturnsOnlyAfterACrowdHasGone()
    {
        QFETCH(QList<int>, connections);
        QFETCH(QList<qint64>, endedBytes);
        QFETCH(QString, returns);
        int l_now = 0;
        // Set before the object is built, which reads its base then. For a row without bytes
        // value() gives 0, where at() would be out of range.
        qint64 l_ended = endedBytes.value(0);
        int l_returned = 0;
        CrowdMemoryReturn l_return([&]() { return l_now; }, [&]() { return l_ended; }, [&]() { ++l_returned; });
        QString l_seen;
        for (int l_check = 0; l_check < connections.size(); ++l_check) {
            l_now = connections.at(l_check);
            l_ended = endedBytes.value(l_check);
            const int l_before = l_returned;
            const bool l_gave = l_return.Check();
            // The result and the callback must agree: one call when Check() says it gave memory
            // back, none otherwise.
            QCOMPARE(l_returned - l_before, l_gave ? 1 : 0);
            l_seen += l_gave ? QLatin1Char('r') : QLatin1Char('.');
        }
        QCOMPARE(l_seen, returns);
    }
};

QTEST_GUILESS_MAIN(TestCrowdMemoryReturn)
#include "tst_CrowdMemoryReturn.moc"
