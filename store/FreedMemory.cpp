#include "store/FreedMemory.h"

#include <QThreadPool>
#include <atomic>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

std::atomic<int> g_handBacks{0};
std::atomic<bool> g_handingBack{false};
std::atomic<bool> g_held{false};

}

void HandBackFreedMemory()
{
    ++g_handBacks;
#ifdef __GLIBC__
    // Walking every arena takes a third of a second after a large merge: done off the window's
    // thread, one at a time, since a second request meanwhile would find nothing more to give.
    if (g_handingBack.exchange(true))
        return;
    QThreadPool::globalInstance()->start([] {
        // Every arena, whole free pages inside the heap too, not only its top.
        malloc_trim(0);
        g_handingBack = false;
    });
#endif
}

int FreedMemoryHandBacks()
{
    return g_handBacks;
}

bool IsHandingBackFreedMemory()
{
    return g_handingBack || g_held;
}

void HoldFreedMemoryHandBack(bool i_held)
{
    g_held = i_held;
}
