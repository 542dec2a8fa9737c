// Arbitrary search texts as other users send them: relayed by the server, or embedded in a
// distributed-network frame from the parent (user, token and text in the wire's own form), parsed
// by the search parser and answered from a small shared folder everyone may see; the parser alone;
// and the share list and a folder's contents (the folder named by the input) as a peer asks for them,
// made on the window's thread or on the worker as the input says.
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "peers/dnet/DNetManager.h"
#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SearchParser.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzStore.h"
#include "tests/support/FuzzShares.h"

namespace {

enum Mode
{
    FromServer = 0,
    FromParent = 1,
    ParserAlone = 2,
    ShareList = 3,
    FolderContents = 4,
    Modes = 5
};

void Setup()
{
    TestSupport::StartFuzzStore("fuzz_searches", true);
    static QObject s_owner;
    new PeerMessenger;
    new DNetManager;
    new SharedFoldersManager(&s_owner);
    Settings::Write(SettingKey::Username, Value("fuzzer"));
    TestSupport::ShareFuzzFolder(*sharedFoldersManager);
    for (ItemPtr l_root : d["shared_folder"]->GetItems())
        l_root.NewItem("shared_public");
    sharedFoldersManager->RescanShares();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static const bool s_ready = (Setup(), true);
    (void)s_ready;
    if (i_size < 1)
        return 0;
    const Mode l_mode = static_cast<Mode>((ip_data[0] & 0x7f) % Modes);
    // On the worker, every answer; else none.
    const bool l_onWorker = ip_data[0] & 0x80;
    sharedFoldersManager->SetAnswerWorkerBytes(l_onWorker ? 0 : std::numeric_limits<qint64>::max());
    sharedFoldersManager->SetShareListWorkerFiles(l_onWorker ? 0 : std::numeric_limits<size_t>::max());
    const QString l_text = QString::fromUtf8(reinterpret_cast<const char*>(ip_data + 1), static_cast<int>(i_size - 1));
    switch (l_mode) {
    case FromServer: emit gp_server->DirectFileSearch(QStringLiteral("searcher"), 7, l_text); break;
    case FromParent: {
        MemStream l_frame;
        l_frame.Write(DNetManager::kEmbeddedMessage);
        l_frame.Write(DNetManager::kSearchRequest);
        l_frame.WriteBuffer(ip_data + 1, i_size - 1);
        dnetManager->HandleMessage(nullptr, l_frame);
        break;
    }
    case ParserAlone: {
        SearchParser l_parser;
        if (l_parser.SetSearchText(l_text)) {
            for (const QString& l_token : l_parser.GetIncludedTokenSet())
                if (l_token.isEmpty())
                    std::abort();
            l_parser.IsMatch(QStringLiteral("music\\rock\\live at the hall - song one.mp3"));
        }
        break;
    }
    case ShareList: sharedFoldersManager->GetSharedFilesMessage(QStringLiteral("searcher")); break;
    case FolderContents: emit peerMessenger->SharedFilesInFolderRequested(QStringLiteral("searcher"), 7, l_text); break;
    case Modes: break;
    }
    // What the worker made comes back to the window's thread.
    for (int l_wait = 0; l_wait < 5000 && sharedFoldersManager->PendingAnswers() > 0; ++l_wait) {
        QThread::msleep(1);
        QCoreApplication::processEvents();
    }

    // Answers go nowhere; what they left goes before the next input.
    g("unsent_message").Remove();
    d["user"]->RemoveAllItems();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
