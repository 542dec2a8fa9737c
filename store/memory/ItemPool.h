#pragma once

#include <QtGlobal>

#include <cstddef>

// The memory of one type's items, or of any blocks of one size: slots carved from a few growing
// blocks, with the freed slots kept for reuse, instead of one heap allocation per slot (a million
// items would pay a million allocation headers). Slots never move. Blocks come from the item region
// (see ItemRegion), byte pools' from the heap only when it has no room left. The blocks are given
// back once the last slot is freed; the pool's destruction gives back the rest. Freed slots are
// poisoned when built with AddressSanitizer, so a use after removal is still caught.
class ItemPool final
{
    Q_DISABLE_COPY(ItemPool)

public:
    // Slots for an item, in the item region.
    ItemPool();
    // Slots of the given size, at least a word; aligned to eight when the size is a multiple of
    // eight, else not aligned at all (bytes of text). Such a pool keeps its first, smallest block
    // when emptied: blocks of one size often come and go one at a time.
    explicit ItemPool(size_t i_slotSize);
    ~ItemPool();

    void* Allocate();
    void Free(void* ip_slot);
    size_t LiveCount() const { return m_live; }

private:
    struct Block;

    void Grow();
    void ReleaseBlock(Block* ip_block);
    void ReleaseAll();
    void ReleaseAllButFirst();

    Block* mp_blocks = nullptr;
    void* mp_freeSlots = nullptr;  // each freed slot holds the next one
    char* mp_fresh = nullptr;      // never used slots of the newest block
    char* mp_freshEnd = nullptr;
    size_t m_slotSize;
    bool m_keepsFirstBlock;
    bool m_inItemRegion;
    size_t m_live = 0;
    size_t m_nextBlockSlots = 0;
};
