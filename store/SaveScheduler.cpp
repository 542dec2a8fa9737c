/*
 * Gathers changes into delayed saves: the first change starts a single-shot timer, later ones wait
 * for the same timeout, and SaveNow saves at once and stops the timer. While m_saving is set, a
 * nested save or a change made by the save itself is ignored.
 */
#include "store/SaveScheduler.h"

#include <QElapsedTimer>
#include <QtGlobal>

SaveScheduler::SaveScheduler(std::function<void()> i_save, int i_delayMs, QObject* ip_parent)
    : QObject(ip_parent)
    , m_save(std::move(i_save))
    , m_shortestDelayMs(i_delayMs)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(i_delayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { SaveNow(); });
}

int SaveScheduler::DelayFromEnvironment()
{
    bool l_ok = false;
    const int l_delay = qEnvironmentVariableIntValue(kDelayVariable, &l_ok);
    // An unset, unreadable, zero or negative value, or one above kDelayMs, gives kDelayMs, so the
    // variable can only shorten the delay.
    return l_ok && l_delay > 0 && l_delay <= kDelayMs ? l_delay : kDelayMs;
}

void SaveScheduler::OnChange()
{
    if (m_saving || m_timer.isActive())
        return;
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
    // The next delay is this save's length times kSaveLengthFactor, held between the shortest
    // delay and kLongestDelayFactor times that.
    const qint64 l_delay = qBound<qint64>(m_shortestDelayMs, l_length.elapsed() * kSaveLengthFactor,
                                          qint64(m_shortestDelayMs) * kLongestDelayFactor);
    m_timer.setInterval(int(l_delay));
}
