/*
 * Watches the number of peer connections and the bytes of ended ones, and has free memory given
 * back once a crowd has left. Check compares both with its baselines and calls m_return; the
 * default one works through a FreeMemoryReturn in slices, the first at once and the rest from a
 * zero-interval timer.
 */
#include "shell/CrowdMemoryReturn.h"

#include "peers/PeerMessenger.h"

#include <algorithm>

namespace {

// Without a messenger the count is zero, which Check sees as all connections having ended.
int PeerConnectionCount()
{
    return peerMessenger != nullptr ? peerMessenger->ConnectionCount() : 0;
}

qint64 PeerEndedConnectionBytes()
{
    return peerMessenger != nullptr ? peerMessenger->EndedConnectionBytes() : 0;
}

}

// Delegates with an empty returner, since the default one captures this. Only this constructor
// starts the timer; with a caller's returner, Check has to be called from outside.
CrowdMemoryReturn::CrowdMemoryReturn(ConnectionCounter i_connections, BytesCounter i_endedBytes, QObject* ip_parent)
    : CrowdMemoryReturn(std::move(i_connections), std::move(i_endedBytes), Returner(), ip_parent)
{
    m_return = [this] { BeginReturn(); };
    connect(&m_timer, &QTimer::timeout, this, &CrowdMemoryReturn::Check);
    m_timer.start(kCheckEveryMs);
    // Between two slices the window takes its turn.
    m_sliceTimer.setInterval(0);
    connect(&m_sliceTimer, &QTimer::timeout, this, &CrowdMemoryReturn::OnSlice);
}

// Bytes ended before construction do not count. They are read through the member, as the parameter
// has been moved from, so m_endedBytes must be declared before m_endedBytesReturned.
CrowdMemoryReturn::CrowdMemoryReturn(ConnectionCounter i_connections, BytesCounter i_endedBytes, Returner i_return,
                                     QObject* ip_parent)
    : QObject(ip_parent)
    , m_connections(std::move(i_connections))
    , m_endedBytes(std::move(i_endedBytes))
    , m_return(std::move(i_return))
    , m_endedBytesReturned(m_endedBytes())
{}

std::unique_ptr<CrowdMemoryReturn> CrowdMemoryReturn::OfPeers(QObject* ip_parent)
{
    return std::make_unique<CrowdMemoryReturn>(PeerConnectionCount, PeerEndedConnectionBytes, ip_parent);
}

std::unique_ptr<CrowdMemoryReturn> CrowdMemoryReturn::OfPeers(Returner i_return, QObject* ip_parent)
{
    return std::make_unique<CrowdMemoryReturn>(PeerConnectionCount, PeerEndedConnectionBytes, std::move(i_return),
                                               ip_parent);
}

bool CrowdMemoryReturn::Check()
{
    const int l_connections = m_connections();
    const qint64 l_endedBytes = m_endedBytes();
    m_recentHigh = std::max(m_recentHigh, l_connections);
    if ((m_recentHigh - l_connections >= kCrowdConnections && l_connections <= m_recentHigh / kGoneDivisor) ||
        l_endedBytes - m_endedBytesReturned >= kCrowdBytes) {
        // Both baselines restart here, so the same fall or the same bytes do not count twice. The
        // first return happens in this same check, the others in the checks that follow.
        m_returnsLeft = kReturnsAfterCrowd;
        m_recentHigh = l_connections;
        m_endedBytesReturned = l_endedBytes;
    }
    if (m_returnsLeft == 0)
        return false;
    --m_returnsLeft;
    m_return();
    return true;
}

void CrowdMemoryReturn::BeginReturn()
{
    // A return asked for while one is under way is dropped.
    if (mp_returning != nullptr)
        return;
    mp_returning = std::make_unique<FreeMemoryReturn>();
    OnSlice();
}

void CrowdMemoryReturn::OnSlice()
{
    if (mp_returning->Step()) {
        mp_returning.reset();
        m_sliceTimer.stop();
    } else if (!m_sliceTimer.isActive()) {
        m_sliceTimer.start();
    }
}
