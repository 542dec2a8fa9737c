// Arbitrary sequences of what a peer says to the user who shares: transfer responses (41), upload
// requests (43) and place requests (51) handled by the transfer queue, folder requests (36) answered
// from a small shared folder, and share lists (5, compressed as they travel). A queued upload makes
// the queue ask for the peer's share list, to see whether he shares nothing; a list read then settles
// that check, one sent unasked is dropped unread. Each message is a selector byte, a two-byte length
// and that many bytes.
#include <QCoreApplication>
#include <QObject>
#include <QTcpSocket>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "peers/CompressedBody.h"
#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzStore.h"
#include "tests/support/FuzzShares.h"
#include "transfers/TransferQueueManager.h"

namespace {

const QString kPeer = QStringLiteral("peer");

// A messaging connection that is never opened: what is sent on it goes nowhere.
QTcpSocket* Setup()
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
    return new QTcpSocket;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static QTcpSocket* s_socket = Setup();
    // Every input starts alike: the same counters, the peer connected and not yet asked for his list.
    Settings::Write(SettingKey::TransferReqCounter, Value("1"));
    Settings::Write(SettingKey::TransferOrderCounter, Value("1"));
    const ItemPtr l_peer = d["user"]->GetItem(Value(kPeer));
    d["peer_socket"]->NewItem(Value(s_socket)).Connect(l_peer);

    size_t l_offset = 0;
    while (l_offset + 3 <= i_size) {
        const uint8_t l_selector = ip_data[l_offset] % 5;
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
            if (!peerMessenger->HandleMessage(s_socket, l_message))
                l_offset = i_size;
            break;
        }
        case 4: {
            MemStream l_message;
            if (CompressedBody::Build(5, l_body, l_message) && !peerMessenger->HandleMessage(s_socket, l_message))
                l_offset = i_size;
            break;
        }
        }
        // The queue takes the requests that wait for it on the next turn of the loop.
        QCoreApplication::processEvents();
    }

    // What one input stored goes before the next.
    g("upload_entry").Remove();
    g("unsent_message").Remove();
    d["peer_socket"]->RemoveAllItems();
    d["user"]->RemoveAllItems();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
