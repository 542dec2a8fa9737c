/*
 * Starts the shared timers and publishes their owner through timerManager.
 */
#include "store/base/TimerManager.h"

TimerManager* timerManager = nullptr;

TimerManager::TimerManager()
    : TimerManager(kHalfMinuteMs, kFiveMinutesMs, kHourMs)
{}

TimerManager::TimerManager(int i_halfMinuteMs, int i_fiveMinutesMs, int i_hourMs)
{
    timerManager = this;
    m_everyHalfMinute.start(i_halfMinuteMs);
    m_everyFiveMinutes.start(i_fiveMinutesMs);
    m_everyHour.start(i_hourMs);
}

TimerManager::~TimerManager()
{
    // A manager made later has taken the pointer over, and it must survive this one's end.
    if (timerManager == this)
        timerManager = nullptr;
}
