#include <QtTest>

#include "peers/admission/ReportThrottle.h"

namespace {

constexpr qint64 kInterval = 3000;

// Each step: 'c' a change or 't' a look at the clock, at its time.
using Steps = QList<QPair<char, qint64>>;

}

// Each step is a change ('c' at its time) or a look at the clock ('t' at its time); the letters say
// which of them report: '1' reported, '0' held.
class TestReportThrottle final : public QObject
{
    Q_OBJECT

private slots:
    void Reports_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QString>("reports");

        QTest::newRow("first change at once") << Steps{{'c', 0}} << "1";
        QTest::newRow("a burst: first at once, the rest once at the interval's end")
            << Steps{{'c', 0}, {'c', 10}, {'c', 20}, {'c', 2999}, {'t', 2999}, {'t', 3000}, {'t', 3001}} << "1000010";
        QTest::newRow("changes a whole interval apart each go at once")
            << Steps{{'c', 0}, {'c', 3000}, {'c', 6000}} << "111";
        QTest::newRow("no change waiting, nothing due") << Steps{{'c', 0}, {'t', 5000}} << "10";
        QTest::newRow("the interval counts from the deferred report")
            << Steps{{'c', 0}, {'c', 100}, {'t', 3500}, {'c', 4000}, {'t', 6499}, {'t', 6500}} << "101001";
    }

    void Reports()
    {
        QFETCH(Steps, steps);
        QFETCH(QString, reports);
        ReportThrottle l_throttle(kInterval);
        QString l_seen;
        for (const auto& l_step : steps) {
            const bool l_reported =
                l_step.first == 'c' ? l_throttle.Change(l_step.second) : l_throttle.Due(l_step.second);
            l_seen += l_reported ? '1' : '0';
        }
        QCOMPARE(l_seen, reports);
    }

    void DueAtNamesTheIntervalsEnd()
    {
        ReportThrottle l_throttle(kInterval);
        QCOMPARE(l_throttle.DueAt(), qint64(-1));
        QVERIFY(l_throttle.Change(1000));
        QCOMPARE(l_throttle.DueAt(), qint64(-1));
        QVERIFY(!l_throttle.Change(1500));
        QCOMPARE(l_throttle.DueAt(), qint64(4000));
        QVERIFY(l_throttle.Due(4000));
        QCOMPARE(l_throttle.DueAt(), qint64(-1));
    }
};

QTEST_GUILESS_MAIN(TestReportThrottle)
#include "tst_ReportThrottle.moc"
