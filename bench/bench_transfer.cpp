// One 1 GiB file sent between two transfer ends on loopback, as two clients send it: an upload worker
// reads the shared file and writes the file connection, a download worker appends what arrives to the
// partial file, each in its own thread with the token and resume offset exchanged first. Beside it,
// socat copies the same file over loopback TCP with 1 MiB blocks. Prints both throughputs, their ratio,
// and the processor time each worker thread spent per GiB.
// Usage: bench_transfer [MiB [folder]]   (folder: where the files go, the system's temporary folder by
//                                        default; a memory file system leaves the disk's noise out)
//        bench_transfer limit [KiB/s]   (four uploads under a limit, 100 KiB/s unless given, for 20 s:
//                                         the measured total)

#include "transfers/DownloadThread.h"
#include "transfers/UploadSpeedLimit.h"
#include "transfers/UploadThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <cstdio>
#include <ctime>

#include <sys/resource.h>

namespace {

// Writes a source file, has socat and then the two worker threads carry it, and turns the times
// into rates; with "limit" as first argument, main runs MeasureLimit instead. This thread plays
// the parts around the workers: it connects the sockets, reads the token, sends the resume offset
// and then hands each socket to its worker. Processor times come back through the three static
// variables, which main reads only after the copies have ended. A socket has to be moved to its
// worker before that worker starts, and deleted only after the worker has been waited for.
constexpr quint32 kToken = 1;

bool WriteSource(const QString& i_path, qint64 i_size)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::WriteOnly))
        return false;
    // One block of 1 MiB is filled once and written repeatedly, so making the data costs little
    // even for large files.
    QByteArray l_block(1 << 20, 0);
    // The xorshift steps below need a start other than zero, since zero would stay zero for good.
    // The fixed start gives the same file on each run.
    quint32 l_state = 2463534242u;
    for (int l_index = 0; l_index < l_block.size(); l_index += 4) {
        l_state ^= l_state << 13;
        l_state ^= l_state >> 17;
        l_state ^= l_state << 5;
        memcpy(l_block.data() + l_index, &l_state, 4);
    }
    for (qint64 l_written = 0; l_written < i_size; l_written += l_block.size()) {
        // The last write is cut to what is left: 8 MiB takes eight full blocks, while 2.5 MiB
        // would end with half a block.
        if (l_file.write(l_block.constData(), qMin<qint64>(l_block.size(), i_size - l_written)) < 0)
            return false;
    }
    return true;
}

// Processor seconds of the calling thread.
double ThreadCpuSeconds()
{
    timespec l_time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &l_time);
    return static_cast<double>(l_time.tv_sec) + static_cast<double>(l_time.tv_nsec) / 1e9;
}

double ChildrenCpuSeconds()
{
    rusage l_usage{};
    // RUSAGE_CHILDREN counts only children that have ended and been waited for, so a difference of
    // two calls misses a process still running.
    getrusage(RUSAGE_CHILDREN, &l_usage);
    return static_cast<double>(l_usage.ru_utime.tv_sec + l_usage.ru_stime.tv_sec) +
           static_cast<double>(l_usage.ru_utime.tv_usec + l_usage.ru_stime.tv_usec) / 1e6;
}

// A worker's processor time, read in its own thread as it starts and as it finishes.
struct WorkerCpu
{
    double m_start = 0;
    double m_end = 0;

    // Call before the worker starts, or the start reading is missed. The connections are direct
    // because the QThread object belongs to the thread that created it: a queued call would run
    // there and read the wrong thread's clock. The lambdas keep a pointer to this object, which
    // has to outlive the worker.
    void Follow(QThread& io_worker)
    {
        QObject::connect(
            &io_worker, &QThread::started, &io_worker, [this] { m_start = ThreadCpuSeconds(); }, Qt::DirectConnection);
        QObject::connect(
            &io_worker, &QThread::finished, &io_worker, [this] { m_end = ThreadCpuSeconds(); }, Qt::DirectConnection);
    }
    // Meaningful only once the worker has been waited for; until then m_end may not be set.
    double Seconds() const { return m_end - m_start; }
};

WorkerCpu s_uploaderCpu;
WorkerCpu s_downloaderCpu;
// Stays -1 until SocatCopy succeeds; main prints it only in that case.
double s_socatCpuSeconds = -1;

// Milliseconds for socat to carry the file from one process to another over loopback; -1 on failure.
qint64 SocatCopy(const QString& i_source, const QString& i_target)
{
    const QString l_socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (l_socat.isEmpty())
        return -1;
    // Listening on port 0 lets the system pick a free port. The probe is closed again so that the
    // receiving socat can bind that number.
    QTcpServer l_probe;
    l_probe.listen(QHostAddress::LocalHost, 0);
    const QString l_port = QString::number(l_probe.serverPort());
    l_probe.close();

    const double l_cpuBefore = ChildrenCpuSeconds();
    QProcess l_receiver;
    l_receiver.start(l_socat, {QStringLiteral("-b"), QStringLiteral("1048576"), QStringLiteral("-u"),
                               QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(l_port),
                               QStringLiteral("OPEN:%1,creat,trunc").arg(i_target)});
    if (!l_receiver.waitForStarted())
        return -1;
    // waitForStarted tells only that the process runs, not that it listens yet. The pause gives it
    // time to, and lies before the timer so that it is not counted.
    QThread::msleep(300);
    QElapsedTimer l_timer;
    l_timer.start();
    QProcess l_sender;
    l_sender.start(l_socat, {QStringLiteral("-b"), QStringLiteral("1048576"), QStringLiteral("-u"),
                             QStringLiteral("OPEN:%1").arg(i_source), QStringLiteral("TCP:127.0.0.1:%1").arg(l_port)});
    // Waiting for the receiver too makes the time cover the writing of the target, and lets both
    // processes count in ChildrenCpuSeconds below. Each wait gives up after ten minutes.
    if (!l_sender.waitForFinished(600000) || !l_receiver.waitForFinished(600000))
        return -1;
    const qint64 l_elapsed = l_timer.elapsed();
    s_socatCpuSeconds = ChildrenCpuSeconds() - l_cpuBefore;
    return l_elapsed;
}

// Milliseconds for the two transfer ends to carry the file; -1 on failure.
qint64 ClientTransfer(const QString& i_source, const QString& i_target, qint64 i_size)
{
    QTcpServer l_listener;
    if (!l_listener.listen(QHostAddress::LocalHost, 0))
        return -1;
    // Made without a parent, because Qt does not move an object that has one to another thread.
    auto* lp_uploadSocket = new QTcpSocket;
    lp_uploadSocket->connectToHost(QHostAddress::LocalHost, l_listener.serverPort());
    if (!lp_uploadSocket->waitForConnected(5000) || !l_listener.waitForNewConnection(5000))
        return -1;
    QTcpSocket* const lp_downloadSocket = l_listener.nextPendingConnection();

    QFile l_source(i_source);
    QFile l_target(i_target);
    if (!l_source.open(QIODevice::ReadOnly) || !l_target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;

    QElapsedTimer l_timer;
    // Started before the workers, so the exchange of token and offset is part of the measured
    // time.
    l_timer.start();
    UploadSpeedLimit l_noLimit;
    UploadThread l_upload(lp_uploadSocket, &l_source, kToken, i_size, &l_noLimit);
    s_uploaderCpu.Follow(l_upload);
    lp_uploadSocket->moveToThread(&l_upload);
    l_upload.start();

    // The downloading client: the token, then the resume offset, then its worker.
    while (lp_downloadSocket->bytesAvailable() < 4 && lp_downloadSocket->waitForReadyRead(5000)) {
    }
    char l_token[4];
    // Takes exactly four bytes, with kToken arriving as 1, 0, 0, 0; whatever follows is file data
    // and stays in the socket for the download worker.
    if (lp_downloadSocket->read(l_token, 4) != 4 || qFromLittleEndian<quint32>(l_token) != kToken)
        return -1;
    char l_offset[8];
    // Offset 0 asks for the file from its first byte, matching the 0 given to DownloadThread.
    qToLittleEndian<qint64>(0, l_offset);
    lp_downloadSocket->write(l_offset, 8);
    // Hands the bytes to the system now: no event loop runs in this thread to send them later.
    lp_downloadSocket->flush();
    // The listener is the parent of its pending connections. Without this the socket could not
    // change threads, and the listener would delete it a second time.
    lp_downloadSocket->setParent(nullptr);
    DownloadThread l_download(lp_downloadSocket, &l_target, i_size, 0);
    s_downloaderCpu.Follow(l_download);
    lp_downloadSocket->moveToThread(&l_download);
    l_download.start();

    l_download.wait();
    // Read before waiting for the uploader, so the time ends when the download worker does.
    const qint64 l_elapsed = l_timer.elapsed();
    l_upload.wait();
    delete lp_downloadSocket;
    delete lp_uploadSocket;
    // A transfer that stopped short also ends both workers, so the length decides whether the time
    // counts.
    return l_target.size() == i_size ? l_elapsed : -1;
}

// Four uploads at once under a shared limit, a quarter of it each, for 20 s of real time.
int MeasureLimit(int i_kiBPerSecond)
{
    constexpr int kUploads = 4;
    constexpr int kSeconds = 20;
    // Large enough to last: 8,192 KiB over 20 s allows each upload up to 409.6 KiB/s before its
    // file ends. At the default limit each needs only about 500 KiB.
    constexpr qint64 kFileSize = 8 * 1024 * 1024;
    QTemporaryDir l_folder;
    UploadSpeedLimit l_limit;
    // Whole-number division: 100 gives 25 for each upload, while 3 would give 0 and is raised to
    // 1.
    l_limit.Set(i_kiBPerSecond, qMax(1, i_kiBPerSecond / kUploads));
    QTcpServer l_listener;
    if (!l_listener.listen(QHostAddress::LocalHost, 0) ||
        !WriteSource(l_folder.filePath(QStringLiteral("source.bin")), kFileSize))
        return 1;
    struct Pair
    {
        QTcpSocket* mp_upload = nullptr;
        QTcpSocket* mp_download = nullptr;
        QFile* mp_source = nullptr;
        QFile* mp_target = nullptr;
        UploadThread* mp_uploader = nullptr;
        DownloadThread* mp_downloader = nullptr;
    };
    Pair l_pairs[kUploads];
    for (int l_index = 0; l_index < kUploads; ++l_index) {
        Pair& l_pair = l_pairs[l_index];
        l_pair.mp_upload = new QTcpSocket;
        l_pair.mp_upload->connectToHost(QHostAddress::LocalHost, l_listener.serverPort());
        if (!l_pair.mp_upload->waitForConnected(5000) || !l_listener.waitForNewConnection(5000))
            return 1;
        l_pair.mp_download = l_listener.nextPendingConnection();
        l_pair.mp_download->setParent(nullptr);
        // Each upload opens the source for itself, as a shared QFile would share one read position
        // among the threads.
        l_pair.mp_source = new QFile(l_folder.filePath(QStringLiteral("source.bin")));
        l_pair.mp_target = new QFile(l_folder.filePath(QStringLiteral("target%1.bin").arg(l_index)));
        l_pair.mp_source->open(QIODevice::ReadOnly);
        l_pair.mp_target->open(QIODevice::WriteOnly | QIODevice::Truncate);
        char l_offset[8];
        qToLittleEndian<qint64>(0, l_offset);
        // The offset can go out before the uploader runs, since it waits in the connection until
        // read; the token travels the other way and is taken in the next loop.
        l_pair.mp_download->write(l_offset, 8);
        l_pair.mp_download->flush();
        l_pair.mp_uploader = new UploadThread(l_pair.mp_upload, l_pair.mp_source, kToken, kFileSize, &l_limit);
        l_pair.mp_upload->moveToThread(l_pair.mp_uploader);
        l_pair.mp_uploader->start();
    }
    QElapsedTimer l_timer;
    l_timer.start();
    for (Pair& l_pair : l_pairs) {
        // The token first; the download worker takes the rest.
        while (l_pair.mp_download->bytesAvailable() < 4 && l_pair.mp_download->waitForReadyRead(5000)) {
        }
        char l_token[4];
        l_pair.mp_download->read(l_token, 4);
        l_pair.mp_downloader = new DownloadThread(l_pair.mp_download, l_pair.mp_target, kFileSize, 0);
        l_pair.mp_download->moveToThread(l_pair.mp_downloader);
        l_pair.mp_downloader->start();
    }
    // Blocks only this thread; the workers carry on in theirs.
    QThread::sleep(kSeconds);
    const qint64 l_elapsed = l_timer.elapsed();
    qint64 l_total = 0;
    for (Pair& l_pair : l_pairs) {
        // Both workers are stopped and waited for before the sockets and files they use are
        // deleted below.
        l_pair.mp_uploader->SignalExit();
        l_pair.mp_uploader->wait();
        l_pair.mp_downloader->SignalExit();
        l_pair.mp_downloader->wait();
        // Counts what reached the target file: 512,000 bytes in 20,000 ms print as 25.0 KiB/s.
        const qint64 l_bytes = QFileInfo(l_pair.mp_target->fileName()).size();
        std::printf("upload: %.1f KiB/s\n", l_bytes / 1024.0 / (l_elapsed / 1000.0));
        l_total += l_bytes;
        delete l_pair.mp_uploader;
        delete l_pair.mp_downloader;
        delete l_pair.mp_upload;
        delete l_pair.mp_download;
        delete l_pair.mp_source;
        delete l_pair.mp_target;
    }
    const double l_rate = l_total / 1024.0 / (l_elapsed / 1000.0);
    std::printf("limit %d KiB/s over %d uploads, %lld ms: total %.1f KiB/s (%.0f %% of the limit; target 95 to 105)\n",
                i_kiBPerSecond, kUploads, static_cast<long long>(l_elapsed), l_rate, l_rate * 100.0 / i_kiBPerSecond);
    return 0;
}

double MiBPerSecond(qint64 i_bytes, qint64 i_milliseconds)
{
    // A time of zero or the -1 of a failed copy gives 0.0 instead of a division; 1 GiB in 500 ms
    // gives 2048.
    return i_milliseconds > 0 ? i_bytes / 1048576.0 / (i_milliseconds / 1000.0) : 0.0;
}

}

int main(int argc, char* argv[])
{
    QCoreApplication l_application(argc, argv);
    // Tested before the size is parsed, because "limit" as a number would become 0.
    if (argc > 1 && QByteArray(argv[1]) == "limit")
        return MeasureLimit(argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 100);
    const qint64 l_mib = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 1024;
    const qint64 l_size = l_mib * 1024 * 1024;
    QTemporaryDir l_folder(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench_transfer-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/bench_transfer-XXXXXX"));
    const QString l_source = l_folder.filePath(QStringLiteral("source.bin"));
    if (!WriteSource(l_source, l_size)) {
        std::fprintf(stderr, "could not write %lld MiB to %s\n", static_cast<long long>(l_mib), qPrintable(l_source));
        return 1;
    }

    const qint64 l_socatMs = SocatCopy(l_source, l_folder.filePath(QStringLiteral("socat.bin")));
    // Removed before the next copy, so the folder holds at most the source and one copy, 2 GiB by
    // default.
    QFile::remove(l_folder.filePath(QStringLiteral("socat.bin")));
    const qint64 l_clientMs = ClientTransfer(l_source, l_folder.filePath(QStringLiteral("client.bin")), l_size);
    if (l_clientMs < 0) {
        std::fprintf(stderr, "the transfer failed\n");
        return 1;
    }

    const double l_client = MiBPerSecond(l_size, l_clientMs);
    // Scales processor time to one GiB: with 256 MiB this is 0.25, so 0.2 s used print as 0.80.
    const double l_gib = l_size / 1073741824.0;
    std::printf("file: %lld MiB\n", static_cast<long long>(l_mib));
    std::printf("client transfer: %lld ms, %.1f MiB/s\n", static_cast<long long>(l_clientMs), l_client);
    std::printf("uploader processor time: %.2f s per GiB (target at most 1.0)\n", s_uploaderCpu.Seconds() / l_gib);
    std::printf("downloader processor time: %.2f s per GiB (target at most 2.5)\n", s_downloaderCpu.Seconds() / l_gib);
    // Without a socat result the client's figures above still stand, so the exit code is 0.
    if (l_socatMs < 0) {
        std::printf("socat: not available (apt-get install socat)\n");
        return 0;
    }
    const double l_socat = MiBPerSecond(l_size, l_socatMs);
    std::printf("socat copy, 1 MiB blocks: %lld ms, %.1f MiB/s, %.2f s per GiB for both processes\n",
                static_cast<long long>(l_socatMs), l_socat, s_socatCpuSeconds / l_gib);
    std::printf("ratio client/socat: %.0f %% (target at least 80 %%)\n", l_client / l_socat * 100.0);
    return 0;
}
