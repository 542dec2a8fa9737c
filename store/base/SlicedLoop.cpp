/*
 * Spreads a counted series of steps over turns of the event loop. Run does the first slice before
 * it returns; if steps remain, a zero-interval timer brings OnTurn, which runs a slice and starts
 * the timer again until the last step and the done callback have run.
 */
#include "store/base/SlicedLoop.h"

#include "store/base/SliceBudget.h"

namespace {

qint64 g_sliceNanoseconds = SlicedLoop::kSliceNanoseconds;
int g_unitsBeforeTiming = SliceBudget::kUnitsBeforeTiming;

}

SlicedLoop* SlicedLoop::Run(QObject* ip_owner, int i_count, Step i_step, Done i_done, qint64 i_spentNanoseconds)
{
    SlicedLoop* const lp_loop = new SlicedLoop(ip_owner, qMax(0, i_count), std::move(i_step), std::move(i_done));
    if (!lp_loop->RunSlice(lp_loop->m_sliceNanoseconds - qMax<qint64>(0, i_spentNanoseconds))) {
        lp_loop->m_turn.start();
        return lp_loop;
    }
    delete lp_loop;
    return nullptr;
}

void SlicedLoop::SetSliceForTesting(qint64 i_sliceNanoseconds, int i_unitsBeforeTiming)
{
    g_sliceNanoseconds = i_sliceNanoseconds;
    g_unitsBeforeTiming = i_unitsBeforeTiming;
}

void SlicedLoop::ResetSliceForTesting()
{
    SetSliceForTesting(kSliceNanoseconds, SliceBudget::kUnitsBeforeTiming);
}

SlicedLoop::SlicedLoop(QObject* ip_owner, int i_count, Step i_step, Done i_done)
    : QObject(ip_owner)
    , m_count(i_count)
    , m_step(std::move(i_step))
    , m_done(std::move(i_done))
    , m_sliceNanoseconds(g_sliceNanoseconds)
    , m_unitsBeforeTiming(g_unitsBeforeTiming)
{
    // Started again only after a slice has returned, so a step that runs the event loop cannot set
    // off a second slice inside the first.
    m_turn.setSingleShot(true);
    m_turn.setInterval(0);
    connect(&m_turn, &QTimer::timeout, this, &SlicedLoop::OnTurn);
}

bool SlicedLoop::RunSlice(qint64 i_sliceNanoseconds)
{
    SliceBudget l_budget(i_sliceNanoseconds, m_unitsBeforeTiming);
    while (m_next < m_count) {
        // The index moves first: a step that runs the event loop (a question asked) cannot repeat itself.
        m_step(m_next++);
        // A budget spent on the last step does not cost another turn: the loop falls through to
        // m_done.
        if (!l_budget.Spend() && m_next < m_count)
            return false;
    }
    if (m_done)
        m_done();
    return true;
}

void SlicedLoop::OnTurn()
{
    if (!RunSlice(m_sliceNanoseconds)) {
        m_turn.start();
        return;
    }
    // This runs inside the timeout signal of m_turn, a member, so deleting at once would destroy
    // the timer while it is still emitting.
    deleteLater();
}
