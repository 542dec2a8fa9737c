/*
 * Hands out memory by size: requests above s_largestPooled go to malloc, smaller ones to a pool
 * per 8-byte class, and texts in the exact range to a pool per length. One mutex guards the pools,
 * each made on first use. The size given back picks the pool, so it must be the size asked for,
 * and text blocks must return through FreeText.
 */
#include "store/SmallBlockPool.h"

#include "store/ItemPool.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace {

const size_t g_granule = 8;
// Counts on s_largestPooled being a multiple of the granule; otherwise ClassOf of the largest
// sizes would index past the array.
const size_t g_classCount = SmallBlockPool::s_largestPooled / g_granule;

#if defined(__SANITIZE_ADDRESS__)
#define QUILLFEN_WORD_TEXTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLFEN_WORD_TEXTS 1
#endif
#endif

#ifdef QUILLFEN_WORD_TEXTS
// With the address sanitizer no length counts as exact, so AllocateText and FreeText pass
// everything on to Allocate and Free.
const bool g_exactTexts = false;
#else
const bool g_exactTexts = true;
#endif

const size_t g_exactTextClasses = SmallBlockPool::s_largestExactText - SmallBlockPool::s_smallestExactText + 1;

struct Pools
{
    std::mutex m_mutex;
    ItemPool* mp_pools[g_classCount] = {};
    ItemPool* mp_textPools[g_exactTextClasses] = {};
};

bool IsExactText(size_t i_bytes)
{
    return g_exactTexts && i_bytes >= SmallBlockPool::s_smallestExactText &&
           i_bytes <= SmallBlockPool::s_largestExactText;
}

Pools& ThePools()
{
    // Never destroyed: static stores may give their blocks back after every other static is gone.
    static Pools* const lp_pools = new Pools;
    return *lp_pools;
}

size_t ClassOf(size_t i_bytes)
{
    // Sizes 0 to 8 give class 0 and 9 to 16 give class 1, so Rounded turns 9 into 16. Zero is
    // taken apart because 0 - 1 would wrap to a huge size_t.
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
    // A reference to the slot, so that a pool made here is kept for later calls.
    ItemPool*& lp_pool = l_pools.mp_pools[l_class];
    if (!lp_pool)
        lp_pool = new ItemPool((l_class + 1) * g_granule);
    return lp_pool->Allocate();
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
}

char* SmallBlockPool::AllocateText(size_t i_bytes)
{
    if (!IsExactText(i_bytes))
        return static_cast<char*>(Allocate(i_bytes));
    Pools& l_pools = ThePools();
    const std::lock_guard<std::mutex> l_lock(l_pools.m_mutex);
    // Slot 0 belongs to the smallest exact length.
    ItemPool*& lp_pool = l_pools.mp_textPools[i_bytes - s_smallestExactText];
    if (!lp_pool)
        lp_pool = new ItemPool(i_bytes);
    return static_cast<char*>(lp_pool->Allocate());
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
}
