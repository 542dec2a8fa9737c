// Arbitrary sequences of what happens to downloads and their partial files: downloads added and
// removed (their partial file kept or deleted), offers from the peers, bytes arriving, completions,
// restarts from the saved data file, and the download folder changed between two folders and back.
// One byte an operation: the low three bits choose it, the next the user and the file, the two after
// how many bytes arrive, the top one a restart rather than a folder change, or a whole file's
// completion. No two downloads may hold one partial file, no byte may be lost that the user did not
// delete, a download that wrote a partial file resumes that file when offered again, whatever
// folder is set, and a file finished in either folder is complete when asked for again.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "peers/PeerMessenger.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzStore.h"
#include "transfers/DiskSpace.h"
#include "transfers/TransferQueueManager.h"

namespace {

constexpr qint64 kSize = 64;
constexpr size_t kMaxOperations = 64;
const char* const kUsers[] = {"alice", "bob"};
const char* const kNames[] = {"a.mkv", "b.mkv"};

QTemporaryDir* s_home = nullptr;

void Setup()
{
    TestSupport::StartFuzzStore("fuzz_partial_files");
    new PeerMessenger;
    new SharedFoldersManager(nullptr);
    new TransferQueueManager;
    DiskSpace::SetProbe([](const QString&) { return qint64(1) << 40; });
    s_home = new QTemporaryDir;
}

QString Folder(int i_index)
{
    return s_home->path() + QStringLiteral("/Downloads%1").arg(i_index);
}

ItemPtr EntryOf(const QString& i_user, const QString& i_name)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    const ItemPtr l_name = d["file_name"]->HasItem(Value(i_name));
    if (l_user.IsNull() || l_name.IsNull())
        return ItemPtr();
    return l_user.GetItems("download_entry").Connected(l_name);
}

QString OwnPartial(ItemPtr i_download)
{
    return i_download["download_folder"].AsString().replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool IsComplete(ItemPtr i_download)
{
    return i_download["download_entry_status"].AsString() == QLatin1String("complete");
}

// As the client quitting and starting again: the store saved, emptied and loaded from the file.
void Restart()
{
    QCoreApplication::processEvents();
    const QString l_file = s_home->filePath(QStringLiteral(".Quillfen"));
    dataSaver->Save(l_file);
    d.RemoveAllItems();
    dataSaver->Load(l_file);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static const bool s_ready = (Setup(), true);
    (void)s_ready;
    QDir(Folder(0)).removeRecursively();
    QDir(Folder(1)).removeRecursively();
    int l_folder = 0;
    Settings::Write(SettingKey::DownloadFolder, Value(Folder(0)));
    QHash<QString, qint64> l_files;
    QHash<QString, QString> l_written;
    QSet<QString> l_finished;
    quint32 l_request = 1;

    for (size_t l_index = 0; l_index < i_size && l_index < kMaxOperations; ++l_index) {
        const uint8_t l_byte = ip_data[l_index];
        const QString l_user = QString::fromLatin1(kUsers[(l_byte >> 3) & 1]);
        const QString l_name = QString::fromLatin1(kNames[(l_byte >> 4) & 1]);
        const QString l_key = l_user + QLatin1Char('/') + l_name;
        const ItemPtr l_entry = EntryOf(l_user, l_name);
        switch (l_byte & 7) {
        case 0:
            // Finished in either folder, the file is there: nothing to fetch.
            if (l_entry.IsNull() &&
                !IsComplete(
                    transferQueueManager->AddDownload(l_user, l_name.toStdString(), "video", kSize, false, 0)) &&
                l_finished.contains(l_key))
                std::abort();
            break;
        case 1:
        case 2:
            if (l_entry.IsNotNull()) {
                const bool l_delete = (l_byte & 7) == 2;
                const QString l_own = OwnPartial(l_entry);
                transferQueueManager->RemoveDownload(l_entry, l_delete);
                if (l_delete && !l_own.isEmpty())
                    l_files.remove(l_own);
                l_written.remove(l_key);
            }
            break;
        case 3:
            if ((l_byte & 0x80) != 0) {
                Restart();
                break;
            }
            l_folder = 1 - l_folder;
            Settings::Write(SettingKey::DownloadFolder, Value(Folder(l_folder)));
            break;
        default:
            if (l_entry.IsNull() || IsComplete(l_entry))
                break;
            {
                MemStream l_offer;
                l_offer.Write(quint32(1));
                l_offer.Write(l_request++);
                l_offer.Write(("video\\" + l_name).toStdString());
                l_offer.Write(qint64(kSize));
                peerMessenger->HandleNegotiationMessage(l_user, 40, l_offer);
            }
            const QString l_own = OwnPartial(l_entry);
            const QString l_earlier = l_written.value(l_key);
            if (!l_earlier.isEmpty() && l_own != l_earlier)
                std::abort();
            if (!l_own.isEmpty() && l_files.value(l_own) < kSize) {
                QDir().mkpath(QFileInfo(l_own).absolutePath());
                QFile l_file(l_own);
                if (!l_file.open(QIODevice::WriteOnly | QIODevice::Append))
                    std::abort();
                l_file.write(QByteArray(int(qMin<qint64>(kSize - l_file.size(), 1 + 16 * ((l_byte >> 5) & 3))), 'x'));
                l_files[l_own] = l_file.size();
                l_written[l_key] = l_own;
            }
            // The peer connects for a download whose partial file holds every byte: it completes at
            // once, into a new file of the folder set now.
            if (!l_own.isEmpty() && l_files.value(l_own) == kSize && (l_byte & 0x80) != 0) {
                const QString l_complete = Folder(l_folder) + QStringLiteral("/complete/video/");
                const int l_before = QDir(l_complete).entryList(QDir::Files).size();
                transferQueueManager->OnFileConnection(l_user, new QTcpSocket, l_entry["remote_transfer_req"].AsUInt());
                if (!IsComplete(l_entry) || QDir(l_complete).entryList(QDir::Files).size() != l_before + 1)
                    std::abort();
                l_files.remove(l_own);
                l_written.remove(l_key);
                l_finished.insert(l_key);
            }
            break;
        }
        for (const ItemPtr& l_record : d["download_folder"]->GetItems()) {
            if (l_record.GetItems("download_entry").Size() > 1)
                std::abort();
        }
        for (auto l_file = l_files.cbegin(); l_file != l_files.cend(); ++l_file) {
            if (QFileInfo(l_file.key()).size() != l_file.value())
                std::abort();
        }
    }
    // Each input starts as the last did: no downloads, messages or what they left behind.
    for (const ItemPtr& l_download : g("download_entry"))
        transferQueueManager->RemoveDownload(l_download, true);
    g("unsent_message").Remove();
    d.RemoveDisconnectedItems();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
