#include "store/FreedMemory.h"

#include <QThread>
#include <QThreadPool>
#include <atomic>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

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
    // Walking every arena takes a third of a second after a large merge: done off the window's
    // thread, one at a time. A request made meanwhile is for memory freed since that walk began, so
    // one more walk follows it. Told before the look, so that the running walk cannot miss it.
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
