#include <QtTest>

#include "store/LogThrottle.h"
#include "tests/support/TestSeeds.h"

#include <QRandomGenerator>

#include <algorithm>
#include <map>
#include <tuple>

namespace {

constexpr int kLines = 2;
constexpr qint64 kInterval = 1000;
// An area bound that the rows of one cause never reach.
constexpr int kWideArea = 100;

struct Step
{
    // The line's text (its cause is its opening), or empty for a look at the clock alone.
    QString m_text;
    qint64 m_atMs = 0;
    QString m_area = QStringLiteral("Peer Messenger");
};
using Steps = QList<Step>;

// What must come of the lines, kept as plainly as it can be said: a cause writes its first line of an
// interval, and further ones while it has written fewer than its bound and its area fewer than the
// area's; an interval's end says what each cause left out.
class ThrottleModel
{
public:
    using Cause = std::tuple<QString, int, QString>;

    ThrottleModel(int i_lines, qint64 i_intervalMs, int i_areaLines)
        : m_lines(i_lines)
        , m_intervalMs(i_intervalMs)
        , m_areaLines(i_areaLines)
    {}

    bool Admit(const QString& i_area, int i_level, const QString& i_text, qint64 i_nowMs)
    {
        const Cause l_key{i_area, i_level, i_text.left(LogThrottle::kCauseCharacters)};
        if (m_causes.count(l_key) == 0)
            m_causes[l_key] = {i_nowMs, 0, 0};
        Interval& l_cause = m_causes[l_key];
        if (l_cause.m_written == 0) {
            // A cause's first line is not the area's to refuse, nor counted against it.
            ++l_cause.m_written;
            return true;
        }
        if (l_cause.m_written < m_lines) {
            // An area's interval begins with the first line it counts.
            if (m_areas.count(i_area) == 0 || m_areas[i_area].m_startMs + m_intervalMs <= i_nowMs)
                m_areas[i_area] = {i_nowMs, 0, 0};
            Interval& l_area = m_areas[i_area];
            if (l_area.m_written < m_areaLines) {
                ++l_area.m_written;
                ++l_cause.m_written;
                return true;
            }
        }
        ++l_cause.m_leftOut;
        return false;
    }

    // What the ended intervals left out, as "area|level|opening|count", sorted.
    QStringList Due(qint64 i_nowMs)
    {
        QStringList l_due;
        for (auto l_cause = m_causes.begin(); l_cause != m_causes.end();) {
            if (l_cause->second.m_startMs + m_intervalMs > i_nowMs) {
                ++l_cause;
                continue;
            }
            if (l_cause->second.m_leftOut > 0)
                l_due << QStringLiteral("%1|%2|%3|%4")
                             .arg(std::get<0>(l_cause->first))
                             .arg(std::get<1>(l_cause->first))
                             .arg(std::get<2>(l_cause->first))
                             .arg(l_cause->second.m_leftOut);
            l_cause = m_causes.erase(l_cause);
        }
        l_due.sort();
        return l_due;
    }

    qint64 DueAt() const
    {
        qint64 l_next = -1;
        for (const auto& l_cause : m_causes)
            if (l_cause.second.m_leftOut > 0 && (l_next < 0 || l_cause.second.m_startMs + m_intervalMs < l_next))
                l_next = l_cause.second.m_startMs + m_intervalMs;
        return l_next;
    }

private:
    struct Interval
    {
        qint64 m_startMs = 0;
        int m_written = 0;
        qint64 m_leftOut = 0;
    };

    int m_lines = 0;
    qint64 m_intervalMs = 0;
    int m_areaLines = 0;
    std::map<Cause, Interval> m_causes;
    std::map<QString, Interval> m_areas;
};

QStringList DueAsText(const std::vector<LogThrottle::LeftOut>& i_due)
{
    QStringList l_due;
    for (const LogThrottle::LeftOut& l_cause : i_due)
        l_due << QStringLiteral("%1|%2|%3|%4")
                     .arg(l_cause.m_area)
                     .arg(l_cause.m_level)
                     .arg(l_cause.m_opening)
                     .arg(l_cause.m_count);
    l_due.sort();
    return l_due;
}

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
        QTest::addColumn<int>("areaLines");
        const QString l_crowd = QStringLiteral("Queue upload requested by stranger%1 for file x");

        QTest::newRow("a few lines all go") << Steps{{"a", 0}, {"a", 10}} << "11" << QStringList() << kWideArea;
        QTest::newRow("beyond the bound counted, said once at the interval's end")
            << Steps{{"a", 0}, {"a", 1}, {"a", 2}, {"a", 3}, {"", 999}, {"", 1000}, {"", 5000}} << "1100"
            << QStringList{"2 more lines beginning \"a\" left out"} << kWideArea;
        QTest::newRow("names after the opening words are one cause")
            << Steps{{l_crowd.arg(1), 0}, {l_crowd.arg(2), 1}, {l_crowd.arg(3), 2}, {"", 1000}} << "110"
            << QStringList{"1 more lines beginning \"Queue upload requested b\" left out"} << kWideArea;
        QTest::newRow("causes counted apart")
            << Steps{{"a", 0}, {"b", 0}, {"a", 1}, {"b", 1}, {"a", 2}, {"", 1000}} << "11110"
            << QStringList{"1 more lines beginning \"a\" left out"} << kWideArea;
        QTest::newRow("a new interval writes again")
            << Steps{{"a", 0}, {"a", 1}, {"a", 2}, {"a", 1000}, {"a", 1001}, {"a", 1002}, {"", 2000}} << "110110"
            << QStringList{"1 more lines beginning \"a\" left out", "1 more lines beginning \"a\" left out"}
            << kWideArea;
        QTest::newRow("an interval that left nothing out says nothing")
            << Steps{{"a", 0}, {"", 1000}, {"a", 1000}, {"", 3000}} << "11" << QStringList() << kWideArea;

        // An area writes three lines beyond its causes' first.
        const int l_area = 3;
        QTest::newRow("causes of one area share its bound beyond their first lines")
            << Steps{{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"", 1000}}
            << "11111110" << QStringList{"1 more lines beginning \"d\" left out"} << l_area;
        QTest::newRow("a crowd of new causes still writes each one's first line")
            << Steps{{"a", 0}, {"a", 1}, {"b", 2}, {"b", 3}, {"c", 4},
                     {"c", 5}, {"d", 6}, {"d", 7}, {"e", 8}, {"", 2000}}
            << "111111101" << QStringList{"1 more lines beginning \"d\" left out"} << l_area;
        QTest::newRow("areas are bounded apart")
            << Steps{{"a", 0},           {"a", 1},           {"b", 2}, {"b", 3}, {"c", 4, "Search"}, {"c", 5, "Search"},
                     {"d", 6, "Search"}, {"d", 7, "Search"}, {"e", 8}, {"e", 9}, {"", 2000}}
            << "1111111110" << QStringList{"1 more lines beginning \"e\" left out"} << 2;
        QTest::newRow("an area's next interval writes again")
            << Steps{{"a", 0}, {"a", 0}, {"b", 0},   {"b", 0},    {"c", 0},    {"c", 0},
                     {"d", 0}, {"d", 0}, {"", 1000}, {"d", 1000}, {"d", 1001}, {"", 2000}}
            << "1111111011" << QStringList{"1 more lines beginning \"d\" left out"} << l_area;
    }

    void Throttles()
    {
        QFETCH(Steps, steps);
        QFETCH(QString, written);
        QFETCH(QStringList, leftOut);
        QFETCH(int, areaLines);
        LogThrottle l_throttle(kLines, kInterval, areaLines);
        QString l_written;
        QStringList l_leftOut;
        for (const Step& l_step : steps) {
            for (const LogThrottle::LeftOut& l_cause : l_throttle.Due(l_step.m_atMs))
                l_leftOut << LogThrottle::LeftOutLine(l_cause);
            if (!l_step.m_text.isEmpty())
                l_written += l_throttle.Admit(l_step.m_area, 2, l_step.m_text, l_step.m_atMs) ? '1' : '0';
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

    // Lines of a few areas, levels and openings at random times, against the model: each line is
    // written or left out as it says, each ended interval says what it left out, and the next end
    // with lines left out is the same.
    void RandomLinesAgreeWithAModel_data() { AddSeedRows(24); }

    void RandomLinesAgreeWithAModel()
    {
        QFETCH(quint32, seed);
        QRandomGenerator l_random(seed);
        const int l_lines = 1 + int(l_random.bounded(4));
        const int l_areaLines = 1 + int(l_random.bounded(6));
        LogThrottle l_throttle(l_lines, kInterval, l_areaLines);
        ThrottleModel l_model(l_lines, kInterval, l_areaLines);
        const QStringList l_areas{"Search", "Peer Messenger"};
        const QStringList l_openings{"a", "b", "c", "d", "e", QString(30, 'x') + "1", QString(30, 'x') + "2"};
        qint64 l_now = 0;
        for (int l_step = 0; l_step < 3000; ++l_step) {
            // Mostly close together, now and then an interval or more apart.
            l_now += l_random.bounded(10) == 0 ? qint64(l_random.bounded(2500)) : qint64(l_random.bounded(30));
            QCOMPARE(DueAsText(l_throttle.Due(l_now)), l_model.Due(l_now));
            const QString l_area = l_areas.at(int(l_random.bounded(l_areas.size())));
            const int l_level = 1 + int(l_random.bounded(2));
            const QString l_text = l_openings.at(int(l_random.bounded(l_openings.size())));
            QCOMPARE(l_throttle.Admit(l_area, l_level, l_text, l_now), l_model.Admit(l_area, l_level, l_text, l_now));
            QCOMPARE(l_throttle.DueAt(), l_model.DueAt());
        }
        l_now += 10 * kInterval;
        QCOMPARE(DueAsText(l_throttle.Due(l_now)), l_model.Due(l_now));
        QCOMPARE(l_throttle.DueAt(), qint64(-1));
    }
};

QTEST_GUILESS_MAIN(TestLogThrottle)
#include "tst_LogThrottle.moc"
