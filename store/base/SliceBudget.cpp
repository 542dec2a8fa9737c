#include "store/base/SliceBudget.h"

SliceBudget SliceBudget::Unlimited()
{
    SliceBudget l_budget;
    l_budget.m_limited = false;
    return l_budget;
}

SliceBudget::SliceBudget(qint64 i_sliceNanoseconds, int i_unitsBeforeTiming)
    : m_sliceNanoseconds(i_sliceNanoseconds)
    , m_unitsBeforeTiming(i_unitsBeforeTiming)
{
    m_timer.start();
}

bool SliceBudget::Spend()
{
    if (m_spent)
        return false;
    ++m_units;
    // The first unit of a slice is always done, or a slice too small for one would never move.
    if (m_limited && m_units > 1 && m_units >= m_unitsBeforeTiming && m_timer.nsecsElapsed() >= m_sliceNanoseconds)
        m_spent = true;
    return !m_spent;
}
