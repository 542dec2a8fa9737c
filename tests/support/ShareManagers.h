#pragma once

#include "peers/PeerMessenger.h"
#include "shares/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "tests/support/NeighbourTypes.h"

#include <QObject>

#include <memory>

namespace TestSupport {

// The shared folders manager over the store and the peer messenger it writes to, for the share
// tests. A test class inherits it after QObject, calls StartShareManagers() from initTestCase()
// and StopShareManagers() from cleanupTestCase(). Header-only: the test support library does not
// link the managers.
class ShareManagers
{
protected:
    std::unique_ptr<DataSaver> mp_dataSaver;
    std::unique_ptr<PeerMessenger> mp_messenger;
    QObject m_mainWindow;
    SharedFoldersManager* mp_manager = nullptr;

    void StartShareManagers()
    {
        mp_dataSaver = std::make_unique<DataSaver>();
        DeclareNeighbourTypes();
        mp_messenger = std::make_unique<PeerMessenger>();
        mp_manager = new SharedFoldersManager(&m_mainWindow);
    }

    // Deletes the manager (which clears sharedFoldersManager), then what it wrote to.
    void StopShareManagers()
    {
        delete mp_manager;
        mp_manager = nullptr;
        mp_messenger.reset();
        mp_dataSaver.reset();
    }
};

}
