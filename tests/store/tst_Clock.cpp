#include <QtTest>

#include "store/base/Clock.h"

#include <ctime>

// The program's clock reads UTC; the stamps it writes into the store stay local wall-clock text.
class TestClock final : public QObject
{
    Q_OBJECT

private slots:
    // A zone given by rule, so that no zone file need be installed: one hour ahead of UTC in winter,
    // two in summer, changing at 01:00 UTC on the last Sundays of March and October.
    void initTestCase()
    {
        m_savedZone = qgetenv("TZ");
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }

    void cleanupTestCase()
    {
        if (m_savedZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_savedZone);
        tzset();
    }

    void StampsAreLocalWallClockText_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        const QDateTime l_winter(QDate(2026, 1, 15), QTime(12, 0, 5), Qt::UTC);
        QTest::newRow("winter, UTC") << l_winter << "Thu Jan 15 13:00:05 2026";
        QTest::newRow("winter, local") << l_winter.toLocalTime() << "Thu Jan 15 13:00:05 2026";
        QTest::newRow("winter, other offset") << l_winter.toOffsetFromUtc(-5 * 3600) << "Thu Jan 15 13:00:05 2026";
        // Each side of the change to summer time, a minute apart.
        QTest::newRow("before summer time")
            << QDateTime(QDate(2026, 3, 29), QTime(0, 59, 59), Qt::UTC) << "Sun Mar 29 01:59:59 2026";
        QTest::newRow("summer time") << QDateTime(QDate(2026, 3, 29), QTime(1, 0, 0), Qt::UTC)
                                     << "Sun Mar 29 03:00:00 2026";
        QTest::newRow("back before summer time")
            << QDateTime(QDate(2026, 3, 29), QTime(0, 30, 0), Qt::UTC) << "Sun Mar 29 01:30:00 2026";
        QTest::newRow("summer, UTC") << QDateTime(QDate(2026, 7, 1), QTime(22, 30, 0), Qt::UTC)
                                     << "Thu Jul 2 00:30:00 2026";
        QTest::newRow("invalid") << QDateTime() << "";
        // An invalid time in UTC or at an offset is no time either: it has no local reading.
        QTest::newRow("invalid, UTC") << QDateTime(QDate(), QTime(), Qt::UTC) << "";
        QTest::newRow("invalid date, UTC") << QDateTime(QDate(2026, 2, 30), QTime(12, 0), Qt::UTC) << "";
        QTest::newRow("invalid, other offset") << QDateTime(QDate(), QTime(), Qt::OffsetFromUTC, 3600) << "";
    }

    // Rows run in order through the same thread's kept offset: a change of zone offset between two
    // stamps is never missed.
    void StampsAreLocalWallClockText()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(Clock::ToText(time), text);
        if (time.isValid())
            QCOMPARE(Clock::FromText(text), time);
    }

    void TheSystemsTimeReadsBackFromItsStamp()
    {
        const QDateTime l_now = Clock::Now();
        const QDateTime l_back = Clock::FromText(Clock::ToText(l_now));
        QVERIFY(l_back.isValid());
        const qint64 l_lag = l_back.msecsTo(l_now);
        QVERIFY2(l_lag >= 0 && l_lag < 1000, qPrintable(QString::number(l_lag)));
        QCOMPARE(Clock::ToText(l_now), Clock::ToText(l_now.toLocalTime()));
    }

private:
    QByteArray m_savedZone;
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_Clock.moc"
