// What a stranger's announced numbers cost the transfer queue, with the managers the client runs
// (data saver, server, peer messenger, shared folders, transfer queue) and a peer played over loopback:
//   sizes:  a download chosen at 1,000 bytes, offered as 2^40 bytes, then streamed for 3 s on its file
//           connection: the bytes written to the partial file, and the download's status;
//   names:  20,000 queue requests for one shared file under 20,000 made-up names from one address:
//           uploads queued, resident memory gained, users the server is asked to watch.
// Usage: bench_announced_numbers [sizes|names [count]]

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/NeighbourTypes.h"
#include "transfers/TransferQueueManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <malloc.h>
#include <memory>
#include <string>

namespace {

constexpr uint kToken = 41;

qint64 ResidentKiB()
{
    QFile l_status(QStringLiteral("/proc/self/status"));
    if (!l_status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l_line : l_status.readAll().split('\n')) {
        if (l_line.startsWith("VmRSS:"))
            return l_line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Heap bytes in use: unlike the resident size, it falls when a burst's records are freed.
qint64 HeapBytes()
{
    return static_cast<qint64>(mallinfo2().uordblks);
}

struct Managers
{
    std::unique_ptr<DataSaver> mp_saver;
    std::unique_ptr<Server> mp_server;
    std::unique_ptr<PeerMessenger> mp_messenger;
    QObject m_owner;
    std::unique_ptr<TransferQueueManager> mp_queue;

    Managers()
    {
        qRegisterMetaType<std::string>("std::string");
        mp_saver = std::make_unique<DataSaver>();
        TestSupport::DeclareNeighbourTypes();
        mp_server = std::make_unique<Server>();
        mp_messenger = std::make_unique<PeerMessenger>();
        new SharedFoldersManager(&m_owner);
        mp_queue = std::make_unique<TransferQueueManager>();
        mp_queue->DataLoaded();
    }

    ~Managers()
    {
        for (const ItemPtr& l_download : g("download_entry"))
            mp_queue->RemoveDownload(l_download);
        for (const ItemPtr& l_upload : g("upload_entry"))
            mp_queue->RemoveUpload(l_upload);
        d.RemoveAllItems();
        mp_queue.reset();
        delete sharedFoldersManager;
        mp_messenger.reset();
        mp_server.reset();
        mp_saver.reset();
    }
};

int Sizes()
{
    Managers l_managers;
    QTemporaryDir l_home;
    const QString l_folder = l_home.path() + QStringLiteral("/Downloads");
    Settings::Write(SettingKey::DownloadFolder, Value(l_folder));
    const ItemPtr l_download =
        l_managers.mp_queue->AddDownload(QStringLiteral("uploader"), "a.bin", "music", 1000, false, 0);
    l_managers.mp_queue->OnFileTransferRequest(QStringLiteral("uploader"), 1, kToken, "music\\a.bin", qint64(1) << 40);
    std::printf("after the offer: status \"%s\", size %lld\n",
                qPrintable(l_download["download_entry_status"].AsString()),
                static_cast<long long>(l_download["file_size"].AsInt64()));

    QTcpServer l_listener;
    l_listener.listen(QHostAddress::LocalHost, 0);
    QTcpSocket l_peer;
    l_peer.connectToHost(QHostAddress::LocalHost, l_listener.serverPort());
    if (!l_peer.waitForConnected(5000) || !l_listener.waitForNewConnection(5000))
        return 1;
    // The uploader connects whether or not its offer was taken, as a stranger would.
    l_managers.mp_queue->OnFileConnection(QStringLiteral("uploader"), l_listener.nextPendingConnection(), kToken);

    const QString l_partial = l_folder + QStringLiteral("/downloading/music/a.bin");
    const QByteArray l_block(1 << 20, 'x');
    QElapsedTimer l_timer;
    l_timer.start();
    while (l_timer.elapsed() < 3000 && l_peer.state() == QAbstractSocket::ConnectedState) {
        if (l_peer.bytesToWrite() < 4 * l_block.size())
            l_peer.write(l_block);
        l_peer.waitForBytesWritten(10);
        QCoreApplication::processEvents();
    }
    l_peer.abort();
    QThread::msleep(200);
    QCoreApplication::processEvents();
    std::printf("streamed for 3 s: %lld bytes written to the partial file; status \"%s\"\n",
                static_cast<long long>(QFileInfo(l_partial).size()),
                qPrintable(l_download["download_entry_status"].AsString()));
    return 0;
}

int Names(int i_names)
{
    Managers l_managers;
    QTemporaryDir l_share;
    QFile l_file(l_share.filePath(QStringLiteral("song.mp3")));
    if (!l_file.open(QIODevice::WriteOnly) || l_file.write(QByteArray(1000, 'x')) != 1000)
        return 1;
    l_file.close();
    sharedFoldersManager->AddSharedFolder(l_share.path()).NewItem("shared_public");
    const QString l_path = QString(l_file.fileName()).replace(QLatin1Char('/'), QLatin1Char('\\'));

    const qint64 l_before = ResidentKiB();
    const qint64 l_heapBefore = HeapBytes();
    QElapsedTimer l_timer;
    l_timer.start();
    for (int l_name = 0; l_name < i_names; ++l_name) {
        const QString l_user = QStringLiteral("made-up %1").arg(l_name);
#ifdef BENCH_WITHOUT_ADDRESSES
        l_managers.mp_queue->OnQueueUploadRequested(l_user, l_path);
#else
        l_managers.mp_queue->OnQueueUploadRequestedFrom(l_user, l_path, QStringLiteral("10.0.0.9"));
#endif
    }
    const double l_seconds = l_timer.nsecsElapsed() / 1e9;
    const qint64 l_after = ResidentKiB();
    std::printf("%d made-up names from one address: %d uploads queued, +%.1f MiB resident, %zu users to watch, "
                "%.2f s\n",
                i_names, l_managers.mp_queue->QueuedUploadCount(), (l_after - l_before) / 1024.0,
                d["is_tracked"]->GetItems().GetItems("user").Size(), l_seconds);
    const qint64 l_heap = HeapBytes() - l_heapBefore;
    // Without peer connections every answer waits in the send queue; a peer that asked over its
    // connection gets it at once, so what stays is the rest.
    const size_t l_waiting = d["unsent_message"]->GetItems().Size();
    d["unsent_message"]->GetItems().Remove();
    std::printf("heap gained: %+.1f MiB; %zu answers waiting for a connection, without them %+.1f MiB\n",
                l_heap / 1048576.0, l_waiting, (HeapBytes() - l_heapBefore) / 1048576.0);
    return 0;
}

}

int main(int argc, char* argv[])
{
    QCoreApplication l_application(argc, argv);
    const QString l_what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sizes");
    if (l_what == QLatin1String("names"))
        return Names(argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 20000);
    return Sizes();
}
