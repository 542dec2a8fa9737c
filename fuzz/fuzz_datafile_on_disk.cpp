// The data file loaded from disk, as at start-up: read into pages of its own, which the load hands
// back to the system while it restores the items, a few megabytes at a time. The file is made from
// the input with a stretch of it repeated, so that files of many megabytes (a long value, a long
// run of records) reach the handing back. Whatever the file holds, the load from disk must leave
// the store exactly as the load of the same bytes from memory does, which gives nothing back: a
// page handed back too early reads as zeros. Over the client's own schema, as fuzz_datafile.
// Input: the repeat count, the length of the part before the stretch and the stretch's length (16
// bits each, little-endian), then the part before, the stretch and the rest.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "peers/dnet/DNetManager.h"
#include "peers/PeerMessenger.h"
#include "peers/WishListSearcher.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataFileImage.h"
#include "store/save/DataFileReader.h"
#include "store/save/DataLoadFailure.h"
#include "store/save/DataSaver.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzApplication.h"
#include "transfers/TransferQueueManager.h"

namespace {

constexpr size_t kHeaderBytes = 6;
// Past the stretch the load hands back at once, and no more: every megabyte costs each input time.
constexpr qint64 kMaxFileBytes = qint64(5) << 20;
// Megabytes of records or links take the sanitized build tens of seconds to restore (a second in
// a release build); long values, which the handing back is about, take well under one.
constexpr qint64 kMaxRecords = 1 << 16;

struct Fixture
{
    QTemporaryDir m_folder;
    QString m_path;
    // The saver that loads: no component listens to it, so both loads leave the store as they read it.
    DataSaver* mp_loader = nullptr;
};

Fixture& Setup()
{
    TestSupport::StartFuzzApplication("fuzz_datafile_on_disk");
    // Nothing listens there and the event loop never runs.
    qputenv("QUILLFEN_SERVER", "127.0.0.1:9");
    static QObject s_owner;
    static DataSaver s_schemaSaver;
    Settings::DeclareSavedTypes(d, s_schemaSaver);
    new Server;
    Server::CreateData();
    new PeerMessenger;
    new DNetManager;
    new SharedFoldersManager(&s_owner);
    WishListSearcher::DeclareTypes();
    new TransferQueueManager;
    static Fixture s_fixture;
    s_fixture.m_path = s_fixture.m_folder.filePath(QStringLiteral("data"));
    s_fixture.mp_loader = new DataSaver(&d);
    return s_fixture;
}

QByteArray Dump(DataSaver& io_saver)
{
    QBuffer l_buffer;
    l_buffer.open(QIODevice::WriteOnly);
    if (!io_saver.SaveAll(l_buffer))
        std::abort();
    return l_buffer.data();
}

quint16 Read16(const uint8_t* ip_data)
{
    return quint16(ip_data[0] | ip_data[1] << 8);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static Fixture& s_fixture = Setup();
    if (i_size < kHeaderBytes)
        return 0;
    const char* const lp_parts = reinterpret_cast<const char*>(ip_data + kHeaderBytes);
    const qint64 l_available = qint64(i_size - kHeaderBytes);
    const qint64 l_before = qMin<qint64>(Read16(ip_data + 2), l_available);
    const qint64 l_stretch = qMin<qint64>(Read16(ip_data + 4), l_available - l_before);
    qint64 l_repeats = Read16(ip_data);
    if (l_stretch > 0)
        l_repeats = qMin(l_repeats, kMaxFileBytes / l_stretch);
    QByteArray l_file(lp_parts, int(l_before));
    l_file += QByteArray(lp_parts + l_before, int(l_stretch)).repeated(int(l_repeats));
    l_file.append(lp_parts + l_before + l_stretch, int(l_available - l_before - l_stretch));
    {
        DataFileImage l_image;
        QString l_reason;
        if (DataFileReader(d, l_file).Read(l_image, l_reason) &&
            (l_image.m_recordCount > kMaxRecords || l_image.m_linkCount > kMaxRecords))
            return 0;
    }
    {
        QFile l_disk(s_fixture.m_path);
        if (!l_disk.open(QIODevice::WriteOnly | QIODevice::Truncate) || l_disk.write(l_file) != l_file.size())
            std::abort();
    }

    DataSaver& l_loader = *s_fixture.mp_loader;
    d.RemoveAllItems();
    bool l_fromDisk = true;
    try {
        l_loader.Load(s_fixture.m_path);
    } catch (const DataLoadFailure&) {
        l_fromDisk = false;
    }
    const QByteArray l_loadedFromDisk = Dump(l_loader);

    d.RemoveAllItems();
    bool l_fromMemory = true;
    try {
        l_loader.LoadBytes(l_file);
    } catch (const DataLoadFailure&) {
        l_fromMemory = false;
    }
    if (l_fromDisk != l_fromMemory || Dump(l_loader) != l_loadedFromDisk)
        std::abort();

    // The next input starts from an empty store and an empty folder (an unreadable file is moved
    // aside).
    d.RemoveAllItems();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDir l_folder(s_fixture.m_folder.path());
    for (const QString& l_name : l_folder.entryList(QDir::Files | QDir::Hidden))
        l_folder.remove(l_name);
    return 0;
}
