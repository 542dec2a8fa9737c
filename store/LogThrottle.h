#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <map>
#include <set>
#include <utility>
#include <vector>

// Bounds the lines one cause may write in an interval: the first few go out, the rest are only
// counted, and once the interval ends one line says how many were left out. A crowd of strangers
// makes the same few lines thousands of times a second, and writing each (a view, a file, a record)
// would cost the window seconds. A line's cause is its area, its level and its opening characters:
// the lines of one call differ in the names and numbers they carry, which most put after their
// opening words. Beyond its first line, a cause also shares a bound with the other causes of its area:
// a crowd whose names open its lines makes each name a cause, and each cause's share would add up to
// more than the window lays out. A line left out by either bound counts in its cause's line. Times are
// milliseconds on any one clock.
class LogThrottle final
{
public:
    static constexpr int kLinesPerInterval = 20;
    static constexpr qint64 kIntervalMs = 1000;
    static constexpr int kCauseCharacters = 24;
    // Causes followed at once; lines of further causes share one per area and level until some end.
    static constexpr int kMaxCauses = 64;
    // Lines an area writes in an interval beyond the first line of each cause.
    static constexpr int kAreaLinesPerInterval = 100;

    struct LeftOut
    {
        QString m_area;
        int m_level = 0;
        // The cause's opening characters, as its first line had them.
        QString m_opening;
        qint64 m_count = 0;
    };

    explicit LogThrottle(int i_linesPerInterval = kLinesPerInterval, qint64 i_intervalMs = kIntervalMs,
                         int i_areaLinesPerInterval = kAreaLinesPerInterval)
        : m_linesPerInterval(i_linesPerInterval)
        , m_intervalMs(i_intervalMs)
        , m_areaLinesPerInterval(i_areaLinesPerInterval)
    {}

    // The line at i_nowMs: true when it is to be written, false when it is only counted. Due(i_nowMs)
    // comes first, so that an interval that ended has said what it left out.
    bool Admit(const QString& i_area, int i_level, const QString& i_text, qint64 i_nowMs);
    // The causes whose interval has ended by i_nowMs with lines left out, each once; forgets them.
    std::vector<LeftOut> Due(qint64 i_nowMs);
    // When the next interval with lines left out ends; -1 when none has any.
    qint64 DueAt() const;
    // The line that says what a cause left out.
    static QString LeftOutLine(const LeftOut& i_leftOut);

private:
    // A cause's area, level and opening; the shared cause of an area and level past the bound has
    // no opening.
    struct CauseKey
    {
        QString m_area;
        int m_level = 0;
        bool m_shared = false;
        QString m_opening;
    };
    struct CauseView
    {
        QStringView m_area;
        int m_level = 0;
        bool m_shared = false;
        QStringView m_opening;
    };
    // Orders keys and finds a line's cause through views of its texts, so that a line that is only
    // counted copies nothing.
    struct CauseOrder
    {
        using is_transparent = void;
        static CauseView Of(const CauseKey& i_key)
        {
            return {i_key.m_area, i_key.m_level, i_key.m_shared, i_key.m_opening};
        }
        static CauseView Of(const CauseView& i_view) { return i_view; }
        template <typename One, typename Other>
        bool operator()(const One& i_one, const Other& i_other) const
        {
            return Less(Of(i_one), Of(i_other));
        }
        static bool Less(const CauseView& i_one, const CauseView& i_other);
    };
    struct Cause
    {
        qint64 m_endMs = 0;
        int m_written = 0;
        qint64 m_leftOut = 0;
    };
    struct Area
    {
        qint64 m_endMs = 0;
        int m_written = 0;
    };
    // The end of a cause's interval and its key, which lives in m_causes as long as the end is held.
    using End = std::pair<qint64, const CauseKey*>;
    struct EndOrder
    {
        bool operator()(const End& i_one, const End& i_other) const
        {
            if (i_one.first != i_other.first)
                return i_one.first < i_other.first;
            return CauseOrder()(*i_one.second, *i_other.second);
        }
    };
    using Causes = std::map<CauseKey, Cause, CauseOrder>;

    // Forgets the cause and its ends.
    void Forget(Causes::iterator i_cause);
    // Counts a line beyond its cause's first against the area's bound; false when that is reached.
    bool TakeAreaLine(const QString& i_area, qint64 i_nowMs);

    int m_linesPerInterval = 0;
    qint64 m_intervalMs = 0;
    int m_areaLinesPerInterval = 0;
    Causes m_causes;
    // One per area ever written: areas are the program's own names, never a stranger's.
    std::map<QString, Area> m_areas;
    // Every followed cause by the end of its interval, so that Due walks only those that ended.
    std::set<End, EndOrder> m_ends;
    // Those with lines left out, by the end of their interval.
    std::set<End, EndOrder> m_leftOutEnds;
};
