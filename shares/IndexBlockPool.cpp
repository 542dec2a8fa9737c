#include "shares/IndexBlockPool.h"

#include "store/AddressSanitizer.h"
#include "store/ItemRegion.h"
#include "store/MappedAllocator.h"

#include <algorithm>
#include <new>

namespace {

constexpr size_t kGranule = 8;
// Up to this size a class every granule; above it, eight classes to each doubling.
constexpr size_t kSmallest = 64;
constexpr size_t kClassesPerDoubling = 8;
constexpr int kSmallestShift = 6;
constexpr size_t kPage = 4096;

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
    Release();
    m_mappings.swap(io_other.m_mappings);
    std::copy(io_other.mp_free, io_other.mp_free + kClassCount, mp_free);
    std::fill(io_other.mp_free, io_other.mp_free + kClassCount, nullptr);
    mp_fresh = std::exchange(io_other.mp_fresh, nullptr);
    mp_freshEnd = std::exchange(io_other.mp_freshEnd, nullptr);
    m_heldBytes = std::exchange(io_other.m_heldBytes, 0);
    m_liveBytes = std::exchange(io_other.m_liveBytes, 0);
    return *this;
}

size_t IndexBlockPool::ClassOf(size_t i_bytes)
{
    if (i_bytes <= kSmallest)
        return i_bytes == 0 ? 0 : (i_bytes - 1) / kGranule;
    const int l_shift = HighestBit(i_bytes - 1);
    const size_t l_step = size_t(1) << (l_shift - 3);
    return kSmallest / kGranule + size_t(l_shift - kSmallestShift) * kClassesPerDoubling +
           (i_bytes - 1 - (size_t(1) << l_shift)) / l_step;
}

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

void IndexBlockPool::Unmap(void* ip_start, size_t i_bytes) noexcept
{
    // Whatever is mapped there next starts clean.
    QUILLFEN_UNPOISON(ip_start, i_bytes);
    MappedAllocator<char>::Release(ip_start, i_bytes, true);
}

void* IndexBlockPool::Allocate(size_t i_bytes)
{
    if (i_bytes == 0)
        return nullptr;
    const size_t l_bytes = Rounded(i_bytes);
    if (i_bytes > kLargestPooled) {
        m_mappings.reserve(m_mappings.size() + 1);
        void* const lp_block = Map(l_bytes);
        m_mappings.emplace_back(lp_block, l_bytes);
        m_heldBytes += l_bytes;
        m_liveBytes += l_bytes;
        QUILLFEN_UNPOISON(lp_block, l_bytes);
        return lp_block;
    }
    void*& lp_free = mp_free[ClassOf(i_bytes)];
    void* lp_block = lp_free;
    if (lp_block != nullptr) {
        QUILLFEN_UNPOISON(lp_block, sizeof(void*));
        lp_free = *static_cast<void**>(lp_block);
    } else {
        if (size_t(mp_freshEnd - mp_fresh) < l_bytes) {
            // What is left of the chunk is smaller than the block: it stays unused.
            m_mappings.reserve(m_mappings.size() + 1);
            mp_fresh = static_cast<char*>(Map(kChunkBytes));
            mp_freshEnd = mp_fresh + kChunkBytes;
            m_mappings.emplace_back(mp_fresh, kChunkBytes);
            m_heldBytes += kChunkBytes;
        }
        lp_block = mp_fresh;
        mp_fresh += l_bytes;
    }
    QUILLFEN_UNPOISON(lp_block, l_bytes);
    m_liveBytes += l_bytes;
    return lp_block;
}

void IndexBlockPool::Free(void* ip_block, size_t i_bytes) noexcept
{
    if (ip_block == nullptr)
        return;
    const size_t l_bytes = Rounded(i_bytes);
    m_liveBytes -= l_bytes;
    if (i_bytes > kLargestPooled) {
        const auto l_mapping = std::find_if(m_mappings.rbegin(), m_mappings.rend(),
                                            [ip_block](const auto& i_mapping) { return i_mapping.first == ip_block; });
        m_heldBytes -= l_mapping->second;
        Unmap(l_mapping->first, l_mapping->second);
        m_mappings.erase(std::next(l_mapping).base());
        return;
    }
    void*& lp_free = mp_free[ClassOf(i_bytes)];
    *static_cast<void**>(ip_block) = lp_free;
    lp_free = ip_block;
    QUILLFEN_POISON(ip_block, l_bytes);
}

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
    std::fill(mp_free, mp_free + kClassCount, nullptr);
    mp_fresh = nullptr;
    mp_freshEnd = nullptr;
    m_heldBytes = 0;
    m_liveBytes = 0;
}
