/*
 * Runs a save some time after the first change, at a delay that follows from how long the last
 * save took. OnChange starts the single-shot timer, and OnDelayEnded then saves whole through
 * SaveNow or starts a background save. Either way the length goes to SpaceOut, which sets the next
 * delay.
 */
#include "store/save/SaveScheduler.h"

#include "store/graph/Data.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QtGlobal>

SaveScheduler::SaveScheduler(std::function<void()> i_save, int i_delayMs, QObject* ip_parent)
    : QObject(ip_parent)
    , m_save(std::move(i_save))
    , m_shortestDelayMs(i_delayMs)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(i_delayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnDelayEnded(); });
}

void SaveScheduler::SetBackgroundSave(std::function<void(std::function<void()>)> i_save)
{
    m_backgroundSave = std::move(i_save);
}

void SaveScheduler::OnDelayEnded()
{
    if (!m_backgroundSave) {
        SaveNow();
        return;
    }
    if (m_saving)
        return;
    if (m_inBackground) {
        m_timer.start();
        return;
    }
    // Set before the call, since the function may report the end at once. Set after it, the flag
    // would stay true and each later delay would only start the timer again.
    m_inBackground = true;
    const quint64 l_save = ++m_backgroundSaves;
    QElapsedTimer l_length;
    l_length.start();
    // The scheduler may be gone by the time a save ends.
    const QPointer<SaveScheduler> lp_self(this);
    m_backgroundSave([lp_self, l_save, l_length] {
        if (!lp_self || lp_self->m_backgroundSaves != l_save || !lp_self->m_inBackground)
            return;
        lp_self->m_inBackground = false;
        lp_self->SpaceOut(l_length.elapsed());
    });
}

void SaveScheduler::SpaceOut(qint64 i_saveMs)
{
    // With a shortest delay of 10000 ms, a save of 50 ms gives 500, raised to 10000; one of 2000
    // ms gives 20000; one of 5000 ms gives 50000, cut to 30000.
    const qint64 l_delay = qBound<qint64>(m_shortestDelayMs, i_saveMs * kSaveLengthFactor,
                                          qint64(m_shortestDelayMs) * kLongestDelayFactor);
    m_timer.setInterval(int(l_delay));
}

int SaveScheduler::DelayFromEnvironment()
{
    bool l_ok = false;
    const int l_delay = qEnvironmentVariableIntValue(kDelayVariable, &l_ok);
    return l_ok && l_delay > 0 && l_delay <= kDelayMs ? l_delay : kDelayMs;
}

void SaveScheduler::OnChange()
{
    // A running timer is left alone: restarting it at each change would let a steady stream of
    // changes put the save off without end.
    if (m_saving || m_timer.isActive())
        return;
    m_timer.start();
}

void SaveScheduler::OnSaveFailed()
{
    // Also from inside a save, whose own changes would start nothing.
    if (!m_timer.isActive())
        m_timer.start();
}

void SaveScheduler::SaveNow()
{
    SaveNow(m_save);
}

void SaveScheduler::SaveNow(const std::function<void()>& i_save)
{
    if (m_saving)
        return;
    // Stopped before the save and not after it, so that a timer started by OnSaveFailed from
    // inside the save keeps running.
    m_timer.stop();
    m_saving = true;
    // Reset however the save ends.
    struct Reset
    {
        bool& m_flag;
        ~Reset() { m_flag = false; }
    } l_reset{m_saving};
    if (!i_save)
        return;
    QElapsedTimer l_length;
    l_length.start();
    i_save();
    SpaceOut(l_length.elapsed());
}

void SaveScheduler::CollectThenSave(Data& io_store)
{
    // The scheduler may be gone by the time the collection ends.
    const QPointer<SaveScheduler> lp_self(this);
    io_store.RemoveDisconnectedItemsInSlices([lp_self](int) {
        if (lp_self == nullptr)
            return;
        lp_self->m_timer.stop();
        lp_self->OnDelayEnded();
    });
}
