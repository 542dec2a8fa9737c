#include "transfers/DiskSpaceClaim.h"

#include "transfers/DiskSpace.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <set>
#include <utility>

namespace {

// Every partial file lives under the one download folder, so every claim is on the same disk. Claims
// are made one at a time: two downloads looking at once must not both take the same room.
QMutex s_claimsLock;
std::set<const DiskSpaceClaim*> s_claims;

}

DiskSpaceClaim::DiskSpaceClaim(QString i_path)
    : m_path(std::move(i_path))
{
    const QMutexLocker l_lock(&s_claimsLock);
    s_claims.insert(this);
}

DiskSpaceClaim::~DiskSpaceClaim()
{
    const QMutexLocker l_lock(&s_claimsLock);
    s_claims.erase(this);
}

qint64 DiskSpaceClaim::ClaimNextStretch(qint64 i_rest)
{
    const QMutexLocker l_lock(&s_claimsLock);
    m_outstanding = 0;
    const qint64 l_rest = std::max<qint64>(0, i_rest);
    const qint64 l_free = DiskSpace::FreeBytes(m_path);
    if (l_free < 0) {
        m_outstanding = std::min(l_rest, kLongStretchBytes);
        return m_outstanding;
    }
    qint64 l_othersOutstanding = 0;
    for (const DiskSpaceClaim* const lp_claim : s_claims)
        l_othersOutstanding += lp_claim->m_outstanding;
    const qint64 l_room = l_free - DiskSpace::kReserveBytes - l_othersOutstanding;
    const qint64 l_stretch =
        std::min(l_rest, l_room >= kFarAboveReserveBytes ? kLongStretchBytes : DiskSpace::kCheckIntervalBytes);
    if (l_stretch > l_room)
        return 0;
    m_outstanding = l_stretch;
    return l_stretch;
}

void DiskSpaceClaim::Written(qint64 i_bytes)
{
    // Only this download's worker changes its own claim between looks.
    m_outstanding = std::max<qint64>(0, m_outstanding - i_bytes);
}

qint64 DiskSpaceClaim::OutstandingBytes()
{
    const QMutexLocker l_lock(&s_claimsLock);
    qint64 l_total = 0;
    for (const DiskSpaceClaim* const lp_claim : s_claims)
        l_total += lp_claim->m_outstanding;
    return l_total;
}
