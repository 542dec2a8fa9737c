// Arbitrary bytes on a file connection, from either side. As the downloader: a peer offers a file
// and opens a file connection for it, then sends the transfer token (and whatever follows), which the
// peer messenger reads and the transfer queue looks up. As the uploader: the downloader answers the
// upload worker's token with a resume offset (and whatever follows). Both arrive on loopback sockets.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <string>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzStore.h"
#include "tests/support/FuzzConnection.h"
#include "transfers/TransferQueueManager.h"
#include "transfers/UploadSpeedLimit.h"
#include "transfers/UploadThread.h"

namespace {

const QString kPeer = QStringLiteral("peer");
constexpr qint64 kUploadSize = 3000;

struct Fixture
{
    QTemporaryDir m_folder;
    QString m_downloads;
    QString m_upload;
};

Fixture& Setup()
{
    TestSupport::StartFuzzStore("fuzz_file_connection", true);
    static Fixture s_fixture;
    new PeerMessenger;
    static QObject s_owner;
    new SharedFoldersManager(&s_owner);
    new TransferQueueManager;
    s_fixture.m_downloads = s_fixture.m_folder.path() + QStringLiteral("/Downloads");
    s_fixture.m_upload = s_fixture.m_folder.path() + QStringLiteral("/upload.bin");
    QFile l_upload(s_fixture.m_upload);
    if (l_upload.open(QIODevice::WriteOnly))
        l_upload.write(QByteArray(kUploadSize, 'u'));
    Settings::Write(SettingKey::DownloadFolder, Value(s_fixture.m_downloads));
    Settings::Write(SettingKey::AcceptUserlistUploads, Value("yes"));
    return s_fixture;
}

// The peer offers an empty file under token 1, then opens a file connection and sends the bytes.
void AsDownloader(const char* ip_stream, size_t i_length, size_t i_piece)
{
    d["user"]->GetItem(Value(kPeer)).NewItem("in_user_list");
    MemStream l_offer;
    l_offer.Write(qint32(1));
    l_offer.Write(quint32(1));
    l_offer.Write(std::string("Music\\empty.bin"));
    l_offer.Write(qint64(0));
    peerMessenger->HandleNegotiationMessage(kPeer, 40, l_offer);

    TestSupport::FuzzConnection l_connection;
    if (l_connection.Socket() == nullptr)
        return;
    peerMessenger->AcceptSocket(l_connection.Socket(), false);
    MemStream l_handshake;
    l_handshake.Write(quint8(1));
    l_handshake.Write(std::string("peer"));
    l_handshake.Write(std::string("F"));
    l_handshake.Write(quint32(0));
    QByteArray l_frame(4, '\0');
    const qint32 l_length = static_cast<qint32>(l_handshake.GetWriteIndex());
    std::memcpy(l_frame.data(), &l_length, 4);
    l_frame.append(reinterpret_cast<const char*>(l_handshake.GetBuffer()), l_length);
    if (!l_connection.Deliver(l_frame.constData(), static_cast<size_t>(l_frame.size())))
        return;
    for (size_t l_offset = 0; l_offset < i_length; l_offset += i_piece) {
        if (!l_connection.Deliver(ip_stream + l_offset, std::min(i_piece, i_length - l_offset)))
            break;
    }
    // The queue lets go of the connection with its download; the messenger with its own records.
    g("download_entry").Remove();
    if (QTcpSocket* const lp_socket = l_connection.Socket())
        peerMessenger->DisposeOfSocket(lp_socket);
}

// The downloader answers the upload worker's token with the bytes, then ends the connection.
void AsUploader(const Fixture& i_fixture, const char* ip_stream, size_t i_length)
{
    TestSupport::FuzzConnection l_connection;
    QTcpSocket* const lp_socket = l_connection.Socket();
    QFile l_file(i_fixture.m_upload);
    if (lp_socket == nullptr || !l_file.open(QIODevice::ReadOnly))
        return;
    UploadSpeedLimit l_limit;
    UploadThread l_worker(lp_socket, &l_file, 7, kUploadSize, &l_limit);
    l_worker.SetPatience(200);
    lp_socket->moveToThread(&l_worker);
    l_connection.Send(ip_stream, i_length);
    l_connection.EndSending();
    l_worker.start();
    l_worker.wait();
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
        AsDownloader(lp_stream, l_length, ip_data[1] % 16 + 1);

    // Every input starts from an empty download folder, without users and without what they left.
    g("unsent_message").Remove();
    g("complete_download").Remove();
    g("peer_connection_request").Remove();
    d["user"]->RemoveAllItems();
    d.RemoveDisconnectedItems();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDir(s_fixture.m_downloads).removeRecursively();
    return 0;
}
