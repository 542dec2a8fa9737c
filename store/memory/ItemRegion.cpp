#include "store/memory/ItemRegion.h"

#include "store/memory/AddressSanitizer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

char* ItemRegion::sp_base = nullptr;

namespace {

// As much as 32-bit numbers in sixteen-byte steps can name; less when the system will not reserve it.
const size_t g_largestReservation = size_t(1) << (32 + ItemRegion::s_numberShift);
const size_t g_smallestReservation = size_t(1) << 30;
// Pages are made usable this much at a time.
const size_t g_commitStep = size_t(2) << 20;
// Freed blocks from this size up give their pages back to the system.
const size_t g_returnedBlock = size_t(64) << 10;
const int g_classCount = 40;

std::mutex g_mutex;
size_t g_reserved = 0;
size_t g_used = 0;       // handed out from the start, as blocks or kept free ones
size_t g_committed = 0;  // usable from the start
// Freed blocks by the power of two of their size, each holding the next in its first word.
void* g_freeBlocks[g_classCount] = {};

// Large freed blocks whose pages go back to the system on a thread of their own: each return flushes
// the address translations of every processor the program runs on, and a collection frees thousands
// of blocks in one turn of the window's loop. A block joins its free list only once its pages are
// back, so nothing is written to it meanwhile.
struct PageReturns
{
    std::condition_variable m_due;
    std::vector<std::pair<void*, size_t>> m_blocks;
    // Mappings of other owners, unmapped whole.
    std::vector<std::pair<void*, size_t>> m_mappings;
    bool m_started = false;
};

// Never destroyed: its thread waits on it until the program ends.
PageReturns& Returns()
{
    static PageReturns* const sp_returns = new PageReturns;
    return *sp_returns;
}

int ClassOf(size_t i_bytes)
{
    int l_class = 0;
    while ((size_t(1) << l_class) < i_bytes)
        ++l_class;
    return l_class;
}

// The whole reservation at the first block: address space only, nothing committed or counted
// against the system's memory yet.
char* Reserve()
{
    for (size_t l_size = g_largestReservation; l_size >= g_smallestReservation; l_size /= 2) {
        void* const lp_base = mmap(nullptr, l_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (lp_base == MAP_FAILED)
            continue;
        g_reserved = l_size;
#ifdef QUILLFEN_ASAN
        // Sets and values on the heap are held from items only: the leak check must look in here.
        __lsan_register_root_region(lp_base, l_size);
#endif
        return static_cast<char*>(lp_base);
    }
    throw std::bad_alloc();
}

// Puts a freed block on the free list of its size; g_mutex held.
void LinkFree(void* ip_block, size_t i_bytes)
{
    const int l_class = ClassOf(i_bytes);
    QUILLFEN_UNPOISON(ip_block, sizeof(void*));
    *static_cast<void**>(ip_block) = g_freeBlocks[l_class];
    g_freeBlocks[l_class] = ip_block;
    QUILLFEN_POISON(ip_block, i_bytes);
}

void ReturnPages()
{
    // Blocks this size start on a page: all but the page holding the link go back.
    const size_t l_page = size_t(sysconf(_SC_PAGESIZE));
    PageReturns& l_returns = Returns();
    std::unique_lock<std::mutex> l_lock(g_mutex);
    for (;;) {
        l_returns.m_due.wait(l_lock,
                             [&l_returns] { return !l_returns.m_blocks.empty() || !l_returns.m_mappings.empty(); });
        std::vector<std::pair<void*, size_t>> l_blocks;
        std::vector<std::pair<void*, size_t>> l_mappings;
        l_blocks.swap(l_returns.m_blocks);
        l_mappings.swap(l_returns.m_mappings);
        l_lock.unlock();
        for (const auto& l_block : l_blocks)
            madvise(static_cast<char*>(l_block.first) + l_page, l_block.second - l_page, MADV_DONTNEED);
        for (const auto& l_mapping : l_mappings)
            munmap(l_mapping.first, l_mapping.second);
        l_lock.lock();
        for (const auto& l_block : l_blocks)
            LinkFree(l_block.first, l_block.second);
    }
}

// Starts the thread that returns pages at the first return; g_mutex held.
void WakeReturns()
{
    PageReturns& l_returns = Returns();
    if (!l_returns.m_started) {
        l_returns.m_started = true;
        std::thread(ReturnPages).detach();
    }
    l_returns.m_due.notify_one();
}

}  // namespace

size_t ItemRegion::Rounded(size_t i_bytes)
{
    return size_t(1) << ClassOf(i_bytes < s_smallestBlock ? s_smallestBlock : i_bytes);
}

void* ItemRegion::AllocateBlock(size_t i_bytes)
{
    const size_t l_bytes = Rounded(i_bytes);
    const int l_class = ClassOf(l_bytes);
    std::lock_guard<std::mutex> l_lock(g_mutex);
    if (!sp_base)
        sp_base = Reserve();
    void* lp_block = g_freeBlocks[l_class];
    if (lp_block) {
        QUILLFEN_UNPOISON(lp_block, sizeof(void*));
        g_freeBlocks[l_class] = *static_cast<void**>(lp_block);
        QUILLFEN_UNPOISON(lp_block, l_bytes);
        return lp_block;
    }
    // A block up to a page never straddles one; a larger one starts on one.
    const size_t l_alignment = std::min(l_bytes, size_t(sysconf(_SC_PAGESIZE)));
    const size_t l_start = (g_used + l_alignment - 1) / l_alignment * l_alignment;
    if (l_start > g_reserved || l_bytes > g_reserved - l_start)
        throw std::bad_alloc();
    g_used = l_start;
    if (g_used + l_bytes > g_committed) {
        const size_t l_commit = (g_used + l_bytes - g_committed + g_commitStep - 1) / g_commitStep * g_commitStep;
        const size_t l_room = std::min(l_commit, g_reserved - g_committed);
        if (mprotect(sp_base + g_committed, l_room, PROT_READ | PROT_WRITE) != 0)
            throw std::bad_alloc();
        g_committed += l_room;
    }
    lp_block = sp_base + g_used;
    g_used += l_bytes;
    return lp_block;
}

size_t ItemRegion::NumberEnd()
{
    std::lock_guard<std::mutex> l_lock(g_mutex);
    return (g_used + (size_t(1) << s_numberShift) - 1) >> s_numberShift;
}

void ItemRegion::FreeBlock(void* ip_block, size_t i_bytes)
{
    const size_t l_bytes = Rounded(i_bytes);
    std::lock_guard<std::mutex> l_lock(g_mutex);
    if (l_bytes < g_returnedBlock) {
        LinkFree(ip_block, l_bytes);
        return;
    }
    QUILLFEN_POISON(ip_block, l_bytes);
    Returns().m_blocks.emplace_back(ip_block, l_bytes);
    WakeReturns();
}

void ItemRegion::UnmapLater(void* ip_start, size_t i_bytes)
{
    if (ip_start == nullptr || i_bytes == 0)
        return;
    std::lock_guard<std::mutex> l_lock(g_mutex);
    Returns().m_mappings.emplace_back(ip_start, i_bytes);
    WakeReturns();
}

void ItemRegion::UnmapLater(const std::vector<std::pair<void*, size_t>>& i_mappings)
{
    if (i_mappings.empty())
        return;
    std::lock_guard<std::mutex> l_lock(g_mutex);
    std::vector<std::pair<void*, size_t>>& l_mappings = Returns().m_mappings;
    l_mappings.insert(l_mappings.end(), i_mappings.begin(), i_mappings.end());
    WakeReturns();
}
