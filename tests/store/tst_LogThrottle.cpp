#include <QtTest>

#include "store/LogThrottle.h"

namespace {

constexpr int kLines = 2;
constexpr qint64 kInterval = 1000;

struct Step
{
    // The line's text (its cause is its opening), or empty for a look at the clock alone.
    QString m_text;
    qint64 m_atMs = 0;
};
using Steps = QList<Step>;

}

Q_DECLARE_METATYPE(Step)

// Each step logs a line at its time (or only looks at the clock); the letters say which lines were
// written ('1') or left out ('0'), and the left-out lines say what each cause left out, in order.
class TestLogThrottle final : public QObject
{
    Q_OBJECT

private slots:
    void Throttles_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QStringList>("leftOut");
        const QString l_crowd = QStringLiteral("Queue upload requested by stranger%1 for file x");

        QTest::newRow("a few lines all go") << Steps{{"a", 0}, {"a", 10}} << "11" << QStringList();
        QTest::newRow("beyond the bound counted, said once at the interval's end")
            << Steps{{"a", 0}, {"a", 1}, {"a", 2}, {"a", 3}, {"", 999}, {"", 1000}, {"", 5000}} << "1100"
            << QStringList{"2 more lines beginning \"a\" left out"};
        QTest::newRow("names after the opening words are one cause")
            << Steps{{l_crowd.arg(1), 0}, {l_crowd.arg(2), 1}, {l_crowd.arg(3), 2}, {"", 1000}} << "110"
            << QStringList{"1 more lines beginning \"Queue upload requested b\" left out"};
        QTest::newRow("causes counted apart") << Steps{{"a", 0}, {"b", 0}, {"a", 1}, {"b", 1}, {"a", 2}, {"", 1000}}
                                              << "11110" << QStringList{"1 more lines beginning \"a\" left out"};
        QTest::newRow("a new interval writes again")
            << Steps{{"a", 0}, {"a", 1}, {"a", 2}, {"a", 1000}, {"a", 1001}, {"a", 1002}, {"", 2000}} << "110110"
            << QStringList{"1 more lines beginning \"a\" left out", "1 more lines beginning \"a\" left out"};
        QTest::newRow("an interval that left nothing out says nothing")
            << Steps{{"a", 0}, {"", 1000}, {"a", 1000}, {"", 3000}} << "11" << QStringList();
    }

    void Throttles()
    {
        QFETCH(Steps, steps);
        QFETCH(QString, written);
        QFETCH(QStringList, leftOut);
        LogThrottle l_throttle(kLines, kInterval);
        QString l_written;
        QStringList l_leftOut;
        for (const Step& l_step : steps) {
            for (const LogThrottle::LeftOut& l_cause : l_throttle.Due(l_step.m_atMs))
                l_leftOut << LogThrottle::LeftOutLine(l_cause);
            if (!l_step.m_text.isEmpty())
                l_written += l_throttle.Admit("Peer Messenger", 2, l_step.m_text, l_step.m_atMs) ? '1' : '0';
        }
        QCOMPARE(l_written, written);
        QCOMPARE(l_leftOut, leftOut);
        QCOMPARE(l_throttle.DueAt(), qint64(-1));
    }

    void AreaAndLevelAreParts()
    {
        LogThrottle l_throttle(1, kInterval);
        QVERIFY(l_throttle.Admit("Search", 1, "line", 0));
        QVERIFY(l_throttle.Admit("Search", 2, "line", 0));
        QVERIFY(l_throttle.Admit("Transfer Queue", 1, "line", 0));
        QVERIFY(!l_throttle.Admit("Search", 1, "line", 0));
        QCOMPARE(l_throttle.DueAt(), kInterval);
        const std::vector<LogThrottle::LeftOut> l_due = l_throttle.Due(kInterval);
        QCOMPARE(int(l_due.size()), 1);
        QCOMPARE(l_due.front().m_area, QString("Search"));
        QCOMPARE(l_due.front().m_level, 1);
    }

    // Lines whose openings all differ cannot make it follow causes without end: past the bound they
    // share one cause.
    void CausesAreBounded()
    {
        LogThrottle l_throttle(1, kInterval);
        int l_written = 0;
        for (int l_line = 0; l_line < 10 * LogThrottle::kMaxCauses; ++l_line)
            l_written += l_throttle.Admit("Search", 1, QString::number(l_line), 0) ? 1 : 0;
        // Each cause its line, the shared one too.
        QCOMPARE(l_written, LogThrottle::kMaxCauses + 1);
        const std::vector<LogThrottle::LeftOut> l_due = l_throttle.Due(kInterval);
        QCOMPARE(int(l_due.size()), 1);
        const int l_leftOut = 9 * LogThrottle::kMaxCauses - 1;
        QCOMPARE(l_due.front().m_count, qint64(l_leftOut));
        QCOMPARE(LogThrottle::LeftOutLine(l_due.front()),
                 QStringLiteral("%1 more lines of other causes left out").arg(l_leftOut));
    }
};

QTEST_GUILESS_MAIN(TestLogThrottle)
#include "tst_LogThrottle.moc"
