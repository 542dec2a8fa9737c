#pragma once

#include <QtGlobal>

#include <cstddef>
#include <utility>
#include <vector>

class Item;

// The address space every item lives in: one reservation, from which the item pools take their
// blocks, so that an item can be named by a 32-bit number (its offset in sixteen-byte steps) where
// a set holds many of them: a file's dozen search tokens, and a token's tens of thousands of files,
// take four bytes a member instead of eight. Pages are committed as blocks are first handed out;
// a freed block is kept for the next block of its size, a large one once a thread of its own has
// given its pages back. Safe from any thread.
class ItemRegion final
{
public:
    ItemRegion() = delete;

    // A block of at least the given bytes, aligned to sixteen; its real size is Rounded(i_bytes).
    // std::bad_alloc when the reservation is full or cannot be made.
    static void* AllocateBlock(size_t i_bytes);
    static void FreeBlock(void* ip_block, size_t i_bytes);
    // The size of the block AllocateBlock gives for this many bytes: a power of two.
    static size_t Rounded(size_t i_bytes);
    // Unmaps memory mapped with mmap, later, on the thread that gives freed blocks' pages back: an
    // unmapping that frees pages takes milliseconds on a busy machine, and the window's thread frees
    // a large table in one change. Nothing may reach the memory once it is handed here.
    static void UnmapLater(void* ip_start, size_t i_bytes);
    // The same for many mappings at once, waking that thread once: a pool of a hundred chunks goes
    // in one change.
    static void UnmapLater(const std::vector<std::pair<void*, size_t>>& i_mappings);

    static quint32 Number(const Item* ip_item)
    {
        return quint32((reinterpret_cast<const char*>(ip_item) - sp_base) >> s_numberShift);
    }
    static Item* At(quint32 i_number) { return reinterpret_cast<Item*>(sp_base + (size_t(i_number) << s_numberShift)); }
    // One past the largest number of the blocks handed out so far: every item lives below it, unless
    // its block is handed out later.
    static size_t NumberEnd();

    // Blocks smaller than this are taken as this size.
    static const size_t s_smallestBlock = 256;
    static const int s_numberShift = 4;

private:
    static char* sp_base;
};
