/*
 * Change and Due both restart the interval when they return true, so until Reset reports from
 * either stay at least m_intervalMs apart.
 */
#include "peers/admission/ReportThrottle.h"

bool ReportThrottle::Change(qint64 i_nowMs)
{
    if (m_reported && i_nowMs - m_lastReportMs < m_intervalMs) {
        m_waiting = true;
        return false;
    }
    m_reported = true;
    m_lastReportMs = i_nowMs;
    m_waiting = false;
    return true;
}

qint64 ReportThrottle::DueAt() const
{
    // A report at 1000 with an interval of 500 makes a waiting change due at 1500.
    return m_waiting ? m_lastReportMs + m_intervalMs : -1;
}

bool ReportThrottle::Due(qint64 i_nowMs)
{
    if (!m_waiting || i_nowMs - m_lastReportMs < m_intervalMs)
        return false;
    m_waiting = false;
    m_lastReportMs = i_nowMs;
    return true;
}

void ReportThrottle::Reset()
{
    m_reported = false;
    m_waiting = false;
}
