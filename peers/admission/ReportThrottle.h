#pragma once

#include <QtGlobal>

// Paces the reports of a value that may change very often (our child depth, which any child can
// flip with every message): the first change is reported at once, later ones at most once per
// interval, and a change that has to wait is reported when the interval ends, its last value
// winning. It defers, never drops. Times are milliseconds on any one clock.
class ReportThrottle final
{
public:
    explicit ReportThrottle(qint64 i_intervalMs)
        : m_intervalMs(i_intervalMs)
    {}

    // The value changed at i_nowMs: true when it is to be reported now; otherwise it waits for
    // DueAt().
    bool Change(qint64 i_nowMs);
    // When the waiting change is due; -1 when none waits.
    qint64 DueAt() const;
    // At i_nowMs: true when the waiting change is to be reported now.
    bool Due(qint64 i_nowMs);
    // Forgets what was reported: the next change goes out at once (after a new login, say).
    void Reset();

private:
    qint64 m_intervalMs = 0;
    bool m_reported = false;
    qint64 m_lastReportMs = 0;
    bool m_waiting = false;
};
