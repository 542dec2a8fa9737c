#include "store/memory/ItemPool.h"

#include "store/memory/AddressSanitizer.h"
#include "store/graph/Item.h"
#include "store/memory/ItemRegion.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The value index keeps a few bits of hash in the low bits of an item's address.
const size_t g_slotAlignment = 16;
static_assert(alignof(std::max_align_t) >= g_slotAlignment, "blocks must come aligned for slots");
static_assert(alignof(Item) <= g_slotAlignment, "an item needs more alignment than its slot");
const size_t g_itemSlotSize = (sizeof(Item) + g_slotAlignment - 1) / g_slotAlignment * g_slotAlignment;
// Blocks double from a few slots (most types hold a handful of items) to 64 KiB.
const size_t g_firstBlockSlots = 4;
const size_t g_largestBlock = 65536;

}  // namespace

struct ItemPool::Block
{
    Block* mp_next;
    quint32 m_slots;
    quint32 m_onHeap;  // taken from the heap when the item region had no room
    // The slots follow, aligned as an item.
};

namespace {

// A block's header: two words, padded to a slot's alignment.
const size_t g_headerSize = g_slotAlignment;

}  // namespace

ItemPool::ItemPool()
    : m_slotSize(g_itemSlotSize)
    , m_keepsFirstBlock(false)
    , m_inItemRegion(true)
{}

ItemPool::ItemPool(size_t i_slotSize)
    : m_slotSize(i_slotSize)
    , m_keepsFirstBlock(true)
    , m_inItemRegion(false)
{
    Q_ASSERT(i_slotSize >= sizeof(void*));
}

ItemPool::~ItemPool()
{
    ReleaseAll();
}

void* ItemPool::Allocate()
{
    void* lp_slot;
    if (mp_freeSlots) {
        lp_slot = mp_freeSlots;
        QUILLFEN_UNPOISON(lp_slot, m_slotSize);
        // Slots of an odd size hold the link unaligned.
        std::memcpy(&mp_freeSlots, lp_slot, sizeof mp_freeSlots);
    } else {
        if (mp_fresh == mp_freshEnd)
            Grow();
        lp_slot = mp_fresh;
        mp_fresh += m_slotSize;
        QUILLFEN_UNPOISON(lp_slot, m_slotSize);
    }
    ++m_live;
    return lp_slot;
}

void ItemPool::Free(void* ip_slot)
{
    std::memcpy(ip_slot, &mp_freeSlots, sizeof mp_freeSlots);
    mp_freeSlots = ip_slot;
    QUILLFEN_POISON(ip_slot, m_slotSize);
    // The last item gone (a closed search, a cleared list): give every block back.
    if (--m_live == 0) {
        if (m_keepsFirstBlock)
            ReleaseAllButFirst();
        else
            ReleaseAll();
    }
}

void ItemPool::Grow()
{
    static_assert(sizeof(Block) <= g_headerSize, "a block's header outgrew its room");
    size_t l_slots = std::max(g_firstBlockSlots, m_nextBlockSlots);
    m_nextBlockSlots = std::min(std::max<size_t>(1, g_largestBlock / m_slotSize), l_slots * 2);
    // Every pool takes its blocks from the item region, items so that a set can name them by number,
    // the others so that the heap keeps only what comes and goes: a merge's passing allocations
    // between long-lived blocks would leave its pages too fragmented to give back.
    void* lp_memory = nullptr;
    bool l_onHeap = false;
    const size_t l_regionBytes = ItemRegion::Rounded(g_headerSize + l_slots * m_slotSize);
    try {
        lp_memory = ItemRegion::AllocateBlock(l_regionBytes);
        l_slots = (l_regionBytes - g_headerSize) / m_slotSize;
    } catch (const std::bad_alloc&) {
        // Items cannot live elsewhere; bytes can.
        if (m_inItemRegion)
            throw;
        lp_memory = std::malloc(g_headerSize + l_slots * m_slotSize);
        l_onHeap = true;
    }
    if (!lp_memory)
        throw std::bad_alloc();
    Block* const lp_block = static_cast<Block*>(lp_memory);
    lp_block->mp_next = mp_blocks;
    lp_block->m_slots = quint32(l_slots);
    lp_block->m_onHeap = l_onHeap ? 1 : 0;
    mp_blocks = lp_block;
    mp_fresh = static_cast<char*>(lp_memory) + g_headerSize;
    mp_freshEnd = mp_fresh + l_slots * m_slotSize;
    QUILLFEN_POISON(mp_fresh, l_slots * m_slotSize);
}

void ItemPool::ReleaseBlock(Block* ip_block)
{
    const size_t l_bytes = g_headerSize + ip_block->m_slots * m_slotSize;
    QUILLFEN_UNPOISON(ip_block, l_bytes);
    if (ip_block->m_onHeap)
        std::free(ip_block);
    else
        ItemRegion::FreeBlock(ip_block, l_bytes);
}

void ItemPool::ReleaseAllButFirst()
{
    // The first block is the last of the list.
    Block* lp_first = mp_blocks;
    while (lp_first->mp_next)
        lp_first = lp_first->mp_next;
    while (mp_blocks != lp_first) {
        Block* const lp_next = mp_blocks->mp_next;
        ReleaseBlock(mp_blocks);
        mp_blocks = lp_next;
    }
    mp_freeSlots = nullptr;
    mp_fresh = reinterpret_cast<char*>(lp_first) + g_headerSize;
    mp_freshEnd = mp_fresh + lp_first->m_slots * m_slotSize;
    m_nextBlockSlots = lp_first->m_slots * 2;
    QUILLFEN_POISON(mp_fresh, lp_first->m_slots * m_slotSize);
}

void ItemPool::ReleaseAll()
{
    while (mp_blocks) {
        Block* const lp_next = mp_blocks->mp_next;
        ReleaseBlock(mp_blocks);
        mp_blocks = lp_next;
    }
    mp_freeSlots = nullptr;
    mp_fresh = nullptr;
    mp_freshEnd = nullptr;
    m_nextBlockSlots = 0;
}
