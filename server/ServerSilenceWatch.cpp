/*
 * A repeating timer and two flags turn incoming traffic into signals: an interval with traffic
 * clears both flags, the first without any emits ProbeDue, and the next silent one stops the timer
 * and emits Silent.
 */
#include "server/ServerSilenceWatch.h"

ServerSilenceWatch::ServerSilenceWatch(int i_intervalMs, QObject* ip_parent)
    : QObject(ip_parent)
{
    m_timer.setInterval(i_intervalMs > 0 ? i_intervalMs : kDefaultIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ServerSilenceWatch::OnInterval);
}

int ServerSilenceWatch::IntervalFromEnvironment()
{
    bool l_ok = false;
    const int l_interval = qEnvironmentVariableIntValue(kIntervalVariable, &l_ok);
    return l_ok && l_interval > 0 ? l_interval : kDefaultIntervalMs;
}

void ServerSilenceWatch::SetInterval(int i_intervalMs)
{
    if (i_intervalMs > 0)
        m_timer.setInterval(i_intervalMs);
}

void ServerSilenceWatch::Start()
{
    m_heard = false;
    m_probeSent = false;
    m_timer.start();
}

void ServerSilenceWatch::Stop()
{
    m_timer.stop();
}

void ServerSilenceWatch::OnInterval()
{
    // One flag per interval rather than a timer restarted at every read: a busy connection reads
    // thousands of times a minute.
    if (m_heard) {
        m_heard = false;
        m_probeSent = false;
        return;
    }
    if (!m_probeSent) {
        m_probeSent = true;
        emit ProbeDue();
        return;
    }
    // Stopped before the signal goes out, so a slot that calls Start again is not undone on
    // return.
    Stop();
    emit Silent();
}
