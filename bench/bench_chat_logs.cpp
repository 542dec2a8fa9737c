// Chat log benchmark: on a full disk (every write refused), the window's cost of one room line while
// the private chats of 0, 1,000 and 2,000 strangers hold lines, each his own file; then, once the
// disk has room again, the longest turn of the event loop until every held line is written and
// how long that took; each in processor time too, which a busy machine does not stretch. Run a release build by hand:
//   bench_chat_logs [held files...]

#include "ui/chat/ChatLogFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRoomLines = 50;

// Processor time of the calling thread, in nanoseconds: a loaded machine does not stretch it.
qint64 ThreadNanoseconds()
{
    timespec l_time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &l_time);
    return qint64(l_time.tv_sec) * 1000000000 + l_time.tv_nsec;
}

void Run(int i_heldFiles)
{
    QTemporaryDir l_home;
    qputenv("HOME", l_home.path().toUtf8());
    ChatLogFile::SetDiskWriter([](int, const char*, qint64) -> qint64 {
        errno = ENOSPC;
        return -1;
    });
    for (int l_file = 0; l_file < i_heldFiles; ++l_file)
        ChatLogFile::Append(ChatLogFile::Kind::User, QStringLiteral("stranger %1").arg(l_file),
                            QStringLiteral("[Mar 5 2:07:09 pm][stranger] hi"));
    QElapsedTimer l_timer;
    qint64 l_longest = 0;
    qint64 l_longestProcessor = 0;
    qint64 l_total = 0;
    for (int l_line = 0; l_line < kRoomLines; ++l_line) {
        const qint64 l_processor = ThreadNanoseconds();
        l_timer.start();
        ChatLogFile::Append(ChatLogFile::Kind::Room, QStringLiteral("lobby"),
                            QStringLiteral("[Mar 5 2:07:09 pm][bob] room line %1").arg(l_line));
        const qint64 l_elapsed = l_timer.nsecsElapsed();
        l_longestProcessor = std::max(l_longestProcessor, ThreadNanoseconds() - l_processor);
        l_longest = std::max(l_longest, l_elapsed);
        l_total += l_elapsed;
    }
    const int l_held = ChatLogFile::HeldLines();

    // Room again: the held lines go back on their own, at most a few files per turn of the loop.
    ChatLogFile::SetDiskWriter({});
    QElapsedTimer l_recovery;
    l_recovery.start();
    qint64 l_longestTurn = 0;
    qint64 l_longestTurnProcessor = 0;
    // Without waiting for events, so that a turn's time is its work.
    while (ChatLogFile::HeldLines() > 0 && l_recovery.elapsed() < 120000) {
        const qint64 l_processor = ThreadNanoseconds();
        l_timer.start();
        QCoreApplication::processEvents();
        l_longestTurn = std::max(l_longestTurn, l_timer.nsecsElapsed());
        l_longestTurnProcessor = std::max(l_longestTurnProcessor, ThreadNanoseconds() - l_processor);
    }
    const qint64 l_recoveryMs = l_recovery.elapsed();
    std::printf("%5d files holding lines: a room line costs %7.3f ms at most (processor %7.3f ms), %7.3f ms on "
                "average, %d lines held; written back in %lld ms, longest turn %7.3f ms (processor %7.3f ms), %d "
                "left\n",
                i_heldFiles, l_longest / 1e6, l_longestProcessor / 1e6, l_total / 1e6 / kRoomLines, l_held,
                static_cast<long long>(l_recoveryMs), l_longestTurn / 1e6, l_longestTurnProcessor / 1e6,
                ChatLogFile::HeldLines());
    ChatLogFile::WriteHeldLines();
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication l_application(argc, argv);
    std::vector<int> l_sizes;
    for (int l_arg = 1; l_arg < argc; ++l_arg)
        l_sizes.push_back(QByteArray(argv[l_arg]).toInt());
    if (l_sizes.empty())
        l_sizes = {0, 1000, 2000};
    // The first try of held lines waits a second; the back-off is not what is measured here.
    ChatLogFile::SetRetryDelays(1000, 1000);
    for (const int l_files : l_sizes)
        Run(l_files);
    return 0;
}
