// Browse view benchmark: a share list of 2,000 folders holding 40,000 files reaches an open browse view
// and is built into a share graph and a folder tree; a folder of 20,000 files is listed; a filter runs
// over the whole tree; the same list arrives again and replaces the first; last, a list of 8,000
// folders nested in one another. The event loop runs throughout, and the longest time between two of
// its turns is the window's longest stall, counted in the GUI thread's processor time so that other
// programs on a shared machine do not swell it. Each figure is printed beside a baseline measured in
// the same run: the same work done in one turn, as a view that does not slice it would. Medians of a
// few runs. Run a release build by hand.

#include "tests/ui/users/UsersFixture.h"
#include "ui/users/ShareForm.h"
#include "ui/users/ShareViewTree.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr int kDeepLevels = 8000;

// The processor time of this thread, in nanoseconds.
qint64 ThreadNanoseconds()
{
    timespec l_time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &l_time);
    return static_cast<qint64>(l_time.tv_sec) * 1000000000 + l_time.tv_nsec;
}

FileInfoMap BigShare()
{
    FileInfoMap l_share;
    for (int l_artist = 0; l_artist < 100; ++l_artist) {
        const std::string l_artistPath = "Music\\Artist " + std::to_string(l_artist);
        l_share[l_artistPath];
        for (int l_album = 0; l_album < 19; ++l_album) {
            std::set<FileInfo>& l_files = l_share[l_artistPath + "\\Album " + std::to_string(l_album)];
            for (int l_track = 0; l_track < 10; ++l_track) {
                FileInfo l_file;
                l_file.m_fileName = "Track " + std::to_string(l_track) + ".mp3";
                l_file.m_size = 3000000 + l_track * 7919;
                l_file.m_attributes.m_attributes = {{0, 320}, {1, 200 + static_cast<quint32>(l_track)}, {2, 0}};
                l_files.insert(l_file);
            }
        }
    }
    std::set<FileInfo>& l_big = l_share["Everything"];
    for (int l_index = 0; l_index < 20000; ++l_index) {
        FileInfo l_file;
        l_file.m_fileName = "file " + std::to_string(l_index) + ".flac";
        l_file.m_size = l_index * 104729LL;
        l_big.insert(l_file);
    }
    return l_share;
}

FileInfoMap DeepShare()
{
    FileInfoMap l_share;
    std::string l_path = "d";
    for (int l_level = 0; l_level < kDeepLevels; ++l_level) {
        l_share[l_path];
        l_path += "\\d";
    }
    return l_share;
}

// The longest time between two turns of the event loop while a piece of work runs in it: the work
// starts on one turn and is done when its check says so.
qint64 LongestStall(const std::function<void()>& i_start, const std::function<bool()>& i_done)
{
    QEventLoop l_loop;
    qint64 l_lastTurn = ThreadNanoseconds();
    qint64 l_longest = 0;
    bool l_started = false;
    QTimer l_ticker;
    l_ticker.setInterval(0);
    QObject::connect(&l_ticker, &QTimer::timeout, [&]() {
        const qint64 l_now = ThreadNanoseconds();
        l_longest = std::max(l_longest, l_now - l_lastTurn);
        l_lastTurn = l_now;
        if (!l_started) {
            l_started = true;
            QTimer::singleShot(0, i_start);
        } else if (i_done())
            l_loop.quit();
    });
    l_ticker.start();
    l_loop.exec();
    return l_longest;
}

qint64 OneTurn(const std::function<void()>& i_work)
{
    const qint64 l_start = ThreadNanoseconds();
    i_work();
    return ThreadNanoseconds() - l_start;
}

struct Figure
{
    const char* mp_name;
    std::vector<qint64> m_figure;
    std::vector<qint64> m_baseline;
};

double MedianMs(std::vector<qint64> i_values)
{
    std::sort(i_values.begin(), i_values.end());
    return i_values.empty() ? 0 : i_values[i_values.size() / 2] / 1e6;
}

}

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication l_application(argc, argv);
    UsersFixture l_fixture;
    Settings::Write(SettingKey::ExpandNewShares, Value("yes"));
    const QString l_user = QStringLiteral("bench");
    AttributeTranslationTable l_table;
    const FileInfoMap l_bigShare = BigShare();
    const FileInfoMap l_deepShare = DeepShare();

    Figure l_receive{"share list of 2,000 folders, 40,000 files", {}, {}};
    Figure l_listing{"listing a folder of 20,000 files", {}, {}};
    Figure l_filter{"filter over the whole tree", {}, {}};
    Figure l_replace{"the same list again, replacing the first", {}, {}};
    Figure l_deep{"share list of 8,000 nested folders", {}, {}};

    auto l_closeViews = [&]() {
        while (l_fixture.mp_shares->findChild<QTabWidget*>(QStringLiteral("tabControl"))->count() > 0)
            l_fixture.mp_shares->OnTabCloseRequested(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // The old way, in one turn: the whole graph, then every folder row, expanded.
    auto l_buildInOneTurn = [&](const FileInfoMap& i_list) {
        return OneTurn([&]() {
            FileInfoMap l_list = i_list;
            const ItemPtr l_share = l_fixture.mp_shares->CreateUserShareData(l_list, l_table);
            QTreeWidget l_tree;
            ShareViewTree::AddFolderRows(
                &l_tree, l_share,
                l_share.GetItems("user_share_folder").SortAlphabeticBy("user_share_folder_name", true, false));
            l_tree.expandAll();
            ShareViewTree::Clear(&l_tree, &l_tree);
            const ItemSet l_folders = l_share.GetItems("user_share_folder");
            l_folders.GetItems("user_share_file").Remove();
            l_folders.Remove();
            l_share.Remove();
        });
    };

    for (int l_run = 0; l_run < kRuns; ++l_run) {
        ShareForm* lp_view = l_fixture.mp_shares->OpenShareBrowse(l_user);
        FileInfoMap l_list = l_bigShare;
        l_receive.m_figure.push_back(LongestStall([&]() { emit peerMessenger->UserShare(l_user, l_list, l_table); },
                                                  [&]() { return !lp_view->IsBuilding(); }));
        l_receive.m_baseline.push_back(l_buildInOneTurn(l_bigShare));

        QTreeWidget* lp_tree = lp_view->findChild<QTreeWidget*>(QStringLiteral("folderTree"));
        QTreeWidgetItem* lp_everything = lp_tree->findItems(QStringLiteral("Everything"), Qt::MatchExactly).value(0);
        l_listing.m_figure.push_back(OneTurn([&]() { lp_tree->setCurrentItem(lp_everything); }));
        QTreeWidgetItem* lp_music = lp_tree->findItems(QStringLiteral("Music"), Qt::MatchExactly).value(0);
        l_listing.m_baseline.push_back(OneTurn([&]() { lp_tree->setCurrentItem(lp_music); }));

        l_filter.m_figure.push_back(OneTurn([&]() {
            lp_view->findChild<QLineEdit*>(QStringLiteral("filterEdit"))
                ->setText(QStringLiteral("track -album mfif:2"));
        }));
        l_filter.m_baseline.push_back(
            OneTurn([&]() { lp_view->findChild<QLineEdit*>(QStringLiteral("filterEdit"))->clear(); }));

        // Before, a replaced share went with a collection of the whole store, as big as now.
        l_replace.m_baseline.push_back(OneTurn([&]() { d.RemoveDisconnectedItems(); }));
        l_replace.m_figure.push_back(LongestStall([&]() { emit peerMessenger->UserShare(l_user, l_list, l_table); },
                                                  [&]() { return !lp_view->IsBuilding(); }));
        l_closeViews();

        lp_view = l_fixture.mp_shares->OpenShareBrowse(l_user);
        FileInfoMap l_deepList = l_deepShare;
        l_deep.m_figure.push_back(LongestStall([&]() { emit peerMessenger->UserShare(l_user, l_deepList, l_table); },
                                               [&]() { return !lp_view->IsBuilding(); }));
        lp_view->findChild<QLineEdit*>(QStringLiteral("filterEdit"))->setText(QStringLiteral("d"));
        l_closeViews();
        l_deep.m_baseline.push_back(l_buildInOneTurn(l_deepShare));
        std::fprintf(stderr, "run %d of %d done\n", l_run + 1, kRuns);
    }

    std::printf("medians of %d runs, Release; stall = longest processor time of the GUI thread between two turns "
                "of the event loop\n",
                kRuns);
    std::printf("%-44s %14s %22s\n", "", "stall (ms)", "baseline, one turn (ms)");
    for (const Figure* lp_figure : {&l_receive, &l_listing, &l_filter, &l_replace, &l_deep})
        std::printf("%-44s %14.1f %22.1f\n", lp_figure->mp_name, MedianMs(lp_figure->m_figure),
                    MedianMs(lp_figure->m_baseline));
    std::printf("baselines: receive and deep = graph and rows built in one turn; listing = a folder of none;\n"
                "filter = clearing it; replace = a collection of the whole store\n");
    return 0;
}
