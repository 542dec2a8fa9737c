#include "store/LogThrottle.h"

bool LogThrottle::Admit(const QString& i_area, int i_level, const QString& i_text, qint64 i_nowMs)
{
    const QString l_opening = i_text.left(kCauseCharacters);
    QString l_key = i_area + QLatin1Char('\n') + QString::number(i_level) + QLatin1Char('\n');
    // Past the bound, one shared cause; its key cannot be another's, which always has its opening.
    const bool l_other = m_causes.size() >= size_t(kMaxCauses) && m_causes.find(l_key + l_opening) == m_causes.end();
    if (l_other)
        l_key.chop(1);
    else
        l_key += l_opening;
    auto l_found = m_causes.find(l_key);
    if (l_found != m_causes.end() && l_found->second.m_endMs <= i_nowMs && l_found->second.m_leftOut == 0) {
        m_ends.erase({l_found->second.m_endMs, l_key});
        m_causes.erase(l_found);
        l_found = m_causes.end();
    }
    if (l_found == m_causes.end()) {
        // A cause that left lines out keeps its interval until Due has said so; a new one starts now.
        Cause l_cause;
        l_cause.m_area = i_area;
        l_cause.m_level = i_level;
        l_cause.m_opening = l_other ? QString() : l_opening;
        l_cause.m_endMs = i_nowMs + m_intervalMs;
        l_found = m_causes.emplace(l_key, l_cause).first;
        m_ends.insert({l_cause.m_endMs, l_key});
    }
    Cause& l_cause = l_found->second;
    if (l_cause.m_written < m_linesPerInterval && l_cause.m_endMs > i_nowMs &&
        (l_cause.m_written == 0 || TakeAreaLine(i_area, i_nowMs))) {
        ++l_cause.m_written;
        return true;
    }
    if (l_cause.m_leftOut++ == 0)
        m_leftOutEnds.insert({l_cause.m_endMs, l_key});
    return false;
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
        const End l_end = *m_ends.begin();
        m_ends.erase(m_ends.begin());
        m_leftOutEnds.erase(l_end);
        const auto l_found = m_causes.find(l_end.second);
        if (l_found == m_causes.end())
            continue;
        const Cause& l_cause = l_found->second;
        if (l_cause.m_leftOut > 0)
            l_due.push_back({l_cause.m_area, l_cause.m_level, l_cause.m_opening, l_cause.m_leftOut});
        m_causes.erase(l_found);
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
