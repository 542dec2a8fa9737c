/*
 * Plays a day of server traffic to a ServerSilenceWatch in a few calls and counts the signals it
 * sends back. The interval slot is invoked by name, so no test waits for the 60000 ms the watch is
 * built with. A watch must be started first; then bytes heard and intervals passed decide between
 * nothing, a probe and giving up. The remaining test checks how the interval length is read from
 * the environment.
 */
#include <QSignalSpy>
#include <QtTest>

#include "server/ServerSilenceWatch.h"

// When a quiet server is probed and when it counts as gone, driven interval by interval.
class TestServerSilenceWatch final : public QObject
{
    Q_OBJECT

private slots:
    void ProbesAndGivesUp_data()
    {
        // h: a byte from the server; t: an interval passes.
        QTest::addColumn<QString>("events");
        QTest::addColumn<int>("probes");
        QTest::addColumn<bool>("gone");
        QTest::newRow("heard in every interval") << "ht ht ht ht" << 0 << false;
        QTest::newRow("quiet from the start") << "tt" << 1 << true;
        QTest::newRow("one quiet interval") << "t" << 1 << false;
        // The first interval had traffic and costs nothing, the second is quiet and sends the
        // probe, the third is quiet too and ends the watch.
        QTest::newRow("quiet after a busy interval") << "ht t t" << 1 << true;
        QTest::newRow("the probe answered") << "t ht t" << 2 << false;
        QTest::newRow("answered once, then quiet") << "t ht t t" << 2 << true;
    }

    void ProbesAndGivesUp()
    {
        QFETCH(QString, events);
        QFETCH(int, probes);
        QFETCH(bool, gone);
        ServerSilenceWatch l_watch(60000);
        QSignalSpy l_probes(&l_watch, &ServerSilenceWatch::ProbeDue);
        QSignalSpy l_silent(&l_watch, &ServerSilenceWatch::Silent);
        l_watch.Start();
        // Spaces in a row only group the events for the reader; they match neither branch.
        for (const QChar l_event : events) {
            if (l_event == 'h')
                l_watch.OnHeard();
            else if (l_event == 't')
                QVERIFY(QMetaObject::invokeMethod(&l_watch, "OnInterval"));
        }
        QCOMPARE(l_probes.count(), probes);
        QCOMPARE(l_silent.count(), gone ? 1 : 0);
        // Gone once is enough: the watch waits for the next login.
        QCOMPARE(l_watch.IsWatching(), !gone);
    }

    void StartForgetsTheLastConnection()
    {
        ServerSilenceWatch l_watch(60000);
        QSignalSpy l_silent(&l_watch, &ServerSilenceWatch::Silent);
        l_watch.Start();
        QVERIFY(QMetaObject::invokeMethod(&l_watch, "OnInterval"));  // the probe of the old connection
        // Without a reset in this pair of calls, the next quiet interval would be the second in a
        // row and would report silence.
        l_watch.Stop();
        l_watch.Start();
        QVERIFY(QMetaObject::invokeMethod(&l_watch, "OnInterval"));
        QCOMPARE(l_silent.count(), 0);
    }

    void IntervalFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<int>("interval");
        QTest::newRow("unset") << QByteArray() << int(ServerSilenceWatch::kDefaultIntervalMs);
        QTest::newRow("given") << QByteArray("750") << 750;
        QTest::newRow("zero") << QByteArray("0") << int(ServerSilenceWatch::kDefaultIntervalMs);
        QTest::newRow("negative") << QByteArray("-5") << int(ServerSilenceWatch::kDefaultIntervalMs);
        QTest::newRow("not a number") << QByteArray("soon") << int(ServerSilenceWatch::kDefaultIntervalMs);
    }

    void IntervalFromTheEnvironment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(int, interval);
        // A null array stands for an unset variable, which qputenv could not express.
        if (variable.isNull())
            qunsetenv(ServerSilenceWatch::kIntervalVariable);
        else
            qputenv(ServerSilenceWatch::kIntervalVariable, variable);
        QCOMPARE(ServerSilenceWatch::IntervalFromEnvironment(), interval);
        qunsetenv(ServerSilenceWatch::kIntervalVariable);
    }
};

QTEST_GUILESS_MAIN(TestServerSilenceWatch)
#include "tst_ServerSilenceWatch.moc"
