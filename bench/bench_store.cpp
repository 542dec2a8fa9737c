// Store benchmark: one million valued items of one type, each connected to one of a thousand
// folders. Prints creations, look-ups by value, connections and removals per second, and the
// resident memory per item. Run a release build by hand.

#include "store/Store.h"

#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

namespace {

const int g_itemCount = 1000000;
// Divides g_itemCount evenly, so the modulo in the connection loop gives each folder 1000 files.
const int g_folderCount = 1000;

// Takes the second field of statm, the resident page count, and multiplies it by the page size. If
// the file cannot be read, the count stays 0 and so does the result.
long ResidentBytes()
{
    std::ifstream l_statm("/proc/self/statm");
    long l_size = 0;
    long l_resident = 0;
    l_statm >> l_size >> l_resident;
    return l_resident * sysconf(_SC_PAGESIZE);
}

// The rate is the count over the seconds: 1000000 operations in 500000000 ns print as 0.500 s and
// 2000000 per second.
void Report(const char* ip_what, int i_count, qint64 i_nanoseconds)
{
    const double l_seconds = i_nanoseconds / 1e9;
    std::printf("%-26s %9d in %7.3f s  = %12.0f per second\n", ip_what, i_count, l_seconds, i_count / l_seconds);
}

}  // namespace

int main()
{
    Data l_store;
    Type* const lp_file = l_store.NewType("bench_file", PrimacyRoot, false, false);
    Type* const lp_folder = l_store.NewType("bench_folder", PrimacyRoot, false, false);
    lp_file->RelateToType(lp_folder, Many, One);

    std::vector<int> l_order(g_itemCount);
    for (int l_index = 0; l_index < g_itemCount; ++l_index)
        l_order[l_index] = l_index;
    // The fixed seed repeats the same order on each run of a given build. Look-ups and removals
    // both follow it, so neither walks the items in the order of their creation.
    std::shuffle(l_order.begin(), l_order.end(), std::mt19937(20240229));

    // The handles the benchmark keeps are its own memory, not the store's: made resident first.
    std::vector<ItemPtr> l_files(g_itemCount);
    const long l_baseline = ResidentBytes();
    QElapsedTimer l_timer;

    l_timer.start();
    for (int l_index = 0; l_index < g_itemCount; ++l_index)
        lp_file->NewItem(l_index);
    Report("creations", g_itemCount, l_timer.nsecsElapsed());
    const long l_afterCreation = ResidentBytes();

    l_timer.start();
    // Counting the hits uses each look-up's result and lets the run stop with 1 if a value was not
    // found.
    quint64 l_found = 0;
    for (const int l_value : l_order)
        l_found += lp_file->HasItem(l_value).IsNotNull() ? 1 : 0;
    Report("look-ups by value", g_itemCount, l_timer.nsecsElapsed());
    if (l_found != static_cast<quint64>(g_itemCount)) {
        std::printf("look-ups found %llu of %d items\n", static_cast<unsigned long long>(l_found), g_itemCount);
        return 1;
    }

    std::vector<ItemPtr> l_folders;
    for (int l_index = 0; l_index < g_folderCount; ++l_index)
        l_folders.push_back(lp_folder->NewItem(l_index));
    // Handles are fetched before the timer restarts, so neither the connections nor the removals
    // include a look-up by value.
    for (int l_index = 0; l_index < g_itemCount; ++l_index)
        l_files[l_index] = lp_file->HasItem(l_index);

    l_timer.start();
    // File 1234 goes to folder 1234 % 1000 = 234.
    for (int l_index = 0; l_index < g_itemCount; ++l_index)
        l_files[l_index] += l_folders[l_index % g_folderCount];
    Report("connections", g_itemCount, l_timer.nsecsElapsed());
    const long l_afterConnections = ResidentBytes();

    l_timer.start();
    for (const int l_index : l_order)
        l_files[l_index].Remove();
    Report("removals (random order)", g_itemCount, l_timer.nsecsElapsed());

    // Both figures subtract the same baseline, so the second includes the first, plus the
    // connections and the thousand folders spread over the items.
    std::printf("resident memory per item: %.1f bytes with its value, %.1f bytes with one connection\n",
                static_cast<double>(l_afterCreation - l_baseline) / g_itemCount,
                static_cast<double>(l_afterConnections - l_baseline) / g_itemCount);
    return 0;
}
