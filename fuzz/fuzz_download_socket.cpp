// A download's worker reading a peer's bytes from a real connected socket, as in the client: first
// what the socket object has buffered already, then straight from the kernel, waiting on the socket
// while the peer is quiet. A thread of the target plays the peer: it sends the input's bytes an
// arrival at a time, each once the worker has taken the one before, so that the worker finds the
// connection empty and waits, then ends the stream as the input says: it closes, it resets the
// connection, the user stops the download, or it falls silent. The bytes go to a partial file, or
// to a full disk, or to a file that refuses writes, with the free space the input picks.
// Input: six header bytes (the end and the destination, the bytes buffered before the worker runs,
// the size of each arrival, the total expected and the free space, how often the body repeats),
// then the body.
#include <QByteArray>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/FuzzApplication.h"
#include "transfers/DiskSpace.h"
#include "transfers/DownloadThread.h"

namespace {

constexpr size_t kHeaderBytes = 6;
constexpr int kMaxRepeats = 32;
// The peer sends each arrival within microseconds of the last being taken; a silent peer is given
// up on at the first wait.
constexpr int kPatientMs = 5000;
constexpr int kImpatientMs = 1;

enum class End
{
    Close,
    Reset,
    Stop,
    Silence,
};

enum class Destination
{
    PartialFile,
    FullDisk,
    ReadOnlyFile,
};

struct Fixture
{
    QTemporaryDir m_folder;
    QString m_partial;
};

Fixture& Setup()
{
    TestSupport::StartFuzzApplication("fuzz_download_socket");
    static Fixture s_fixture;
    s_fixture.m_partial = s_fixture.m_folder.path() + QStringLiteral("/partial.bin");
    return s_fixture;
}

qint64 Waiting(int i_descriptor)
{
    int l_waiting = 0;
    return ::ioctl(i_descriptor, FIONREAD, &l_waiting) == 0 ? l_waiting : 0;
}

bool SendAll(int i_descriptor, const char* ip_bytes, qint64 i_length)
{
    while (i_length > 0) {
        const ssize_t l_sent = ::send(i_descriptor, ip_bytes, size_t(i_length), MSG_NOSIGNAL);
        if (l_sent < 0 && errno == EINTR)
            continue;
        if (l_sent <= 0)
            return false;
        ip_bytes += l_sent;
        i_length -= l_sent;
    }
    return true;
}

// The peer: each arrival once the worker has taken everything sent before, then the end. It watches
// the worker's end of the connection through a descriptor of its own, which the worker never closes.
// It closes its own end when it resets the connection.
void PlayPeer(int i_peer, int i_worker, const QByteArray& i_stream, qint64 i_from, qint64 i_arrival, End i_end,
              const std::atomic<bool>& i_workerDone, bool& o_closed)
{
    // The worker takes an arrival within microseconds: a sleep would cost each input milliseconds.
    const auto l_taken = [&] {
        for (int l_turn = 0; Waiting(i_worker) > 0 && !i_workerDone; ++l_turn) {
            if (l_turn < 200)
                std::this_thread::yield();
            else
                ::usleep(50);
        }
        return !i_workerDone;
    };
    for (qint64 l_sent = i_from; l_sent < i_stream.size(); l_sent += i_arrival) {
        if (!l_taken())
            return;
        if (!SendAll(i_peer, i_stream.constData() + l_sent, qMin(i_arrival, i_stream.size() - l_sent)))
            return;
    }
    if (i_end != End::Close && i_end != End::Reset)
        return;
    l_taken();
    if (i_end == End::Close) {
        ::shutdown(i_peer, SHUT_WR);
        return;
    }
    // A reset: the peer closes with bytes of ours unread, so the worker's next read fails.
    ::close(i_peer);
    o_closed = true;
}

struct Outcome
{
    int m_completions = 0;
    int m_errors = 0;
    qint64 m_lastOffset = 0;
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static Fixture& s_fixture = Setup();
    if (i_size < kHeaderBytes)
        return 0;
    const End l_end = static_cast<End>(ip_data[0] % 4);
    const Destination l_destination = static_cast<Destination>(ip_data[1] % 3);
    const QByteArray l_body(reinterpret_cast<const char*>(ip_data + kHeaderBytes), int(i_size - kHeaderBytes));
    const QByteArray l_stream = l_body.repeated(ip_data[5] % kMaxRepeats + 1);
    const qint64 l_buffered = qMin<qint64>(qint64(ip_data[2]) * 64, l_stream.size());
    const qint64 l_arrival = (qint64(ip_data[3]) + 1) * 64;
    // The total against what the peer sends: all of it, less, more, or nothing.
    const qint64 l_size = l_stream.size();
    const qint64 l_totals[] = {l_size, l_size / 2 + 1, l_size + 1000, 0};
    const qint64 l_total = l_totals[ip_data[4] % 4];
    // Free space: plenty, unknown, or a few pieces above the reserve.
    const quint8 l_room = ip_data[4] >> 2;
    const qint64 l_free = l_room == 0   ? qint64(1) << 40
                          : l_room == 1 ? -1
                                        : DiskSpace::kReserveBytes + qint64(l_room) * DownloadThread::kPieceBytes / 4;
    DiskSpace::SetProbe([l_free](const QString&) { return l_free; });

    int l_pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, l_pair) != 0)
        std::abort();
    const int l_peer = l_pair[0];
    const int l_worker = l_pair[1];
    if (l_end == End::Reset && !SendAll(l_worker, "?", 1))
        std::abort();
    QTcpSocket l_socket;
    if (!l_socket.setSocketDescriptor(l_worker))
        std::abort();
    // What arrived before the worker took the socket sits in the socket object's buffer.
    if (!SendAll(l_peer, l_stream.constData(), l_buffered))
        std::abort();
    while (l_socket.bytesAvailable() < l_buffered)
        l_socket.waitForReadyRead(1000);

    QFile l_file(l_destination == Destination::FullDisk ? QStringLiteral("/dev/full") : s_fixture.m_partial);
    if (l_destination == Destination::ReadOnlyFile) {
        l_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        l_file.close();
        l_file.open(QIODevice::ReadOnly);
    } else {
        l_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    if (!l_file.isOpen())
        std::abort();

    Outcome l_outcome;
    DownloadThread l_download(&l_socket, &l_file, l_total, 0);
    l_download.SetPatience(l_end == End::Silence ? kImpatientMs : kPatientMs);
    QObject::connect(&l_download, &DownloadThread::DownloadComplete, [&](quint64) { ++l_outcome.m_completions; });
    QObject::connect(&l_download, &DownloadThread::DownloadError, [&](quint64, QString) { ++l_outcome.m_errors; });
    QObject::connect(&l_download, &DownloadThread::DownloadProgress,
                     [&](quint64, qint64 i_offset, int) { l_outcome.m_lastOffset = i_offset; });
    if (l_end == End::Stop)
        l_download.SignalExit();

    std::atomic<bool> l_workerDone{false};
    const int l_watched = ::dup(l_worker);
    bool l_peerClosed = false;
    std::thread l_peerThread(PlayPeer, l_peer, l_watched, std::cref(l_stream), l_buffered, l_arrival, l_end,
                             std::cref(l_workerDone), std::ref(l_peerClosed));
    // The worker's own loop, on this thread: the socket and the file are this thread's.
    l_download.run();
    l_workerDone = true;
    l_peerThread.join();
    ::close(l_watched);
    if (!l_peerClosed)
        ::close(l_peer);
    DiskSpace::SetProbe(nullptr);

    // One report, and a download ends complete only with every byte it expected.
    if (l_outcome.m_completions + l_outcome.m_errors != 1)
        std::abort();
    const bool l_complete = l_outcome.m_completions == 1;
    if (l_complete && (l_total > l_size || l_outcome.m_lastOffset != l_total))
        std::abort();
    if (l_destination != Destination::PartialFile) {
        if (l_complete && l_total > 0)
            std::abort();
        return 0;
    }
    // The file holds the peer's bytes in order, in whole pieces unless it is complete.
    QFile l_written(s_fixture.m_partial);
    if (!l_written.open(QIODevice::ReadOnly))
        std::abort();
    const QByteArray l_bytes = l_written.readAll();
    if (l_bytes != l_stream.left(l_bytes.size()) || l_bytes.size() > l_total)
        std::abort();
    if (l_complete ? l_bytes.size() != l_total : l_bytes.size() % DownloadThread::kPieceBytes != 0)
        std::abort();
    return 0;
}
