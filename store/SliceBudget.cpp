/*
 * Counts units of work until a time slice is used up; the clock is not read before
 * kUnitsBeforeTiming units, and a spent budget stays spent.
 */
#include "store/SliceBudget.h"

SliceBudget SliceBudget::Unlimited()
{
    SliceBudget l_budget;
    l_budget.m_limited = false;
    return l_budget;
}

SliceBudget::SliceBudget()
{
    m_timer.start();
}

bool SliceBudget::Spend()
{
    if (m_spent)
        return false;
    ++m_units;
    if (m_limited && m_units >= kUnitsBeforeTiming && m_timer.nsecsElapsed() >= kSliceNanoseconds)
        m_spent = true;
    return !m_spent;
}
