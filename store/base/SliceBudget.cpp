/*
 * Decides when a turn has done enough work by counting units and reading the clock at chosen
 * counts. Spend compares the count with m_nextLook and, when it reads the clock there, either ends
 * the slice for good or sets the next look.
 */
#include "store/base/SliceBudget.h"

#include <algorithm>
#include <utility>

SliceBudget SliceBudget::Unlimited()
{
    SliceBudget l_budget;
    l_budget.m_limited = false;
    return l_budget;
}

SliceBudget SliceBudget::WithClock(qint64 i_sliceNanoseconds, int i_unitsBeforeTiming, std::function<qint64()> i_clock)
{
    SliceBudget l_budget(i_sliceNanoseconds, i_unitsBeforeTiming);
    l_budget.m_clock = std::move(i_clock);
    return l_budget;
}

// Spend counts before it compares, so a first look at unit 2 or later lets unit 1 through whatever
// the time.
SliceBudget::SliceBudget(qint64 i_sliceNanoseconds, int i_unitsBeforeTiming)
    : m_sliceNanoseconds(i_sliceNanoseconds)
    , m_nextLook(std::max(2, i_unitsBeforeTiming))
{
    m_timer.start();
}

bool SliceBudget::Spend()
{
    if (m_spent)
        return false;
    ++m_units;
    if (!m_limited || m_units < m_nextLook)
        return true;
    const qint64 l_elapsed = Elapsed();
    if (l_elapsed >= m_sliceNanoseconds) {
        m_spent = true;
        return false;
    }
    m_nextLook = m_units + UnitsBetweenLooks(l_elapsed, m_units, m_sliceNanoseconds);
    return true;
}

int SliceBudget::UnitsBetweenLooks(qint64 i_elapsed, int i_units, qint64 i_sliceNanoseconds)
{
    const qint64 l_left = i_sliceNanoseconds - std::max<qint64>(0, i_elapsed);
    if (l_left <= 0 || i_units <= 0)
        return 1;
    const qint64 l_perUnit = std::max<qint64>(1, std::max<qint64>(0, i_elapsed) / i_units);
    // With 230 units done in 23 of 25 ms, a unit costs 100,000 ns, and 2,000,000 / 400,000 gives 5
    // units.
    return int(std::clamp<qint64>(l_left / (4 * l_perUnit), 1, kMostUnitsBetweenLooks));
}
