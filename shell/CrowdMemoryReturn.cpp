#include "shell/CrowdMemoryReturn.h"

#include <algorithm>
#include <array>
#include <cstdint>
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
    using HeapNew = mi_heap_t* (*)();
    using HeapMalloc = void* (*)(mi_heap_t*, size_t);
    using HeapDestroy = void (*)(mi_heap_t*);
    static const auto lp_collect = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "mi_collect"));
    static const auto lp_optionGet = reinterpret_cast<OptionGet>(dlsym(RTLD_DEFAULT, "mi_option_get"));
    static const auto lp_optionSet = reinterpret_cast<OptionSet>(dlsym(RTLD_DEFAULT, "mi_option_set"));
    static const auto lp_heapNew = reinterpret_cast<HeapNew>(dlsym(RTLD_DEFAULT, "mi_heap_new"));
    static const auto lp_heapMalloc = reinterpret_cast<HeapMalloc>(dlsym(RTLD_DEFAULT, "mi_heap_malloc"));
    static const auto lp_heapDestroy = reinterpret_cast<HeapDestroy>(dlsym(RTLD_DEFAULT, "mi_heap_destroy"));
    if (lp_collect == nullptr || lp_optionGet == nullptr || lp_optionSet == nullptr || lp_heapNew == nullptr ||
        lp_heapMalloc == nullptr || lp_heapDestroy == nullptr)
        return;
    // Free stretches inside segments still in use stay resident: they are given back after a delay,
    // but only when a page is next taken from the same segment, and after a crowd few are. Pages
    // freed with no delay give back at once their own stretch and each free one they border; a page
    // taken from a segment gives back the segment's overdue stretches. Only for these milliseconds:
    // always without delay, the transfer workers' buffers would be faulted in anew.
    const long l_delay = lp_optionGet(mi_option_decommit_delay);
    lp_optionSet(mi_option_decommit_delay, 0);
    // Forced, it frees the empty pages, the segments the allocator caches and those of threads that
    // ended.
    lp_collect(true);
    // Every segment with free stretches must have a page taken from it. Pages are taken from the
    // shortest stretch that fits, all segments' together. Small pages come first, from a heap of our
    // own (four of these blocks a page): once they follow one another they are carved from a long
    // stretch, so no shorter one is left. Then blocks above the medium sizes, a page each, take
    // the long stretches, shortest first. All are freed at once, with no delay.
    constexpr size_t kSmallProbeBytes = 16 * 1024;
    constexpr uintptr_t kSliceBytes = 64 * 1024;
    constexpr int kMostSmallPages = 2048;
    constexpr int kFollowingPages = 32;
    mi_heap_t* const lp_heap = lp_heapNew();
    if (lp_heap != nullptr) {
        uintptr_t l_lastPage = 0;
        int l_pages = 0;
        int l_following = 0;
        while (l_pages < kMostSmallPages && l_following < kFollowingPages) {
            void* const lp_block = lp_heapMalloc(lp_heap, kSmallProbeBytes);
            if (lp_block == nullptr)
                break;
            const uintptr_t l_page = reinterpret_cast<uintptr_t>(lp_block) & ~(kSliceBytes - 1);
            if (l_page == l_lastPage)
                continue;
            ++l_pages;
            l_following = l_page == l_lastPage + kSliceBytes ? l_following + 1 : 0;
            l_lastPage = l_page;
        }
    }
    constexpr int kLargeProbes = 256;
    constexpr size_t kLargeProbeBytes = 192 * 1024;
    std::array<void*, kLargeProbes> l_probes{};
    for (void*& lp_probe : l_probes)
        lp_probe = std::malloc(kLargeProbeBytes);
    for (void* lp_probe : l_probes)
        std::free(lp_probe);
    if (lp_heap != nullptr)
        lp_heapDestroy(lp_heap);
    lp_collect(true);
    lp_optionSet(mi_option_decommit_delay, l_delay);
#endif
}
