// Share index benchmark: the start-up walk and merge of a generated tree of one-byte files, 100 per
// folder, named as a music collection names them (100,000 files by default; made once under the
// temporary folder and kept for later runs), beside `find` listing the sizes of the same tree, and
// `find` handing the files to `stat`. Prints files per second, the longest stall of the event loop
// while the merge runs in the real manager, the resident memory per indexed file as the system
// monitor sees it (and after a malloc_trim the client does not do, for comparison), and the time of
// the user's rescan with the longest stall of the event loop while it runs (beside the store's
// collection too), the hourly save (the store's collection in slices, then the write in the
// background), one garbage collection of the whole store in slices (the longest stall of the event
// loop and the peak heap it takes beyond what the store holds), then
// sharing the whole tree anew as the user adds a folder: the time until AddSharedFolder returns,
// the longest stall of the event loop meanwhile, and the time until the new counts reach the server
// (a loopback server that accepts the login and notes the counts it is sent). Between these, the
// tree is unshared as the user does it, with the resident size before and after. Last, the longest
// wait of the window in each step, over every turn of its event loop from the start-up walk to the
// end of the adding, beside the target for the tree's size.
// Run a release build by hand: bench_shares [file count] [tree path]; bench_shares add [file count]
// [tree path] shares the tree as a new folder and nothing else.

#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/Log.h"
#include "store/save/SaveScheduler.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <deque>
#include <vector>
#include <new>

// The heap that operator new hands out, now and at its highest since the last reset: what a
// collection takes beyond the store it walks.
namespace {
std::atomic<long> g_heapNow{0};
std::atomic<long> g_heapPeak{0};

void* CountedAllocate(size_t i_size)
{
    void* const lp_block = std::malloc(i_size == 0 ? 1 : i_size);
    if (!lp_block)
        throw std::bad_alloc();
    const long l_now = g_heapNow.fetch_add(long(malloc_usable_size(lp_block)), std::memory_order_relaxed) +
                       long(malloc_usable_size(lp_block));
    long l_peak = g_heapPeak.load(std::memory_order_relaxed);
    while (l_now > l_peak && !g_heapPeak.compare_exchange_weak(l_peak, l_now, std::memory_order_relaxed)) {
    }
    return lp_block;
}

void CountedFree(void* ip_block)
{
    if (!ip_block)
        return;
    g_heapNow.fetch_sub(long(malloc_usable_size(ip_block)), std::memory_order_relaxed);
    std::free(ip_block);
}

long ResetHeapPeak()
{
    const long l_now = g_heapNow.load();
    g_heapPeak.store(l_now);
    return l_now;
}
}  // namespace

void* operator new(size_t i_size)
{
    return CountedAllocate(i_size);
}
void* operator new[](size_t i_size)
{
    return CountedAllocate(i_size);
}
void operator delete(void* ip_block) noexcept
{
    CountedFree(ip_block);
}
void operator delete[](void* ip_block) noexcept
{
    CountedFree(ip_block);
}
void operator delete(void* ip_block, size_t) noexcept
{
    CountedFree(ip_block);
}
void operator delete[](void* ip_block, size_t) noexcept
{
    CountedFree(ip_block);
}

namespace {

int g_folderCount = 1000;
const int g_filesPerFolder = 100;
int g_fileCount = g_folderCount * g_filesPerFolder;

long ResidentBytes()
{
    std::ifstream l_statm("/proc/self/statm");
    long l_size = 0;
    long l_resident = 0;
    l_statm >> l_size >> l_resident;
    return l_resident * sysconf(_SC_PAGESIZE);
}

// Words of the generated names: titles of several words, as a music collection has them.
const char* const g_words[] = {"Midnight", "River", "Golden", "Summer", "Broken",  "Silver",   "Morning", "Shadow",
                               "Electric", "Ocean", "Winter", "Velvet", "Distant", "Crystal",  "Hollow",  "Burning",
                               "Paper",    "Wild",  "Secret", "Lonely", "Falling", "Northern", "Empty",   "Little"};
const int g_wordCount = int(sizeof(g_words) / sizeof(g_words[0]));

// Some words picked by the number, so that names differ as real titles do.
QString Words(int i_number, int i_count)
{
    QStringList l_words;
    for (int l_word = 0; l_word < i_count; ++l_word) {
        l_words.append(QString::fromLatin1(g_words[i_number % g_wordCount]));
        i_number = i_number / 3 + 7 * (l_word + 1);
    }
    return l_words.join(QLatin1Char(' '));
}

// "Artist Name - Album Title/07 - Some Song Title Here.mp3": .mp3 and .ogg files alike, one byte each.
bool MakeTree(const QString& i_root)
{
    const QString l_done = i_root + QStringLiteral("/.complete-music");
    if (QFile::exists(l_done))
        return true;
    std::printf("generating %d files in %d folders under %s ...\n", g_fileCount, g_folderCount, qPrintable(i_root));
    for (int l_folder = 0; l_folder < g_folderCount; ++l_folder) {
        const QString l_path = QStringLiteral("%1/%2 %3 - %4 %5")
                                   .arg(i_root, Words(l_folder / 10, 2))
                                   .arg(l_folder / 10)
                                   .arg(Words(l_folder, 3))
                                   .arg(l_folder);
        if (!QDir().mkpath(l_path))
            return false;
        for (int l_file = 0; l_file < g_filesPerFolder; ++l_file) {
            const int l_number = l_folder * g_filesPerFolder + l_file;
            QFile l_out(QStringLiteral("%1/%2 - %3 %4.%5")
                            .arg(l_path)
                            .arg(l_file + 1, 2, 10, QLatin1Char('0'))
                            .arg(Words(l_number, 2 + l_number % 3))
                            .arg(l_number)
                            .arg(l_number % 2 == 0 ? QLatin1String("mp3") : QLatin1String("ogg")));
            if (!l_out.open(QIODevice::WriteOnly) || l_out.write("x", 1) != 1)
                return false;
        }
    }
    QFile l_mark(l_done);
    return l_mark.open(QIODevice::WriteOnly);
}

// The best of three runs of a shell command, in seconds.
double TimeCommand(const QString& i_command)
{
    double l_best = 1e9;
    for (int l_run = 0; l_run < 3; ++l_run) {
        QElapsedTimer l_timer;
        l_timer.start();
        QProcess l_process;
        l_process.setStandardOutputFile(QProcess::nullDevice());
        l_process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), i_command});
        l_process.waitForFinished(-1);
        l_best = qMin(l_best, l_timer.nsecsElapsed() / 1e9);
    }
    return l_best;
}

class MergeWatcher final : public LogSink
{
public:
    void Log(const QString& i_area, int, const QString& i_text, ItemPtr) override
    {
        if (i_area != QLatin1String("Profiling"))
            return;
        if (i_text.endsWith(QLatin1String("begin")))
            m_beginNanoseconds = m_timer.nsecsElapsed();
        else
            m_done = true;
    }

    QElapsedTimer m_timer;
    qint64 m_beginNanoseconds = 0;
    bool m_done = false;
};

// When the rescan's collection of the store begins and ends, on the rescan's clock.
class CollectionWatcher final : public LogSink
{
public:
    explicit CollectionWatcher(const QElapsedTimer& i_clock)
        : m_clock(i_clock)
    {}

    void Log(const QString& i_area, int, const QString& i_text, ItemPtr) override
    {
        if (i_area != QLatin1String("Profiling") || !i_text.startsWith(QLatin1String("Rescan collection")))
            return;
        if (i_text.endsWith(QLatin1String("begin")))
            m_begin = m_clock.nsecsElapsed();
        else
            m_end = m_clock.nsecsElapsed();
    }

    // How much of the span between two turns the collection took.
    qint64 Within(qint64 i_from, qint64 i_to) const
    {
        return qMax<qint64>(0, qMin(i_to, m_end) - qMax(i_from, m_begin));
    }

    const QElapsedTimer& m_clock;
    qint64 m_begin = 0;
    qint64 m_end = 0;
};

// The longest time between two turns of the event loop while the merge runs.
class StallWatcher final
{
public:
    explicit StallWatcher(const MergeWatcher& i_merge)
        : m_merge(i_merge)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start(0);
    }
    void Tick()
    {
        const qint64 l_now = m_merge.m_timer.nsecsElapsed();
        if (m_merge.m_beginNanoseconds > 0)
            m_longest = qMax(m_longest, l_now - qMax(m_last, m_merge.m_beginNanoseconds));
        m_last = l_now;
    }
    qint64 Longest() const { return m_longest; }

private:
    const MergeWatcher& m_merge;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

QString LoadAverage();

// Every turn of the window's event loop from the first step of the client to the last, so that no
// wait of the window falls between two steps: a zero-interval timer stamps each turn, and the span
// between two stamps is one wait, counted to the step that was running when it ended. The timer is
// always due, so the loop never sleeps and every span is the window's work or a wait of it. The
// bench's own work (timing `find`, reading the resident size, its own trim) counts nothing.
class LoopWatch final
{
public:
    LoopWatch()
    {
        m_clock.start();
        QObject::connect(&m_heartbeat, &QTimer::timeout, [this] { Stamp(); });
        m_heartbeat.start(0);
    }

    // The client's step that runs from here on; null for the bench's own work.
    void Enter(const char* ip_step)
    {
        Stamp();
        m_step = ip_step;
        if (ip_step != nullptr && m_steps.emplace(ip_step, Step{}).second)
            m_order.push_back(ip_step);
    }

    // Turns the loop for i_quietMs, so that work a step left queued falls within that step.
    void Settle(int i_quietMs)
    {
        QElapsedTimer l_quiet;
        l_quiet.start();
        while (l_quiet.elapsed() < i_quietMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    qint64 Longest(const char* ip_step) const
    {
        const auto l_step = m_steps.find(ip_step);
        return l_step == m_steps.end() ? 0 : l_step->second.m_longest;
    }

    void Print(double i_targetMs) const
    {
        std::printf("the window's waits, step by step (load average %s):\n", qPrintable(LoadAverage()));
        qint64 l_longest = 0;
        for (const std::string& l_name : m_order) {
            const Step& l_step = m_steps.at(l_name);
            l_longest = qMax(l_longest, l_step.m_longest);
            std::printf("  %-44s longest wait of the window %8.1f ms in %8lld turns (target <= %.0f ms)\n",
                        l_name.c_str(), l_step.m_longest / 1e6, static_cast<long long>(l_step.m_turns), i_targetMs);
        }
        std::printf("longest wait of the window over every turn of the loop: %.1f ms (target <= %.0f ms)\n",
                    l_longest / 1e6, i_targetMs);
        if (!m_turnProcessor)
            return;
        // Whether a long wait was the window's own work in one turn or the machine taking the processor
        // away (involuntary switches) or the thread sleeping (voluntary switches: a lock, a page read).
        std::printf("the window's turns by processor time (QUILLFEN_BENCH_TURN_CPU):\n");
        for (const std::string& l_name : m_order) {
            const Step& l_step = m_steps.at(l_name);
            std::printf("  %-44s most processor in one turn %8.1f ms (its wait %.1f ms); the longest wait's "
                        "processor %.1f ms, switches %lld voluntary %lld involuntary\n",
                        l_name.c_str(), l_step.m_mostProcessor / 1e6, l_step.m_mostProcessorWait / 1e6,
                        l_step.m_longestProcessor / 1e6, static_cast<long long>(l_step.m_longestVoluntary),
                        static_cast<long long>(l_step.m_longestInvoluntary));
        }
    }

private:
    struct Step
    {
        qint64 m_longest = 0;
        qint64 m_turns = 0;
        // With QUILLFEN_BENCH_TURN_CPU set: the longest wait's processor time and switches, and the
        // turn that took the most processor.
        qint64 m_longestProcessor = 0;
        qint64 m_longestVoluntary = 0;
        qint64 m_longestInvoluntary = 0;
        qint64 m_mostProcessor = 0;
        qint64 m_mostProcessorWait = 0;
    };

    struct Usage
    {
        qint64 m_processor = 0;
        qint64 m_voluntary = 0;
        qint64 m_involuntary = 0;
    };

    // The processor time from the thread's own clock, exact where the usage's is counted in ticks.
    static Usage ThreadUsage()
    {
        rusage l_usage{};
        getrusage(RUSAGE_THREAD, &l_usage);
        timespec l_processor{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &l_processor);
        return Usage{l_processor.tv_sec * 1000000000LL + l_processor.tv_nsec, l_usage.ru_nvcsw, l_usage.ru_nivcsw};
    }

    void Stamp()
    {
        const qint64 l_now = m_clock.nsecsElapsed();
        const Usage l_usage = m_turnProcessor ? ThreadUsage() : Usage{};
        if (m_step != nullptr) {
            Step& l_step = m_steps[m_step];
            const qint64 l_processor = l_usage.m_processor - m_lastUsage.m_processor;
            if (l_now - m_last > l_step.m_longest) {
                l_step.m_longestProcessor = l_processor;
                l_step.m_longestVoluntary = l_usage.m_voluntary - m_lastUsage.m_voluntary;
                l_step.m_longestInvoluntary = l_usage.m_involuntary - m_lastUsage.m_involuntary;
            }
            if (l_processor > l_step.m_mostProcessor) {
                l_step.m_mostProcessor = l_processor;
                l_step.m_mostProcessorWait = l_now - m_last;
            }
            l_step.m_longest = qMax(l_step.m_longest, l_now - m_last);
            ++l_step.m_turns;
            // With QUILLFEN_BENCH_WAITS_MS set, each longer wait on the system's monotonic clock, as
            // `perf record -k CLOCK_MONOTONIC` stamps its samples, to find what the window did then.
            if (m_reportWaitsNs > 0 && l_now - m_last > m_reportWaitsNs) {
                timespec l_end;
                clock_gettime(CLOCK_MONOTONIC, &l_end);
                const double l_endSeconds = l_end.tv_sec + l_end.tv_nsec / 1e9;
                std::fprintf(stderr,
                             "wait of %.1f ms in \"%s\" from %.6f to %.6f, processor %.1f ms, switches %lld %lld\n",
                             (l_now - m_last) / 1e6, m_step, l_endSeconds - (l_now - m_last) / 1e9, l_endSeconds,
                             l_processor / 1e6, static_cast<long long>(l_usage.m_voluntary - m_lastUsage.m_voluntary),
                             static_cast<long long>(l_usage.m_involuntary - m_lastUsage.m_involuntary));
            }
        }
        m_last = l_now;
        m_lastUsage = l_usage;
    }

    QElapsedTimer m_clock;
    QTimer m_heartbeat;
    const qint64 m_reportWaitsNs = qEnvironmentVariableIntValue("QUILLFEN_BENCH_WAITS_MS") * qint64(1000000);
    const bool m_turnProcessor = qEnvironmentVariableIsSet("QUILLFEN_BENCH_TURN_CPU");
    qint64 m_last = 0;
    Usage m_lastUsage;
    const char* m_step = nullptr;
    std::map<std::string, Step> m_steps;
    std::vector<std::string> m_order;
};

LoopWatch* g_watch = nullptr;

// The central server as far as the counts go: accepts the login, and notes when the share counts
// arrive, on the bench's clock.
class CountsServer final
{
public:
    explicit CountsServer(const QElapsedTimer& i_clock)
        : m_clock(i_clock)
    {
        m_listener.listen(QHostAddress::LocalHost);
        QObject::connect(&m_listener, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* const lp_socket = m_listener.nextPendingConnection())
                QObject::connect(lp_socket, &QTcpSocket::readyRead, [this, lp_socket] { Read(lp_socket); });
        });
    }

    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(m_listener.serverPort()); }

    struct Counts
    {
        qint64 m_at = 0;
        qint32 m_folders = 0;
        qint32 m_files = 0;
    };
    QVector<Counts> m_counts;

private:
    static QByteArray UInt32(quint32 i_value)
    {
        char l_bytes[4];
        qToLittleEndian<quint32>(i_value, l_bytes);
        return QByteArray(l_bytes, 4);
    }
    static QByteArray String(const QByteArray& i_text) { return UInt32(quint32(i_text.size())) + i_text; }

    void Read(QTcpSocket* ip_socket)
    {
        m_pending += ip_socket->readAll();
        while (m_pending.size() >= 8) {
            const quint32 l_length = qFromLittleEndian<quint32>(m_pending.constData());
            if (quint32(m_pending.size()) < 4 + l_length)
                return;
            const quint32 l_code = qFromLittleEndian<quint32>(m_pending.constData() + 4);
            const QByteArray l_payload = m_pending.mid(8, int(l_length) - 4);
            m_pending.remove(0, int(4 + l_length));
            if (l_code == 1) {
                const QByteArray l_reply = UInt32(1) + QByteArray(1, '\1') + String("Welcome") + UInt32(0x0100007f) +
                                           String("") + QByteArray(1, '\0');
                ip_socket->write(UInt32(quint32(l_reply.size())) + l_reply);
            } else if (l_code == 35 && l_payload.size() >= 8) {
                m_counts.append({m_clock.nsecsElapsed(), qFromLittleEndian<qint32>(l_payload.constData()),
                                 qFromLittleEndian<qint32>(l_payload.constData() + 4)});
            }
        }
    }

    const QElapsedTimer& m_clock;
    QTcpServer m_listener;
    QByteArray m_pending;
};

// The resident size once it has stopped falling (a second without a drop, half a minute at most),
// turning the event loop meanwhile: the client may still be handing its freed heap back.
long SettledResident()
{
    QElapsedTimer l_settling;
    l_settling.start();
    long l_lowest = ResidentBytes();
    qint64 l_lastDrop = 0;
    while (l_settling.elapsed() - l_lastDrop < 1000 && l_settling.elapsed() < 30000) {
        QEventLoop l_pause;
        QTimer::singleShot(50, &l_pause, &QEventLoop::quit);
        l_pause.exec();
        const long l_now = ResidentBytes();
        if (l_now < l_lowest) {
            l_lowest = l_now;
            l_lastDrop = l_settling.elapsed();
        }
    }
    return ResidentBytes();
}

QString LoadAverage()
{
    QFile l_file(QStringLiteral("/proc/loadavg"));
    if (!l_file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(l_file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Shares the tree as the user adds a folder, logged in to the counts server: the time until
// AddSharedFolder returns, the longest stall of the event loop from the call until then, and when
// the counts with every file of the tree reached the server.
void MeasureAddingTheTree(SharedFoldersManager& io_manager, Server& io_server, const QString& i_tree)
{
    QElapsedTimer l_clock;
    l_clock.start();
    CountsServer l_counts(l_clock);
    qputenv("QUILLFEN_SERVER", l_counts.Address().toUtf8());
    Settings::Write(SettingKey::Username, Value("bench"));
    Settings::Write(SettingKey::Password, Value("bench"));
    io_server.Connect();
    while (!io_server.IsConnected() && l_clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (!io_server.IsConnected()) {
        std::printf("adding the tree: the loopback server took no login\n");
        return;
    }
    QCoreApplication::processEvents();

    // In chunks: a vector of millions of turns would copy itself inside one of them.
    std::deque<qint64> l_turns;
    bool l_adding = false;
    QTimer l_ticker;
    QObject::connect(&l_ticker, &QTimer::timeout, [&] {
        if (l_adding)
            l_turns.push_back(l_clock.nsecsElapsed());
    });
    l_ticker.start(0);
    const QString l_load = LoadAverage();
    const int l_countsBefore = l_counts.m_counts.size();
    const qint64 l_start = l_clock.nsecsElapsed();
    l_turns.push_back(l_start);
    g_watch->Enter("add the tree");
    l_adding = true;
    io_manager.AddSharedFolder(i_tree);
    l_adding = false;
    const qint64 l_returned = l_clock.nsecsElapsed();
    l_turns.push_back(l_returned);
    l_ticker.stop();
    qint64 l_longest = 0;
    for (size_t l_turn = 1; l_turn < l_turns.size(); ++l_turn)
        l_longest = qMax(l_longest, l_turns[l_turn] - l_turns[l_turn - 1]);

    // The counts may follow the return by a few turns; five seconds is the most they are waited for.
    const auto l_arrived = [&]() -> const CountsServer::Counts* {
        for (int l_index = l_countsBefore; l_index < l_counts.m_counts.size(); ++l_index) {
            if (l_counts.m_counts[l_index].m_files == g_fileCount)
                return &l_counts.m_counts[l_index];
        }
        return nullptr;
    };
    while (!l_arrived() && l_clock.nsecsElapsed() - l_returned < 5000LL * 1000 * 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The merge of the added tree goes on after the counts.
    while (io_manager.IsMerging() && l_clock.nsecsElapsed() - l_returned < 600000LL * 1000 * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    g_watch->Settle(1000);
    g_watch->Enter(nullptr);

    std::printf("add the tree as a shared folder (load average %s): AddSharedFolder returned after %.3f s, "
                "longest event-loop stall %.1f ms in %zu turns; ",
                qPrintable(l_load), (l_returned - l_start) / 1e9, l_longest / 1e6, l_turns.size() - 1);
    if (const CountsServer::Counts* const lp_counts = l_arrived())
        std::printf("the counts (%d folders, %d files) reached the server after %.3f s\n", lp_counts->m_folders,
                    lp_counts->m_files, (lp_counts->m_at - l_start) / 1e9);
    else
        std::printf("the counts did not reach the server within 5 s of the return\n");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication l_application(argc, argv);
    // "add" first: the adding of the tree alone.
    const bool l_addOnly = argc > 1 && QByteArray(argv[1]) == "add";
    if (l_addOnly) {
        --argc;
        ++argv;
    }
    LoopWatch l_watch;
    g_watch = &l_watch;
    if (argc > 1) {
        g_folderCount = qMax(1, atoi(argv[1]) / g_filesPerFolder);
        g_fileCount = g_folderCount * g_filesPerFolder;
    }
    const QString l_tree = argc > 2 ? QString::fromLocal8Bit(argv[2])
                           : g_fileCount == 100000
                               ? QDir::tempPath() + QStringLiteral("/quillfen-bench-music")
                               : QDir::tempPath() + QStringLiteral("/quillfen-bench-music-%1").arg(g_fileCount);
    if (!MakeTree(l_tree)) {
        std::printf("could not make the tree under %s\n", qPrintable(l_tree));
        return 1;
    }

    // What the program declares before the shared folders manager.
    DataSaver l_dataSaver;
    Settings::DeclareSavedTypes(d, l_dataSaver);
    Server::CreateData();
    for (const char* lp_type :
         {"mpeg_version", "channel_mode", "audio_frequency", "bitrate_mode", "bitrate", "length_seconds", "file_size"})
        d.NewType(lp_type, PrimacyLeaf, false, true);
    // Not connected until the tree is added anew.
    Server l_server;
    SharedFoldersManager* const lp_manager = new SharedFoldersManager(nullptr);
    const double l_targetMs = g_fileCount > 100000 ? 100 : 50;
    if (l_addOnly) {
        MeasureAddingTheTree(*lp_manager, l_server, l_tree);
        l_watch.Print(l_targetMs);
        delete lp_manager;
        return 0;
    }
    d["shared_folder"]->NewItem(Value(l_tree));

    const QString l_quoted = QStringLiteral("'%1'").arg(l_tree);
    TimeCommand(QStringLiteral("find %1 -printf '%s\\n'").arg(l_quoted));  // warms the cache
    const double l_find = TimeCommand(QStringLiteral("find %1 -printf '%s\\n'").arg(l_quoted));
    const double l_findStat =
        TimeCommand(QStringLiteral("find %1 -type f -print0 | xargs -0 stat -c %s").arg(l_quoted));

    malloc_trim(0);
    const long l_baseline = ResidentBytes();
    MergeWatcher l_watcher;
    SetLogSink(&l_watcher);
    l_watcher.m_timer.start();
    StallWatcher l_stalls(l_watcher);
    l_watch.Enter("start-up walk and merge, analyses");
    lp_manager->Init();
    while (!l_watcher.m_done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    l_stalls.Tick();
    const double l_total = l_watcher.m_timer.nsecsElapsed() / 1e9;
    const double l_walk = l_watcher.m_beginNanoseconds / 1e9;
    SetLogSink(nullptr);
    const long l_afterMerge = ResidentBytes();
    // The worker thread has the .mp3 files' header analyses queued: what the window shows once they
    // are done and their answers handled.
    std::atomic<bool> l_scannerIdle{false};
    QMetaObject::invokeMethod(
        &lp_manager->Scanner(), [&l_scannerIdle] { l_scannerIdle = true; }, Qt::QueuedConnection);
    while (!l_scannerIdle)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    // The client may still be handing its freed heap back on a worker: the monitor shows the figure
    // once the resident size has stopped falling.
    SettledResident();
    l_watch.Settle(500);
    l_watch.Enter(nullptr);
    const long l_settled = ResidentBytes();
    malloc_trim(0);
    const long l_afterTrim = ResidentBytes();

    const size_t l_indexed = d["shared_file"]->ItemCount();
    if (l_indexed != size_t(g_fileCount)) {
        std::printf("indexed %zu files, expected %d\n", l_indexed, g_fileCount);
        return 1;
    }

    // The merge's watcher stops looking here.
    const qint64 l_mergeStall = l_stalls.Longest();
    // The user's rescan returns when it is done; the event loop turns meanwhile. The longest gap
    // between two turns counts from the call and up to its return.
    // The store's collection at its end is told apart, to be sliced on its own.
    QElapsedTimer l_timer;
    CollectionWatcher l_collection(l_timer);
    SetLogSink(&l_collection);
    // In chunks: a vector of millions of turns would copy itself inside one of them.
    std::deque<qint64> l_turns;
    bool l_rescanning = false;
    QTimer l_rescanTicker;
    QObject::connect(&l_rescanTicker, &QTimer::timeout, [&] {
        if (l_rescanning)
            l_turns.push_back(l_timer.nsecsElapsed());
    });
    l_rescanTicker.start(0);
    l_timer.start();
    l_turns.push_back(0);
    l_rescanning = true;
    l_watch.Enter("rescan");
    lp_manager->RescanShares();
    l_rescanning = false;
    l_turns.push_back(l_timer.nsecsElapsed());
    l_rescanTicker.stop();
    l_watch.Settle(1000);
    l_watch.Enter(nullptr);
    SetLogSink(nullptr);
    qint64 l_rescanStall = 0;
    qint64 l_stallBesideCollection = 0;
    for (size_t l_turn = 1; l_turn < l_turns.size(); ++l_turn) {
        const qint64 l_gap = l_turns[l_turn] - l_turns[l_turn - 1];
        l_rescanStall = qMax(l_rescanStall, l_gap);
        l_stallBesideCollection =
            qMax(l_stallBesideCollection, l_gap - l_collection.Within(l_turns[l_turn - 1], l_turns[l_turn]));
    }
    const double l_rescan = l_turns.back() / 1e9;

    std::printf("tree: %d files in %d folders, %zu search tokens\n", g_fileCount, g_folderCount,
                lp_manager->TokenIndex().TokenCount());
    std::printf("find -printf %%s                 %7.3f s  %10.0f files/s\n", l_find, g_fileCount / l_find);
    std::printf("find | xargs stat               %7.3f s  %10.0f files/s\n", l_findStat, g_fileCount / l_findStat);
    std::printf("walk (worker thread)            %7.3f s  %10.0f files/s\n", l_walk, g_fileCount / l_walk);
    std::printf("merge into the store            %7.3f s  %10.0f files/s\n", l_total - l_walk,
                g_fileCount / (l_total - l_walk));
    std::printf("walk and merge                  %7.3f s  %10.0f files/s  (%.2fx find | xargs stat)\n", l_total,
                g_fileCount / l_total, l_total / l_findStat);
    std::printf("longest event-loop stall during the merge: %.1f ms (whole merge %.1f ms)\n", l_mergeStall / 1e6,
                (l_total - l_walk) * 1e3);
    std::printf("rescan (RescanShares)           %7.3f s  %10.0f files/s  (%.2fx find | xargs stat)\n", l_rescan,
                g_fileCount / l_rescan, l_rescan / l_findStat);
    std::printf("longest event-loop stall during the rescan: %.1f ms (whole rescan %.1f ms); %.1f ms beside the "
                "store's collection, which took %.1f ms\n",
                l_rescanStall / 1e6, l_rescan * 1e3, l_stallBesideCollection / 1e6,
                (l_collection.m_end - l_collection.m_begin) / 1e6);
    std::printf(
        "resident memory per indexed file, as the system monitor shows it: %.0f bytes once the header "
        "analyses are done and it settled (%.0f when the merge ends; %.0f after a malloc_trim of the bench's own)\n",
        double(l_settled - l_baseline) / g_fileCount, double(l_afterMerge - l_baseline) / g_fileCount,
        double(l_afterTrim - l_baseline) / g_fileCount);

    // A second walk over the index the first one left, as every later start merges one: its longest
    // stall covers the removal of what the walk no longer lists.
    MergeWatcher l_again;
    SetLogSink(&l_again);
    l_again.m_timer.start();
    StallWatcher l_againStalls(l_again);
    l_watch.Enter("walk and merge over the index");
    lp_manager->Init();
    while (!l_again.m_done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    l_againStalls.Tick();
    l_watch.Settle(1000);
    l_watch.Enter(nullptr);
    SetLogSink(nullptr);
    std::printf("walk and merge over the index   %7.3f s, longest event-loop stall during its merge: %.1f ms\n",
                l_again.m_timer.nsecsElapsed() / 1e9, l_againStalls.Longest() / 1e6);

    // The hourly save as the window runs it: the store's collection in slices, then the write in the
    // background (the whole collection and write are left to the exit); then one more collection in
    // slices, as the five-minute tick runs it, with the window's thread idle otherwise.
    {
        QCoreApplication::processEvents();
        const long l_before = ResetHeapPeak();
        const QString l_file = QDir::tempPath() + QStringLiteral("/quillfen-bench-shares.dat");
        SaveScheduler l_scheduler([&l_dataSaver, &l_file] { l_dataSaver.Save(l_file); }, SaveScheduler::kDelayMs);
        bool l_saved = false;
        l_scheduler.SetBackgroundSave([&](std::function<void()> i_finished) {
            if (!l_dataSaver.SaveInBackground(l_file, [&l_saved, i_finished](bool i_done) {
                    l_saved = i_done;
                    i_finished();
                }))
                i_finished();
        });
        QElapsedTimer l_saving;
        l_saving.start();
        l_watch.Enter("hourly save: collection in slices, then the write");
        l_scheduler.CollectThenSave(d);
        while (d.IsCollecting() || l_scheduler.IsSavingInBackground() || (!l_saved && l_saving.elapsed() < 1000))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        l_watch.Enter(nullptr);
        std::printf("hourly save: collected and written (%s, %.1f MB) in %.1f ms, peak extra heap %.1f MB\n",
                    l_saved ? "saved" : "NOT saved", QFileInfo(l_file).size() / 1e6, l_saving.nsecsElapsed() / 1e6,
                    (g_heapPeak.load() - l_before) / 1e6);
        QFile::remove(l_file);
    }
    {
        QCoreApplication::processEvents();
        MergeWatcher l_collecting;
        l_collecting.m_timer.start();
        l_collecting.m_beginNanoseconds = 1;
        StallWatcher l_collectionStalls(l_collecting);
        const long l_before = ResetHeapPeak();
        int l_removed = -1;
        l_watch.Enter("garbage collection in slices");
        d.RemoveDisconnectedItemsInSlices([&l_removed](int i_count) { l_removed = i_count; });
        while (l_removed < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        l_watch.Enter(nullptr);
        l_collectionStalls.Tick();
        std::printf("garbage collection in slices: %d removed in %.1f ms, longest event-loop stall %.1f ms, peak "
                    "extra heap %.1f MB\n",
                    l_removed, l_collecting.m_timer.nsecsElapsed() / 1e6, l_collectionStalls.Longest() / 1e6,
                    (g_heapPeak.load() - l_before) / 1e6);
    }

    // Unsharing the tree as the user does from the shared folders' menu, then sharing it anew, as
    // the user adds it.
    const long l_beforeUnshare = SettledResident();
    l_watch.Enter("unshare the tree");
    bool l_unshared = false;
    QElapsedTimer l_unsharing;
    l_unsharing.start();
    lp_manager->UnshareFolder(d["shared_folder"]->HasItem(Value(l_tree)), [&l_unshared] { l_unshared = true; });
    const qint64 l_unshareReturned = l_unsharing.nsecsElapsed();
    while (!l_unshared)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf(
        "unshare the tree: UnshareFolder returned after %.1f ms, its collection in slices ended after %.1f ms\n",
        l_unshareReturned / 1e6, l_unsharing.nsecsElapsed() / 1e6);
    l_watch.Settle(1000);
    l_watch.Enter(nullptr);
    const long l_afterUnshare = SettledResident();
    std::printf("resident memory after unsharing the tree: %.1f MB above the start, from %.1f MB above it before\n",
                (l_afterUnshare - l_baseline) / 1e6, (l_beforeUnshare - l_baseline) / 1e6);
    QCoreApplication::processEvents();
    MeasureAddingTheTree(*lp_manager, l_server, l_tree);
    l_watch.Print(l_targetMs);

    delete lp_manager;
    return 0;
}
