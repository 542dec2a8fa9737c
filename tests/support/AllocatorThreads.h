#pragma once

#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace TestSupport {

// Four threads at once each keep a window of live blocks, sized by the step and the thread's seed,
// filled with the seed; true when no block was touched by another thread before it was freed.
inline bool BlocksStayWholeOnThreads(const std::function<void*(size_t)>& i_allocate,
                                     const std::function<void(void*, size_t)>& i_free,
                                     const std::function<size_t(int i_step, int i_seed)>& i_size, int i_steps,
                                     size_t i_window)
{
    auto l_work = [&](int i_seed, bool* op_whole) {
        std::vector<std::pair<unsigned char*, size_t>> l_live;
        *op_whole = true;
        for (int l_step = 0; l_step < i_steps; ++l_step) {
            const size_t l_bytes = i_size(l_step, i_seed);
            auto* const lp_block = static_cast<unsigned char*>(i_allocate(l_bytes));
            std::memset(lp_block, i_seed, l_bytes);
            l_live.emplace_back(lp_block, l_bytes);
            if (l_live.size() > i_window) {
                const auto l_oldest = l_live.front();
                for (size_t l_byte = 0; l_byte < l_oldest.second; ++l_byte)
                    *op_whole = *op_whole && l_oldest.first[l_byte] == i_seed;
                i_free(l_oldest.first, l_oldest.second);
                l_live.erase(l_live.begin());
            }
        }
        for (const auto& l_block : l_live)
            i_free(l_block.first, l_block.second);
    };
    bool l_whole[4];
    std::vector<std::thread> l_threads;
    for (int l_thread = 0; l_thread < 4; ++l_thread)
        l_threads.emplace_back(l_work, l_thread + 1, &l_whole[l_thread]);
    for (std::thread& l_thread : l_threads)
        l_thread.join();
    bool l_all = true;
    for (const bool l_threadWhole : l_whole)
        l_all = l_all && l_threadWhole;
    return l_all;
}

}  // namespace TestSupport
