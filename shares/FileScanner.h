#pragma once

#include "shares/FolderWalkResult.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <set>

// The shared folders manager's worker: lives in its own thread, walks the shared folders and reads
// MP3 headers, and never touches the store; its results go back to the interface thread by queued
// signals.
class FileScanner final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileScanner)

public:
    FileScanner();

    // Asks a walk or an MP3 analysis under way to stop at the next folder or block, and any later
    // request to return at once; any thread.
    void Quit();
    bool IsQuitting() const;

    // The analysis of one MP3 file's frame headers: the version (1 or 2), the channel text, the
    // sampling-rate index, whether the bit rate varies and the bit rate in kbit/s. False, with
    // nothing reported, when the file cannot be read or holds no usable header, or on Quit.
    bool ScanMP3(const QString& i_file, int& o_mpegVersion, QString& o_channelMode, int& o_frequency, bool& o_isVBR,
                 int& o_bitrate);

    // The one folder listing of the walk and of the synchronous scans: the files (name and size)
    // and the subfolders (absolute paths) of the folder, leaving out symbolic links, hidden entries
    // and special files. A folder that cannot be read lists nothing.
    static void ListFolder(const QString& i_folder, QVector<FolderWalkResult::File>& o_files,
                           QStringList& o_subfolders);
    // Whether the folder exists and can be listed.
    static bool IsFolderAvailable(const QString& i_folder);

    // Each MP3 analysis request is counted as it is sent, from any thread, so that the scanner knows
    // when it has answered the last one waiting.
    void CountMP3ScanRequest() { ++m_mp3ScansWaiting; }
    void CountMP3ScanRequests(int i_count) { m_mp3ScansWaiting += i_count; }
    // Requests answered before the scanner tells that it has caught up.
    static const int s_drainedAfter = 1000;

    // Tests: called with the path at the start of each folder of a walk and of each block of an MP3
    // analysis, before the quit flag is read, in the thread doing the work. Set it before the work is
    // requested.
    void SetProgressHook(std::function<void(const QString&)> i_hook) { m_progressHook = std::move(i_hook); }

    // The files the walks have listed so far, all walks together; read from any thread, so that the
    // window can tell how far a scan has got.
    qint64 FilesListed() const { return m_filesListed.load(std::memory_order_relaxed); }

signals:
    void MP3Scanned(QString i_file, int i_mpegVersion, QString i_channelMode, int i_frequency, bool i_isVBR,
                    int i_bitrate);
    // A long walk comes in parts (see FolderWalkResult::m_complete); the complete part is not
    // emitted for a walk cut short by Quit.
    void FoldersScanned(FolderWalkResult i_result);
    // The last counted MP3 analysis request waiting is answered, after s_drainedAfter of them or more
    // since the last time: what their queue held is free.
    void MP3ScansDrained();

public slots:
    void OnMP3ScanRequired(QString i_file);
    void OnMP3ScansRequired(QStringList i_files);
    void ScanFolders(QStringList i_folders);

private:
    // Walks the folder and everything below it into the root's entry, telling the callback after each
    // folder listed with its file count; false when Quit cut it short.
    bool ScanFolder(const QString& i_root, const QString& i_folder, std::set<QString>& io_visited,
                    FolderWalkResult::Root& io_result,
                    const std::function<void(FolderWalkResult::Root&, int)>& i_listed);

    std::atomic<int> m_mp3ScansWaiting{0};
    std::atomic<qint64> m_filesListed{0};
    int m_mp3ScansSinceDrained = 0;
    mutable QMutex m_quitMutex;
    bool m_quit = false;
    std::function<void(const QString&)> m_progressHook;
};
