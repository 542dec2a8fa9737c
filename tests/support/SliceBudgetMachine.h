#pragma once

#include "store/base/SliceBudget.h"

#include <QString>

#include <algorithm>

// A slice budget on a clock the caller moves, beside the plain rule it keeps: a slice ends at the
// first unit, from its first portion's end on, whose time reached the slice's, or a few units after
// it (the clock is read only now and then), never before it, and spends nothing once ended.
class SliceBudgetMachine final
{
    Q_DISABLE_COPY(SliceBudgetMachine)

public:
    SliceBudgetMachine(qint64 i_sliceNanoseconds, int i_unitsBeforeTiming)
        : m_sliceNanoseconds(i_sliceNanoseconds)
        , m_firstLook(std::max(2, i_unitsBeforeTiming))
        , m_budget(SliceBudget::WithClock(i_sliceNanoseconds, i_unitsBeforeTiming, [this] {
            ++m_looks;
            return m_now;
        }))
    {}

    // One unit that took i_nanoseconds; true while the budget lets the slice go on.
    bool Unit(qint64 i_nanoseconds)
    {
        m_now += i_nanoseconds;
        ++m_units;
        if (m_timeUpAt == 0 && m_units >= m_firstLook && m_now >= m_sliceNanoseconds)
            m_timeUpAt = m_units;
        const bool l_goesOn = m_budget.Spend();
        if (l_goesOn && m_endedAt != 0)
            Fail(QStringLiteral("unit %1 spent after the slice ended at %2").arg(m_units).arg(m_endedAt));
        if (!l_goesOn && m_endedAt == 0) {
            m_endedAt = m_units;
            if (m_timeUpAt == 0)
                Fail(QStringLiteral("ended at unit %1, %2 ns into a slice of %3 ns")
                         .arg(m_units)
                         .arg(m_now)
                         .arg(m_sliceNanoseconds));
        }
        if (l_goesOn && m_timeUpAt != 0 && m_units - m_timeUpAt >= SliceBudget::kMostUnitsBetweenLooks)
            Fail(QStringLiteral("unit %1 still spent, its time up since unit %2").arg(m_units).arg(m_timeUpAt));
        if (l_goesOn != !m_budget.IsSpent())
            Fail(QStringLiteral("IsSpent disagrees at unit %1").arg(m_units));
        return l_goesOn;
    }

    int Units() const { return m_units; }
    int Looks() const { return m_looks; }
    int EndedAt() const { return m_endedAt; }
    const QString& Fault() const { return m_fault; }

private:
    void Fail(const QString& i_fault)
    {
        if (m_fault.isEmpty())
            m_fault = i_fault;
    }

    const qint64 m_sliceNanoseconds;
    const int m_firstLook;
    qint64 m_now = 0;
    int m_units = 0;
    int m_looks = 0;
    int m_timeUpAt = 0;
    int m_endedAt = 0;
    QString m_fault;
    SliceBudget m_budget;
};
