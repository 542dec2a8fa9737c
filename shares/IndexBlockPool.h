#pragma once

#include <QtGlobal>

#include <cstddef>
#include <utility>
#include <vector>

// The share index's small blocks (its lists of numbers), carved from chunks mapped from the system
// and kept until the pool goes; then its chunks are unmapped whole, on the thread that gives pages
// back. The heap would give a page back on the thread that freed its last block: the window's, a
// millisecond or more a page on a busy machine, once the lists of a renewed index go. The blocks of
// a list dropped without being freed stay the pool's until it goes. Freed blocks are poisoned when
// built with AddressSanitizer, as the heap's are.
//
// A chunk is cut into slabs, each holding blocks of one size class. A slab whose blocks are all
// freed serves any class next: the lists grow side by side, each leaving its outgrown blocks
// behind, and a free list per class alone kept them all (a million files left some 16 bytes a file
// of blocks that no list would ask for again).
//
// Not safe from two threads at once: a pool belongs to one index, used on one thread at a time (an
// index built on a worker thread is handed whole to the window's).
class IndexBlockPool final
{
public:
    // Chunks are mapped this large, aligned to their size, and cut into slabs of kSlabBytes; a block
    // larger than kLargestPooled is mapped alone. A slab is as large as a list's full block: each
    // class a list grows through keeps a slab while one of its blocks lives, and slabs of 64 KiB
    // left a hundred thousand files' index some 2 bytes a file of them.
    static constexpr size_t kChunkBytes = size_t(1) << 20;
    static constexpr size_t kSlabBytes = size_t(16) << 10;
    static constexpr size_t kLargestPooled = kSlabBytes;

    IndexBlockPool() = default;
    IndexBlockPool(IndexBlockPool&& io_other) noexcept;
    IndexBlockPool& operator=(IndexBlockPool&& io_other) noexcept;
    IndexBlockPool(const IndexBlockPool&) = delete;
    IndexBlockPool& operator=(const IndexBlockPool&) = delete;
    ~IndexBlockPool() { Release(); }

    // A block of at least i_bytes, Rounded(i_bytes) in fact, aligned to eight; std::bad_alloc when
    // the system has no room. Null for zero bytes. A freed block of the class is handed out before
    // a new one is carved, and a new slab is taken only when the class's slabs are full.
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
    static constexpr size_t kClassCount = 88;
    static constexpr size_t kSlabsPerChunk = kChunkBytes / kSlabBytes;
    static constexpr quint32 kNone = 0xFFFFFFFFu;

    // A slab's blocks: those freed, each holding the next, and those not carved yet, from m_fresh.
    // Slabs of a class with room are in its list, those with freed blocks first, so that a freed
    // block is handed out before a new one is carved.
    struct Slab
    {
        void* mp_free = nullptr;
        quint32 m_fresh = 0;
        quint32 m_live = 0;
        quint32 m_class = 0;
        quint32 m_previous = kNone;
        quint32 m_next = kNone;
        bool m_listed = false;
    };
    // A class's slabs with room, linked through their numbers.
    struct SlabList
    {
        quint32 m_first = kNone;
        quint32 m_last = kNone;
    };

    static size_t ClassOf(size_t i_bytes);
    static size_t ClassBytes(size_t i_class);
    static void* Map(size_t i_bytes);
    static void* MapChunk();
    static void Unmap(void* ip_start, size_t i_bytes) noexcept;
    void Release() noexcept;
    char* SlabStart(quint32 i_slab) const;
    quint32 SlabOf(const void* ip_block) const;
    // A slab for the class: an emptied one, or the next of the chunks, mapping one when all are cut.
    quint32 TakeSlab(size_t i_class);
    void Link(quint32 i_slab, bool i_first);
    void Unlink(quint32 i_slab);

    // Every mapping, chunks and blocks mapped alone, with its size.
    std::vector<std::pair<void*, size_t>> m_mappings;
    // The chunks in address order, each with its number: chunk k holds slabs k * kSlabsPerChunk on.
    std::vector<std::pair<char*, quint32>> m_chunks;
    std::vector<char*> m_chunkStarts;
    std::vector<Slab> m_slabs;
    SlabList m_classes[kClassCount];
    // Slabs whose blocks were all freed, for any class.
    std::vector<quint32> m_emptySlabs;
    size_t m_heldBytes = 0;
    size_t m_liveBytes = 0;
};
