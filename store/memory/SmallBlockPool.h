#pragma once

#include <cstddef>

// Memory for the store's many small arrays and strings (connection sets, an item's types, long
// values, the chunks of large sets): blocks up to a kilobyte come from pools of one size per multiple
// of eight bytes, so that they pay neither the heap's header nor its rounding to sixteen, and live
// outside the heap, apart from its passing allocations. Larger blocks come from the heap. A block is
// given back with the size it was asked for. Safe from any thread; freed blocks are poisoned when
// built with AddressSanitizer, as the item pools' slots are.
class SmallBlockPool final
{
public:
    SmallBlockPool() = delete;

    // Aligned to eight bytes; never null (std::bad_alloc instead). A zero size is taken as one.
    static void* Allocate(size_t i_bytes);
    static void Free(void* ip_block, size_t i_bytes);
    // The size a block of the given size really takes: room a caller may use without asking again.
    static size_t Rounded(size_t i_bytes);

    // Bytes of text, of no alignment: the short ones take exactly their size, the others as Allocate
    // does. A sanitizer build keeps the same pools but starts each short text on a word and poisons
    // the bytes after it, so that an overrun is caught as a use after freeing is.
    static char* AllocateText(size_t i_bytes);
    static void FreeText(char* ip_text, size_t i_bytes);
    // The bytes of pooled blocks and texts handed out and not yet given back, each at the room it
    // takes: what the store's sets, connections and long values cost.
    static size_t PooledBytes();

    // Blocks larger than this come from the heap.
    static const size_t s_largestPooled = 1024;
    // Texts from this size up to the next take exactly their size.
    static const size_t s_smallestExactText = 16;
    static const size_t s_largestExactText = 64;
};
