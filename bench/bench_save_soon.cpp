// Saving soon after a change: a store shaped like a big client's (100,000 listed users with notes,
// 100,000 shared files in 1,000 folders with their names, sizes and bit rates, settings) is changed
// once, and the save that the change schedules runs in the event loop as the program's does (the
// atomic write; the garbage collection is left to the hourly and exit saves and timed apart). Prints the longest stall of the event loop beside a
// baseline run of the same loop without the save, the time of serialising the store alone, and the
// cost the change listener adds to a burst of store changes. Run a release build by hand.

#include "store/save/SaveScheduler.h"
#include "store/Store.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const int g_userCount = 100000;
const int g_fileCount = 100000;
const int g_folderCount = 1000;

void Declare(Data& io_store, DataSaver& io_saver)
{
    Type* const lp_global = io_store.NewType("global", PrimacyRoot, false, true);
    Type* const lp_value = io_store.NewType("global_value", PrimacyLeaf, false, true);
    Type* const lp_user = io_store.NewType("user", PrimacyRoot, false, true);
    Type* const lp_note = io_store.NewType("user_note", PrimacyPassing, false, true);
    Type* const lp_listed = io_store.NewType("in_user_list", PrimacyPassing, true, false);
    Type* const lp_online = io_store.NewType("is_online", PrimacyPassing, true, false);
    Type* const lp_root = io_store.NewType("shared_folder", PrimacyRoot, false, true);
    Type* const lp_folder = io_store.NewType("shared_file_folder", PrimacyPassing, false, true);
    Type* const lp_file = io_store.NewType("shared_file", PrimacyPassing, false, true);
    Type* const lp_name = io_store.NewType("shared_file_name", PrimacyLeaf, false, true);
    Type* const lp_size = io_store.NewType("shared_file_size", PrimacyLeaf, false, true);
    Type* const lp_bitrate = io_store.NewType("bitrate", PrimacyLeaf, false, true);
    lp_global->RelateToType(lp_value, Many, One);
    lp_user->RelateToType(lp_note, Many, One);
    lp_user->RelateToType(lp_listed, Many, One);
    lp_user->RelateToType(lp_online, Many, One);
    lp_folder->RelateToType(lp_root, Many, Many);
    lp_file->RelateToType(lp_folder, Many, One);
    lp_file->RelateToType(lp_name, Many, One);
    lp_file->RelateToType(lp_size, Many, One);
    lp_file->RelateToType(lp_bitrate, Many, One);
    io_saver.AddSavedType("global");
    io_saver.AddSavedByConnectionType("global_value", "global");
    io_saver.AddSavedType("user_note");
    io_saver.AddSavedType("in_user_list");
    io_saver.AddSavedByConnectionType("user", "user_note");
    io_saver.AddSavedByConnectionType("user", "in_user_list");
    io_saver.AddSavedType("shared_folder");
    io_saver.AddSavedByConnectionType("shared_file_folder", "shared_folder");
    io_saver.AddSavedByConnectionType("shared_file", "shared_file_folder");
    io_saver.AddSavedByConnectionType("shared_file_name", "shared_file");
    io_saver.AddSavedByConnectionType("shared_file_size", "shared_file");
    io_saver.AddSavedByConnectionType("bitrate", "shared_file");
}

void Fill(Data& io_store)
{
    Type* const lp_user = io_store.GetType("user");
    for (int l_index = 0; l_index < g_userCount; ++l_index) {
        const ItemPtr l_user = lp_user->GetItem("user " + std::to_string(l_index));
        l_user.NewItem("in_user_list");
        if (l_index % 10 == 0)
            l_user += io_store.GetType("user_note")->NewItem("met in room " + std::to_string(l_index % 97));
        if (l_index % 3 == 0)
            l_user.NewItem("is_online");
    }
    const ItemPtr l_root = io_store.GetType("shared_folder")->GetItem("/home/user/Music");
    std::vector<ItemPtr> l_folders;
    for (int l_index = 0; l_index < g_folderCount; ++l_index) {
        l_folders.push_back(io_store.GetType("shared_file_folder")
                                ->GetItem("/home/user/Music/Artist " + std::to_string(l_index / 10) + "/Album " +
                                          std::to_string(l_index)));
        l_folders.back() += l_root;
    }
    Type* const lp_file = io_store.GetType("shared_file");
    for (int l_index = 0; l_index < g_fileCount; ++l_index) {
        const ItemPtr l_file = lp_file->NewItem(l_index + 1);
        l_file += l_folders[size_t(l_index % g_folderCount)];
        l_file += io_store.GetType("shared_file_name")->GetItem("Track " + std::to_string(l_index) + ".mp3");
        l_file += io_store.GetType("shared_file_size")->GetItem(3000000 + l_index % 5000000);
        l_file += io_store.GetType("bitrate")->GetItem(128 + 32 * (l_index % 7));
    }
    for (int l_index = 0; l_index < 200; ++l_index)
        io_store.GetType("global")->GetItem("setting " + std::to_string(l_index)) +=
            io_store.GetType("global_value")->GetItem("value " + std::to_string(l_index));
}

// Runs the event loop for i_ms with a 1 ms ticker; the longest gap between ticks, in ms.
double LongestStall(QCoreApplication& io_application, int i_ms, const std::function<void()>& i_atStart)
{
    QElapsedTimer l_clock;
    l_clock.start();
    qint64 l_last = l_clock.nsecsElapsed();
    qint64 l_longest = 0;
    QTimer l_ticker;
    l_ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&l_ticker, &QTimer::timeout, [&] {
        const qint64 l_now = l_clock.nsecsElapsed();
        l_longest = std::max(l_longest, l_now - l_last);
        l_last = l_now;
    });
    l_ticker.start(1);
    QTimer::singleShot(i_ms, &io_application, &QCoreApplication::quit);
    if (i_atStart)
        QTimer::singleShot(10, i_atStart);
    io_application.exec();
    return l_longest / 1e6;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication l_application(argc, argv);
    QTemporaryDir l_directory;
    const QString l_path = l_directory.filePath(".Quillfen");

    Data l_store;
    DataSaver l_saver(&l_store);
    Declare(l_store, l_saver);
    QElapsedTimer l_timer;
    l_timer.start();
    Fill(l_store);
    const double l_fillPlain = l_timer.nsecsElapsed() / 1e9;

    // The cost of telling: the same burst again, into a second store, with the listener on.
    {
        Data l_other;
        DataSaver l_otherSaver(&l_other);
        Declare(l_other, l_otherSaver);
        int l_told = 0;
        l_otherSaver.SetChangeListener([&l_told] { ++l_told; });
        l_timer.restart();
        Fill(l_other);
        const double l_fillTold = l_timer.nsecsElapsed() / 1e9;
        std::printf("filling the store (%zu items): %.3f s without the change listener, %.3f s with it "
                    "(%d changes told)\n",
                    size_t(g_userCount) + g_fileCount * 4 + g_folderCount + 400, l_fillPlain, l_fillTold, l_told);
    }

    {
        QBuffer l_buffer;
        l_buffer.open(QIODevice::WriteOnly);
        QElapsedTimer l_part;
        l_part.start();
        l_saver.SaveAll(l_buffer);
        std::printf("serialising the whole store into memory: %.1f ms (%d bytes)\n", l_part.nsecsElapsed() / 1e6,
                    int(l_buffer.size()));
    }
    // The save soon after a change writes without collecting garbage, as the program's does.
    double l_writeMs = 0;
    SaveScheduler l_scheduler(
        [&] {
            QElapsedTimer l_part;
            l_part.start();
            l_saver.Save(l_path);
            l_writeMs = l_part.nsecsElapsed() / 1e6;
        },
        50);
    l_saver.SetChangeListener([&l_scheduler] { l_scheduler.OnChange(); });

    const double l_baseline = LongestStall(l_application, 500, nullptr);
    const double l_withSave = LongestStall(l_application, 3000, [&l_store] {
        l_store.GetType("global")->GetItem("upload_speed_limit") += l_store.GetType("global_value")->GetItem("40");
    });

    // The same save soon after a change, as the program makes it: in the background, the window's
    // thread serialising a slice per turn; then a second one with a change in the middle of it.
    double l_backgroundMs = 0;
    int l_backgroundSaves = 0;
    l_scheduler.SetBackgroundSave([&](std::function<void()> i_finished) {
        auto lp_clock = std::make_shared<QElapsedTimer>();
        lp_clock->start();
        l_saver.SaveInBackground(l_path, [&, lp_clock, i_finished](bool) {
            l_backgroundMs = lp_clock->nsecsElapsed() / 1e6;
            ++l_backgroundSaves;
            i_finished();
        });
    });
    const double l_inBackground = LongestStall(l_application, 3000, [&l_store] {
        l_store.GetType("global")->GetItem("download_speed_limit") += l_store.GetType("global_value")->GetItem("80");
    });
    const double l_backgroundAloneMs = l_backgroundMs;
    const double l_changedMeanwhile = LongestStall(l_application, 3000, [&] {
        l_store.GetType("global")->GetItem("slots") += l_store.GetType("global_value")->GetItem("3");
        // The save starts once the delay has passed (three times the shortest after a long one).
        QTimer::singleShot(200, [&l_store] { l_store.GetType("user")->GetItem("newcomer").NewItem("in_user_list"); });
        QTimer::singleShot(260, [&l_store] { l_store.GetType("user")->GetItem("user 7").Remove(); });
    });
    l_timer.restart();
    l_store.RemoveDisconnectedItems();
    const double l_collectMs = l_timer.nsecsElapsed() / 1e6;
    std::printf("file size %.1f MB\n", QFileInfo(l_path).size() / 1e6);
    std::printf("longest event-loop stall: %.1f ms baseline (no save), %.1f ms with one save soon after a change "
                "made whole in one turn (the save itself %.1f ms)\n",
                l_baseline, l_withSave, l_writeMs);
    std::printf("longest event-loop stall with the save in the background: %.1f ms (the save %.1f ms from start to "
                "rename); %.1f ms with changes made while it runs (%d background saves in all)\n",
                l_inBackground, l_backgroundAloneMs, l_changedMeanwhile, l_backgroundSaves);
    std::printf("garbage collection, before the hourly and the exit save only: %.1f ms\n", l_collectMs);
    const double l_programDelayMs =
        std::min(double(SaveScheduler::kDelayMs) * SaveScheduler::kLongestDelayFactor,
                 std::max(double(SaveScheduler::kDelayMs), l_writeMs * SaveScheduler::kSaveLengthFactor));
    std::printf("after such a save the program's next save soon after a change waits %.1f s (10 s after a quick "
                "one)\n",
                l_programDelayMs / 1000.0);
    return 0;
}
