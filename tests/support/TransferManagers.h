#pragma once

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/Store.h"
#include "tests/support/NeighbourTypes.h"
#include "transfers/DiskSpace.h"
#include "transfers/TransferQueueManager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace TestSupport {

// The managers a transfer test runs against, made in the order the program makes them and ended
// in the reverse order. A test class inherits it after QObject and calls StartManagers() from
// initTestCase() and StopManagers() from cleanupTestCase(). Header-only: the test support library
// does not link the managers.
class TransferManagers
{
public:
    // The free space a test sees unless it sets a probe of its own: a machine whose disk is nearly
    // full must not turn every download of a test into one refused for room.
    static constexpr qint64 kPlentyOfDiskSpace = qint64(1) << 40;

    static void AssumePlentyOfDiskSpace()
    {
        DiskSpace::SetProbe([](const QString&) { return kPlentyOfDiskSpace; });
    }

protected:
    std::unique_ptr<DataSaver> mp_dataSaver;
    std::unique_ptr<Server> mp_server;
    std::unique_ptr<PeerMessenger> mp_messenger;
    QObject m_mainWindow;
    std::unique_ptr<TransferQueueManager> mp_manager;

    void StartManagers()
    {
        qRegisterMetaType<std::string>("std::string");
        AssumePlentyOfDiskSpace();
        mp_dataSaver = std::make_unique<DataSaver>();
        DeclareNeighbourTypes();
        mp_server = std::make_unique<Server>();
        mp_messenger = std::make_unique<PeerMessenger>();
        new SharedFoldersManager(&m_mainWindow);
        mp_manager = std::make_unique<TransferQueueManager>();
    }

    // What the store holds, as the data file a client started on it reads.
    QByteArray SaveData()
    {
        QTemporaryDir l_folder;
        const QString l_path = l_folder.filePath(QStringLiteral("data"));
        mp_dataSaver->Save(l_path);
        QFile l_file(l_path);
        return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray();
    }

    void StopManagers()
    {
        d.RemoveAllItems();
        mp_manager.reset();
        delete sharedFoldersManager;
        mp_messenger.reset();
        mp_server.reset();
        mp_dataSaver.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DiskSpace::SetProbe(nullptr);
    }
};

}
