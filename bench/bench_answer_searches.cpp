// Answering other users' searches: an index of 100,000 files in 1,000 folders (merged from a
// generated walk, no disk), one public root, and 10,000 searches of a mixed kind — one file, a
// folder of 100, an artist of 1,000, words no path holds, and searches whose exclusion empties
// them. Prints the median, 99th-percentile and longest time per search and the bytes sent; per
// kind of search, the same beside what zlib alone takes to compress each answer's body at level 9
// and at its default level 6 (time and bytes), the floor under any answer; the slowest 1 % of the
// searches; and, apart from the mix, a word that every path holds, whose answer is capped. The
// thread's CPU time per search is printed too: on a busy machine it moves less than the clock.
// Each search of the mix is answered twice in one process, in turns: with every answer made on the
// window's thread (the baseline: as before large answers went to the worker), and as the manager
// does it; for each, the time the window's thread spends per search and the time until the answer
// is handed to the peer messenger. Last, the longest stall of the window's thread while the share
// list of the whole index is made for a browse, the same two ways.
// Run a release build by hand.

#include "peers/wire/CompressedBody.h"
#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/Settings.h"
#include "store/SettingKeys.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include <zlib.h>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kSearches = 10000;
const QString kRoot = QStringLiteral("/home/user/Music");
const char* const kKindNames[] = {"one file", "a folder", "an artist", "no such word", "excluded"};

struct Timing
{
    int m_kind = 0;
    QString m_text;
    // On the window's thread, and until the answer is with the messenger.
    qint64 m_nanoseconds = 0;
    qint64 m_handedNanoseconds = 0;
    qint64 m_cpuNanoseconds = 0;
    // Of an answer: its body's length, and compress2 alone over that body at levels 9 and 6.
    qint64 m_bodyBytes = 0;
    qint64 m_nanoseconds9 = 0;
    qint64 m_nanoseconds6 = 0;
    qint64 m_bytes9 = 0;
    qint64 m_bytes6 = 0;
};

// The body of a sent answer: the message is its code, then the compressed body.
MemStream AnswerBody(const MemStream& i_message)
{
    MemStream l_message;
    l_message.WriteBuffer(i_message.GetBuffer(), static_cast<size_t>(i_message.GetWriteIndex()));
    quint32 l_code = 0;
    l_message.ReadBuffer(&l_code, sizeof l_code);
    MemStream l_body;
    CompressedBody::Inflate(l_message, l_body);
    return l_body;
}

// The time compress2 alone takes over the body at the level, and the bytes it makes.
qint64 CompressNanoseconds(const MemStream& i_body, int i_level, qint64& o_bytes)
{
    uLongf l_room = compressBound(static_cast<uLong>(i_body.GetWriteIndex()));
    std::vector<Bytef> l_out(l_room);
    QElapsedTimer l_timer;
    l_timer.start();
    compress2(l_out.data(), &l_room, reinterpret_cast<const Bytef*>(i_body.GetBuffer()),
              static_cast<uLong>(i_body.GetWriteIndex()), i_level);
    const qint64 l_nanoseconds = l_timer.nsecsElapsed();
    o_bytes = qint64(l_room);
    return l_nanoseconds;
}

qint64 ThreadCpuNanoseconds()
{
    timespec l_time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &l_time);
    return qint64(l_time.tv_sec) * 1000000000 + l_time.tv_nsec;
}

template <typename T>
T At(std::vector<T> i_values, double i_fraction)
{
    if (i_values.empty())
        return T();
    std::sort(i_values.begin(), i_values.end());
    return i_values[std::min(size_t(i_fraction * i_values.size()), i_values.size() - 1)];
}

FolderWalkResult GeneratedWalk()
{
    FolderWalkResult l_walk;
    FolderWalkResult::Root l_root;
    l_root.m_path = kRoot;
    l_root.m_available = true;
    for (int l_folder = 0; l_folder < kFolders; ++l_folder) {
        FolderWalkResult::Folder l_entry;
        l_entry.m_path = QStringLiteral("%1/Artist %2/Album %3")
                             .arg(kRoot)
                             .arg(l_folder / 10, 3, 10, QLatin1Char('0'))
                             .arg(l_folder, 4, 10, QLatin1Char('0'));
        for (int l_file = 0; l_file < kFilesPerFolder; ++l_file) {
            const int l_number = l_folder * kFilesPerFolder + l_file;
            l_entry.m_files.append({QStringLiteral("%1 Track %2.mp3")
                                        .arg(l_file, 2, 10, QLatin1Char('0'))
                                        .arg(l_number, 6, 10, QLatin1Char('0')),
                                    qint64(3000000 + l_number)});
        }
        l_root.m_folders.append(l_entry);
    }
    l_walk.m_roots.append(l_root);
    return l_walk;
}

QString Search(std::mt19937& io_random, int i_kind)
{
    const int l_file = int(io_random() % (kFolders * kFilesPerFolder));
    const int l_folder = l_file / kFilesPerFolder;
    switch (i_kind) {
    case 0: return QStringLiteral("track %1").arg(l_file, 6, 10, QLatin1Char('0'));
    case 1: return QStringLiteral("album %1").arg(l_folder, 4, 10, QLatin1Char('0'));
    case 2: return QStringLiteral("artist %1").arg(l_folder / 10, 3, 10, QLatin1Char('0'));
    case 3: return QStringLiteral("xyzzy %1").arg(l_file);
    default: return QStringLiteral("album %1 -track").arg(l_folder, 4, 10, QLatin1Char('0'));
    }
}

// One search, waited for until its answer is with the messenger; with i_body, the answer's body is
// compressed again by zlib alone for the comparison.
Timing RunSearch(SharedFoldersManager& io_manager, int i_kind, const QString& i_text, quint32 i_token, bool i_body,
                 qint64& io_bytes, int& io_answered)
{
    Timing l_timing;
    l_timing.m_kind = i_kind;
    l_timing.m_text = i_text;
    QElapsedTimer l_timer;
    const qint64 l_cpuStart = ThreadCpuNanoseconds();
    l_timer.start();
    const bool l_sent = io_manager.ProcessSearch(QStringLiteral("searcher"), i_token, i_text);
    l_timing.m_nanoseconds = l_timer.nsecsElapsed();
    l_timing.m_cpuNanoseconds = ThreadCpuNanoseconds() - l_cpuStart;
    while (io_manager.PendingAnswers() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    l_timing.m_handedNanoseconds = l_timer.nsecsElapsed();
    if (!l_sent)
        return l_timing;
    ++io_answered;
    // The answer waits in the send queue: count it and let it go.
    for (const ItemPtr l_unsent : d["unsent_message"]->GetItems()) {
        const MemStream& l_message = *l_unsent.AsPtr<MemStream>();
        io_bytes += l_message.GetWriteIndex();
        if (!i_body)
            continue;
        const MemStream l_body = AnswerBody(l_message);
        l_timing.m_bodyBytes = l_body.GetWriteIndex();
        l_timing.m_nanoseconds9 = CompressNanoseconds(l_body, 9, l_timing.m_bytes9);
        l_timing.m_nanoseconds6 = CompressNanoseconds(l_body, 6, l_timing.m_bytes6);
    }
    d["unsent_message"]->GetItems().Remove();
    return l_timing;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication l_application(argc, argv);
    DataSaver l_dataSaver;
    Settings::DeclareSavedTypes(d, l_dataSaver);
    Server::CreateData();
    PeerMessenger* const lp_messenger = new PeerMessenger;
    SharedFoldersManager* const lp_manager = new SharedFoldersManager(nullptr);
    Settings::Write(SettingKey::Username, Value("alice"));
    d["shared_folder"]->NewItem(Value(kRoot)).NewItem("shared_public");

    QElapsedTimer l_timer;
    l_timer.start();
    lp_manager->OnFoldersRescanned(GeneratedWalk());
    // The merge runs in slices between turns of the event loop.
    while (lp_manager->IsMerging())
        QCoreApplication::processEvents();
    std::printf("index: %zu files, %zu search tokens, merged in %.2f s\n", d["shared_file"]->ItemCount(),
                lp_manager->TokenIndex().TokenCount(), l_timer.nsecsElapsed() / 1e9);

    // Kinds in proportion: 40% one file, 20% a folder, 10% an artist, 20% no such word, 10% excluded.
    // Each search is answered twice, every answer made on the window's thread (the baseline) and large
    // answers on the worker, in turns, so that both meet the same state of the machine.
    const int l_kinds[] = {0, 0, 0, 0, 1, 1, 2, 3, 3, 4};
    std::mt19937 l_random(16);
    std::vector<Timing> l_baseline, l_timings;
    l_baseline.reserve(kSearches);
    l_timings.reserve(kSearches);
    qint64 l_bytes = 0, l_baselineBytes = 0;
    int l_answered = 0, l_baselineAnswered = 0;
    for (int l_index = 0; l_index < kSearches; ++l_index) {
        const int l_kind = l_kinds[l_index % 10];
        const QString l_text = Search(l_random, l_kind);
        for (int l_turn = 0; l_turn < 2; ++l_turn) {
            if ((l_turn + l_index / 10) % 2 == 0) {
                lp_manager->SetAnswerWorkerBytes(std::numeric_limits<qint64>::max());
                l_baseline.push_back(RunSearch(*lp_manager, l_kind, l_text, quint32(l_index), true, l_baselineBytes,
                                               l_baselineAnswered));
            } else {
                lp_manager->SetAnswerWorkerBytes(SharedFoldersManager::kAnswerWorkerBytes);
                l_timings.push_back(
                    RunSearch(*lp_manager, l_kind, l_text, quint32(l_index), true, l_bytes, l_answered));
            }
        }
    }
    lp_manager->SetAnswerWorkerBytes(SharedFoldersManager::kAnswerWorkerBytes);
    if (l_bytes != l_baselineBytes || l_answered != l_baselineAnswered)
        std::printf("answers differ from the baseline's: %lld bytes in %d, against %lld in %d\n",
                    static_cast<long long>(l_bytes), l_answered, static_cast<long long>(l_baselineBytes),
                    l_baselineAnswered);

    std::printf("\nms per search (%d)                 window's thread: median   99th  longest | handed to messenger: "
                "median   99th  longest\n",
                kSearches);
    for (const auto& l_run : {std::make_pair("all on the window's thread (baseline)", &l_baseline),
                              std::make_pair("large answers on the worker", &l_timings)}) {
        std::vector<qint64> l_window, l_handed;
        for (const Timing& l_timing : *l_run.second) {
            l_window.push_back(l_timing.m_nanoseconds);
            l_handed.push_back(l_timing.m_handedNanoseconds);
        }
        std::printf("%-38s %22.3f %6.3f %8.3f | %27.3f %6.3f %8.3f\n", l_run.first, At(l_window, 0.5) / 1e6,
                    At(l_window, 0.99) / 1e6, At(l_window, 1.0) / 1e6, At(l_handed, 0.5) / 1e6,
                    At(l_handed, 0.99) / 1e6, At(l_handed, 1.0) / 1e6);
    }
    std::printf("\nlarge answers on the worker:\n");

    std::vector<qint64> l_nanoseconds, l_cpuNanoseconds;
    for (const Timing& l_timing : l_timings) {
        l_nanoseconds.push_back(l_timing.m_nanoseconds);
        l_cpuNanoseconds.push_back(l_timing.m_cpuNanoseconds);
    }
    std::printf("searches: %d, answered: %d, bytes sent: %lld (%.0f per answer)\n", kSearches, l_answered,
                static_cast<long long>(l_bytes), l_answered ? double(l_bytes) / l_answered : 0.0);
    std::printf("per search: median %.3f ms, 99th percentile %.3f ms, longest %.3f ms\n", At(l_nanoseconds, 0.5) / 1e6,
                At(l_nanoseconds, 0.99) / 1e6, At(l_nanoseconds, 1.0) / 1e6);
    std::printf("per search, CPU time: median %.3f ms, 99th percentile %.3f ms, longest %.3f ms\n",
                At(l_cpuNanoseconds, 0.5) / 1e6, At(l_cpuNanoseconds, 0.99) / 1e6, At(l_cpuNanoseconds, 1.0) / 1e6);

    std::printf("\nper kind, ms         count   median     99th  longest | handed 99th |  body bytes | zlib alone, "
                "median: level 9  bytes   level 6  bytes\n");
    for (int l_kind = 0; l_kind < 5; ++l_kind) {
        std::vector<qint64> l_total, l_handed, l_body, l_nanoseconds9, l_nanoseconds6, l_bytes9, l_bytes6;
        for (const Timing& l_timing : l_timings) {
            if (l_timing.m_kind != l_kind)
                continue;
            l_total.push_back(l_timing.m_nanoseconds);
            l_handed.push_back(l_timing.m_handedNanoseconds);
            l_body.push_back(l_timing.m_bodyBytes);
            l_nanoseconds9.push_back(l_timing.m_nanoseconds9);
            l_nanoseconds6.push_back(l_timing.m_nanoseconds6);
            l_bytes9.push_back(l_timing.m_bytes9);
            l_bytes6.push_back(l_timing.m_bytes6);
        }
        std::printf("%-16s %9zu %8.3f %8.3f %8.3f | %11.3f | %11lld | %26.3f %6lld %9.3f %6lld\n", kKindNames[l_kind],
                    l_total.size(), At(l_total, 0.5) / 1e6, At(l_total, 0.99) / 1e6, At(l_total, 1.0) / 1e6,
                    At(l_handed, 0.99) / 1e6, static_cast<long long>(At(l_body, 0.5)), At(l_nanoseconds9, 0.5) / 1e6,
                    static_cast<long long>(At(l_bytes9, 0.5)), At(l_nanoseconds6, 0.5) / 1e6,
                    static_cast<long long>(At(l_bytes6, 0.5)));
    }

    // The slowest 1 %: which kinds they are, and the five slowest of all.
    std::vector<const Timing*> l_slowest;
    for (const Timing& l_timing : l_timings)
        l_slowest.push_back(&l_timing);
    std::sort(l_slowest.begin(), l_slowest.end(), [](const Timing* ip_left, const Timing* ip_right) {
        return ip_left->m_nanoseconds > ip_right->m_nanoseconds;
    });
    l_slowest.resize(l_slowest.size() / 100);
    std::map<int, int> l_slowKinds;
    for (const Timing* lp_timing : l_slowest)
        ++l_slowKinds[lp_timing->m_kind];
    std::printf("\nslowest 1 %% (%zu searches):", l_slowest.size());
    for (const auto& l_kind : l_slowKinds)
        std::printf(" %s %d", kKindNames[l_kind.first], l_kind.second);
    std::printf("\n");
    for (size_t l_index = 0; l_index < std::min<size_t>(5, l_slowest.size()); ++l_index)
        std::printf("  %-22s %8.3f ms, body %lld bytes, zlib alone at level 9 %.3f ms, at 6 %.3f ms\n",
                    qPrintable(l_slowest[l_index]->m_text), l_slowest[l_index]->m_nanoseconds / 1e6,
                    static_cast<long long>(l_slowest[l_index]->m_bodyBytes), l_slowest[l_index]->m_nanoseconds9 / 1e6,
                    l_slowest[l_index]->m_nanoseconds6 / 1e6);

    // A word in every path: every file is a candidate, and the answer holds the first in path order.
    std::vector<qint64> l_everywhere;
    for (int l_index = 0; l_index < 5; ++l_index) {
        l_timer.restart();
        lp_manager->ProcessSearch(QStringLiteral("searcher"), quint32(kSearches + l_index), QStringLiteral("mp3"));
        l_everywhere.push_back(l_timer.nsecsElapsed());
        while (lp_manager->PendingAnswers() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        d["unsent_message"]->GetItems().Remove();
    }
    std::printf("\na word in every path (\"mp3\", %zu files): median %.3f ms of 5 on the window's thread\n",
                d["shared_file"]->ItemCount(), At(l_everywhere, 0.5) / 1e6);

    // A browse of the whole share, as the peer messenger asks for it: made on the window's thread (the
    // baseline), then as the manager does it, with the longest turn of the event loop until the list
    // is with the messenger. Kept lists are dropped before each.
    const ItemPtr l_anyFile = d["shared_file"]->GetItems();
    const ItemPtr l_anySize = l_anyFile["shared_file_size"];
    std::printf("\nshare list of %zu files, ms    longest gap between 1-ms ticks | handed to messenger\n",
                d["shared_file"]->ItemCount());
    for (const bool l_onWorker : {false, true}) {
        std::vector<qint64> l_stalls, l_handed;
        for (int l_run = 0; l_run < 3; ++l_run) {
            l_anyFile -= l_anySize;
            l_anyFile += l_anySize;
            lp_manager->SetShareListWorkerFiles(l_onWorker ? SharedFoldersManager::kShareListWorkerFiles
                                                           : std::numeric_limits<size_t>::max());
            // A timer of 1 ms ticks while the list is made: the longest gap between ticks is the
            // longest the window's thread could not turn.
            qint64 l_longest = 0;
            int l_ticks = 0;
            QElapsedTimer l_sinceTick;
            QTimer l_ticker;
            l_ticker.setInterval(1);
            QObject::connect(&l_ticker, &QTimer::timeout, [&] {
                l_longest = std::max(l_longest, l_sinceTick.nsecsElapsed());
                l_sinceTick.restart();
                ++l_ticks;
            });
            l_ticker.start();
            l_sinceTick.start();
            l_timer.restart();
            const MemStream l_list = lp_manager->GetSharedFilesMessage(QStringLiteral("searcher"));
            while (lp_manager->PendingAnswers() > 0)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const qint64 l_handedNanoseconds = l_timer.nsecsElapsed();
            // The tick after the hand-over measures its turn too.
            const int l_seen = l_ticks;
            while (l_ticks == l_seen)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            l_handed.push_back(l_handedNanoseconds);
            l_stalls.push_back(l_longest);
            d["unsent_message"]->GetItems().Remove();
        }
        std::printf("%-32s median of 3: %20.1f | %19.1f\n",
                    l_onWorker ? "made on the worker" : "on the window's thread (baseline)", At(l_stalls, 0.5) / 1e6,
                    At(l_handed, 0.5) / 1e6);
    }
    // Of the stall on the window's thread: the records gathered from the store, and zlib alone.
    l_timer.restart();
    FileInfoMap l_share;
    AttributeTranslationTable l_table;
    lp_manager->GetSharedFilesAsUserShare(QStringLiteral("searcher"), l_share, l_table);
    const qint64 l_gatherNanoseconds = l_timer.nsecsElapsed();
    const MemStream l_list = lp_manager->GetSharedFilesMessage(QStringLiteral("searcher"));
    const MemStream l_listBody = AnswerBody(l_list);
    qint64 l_listBytes9 = 0;
    const qint64 l_list9 = CompressNanoseconds(l_listBody, 9, l_listBytes9);
    std::printf("records from the store %.1f ms; zlib alone over the %lld-byte body %.1f ms, %lld bytes; a kept list "
                "%lld bytes\n",
                l_gatherNanoseconds / 1e6, static_cast<long long>(l_listBody.GetWriteIndex()), l_list9 / 1e6,
                static_cast<long long>(l_listBytes9), static_cast<long long>(l_list.GetWriteIndex()));

    delete lp_manager;
    delete lp_messenger;
    return 0;
}
