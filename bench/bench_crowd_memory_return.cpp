// Memory given back after a crowd: the window's thread allocates what a crowd of connections makes
// it hold (small records, names, read buffers of every size), frees nearly all of it, keeping a few
// small records scattered as the program's lasting state does, and then gives memory back. Prints,
// for each way of giving back, the resident memory kept beyond what was held before the crowd and
// the time the window's thread spends giving back (its longest wait), medians over seeds, each run
// in a process of its own. "none" gives nothing back; "large pages only" is the way before small
// pages were taken too; "the client's" is CrowdMemoryReturn's, a FreeMemoryReturn in slices: its
// wait is its longest slice, beside the time of all of them. Run a release build by hand:
//   bench_crowd_memory_return [seeds]

#include "shell/FreeMemoryReturn.h"
#include "tests/support/ProcessFigure.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
#endif

namespace {

// The way memory was given back before: a forced collect, then large pages taken and freed with no
// delay. Looked up at run time, as the client does: the sanitizers' build has no such allocator.
void LargePagesOnly()
{
#if __has_include(<mimalloc.h>)
    using Collect = void (*)(bool);
    using OptionGet = long (*)(mi_option_t);
    using OptionSet = void (*)(mi_option_t, long);
    const auto lp_collect = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "mi_collect"));
    const auto lp_optionGet = reinterpret_cast<OptionGet>(dlsym(RTLD_DEFAULT, "mi_option_get"));
    const auto lp_optionSet = reinterpret_cast<OptionSet>(dlsym(RTLD_DEFAULT, "mi_option_set"));
    if (lp_collect == nullptr || lp_optionGet == nullptr || lp_optionSet == nullptr)
        return;
    lp_collect(true);
    const long l_delay = lp_optionGet(mi_option_decommit_delay);
    lp_optionSet(mi_option_decommit_delay, 0);
    std::array<void*, 256> l_probes{};
    for (void*& lp_probe : l_probes)
        lp_probe = std::malloc(192 * 1024);
    for (void* lp_probe : l_probes)
        std::free(lp_probe);
    lp_collect(true);
    lp_optionSet(mi_option_decommit_delay, l_delay);
#endif
}

struct Figures
{
    double m_keptMib = 0;
    double m_returnMs = 0;
    double m_allSlicesMs = 0;
    int m_slices = 0;
};

// One crowd and one way of giving back, in this process.
Figures RunOnce(unsigned i_seed, int i_way)
{
    std::mt19937 l_random(i_seed);
    const qint64 l_before = TestSupport::ProcessFigure(getpid(), "VmRSS");
    // 400 connections' worth: per connection some hundreds of small records and names, a few
    // medium buffers, and a read buffer that grew to a random size.
    std::vector<void*> l_small;
    std::vector<void*> l_large;
    for (int l_connection = 0; l_connection < 400; ++l_connection) {
        for (int l_record = 0; l_record < 200; ++l_record) {
            const size_t l_bytes = 16 + l_random() % (l_record % 10 == 0 ? 4096 : 400);
            char* const lp_block = static_cast<char*>(std::malloc(l_bytes));
            std::fill(lp_block, lp_block + l_bytes, char(l_record));
            l_small.push_back(lp_block);
        }
        for (int l_buffer = 0; l_buffer < 3; ++l_buffer) {
            const size_t l_bytes = (size_t(1) << (12 + l_random() % 7)) + l_random() % 4096;
            char* const lp_block = static_cast<char*>(std::malloc(l_bytes));
            std::fill(lp_block, lp_block + l_bytes, char(l_buffer));
            l_large.push_back(lp_block);
        }
    }
    // The crowd leaves: what lasts is one small record in 2,000, anywhere.
    std::shuffle(l_small.begin(), l_small.end(), l_random);
    const size_t l_lasting = l_small.size() / 2000;
    for (size_t l_index = l_lasting; l_index < l_small.size(); ++l_index)
        std::free(l_small[l_index]);
    for (void* lp_block : l_large)
        std::free(lp_block);
    // Past the allocator's delay for giving back, as at the first check after a crowd.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Figures l_figures;
    QElapsedTimer l_clock;
    l_clock.start();
    if (i_way == 1) {
        LargePagesOnly();
    } else if (i_way == 2) {
        FreeMemoryReturn l_return;
        bool l_done = false;
        while (!l_done) {
            QElapsedTimer l_slice;
            l_slice.start();
            l_done = l_return.Step();
            l_figures.m_returnMs = std::max(l_figures.m_returnMs, double(l_slice.nsecsElapsed()) / 1e6);
        }
        l_figures.m_slices = l_return.Steps();
        l_figures.m_allSlicesMs = double(l_clock.nsecsElapsed()) / 1e6;
    }
    if (i_way != 2)
        l_figures.m_returnMs = double(l_clock.nsecsElapsed()) / 1e6;
    l_figures.m_keptMib = double(TestSupport::ProcessFigure(getpid(), "VmRSS") - l_before) / (1024.0 * 1024.0);
    for (size_t l_index = 0; l_index < l_lasting; ++l_index)
        std::free(l_small[l_index]);
    return l_figures;
}

// RunOnce in a child process, so that each way starts from the same heap.
Figures RunApart(unsigned i_seed, int i_way)
{
    int l_pipe[2];
    if (pipe(l_pipe) != 0)
        return {};
    const pid_t l_child = fork();
    if (l_child == 0) {
        close(l_pipe[0]);
        const Figures l_figures = RunOnce(i_seed, i_way);
        const ssize_t l_written = write(l_pipe[1], &l_figures, sizeof l_figures);
        _exit(l_written == sizeof l_figures ? 0 : 1);
    }
    close(l_pipe[1]);
    Figures l_figures;
    if (read(l_pipe[0], &l_figures, sizeof l_figures) != sizeof l_figures)
        l_figures = {-1, -1};
    close(l_pipe[0]);
    int l_status = 0;
    waitpid(l_child, &l_status, 0);
    return l_figures;
}

double Median(std::vector<double> i_values)
{
    std::sort(i_values.begin(), i_values.end());
    return i_values.empty() ? 0 : i_values[i_values.size() / 2];
}

}

int main(int argc, char** argv)
{
    const int l_seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const char* const lp_ways[] = {"none", "large pages only", "the client's"};
    std::vector<double> l_kept[3];
    std::vector<double> l_ms[3];
    std::vector<double> l_allSlices;
    std::vector<double> l_slices;
    double l_worstKept[3] = {0, 0, 0};
    for (int l_seed = 1; l_seed <= l_seeds; ++l_seed)
        for (int l_way = 0; l_way < 3; ++l_way) {
            const Figures l_figures = RunApart(unsigned(l_seed), l_way);
            l_kept[l_way].push_back(l_figures.m_keptMib);
            l_ms[l_way].push_back(l_figures.m_returnMs);
            l_worstKept[l_way] = std::max(l_worstKept[l_way], l_figures.m_keptMib);
            if (l_way == 2) {
                l_allSlices.push_back(l_figures.m_allSlicesMs);
                l_slices.push_back(l_figures.m_slices);
            }
        }
    std::printf("%d crowds of 400 connections, medians (worst kept)\n", l_seeds);
    for (int l_way = 0; l_way < 3; ++l_way)
        std::printf("  %-17s kept %6.1f MiB (%6.1f); the window waits %6.1f ms (longest %6.1f)\n", lp_ways[l_way],
                    Median(l_kept[l_way]), l_worstKept[l_way], Median(l_ms[l_way]),
                    *std::max_element(l_ms[l_way].begin(), l_ms[l_way].end()));
    std::printf("  the client's slices: median %.0f, taking %.1f ms in all (longest %.1f)\n", Median(l_slices),
                Median(l_allSlices), *std::max_element(l_allSlices.begin(), l_allSlices.end()));
    std::printf("each crowd's kept MiB, by seed\n");
    for (int l_way = 0; l_way < 3; ++l_way) {
        std::printf("  %-17s", lp_ways[l_way]);
        for (double l_one : l_kept[l_way])
            std::printf(" %.0f", l_one);
        std::printf("\n");
    }
    return 0;
}
