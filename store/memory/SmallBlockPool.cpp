#include "store/memory/SmallBlockPool.h"

#include "store/memory/AddressSanitizer.h"
#include "store/memory/ItemPool.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace {

const size_t g_granule = 8;
const size_t g_classCount = SmallBlockPool::s_largestPooled / g_granule;

// The room a text of the given exact size takes in its pool. The sanitizer can only tell a word's
// first bytes from its last, so there each text starts on a word and is followed by at least one
// poisoned byte: a read or write past its end is caught, as after its freeing.
size_t ExactTextSlot(size_t i_bytes)
{
#ifdef QUILLFEN_ASAN
    return (i_bytes / g_granule + 1) * g_granule;
#else
    return i_bytes;
#endif
}

const size_t g_exactTextClasses = SmallBlockPool::s_largestExactText - SmallBlockPool::s_smallestExactText + 1;

struct Pools
{
    std::mutex m_mutex;
    ItemPool* mp_pools[g_classCount] = {};
    ItemPool* mp_textPools[g_exactTextClasses] = {};
    size_t m_pooledBytes = 0;
};

bool IsExactText(size_t i_bytes)
{
    return i_bytes >= SmallBlockPool::s_smallestExactText && i_bytes <= SmallBlockPool::s_largestExactText;
}

Pools& ThePools()
{
    // Never destroyed: static stores may give their blocks back after every other static is gone.
    static Pools* const lp_pools = new Pools;
    return *lp_pools;
}

size_t ClassOf(size_t i_bytes)
{
    return (i_bytes == 0 ? 0 : (i_bytes - 1) / g_granule);
}

}  // namespace

size_t SmallBlockPool::Rounded(size_t i_bytes)
{
    if (i_bytes > s_largestPooled)
        return i_bytes;
    return (ClassOf(i_bytes) + 1) * g_granule;
}

void* SmallBlockPool::Allocate(size_t i_bytes)
{
    if (i_bytes > s_largestPooled) {
        void* const lp_block = std::malloc(i_bytes);
        if (!lp_block)
            throw std::bad_alloc();
        return lp_block;
    }
    const size_t l_class = ClassOf(i_bytes);
    Pools& l_pools = ThePools();
    const std::lock_guard<std::mutex> l_lock(l_pools.m_mutex);
    ItemPool*& lp_pool = l_pools.mp_pools[l_class];
    if (!lp_pool)
        lp_pool = new ItemPool((l_class + 1) * g_granule);
    void* const lp_block = lp_pool->Allocate();
    l_pools.m_pooledBytes += (l_class + 1) * g_granule;
    return lp_block;
}

void SmallBlockPool::Free(void* ip_block, size_t i_bytes)
{
    if (!ip_block)
        return;
    if (i_bytes > s_largestPooled) {
        std::free(ip_block);
        return;
    }
    Pools& l_pools = ThePools();
    const std::lock_guard<std::mutex> l_lock(l_pools.m_mutex);
    l_pools.mp_pools[ClassOf(i_bytes)]->Free(ip_block);
    l_pools.m_pooledBytes -= Rounded(i_bytes);
}

char* SmallBlockPool::AllocateText(size_t i_bytes)
{
    if (!IsExactText(i_bytes))
        return static_cast<char*>(Allocate(i_bytes));
    Pools& l_pools = ThePools();
    const std::lock_guard<std::mutex> l_lock(l_pools.m_mutex);
    ItemPool*& lp_pool = l_pools.mp_textPools[i_bytes - s_smallestExactText];
    if (!lp_pool)
        lp_pool = new ItemPool(ExactTextSlot(i_bytes));
    char* const lp_text = static_cast<char*>(lp_pool->Allocate());
    l_pools.m_pooledBytes += i_bytes;
#ifdef QUILLFEN_ASAN
    ASAN_POISON_MEMORY_REGION(lp_text + i_bytes, ExactTextSlot(i_bytes) - i_bytes);
#endif
    return lp_text;
}

void SmallBlockPool::FreeText(char* ip_text, size_t i_bytes)
{
    if (!IsExactText(i_bytes)) {
        Free(ip_text, i_bytes);
        return;
    }
    if (!ip_text)
        return;
    Pools& l_pools = ThePools();
    const std::lock_guard<std::mutex> l_lock(l_pools.m_mutex);
    l_pools.mp_textPools[i_bytes - s_smallestExactText]->Free(ip_text);
    l_pools.m_pooledBytes -= i_bytes;
}

size_t SmallBlockPool::PooledBytes()
{
    Pools& l_pools = ThePools();
    const std::lock_guard<std::mutex> l_lock(l_pools.m_mutex);
    return l_pools.m_pooledBytes;
}
