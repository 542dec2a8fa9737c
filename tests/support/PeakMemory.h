#pragma once

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace TestSupport {

// The most heap memory held at once, beyond what was held at Start, in every thread, counted
// through the sanitizer's allocation hooks: a fuzz target checks what a parser takes against the
// bound the parser promises. Needs a sanitizer build. Header-only.
class PeakMemory final
{
public:
    PeakMemory() = delete;

    static void Start()
    {
        static const bool s_hooked = (__sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree), true);
        (void)s_hooked;
        Held().store(0);
        Peak().store(0);
        Counting().store(true);
    }
    // The peak since Start; counting stops.
    static int64_t Stop()
    {
        Counting().store(false);
        return Peak().load();
    }

private:
    static std::atomic<int64_t>& Held()
    {
        static std::atomic<int64_t> s_held{0};
        return s_held;
    }
    static std::atomic<int64_t>& Peak()
    {
        static std::atomic<int64_t> s_peak{0};
        return s_peak;
    }
    static std::atomic<bool>& Counting()
    {
        static std::atomic<bool> s_counting{false};
        return s_counting;
    }
    static void OnMalloc(const volatile void*, size_t i_size)
    {
        if (!Counting().load(std::memory_order_relaxed))
            return;
        const int64_t l_held = Held().fetch_add(static_cast<int64_t>(i_size)) + static_cast<int64_t>(i_size);
        int64_t l_peak = Peak().load();
        while (l_held > l_peak && !Peak().compare_exchange_weak(l_peak, l_held)) {
        }
    }
    static void OnFree(const volatile void* ip_pointer)
    {
        if (!Counting().load(std::memory_order_relaxed) || ip_pointer == nullptr)
            return;
        Held().fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(ip_pointer))));
    }
};

}
