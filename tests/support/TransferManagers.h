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
#include "transfers/DownloadThread.h"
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
    // The test's own home folder, made anew by ResetDownloads; the download folder lies in it.
    std::unique_ptr<QTemporaryDir> mp_home;

    // The download folder.
    QString Folder() const { return mp_home->path() + QStringLiteral("/Downloads"); }

    // Before each download test: the store emptied, the manager as after a load and a new, empty
    // download folder.
    void ResetDownloads()
    {
        d.RemoveAllItems();
        mp_manager->DataLoaded();
        mp_home = std::make_unique<QTemporaryDir>();
        Settings::Write(SettingKey::DownloadFolder, Value(Folder()));
    }

    // The user's running download of music\album\a.mp3 (i_size bytes) whose partial file, at
    // i_partial, holds i_bytes, with the records its file connection leaves. Its worker, never
    // started, reports the completion to the manager when the test makes it.
    ItemPtr DownloadWithPartialFile(const QString& i_user, const QByteArray& i_bytes, qint64 i_size,
                                    const QString& i_partial, DownloadThread*& op_worker)
    {
        const ItemPtr l_download = mp_manager->AddDownload(i_user, "a.mp3", "music\\album", i_size, false, 0);
        WriteFile(i_partial, i_bytes);
        l_download += d["download_entry_status"]->GetItem(Value("downloading"));
        op_worker = new DownloadThread(nullptr, nullptr, 0, 0);
        QObject::connect(op_worker, &DownloadThread::DownloadComplete, mp_manager.get(),
                         &TransferQueueManager::OnDownloadComplete, Qt::DirectConnection);
        l_download += d["download_thread"]->GetItem(Value(op_worker));
        l_download += d["download_file"]->GetItem(Value(new QFile(QStringLiteral("unused"))));
        l_download += d["write_position"]->GetItem(Value(new qint64(i_bytes.size())));
        return l_download;
    }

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

    // The same for a test that sets crowds of connections on a client: this process may hold as many
    // descriptors as its hard limit allows.
    void StartManagersBesideCrowds()
    {
        RaiseOwnDescriptorLimit();
        StartManagers();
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
