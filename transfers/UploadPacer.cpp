#include "transfers/UploadPacer.h"

#include "transfers/UploadSpeedLimit.h"

#include <utility>

namespace {

// What one step can earn is capped by the credit anyway; this keeps the product of limit and time
// within 64 bits.
constexpr qint64 kMaxStepMs = 1000000;

}

UploadPacer::UploadPacer(UploadSpeedLimit& io_limit, Clock i_clock, Sleep i_sleep)
    : m_limit(io_limit)
    , m_clock(std::move(i_clock))
    , m_sleep(std::move(i_sleep))
{
    m_previousLimit = m_limit.PerUpload();
    m_stepStart = m_clock();
    m_measureStart = m_stepStart;
}

bool UploadPacer::BeforePiece()
{
    const qint32 l_limit = m_limit.PerUpload();
    if (l_limit != m_previousLimit) {
        // Bytes sent, and time spent, under another limit or none are neither charged to the new one
        // nor earn credit: a piece sized for a fast limit, charged at a slow one, would keep the
        // connection silent for longer than the downloader waits.
        m_unaccountedBytes = 0;
        m_stepStart = m_clock();
        m_measureStart = m_clock();
        m_measuredBytes = 0;
        m_previousLimit = l_limit;
    }
    if (l_limit == 0)
        return true;

    const qint64 l_bytesPerSecond = static_cast<qint64>(l_limit) * 1024;
    const qint64 l_overdraft = m_limit.Charge(m_unaccountedBytes);
    const qint64 l_sleepMs = l_overdraft * 1000 / l_bytesPerSecond;
    if (l_sleepMs > 0 && !m_sleep(l_sleepMs))
        return false;
    const qint64 l_now = m_clock();
    const qint64 l_elapsed = qBound<qint64>(0, l_now - m_stepStart, kMaxStepMs);
    m_stepStart = l_now;
    m_unaccountedBytes = 0;
    m_limit.Earn(l_bytesPerSecond * l_elapsed / 1000 - l_overdraft);
    return true;
}

void UploadPacer::Sent(qint64 i_bytes)
{
    m_measuredBytes += i_bytes;
    m_unaccountedBytes += i_bytes;
}

qint32 UploadPacer::Speed() const
{
    const qint64 l_elapsed = m_clock() - m_measureStart;
    if (l_elapsed <= 0)
        return 0;
    return static_cast<qint32>(qMin<qint64>(m_measuredBytes * 1000 / l_elapsed, 0x7fffffff));
}

qint64 UploadPacer::PieceBytes() const
{
    if (m_previousLimit == 0)
        return kMaxPieceBytes;
    return qBound(kMinPieceBytes, static_cast<qint64>(m_previousLimit) * 1024 / kPiecesPerSecond, kMaxPieceBytes);
}
