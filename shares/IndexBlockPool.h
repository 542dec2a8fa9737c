#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// The share index's small blocks (its lists of numbers), carved from chunks mapped from the system
// and kept, freed ones on a list per size, until the pool goes; then its chunks are unmapped whole,
// on the thread that gives pages back. The heap would give a page back on the thread that freed its
// last block: the window's, a millisecond or more a page on a busy machine, once the lists of a
// renewed index go. The blocks of a list dropped without being freed stay the pool's until it goes.
// Freed blocks are poisoned when built with AddressSanitizer, as the heap's are.
//
// Not safe from two threads at once: a pool belongs to one index, used on one thread at a time (an
// index built on a worker thread is handed whole to the window's).
class IndexBlockPool final
{
public:
    // Chunks are mapped this large; a block larger than kLargestPooled is mapped alone.
    static constexpr size_t kChunkBytes = size_t(1) << 20;
    static constexpr size_t kLargestPooled = size_t(64) << 10;

    IndexBlockPool() = default;
    IndexBlockPool(IndexBlockPool&& io_other) noexcept;
    IndexBlockPool& operator=(IndexBlockPool&& io_other) noexcept;
    IndexBlockPool(const IndexBlockPool&) = delete;
    IndexBlockPool& operator=(const IndexBlockPool&) = delete;
    ~IndexBlockPool() { Release(); }

    // A block of at least i_bytes, Rounded(i_bytes) in fact, aligned to eight; std::bad_alloc when
    // the system has no room. Null for zero bytes.
    void* Allocate(size_t i_bytes);
    // A block Allocate gave, with the bytes asked for or any up to their Rounded size.
    void Free(void* ip_block, size_t i_bytes) noexcept;
    // The room a block of that many bytes really has: blocks of one size class are all that large,
    // a size class an eighth above the one below from 64 bytes up.
    static size_t Rounded(size_t i_bytes);

    // Bytes mapped from the system, and bytes of the blocks handed out and not freed, at their
    // rounded size.
    size_t HeldBytes() const { return m_heldBytes; }
    size_t LiveBytes() const { return m_liveBytes; }

private:
    static size_t ClassOf(size_t i_bytes);
    static size_t ClassBytes(size_t i_class);
    static void* Map(size_t i_bytes);
    static void Unmap(void* ip_start, size_t i_bytes) noexcept;
    void Release() noexcept;

    static constexpr size_t kClassCount = 88;

    // Every mapping, chunks and blocks mapped alone, with its size.
    std::vector<std::pair<void*, size_t>> m_mappings;
    // Each freed block holds the next one of its class.
    void* mp_free[kClassCount] = {};
    // The part of the newest chunk not handed out yet.
    char* mp_fresh = nullptr;
    char* mp_freshEnd = nullptr;
    size_t m_heldBytes = 0;
    size_t m_liveBytes = 0;
};
