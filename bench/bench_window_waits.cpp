// The window's longest waits on three things a user does: opening the User Info of a user whose
// picture is a 10 MB photograph of 4000 x 3000 pixels; Download Folder on a browsed folder of 2,300
// files, with the Transfers tab shown; and removing those 2,300 downloads. A heartbeat timer on the
// window's thread measures the longest time between two turns of its event loop from the action until
// its work is done: the wall-clock gap, which the user sees, and the thread's processor time in it,
// which other processes' load moves far less. Medians of a few runs, with their ranges. Run a release
// build by hand; the budget of a turn is 50 ms. Last, the time to sort a list of 100,000 names as people
// read them in one call, each row's key made once, and the same for a flat list of search results;
// then the window's longest wait while a shown list of 100,000 names, and the search results' list,
// are sorted as the program sorts them (NameTreeSort: keys made and ordered on a worker, the rows
// sorted by rank in one turn), and the browse file list of 100,000 files as its header's clicks sort it.

#include "tests/ui/users/UsersFixture.h"
#include "toolkit/ColumnSortingModel.h"
#include "toolkit/NameTreeSort.h"
#include "toolkit/TreeWidgetItem.h"
#include "transfers/TransferQueueManager.h"
#include "toolkit/UserPrompt.h"
#include "ui/search/SearchResultListItem.h"
#include "ui/transfers/TransfersForm.h"
#include "ui/users/ShareForm.h"
#include "ui/users/ShareViewTree.h"
#include "ui/users/UserInfoForm.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QImage>
#include <QLocale>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr int kFolderFiles = 2300;
constexpr int kSortedRows = 100000;
constexpr qint64 kGiveUpNanoseconds = 60LL * 1000 * 1000 * 1000;
constexpr qint64 kTurnBudgetNanoseconds = 50 * 1000 * 1000;

qint64 ThreadNanoseconds()
{
    timespec l_time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &l_time);
    return static_cast<qint64>(l_time.tv_sec) * 1000000000 + l_time.tv_nsec;
}

struct Wait
{
    qint64 m_wall = 0;
    qint64 m_processor = 0;
};

// The longest gap between two turns of the event loop from i_start until i_done says the work is over.
Wait LongestWait(const std::function<void()>& i_start, const std::function<bool()>& i_done)
{
    QEventLoop l_loop;
    QElapsedTimer l_wall;
    l_wall.start();
    qint64 l_lastWall = 0;
    qint64 l_lastProcessor = ThreadNanoseconds();
    Wait l_longest;
    bool l_started = false;
    QTimer l_ticker;
    l_ticker.setInterval(0);
    QObject::connect(&l_ticker, &QTimer::timeout, [&]() {
        const qint64 l_nowWall = l_wall.nsecsElapsed();
        const qint64 l_nowProcessor = ThreadNanoseconds();
        l_longest.m_wall = std::max(l_longest.m_wall, l_nowWall - l_lastWall);
        l_longest.m_processor = std::max(l_longest.m_processor, l_nowProcessor - l_lastProcessor);
        l_lastWall = l_nowWall;
        l_lastProcessor = l_nowProcessor;
        if (!l_started) {
            l_started = true;
            QTimer::singleShot(0, i_start);
        } else if (i_done()) {
            l_loop.quit();
        } else if (l_nowWall > kGiveUpNanoseconds) {
            std::fprintf(stderr, "the work did not end within a minute\n");
            l_loop.quit();
        }
    });
    l_ticker.start();
    l_loop.exec();
    return l_longest;
}

// A photograph-like picture: noise does not compress, so the JPEG is as large as a camera's.
QByteArray Photograph()
{
    QImage l_image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator l_random(88);
    for (int l_y = 0; l_y < l_image.height(); ++l_y) {
        auto* lp_line = reinterpret_cast<quint32*>(l_image.scanLine(l_y));
        for (int l_x = 0; l_x < l_image.width(); ++l_x)
            lp_line[l_x] = 0xff000000u | (l_random.generate() & 0x00ffffffu);
    }
    QByteArray l_bytes;
    QBuffer l_buffer(&l_bytes);
    l_buffer.open(QIODevice::WriteOnly);
    l_image.save(&l_buffer, "JPEG", 90);
    return l_bytes;
}

QString RandomFileName(QRandomGenerator& io_random)
{
    return QStringLiteral("%1 Track %2 of Album %3.flac")
        .arg(io_random.bounded(2) != 0 ? QStringLiteral("Some") : QStringLiteral("some"))
        .arg(io_random.bounded(1000))
        .arg(io_random.bounded(100000));
}

FileInfoMap FolderShare()
{
    FileInfoMap l_share;
    std::set<FileInfo>& l_files = l_share["Music\\Everything"];
    for (int l_index = 0; l_index < kFolderFiles; ++l_index) {
        FileInfo l_file;
        l_file.m_fileName = "track " + std::to_string(l_index) + ".flac";
        l_file.m_size = 20000000 + l_index;
        l_files.insert(l_file);
    }
    return l_share;
}

void Print(const char* ip_what, std::vector<Wait> i_waits)
{
    auto l_line = [&](const char* ip_kind, qint64 Wait::*ip_member) {
        std::vector<qint64> l_values;
        for (const Wait& l_wait : i_waits)
            l_values.push_back(l_wait.*ip_member);
        std::sort(l_values.begin(), l_values.end());
        const qint64 l_median = l_values[l_values.size() / 2];
        std::printf("%-44s longest wait of the window (%s): median %7.1f ms, range %.1f-%.1f ms%s\n", ip_what, ip_kind,
                    l_median / 1e6, l_values.front() / 1e6, l_values.back() / 1e6,
                    l_median > kTurnBudgetNanoseconds ? "  OVER 50 ms" : "");
    };
    l_line("wall", &Wait::m_wall);
    l_line("processor", &Wait::m_processor);
}

}

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication l_application(argc, argv);
    UsersFixture l_fixture;
    QTemporaryDir l_downloads;
    Settings::Write(SettingKey::DownloadFolder, Value(l_downloads.path()));
    UserPrompt::SetAnswerer([](const UserPrompt::Request&) {
        UserPrompt::Answer l_yes;
        l_yes.m_accepted = true;
        return l_yes;
    });

    QTabWidget l_window;
    l_window.resize(1000, 600);
    auto* lp_transfers = new TransfersForm(nullptr);
    l_window.addTab(lp_transfers, QStringLiteral("Transfers"));
    lp_transfers->Init();
    lp_transfers->DataLoaded();
    // The tab lists downloads once the queue has loaded its saved ones, as at start-up.
    emit transferQueueManager->TransfersLoaded();
    l_window.show();
    QCoreApplication::processEvents();

    const QByteArray l_photograph = Photograph();
    std::printf("picture: %.1f MB JPEG of 4000 x 3000 pixels; folder: %d files\n", l_photograph.size() / 1e6,
                kFolderFiles);
    AttributeTranslationTable l_table;
    const QString l_user = QStringLiteral("owner");

    std::vector<Wait> l_info;
    std::vector<Wait> l_queue;
    std::vector<Wait> l_remove;
    // "--sorts" measures the sorts alone.
    const bool l_sortsOnly = QCoreApplication::arguments().contains(QStringLiteral("--sorts"));
    for (int l_run = 0; l_run < (l_sortsOnly ? 0 : kRuns); ++l_run) {
        UserInfoForm l_page(nullptr);
        l_page.resize(1000, 600);
        l_page.show();
        l_page.Init(l_user);
        auto l_pictureShown = [&]() {
            return !l_page.findChild<QTextBrowser*>()
                        ->document()
                        ->resource(QTextDocument::ImageResource, QUrl(UserInfoForm::kPictureResource))
                        .value<QImage>()
                        .isNull();
        };
        QByteArray l_picture = l_photograph;
        l_info.push_back(LongestWait(
            [&]() {
                emit peerMessenger->UserInfoReceived(l_user, QStringLiteral("Birdsong, mostly."), true,
                                                     l_picture.data(), l_picture.size(), 2, 0, true);
            },
            l_pictureShown));

        ShareForm* lp_view = l_fixture.mp_shares->OpenShareBrowse(l_user);
        FileInfoMap l_list = FolderShare();
        emit peerMessenger->UserShare(l_user, l_list, l_table);
        while (lp_view->IsBuilding())
            QCoreApplication::processEvents();
        QTreeWidget* const lp_tree = lp_view->findChild<QTreeWidget*>(QStringLiteral("folderTree"));
        QTreeWidgetItem* const lp_folder =
            lp_tree->findItems(QStringLiteral("Everything"), Qt::MatchExactly | Qt::MatchRecursive).value(0);
        lp_tree->setCurrentItem(lp_folder);
        QCoreApplication::processEvents();
        l_queue.push_back(
            LongestWait([&]() { lp_view->OnFolderDoubleClicked(lp_folder, 0); },
                        [&]() { return static_cast<int>(d["download_entry"]->ItemCount()) == kFolderFiles; }));
        QCoreApplication::processEvents();

        QTreeWidget* const lp_downloads = lp_transfers->DownloadsTree();
        l_remove.push_back(LongestWait(
            [&]() {
                lp_downloads->selectAll();
                lp_transfers->DeleteSelectedDownloads();
            },
            [&]() { return d["download_entry"]->ItemCount() == 0; }));
        while (l_fixture.mp_shares->findChild<QTabWidget*>(QStringLiteral("tabControl"))->count() > 0)
            l_fixture.mp_shares->OnTabCloseRequested(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        std::fprintf(stderr, "run %d of %d done\n", l_run + 1, kRuns);
    }
    // A file list of 100,000 rows sorted by name, as people read names, beside the plain text order
    // that QTreeWidgetItem compares by.
    std::vector<qint64> l_sorted;
    std::vector<qint64> l_plain;
    for (int l_run = 0; l_run < kRuns; ++l_run) {
        QTreeWidget l_list;
        QTreeWidget l_plainList;
        QList<QTreeWidgetItem*> l_rows;
        QList<QTreeWidgetItem*> l_plainRows;
        QRandomGenerator l_random(l_run + 1);
        for (int l_row = 0; l_row < kSortedRows; ++l_row) {
            const QString l_name = QStringLiteral("%1 Track %2 of Album %3.flac")
                                       .arg(l_random.bounded(2) != 0 ? QStringLiteral("Some") : QStringLiteral("some"))
                                       .arg(l_random.bounded(1000))
                                       .arg(l_random.bounded(100000));
            auto* lp_row = new TreeWidgetItem(nullptr);
            lp_row->setText(0, l_name);
            l_rows.append(lp_row);
            l_plainRows.append(new QTreeWidgetItem(QStringList(l_name)));
        }
        l_list.addTopLevelItems(l_rows);
        l_plainList.addTopLevelItems(l_plainRows);
        QElapsedTimer l_timer;
        l_timer.start();
        l_list.sortItems(0, Qt::AscendingOrder);
        l_sorted.push_back(l_timer.nsecsElapsed());
        l_timer.restart();
        l_plainList.sortItems(0, Qt::AscendingOrder);
        l_plain.push_back(l_timer.nsecsElapsed());
    }
    // The flat search result list, 100,000 rows sorted by file name.
    std::vector<qint64> l_results;
    for (int l_run = 0; l_run < kRuns; ++l_run) {
        QTreeWidget l_list;
        l_list.setColumnCount(SearchResultListItem::kAttributesColumn + 1);
        QList<QTreeWidgetItem*> l_rows;
        QRandomGenerator l_random(l_run + 1);
        for (int l_row = 0; l_row < kSortedRows; ++l_row) {
            auto* lp_row = new SearchResultListItem(static_cast<QTreeWidget*>(nullptr));
            lp_row->setText(SearchResultListItem::kFileColumn,
                            QStringLiteral("%1 Track %2 of Album %3.flac")
                                .arg(l_random.bounded(2) != 0 ? QStringLiteral("Some") : QStringLiteral("some"))
                                .arg(l_random.bounded(1000))
                                .arg(l_random.bounded(100000)));
            l_rows.append(lp_row);
        }
        l_list.addTopLevelItems(l_rows);
        QElapsedTimer l_timer;
        l_timer.start();
        l_list.sortItems(SearchResultListItem::kFileColumn, Qt::AscendingOrder);
        l_results.push_back(l_timer.nsecsElapsed());
    }
    std::sort(l_sorted.begin(), l_sorted.end());
    std::sort(l_plain.begin(), l_plain.end());
    std::sort(l_results.begin(), l_results.end());
    std::printf("sorting 100,000 rows by name as people read: median %.1f ms (range %.1f-%.1f); plain text order "
                "%.1f ms\n",
                l_sorted[l_sorted.size() / 2] / 1e6, l_sorted.front() / 1e6, l_sorted.back() / 1e6,
                l_plain[l_plain.size() / 2] / 1e6);
    std::printf("sorting 100,000 search results by file name: median %.1f ms (range %.1f-%.1f)\n",
                l_results[l_results.size() / 2] / 1e6, l_results.front() / 1e6, l_results.back() / 1e6);

    // As the program sorts them: the lists shown, the window's turns watched from the sort asked until
    // the rows stand in order.
    // Beside them, the same lists sorted in one call as before.
    std::vector<Wait> l_shownSorts;
    std::vector<Wait> l_shownResults;
    std::vector<Wait> l_shownOneCall;
    for (int l_run = 0; l_run < kRuns; ++l_run) {
        for (const int l_kind : {0, 1, 2}) {
            const bool l_searchResults = l_kind == 1;
            QTreeWidget l_list;
            l_list.resize(1000, 600);
            const int l_column = l_searchResults ? int(SearchResultListItem::kFileColumn) : 0;
            l_list.setColumnCount(l_column + 1);
            QList<QTreeWidgetItem*> l_rows;
            QRandomGenerator l_random(l_run + 1);
            for (int l_row = 0; l_row < kSortedRows; ++l_row) {
                QTreeWidgetItem* lp_row =
                    l_searchResults
                        ? static_cast<QTreeWidgetItem*>(new SearchResultListItem(static_cast<QTreeWidget*>(nullptr)))
                        : new TreeWidgetItem(nullptr);
                lp_row->setText(l_column, RandomFileName(l_random));
                l_rows.append(lp_row);
            }
            l_list.addTopLevelItems(l_rows);
            l_list.show();
            QCoreApplication::processEvents();
            const NameTreeSort::KeysOf l_keysOf = [l_searchResults](QTreeWidgetItem* ip_row) -> NameOrder::RowKeys* {
                if (l_searchResults)
                    return &static_cast<SearchResultListItem*>(ip_row)->Keys();
                return &static_cast<TreeWidgetItem*>(ip_row)->Keys();
            };
            // Done once the rows stand sorted and the view had two turns to lay them out.
            int l_turnsAfter = 0;
            const auto l_done = [&]() { return !NameTreeSort::IsSorting(&l_list) && ++l_turnsAfter > 2; };
            if (l_kind == 2) {
                l_shownOneCall.push_back(
                    LongestWait([&]() { l_list.sortItems(l_column, Qt::AscendingOrder); }, l_done));
                continue;
            }
            (l_searchResults ? l_shownResults : l_shownSorts)
                .push_back(LongestWait([&]() { NameTreeSort::Sort(&l_list, l_column, Qt::AscendingOrder, l_keysOf); },
                                       l_done));
        }
    }
    Print("sorting 100,000 names in one call, shown", l_shownOneCall);
    Print("sorting 100,000 names, shown", l_shownSorts);
    Print("sorting 100,000 search results, shown", l_shownResults);

    // The browse file list of a folder of 100,000 files as the view sets it up, its header clicked:
    // by name (descending, as the second click on File asks), then by size.
    std::vector<Wait> l_browseByName;
    std::vector<Wait> l_browseBySize;
    for (int l_run = 0; l_run < kRuns; ++l_run) {
        QTreeWidget l_folders;
        QTreeWidget l_list;
        l_list.resize(1000, 600);
        ShareViewTree::SetUpTrees(&l_folders, &l_list);
        ColumnSortingModel l_model;
        l_model.SetColumnSortingNumeric(ShareViewTree::kSizeColumn);
        QList<QTreeWidgetItem*> l_rows;
        QRandomGenerator l_random(l_run + 1);
        for (int l_row = 0; l_row < kSortedRows; ++l_row) {
            auto* const lp_row = new TreeWidgetItem(nullptr);
            lp_row->SetSortingModel(&l_model);
            lp_row->setText(ShareViewTree::kFileColumn, RandomFileName(l_random));
            lp_row->setText(ShareViewTree::kSizeColumn, QLocale::c().toString(l_random.bounded(1 << 30)));
            lp_row->setText(ShareViewTree::kAttributesColumn, QStringLiteral("320 CBR, 4m12s"));
            l_rows.append(lp_row);
        }
        l_list.addTopLevelItems(l_rows);
        l_list.show();
        QCoreApplication::processEvents();
        int l_turnsAfter = 0;
        const auto l_done = [&]() { return !NameTreeSort::IsSorting(&l_list) && ++l_turnsAfter > 2; };
        l_browseByName.push_back(LongestWait(
            [&]() { l_list.header()->setSortIndicator(ShareViewTree::kFileColumn, Qt::DescendingOrder); }, l_done));
        l_turnsAfter = 0;
        l_browseBySize.push_back(LongestWait(
            [&]() { l_list.header()->setSortIndicator(ShareViewTree::kSizeColumn, Qt::AscendingOrder); }, l_done));
    }
    Print("browse list of 100,000 files, File clicked", l_browseByName);
    Print("browse list of 100,000 files, Size clicked", l_browseBySize);

    if (!l_sortsOnly) {
        Print("User Info with a 10 MB picture", l_info);
        Print("Download Folder of 2,300 files", l_queue);
        Print("removing 2,300 downloads", l_remove);
    }
    delete lp_transfers;
    return 0;
}
