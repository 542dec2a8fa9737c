// Transfers tab benchmark: 5,000 saved downloads of 50 users in 200 folders (4 folders of 25 files per
// user) are listed when the queue reports its downloads loaded, as at start-up; then all of them start
// and report progress once, twice. Each listing, status burst and progress tick is one turn of the
// event loop, so its time is a stall of the window; the time to lay out and paint the view afterwards
// is one more. A heartbeat timer measures the longest gap of the event loop over a tick whose reports
// arrive as queued calls, as the workers' reports do. Painting every row once, page by page, stands for
// a window showing all of them; a plain tree of the same rows with texts alone is its baseline.
// The queued tick then runs again a number of times: the median of its stalls, and of the window
// thread's processor time in its busiest turn, which other processes' load moves far less than the
// stall.
// Run a release build by hand; with a number as argument, only that many more ticks run, for a profiler.

#include "peers/PeerMessenger.h"
#include "peers/WishListSearcher.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/base/DelayedInvoker.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "transfers/TransferQueueManager.h"
#include "ui/transfers/TransfersForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProgressBar>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kUsers = 50;
constexpr int kFoldersPerUser = 4;
constexpr int kFilesPerFolder = 25;
constexpr qint64 kFileSize = 10 * 1024 * 1024;

double Milliseconds(qint64 i_nanoseconds)
{
    return i_nanoseconds / 1e6;
}

void Report(const char* ip_what, qint64 i_nanoseconds)
{
    std::printf("%-58s %9.1f ms\n", ip_what, Milliseconds(i_nanoseconds));
}

// The time of the events the view has pending: layout, index widgets, painting.
qint64 SettleTime(QWidget* ip_window)
{
    QElapsedTimer l_timer;
    l_timer.start();
    ip_window->repaint();
    QCoreApplication::processEvents();
    return l_timer.nsecsElapsed();
}

// The time to paint every row of the tree once: its viewport drawn at each page of the scroll range.
qint64 PaintEveryRow(QTreeWidget* ip_tree)
{
    QWidget* const lp_viewport = ip_tree->viewport();
    QImage l_page(lp_viewport->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* const lp_scroll = ip_tree->verticalScrollBar();
    const int l_start = lp_scroll->value();
    QElapsedTimer l_timer;
    l_timer.start();
    for (int l_value = lp_scroll->minimum();; l_value += lp_scroll->pageStep()) {
        lp_scroll->setValue(l_value);
        lp_viewport->render(&l_page);
        if (l_value >= lp_scroll->maximum())
            break;
    }
    const qint64 l_elapsed = l_timer.nsecsElapsed();
    lp_scroll->setValue(l_start);
    return l_elapsed;
}

std::vector<ItemPtr> MakeSavedDownloads()
{
    std::vector<ItemPtr> l_entries;
    long long l_order = 0;
    for (int l_user = 0; l_user < kUsers; ++l_user) {
        const ItemPtr l_userItem = d["user"]->GetItem(Value(QStringLiteral("user %1").arg(l_user)));
        for (int l_folder = 0; l_folder < kFoldersPerUser; ++l_folder) {
            const ItemPtr l_folderItem = d["remote_folder"]->GetItem(
                Value(QStringLiteral("music\\artist %1\\album %2").arg(l_user).arg(l_folder)));
            for (int l_file = 0; l_file < kFilesPerFolder; ++l_file) {
                const ItemPtr l_entry = d["download_entry"]->NewItem();
                l_entry += l_userItem;
                l_entry +=
                    d["file_name"]->GetItem(Value(QStringLiteral("%1 - track.mp3").arg(l_file, 2, 10, QChar('0'))));
                l_entry += l_folderItem;
                l_entry += d["file_size"]->GetItem(Value(static_cast<long long>(kFileSize)));
                l_entry += d["download_order"]->GetItem(Value(++l_order));
                l_entry += d["download_entry_status"]->GetItem(Value("queued"));
                l_entries.push_back(l_entry);
            }
        }
    }
    return l_entries;
}

// One progress report per download, each as the queue stores and signals it; returns the slowest.
qint64 ProgressTick(const std::vector<ItemPtr>& i_entries, qint64 i_done, qint64& o_total)
{
    qint64 l_slowest = 0;
    QElapsedTimer l_total;
    l_total.start();
    for (const ItemPtr& l_entry : i_entries) {
        QElapsedTimer l_one;
        l_one.start();
        *l_entry["write_position"].AsPtr<qint64>() = i_done;
        *l_entry["bytes_per_second"].AsPtr<qint32>() = 65536;
        emit transferQueueManager->DownloadProgressed(l_entry);
        l_slowest = qMax(l_slowest, l_one.nsecsElapsed());
    }
    o_total = l_total.nsecsElapsed();
    return l_slowest;
}

// The processor time of this thread, in nanoseconds.
qint64 ThreadNanoseconds()
{
    timespec l_time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &l_time);
    return static_cast<qint64>(l_time.tv_sec) * 1000000000 + l_time.tv_nsec;
}

// One progress report per download as a queued call, as the workers' reports arrive, watched for
// i_watchMs: the longest gap a heartbeat timer sees between turns of the event loop, and the most
// processor time this thread spent in one such gap, which the scheduler's pauses do not lengthen.
qint64 QueuedTick(QObject* ip_queue, const std::vector<ItemPtr>& i_entries, qint64 i_done, int i_watchMs,
                  qint64& o_busy)
{
    for (const ItemPtr& l_entry : i_entries) {
        *l_entry["write_position"].AsPtr<qint64>() = i_done;
        QMetaObject::invokeMethod(ip_queue, "DownloadProgressed", Qt::QueuedConnection, Q_ARG(ItemPtr, l_entry));
    }
    qint64 l_longestGap = 0;
    o_busy = 0;
    QElapsedTimer l_beat;
    qint64 l_beatBusy = ThreadNanoseconds();
    QTimer l_heartbeat;
    l_heartbeat.setInterval(0);
    QObject::connect(&l_heartbeat, &QTimer::timeout, [&] {
        const qint64 l_busy = ThreadNanoseconds();
        l_longestGap = qMax(l_longestGap, l_beat.nsecsElapsed());
        o_busy = qMax(o_busy, l_busy - l_beatBusy);
        l_beat.restart();
        l_beatBusy = l_busy;
    });
    l_beat.start();
    l_heartbeat.start();
    QElapsedTimer l_timer;
    l_timer.start();
    // The reports and their repaint take the first turns; a short watch keeps the rest of the
    // machine's work out of the figure.
    while (l_timer.elapsed() < i_watchMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    l_heartbeat.stop();
    return l_longestGap;
}

qint64 Median(std::vector<qint64> i_values)
{
    std::nth_element(i_values.begin(), i_values.begin() + i_values.size() / 2, i_values.end());
    return i_values[i_values.size() / 2];
}

}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication l_application(argc, argv);
    qRegisterMetaType<ItemPtr>("ItemPtr");
    QTemporaryDir l_downloads;
    QObject l_owner;
    DataSaver l_saver;
    Settings::DeclareSavedTypes(d, l_saver);
    Server::CreateData();
    Server l_server;
    PeerMessenger l_messenger;
    WishListSearcher::DeclareTypes();
    new SharedFoldersManager(&l_owner);
    auto* lp_queue = new TransferQueueManager;
    Settings::Write(SettingKey::DownloadFolder, Value(l_downloads.path()));
    DelayedInvoker l_invoker;

    QTabWidget l_window;
    l_window.resize(1200, 800);
    auto* lp_form = new TransfersForm(nullptr);
    l_window.addTab(lp_form, QStringLiteral("Transfers"));
    lp_form->Init();
    lp_form->DataLoaded();
    l_window.show();
    QCoreApplication::processEvents();

    std::printf("%d downloads of %d users in %d folders\n", kUsers * kFoldersPerUser * kFilesPerFolder, kUsers,
                kUsers * kFoldersPerUser);
    QElapsedTimer l_timer;
    l_timer.start();
    const std::vector<ItemPtr> l_entries = MakeSavedDownloads();
    Report("saved entries made (no rows yet)", l_timer.nsecsElapsed());

    l_timer.restart();
    emit lp_queue->TransfersLoaded();
    const qint64 l_listed = l_timer.nsecsElapsed();
    Report("listing: rows built in download order (one turn)", l_listed);
    const qint64 l_listSettled = SettleTime(&l_window);
    Report("listing: layout and first paint", l_listSettled);
    Report("tab built and sorted, in all", l_listed + l_listSettled);

    l_timer.restart();
    for (const ItemPtr& l_entry : l_entries) {
        l_entry += d["write_position"]->GetItem(Value(new qint64(0)));
        l_entry += d["bytes_per_second"]->GetItem(Value(new qint32(0)));
        l_entry += d["download_entry_status"]->GetItem(Value("downloading"));
    }
    Report("all 5,000 start downloading (status burst)", l_timer.nsecsElapsed());
    Report("  then layout and paint", SettleTime(&l_window));

    qint64 l_total = 0;
    qint64 l_slowest = ProgressTick(l_entries, kFileSize / 4, l_total);
    Report("first progress tick, bars created (one turn)", l_total);
    Report("  slowest single report", l_slowest);
    const qint64 l_firstSettle = SettleTime(&l_window);
    Report("  then layout and paint of 5,200+ bars", l_firstSettle);

    l_slowest = ProgressTick(l_entries, kFileSize / 2, l_total);
    Report("second progress tick, bars reused (one turn)", l_total);
    Report("  slowest single report", l_slowest);
    const qint64 l_secondSettle = SettleTime(&l_window);
    Report("  then layout and paint", l_secondSettle);
    Report("second tick, handling and repaint", l_total + l_secondSettle);

    // With an argument, that tick again and again and nothing else, for a profiler.
    if (argc > 1) {
        l_timer.restart();
        const int l_ticks = QString::fromLocal8Bit(argv[1]).toInt();
        for (int l_tick = 0; l_tick < l_ticks; ++l_tick) {
            ProgressTick(l_entries, kFileSize / 2 + l_tick, l_total);
            SettleTime(&l_window);
        }
        Report("repeated ticks done", l_timer.nsecsElapsed());
        Report("painting all 5,250 rows once, page by page", PaintEveryRow(lp_form->DownloadsTree()));
        delete lp_form;
        delete lp_queue;
        delete sharedFoldersManager;
        return 0;
    }

    // Every row shown once, page by page, as if the whole tree were on the screen at a time.
    Report("painting all 5,250 rows once, page by page", PaintEveryRow(lp_form->DownloadsTree()));

    // The workers' reports arrive as queued calls; a heartbeat timer sees every turn of the loop.
    qint64 l_busy = 0;
    Report("queued tick of 5,000 reports: longest event-loop stall",
           QueuedTick(lp_queue, l_entries, kFileSize * 3 / 4, 300, l_busy));
    // On a busy machine one stall is mostly the scheduler's: the same tick again, its median.
    constexpr int kQueuedTicks = 15;
    std::vector<qint64> l_stalls;
    std::vector<qint64> l_stallsBusy;
    for (int l_tick = 1; l_tick <= kQueuedTicks; ++l_tick) {
        SettleTime(&l_window);
        l_stalls.push_back(QueuedTick(lp_queue, l_entries, kFileSize * 3 / 4 + l_tick, 50, l_busy));
        l_stallsBusy.push_back(l_busy);
    }
    Report("  15 more: median longest stall", Median(l_stalls));
    Report("  15 more: median processor time of the busiest turn", Median(l_stallsBusy));

    // The same tick with every row collapsed under its user: the bars of hidden rows stay hidden.
    for (int l_index = 0; l_index < lp_form->DownloadsTree()->topLevelItemCount(); ++l_index)
        lp_form->DownloadsTree()->topLevelItem(l_index)->setExpanded(false);
    SettleTime(&l_window);
    l_slowest = ProgressTick(l_entries, kFileSize * 7 / 8, l_total);
    Report("tick with user rows collapsed (one turn)", l_total);
    Report("  then layout and paint", SettleTime(&l_window));

    // For comparison: Qt alone placing one bar per file row of a shown tree of the same shape.
    {
        QTreeWidget l_plain;
        l_plain.setColumnCount(9);
        l_plain.setUniformRowHeights(true);
        l_plain.resize(1200, 800);
        std::vector<QTreeWidgetItem*> l_files;
        // The texts of a file row, its progress as plain text.
        const QStringList l_fileTexts{QString(),
                                      QString(),
                                      QStringLiteral("01 - track.mp3"),
                                      QStringLiteral("downloading"),
                                      QStringLiteral("5,242,880 (50.0%)"),
                                      QStringLiteral("   1m:20s"),
                                      QStringLiteral("64.0"),
                                      QStringLiteral("10,485,760"),
                                      QString()};
        for (int l_user = 0; l_user < kUsers; ++l_user) {
            auto* lp_user = new QTreeWidgetItem(&l_plain, QStringList(QString::number(l_user)));
            lp_user->setExpanded(true);
            for (int l_folder = 0; l_folder < kFoldersPerUser; ++l_folder) {
                auto* lp_folder = new QTreeWidgetItem(lp_user);
                lp_folder->setExpanded(true);
                for (int l_file = 0; l_file < kFilesPerFolder; ++l_file)
                    l_files.push_back(new QTreeWidgetItem(lp_folder, l_fileTexts));
            }
        }
        l_plain.show();
        SettleTime(&l_plain);
        Report("Qt alone: painting the plain tree once, page by page", PaintEveryRow(&l_plain));
        l_timer.restart();
        for (QTreeWidgetItem* lp_file : l_files)
            l_plain.setItemWidget(lp_file, TransfersForm::ColumnProgress, new QProgressBar);
        Report("Qt alone: 5,000 bars placed in a plain shown tree", l_timer.nsecsElapsed());
        Report("  then layout and paint", SettleTime(&l_plain));
    }

    delete lp_form;
    delete lp_queue;
    delete sharedFoldersManager;
    return 0;
}
