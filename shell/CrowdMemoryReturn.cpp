#include "shell/CrowdMemoryReturn.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#if defined(Q_OS_UNIX) && __has_include(<mimalloc.h>)
#include <dlfcn.h>
#include <mimalloc.h>
#endif

CrowdMemoryReturn::CrowdMemoryReturn(ConnectionCounter i_connections, QObject* ip_parent)
    : QObject(ip_parent)
    , m_connections(std::move(i_connections))
{
    connect(&m_timer, &QTimer::timeout, this, &CrowdMemoryReturn::Check);
    m_timer.start(kCheckEveryMs);
}

CrowdMemoryReturn::CrowdMemoryReturn(ConnectionCounter i_connections, Returner i_return, QObject* ip_parent)
    : QObject(ip_parent)
    , m_connections(std::move(i_connections))
    , m_return(std::move(i_return))
{}

bool CrowdMemoryReturn::Check()
{
    const int l_connections = m_connections();
    m_recentHigh = std::max(m_recentHigh, l_connections);
    if (m_recentHigh - l_connections >= kCrowdConnections && l_connections <= m_recentHigh / kGoneDivisor) {
        m_returnsLeft = kReturnsAfterCrowd;
        m_recentHigh = l_connections;
    }
    if (m_returnsLeft == 0)
        return false;
    --m_returnsLeft;
    m_return();
    return true;
}

void CrowdMemoryReturn::ReturnFreeMemory()
{
#if defined(Q_OS_UNIX) && __has_include(<mimalloc.h>)
    // Looked up at run time, so that a build with another allocator, or none, needs nothing else.
    using Collect = void (*)(bool);
    using OptionGet = long (*)(mi_option_t);
    using OptionSet = void (*)(mi_option_t, long);
    static const auto lp_collect = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "mi_collect"));
    static const auto lp_optionGet = reinterpret_cast<OptionGet>(dlsym(RTLD_DEFAULT, "mi_option_get"));
    static const auto lp_optionSet = reinterpret_cast<OptionSet>(dlsym(RTLD_DEFAULT, "mi_option_set"));
    if (lp_collect == nullptr || lp_optionGet == nullptr || lp_optionSet == nullptr)
        return;
    // Forced, it frees the empty pages, the segments the allocator caches and those of threads that
    // ended.
    lp_collect(true);
    // The free stretches left inside segments still in use stay resident: they are given back after
    // a delay, but only when a page is next taken from the same segment, and after a crowd few are.
    // Pages taken and freed with no delay give back each free stretch they border, and a segment's
    // overdue ones. Blocks above the medium sizes have a page each. Only for these few
    // milliseconds: always without delay, the transfer workers' buffers would be faulted in anew.
    constexpr int kProbes = 256;
    constexpr size_t kProbeBytes = 192 * 1024;
    const long l_delay = lp_optionGet(mi_option_decommit_delay);
    lp_optionSet(mi_option_decommit_delay, 0);
    std::array<void*, kProbes> l_probes{};
    for (void*& lp_probe : l_probes)
        lp_probe = std::malloc(kProbeBytes);
    for (void* lp_probe : l_probes)
        std::free(lp_probe);
    lp_collect(true);
    lp_optionSet(mi_option_decommit_delay, l_delay);
#endif
}
