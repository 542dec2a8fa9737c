#include "store/FreedMemory.h"

#include <atomic>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

std::atomic<int> g_handBacks{0};

}

void HandBackFreedMemory()
{
#ifdef __GLIBC__
    // Every arena, whole free pages inside the heap too, not only its top.
    malloc_trim(0);
#endif
    ++g_handBacks;
}

int FreedMemoryHandBacks()
{
    return g_handBacks;
}
