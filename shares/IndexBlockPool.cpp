/*
 * Serves small requests from slabs of equal blocks and larger ones from mappings of their own.
 * Allocate turns a size into a class, takes the first slab in that class's list or gets one from
 * TakeSlab, then pops a freed block or carves the next. Free finds the slab from the block's
 * address, and a slab left with no live block can go to another class. Slabs are known by number,
 * so the tables can grow and the pool can be moved while the blocks stay where they are.
 */
#include "shares/IndexBlockPool.h"

#include "store/memory/AddressSanitizer.h"
#include "store/memory/ItemRegion.h"
#include "store/memory/MappedAllocator.h"

#include <algorithm>
#include <new>

#include <sys/mman.h>

namespace {

// Also the smallest block, so that a freed one has room for the pointer to the next.
constexpr size_t kGranule = 8;
// Up to this size a class every granule; above it, eight classes to each doubling.
constexpr size_t kSmallest = 64;
// Goes with the shift by 3 in ClassOf and ClassBytes, which cuts a doubling into eight steps.
constexpr size_t kClassesPerDoubling = 8;
constexpr int kSmallestShift = 6;
constexpr size_t kPage = 4096;

// i_value must not be zero, for which __builtin_clzll is undefined; ClassOf passes 64 or more.
int HighestBit(size_t i_value)
{
    return int(sizeof(unsigned long long) * 8) - 1 - __builtin_clzll(static_cast<unsigned long long>(i_value));
}

}

IndexBlockPool::IndexBlockPool(IndexBlockPool&& io_other) noexcept
{
    *this = std::move(io_other);
}

IndexBlockPool& IndexBlockPool::operator=(IndexBlockPool&& io_other) noexcept
{
    if (this == &io_other)
        return *this;
    // Ends every block this pool had handed out. Its tables are empty afterwards, so the swaps
    // leave io_other an empty pool.
    Release();
    m_mappings.swap(io_other.m_mappings);
    m_chunks.swap(io_other.m_chunks);
    m_chunkStarts.swap(io_other.m_chunkStarts);
    m_slabs.swap(io_other.m_slabs);
    m_emptySlabs.swap(io_other.m_emptySlabs);
    // The lists hold slab numbers, which still fit because m_slabs came over too.
    std::copy(io_other.m_classes, io_other.m_classes + kClassCount, m_classes);
    std::fill(io_other.m_classes, io_other.m_classes + kClassCount, SlabList());
    m_heldBytes = std::exchange(io_other.m_heldBytes, 0);
    m_liveBytes = std::exchange(io_other.m_liveBytes, 0);
    return *this;
}

// For sizes up to kLargestPooled. One is taken off first so that an exact class size stays in its
// class: 64 gives 7, 65 gives 8. For 100, the highest bit of 99 is 6 and the step 8, so the class
// is 8 + 0 * 8 + (99 - 64) / 8 = 12.
size_t IndexBlockPool::ClassOf(size_t i_bytes)
{
    if (i_bytes <= kSmallest)
        return i_bytes == 0 ? 0 : (i_bytes - 1) / kGranule;
    const int l_shift = HighestBit(i_bytes - 1);
    const size_t l_step = size_t(1) << (l_shift - 3);
    return kSmallest / kGranule + size_t(l_shift - kSmallestShift) * kClassesPerDoubling +
           (i_bytes - 1 - (size_t(1) << l_shift)) / l_step;
}

// The largest size ClassOf puts in the class. For class 12, l_above is 4 and l_shift 6, which
// makes 64 + 5 * 8 = 104 bytes.
size_t IndexBlockPool::ClassBytes(size_t i_class)
{
    if (i_class < kSmallest / kGranule)
        return (i_class + 1) * kGranule;
    const size_t l_above = i_class - kSmallest / kGranule;
    const int l_shift = kSmallestShift + int(l_above / kClassesPerDoubling);
    return (size_t(1) << l_shift) + (l_above % kClassesPerDoubling + 1) * (size_t(1) << (l_shift - 3));
}

size_t IndexBlockPool::Rounded(size_t i_bytes)
{
    // Whole pages: 16385 bytes become 20480.
    if (i_bytes > kLargestPooled)
        return (i_bytes + kPage - 1) / kPage * kPage;
    return ClassBytes(ClassOf(i_bytes));
}

void* IndexBlockPool::Map(size_t i_bytes)
{
    void* const lp_start = MappedAllocator<char>::Allocate(i_bytes, true);
    QUILLFEN_POISON(lp_start, i_bytes);
    return lp_start;
}

void* IndexBlockPool::MapChunk()
{
    // Aligned to its size, so that a block's chunk is its address rounded down: twice as much is
    // mapped and the ends cut off, untouched.
    char* const lp_wide =
        static_cast<char*>(mmap(nullptr, 2 * kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (lp_wide == MAP_FAILED)
        throw std::bad_alloc();
    // With a mapping at 0x340000, the chunk starts at 0x400000: 0xC0000 bytes go in front and
    // 0x40000 behind.
    char* const lp_start =
        reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(lp_wide) + kChunkBytes - 1) & ~(kChunkBytes - 1));
    // munmap refuses a length of zero, which an already aligned mapping would give. The end cut
    // off below is never empty, as the start moves by less than a chunk.
    if (lp_start != lp_wide)
        munmap(lp_wide, size_t(lp_start - lp_wide));
    munmap(lp_start + kChunkBytes, size_t(lp_wide + 2 * kChunkBytes - (lp_start + kChunkBytes)));
#ifdef QUILLFEN_ASAN
    // A block may hold the only pointer to a heap block: the leak check must look in here.
    __lsan_register_root_region(lp_start, kChunkBytes);
#endif
    QUILLFEN_POISON(lp_start, kChunkBytes);
    return lp_start;
}

void IndexBlockPool::Unmap(void* ip_start, size_t i_bytes) noexcept
{
    // Whatever is mapped there next starts clean.
    QUILLFEN_UNPOISON(ip_start, i_bytes);
    MappedAllocator<char>::Release(ip_start, i_bytes, true);
}

char* IndexBlockPool::SlabStart(quint32 i_slab) const
{
    return m_chunkStarts[i_slab / kSlabsPerChunk] + (i_slab % kSlabsPerChunk) * kSlabBytes;
}

// The reverse of SlabStart. A block 40000 bytes into chunk number 2 is in slab 2 * 64 + 40000 /
// 16384 = 130. The address must lie in one of the pool's chunks, not in a block mapped alone.
quint32 IndexBlockPool::SlabOf(const void* ip_block) const
{
    char* const lp_chunk = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(ip_block) & ~uintptr_t(kChunkBytes - 1));
    const auto l_chunk = std::lower_bound(
        m_chunks.begin(), m_chunks.end(), lp_chunk,
        [](const std::pair<char*, quint32>& i_chunk, const char* ip_start) { return i_chunk.first < ip_start; });
    Q_ASSERT(l_chunk != m_chunks.end() && l_chunk->first == lp_chunk);
    return quint32(l_chunk->second * kSlabsPerChunk +
                   size_t(static_cast<const char*>(ip_block) - lp_chunk) / kSlabBytes);
}

// The slab must not be in a list yet, and its m_class must be set, since that picks the list.
void IndexBlockPool::Link(quint32 i_slab, bool i_first)
{
    Slab& l_slab = m_slabs[i_slab];
    SlabList& l_list = m_classes[l_slab.m_class];
    l_slab.m_listed = true;
    if (l_list.m_first == kNone) {
        l_slab.m_previous = l_slab.m_next = kNone;
        l_list.m_first = l_list.m_last = i_slab;
    } else if (i_first) {
        l_slab.m_previous = kNone;
        l_slab.m_next = l_list.m_first;
        m_slabs[l_list.m_first].m_previous = i_slab;
        l_list.m_first = i_slab;
    } else {
        l_slab.m_previous = l_list.m_last;
        l_slab.m_next = kNone;
        m_slabs[l_list.m_last].m_next = i_slab;
        l_list.m_last = i_slab;
    }
}

// Only for a slab that is listed: one with no neighbours is taken for the sole entry, and its
// class's list becomes empty.
void IndexBlockPool::Unlink(quint32 i_slab)
{
    Slab& l_slab = m_slabs[i_slab];
    SlabList& l_list = m_classes[l_slab.m_class];
    (l_slab.m_previous == kNone ? l_list.m_first : m_slabs[l_slab.m_previous].m_next) = l_slab.m_next;
    (l_slab.m_next == kNone ? l_list.m_last : m_slabs[l_slab.m_next].m_previous) = l_slab.m_previous;
    l_slab.m_previous = l_slab.m_next = kNone;
    l_slab.m_listed = false;
}

quint32 IndexBlockPool::TakeSlab(size_t i_class)
{
    quint32 l_slab = kNone;
    if (!m_emptySlabs.empty()) {
        l_slab = m_emptySlabs.back();
        m_emptySlabs.pop_back();
    } else {
        // m_slabs has an entry for each slab cut so far, so this holds when the last chunk is used
        // up, and at the very start.
        if (m_slabs.size() == m_chunkStarts.size() * kSlabsPerChunk) {
            // All room is made before mapping: if a reserve throws, no chunk is lost, and nothing
            // after MapChunk needs memory.
            m_mappings.reserve(m_mappings.size() + 1);
            m_chunks.reserve(m_chunks.size() + 1);
            m_chunkStarts.reserve(m_chunkStarts.size() + 1);
            m_slabs.reserve(m_slabs.size() + kSlabsPerChunk);
            char* const lp_chunk = static_cast<char*>(MapChunk());
            m_mappings.emplace_back(lp_chunk, kChunkBytes);
            const std::pair<char*, quint32> l_chunk(lp_chunk, quint32(m_chunkStarts.size()));
            // Kept sorted for the search in SlabOf. m_chunkStarts stays in mapping order, so a
            // chunk's number holds when a later one lands at a lower address.
            m_chunks.insert(std::upper_bound(m_chunks.begin(), m_chunks.end(), l_chunk), l_chunk);
            m_chunkStarts.push_back(lp_chunk);
            m_heldBytes += kChunkBytes;
        }
        l_slab = quint32(m_slabs.size());
        m_slabs.emplace_back();
    }
    Slab& l_new = m_slabs[l_slab];
    // Forgets the free list and carving of the slab's former class; none of its blocks is live.
    l_new = Slab();
    l_new.m_class = quint32(i_class);
    // Only its carving: at the back, behind the slabs with freed blocks.
    Link(l_slab, false);
    return l_slab;
}

void* IndexBlockPool::Allocate(size_t i_bytes)
{
    if (i_bytes == 0)
        return nullptr;
    const size_t l_bytes = Rounded(i_bytes);
    if (i_bytes > kLargestPooled) {
        // Before mapping, so that recording the block cannot throw and lose it.
        m_mappings.reserve(m_mappings.size() + 1);
        void* const lp_block = Map(l_bytes);
        m_mappings.emplace_back(lp_block, l_bytes);
        m_heldBytes += l_bytes;
        m_liveBytes += l_bytes;
        QUILLFEN_UNPOISON(lp_block, l_bytes);
        return lp_block;
    }
    const size_t l_class = ClassOf(i_bytes);
    const quint32 l_number = m_classes[l_class].m_first != kNone ? m_classes[l_class].m_first : TakeSlab(l_class);
    // Taken only after TakeSlab, which may move m_slabs as it grows.
    Slab& l_slab = m_slabs[l_number];
    void* lp_block = l_slab.mp_free;
    if (lp_block != nullptr) {
        QUILLFEN_UNPOISON(lp_block, sizeof(void*));
        l_slab.mp_free = *static_cast<void**>(lp_block);
    } else {
        // No check for room is needed: a listed slab has a freed block or space for one more.
        lp_block = SlabStart(l_number) + l_slab.m_fresh;
        l_slab.m_fresh += quint32(l_bytes);
    }
    ++l_slab.m_live;
    if (l_slab.mp_free == nullptr) {
        // No freed block left: behind those that have some while it can still carve, else out.
        Unlink(l_number);
        // At 104 bytes a slab gives 157 blocks; the 56 bytes left over stay unused.
        if (l_slab.m_fresh + l_bytes <= kSlabBytes)
            Link(l_number, false);
    }
    QUILLFEN_UNPOISON(lp_block, l_bytes);
    m_liveBytes += l_bytes;
    return lp_block;
}

void IndexBlockPool::Free(void* ip_block, size_t i_bytes) noexcept
{
    if (ip_block == nullptr)
        return;
    // The size must round as it did in Allocate, since it decides how the block is returned and
    // what is taken off m_liveBytes.
    const size_t l_bytes = Rounded(i_bytes);
    m_liveBytes -= l_bytes;
    if (i_bytes > kLargestPooled) {
        const auto l_mapping = std::find_if(m_mappings.rbegin(), m_mappings.rend(),
                                            [ip_block](const auto& i_mapping) { return i_mapping.first == ip_block; });
        m_heldBytes -= l_mapping->second;
        Unmap(l_mapping->first, l_mapping->second);
        // A reverse iterator's base is one element further on, so the base of the next one is this
        // mapping.
        m_mappings.erase(std::next(l_mapping).base());
        return;
    }
    const quint32 l_number = SlabOf(ip_block);
    Slab& l_slab = m_slabs[l_number];
    Q_ASSERT(l_slab.m_class == ClassOf(i_bytes) && l_slab.m_live > 0);
    QUILLFEN_POISON(ip_block, l_bytes);
    // Out of the list in either case: an emptied slab must not stay in its old class, and others
    // move to the front. A full slab was not listed.
    if (l_slab.m_listed)
        Unlink(l_number);
    if (--l_slab.m_live == 0) {
        // Any class may have it now, carved anew.
        m_emptySlabs.push_back(l_number);
        return;
    }
    // Only the link is opened for writing, then closed again; the rest of the block stays
    // poisoned.
    QUILLFEN_UNPOISON(ip_block, sizeof(void*));
    *static_cast<void**>(ip_block) = l_slab.mp_free;
    QUILLFEN_POISON(ip_block, sizeof(void*));
    l_slab.mp_free = ip_block;
    Link(l_number, true);
}

// Invalidates every block handed out, then leaves the pool as if newly made, which the move
// assignment relies on.
void IndexBlockPool::Release() noexcept
{
    for (const auto& l_mapping : m_mappings) {
#ifdef QUILLFEN_ASAN
        __lsan_unregister_root_region(l_mapping.first, l_mapping.second);
#endif
        QUILLFEN_UNPOISON(l_mapping.first, l_mapping.second);
    }
    // One hand-over for them all: a renewed index's pool of a hundred chunks goes in one change.
    ItemRegion::UnmapLater(m_mappings);
    m_mappings.clear();
    m_chunks.clear();
    m_chunkStarts.clear();
    m_slabs.clear();
    m_emptySlabs.clear();
    std::fill(m_classes, m_classes + kClassCount, SlabList());
    m_heldBytes = 0;
    m_liveBytes = 0;
}
