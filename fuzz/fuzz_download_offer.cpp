// Arbitrary peer messages about downloads (offers, queue requests, places, denials, failures) fed
// through the peer messenger to the transfer queue; every download they leave must lie inside the
// download folder or be refused.
#include <QCoreApplication>
#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "transfers/TransferQueueManager.h"
#include "tests/support/FuzzStore.h"

namespace {

constexpr quint32 kCodes[] = {40, 44, 46, 50, 60};
constexpr char kFolder[] = "/nonexistent/quillfen-fuzz/Downloads";

void Setup()
{
    TestSupport::StartFuzzStore("fuzz_download_offer");
    new PeerMessenger;
    new SharedFoldersManager(nullptr);
    new TransferQueueManager;
    Settings::Write(SettingKey::DownloadFolder, Value(kFolder));
    Settings::Write(SettingKey::AcceptUserlistUploads, Value("yes"));
    d["user"]->GetItem(Value("fuzzer")).NewItem("in_user_list");
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static const bool s_ready = (Setup(), true);
    (void)s_ready;
    if (i_size < 2)
        return 0;
    const quint32 l_code = kCodes[ip_data[0] % (sizeof(kCodes) / sizeof(kCodes[0]))];
    Settings::Write(SettingKey::DontCreateSubfoldersForSingleDownloads, Value(ip_data[1] & 1 ? "yes" : "no"));
    MemStream l_body;
    l_body.WriteBuffer(ip_data + 2, i_size - 2);
    peerMessenger->HandleNegotiationMessage(QStringLiteral("fuzzer"), l_code, l_body);

    for (const ItemPtr& l_download : g("download_entry")) {
        for (const bool l_complete : {false, true}) {
            QString l_path;
            if (!transferQueueManager->GetConfinedDownloadPath(l_download, l_complete, l_path))
                continue;
            const QString l_root = QStringLiteral("%1/%2/").arg(kFolder, l_complete ? "complete" : "downloading");
            if (!QDir::cleanPath(l_path).startsWith(l_root))
                std::abort();
        }
    }
    // Each input starts as the last did: without downloads, queued messages or what they left behind,
    // so that libFuzzer can tell a leak from what the store keeps.
    g("download_entry").Remove();
    g("unsent_message").Remove();
    d.RemoveDisconnectedItems();
    return 0;
}
