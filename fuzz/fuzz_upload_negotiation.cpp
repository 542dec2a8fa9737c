// Arbitrary sequences of what a peer says to the user who shares: transfer responses (41), upload
// requests (43) and place requests (51) handled by the transfer queue, folder requests (36) answered
// from a small shared folder, and share lists (5, compressed as they travel). A queued upload makes
// the queue ask for the peer's share list, to see whether he shares nothing; a list read then settles
// that check, one sent unasked is dropped unread. Each message is a selector byte, a two-byte length
// and that many bytes. Upload and place requests also come from several peers over real loopback
// connections from their own addresses (127.0.0.2 to 127.0.0.5), so that they wait in the queue's
// line and a small full queue makes room; such requests are taken in only at a turn of the loop,
// which a selector of its own asks for.
#include <QCoreApplication>
#include <QObject>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "peers/wire/CompressedBody.h"
#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzStore.h"
#include "tests/support/FuzzShares.h"
#include "transfers/TransferQueueManager.h"

namespace {

const QString kPeer = QStringLiteral("peer");
constexpr int kPeers = 4;

// Loopback connections: the accepted ends are the peers' messaging connections, from their own
// addresses; the other ends read and drop what the client sends them.
struct Connections
{
    QTcpServer m_server;
    std::vector<QTcpSocket*> m_accepted;
};

Connections* Setup()
{
    TestSupport::StartFuzzStore("fuzz_upload_negotiation", true);
    static QObject s_owner;
    new PeerMessenger;
    new SharedFoldersManager(&s_owner);
    new TransferQueueManager;
    Settings::Write(SettingKey::Username, Value("fuzzer"));
    Settings::Write(SettingKey::DownloadFolder, Value("/nonexistent/quillfen-fuzz/Downloads"));
    Settings::Write(SettingKey::CheckForEmptyShares, Value("yes"));
    // Shared with everyone, so that a peer's request finds the file and is queued.
    const QString l_root = TestSupport::ShareFuzzFolder(*sharedFoldersManager);
    sharedFoldersManager->AddSharedFolder(l_root).NewItem("shared_public");
    // Bounds a few requests reach.
    transferQueueManager->SetQueuedUploadLimit(2);
    transferQueueManager->SetWaitingQueueRequestLimits(3, 2 * 1024);
    transferQueueManager->SetQueueRequestSlice(0);

    auto* lp_connections = new Connections;
    if (!lp_connections->m_server.listen(QHostAddress(QStringLiteral("127.0.0.1"))))
        qFatal("no loopback port");
    for (int l_peer = 0; l_peer <= kPeers; ++l_peer) {
        auto* lp_remote = new QTcpSocket(&s_owner);
        // The first is the one peer of the plain messages; the others each from an address of its own.
        if (l_peer > 0)
            lp_remote->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(l_peer + 1)));
        QObject::connect(lp_remote, &QTcpSocket::readyRead, lp_remote, [lp_remote] { lp_remote->readAll(); });
        lp_remote->connectToHost(lp_connections->m_server.serverAddress(), lp_connections->m_server.serverPort());
        if (!lp_remote->waitForConnected(10000) || !lp_connections->m_server.waitForNewConnection(10000))
            qFatal("no loopback connection");
        lp_connections->m_accepted.push_back(lp_connections->m_server.nextPendingConnection());
    }
    return lp_connections;
}

QString PeerName(int i_peer)
{
    return i_peer == 0 ? kPeer : QStringLiteral("peer%1").arg(i_peer);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static Connections* sp_connections = Setup();
    QTcpSocket* const lp_socket = sp_connections->m_accepted.front();
    // Every input starts alike: the same counters, the peers connected and not yet asked for lists.
    Settings::Write(SettingKey::TransferReqCounter, Value("1"));
    Settings::Write(SettingKey::TransferOrderCounter, Value("1"));
    for (int l_peer = 0; l_peer <= kPeers; ++l_peer)
        d["peer_socket"]
            ->NewItem(Value(sp_connections->m_accepted[size_t(l_peer)]))
            .Connect(d["user"]->GetItem(Value(PeerName(l_peer))));

    size_t l_offset = 0;
    while (l_offset + 3 <= i_size) {
        const uint8_t l_selector = ip_data[l_offset] % 8;
        // Of the requests over the loopback connections, the peer that sends.
        QTcpSocket* const lp_from = sp_connections->m_accepted[size_t(1 + (ip_data[l_offset] / 8) % kPeers)];
        const size_t l_length = std::min<size_t>(
            static_cast<size_t>(ip_data[l_offset + 1]) << 8 | ip_data[l_offset + 2], i_size - l_offset - 3);
        MemStream l_body;
        l_body.WriteBuffer(ip_data + l_offset + 3, l_length);
        l_offset += 3 + l_length;
        switch (l_selector) {
        case 0: peerMessenger->HandleNegotiationMessage(kPeer, 41, l_body); break;
        case 1: peerMessenger->HandleNegotiationMessage(kPeer, 43, l_body); break;
        case 2: peerMessenger->HandleNegotiationMessage(kPeer, 51, l_body); break;
        case 3: {
            MemStream l_message;
            l_message.Write(quint32(36));
            l_message.WriteBuffer(l_body.GetBuffer(), static_cast<size_t>(l_body.GetWriteIndex()));
            if (!peerMessenger->HandleMessage(lp_socket, l_message))
                l_offset = i_size;
            break;
        }
        case 4: {
            MemStream l_message;
            if (CompressedBody::Build(5, l_body, l_message) && !peerMessenger->HandleMessage(lp_socket, l_message))
                l_offset = i_size;
            break;
        }
        case 5:
        case 6: {
            MemStream l_message;
            l_message.Write(quint32(l_selector == 5 ? 43 : 51));
            l_message.WriteBuffer(l_body.GetBuffer(), static_cast<size_t>(l_body.GetWriteIndex()));
            if (!peerMessenger->HandleMessage(lp_from, l_message))
                l_offset = i_size;
            // They pile up in line until a turn.
            continue;
        }
        case 7: break;
        }
        // The queue takes the requests that wait for it on the next turn of the loop.
        QCoreApplication::processEvents();
    }

    // What one input stored goes before the next: the line is taken in, one request a turn.
    while (transferQueueManager->WaitingQueueRequestCount() > 0)
        QCoreApplication::processEvents();
    g("upload_entry").Remove();
    g("unsent_message").Remove();
    d["peer_socket"]->RemoveAllItems();
    d["user"]->RemoveAllItems();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
