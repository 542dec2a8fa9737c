// Arbitrary bytes on a file connection, from either side, read by the two readers that take them.
// As the downloader: after a peer's file-connection handshake, the peer messenger reads the transfer
// token (whatever follows arrives with it), which the transfer queue looks up among its downloads.
// As the uploader: the upload worker, run on this thread, writes its token and reads the downloader's
// resume offset, then sends the file and drops whatever follows. The bytes come from a socket in
// memory, not a connection per input; the first byte picks the side, the second the size of each
// arrival.
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzMemorySocket.h"
#include "tests/support/FuzzStore.h"
#include "transfers/TransferQueueManager.h"
#include "transfers/UploadSpeedLimit.h"
#include "transfers/UploadThread.h"

namespace {

const QString kPeer = QStringLiteral("peer");
constexpr qint64 kUploadSize = 3000;
// The worker's waits end at once: the far end has said everything before it runs.
constexpr int kWorkerPatienceMs = 100;

struct Fixture
{
    QTemporaryDir m_folder;
    QString m_upload;
    QByteArray m_handshake;
};

Fixture& Setup()
{
    TestSupport::StartFuzzStore("fuzz_file_connection", true);
    static Fixture s_fixture;
    new PeerMessenger;
    // The queue's records hang on the shares' types.
    static QObject s_owner;
    new SharedFoldersManager(&s_owner);
    new TransferQueueManager;
    s_fixture.m_upload = s_fixture.m_folder.path() + QStringLiteral("/upload.bin");
    QFile l_upload(s_fixture.m_upload);
    if (l_upload.open(QIODevice::WriteOnly))
        l_upload.write(QByteArray(kUploadSize, 'u'));
    Settings::Write(SettingKey::DownloadFolder, Value(s_fixture.m_folder.path() + QStringLiteral("/Downloads")));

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

void AsDownloader(const Fixture& i_fixture, const char* ip_stream, size_t i_length, size_t i_piece)
{
    const QPointer<TestSupport::FuzzMemorySocket> lp_socket(
        new TestSupport::FuzzMemorySocket(i_fixture.m_handshake + QByteArray(ip_stream, static_cast<int>(i_length))));
    peerMessenger->AcceptSocket(lp_socket, false);
    bool l_open = lp_socket->Arrive(i_fixture.m_handshake.size());
    while (l_open && lp_socket && !lp_socket->IsAllArrived())
        l_open = lp_socket->Arrive(static_cast<qint64>(i_piece));
    // The messenger's while the token is incomplete; the queue's, or closed, otherwise.
    if (lp_socket)
        peerMessenger->DisposeOfSocket(lp_socket);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete lp_socket.data();
}

void AsUploader(const Fixture& i_fixture, const char* ip_stream, size_t i_length)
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
    if (i_size < 2)
        return 0;
    const char* const lp_stream = reinterpret_cast<const char*>(ip_data + 2);
    const size_t l_length = i_size - 2;
    if (ip_data[0] & 1)
        AsUploader(s_fixture, lp_stream, l_length);
    else
        AsDownloader(s_fixture, lp_stream, l_length, ip_data[1] % 16 + 1);

    // Nothing of one input lives on into the next.
    d["user"]->RemoveAllItems();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
