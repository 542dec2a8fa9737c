// Arbitrary bytes on a file connection, from either side, read by the code that takes them.
// As the downloader: after a peer's file-connection handshake, the peer messenger reads the transfer
// token; the transfer queue looks it up among its downloads (the fixture has several, one per token
// 1 to 4, some with a partial file already), answers the resume offset, and its worker, run on a
// thread of its own as in the client, takes the rest as the file's pieces until the end or an error.
// The free space the two looks at the disk find is chosen by the input too.
// As the uploader: either the transfer queue takes the file connection of an upload waiting for one
// and runs its worker, or the worker runs alone on this thread; it writes its token, reads the
// downloader's resume offset, then sends the file and drops whatever follows.
// The bytes come from a socket in memory, not a connection per input. The header's first byte picks
// the side, the second the size of each arrival, the third and fourth the free space.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzMemorySocket.h"
#include "tests/support/FuzzStore.h"
#include "tests/support/KnownAddress.h"
#include "transfers/DiskSpace.h"
#include "transfers/DownloadThread.h"
#include "transfers/TransferQueueManager.h"
#include "transfers/UploadSpeedLimit.h"
#include "transfers/UploadThread.h"

namespace {

const QString kPeer = QStringLiteral("peer");
constexpr qint64 kUploadSize = 3000;
constexpr size_t kHeaderBytes = 4;
// The workers' waits end at once: the far end has said everything before they run.
constexpr int kWorkerPatienceMs = 1;

// The downloads a token names: size, and how much of it a partial file holds already (more than the
// size is an overlong partial, set aside).
struct DownloadCase
{
    uint m_token;
    const char* m_name;
    qint64 m_size;
    qint64 m_partial;
};
constexpr DownloadCase kDownloads[] = {
    {1, "empty.bin", 0, 0},
    {2, "small.bin", 100, 0},
    {3, "resumed.bin", 20000, 5000},
    {4, "overlong.bin", 10000, 12000},
};

struct Fixture
{
    QTemporaryDir m_folder;
    QString m_upload;
    QString m_share;
    QByteArray m_handshake;
};

QString Downloads(const Fixture& i_fixture)
{
    return i_fixture.m_folder.path() + QStringLiteral("/Downloads");
}

Fixture& Setup()
{
    TestSupport::StartFuzzStore("fuzz_file_connection", true);
    static Fixture s_fixture;
    new PeerMessenger;
    // The queue's records hang on the shares' types.
    static QObject s_owner;
    new SharedFoldersManager(&s_owner);
    new TransferQueueManager;
    transferQueueManager->SetWorkerPatience(kWorkerPatienceMs);
    s_fixture.m_share = s_fixture.m_folder.path() + QStringLiteral("/share");
    QDir().mkpath(s_fixture.m_share);
    s_fixture.m_upload = s_fixture.m_share + QStringLiteral("/upload.bin");
    QFile l_upload(s_fixture.m_upload);
    if (l_upload.open(QIODevice::WriteOnly))
        l_upload.write(QByteArray(kUploadSize, 'u'));
    l_upload.close();
    Settings::Write(SettingKey::DownloadFolder, Value(Downloads(s_fixture)));

    // The peer's file-connection handshake: its name, the type and a token field of zero.
    MemStream l_handshake;
    l_handshake.Write(quint8(1));
    l_handshake.Write(kPeer.toStdString());
    l_handshake.Write(std::string("F"));
    l_handshake.Write(quint32(0));
    const qint32 l_length = static_cast<qint32>(l_handshake.GetWriteIndex());
    s_fixture.m_handshake = QByteArray(reinterpret_cast<const char*>(&l_length), 4);
    s_fixture.m_handshake.append(l_handshake.GetBuffer(), l_length);
    return s_fixture;
}

// 0: the file system's own answer is not asked for (unknown); 255: plenty; else a little above or
// below the reserve.
qint64 FreeSpaceOf(quint8 i_choice)
{
    if (i_choice == 0)
        return -1;
    if (i_choice == 255)
        return qint64(1) << 40;
    return DiskSpace::kReserveBytes + (qint64(i_choice) - 64) * 512;
}

// The first look (the queue's, before the offset) and every later one (the worker's) may differ.
void ChooseFreeSpace(quint8 i_first, quint8 i_later)
{
    static std::atomic<int> s_looks{0};
    s_looks = 0;
    const qint64 l_first = FreeSpaceOf(i_first);
    const qint64 l_later = FreeSpaceOf(i_later);
    DiskSpace::SetProbe([l_first, l_later](const QString&) { return s_looks++ == 0 ? l_first : l_later; });
}

void AddDownloads(const Fixture& i_fixture)
{
    for (const DownloadCase& l_case : kDownloads) {
        const ItemPtr l_download =
            transferQueueManager->AddDownload(kPeer, l_case.m_name, "music\\album", l_case.m_size, false, 0);
        if (l_download.IsNull())
            continue;
        l_download += d["remote_transfer_req"]->GetItem(Value(l_case.m_token));
        if (l_case.m_partial == 0)
            continue;
        const QString l_folder = Downloads(i_fixture) + QStringLiteral("/downloading/album");
        QDir().mkpath(l_folder);
        QFile l_partial(l_folder + QLatin1Char('/') + QLatin1String(l_case.m_name));
        if (l_partial.open(QIODevice::WriteOnly))
            l_partial.write(QByteArray(static_cast<int>(l_case.m_partial), 'p'));
    }
}

// Until the worker of every running transfer has ended and its reports are handled.
void FinishWorkers()
{
    for (int l_round = 0; l_round < 4; ++l_round) {
        for (const ItemPtr& l_record : g("download_thread")) {
            if (auto* const lp_thread = l_record.AsPtr<DownloadThread>())
                lp_thread->wait();
        }
        for (const ItemPtr& l_record : g("upload_thread")) {
            if (auto* const lp_thread = l_record.AsPtr<UploadThread>())
                lp_thread->wait();
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void AsDownloader(const Fixture& i_fixture, const char* ip_stream, size_t i_length, size_t i_piece)
{
    AddDownloads(i_fixture);
    // The connection comes from where the server says the peer is, so its name is taken.
    TestSupport::KnowAddress(kPeer);
    const QPointer<TestSupport::FuzzMemorySocket> lp_socket(
        new TestSupport::FuzzMemorySocket(i_fixture.m_handshake + QByteArray(ip_stream, static_cast<int>(i_length))));
    lp_socket->SetPeer(QHostAddress(QHostAddress::LocalHost), 40000);
    peerMessenger->AcceptSocket(lp_socket, false);
    bool l_open = lp_socket->Arrive(i_fixture.m_handshake.size());
    // Once a worker has the socket, it is the worker's to read: it takes the rest as it waits.
    while (l_open && lp_socket && !lp_socket->IsAllArrived() && g("download_thread").Size() == 0)
        l_open = lp_socket->Arrive(static_cast<qint64>(i_piece));
    const bool l_toWorker = g("download_thread").Size() > 0;
    FinishWorkers();
    // The messenger's while the token is incomplete; the queue's, or closed, otherwise.
    if (lp_socket && !l_toWorker)
        peerMessenger->DisposeOfSocket(lp_socket);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete lp_socket.data();
}

void AsUploaderThroughTheQueue(const Fixture& i_fixture, const char* ip_stream, size_t i_length)
{
    static bool s_shared = false;
    if (!s_shared) {
        sharedFoldersManager->AddSharedFolder(i_fixture.m_share).NewItem("shared_public");
        s_shared = true;
    }
    d["user"]->GetItem(Value(kPeer)).NewItem("is_online");
    transferQueueManager->OnQueueUploadRequested(kPeer, QString(i_fixture.m_upload).replace('/', '\\'));
    const ItemPtr l_upload = ItemPtr(g("upload_entry"));
    if (l_upload.IsNull())
        return;
    transferQueueManager->OnFileTransferResponse(kPeer, l_upload["transfer_req"].AsUInt(), true, false, 0, QString());
    auto* const lp_socket = new TestSupport::FuzzMemorySocket(QByteArray(ip_stream, static_cast<int>(i_length)));
    lp_socket->Arrive(static_cast<qint64>(i_length));
    const QPointer<QTcpSocket> lp_watched(lp_socket);
    transferQueueManager->OnFileConnectionAccepted(kPeer, lp_socket);
    FinishWorkers();
    for (const ItemPtr& l_entry : g("upload_entry"))
        transferQueueManager->RemoveUpload(l_entry);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete lp_watched.data();
}

void AsUploaderAlone(const Fixture& i_fixture, const char* ip_stream, size_t i_length)
{
    QFile l_file(i_fixture.m_upload);
    if (!l_file.open(QIODevice::ReadOnly))
        return;
    // The downloader has said everything before the worker reads.
    TestSupport::FuzzMemorySocket l_socket(QByteArray(ip_stream, static_cast<int>(i_length)));
    l_socket.Arrive(static_cast<qint64>(i_length));
    UploadSpeedLimit l_limit;
    UploadThread l_worker(&l_socket, &l_file, 7, kUploadSize, &l_limit);
    l_worker.SetPatience(kWorkerPatienceMs);
    // The worker's own loop, without a thread of its own.
    l_worker.run();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static Fixture& s_fixture = Setup();
    if (i_size < kHeaderBytes)
        return 0;
    const char* const lp_stream = reinterpret_cast<const char*>(ip_data + kHeaderBytes);
    const size_t l_length = i_size - kHeaderBytes;
    ChooseFreeSpace(ip_data[2], ip_data[3]);
    switch (ip_data[0] % 3) {
    case 0: AsDownloader(s_fixture, lp_stream, l_length, ip_data[1] % 16 + 1); break;
    case 1: AsUploaderAlone(s_fixture, lp_stream, l_length); break;
    default: AsUploaderThroughTheQueue(s_fixture, lp_stream, l_length); break;
    }

    // Nothing of one input lives on into the next: no entry, no partial or finished file.
    for (const ItemPtr& l_download : g("download_entry"))
        transferQueueManager->RemoveDownload(l_download);
    d["user"]->RemoveAllItems();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDir(Downloads(s_fixture)).removeRecursively();
    DiskSpace::SetProbe(nullptr);
    return 0;
}
