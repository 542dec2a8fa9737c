#include "shares/FileScanner.h"

#include "shares/MP3HeaderAnalysis.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

namespace {

// Files and folders only: no symbolic link (nothing is followed out of a shared root), no hidden
// entry, no FIFO, socket or device.
constexpr QDir::Filters kListingFilter = QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot;

// A long walk is handed over in parts of about this many files, so that merging them goes on while
// the walk does.
constexpr int kFilesPerPart = 2000;

}

FileScanner::FileScanner()
{
    qRegisterMetaType<FolderWalkResult>();
}

void FileScanner::Quit()
{
    QMutexLocker l_lock(&m_quitMutex);
    m_quit = true;
}

bool FileScanner::IsQuitting() const
{
    QMutexLocker l_lock(&m_quitMutex);
    return m_quit;
}

bool FileScanner::IsFolderAvailable(const QString& i_folder)
{
    const QFileInfo l_info(i_folder);
    return l_info.isDir() && l_info.isReadable() && l_info.isExecutable();
}

void FileScanner::ListFolder(const QString& i_folder, QVector<FolderWalkResult::File>& o_files,
                             QStringList& o_subfolders)
{
    QDirIterator l_entries(i_folder, kListingFilter);
    while (l_entries.hasNext()) {
        l_entries.next();
        const QFileInfo l_entry = l_entries.fileInfo();
        if (l_entry.isDir())
            o_subfolders.append(l_entry.absoluteFilePath());
        else
            o_files.append({l_entry.fileName(), l_entry.size()});
    }
}

void FileScanner::ScanFolders(QStringList i_folders)
{
    FolderWalkResult l_part;
    std::set<QString> l_visited;
    int l_partFiles = 0;
    for (const QString& l_root : i_folders) {
        FolderWalkResult::Root l_entry;
        l_entry.m_path = l_root;
        l_entry.m_available = IsFolderAvailable(l_root);
        if (l_entry.m_available) {
            // Hands over what the part holds once it is large enough; the root goes on in the next one.
            const auto l_handOver = [&](FolderWalkResult::Root& io_root, int i_files) {
                l_partFiles += i_files;
                if (l_partFiles < kFilesPerPart)
                    return;
                l_part.m_roots.append(std::move(io_root));
                l_part.m_complete = false;
                emit FoldersScanned(l_part);
                l_part = FolderWalkResult();
                l_partFiles = 0;
                io_root = FolderWalkResult::Root();
                io_root.m_path = l_root;
                io_root.m_available = true;
            };
            if (!ScanFolder(l_root, l_root, l_visited, l_entry, l_handOver))
                return;
        }
        l_part.m_roots.append(std::move(l_entry));
    }
    if (IsQuitting())
        return;
    l_part.m_complete = true;
    emit FoldersScanned(l_part);
}

bool FileScanner::ScanFolder(const QString& i_root, const QString& i_folder, std::set<QString>& io_visited,
                             FolderWalkResult::Root& io_result,
                             const std::function<void(FolderWalkResult::Root&, int)>& i_listed)
{
    // Depth first, as a recursion would go, without the recursion's stack.
    QStringList l_pending(i_folder);
    while (!l_pending.isEmpty()) {
        const QString l_folder = l_pending.takeLast();
        if (m_progressHook)
            m_progressHook(l_folder);
        if (IsQuitting())
            return false;
        if (!l_folder.startsWith(i_root))
            continue;
        if (!io_visited.insert(l_folder).second)
            continue;

        FolderWalkResult::Folder l_entry;
        l_entry.m_path = l_folder;
        QStringList l_subfolders;
        ListFolder(l_folder, l_entry.m_files, l_subfolders);
        const int l_files = l_entry.m_files.size();
        m_filesListed.fetch_add(l_files, std::memory_order_relaxed);
        io_result.m_folders.append(std::move(l_entry));
        for (int l_index = l_subfolders.size() - 1; l_index >= 0; --l_index)
            l_pending.append(l_subfolders.at(l_index));
        i_listed(io_result, l_files);
    }
    return true;
}

void FileScanner::OnMP3ScanRequired(QString i_file)
{
    int l_mpegVersion = 0;
    QString l_channelMode;
    int l_frequency = 0;
    bool l_isVBR = false;
    int l_bitrate = -1;
    if (ScanMP3(i_file, l_mpegVersion, l_channelMode, l_frequency, l_isVBR, l_bitrate))
        emit MP3Scanned(i_file, l_mpegVersion, l_channelMode, l_frequency, l_isVBR, l_bitrate);

    // A request nobody counted leaves the count at zero.
    int l_waiting = m_mp3ScansWaiting.load();
    while (l_waiting > 0 && !m_mp3ScansWaiting.compare_exchange_weak(l_waiting, l_waiting - 1)) {
    }
    if (++m_mp3ScansSinceDrained >= s_drainedAfter && l_waiting <= 1) {
        m_mp3ScansSinceDrained = 0;
        emit MP3ScansDrained();
    }
}

void FileScanner::OnMP3ScansRequired(QStringList i_files)
{
    for (const QString& l_file : qAsConst(i_files))
        OnMP3ScanRequired(l_file);
}

bool FileScanner::ScanMP3(const QString& i_file, int& o_mpegVersion, QString& o_channelMode, int& o_frequency,
                          bool& o_isVBR, int& o_bitrate)
{
    if (IsQuitting())
        return false;
    o_bitrate = -1;
    // A FIFO put in the file's place would block the open; only a regular file is read.
    if (!QFileInfo(i_file).isFile())
        return false;
    QFile l_file(i_file);
    if (!l_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || l_file.size() == 0)
        return false;

    MP3HeaderAnalysis l_analysis;
    QByteArray l_buffer(MP3HeaderAnalysis::kBlockSize, Qt::Uninitialized);
    for (;;) {
        // Checked per block, so that shutdown never waits for the rest of a large file.
        if (m_progressHook)
            m_progressHook(i_file);
        if (IsQuitting())
            return false;
        int l_filled = 0;
        while (l_filled < MP3HeaderAnalysis::kBlockSize) {
            const qint64 l_read = l_file.read(l_buffer.data() + l_filled, MP3HeaderAnalysis::kBlockSize - l_filled);
            if (l_read < 0)
                return false;
            if (l_read == 0)
                break;
            l_filled += int(l_read);
        }
        if (l_filled == 0)
            break;
        l_analysis.AddBlock(l_buffer.constData(), l_filled);
        if (l_filled < MP3HeaderAnalysis::kBlockSize)
            break;
    }
    return l_analysis.GetResult(o_mpegVersion, o_channelMode, o_frequency, o_isVBR, o_bitrate);
}
