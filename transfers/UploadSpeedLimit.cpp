/*
 * Keeps the limits and the shared byte credit under one mutex: Earn fills the credit, Charge draws
 * it down to 0 at the lowest.
 */
#include "transfers/UploadSpeedLimit.h"

#include <QMutexLocker>

void UploadSpeedLimit::Set(qint32 i_totalKiBPerSecond, qint32 i_perUploadKiBPerSecond)
{
    const QMutexLocker l_lock(&m_mutex);
    m_total = qMax(0, i_totalKiBPerSecond);
    m_perUpload = qMax(0, i_perUploadKiBPerSecond);
    m_credit = 0;
}

void UploadSpeedLimit::Clear()
{
    const QMutexLocker l_lock(&m_mutex);
    m_total = 0;
    m_perUpload = 0;
}

qint32 UploadSpeedLimit::Total() const
{
    const QMutexLocker l_lock(&m_mutex);
    return m_total;
}

qint32 UploadSpeedLimit::PerUpload() const
{
    const QMutexLocker l_lock(&m_mutex);
    return m_perUpload;
}

qint64 UploadSpeedLimit::Credit() const
{
    const QMutexLocker l_lock(&m_mutex);
    return m_credit;
}

qint64 UploadSpeedLimit::Charge(qint64 i_bytes)
{
    const QMutexLocker l_lock(&m_mutex);
    if (i_bytes < m_credit) {
        m_credit -= i_bytes;
        return 0;
    }
    // With a credit of 1000, charging 1500 empties it and returns 500.
    const qint64 l_overdraft = i_bytes - m_credit;
    m_credit = 0;
    return l_overdraft;
}

void UploadSpeedLimit::Earn(qint64 i_bytes)
{
    if (i_bytes <= 0)
        return;
    const QMutexLocker l_lock(&m_mutex);
    const qint64 l_cap = static_cast<qint64>(m_total) * 1024;
    // Capping i_bytes before adding keeps the sum from overflowing. Without a total limit the cap
    // is 0, so the credit drops to 0.
    m_credit = qMin(l_cap, m_credit + qMin(i_bytes, l_cap));
}
