#pragma once

#include <QElapsedTimer>

// How much work one turn of the event loop may do before it hands the window back. A slice always
// does a first portion of units, so that small work ends in one turn whatever the machine's load,
// then stops once its time is spent.
class SliceBudget final
{
public:
    static constexpr int kUnitsBeforeTiming = 64;
    static constexpr qint64 kSliceNanoseconds = 25 * 1000 * 1000;

    // A budget that never runs out, for work that must end in this call.
    static SliceBudget Unlimited();

    explicit SliceBudget(qint64 i_sliceNanoseconds = kSliceNanoseconds, int i_unitsBeforeTiming = kUnitsBeforeTiming);

    // Counts one unit of work; false once the slice should end.
    bool Spend();
    bool IsSpent() const { return m_spent; }

private:
    QElapsedTimer m_timer;
    qint64 m_sliceNanoseconds;
    int m_unitsBeforeTiming;
    int m_units = 0;
    bool m_limited = true;
    bool m_spent = false;
};
