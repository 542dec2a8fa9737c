// Search result view benchmark: 10,000 results from 500 users arrive in ten bursts, each answer in
// its own turn of the event loop, stored as the peer messenger stores them and handed to the Search
// tab. Prints the time spent adding answers, the time from the first answer until the view holds
// every answer sorted (one sort a second after each burst), a filter pass over the whole view, and
// the longest stall of the event loop. Run by hand: QT_QPA_PLATFORM=offscreen ./bench_search_results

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
#include "ui/search/SearchForm.h"
#include "ui/search/SearchResultsForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kUsers = 500;
constexpr int kFilesPerUser = 20;
constexpr int kFoldersPerUser = 4;
// Must divide kUsers evenly: 500 / 10 gives 50 users a burst. With a remainder the last users
// would never be delivered, and the wait for kUsers answers below would not end.
constexpr int kBursts = 10;
constexpr int kBurstGapMilliseconds = 400;
constexpr int kWatchMilliseconds = 2;

// Builds one answer as linked store items and returns the response item, ready to be emitted. The
// request for i_token must already be in the store, since it is only looked up here, not made.
ItemPtr StoreAnswer(unsigned int i_token, int i_user)
{
    const ItemPtr l_response = d["search_results"]->NewItem();
    l_response += d["search_request"]->HasItem(Value(i_token));
    l_response += d["user"]->NewItem(Value(QStringLiteral("user%1").arg(i_user)));
    l_response += d["search_results_user_available"]->GetItem(Value(i_user % 3 == 0 ? "yes" : "no"));
    // Scatters the speeds so that they do not follow the order of arrival: user 63 gets 498897,
    // user 64 wraps round to 6816.
    l_response += d["search_results_user_speed"]->GetItem(Value((i_user * 7919) % 500000));
    l_response += d["search_results_uploads_in_queue"]->GetItem(Value(i_user % 17));
    for (int l_file = 0; l_file < kFilesPerUser; ++l_file) {
        const ItemPtr l_result = d["search_result"]->NewItem();
        l_response += l_result;
        // Deals the files out in turn: files 0, 4, 8, 12 and 16 go to folder 0, so each of the
        // four folders holds five.
        const int l_folder = l_file % kFoldersPerUser;
        // Artists repeat every 50 users, so users 7 and 57 both name "Music\Artist 7\Live 0".
        l_result += d["search_result_file_folder"]->GetItem(Value(QStringLiteral("Music\\Artist %1\\%2 %3")
                                                                      .arg(i_user % 50)
                                                                      .arg(l_folder == 0 ? "Live" : "Album")
                                                                      .arg(l_folder)));
        l_result +=
            d["search_result_file_name"]->GetItem(Value(QStringLiteral("%1 - Track %2.mp3").arg(i_user).arg(l_file)));
        // The file number stays below 1000, so no two results share a size: user 7's file 3 has
        // 1007003 bytes.
        l_result += d["file_size"]->GetItem(Value(static_cast<long long>(1000000 + i_user * 1000 + l_file)));
        // With four folders a folder's files are all even or all odd, so each folder has one bit
        // rate and one mode throughout.
        l_result += d["bitrate"]->GetItem(Value(l_file % 2 == 0 ? 320 : 192));
        l_result += d["bitrate_mode"]->GetItem(Value(l_file % 2 == 0 ? "cbr" : "vbr"));
    }
    return l_response;
}

}

int main(int argc, char** argv)
{
    // Has to come before the QApplication, which picks its platform plugin while it is
    // constructed. A platform already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication l_application(argc, argv);
    QTemporaryDir l_downloads;

    DataSaver l_dataSaver;
    Settings::DeclareSavedTypes(d, l_dataSaver);
    Server::CreateData();
    Server l_server;
    PeerMessenger l_messenger;
    WishListSearcher::DeclareTypes();
    QObject l_owner;
    new SharedFoldersManager(&l_owner);
    TransferQueueManager l_queue;
    Settings::Write(SettingKey::DownloadFolder, Value(l_downloads.path()));
    DelayedInvoker l_invoker;

    SearchForm l_form(nullptr);
    l_form.Init();
    l_form.resize(1200, 800);
    l_form.show();
    const unsigned int l_token = l_server.FileSearch(QStringLiteral("bench"), false);
    l_form.CreateSearchForm(l_token, QStringLiteral("bench"), GlobalSearch);
    // The view hangs on the request item, so it can be fetched only after CreateSearchForm has run
    // for this token.
    auto* lp_view = d["search_request"]->HasItem(Value(l_token))["search_results_widget"].AsPtr<SearchResultsForm>();
    QTreeWidget* lp_tree = lp_view->searchResults();

    // The longest gap between two ticks of a short timer is the longest the window went unanswered.
    QElapsedTimer l_clock;
    l_clock.start();
    qint64 l_lastTick = 0;
    qint64 l_longestStall = 0;
    QTimer l_watch;
    QObject::connect(&l_watch, &QTimer::timeout, [&] {
        // An idle loop reads about the timer's own 2 ms; ticks at 10 and 75 ms would count as a
        // stall of 65.
        const qint64 l_now = l_clock.elapsed();
        l_longestStall = std::max(l_longestStall, l_now - l_lastTick);
        l_lastTick = l_now;
    });
    l_watch.start(kWatchMilliseconds);

    // Within a burst the answers come back to back, each in its own turn of the loop, as reads of
    // their connections would.
    int l_delivered = 0;
    qint64 l_addingNanoseconds = 0;
    // Minus one stands for "none yet", as 0 is a possible clock reading.
    qint64 l_firstAnswer = -1;
    qint64 l_lastAnswer = -1;
    qint64 l_firstBurstNanoseconds = 0;
    qint64 l_lastBurstNanoseconds = 0;
    const int l_usersPerBurst = kUsers / kBursts;
    // Delivers one user's answer, then queues itself for the next. It is captured by reference in
    // the queued calls, so it has to outlive them; the loop below ends only after the last one.
    std::function<void(int, int)> l_deliver = [&](int i_user, int i_lastUser) {
        if (l_firstAnswer < 0)
            l_firstAnswer = l_clock.elapsed();
        QElapsedTimer l_answerClock;
        l_answerClock.start();
        // The time taken covers storing the answer and whatever directly connected slots do before
        // the emit returns.
        emit peerMessenger->SearchResults(StoreAnswer(l_token, i_user));
        const qint64 l_answerNanoseconds = l_answerClock.nsecsElapsed();
        l_addingNanoseconds += l_answerNanoseconds;
        // Users 0 to 49 meet a nearly empty view, users 450 to 499 a nearly full one; comparing
        // the two shows whether adding slows down as the view grows.
        if (i_user < l_usersPerBurst)
            l_firstBurstNanoseconds += l_answerNanoseconds;
        if (i_user >= kUsers - l_usersPerBurst)
            l_lastBurstNanoseconds += l_answerNanoseconds;
        l_lastAnswer = l_clock.elapsed();
        ++l_delivered;
        // A zero timer rather than a direct call, so that the watch can tick between answers.
        // Called directly, all 50 answers would count as one stall.
        if (i_user < i_lastUser)
            QTimer::singleShot(0, &l_application, [&, i_user, i_lastUser] { l_deliver(i_user + 1, i_lastUser); });
    };
    // Burst 3, for example, starts at 1200 ms with users 150 to 199. A burst that outlasts the gap
    // overlaps the next one, and their answers interleave.
    for (int l_burst = 0; l_burst < kBursts; ++l_burst) {
        QTimer::singleShot(l_burst * kBurstGapMilliseconds, &l_application,
                           [&, l_burst] { l_deliver(l_burst * l_usersPerBurst, (l_burst + 1) * l_usersPerBurst - 1); });
    }

    const QString l_sortSlot = QString::fromLatin1(SLOT(Sort()));
    QEventLoop l_loop;
    QTimer l_poll;
    QObject::connect(&l_poll, &QTimer::timeout, [&] {
        // Both conditions are needed: between bursts there may be no sort pending, and after the
        // last answer its sort may still be. The count rises only after the emit, so a sort
        // scheduled during it is already seen here.
        if (l_delivered == kUsers && !l_invoker.IsPending(lp_view, l_sortSlot))
            l_loop.quit();
    });
    l_poll.start(1);
    l_loop.exec();
    const qint64 l_sortedAt = l_clock.elapsed();
    l_poll.stop();

    QElapsedTimer l_sortClock;
    l_sortClock.start();
    // Sorts the full view once more to time a sort by itself. The loop has ended, so the watch
    // does not tick for this unless Sort turns the loop itself.
    lp_view->Sort();
    const qint64 l_sortMilliseconds = l_sortClock.elapsed();

    QElapsedTimer l_filterClock;
    l_filterClock.start();
    // Setting the text signals the change at once, so the clock covers the filtering done before
    // setText returns.
    lp_view->filterEdit()->setText(QStringLiteral("-live mfif:3 track"));
    const qint64 l_filterMilliseconds = l_filterClock.elapsed();
    l_watch.stop();

    // Counts top-level rows only: a user with some results hidden still counts as one visible row.
    int l_visibleUsers = 0;
    for (int l_index = 0; l_index < lp_tree->topLevelItemCount(); ++l_index)
        l_visibleUsers += lp_tree->topLevelItem(l_index)->isHidden() ? 0 : 1;

    std::printf("results                       %d from %d users in %d bursts %d ms apart\n", kUsers * kFilesPerUser,
                kUsers, kBursts, kBurstGapMilliseconds);
    std::printf("user rows                     %d (%d visible after the filter)\n", lp_tree->topLevelItemCount(),
                l_visibleUsers);
    std::printf("adding every answer           %8.1f ms in all, %.2f ms per answer\n", l_addingNanoseconds / 1e6,
                l_addingNanoseconds / 1e6 / kUsers);
    // Largely waiting, as the last burst starts 3600 ms after the first; the work alone is printed
    // further down.
    std::printf("first answer to sorted view   %8lld ms (the last burst's sort comes 1000 ms after it)\n",
                static_cast<long long>(l_sortedAt - l_firstAnswer));
    std::printf("  first burst, last burst     %8.2f ms, %.2f ms per answer\n",
                l_firstBurstNanoseconds / 1e6 / l_usersPerBurst, l_lastBurstNanoseconds / 1e6 / l_usersPerBurst);
    std::printf("last answer to sorted view    %8lld ms\n", static_cast<long long>(l_sortedAt - l_lastAnswer));
    std::printf("work until sorted             %8.1f ms (adding plus one sort)\n",
                l_addingNanoseconds / 1e6 + l_sortMilliseconds);
    std::printf("one sort of the whole view    %8lld ms\n", static_cast<long long>(l_sortMilliseconds));
    std::printf("filter pass over the view     %8lld ms\n", static_cast<long long>(l_filterMilliseconds));
    std::printf("longest event-loop stall      %8lld ms (between %d ms ticks)\n",
                static_cast<long long>(l_longestStall), kWatchMilliseconds);
    return 0;
}
