/*
 * Decides for each log line whether it is written or only counted. Admit finds or opens the line's
 * cause, then checks the cause's own share and the area's; Due later closes the ended intervals
 * and hands back their counts, which LeftOutLine puts into words. The two sets of ends point at
 * keys inside m_causes, so causes are dropped through Forget, which keeps all three in step.
 */
#include "store/LogThrottle.h"

#include <algorithm>

bool LogThrottle::CauseOrder::Less(const CauseView& i_one, const CauseView& i_other)
{
    if (const int l_areas = i_one.m_area.compare(i_other.m_area))
        return l_areas < 0;
    if (i_one.m_level != i_other.m_level)
        return i_one.m_level < i_other.m_level;
    // Within an area and level the shared cause sorts last, so it stays a different key from the
    // cause of an empty line.
    if (i_one.m_shared != i_other.m_shared)
        return i_other.m_shared;
    return i_one.m_opening.compare(i_other.m_opening) < 0;
}

bool LogThrottle::Admit(const QString& i_area, int i_level, const QString& i_text, qint64 i_nowMs)
{
    CauseView l_view{i_area, i_level, false,
                     QStringView(i_text.constData(), std::min(i_text.size(), kCauseCharacters))};
    auto l_found = m_causes.find(l_view);
    // Past the bound, one shared cause for the lines of further openings.
    if (l_found == m_causes.end() && m_causes.size() >= size_t(kMaxCauses)) {
        l_view.m_shared = true;
        l_view.m_opening = QStringView();
        l_found = m_causes.find(l_view);
    }
    if (l_found != m_causes.end() && l_found->second.m_endMs <= i_nowMs && l_found->second.m_leftOut == 0) {
        Forget(l_found);
        l_found = m_causes.end();
    }
    if (l_found == m_causes.end()) {
        // A cause that left lines out keeps its interval until Due has said so; a new one starts now.
        Cause l_cause;
        l_cause.m_endMs = i_nowMs + m_intervalMs;
        l_found =
            m_causes.emplace(CauseKey{i_area, i_level, l_view.m_shared, l_view.m_opening.toString()}, l_cause).first;
        m_ends.insert({l_cause.m_endMs, &l_found->first});
    }
    Cause& l_cause = l_found->second;
    if (l_cause.m_written < m_linesPerInterval && l_cause.m_endMs > i_nowMs &&
        (l_cause.m_written == 0 || TakeAreaLine(i_area, i_nowMs))) {
        ++l_cause.m_written;
        return true;
    }
    // The end enters this set at the first omission only, so DueAt passes over causes with nothing
    // to report.
    if (l_cause.m_leftOut++ == 0)
        m_leftOutEnds.insert({l_cause.m_endMs, &l_found->first});
    return false;
}

void LogThrottle::Forget(Causes::iterator i_cause)
{
    const End l_end{i_cause->second.m_endMs, &i_cause->first};
    // Both sets may compare through the key, so they are erased before the map entry that owns it.
    m_ends.erase(l_end);
    m_leftOutEnds.erase(l_end);
    m_causes.erase(i_cause);
}

bool LogThrottle::TakeAreaLine(const QString& i_area, qint64 i_nowMs)
{
    Area& l_area = m_areas[i_area];
    if (l_area.m_endMs <= i_nowMs)
        l_area = {i_nowMs + m_intervalMs, 0};
    if (l_area.m_written >= m_areaLinesPerInterval)
        return false;
    ++l_area.m_written;
    return true;
}

std::vector<LogThrottle::LeftOut> LogThrottle::Due(qint64 i_nowMs)
{
    std::vector<LeftOut> l_due;
    while (!m_ends.empty() && m_ends.begin()->first <= i_nowMs) {
        const auto l_found = m_causes.find(*m_ends.begin()->second);
        const CauseKey& l_key = l_found->first;
        if (l_found->second.m_leftOut > 0)
            l_due.push_back({l_key.m_area, l_key.m_level, l_key.m_opening, l_found->second.m_leftOut});
        // l_key refers into the map, so its texts are copied out before this.
        Forget(l_found);
    }
    return l_due;
}

qint64 LogThrottle::DueAt() const
{
    return m_leftOutEnds.empty() ? -1 : m_leftOutEnds.begin()->first;
}

QString LogThrottle::LeftOutLine(const LeftOut& i_leftOut)
{
    if (i_leftOut.m_opening.isEmpty())
        return QStringLiteral("%1 more lines of other causes left out").arg(i_leftOut.m_count);
    return QStringLiteral("%1 more lines beginning \"%2\" left out").arg(i_leftOut.m_count).arg(i_leftOut.m_opening);
}
