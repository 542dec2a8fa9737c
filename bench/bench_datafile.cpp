// Data-file benchmark: saves and loads a store of one million files, each linked to one of a
// thousand folders (1,001,000 items and 1,000,000 links). Prints the seconds of each step, the
// file size, and the peak of resident memory while loading beside the file size. The save lists
// each type's items in the order they were made: that listing is timed too, beside sorting the
// items through their own serials. Run a release build by hand.

#include "store/save/DataFileBuffer.h"
#include "store/save/DataFileReader.h"
#include "store/graph/ItemSet.h"
#include "store/Store.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

const int g_fileCount = 1000000;
const int g_folderCount = 1000;

std::unique_ptr<Data> NewStore()
{
    std::unique_ptr<Data> lp_store(new Data);
    Type* const lp_file = lp_store->NewType("bench_file", PrimacyPassing, false, true);
    Type* const lp_folder = lp_store->NewType("bench_folder", PrimacyRoot, false, true);
    lp_file->RelateToType(lp_folder, Many, One);
    return lp_store;
}

// A field of /proc/self/status in bytes: VmRSS now, VmHWM the peak since the last reset.
long StatusBytes(const std::string& i_field)
{
    std::ifstream l_status("/proc/self/status");
    std::string l_line;
    while (std::getline(l_status, l_line)) {
        if (l_line.compare(0, i_field.size() + 1, i_field + ":") == 0)
            return std::stol(l_line.substr(i_field.size() + 1)) * 1024;
    }
    return 0;
}

// Seconds of processor time this thread has had: steadier than the clock on a busy machine.
double ThreadSeconds()
{
    timespec l_time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &l_time);
    return double(l_time.tv_sec) + l_time.tv_nsec / 1e9;
}

// Starts a new peak of resident memory from what is resident now.
void ResetPeak()
{
    std::ofstream l_clear("/proc/self/clear_refs");
    l_clear << "5";
}

}  // namespace

int main()
{
    QTemporaryDir l_directory;
    const QString l_path = l_directory.filePath("bench.dat");

    std::unique_ptr<Data> lp_store = NewStore();
    Type* const lp_file = lp_store->GetType("bench_file");
    Type* const lp_folder = lp_store->GetType("bench_folder");
    for (int l_index = 0; l_index < g_fileCount; ++l_index)
        lp_file->NewItem("/music/album " + std::to_string(l_index % g_folderCount) + "/track " +
                         std::to_string(l_index) + ".mp3") += lp_folder->NewItem(l_index % g_folderCount);

    DataSaver l_saver(lp_store.get());
    l_saver.AddSavedType("bench_file");
    l_saver.AddSavedType("bench_folder");
    QElapsedTimer l_timer;
    l_timer.start();
    l_saver.Save(l_path);
    const double l_saveSeconds = l_timer.nsecsElapsed() / 1e9;
    const qint64 l_size = QFileInfo(l_path).size();

    // Every saved type's items in the order they were made, as the save lists them; then the same
    // through the items' own serials, the way of comparing that the listing replaced.
    std::vector<Item*> l_listed;
    l_timer.restart();
    for (Type* const lp_type : {lp_file, lp_folder})
        lp_type->GetItemList(l_listed);
    const double l_listSeconds = l_timer.nsecsElapsed() / 1e9;
    l_timer.restart();
    for (Type* const lp_type : {lp_file, lp_folder}) {
        lp_type->GetItemListInAnyOrder(l_listed);
        std::sort(l_listed.begin(), l_listed.end(), ItemIdentityLess());
    }
    const double l_sortThroughItemsSeconds = l_timer.nsecsElapsed() / 1e9;

    // Reading alone, before anything reaches a store: the bytes from the file into memory, and the
    // reader's pass that checks every record and link. The load is measured against these: the
    // bytes read into a byte array as any reader would, and into the load's own buffer as the load
    // reads them (its own way of reading, so that a faster way does not flatter the load).
    std::unique_ptr<Data> lp_loaded = NewStore();
    l_timer.restart();
    double l_cpu = ThreadSeconds();
    QFile l_file(l_path);
    l_file.open(QIODevice::ReadOnly);
    QByteArray l_bytes = l_file.readAll();
    l_file.close();
    const double l_fileSeconds = l_timer.nsecsElapsed() / 1e9;
    const double l_fileCpu = ThreadSeconds() - l_cpu;
    l_bytes = QByteArray();
    l_timer.restart();
    l_cpu = ThreadSeconds();
    double l_bufferSeconds = 0;
    double l_bufferCpu = 0;
    double l_checkSeconds = 0;
    double l_checkCpu = 0;
    {
        QFile l_unbuffered(l_path);
        l_unbuffered.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        DataFileBuffer l_buffer;
        l_buffer.Read(l_unbuffered, l_unbuffered.size());
        l_unbuffered.close();
        l_bufferSeconds = l_timer.nsecsElapsed() / 1e9;
        l_bufferCpu = ThreadSeconds() - l_cpu;
        l_timer.restart();
        l_cpu = ThreadSeconds();
        DataFileImage l_image;
        QString l_reason;
        DataFileReader(*lp_loaded, l_buffer.Bytes(), l_buffer.Size()).Read(l_image, l_reason);
        l_checkSeconds = l_timer.nsecsElapsed() / 1e9;
        l_checkCpu = ThreadSeconds() - l_cpu;
    }
    const double l_readSeconds = l_bufferSeconds + l_checkSeconds;
    const double l_readCpu = l_bufferCpu + l_checkCpu;

    DataSaver l_loader(lp_loaded.get());
    malloc_trim(0);
    ResetPeak();
    const long l_beforeLoad = StatusBytes("VmRSS");
    l_timer.restart();
    l_cpu = ThreadSeconds();
    l_loader.Load(l_path);
    const double l_loadSeconds = l_timer.nsecsElapsed() / 1e9;
    const double l_loadCpu = ThreadSeconds() - l_cpu;
    const long l_loadPeak = StatusBytes("VmHWM") - l_beforeLoad;
    const long l_afterLoad = StatusBytes("VmRSS") - l_beforeLoad;

    l_timer.restart();
    const int l_removed = lp_loaded->RemoveDisconnectedItems();
    const double l_collectSeconds = l_timer.nsecsElapsed() / 1e9;

    std::printf("items %zu, links %d\n",
                lp_loaded->GetType("bench_file")->ItemCount() + lp_loaded->GetType("bench_folder")->ItemCount(),
                g_fileCount);
    std::printf("save               %7.3f s\n", l_saveSeconds);
    std::printf("  its listing in the order items were made %.3f s, beside %.3f s sorting through the items\n",
                l_listSeconds, l_sortThroughItemsSeconds);
    std::printf("load               %7.3f s = %.2fx reading the bytes as the load does (%.3f s: %.3f s into "
                "its buffer, %.3f s checking them)\n",
                l_loadSeconds, l_loadSeconds / l_readSeconds, l_readSeconds, l_bufferSeconds, l_checkSeconds);
    std::printf("                           = %.2fx reading them into a byte array and checking them (%.3f s)\n",
                l_loadSeconds / (l_fileSeconds + l_checkSeconds), l_fileSeconds + l_checkSeconds);
    std::printf("                           = %.2fx reading them as the load does, unchecked\n",
                l_loadSeconds / l_bufferSeconds);
    std::printf("load, processor    %7.3f s = %.2fx reading the bytes as the load does (%.3f s; %.3f s into a "
                "byte array)\n",
                l_loadCpu, l_loadCpu / l_readCpu, l_readCpu, l_fileCpu);
    std::printf("load peak          %7.1f MB = %.2fx the file (%.1f MB resident after the load)\n", l_loadPeak / 1e6,
                double(l_loadPeak) / double(l_size), l_afterLoad / 1e6);
    std::printf("garbage collection %7.3f s (%d removed)\n", l_collectSeconds, l_removed);
    std::printf("file size          %lld bytes (%.1f MB)\n", static_cast<long long>(l_size), l_size / 1e6);
    return 0;
}
