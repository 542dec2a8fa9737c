// Drives the data-file load with untrusted bytes over the client's own schema: the configuration,
// the server connection, the peer messenger, the distributed network, the shares, the wish list and
// the transfer queue declare their types and listen for the load as at start-up (all but the peer
// messenger, which would listen on the ports the file names). A file that reads
// must dump, restore into an emptied store and dump to the same bytes; one that does not read must
// leave the store as it was. The load listeners run after either, and garbage collection then
// settles within two collections, as the store promises.

#include <QBuffer>
#include <QCoreApplication>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "peers/dnet/DNetManager.h"
#include "peers/PeerMessenger.h"
#include "peers/WishListSearcher.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataLoadFailure.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzApplication.h"
#include "transfers/TransferQueueManager.h"

namespace {

// Wherever a loaded download points, nothing is ever written there.
constexpr char kFolder[] = "/nonexistent/quillfen-fuzz/Downloads";

void Setup()
{
    TestSupport::StartFuzzApplication("fuzz_datafile");
    // Nothing listens there and the event loop never runs.
    qputenv("QUILLFEN_SERVER", "127.0.0.1:9");
    static QObject s_owner;
    new DataSaver;
    Settings::DeclareSavedTypes(d, *dataSaver);
    new Server;
    Server::CreateData();
    {
        // The peer messenger's listener opens the loaded listening ports on every address: it is
        // registered with a saver that never loads.
        DataSaver* const lp_saver = dataSaver;
        static Data s_elsewhere;
        static DataSaver s_unused(&s_elsewhere);
        new PeerMessenger;
        dataSaver = lp_saver;
    }
    new DNetManager;
    new SharedFoldersManager(&s_owner);
    WishListSearcher::DeclareTypes();
    new TransferQueueManager;
}

QByteArray Dump()
{
    QBuffer l_buffer;
    l_buffer.open(QIODevice::WriteOnly);
    if (!dataSaver->SaveAll(l_buffer))
        std::abort();
    return l_buffer.data();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static const bool s_ready = (Setup(), true);
    (void)s_ready;
    const QByteArray l_bytes(reinterpret_cast<const char*>(ip_data), static_cast<int>(i_size));

    // A value written before the load, as the defaults are.
    Settings::Write(SettingKey::DownloadFolder, Value(kFolder));
    const QByteArray l_before = Dump();
    bool l_loaded = true;
    try {
        dataSaver->LoadBytes(l_bytes);
    } catch (const DataLoadFailure&) {
        l_loaded = false;
        if (Dump() != l_before)
            std::abort();
    }
    if (l_loaded) {
        const QByteArray l_first = Dump();
        d.RemoveAllItems();
        try {
            dataSaver->LoadBytes(l_first);
        } catch (const DataLoadFailure&) {
            std::abort();
        }
        if (Dump() != l_first)
            std::abort();
    }

    // The listeners, as the load tells them.
    Settings::Write(SettingKey::DownloadFolder, Value(kFolder));
    dataSaver->EmitDataLoaded();
    if (!l_loaded)
        dataSaver->EmitNoData();

    d.RemoveDisconnectedItems();
    d.RemoveDisconnectedItems();
    if (d.RemoveDisconnectedItems() != 0)
        std::abort();

    // The next input starts from an empty store.
    d.RemoveAllItems();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
