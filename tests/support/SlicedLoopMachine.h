#pragma once

#include "store/base/SlicedLoop.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// Sliced loops driven by a stream of operations beside a plain model of what must hold: each loop
// calls its steps in order, each once, and its end once after the last; a slice does as many steps as
// its budget allows, the first at once; nothing runs for a loop whose owner went. The random test and
// the fuzz target both drive it; Fault() is empty while the loops agree with the model.
class SlicedLoopMachine final
{
public:
    static constexpr int kMaxLoops = 6;
    static constexpr int kMaxSteps = 40;

    ~SlicedLoopMachine() { SlicedLoop::ResetSliceForTesting(); }

    // How a loop's slices are timed: spent at once, so each does its units; or long, with the starting
    // turn having spent all of it already (its first slice does its units) or none of it (the loop
    // ends in the call).
    enum class Timing
    {
        SpentAtOnce,
        LongSpentByTheTurn,
        LongUnspent,
    };
    static constexpr qint64 kLongSlice = 600LL * 1000 * 1000 * 1000;

    // Starts a loop of i_count steps whose turns do i_units steps (at least two: a slice always does
    // its first unit, and stops once the units before timing are spent). i_owner picks one of two owners.
    void Start(int i_count, int i_units, int i_owner, Timing i_timing = Timing::SpentAtOnce)
    {
        if (m_loops.size() >= static_cast<size_t>(kMaxLoops))
            return;
        const int l_count = qBound(0, i_count, kMaxSteps);
        const int l_units = qBound(1, i_units, kMaxSteps);
        QObject*& rp_owner = i_owner % 2 == 0 ? mp_first : mp_second;
        if (rp_owner == nullptr)
            rp_owner = new QObject();
        m_loops.push_back(std::make_shared<Loop>());
        const std::shared_ptr<Loop> l_loop = m_loops.back();
        l_loop->m_count = l_count;
        l_loop->m_owner = i_owner % 2;
        const bool l_long = i_timing != Timing::SpentAtOnce;
        SlicedLoop::SetSliceForTesting(l_long ? kLongSlice : 0, l_units);
        SlicedLoop::Run(
            rp_owner, l_count,
            [this, l_loop](int i_step) {
                if (i_step != l_loop->m_calls || l_loop->m_ended || l_loop->m_ownerGone)
                    Fail(QString("step %1 after %2 calls").arg(i_step).arg(l_loop->m_calls));
                ++l_loop->m_calls;
                ++l_loop->m_callsThisTurn;
            },
            [this, l_loop]() {
                if (l_loop->m_ended || l_loop->m_calls != l_loop->m_count)
                    Fail(QString("end after %1 of %2 steps").arg(l_loop->m_calls).arg(l_loop->m_count));
                l_loop->m_ended = true;
            },
            i_timing == Timing::LongSpentByTheTurn ? kLongSlice : 0);
        SlicedLoop::ResetSliceForTesting();
        // The first slice ran in the call.
        Check(*l_loop, i_timing == Timing::LongUnspent ? kMaxSteps : l_units);
        l_loop->m_callsThisTurn = 0;
    }

    // One turn of the event loop: every live unfinished loop does one more slice.
    void Turn()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        for (const std::shared_ptr<Loop>& l_loop : m_loops)
            l_loop->m_callsThisTurn = 0;
    }

    // Deletes an owner: its loops go with it, their remaining steps never run.
    void DeleteOwner(int i_owner)
    {
        QObject*& rp_owner = i_owner % 2 == 0 ? mp_first : mp_second;
        delete rp_owner;
        rp_owner = nullptr;
        for (const std::shared_ptr<Loop>& l_loop : m_loops)
            if (l_loop->m_owner == i_owner % 2)
                l_loop->m_ownerGone = true;
    }

    // Turns until every loop is over; then each loop whose owner stayed has run whole.
    void Finish()
    {
        for (int l_turn = 0; l_turn <= kMaxSteps * kMaxLoops && !AllOver(); ++l_turn)
            Turn();
        for (const std::shared_ptr<Loop>& l_loop : m_loops)
            if (!l_loop->m_ownerGone && (!l_loop->m_ended || l_loop->m_calls != l_loop->m_count))
                Fail(QString("a loop of %1 steps stopped after %2").arg(l_loop->m_count).arg(l_loop->m_calls));
        DeleteOwner(0);
        DeleteOwner(1);
    }

    const QString& Fault() const { return m_fault; }

private:
    struct Loop
    {
        int m_count = 0;
        int m_calls = 0;
        int m_callsThisTurn = 0;
        int m_owner = 0;
        bool m_ended = false;
        bool m_ownerGone = false;
    };

    bool AllOver() const
    {
        return std::all_of(m_loops.begin(), m_loops.end(),
                           [](const std::shared_ptr<Loop>& i_loop) { return i_loop->m_ended || i_loop->m_ownerGone; });
    }

    void Check(const Loop& i_loop, int i_units)
    {
        const int l_perSlice = qMax(2, i_units);
        if (i_loop.m_callsThisTurn != qMin(i_loop.m_count, l_perSlice))
            Fail(QString("first slice of %1 steps did %2, not %3")
                     .arg(i_loop.m_count)
                     .arg(i_loop.m_callsThisTurn)
                     .arg(qMin(i_loop.m_count, l_perSlice)));
        if (i_loop.m_ended != (i_loop.m_count <= l_perSlice))
            Fail(QString("a loop of %1 steps in slices of %2 %3 at once")
                     .arg(i_loop.m_count)
                     .arg(l_perSlice)
                     .arg(i_loop.m_ended ? "ended" : "did not end"));
    }

    void Fail(const QString& i_fault)
    {
        if (m_fault.isEmpty())
            m_fault = i_fault;
    }

    QObject* mp_first = nullptr;
    QObject* mp_second = nullptr;
    std::vector<std::shared_ptr<Loop>> m_loops;
    QString m_fault;
};
