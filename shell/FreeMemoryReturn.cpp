#include "shell/FreeMemoryReturn.h"

#include <QElapsedTimer>

#include <cstdint>

#if defined(Q_OS_UNIX) && __has_include(<mimalloc.h>)
#include <dlfcn.h>
#include <mimalloc.h>
#define QUILLFEN_MIMALLOC_RETURN 1
#endif

namespace {

#ifdef QUILLFEN_MIMALLOC_RETURN
// The allocator's functions, looked up at run time, so that a build with another allocator, or
// none, needs nothing else.
struct Allocator
{
    void (*mp_collect)(bool) = nullptr;
    long (*mp_optionGet)(mi_option_t) = nullptr;
    void (*mp_optionSet)(mi_option_t, long) = nullptr;
    mi_heap_t* (*mp_heapNew)() = nullptr;
    void* (*mp_heapMalloc)(mi_heap_t*, size_t) = nullptr;
    void (*mp_heapDelete)(mi_heap_t*) = nullptr;
    void* (*mp_malloc)(size_t) = nullptr;
    void (*mp_free)(void*) = nullptr;

    bool Usable() const
    {
        return mp_collect != nullptr && mp_optionGet != nullptr && mp_optionSet != nullptr && mp_heapNew != nullptr &&
               mp_heapMalloc != nullptr && mp_heapDelete != nullptr && mp_malloc != nullptr && mp_free != nullptr;
    }
};

template <typename Function>
void LookUp(Function*& op_function, const char* ip_name)
{
    op_function = reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, ip_name));
}

const Allocator& TheAllocator()
{
    static const Allocator s_allocator = [] {
        Allocator l_allocator;
        LookUp(l_allocator.mp_collect, "mi_collect");
        LookUp(l_allocator.mp_optionGet, "mi_option_get");
        LookUp(l_allocator.mp_optionSet, "mi_option_set");
        LookUp(l_allocator.mp_heapNew, "mi_heap_new");
        LookUp(l_allocator.mp_heapMalloc, "mi_heap_malloc");
        LookUp(l_allocator.mp_heapDelete, "mi_heap_delete");
        LookUp(l_allocator.mp_malloc, "mi_malloc");
        LookUp(l_allocator.mp_free, "mi_free");
        return l_allocator;
    }();
    return s_allocator;
}
#endif

// Free stretches inside segments still in use stay resident: they are given back after a delay,
// but only when a page is next taken from the same segment, and after a crowd few are. Pages
// freed with no delay give back at once their own stretch and each free one they border; a page
// taken from a segment gives back the segment's overdue stretches. Every segment with free
// stretches must have a page taken from it. Pages are taken from the shortest stretch that fits,
// all segments' together. Small pages come first, from a heap of our own (four of these blocks a
// page): once they follow one another they are carved from a long stretch, so no shorter one is
// left. Then blocks above the medium sizes, a page each, take the long stretches, shortest first.
constexpr size_t kSmallProbeBytes = 16 * 1024;
constexpr uintptr_t kSliceBytes = 64 * 1024;
constexpr int kMostSmallPages = 2048;
constexpr int kFollowingPages = 32;
constexpr size_t kLargeProbes = 256;
constexpr size_t kLargeProbeBytes = 192 * 1024;

}  // namespace

FreeMemoryReturn::~FreeMemoryReturn()
{
    // What the probes hold goes back to the allocator, under its usual delay.
    if (m_phase < Phase::kFreeProbes)
        m_phase = Phase::kFreeProbes;
    while (m_phase == Phase::kFreeProbes)
        Next();
}

bool FreeMemoryReturn::Due(qint64 i_elapsed, qint64 i_slice) const
{
    return m_phase != Phase::kDone && i_elapsed < i_slice;
}

bool FreeMemoryReturn::Step(qint64 i_sliceNanoseconds)
{
    if (m_phase == Phase::kDone)
        return true;
#ifdef QUILLFEN_MIMALLOC_RETURN
    const Allocator& l_allocator = TheAllocator();
    if (!l_allocator.Usable()) {
        m_phase = Phase::kDone;
        return true;
    }
    ++m_steps;
    QElapsedTimer l_clock;
    l_clock.start();
    // Only for these milliseconds: always without delay, the transfer workers' buffers would be
    // faulted in anew.
    const long l_delay = l_allocator.mp_optionGet(mi_option_decommit_delay);
    l_allocator.mp_optionSet(mi_option_decommit_delay, 0);
    do {
        Next();
    } while (Due(l_clock.nsecsElapsed(), i_sliceNanoseconds));
    l_allocator.mp_optionSet(mi_option_decommit_delay, l_delay);
#else
    Q_UNUSED(i_sliceNanoseconds);
    ++m_steps;
    m_phase = Phase::kDone;
#endif
    return m_phase == Phase::kDone;
}

void FreeMemoryReturn::Next()
{
#ifdef QUILLFEN_MIMALLOC_RETURN
    const Allocator& l_allocator = TheAllocator();
    switch (m_phase) {
    case Phase::kFirstCollect:
        // Forced, it frees the empty pages, the segments the allocator caches and those of threads
        // that ended.
        l_allocator.mp_collect(true);
        mp_heap = l_allocator.mp_heapNew();
        m_phase = Phase::kSmallProbes;
        return;
    case Phase::kSmallProbes: {
        void* const lp_block = mp_heap != nullptr && m_pages < kMostSmallPages && m_following < kFollowingPages
                                   ? l_allocator.mp_heapMalloc(static_cast<mi_heap_t*>(mp_heap), kSmallProbeBytes)
                                   : nullptr;
        if (lp_block == nullptr) {
            m_phase = Phase::kLargeProbes;
            return;
        }
        m_small.push_back(lp_block);
        const uintptr_t l_page = reinterpret_cast<uintptr_t>(lp_block) & ~(kSliceBytes - 1);
        if (l_page == m_lastPage)
            return;
        ++m_pages;
        m_following = l_page == m_lastPage + kSliceBytes ? m_following + 1 : 0;
        m_lastPage = l_page;
        return;
    }
    case Phase::kLargeProbes: {
        void* const lp_block = m_large.size() < kLargeProbes ? l_allocator.mp_malloc(kLargeProbeBytes) : nullptr;
        if (lp_block == nullptr) {
            m_phase = Phase::kFreeProbes;
            return;
        }
        m_large.push_back(lp_block);
        return;
    }
    case Phase::kFreeProbes: {
        // All freed with no delay: each gives back its page and the free stretches it borders.
        std::vector<void*>& l_probes = m_large.empty() ? m_small : m_large;
        if (!l_probes.empty()) {
            l_allocator.mp_free(l_probes.back());
            l_probes.pop_back();
            return;
        }
        if (mp_heap != nullptr)
            l_allocator.mp_heapDelete(static_cast<mi_heap_t*>(mp_heap));
        mp_heap = nullptr;
        m_phase = Phase::kLastCollect;
        return;
    }
    case Phase::kLastCollect:
        l_allocator.mp_collect(true);
        m_phase = Phase::kDone;
        return;
    case Phase::kDone: return;
    }
#endif
    m_phase = Phase::kDone;
}
