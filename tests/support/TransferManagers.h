#pragma once

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/NeighbourTypes.h"
#include "tests/support/TestSupport.h"
#include "transfers/DiskSpace.h"
#include "transfers/TransferQueueManager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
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

    // The settings of a client logging in as the user, listening on the port (and on a free
    // obfuscated one), its log files in the home folder telling what went wrong.
    static void WriteClientSettings(const char* ip_user, quint16 i_port)
    {
        Settings::Write(SettingKey::Username, Value(ip_user));
        Settings::Write(SettingKey::Password, Value("secret"));
        Settings::Write(SettingKey::UseUpnp, Value("no"));
        Settings::Write(SettingKey::ListeningPort, Value(static_cast<int>(i_port)));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(static_cast<int>(FreePort())));
        Settings::Write(SettingKey::ShowDiagnostics, Value("yes"));
        Settings::Write(SettingKey::UserLevelLogging, Value("yes"));
    }

    // A download of the user's file, queued first, saved straight into the download folder.
    static void AddQueuedDownload(const char* ip_user, const char* ip_file, const Value& i_folder, long long i_size)
    {
        const ItemPtr l_download = d["download_entry"]->NewItem();
        l_download += d["user"]->GetItem(Value(ip_user));
        l_download += d["file_name"]->GetItem(Value(ip_file));
        l_download += d["remote_folder"]->GetItem(i_folder);
        l_download += d["file_size"]->GetItem(Value(i_size));
        l_download += d["subfolder_save_level"]->GetItem(Value(0));
        l_download += d["download_order"]->GetItem(Value(1));
        l_download += d["download_entry_status"]->GetItem(Value("queued"));
    }

    // Bytes that tell every offset apart within a piece: a byte written at the wrong place shows.
    static QByteArray Pattern(int i_size)
    {
        QByteArray l_bytes(i_size, 0);
        for (int l_index = 0; l_index < i_size; ++l_index)
            l_bytes[l_index] = static_cast<char>((l_index * 13 + l_index / 509) & 0xff);
        return l_bytes;
    }

    // A new loopback connection through the listener: the peer's end goes to o_peer, ours is returned
    // as the messenger hands it over; null when the machine gave none.
    static QTcpSocket* ConnectThrough(QTcpServer& io_listener, std::unique_ptr<QTcpSocket>& o_peer)
    {
        o_peer = std::make_unique<QTcpSocket>();
        o_peer->connectToHost(QHostAddress::LocalHost, io_listener.serverPort());
        if (!o_peer->waitForConnected(kSlowMachineWaitMs) || !io_listener.waitForNewConnection(kSlowMachineWaitMs))
            return nullptr;
        return io_listener.nextPendingConnection();
    }

    // A restart of the client: what the store saves (after the turn's deferred writes of settings),
    // read back into the emptied store from a data file at the path.
    void Restart(const QString& i_dataFile)
    {
        QCoreApplication::processEvents();
        mp_dataSaver->Save(i_dataFile);
        d.RemoveAllItems();
        mp_dataSaver->Load(i_dataFile);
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

    // Alice's data file: her login and port, her download folder and a folder shared with everyone
    // when given, and a download of bob's song when asked. The store is left empty.
    QByteArray AliceData(quint16 i_port, const QString& i_downloads = QString(), const QString& i_shared = QString(),
                         bool i_bobsSong = false)
    {
        d.RemoveAllItems();
        WriteClientSettings("alice", i_port);
        if (!i_downloads.isEmpty())
            Settings::Write(SettingKey::DownloadFolder, Value(i_downloads));
        if (!i_shared.isEmpty()) {
            const ItemPtr l_root = sharedFoldersManager->AddSharedFolder(i_shared);
            l_root += d["shared_public"]->GetGlobalNullItem();
        }
        if (i_bobsSong)
            AddQueuedDownload("bob", "song.mp3", "music", 1000);
        const QByteArray l_data = SaveData();
        d.RemoveAllItems();
        return l_data;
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
