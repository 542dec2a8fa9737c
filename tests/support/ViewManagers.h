#pragma once

#include "peers/PeerMessenger.h"
#include "peers/WishListSearcher.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/base/DelayedInvoker.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/NeighbourTypes.h"
#include "transfers/TransferQueueManager.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

// The managers a running client has around the Search and Transfers tabs, made in start-up order
// with the download folder in a temporary folder, and ended in the reverse order. A view test's
// fixture holds it as its first member, so its views go before it. Header-only: the test support
// library does not link the managers.
class ViewManagers final
{
public:
    ViewManagers()
    {
        mp_dataSaver = std::make_unique<DataSaver>();
        DeclareNeighbourTypes();
        mp_server = std::make_unique<Server>();
        mp_messenger = std::make_unique<PeerMessenger>();
        WishListSearcher::DeclareTypes();
        new SharedFoldersManager(&m_owner);
        mp_queue = std::make_unique<TransferQueueManager>();
        Settings::Write(SettingKey::DownloadFolder, Value(m_downloads.path()));
        mp_invoker = std::make_unique<DelayedInvoker>();
    }

    ~ViewManagers()
    {
        mp_invoker.reset();
        mp_queue.reset();
        delete sharedFoldersManager;
        mp_messenger.reset();
        mp_server.reset();
        mp_dataSaver.reset();
    }

    TransferQueueManager& Queue() { return *mp_queue; }
    QString DownloadFolder() const { return m_downloads.path(); }

private:
    QTemporaryDir m_downloads;
    QObject m_owner;
    std::unique_ptr<DataSaver> mp_dataSaver;
    std::unique_ptr<Server> mp_server;
    std::unique_ptr<PeerMessenger> mp_messenger;
    std::unique_ptr<TransferQueueManager> mp_queue;
    std::unique_ptr<DelayedInvoker> mp_invoker;
};

}
