#pragma once

#include "store/memory/AddressSanitizer.h"
#include "store/memory/ItemRegion.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

// An allocator for large blocks and tables of the store and the share index: a block from kMappedBytes up is mapped
// fresh from the system, its pages zero and touched only as it fills, and unmapped on the thread
// that gives pages back. The heap's allocator would give its pages back, or zero a reused block, on
// the thread that frees or takes it: the window's, milliseconds a large block on a busy machine.
template <typename T>
class MappedAllocator
{
public:
    using value_type = T;
    // A block this large is mapped; a smaller one is the heap's.
    static constexpr size_t kMappedBytes = size_t(64) << 10;

    MappedAllocator() = default;
    template <typename U>
    MappedAllocator(const MappedAllocator<U>&) noexcept
    {}

    T* allocate(size_t i_count) { return static_cast<T*>(Allocate(i_count * sizeof(T))); }
    void deallocate(T* ip_block, size_t i_count) noexcept { Release(ip_block, i_count * sizeof(T)); }

    // A block of i_bytes, mapped from kMappedBytes up or, when i_mapped, whatever its size: a mapped
    // block is all zero bytes.
    static void* Allocate(size_t i_bytes, bool i_mapped = false)
    {
        if (i_bytes == 0)
            return nullptr;
        if (!i_mapped && i_bytes < kMappedBytes)
            return ::operator new(i_bytes);
        void* const lp_block = mmap(nullptr, i_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (lp_block == MAP_FAILED)
            throw std::bad_alloc();
#ifdef QUILLFEN_ASAN
        // A block may hold the only pointer to a heap block: the leak check must look in here.
        __lsan_register_root_region(lp_block, i_bytes);
#endif
        return lp_block;
    }
    // A block that Allocate gave for that many bytes, with the same i_mapped.
    static void Release(void* ip_block, size_t i_bytes, bool i_mapped = false) noexcept
    {
        if (ip_block == nullptr)
            return;
        if (!i_mapped && i_bytes < kMappedBytes) {
            ::operator delete(ip_block);
            return;
        }
#ifdef QUILLFEN_ASAN
        __lsan_unregister_root_region(ip_block, i_bytes);
#endif
        ItemRegion::UnmapLater(ip_block, i_bytes);
    }

    // A block of i_bytes, all zero: from the heap's zeroing allocation below kMappedBytes, mapped fresh
    // from there up, so that a large table's pages are zeroed as it fills, not all in the change that
    // makes it (a heap reuses a block it freed a moment ago, and zeroes it whole).
    static void* AllocateZeroed(size_t i_bytes)
    {
        if (i_bytes >= kMappedBytes)
            return Allocate(i_bytes, true);
        if (i_bytes == 0)
            return nullptr;
        void* const lp_block = std::calloc(1, i_bytes);
        if (lp_block == nullptr)
            throw std::bad_alloc();
        return lp_block;
    }
    // A block that AllocateZeroed gave for that many bytes.
    static void ReleaseZeroed(void* ip_block, size_t i_bytes) noexcept
    {
        if (i_bytes >= kMappedBytes)
            Release(ip_block, i_bytes, true);
        else
            std::free(ip_block);
    }

    template <typename U>
    bool operator==(const MappedAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const MappedAllocator<U>&) const noexcept
    {
        return false;
    }
};
