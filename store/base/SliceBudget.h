#pragma once

#include <QElapsedTimer>

#include <functional>

// How much work one turn of the event loop may do before it hands the window back. A slice always
// does a first portion of units, so that small work ends in one turn whatever the machine's load,
// then stops once its time is spent.
//
// The clock is read at the first portion's end and then at most every kMostUnitsBetweenLooks
// units, fewer as the slice nears its end: a save's units (an item's id placed and its value
// written) take a few hundred nanoseconds, and reading the clock at each one was a tenth of the
// hourly save's time at a million files.
class SliceBudget final
{
public:
    static constexpr int kUnitsBeforeTiming = 64;
    static constexpr qint64 kSliceNanoseconds = 25 * 1000 * 1000;
    static constexpr int kMostUnitsBetweenLooks = 16;

    // A budget that never runs out, for work that must end in this call.
    static SliceBudget Unlimited();
    // The same budget timed by i_clock (nanoseconds since the slice began) instead of a timer.
    static SliceBudget WithClock(qint64 i_sliceNanoseconds, int i_unitsBeforeTiming, std::function<qint64()> i_clock);

    explicit SliceBudget(qint64 i_sliceNanoseconds = kSliceNanoseconds, int i_unitsBeforeTiming = kUnitsBeforeTiming);

    // Counts one unit of work; false once the slice should end.
    bool Spend();
    bool IsSpent() const { return m_spent; }

    // The units to do before the clock is read again, i_elapsed after i_units of a slice that has
    // time left: a quarter of the units its time left would take at the pace so far, from 1 to
    // kMostUnitsBetweenLooks. A slice then ends at most a few units past its time, and never more
    // than a quarter of what was left.
    static int UnitsBetweenLooks(qint64 i_elapsed, int i_units, qint64 i_sliceNanoseconds);

private:
    qint64 Elapsed() const { return m_clock ? m_clock() : m_timer.nsecsElapsed(); }

    QElapsedTimer m_timer;
    std::function<qint64()> m_clock;
    qint64 m_sliceNanoseconds;
    int m_units = 0;
    // The unit at which the clock is next read. The first unit of a slice is always done, or a
    // slice too small for one would never move.
    int m_nextLook;
    bool m_limited = true;
    bool m_spent = false;
};
