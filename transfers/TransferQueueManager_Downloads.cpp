// The download side of TransferQueueManager: the queue of wanted files, the peers' answers about
// them, their places on disk and their completion.
#include "transfers/TransferQueueManager.h"

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/base/GeneralFunctions.h"
#include "store/Log.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "transfers/DiskSpace.h"
#include "transfers/DownloadCompletion.h"
#include "transfers/DownloadThread.h"
#include "transfers/FinishedFileMove.h"
#include "transfers/TransferDateTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <initializer_list>
#include <vector>

namespace {

constexpr char kQueued[] = "queued";
constexpr char kDownloading[] = "downloading";
constexpr char kComplete[] = "complete";
constexpr char kAborted[] = "aborted";
constexpr char kDenied[] = "denied";
constexpr char kLocalError[] = "local error";

constexpr quint32 kPlaceInLineRequestCode = 51;
constexpr int kFirstPlaceInLineDelaySeconds = 10;
constexpr int kRequeuePlaceInLineDelaySeconds = 30;
// A deeper level only repeats the first remote component; this bounds the path it builds.
constexpr int kMaxSubfolderSaveLevel = 99;

std::string RemotePath(ItemPtr i_download)
{
    return i_download["remote_folder"].AsStdString() + "\\" + i_download["file_name"].AsStdString();
}

QString StatusOf(ItemPtr i_download)
{
    return i_download["download_entry_status"].AsString();
}

int SubfolderSaveLevel(ItemPtr i_download)
{
    return qBound(0, i_download["subfolder_save_level"].AsInt(), kMaxSubfolderSaveLevel);
}

// The last level + 1 components of the remote folder, outermost first; none for an empty folder.
// A folder with fewer components repeats its first one, as taking the parent of one component gives
// that component again.
std::vector<std::string> RelativeComponents(const std::string& i_remoteFolder, int i_level)
{
    std::vector<std::string> l_components;
    if (i_remoteFolder.empty())
        return l_components;
    std::string l_rest = i_remoteFolder;
    for (int l_index = 0; l_index <= i_level; ++l_index) {
        l_components.insert(l_components.begin(), GetFileName(l_rest));
        l_rest = GetParentFolder(l_rest);
    }
    return l_components;
}

// A name a peer chose may become one folder or file below ours, nothing else.
bool IsPlainName(const std::string& i_name)
{
    if (i_name.empty() || i_name == "." || i_name == "..")
        return false;
    for (const char l_byte : i_name) {
        const auto l_unsigned = static_cast<unsigned char>(l_byte);
        if (l_unsigned < 0x20 || l_unsigned == 0x7f || l_byte == '/' || l_byte == '\\')
            return false;
    }
    return true;
}

bool AreNamesPlain(const std::string& i_fileName, const std::string& i_remoteFolder, int i_level)
{
    if (!IsPlainName(i_fileName))
        return false;
    for (const std::string& l_component : RelativeComponents(i_remoteFolder, i_level)) {
        if (!IsPlainName(l_component))
            return false;
    }
    return true;
}

QString DiskForm(QString i_storePath)
{
    return i_storePath.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString DownloadFolderStoreForm()
{
    return Settings::Read(SettingKey::DownloadFolder).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString SubfolderName(bool i_complete)
{
    return i_complete ? QStringLiteral("complete") : QStringLiteral("downloading");
}

// Who the download is: the user, the remote path and the size.
QByteArray LeftPartialFileKey(ItemPtr i_download)
{
    const std::string l_remotePath = RemotePath(i_download);
    return i_download["user"].AsString().toUtf8() + '\0' +
           QByteArray(l_remotePath.data(), static_cast<int>(l_remotePath.size())) + '\0' +
           QByteArray::number(i_download["file_size"].AsInt64());
}

}

// ---- Places on disk ------------------------------------------------------------------------------

QString TransferQueueManager::RelativeComponentChain(ItemPtr i_download) const
{
    QString l_chain;
    for (const std::string& l_component :
         RelativeComponents(i_download["remote_folder"].AsStdString(), SubfolderSaveLevel(i_download)))
        l_chain += QLatin1Char('\\') + ToQString(l_component);
    return l_chain;
}

QString TransferQueueManager::GetDownloadRelativeDownloadFolder(ItemPtr i_download) const
{
    return RelativeComponentChain(i_download).mid(1);
}

QString TransferQueueManager::GetDownloadTargetFolder(ItemPtr i_download, bool i_complete) const
{
    return TargetFolderIn(i_download, DownloadFolderStoreForm(), i_complete);
}

QString TransferQueueManager::TargetFolderIn(ItemPtr i_download, const QString& i_downloadFolder, bool i_complete) const
{
    const QString l_folder = i_downloadFolder + QLatin1Char('\\') + SubfolderName(i_complete);
    if (i_download.IsConnected("single_download") &&
        Settings::IsYes(SettingKey::DontCreateSubfoldersForSingleDownloads))
        return l_folder;
    return l_folder + RelativeComponentChain(i_download);
}

QStringList TransferQueueManager::KnownDownloadFolders() const
{
    QStringList l_folders{DownloadFolderStoreForm()};
    for (const QString& l_folder : m_kept.Folders()) {
        if (l_folder != l_folders.first())
            l_folders.push_back(l_folder);
    }
    return l_folders;
}

void TransferQueueManager::NoteDownloadFolderInUse()
{
    if (!Settings::Read(SettingKey::DownloadFolder).isEmpty())
        m_kept.NoteFolder(DownloadFolderStoreForm());
}

void TransferQueueManager::ScheduleKeptSave()
{
    if (m_keptSaveScheduled)
        return;
    m_keptSaveScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_keptSaveScheduled = false;
        m_kept.SaveIfChanged();
    });
}

QString TransferQueueManager::GetDownloadTargetPath(ItemPtr i_download, bool i_complete) const
{
    if (!i_complete)
        return HasPartialFileOfItsOwn(i_download) ? i_download["download_folder"].AsString()
                                                  : DefaultPartialPath(i_download);
    return GetDownloadTargetFolder(i_download, true) + QLatin1Char('\\') + i_download["file_name"].AsString();
}

// ---- Partial files of their own ----------------------------------------------------------------
// Entries whose file name and last folders agree would share one partial file, and one would resume
// from the other's bytes. So each entry records the partial file written for it (store form) in its
// download_folder, which is saved with the entry: the rule's own path when that is free, else a
// numbered name beside it.

QString TransferQueueManager::OwnPartialRoot(ItemPtr i_download) const
{
    const ItemPtr l_record = i_download["download_folder"];
    if (l_record.IsNull() || l_record.GetItems("download_entry").Size() != 1)
        return QString();
    // Only a plain name in the folder the rules give below a download folder written in: a name that
    // leaves the folder is nobody's. In an earlier folder the file must still be there; a name
    // claimed there but never written is given up for one in the current folder.
    const QString l_path = l_record.AsString();
    const QStringList l_roots = KnownDownloadFolders();
    for (int l_index = 0; l_index < l_roots.size(); ++l_index) {
        const QString l_folder = TargetFolderIn(i_download, l_roots[l_index], false) + QLatin1Char('\\');
        if (!l_path.startsWith(l_folder) || !IsPlainName(l_path.mid(l_folder.size()).toStdString()))
            continue;
        if (l_index == 0 || QFileInfo(DiskForm(l_path)).isFile())
            return l_roots[l_index];
    }
    return QString();
}

bool TransferQueueManager::ClaimPartialFile(ItemPtr i_download, bool i_mayTakeExistingFile)
{
    if (HasPartialFileOfItsOwn(i_download))
        return true;
    // A partial file the download no longer holds stays noted for it: it resumes it if it comes back.
    const ItemPtr l_record = i_download["download_folder"];
    if (l_record.IsNotNull() && l_record.GetItems("download_entry").Size() == 1)
        RememberPartialFile(i_download, l_record.AsString());
    i_download.Disconnect(std::string("download_folder"));
    QString l_rulePath;
    if (!GetConfinedDownloadPath(i_download, false, l_rulePath))
        return false;
    if (ClaimLeftPartialFile(i_download))
        return true;
    const QString l_folder = GetDownloadTargetFolder(i_download, false);
    const QString l_name = i_download["file_name"].AsString();
    for (int l_number = 0; l_number <= DownloadCompletion::kMaxNumberedNames; ++l_number) {
        const QString l_candidate = l_folder + QLatin1Char('\\') +
                                    (l_number == 0 ? l_name : DownloadCompletion::NumberedName(l_name, l_number));
        const ItemPtr l_holder = d["download_folder"]->HasItem(Value(l_candidate));
        if (l_holder.IsNotNull() && !l_holder.GetItems("download_entry").Empty())
            continue;
        // A file nobody claims was written for a download that is gone, or for nobody we know.
        if (QFileInfo::exists(DiskForm(l_candidate)) && !(l_number == 0 && i_mayTakeExistingFile))
            continue;
        i_download += d["download_folder"]->GetItem(Value(l_candidate));
        NoteDownloadFolderInUse();
        if (l_number != 0)
            Log(kLogArea, 1,
                QStringLiteral("The partial file of %1 from %2 is %3: its usual name belongs to another download")
                    .arg(ToQString(RemotePath(i_download)), i_download["user"].AsString(), DiskForm(l_candidate)),
                i_download["user"]);
        return true;
    }
    return false;
}

void TransferQueueManager::RememberLeftPartialFile(ItemPtr i_download)
{
    if (HasPartialFileOfItsOwn(i_download))
        RememberPartialFile(i_download, i_download["download_folder"].AsString());
}

void TransferQueueManager::RememberPartialFile(ItemPtr i_download, const QString& i_path)
{
    const QFileInfo l_file(DiskForm(i_path));
    if (!l_file.isFile())
        return;
    m_kept.Remember(LeftPartialFileKey(i_download), {i_path, l_file.size(), l_file.lastModified().toMSecsSinceEpoch()});
    ScheduleKeptSave();
}

bool TransferQueueManager::ClaimLeftPartialFile(ItemPtr i_download)
{
    const QByteArray l_key = LeftPartialFileKey(i_download);
    // Only in the folder the rules give below a download folder written in, under a name nobody
    // holds, with no byte changed since and no more bytes than the download has: anything else may
    // be someone else's file, and its note goes.
    const QStringList l_roots = KnownDownloadFolders();
    QString l_claimed;
    for (const KeptPartialFiles::File& l_left : m_kept.FilesOf(l_key)) {
        bool l_inKnownFolder = false;
        for (const QString& l_root : l_roots) {
            const QString l_folder = TargetFolderIn(i_download, l_root, false) + QLatin1Char('\\');
            l_inKnownFolder = l_inKnownFolder || (l_left.m_path.startsWith(l_folder) &&
                                                  IsPlainName(l_left.m_path.mid(l_folder.size()).toStdString()));
        }
        if (!l_inKnownFolder || !l_claimed.isEmpty())
            continue;
        m_kept.Forget(l_key, l_left.m_path);
        ScheduleKeptSave();
        const ItemPtr l_holder = d["download_folder"]->HasItem(Value(l_left.m_path));
        if (l_holder.IsNotNull() && !l_holder.GetItems("download_entry").Empty())
            continue;
        const QFileInfo l_file(DiskForm(l_left.m_path));
        if (l_file.isFile() && l_file.size() == l_left.m_length &&
            l_file.lastModified().toMSecsSinceEpoch() == l_left.m_modifiedMs &&
            l_left.m_length <= i_download["file_size"].AsInt64())
            l_claimed = l_left.m_path;
    }
    if (l_claimed.isEmpty())
        return false;
    i_download += d["download_folder"]->GetItem(Value(l_claimed));
    Log(kLogArea, 1,
        QStringLiteral("Resuming %1 from %2 in %3, the partial file left there earlier")
            .arg(ToQString(RemotePath(i_download)), i_download["user"].AsString(), DiskForm(l_claimed)),
        i_download["user"]);
    return true;
}

void TransferQueueManager::ClaimLoadedPartialFiles()
{
    // Saved without their partial file named: one takes the file at the rule's path only when no other
    // download could have written it.
    std::vector<ItemPtr> l_unclaimed;
    QHash<QString, int> l_rulePathUses;
    const ItemSet l_downloads = g("download_entry");
    for (const ItemPtr& l_download : l_downloads.SortNumericBy("download_order", true)) {
        if (StatusOf(l_download) == QLatin1String(kComplete) || HasPartialFileOfItsOwn(l_download))
            continue;
        l_unclaimed.push_back(l_download);
        ++l_rulePathUses[DefaultPartialPath(l_download)];
    }
    // One that names a partial file elsewhere, written or not, was never this file's writer.
    for (const ItemPtr& l_download : l_unclaimed)
        ClaimPartialFile(l_download, l_download["download_folder"].IsNull() &&
                                         l_rulePathUses.value(DefaultPartialPath(l_download)) == 1);
}

QString TransferQueueManager::DefaultPartialPath(ItemPtr i_download) const
{
    return GetDownloadTargetFolder(i_download, false) + QLatin1Char('\\') + i_download["file_name"].AsString();
}

bool TransferQueueManager::GetConfinedDownloadPath(ItemPtr i_download, bool i_complete, QString& o_path) const
{
    const std::string l_fileName = i_download["file_name"].AsStdString();
    const std::string l_remoteFolder = i_download["remote_folder"].AsStdString();
    // A partial file of its own stays where it was written, in this download folder or an earlier one.
    const QString l_ownRoot = i_complete ? QString() : OwnPartialRoot(i_download);
    const QString l_root = QDir::cleanPath(DiskForm((l_ownRoot.isEmpty() ? DownloadFolderStoreForm() : l_ownRoot) +
                                                    QLatin1Char('\\') + SubfolderName(i_complete)));
    const QString l_path = QDir::cleanPath(DiskForm(GetDownloadTargetPath(i_download, i_complete)));
    // Without a download folder the places would hang from the file system's root.
    if (Settings::Read(SettingKey::DownloadFolder).isEmpty() ||
        !AreNamesPlain(l_fileName, l_remoteFolder, SubfolderSaveLevel(i_download)) ||
        !l_path.startsWith(l_root + QLatin1Char('/'))) {
        Log(kLogArea, 1,
            QStringLiteral("Refusing the download of %1: its name would lead out of the download folder")
                .arg(ToQString(RemotePath(i_download))),
            i_download["user"]);
        return false;
    }
    o_path = l_path;
    return true;
}

bool TransferQueueManager::HasRefusedNames(ItemPtr i_download) const
{
    return !AreNamesPlain(i_download["file_name"].AsStdString(), i_download["remote_folder"].AsStdString(),
                          SubfolderSaveLevel(i_download));
}

bool TransferQueueManager::DoesDownloadItemCompleteFilenameExist(ItemPtr i_download) const
{
    QString l_path;
    if (!GetConfinedDownloadPath(i_download, true, l_path))
        return false;
    return IsCompleteInAnyFolder(i_download);
}

bool TransferQueueManager::IsCompleteInAnyFolder(ItemPtr i_download) const
{
    // Another file under the same name is not this download. A file finished in an earlier download
    // folder is as much there as one in the current folder.
    for (const QString& l_root : KnownDownloadFolders()) {
        const QFileInfo l_file(DiskForm(TargetFolderIn(i_download, l_root, true) + QLatin1Char('\\') +
                                        i_download["file_name"].AsString()));
        if (l_file.isFile() && l_file.size() == i_download["file_size"].AsInt64())
            return true;
    }
    return false;
}

bool TransferQueueManager::HasExcludedDownloadExtension(QString i_fileName) const
{
    for (const ItemPtr& l_extension : g("excluded_download_extension")) {
        if (i_fileName.endsWith(l_extension.AsString(), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

qint64 TransferQueueManager::BytesToCome(ItemPtr i_download, const QString& i_partial) const
{
    const qint64 l_total = i_download["file_size"].AsInt64();
    const qint64 l_partial = QFileInfo(i_partial).isFile() ? QFileInfo(i_partial).size() : 0;
    // A partial file longer than the download is set aside, and the download starts again at 0.
    return l_partial <= l_total ? l_total - l_partial : l_total;
}

bool TransferQueueManager::HasDiskRoomFor(ItemPtr i_download, const QString& i_partial) const
{
    const qint64 l_toCome = BytesToCome(i_download, i_partial);
    if (DiskSpace::HasRoomFor(i_partial, l_toCome))
        return true;
    Log(kLogArea, 1,
        QStringLiteral("Not enough disk space for %1 from %2: %3 bytes to come, %4 bytes free, %5 kept free")
            .arg(ToQString(RemotePath(i_download)), i_download["user"].AsString())
            .arg(l_toCome)
            .arg(DiskSpace::FreeBytes(i_partial))
            .arg(DiskSpace::kReserveBytes),
        i_download["user"]);
    return false;
}

bool TransferQueueManager::DiskRoomOf(ItemPtr i_download, qint64& o_toCome, qint64& o_free, QString& o_folder) const
{
    QString l_partial;
    if (!GetConfinedDownloadPath(i_download, false, l_partial))
        return false;
    o_toCome = BytesToCome(i_download, l_partial);
    o_free = DiskSpace::FreeBytes(l_partial);
    o_folder = QFileInfo(l_partial).absolutePath();
    return true;
}

bool TransferQueueManager::CanStartDownload(ItemPtr i_download) const
{
    QString l_partial;
    if (StatusOf(i_download) == QLatin1String(kDownloading) || !GetConfinedDownloadPath(i_download, false, l_partial))
        return false;
    const ItemPtr l_downloading = d["download_entry_status"]->HasItem(Value(kDownloading));
    for (const ItemPtr& l_other : l_downloading.GetItems("download_entry")) {
        QString l_otherPartial;
        if (l_other != i_download && GetConfinedDownloadPath(l_other, false, l_otherPartial) &&
            l_otherPartial == l_partial)
            return false;
    }
    return true;
}

// ---- The queue ---------------------------------------------------------------------------------

void TransferQueueManager::SetUserTime(ItemPtr i_user, const char* ip_type, const QDateTime& i_time)
{
    i_user += d[ip_type]->GetItem(Value(TransferDateTime::ToText(i_time)));
}

ItemPtr TransferQueueManager::GetDownloadEntry(QString i_user, std::string i_fileName, std::string i_remoteFolder) const
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    const ItemPtr l_fileName = d["file_name"]->HasItem(Value(i_fileName));
    const ItemPtr l_remoteFolder = d["remote_folder"]->HasItem(Value(i_remoteFolder));
    if (l_user.IsNull() || l_fileName.IsNull() || l_remoteFolder.IsNull())
        return ItemPtr();
    return l_user.GetItems("download_entry").Connected(l_fileName).Connected(l_remoteFolder);
}

ItemPtr TransferQueueManager::NewDownloadEntry(const QString& i_user, const std::string& i_fileName,
                                               const std::string& i_remoteFolder, qint64 i_size, bool i_singleDownload,
                                               int i_subfolderSaveLevel)
{
    const ItemPtr l_download = d["download_entry"]->NewItem();
    l_download += d["user"]->GetItem(Value(i_user));
    l_download += d["file_name"]->GetItem(Value(i_fileName));
    l_download += d["remote_folder"]->GetItem(Value(i_remoteFolder));
    l_download += d["file_size"]->GetItem(Value(static_cast<long long>(i_size)));
    l_download += d["subfolder_save_level"]->GetItem(Value(i_subfolderSaveLevel));
    if (i_singleDownload)
        l_download.NewItem("single_download");
    const ItemPtr l_order = Settings::ValueItem(SettingKey::TransferOrderCounter);
    l_download += d["download_order"]->GetItem(Value(static_cast<long long>(l_order.AsInt64())));
    Settings::Write(SettingKey::TransferOrderCounter, Value(static_cast<long long>(l_order.AsInt64() + 1)));
    ClaimPartialFile(l_download, false);
    if (gp_server)
        gp_server->TrackUser(i_user);
    return l_download;
}

ItemPtr TransferQueueManager::AddDownload(QString i_user, std::string i_fileName, std::string i_remoteFolder,
                                          qint64 i_size, bool i_singleDownload, int i_subfolderSaveLevel)
{
    const ItemPtr l_existing = GetDownloadEntry(i_user, i_fileName, i_remoteFolder);
    if (l_existing.IsNotNull())
        return l_existing;
    if (!AreNamesPlain(i_fileName, i_remoteFolder, qBound(0, i_subfolderSaveLevel, kMaxSubfolderSaveLevel))) {
        Log(kLogArea, 1,
            QStringLiteral("Refusing the download of %1 from %2: its name would lead out of the download folder")
                .arg(ToQString(i_remoteFolder + "\\" + i_fileName), i_user));
        return ItemPtr();
    }

    const ItemPtr l_download =
        NewDownloadEntry(i_user, i_fileName, i_remoteFolder, i_size, i_singleDownload, i_subfolderSaveLevel);
    if (DoesDownloadItemCompleteFilenameExist(l_download)) {
        SetDownloadEntryStatus(l_download, QString::fromLatin1(kComplete));
        return l_download;
    }
    SetDownloadEntryStatus(l_download, QString::fromLatin1(kQueued));
    const ItemPtr l_user = l_download["user"];
    if (l_user.IsConnected("is_online") && peerMessenger)
        peerMessenger->QueueDownload(i_user, RemotePath(l_download));
    SetUserTime(l_user, "next_place_in_line_request_time", Now().addSecs(kFirstPlaceInLineDelaySeconds));
    return l_download;
}

void TransferQueueManager::SetDownloadEntryStatus(ItemPtr i_download, QString i_status, QString i_localReason)
{
    const bool l_wasActive =
        i_download["download_entry_status"].IsNotNull() && i_download["download_entry_status"].IsConnected("is_active");
    // In place before the status, so that whoever follows the status reads the reason with it.
    i_download.Disconnect(std::string("local_error_reason"));
    // A download that runs or has arrived was not refused in the end.
    if (i_status == QLatin1String(kDownloading) || i_status == QLatin1String(kComplete))
        i_download.Disconnect(std::string("denial_reason"));
    if (!i_localReason.isEmpty())
        i_download += d["local_error_reason"]->GetItem(Value(i_localReason));
    const ItemPtr l_status = d["download_entry_status"]->GetItem(Value(i_status));
    i_download += l_status;
    i_download += d["last_status_change_time"]->GetItem(Value(TransferDateTime::ToText(Now())));
    if (!l_wasActive || l_status.IsConnected("is_active"))
        return;
    TearDownDownload(i_download);
    SetUserTime(i_download["user"], "last_queue_request_time", Now());
}

// The worker, the local file, the socket and the runtime records of a running download, in that
// order.
void TransferQueueManager::TearDownDownload(ItemPtr i_download)
{
    // A copy of the finished file still running stops; its result finds no download.
    const ItemPtr l_move = i_download["finished_file_move"];
    if (l_move.IsNotNull()) {
        if (FinishedFileMove* const lp_move = l_move.AsPtr<FinishedFileMove>())
            lp_move->Cancel();
        l_move.Remove();
    }
    ReleaseTransferRecords<DownloadThread>(i_download, "download", "write_position");
}

void TransferQueueManager::RequeueDownload(ItemPtr i_download)
{
    const ItemPtr l_status = i_download["download_entry_status"];
    if (l_status.AsStdString() == kComplete || (l_status.IsNotNull() && l_status.IsConnected("is_active")))
        return;
    if (HasRefusedNames(i_download)) {
        RefuseDownload(i_download);
        return;
    }
    if (DoesDownloadItemCompleteFilenameExist(i_download)) {
        SetDownloadEntryStatus(i_download, QString::fromLatin1(kComplete));
        return;
    }
    const QString l_user = i_download["user"].AsString();
    if (peerMessenger)
        peerMessenger->QueueDownload(l_user, RemotePath(i_download));
    SetDownloadEntryStatus(i_download, QString::fromLatin1(kQueued));
    Log(kLogArea, 2, QStringLiteral("Queueing %1").arg(i_download["file_name"].AsString()), i_download["user"]);
}

void TransferQueueManager::RefuseDownload(ItemPtr i_download)
{
    Log(kLogArea, 1,
        QStringLiteral("Not asking for %1 from %2: its name would lead out of the download folder")
            .arg(ToQString(RemotePath(i_download)), i_download["user"].AsString()),
        i_download["user"]);
    if (StatusOf(i_download) != QLatin1String(kLocalError))
        SetDownloadEntryStatus(i_download, QString::fromLatin1(kLocalError), QString::fromLatin1(kRefusedNameReason));
}

void TransferQueueManager::RequeueUserDownloads(ItemPtr i_user)
{
    const ItemSet l_downloads = i_user.GetItems("download_entry");
    if (l_downloads.Empty())
        return;
    Log(kLogArea, 1, QStringLiteral("Requeueing downloads from user %1").arg(i_user.AsString()), i_user);
    for (const ItemPtr& l_download : l_downloads.SortNumericBy("download_order", true)) {
        const std::string l_status = l_download["download_entry_status"].AsStdString();
        // A download that could never be written is not asked for again; the user sees why.
        if (HasRefusedNames(l_download)) {
            if (l_status != kLocalError)
                RefuseDownload(l_download);
        } else if (l_status != kComplete && l_status != kDenied) {
            RequeueDownload(l_download);
        }
    }
    SetUserTime(i_user, "last_queue_request_time", Now());
    SetUserTime(i_user, "next_place_in_line_request_time", Now().addSecs(kRequeuePlaceInLineDelaySeconds));
}

void TransferQueueManager::OnUserOnline(ItemPtr i_user)
{
    Log(kLogArea, 1, QStringLiteral("User %1 went online").arg(i_user.AsString()), i_user);
    RequeueUserDownloads(i_user);
    StartNewUploads();
}

void TransferQueueManager::QueueDownloadIfUserOnline(ItemPtr i_download)
{
    const ItemPtr l_user = i_download["user"];
    const QString l_path = ToQString(RemotePath(i_download));
    if (StatusOf(i_download) == QLatin1String(kLocalError)) {
        Log(kLogArea, 1, QStringLiteral("Download status %1, not re-queueing %2").arg(StatusOf(i_download), l_path),
            l_user);
    } else if (l_user.IsConnected("is_online")) {
        Log(kLogArea, 1,
            QStringLiteral("User %1 appears to still be online, re-queueing %2").arg(l_user.AsString(), l_path),
            l_user);
        if (peerMessenger)
            peerMessenger->QueueDownload(l_user.AsString(), RemotePath(i_download));
    } else {
        Log(kLogArea, 1, QStringLiteral("User %1 offline, not re-queueing %2").arg(l_user.AsString(), l_path), l_user);
    }
}

void TransferQueueManager::RequestDownloadPlaceInLine(ItemPtr i_download)
{
    // Unlike the queue request, this one carries the path as text, re-encoded as UTF-8.
    const QString l_path =
        i_download["remote_folder"].AsString() + QLatin1Char('\\') + i_download["file_name"].AsString();
    MemStream l_message;
    if (!l_message.Write(kPlaceInLineRequestCode) || !l_message.Write(l_path))
        return;
    const ItemPtr l_user = i_download["user"];
    Log(kLogArea, 1,
        QStringLiteral("Requesting place in line for download of %1 from %2")
            .arg(i_download["file_name"].AsString(), l_user.AsString()),
        l_user);
    if (peerMessenger)
        peerMessenger->SendMessage(l_user.AsString(), l_message);
}

void TransferQueueManager::OfferWaitingForRoom(ItemPtr i_user)
{
    const ItemPtr l_reason = d["denial_reason"]->HasItem(Value(kQueueFullDenial));
    if (l_reason.IsNull() || !i_user.IsConnected("is_online"))
        return;
    const ItemSet l_waiting = l_reason.GetItems("download_entry")
                                  .Connected(i_user)
                                  .Connected(d["download_entry_status"]->HasItem(Value(kQueued)));
    if (l_waiting.Empty())
        return;
    const ItemPtr l_oldest = l_waiting.SortNumericBy("download_order", true).front();
    // Asked once: a second refusal leaves it waiting for the next place.
    l_oldest.Disconnect(l_reason);
    Log(kLogArea, 2, QStringLiteral("Offering %1 again").arg(l_oldest["file_name"].AsString()), i_user);
    if (peerMessenger)
        peerMessenger->QueueDownload(i_user.AsString(), RemotePath(l_oldest));
}

bool TransferQueueManager::IsActivelyDownloadingFromUser(QString i_user) const
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    return l_user.IsNotNull() &&
           !l_user.GetItems("download_entry").Connected("download_entry_status", Value(kDownloading)).Empty();
}

int TransferQueueManager::ActiveDownloadCount() const
{
    int l_count = 0;
    for (const ItemPtr& l_status : g("download_entry_status")) {
        if (l_status.IsConnected("is_active"))
            l_count += static_cast<int>(l_status.GetItems("download_entry").Size());
    }
    return l_count;
}

bool TransferQueueManager::CanAcceptUserInitiatedUploadsFrom(QString i_user) const
{
    const ItemPtr l_inUserList = d["user"]->HasItem(Value(i_user))["in_user_list"];
    if (l_inUserList.IsNull())
        return false;
    if (Settings::IsYes(SettingKey::AcceptUserlistUploads))
        return true;
    for (const ItemPtr& l_group : l_inUserList.GetItems("user_list_group")) {
        if (l_group.IsConnected("accept_uploads"))
            return true;
    }
    return false;
}

void TransferQueueManager::RemoveDownload(ItemPtr i_download, bool i_deletePartialFile)
{
    TearDownDownload(i_download);
    // Once the worker is gone, the partial file is as the download leaves it.
    if (i_deletePartialFile && HasPartialFileOfItsOwn(i_download)) {
        const QString l_path = DiskForm(i_download["download_folder"].AsString());
        if (QFileInfo(l_path).isFile() && !QFile::remove(l_path))
            Log(kLogArea, 1, QStringLiteral("Could not delete the partial file %1").arg(l_path), i_download["user"]);
    } else {
        RememberLeftPartialFile(i_download);
    }
    i_download.Remove();
}

qint64 TransferQueueManager::DownloadedBytesOf(ItemPtr i_download) const
{
    if (const qint64* const lp_position = i_download["write_position"].AsPtr<qint64>())
        return *lp_position;
    if (StatusOf(i_download) == QLatin1String(kComplete) || !HasPartialFileOfItsOwn(i_download))
        return 0;
    const QFileInfo l_partial(DiskForm(i_download["download_folder"].AsString()));
    return l_partial.isFile() ? l_partial.size() : 0;
}

QString TransferQueueManager::PartialFilesFolder() const
{
    return QDir::cleanPath(DiskForm(DownloadFolderStoreForm() + QLatin1Char('\\') + SubfolderName(false)));
}

// ---- Peer messages -----------------------------------------------------------------------------

void TransferQueueManager::OnDownloadPlaceInLine(QString i_user, std::string i_file, int i_place)
{
    const ItemPtr l_download = GetDownloadEntry(i_user, GetFileName(i_file), GetFolder(i_file));
    if (l_download.IsNull())
        return;
    // The same place told again after a status change emptied the column is news to whoever shows
    // it: connected anew, it is announced again.
    l_download.Disconnect(std::string("place_in_line"));
    l_download += d["place_in_line"]->GetItem(Value(i_place));
}

void TransferQueueManager::OnUploadDeniedNotification(QString i_user, std::string i_file, QString i_reason)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    Log(kLogArea, 1,
        QStringLiteral("Received peer notification from %1 that upload of %2 was denied, reason: %3")
            .arg(i_user, ToQString(i_file), i_reason),
        l_user);
    const ItemPtr l_download = GetDownloadEntry(i_user, GetFileName(i_file), GetFolder(i_file));
    if (l_download.IsNull()) {
        Log(kLogArea, 2, QStringLiteral("Download not found."), l_user);
        return;
    }
    // A file we already have stays ours, whatever the peer thinks of it now.
    if (StatusOf(l_download) == QLatin1String(kComplete) || l_download["finished_file_move"].IsNotNull()) {
        Log(kLogArea, 2, QStringLiteral("Download found, already complete."), l_user);
        return;
    }
    d["denial_reason"]->GetItem(Value(i_reason)) += l_download;
    // The peer's queue for us is full: the file waits in ours, and is offered again as earlier ones
    // finish.
    if (i_reason == QLatin1String(kQueueFullDenial)) {
        Log(kLogArea, 2, QStringLiteral("Download found, waiting for room in the user's queue."), l_user);
        SetDownloadEntryStatus(l_download, QString::fromLatin1(kQueued));
        return;
    }
    Log(kLogArea, 2, QStringLiteral("Download found, marking as denied."), l_user);
    SetDownloadEntryStatus(l_download, QString::fromLatin1(kDenied));
}

void TransferQueueManager::OnUploadFailedNotification(QString i_user, std::string i_file)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    Log(kLogArea, 1,
        QStringLiteral("Received peer notification from %1 that upload of %2 failed").arg(i_user, ToQString(i_file)),
        l_user);
    const ItemPtr l_download = GetDownloadEntry(i_user, GetFileName(i_file), GetFolder(i_file));
    if (l_download.IsNull()) {
        Log(kLogArea, 2, QStringLiteral("Download not found."), l_user);
        return;
    }
    Log(kLogArea, 2, QStringLiteral("Download found!"), l_user);
    QueueDownloadIfUserOnline(l_download);
    SetUserTime(l_download["user"], "last_queue_request_time", Now());
}

void TransferQueueManager::OnQueueDownloadRequested(QString i_user, std::string i_fileName, qint64 i_fileSize)
{
    if (CanAcceptUserInitiatedUploadsFrom(i_user))
        AddDownload(i_user, GetFileName(i_fileName), GetFolder(i_fileName), i_fileSize, false, 0);
}

void TransferQueueManager::OnFileTransferRequest(QString i_user, int i_direction, uint i_req, std::string i_file,
                                                 qint64 i_fileSize)
{
    if (!peerMessenger)
        return;
    if (i_direction != 1) {
        // The peer wants a file of ours: that is a queue request, which the upload queue takes.
        peerMessenger->DenyTransferRequest(i_user, i_req, QStringLiteral("Queued"));
        OnQueueUploadRequested(i_user, ToQString(i_file));
        return;
    }
    const QString l_path = ToQString(i_file);
    ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    Log(kLogArea, 1,
        QStringLiteral("Received upload request from %1 for file %2, req %3").arg(i_user, l_path).arg(i_req), l_user);

    const std::string l_fileName = GetFileName(i_file);
    const std::string l_remoteFolder = GetFolder(i_file);
    ItemPtr l_download = GetDownloadEntry(i_user, l_fileName, l_remoteFolder);
    if (l_download.IsNull()) {
        if (!CanAcceptUserInitiatedUploadsFrom(i_user) || !AreNamesPlain(l_fileName, l_remoteFolder, 0)) {
            Log(kLogArea, 2, QStringLiteral("Denied, Cancelled"), l_user);
            peerMessenger->DenyTransferRequest(i_user, i_req, QStringLiteral("Cancelled"));
            return;
        }
        l_download = NewDownloadEntry(i_user, l_fileName, l_remoteFolder, i_fileSize, false, 0);
        SetDownloadEntryStatus(l_download, QString::fromLatin1(kQueued));
        l_user = l_download["user"];
    }

    if (StatusOf(l_download) == QLatin1String(kComplete)) {
        Log(kLogArea, 2, QStringLiteral("Denied, Complete"), l_user);
        peerMessenger->DenyTransferRequest(i_user, i_req, QStringLiteral("Complete"));
        return;
    }
    QString l_partial;
    if (!ClaimPartialFile(l_download, false) || !GetConfinedDownloadPath(l_download, false, l_partial)) {
        Log(kLogArea, 2, QStringLiteral("Denied, Cancelled"), l_user);
        peerMessenger->DenyTransferRequest(i_user, i_req, QStringLiteral("Cancelled"));
        return;
    }
    // Two entries that end in the same partial file never write it at once; this one waits its turn.
    // A whole file still being copied to its place is not fetched again.
    if ((StatusOf(l_download) != QLatin1String(kDownloading) && !CanStartDownload(l_download)) ||
        l_download["finished_file_move"].IsNotNull()) {
        Log(kLogArea, 2, QStringLiteral("Denied, another download writes %1").arg(l_partial), l_user);
        peerMessenger->DenyTransferRequest(i_user, i_req, QStringLiteral("Queued"));
        return;
    }

    // The request number is the token of the file connection to come; it names one entry of the user.
    const ItemPtr l_token = d["remote_transfer_req"]->GetItem(Value(i_req));
    for (const ItemPtr& l_holder : l_token.GetItems("download_entry").Connected(l_user))
        l_holder.Disconnect(l_token);
    l_download += l_token;

    if (StatusOf(l_download) == QLatin1String(kDownloading)) {
        Log(kLogArea, 2, QStringLiteral("Transfer is already downloading, cancelling..."), l_user);
        SetDownloadEntryStatus(l_download, QString::fromLatin1(kAborted));
    }
    // The peer sends the file as it is now: a file that grew would otherwise be cut short and taken
    // for complete. A partial file longer than the new size is set aside when the bytes come.
    const qint64 l_knownSize = l_download["file_size"].AsInt64();
    if (i_fileSize >= 0 && i_fileSize != l_knownSize) {
        Log(kLogArea, 1,
            QStringLiteral("The size of %1 from %2 is now %3 bytes instead of %4")
                .arg(l_path, i_user)
                .arg(i_fileSize)
                .arg(l_knownSize),
            l_user);
        l_download += d["file_size"]->GetItem(Value(static_cast<long long>(i_fileSize)));
    }
    // Refused before a byte comes; the entry stays for the user to ask again once there is room.
    if (!HasDiskRoomFor(l_download, l_partial)) {
        Log(kLogArea, 2, QStringLiteral("Denied, Cancelled: not enough disk space"), l_user);
        peerMessenger->DenyTransferRequest(i_user, i_req, QStringLiteral("Cancelled"));
        SetDownloadEntryStatus(l_download, QString::fromLatin1(kLocalError), QString::fromLatin1(kNoDiskSpaceReason));
        return;
    }
    peerMessenger->AcceptTransferRequest(i_user, i_req, false, 0);
    Log(kLogArea, 2, QStringLiteral("Accepted"), l_user);
}

// ---- Completion --------------------------------------------------------------------------------

void TransferQueueManager::OnDownloadComplete(quint64 i_serial)
{
    const ItemPtr l_download = FindDownloadOfWorker(i_serial);
    if (l_download.IsNull())
        return;
    // The worker sent this as its last act; the wait ends at once.
    if (DownloadThread* const lp_thread = l_download["download_thread"].AsPtr<DownloadThread>())
        lp_thread->wait();
    CompleteDownload(l_download);
}

void TransferQueueManager::CompleteDownload(ItemPtr i_download)
{
    const ItemPtr l_user = i_download["user"];
    QString l_partial;
    QString l_destination;
    if (!GetConfinedDownloadPath(i_download, false, l_partial) ||
        !GetConfinedDownloadPath(i_download, true, l_destination)) {
        SetDownloadEntryStatus(i_download, QString::fromLatin1(kLocalError), QString::fromLatin1(kRefusedNameReason));
        return;
    }
    const QFileInfo l_partialInfo(l_partial);
    const qint64 l_expectedSize = i_download["file_size"].AsInt64();
    if (!l_partialInfo.isFile() || l_partialInfo.size() != l_expectedSize) {
        Log(kLogArea, 1,
            QStringLiteral("The finished download %1 is not a file of %2 bytes").arg(l_partial).arg(l_expectedSize),
            l_user);
        SetDownloadEntryStatus(i_download, QString::fromLatin1(kLocalError),
                               QString::fromLatin1(kPartialNotWholeReason).arg(QDir::toNativeSeparators(l_partial)));
        return;
    }

    const QFileInfo l_destinationInfo(l_destination);
    QDir().mkpath(l_destinationInfo.absolutePath());
    m_completion.Place(i_download, l_partial, l_destinationInfo);
}

DownloadCompletion::Steps TransferQueueManager::CompletionSteps()
{
    DownloadCompletion::Steps l_steps;
    l_steps.m_setStatus = [this](ItemPtr i_download, QString i_status, QString i_reason) {
        SetDownloadEntryStatus(i_download, std::move(i_status), std::move(i_reason));
    };
    l_steps.m_noteFolderInUse = [this] { NoteDownloadFolderInUse(); };
    l_steps.m_offerRoom = [this](ItemPtr i_user) { OfferWaitingForRoom(i_user); };
    l_steps.m_now = [this] { return Now(); };
    l_steps.m_completeFolder = [this](ItemPtr i_download) { return GetDownloadTargetFolder(i_download, true); };
    l_steps.m_relativeFolder = [this](ItemPtr i_download) { return GetDownloadRelativeDownloadFolder(i_download); };
    return l_steps;
}
