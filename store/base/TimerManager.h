#pragma once

#include <QTimer>

// Three repeating timers shared by every component, which polls its
// time-outs and renews what must be renewed on their ticks instead of
// timing each thing on its own. Connect to a timer's timeout() signal.
class TimerManager final
{
public:
    static constexpr int kHalfMinuteMs = 30 * 1000;
    static constexpr int kFiveMinutesMs = 5 * 60 * 1000;
    static constexpr int kHourMs = 60 * 60 * 1000;

    // Sets timerManager and starts the timers; the first ticks come one
    // interval later, not at once.
    TimerManager();
    // The same with other intervals, for tests that cannot wait.
    TimerManager(int i_halfMinuteMs, int i_fiveMinutesMs, int i_hourMs);
    ~TimerManager();

    QTimer* everyHalfMinute() { return &m_everyHalfMinute; }
    QTimer* everyFiveMinutes() { return &m_everyFiveMinutes; }
    QTimer* everyHour() { return &m_everyHour; }

private:
    Q_DISABLE_COPY(TimerManager)

    QTimer m_everyHalfMinute;
    QTimer m_everyFiveMinutes;
    QTimer m_everyHour;
};

extern TimerManager* timerManager;
