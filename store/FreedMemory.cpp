#include "store/FreedMemory.h"

#include <QThread>
#include <QThreadPool>
#include <atomic>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Blocks of this size and more are mapped on their own and unmapped when freed, without the heap's
// lock; glibc would otherwise raise the bound as large blocks are freed, up to 32 MiB, until a
// merge's lists and a load's buffers lie inside the heap and only a trim gives them back.
const int kMappedBlockBytes = 128 * 1024;
// The heap's top is given back as a free makes it this large, in the free itself: one call that
// takes the end of the heap, never a walk over it.
const int kTrimmedTopBytes = 1024 * 1024;

bool TuneHeap()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimmedTopBytes);
#endif
    return true;
}

// Before main, so that the first large block is already mapped on its own.
[[maybe_unused]] const bool g_heapTuned = TuneHeap();

std::atomic<int> g_handBacks{0};
std::atomic<int> g_walks{0};
std::atomic<bool> g_handingBack{false};
std::atomic<bool> g_again{false};
std::atomic<bool> g_held{false};

}

void HandBackFreedMemory()
{
    ++g_handBacks;
#ifdef __GLIBC__
    // Walking every arena takes as long as the pages freed since the last walk take to give back:
    // done off the window's thread, one at a time. A request made meanwhile is for memory freed
    // since that walk began, so one more walk follows it. Told before the look, so that the running
    // walk cannot miss it.
    g_again = true;
    if (g_handingBack.exchange(true))
        return;
    QThreadPool::globalInstance()->start([] {
        do {
            g_again = false;
            ++g_walks;
            while (g_held)
                QThread::msleep(1);
            // Every arena, whole free pages inside the heap too, not only its top.
            malloc_trim(0);
            g_handingBack = false;
        } while (g_again && !g_handingBack.exchange(true));
    });
#endif
}

int FreedMemoryHandBacks()
{
    return g_handBacks;
}

int FreedMemoryWalks()
{
    return g_walks;
}

bool IsHandingBackFreedMemory()
{
    return g_handingBack || g_held;
}

void HoldFreedMemoryHandBack(bool i_held)
{
    g_held = i_held;
}
