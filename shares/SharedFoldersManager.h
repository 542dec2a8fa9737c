#pragma once

#include "shares/FileScanner.h"
#include "shares/FolderWalkResult.h"
#include "store/Store.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>

#include <set>
#include <string>
#include <vector>

// The user's shares: declares the share index and the share listings received from other users in the
// store, keeps the index in step with the disk (a background walk at start-up, synchronous scans when
// the user adds a folder or asks for a rescan), analyses MP3 headers on the worker thread, keeps the
// search-token index and decides which roots each user may see. One instance, sharedFoldersManager;
// everything here runs in the interface thread but the scanner.
class SharedFoldersManager final : public QObject, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(SharedFoldersManager)

public:
    // Needs the configuration types, the server schema (user, user_list_group) and the peer
    // messenger's attribute types declared, and dataSaver; starts the worker thread.
    explicit SharedFoldersManager(QObject* ip_parent);
    // Stops the worker thread and waits for it: a walk stops at its next folder, an MP3 analysis at
    // its next block, and nothing of them reaches the store.
    ~SharedFoldersManager() override;

    // Queues a walk of every shared folder on the worker thread and returns at once; its result is
    // merged into the store when it arrives.
    void Init();
    // Rescans every shared folder before it returns, then emits SharedFilesRescanned. A root that is
    // missing or unreadable keeps its records.
    void RescanShares();
    // The root item of the path: the existing one, or a new one numbered from
    // "shared_folder_counter" with the id "[n]<folder name>", scanned before it is returned.
    ItemPtr AddSharedFolder(const QString& i_path);
    // Synchronous scan of a folder of the root and everything below it, straight into the store.
    void ScanSharedFolder(const QString& i_root, const QString& i_folder);

    // The normalised form of a path: lower case, forward slashes, no run of slashes.
    static QString GetAbsoluteFileName(const QString& i_path);
    // The shared_file record of a path given with either separator: the file of exactly that name in
    // the folder of exactly that path; when there is none, the first whose name and folder match
    // blind to letter case. Null when neither exists.
    ItemPtr GetSharedFileItem(const QString& i_path) const;

    // Whether the character ends a word of the search-token index: anything but ASCII letters and
    // digits and the Latin-1 range 0x80 to 0xFF.
    static bool IsSearchTokenSeparator(QChar i_character);
    // Connects the shared_file record to the search tokens of its whole local path.
    void TokenizeSharedFile(ItemPtr i_file);

    // The roots the named user may see; never creates the user's item.
    ItemSet GetUserSharedFolders(const QString& i_user) const;
    // Whether the shared_file record (not null) lies under a root the named user may see; never
    // creates the user's item.
    bool IsFileSharedWithUser(ItemPtr i_file, const QString& i_user) const;

    // Tests: the worker, to watch a walk.
    FileScanner& Scanner() { return m_scanner; }
    // The attribute text of a file record: bit rate, " VBR" or " CBR", then ", " and the length (4m12s).
    static QString GetFileItemDisplayString(ItemPtr i_file);

signals:
    void MP3ScanRequired(QString i_file);
    void SearchProcessed(QString i_search, bool i_match);
    void SharedFilesRescanned(int i_filesAdded, int i_filesRemoved);

public slots:
    void OnMP3Scanned(QString i_file, int i_mpegVersion, QString i_channelMode, int i_frequency, bool i_isVBR,
                      int i_bitrate);
    // Merges a background walk into the store.
    void OnFoldersRescanned(FolderWalkResult i_result);

private:
    struct FolderRecords;
    using TokenItems = std::vector<Item*>;

    void CreateData();
    void OnSharedFileNameAdded(ItemPtr i_name);
    void OnSharedFileFolderAdded(ItemPtr i_folder);
    void OnSharedFolderRemoved(ItemPtr i_root);

    // Fills the folder's records by exact name.
    void FillFolderRecords(FolderRecords& io_records) const;
    // The file step shared by the merge and the synchronous scan.
    void ProcessFile(const QString& i_folderPath, const FolderWalkResult::File& i_file, FolderRecords& io_records,
                     const TokenItems& i_folderTokens, bool i_countAdded);
    // Removes the records the folder's scan did not meet; returns how many.
    int RemoveStaleFiles(FolderRecords& io_records);
    // Removes a folder record with its file records, which the store's collection alone would keep
    // while another file shares a name with one of them.
    void RemoveFolderRecord(ItemPtr i_folder);
    // Removes the file records that have lost their folder (left by an older data file); returns how many.
    int RemoveFilesWithoutFolder();
    ItemPtr FindExactSharedFile(const QString& i_folder, const QString& i_name) const;
    TokenItems TokenItemsOf(const QString& i_text);
    void ConnectTokens(Item* ip_file, const TokenItems& i_tokens);

    QThread m_workerThread;
    FileScanner m_scanner;
    int m_filesAdded = 0;
    int m_filesRemoved = 0;
    // The folders of the synchronous scan's current chain of recursion.
    std::set<QString> m_foldersInProgress;
    // Roots scanned synchronously since the background walk was requested: the walk's older view of
    // them must not undo what those scans found.
    QSet<QString> m_rootsScannedSinceWalk;

    Type* mp_rootType = nullptr;
    Type* mp_folderType = nullptr;
    Type* mp_fileType = nullptr;
    Type* mp_fileNameType = nullptr;
    Type* mp_fileSizeType = nullptr;
    Type* mp_lowercaseNameType = nullptr;
    Type* mp_lowercaseFolderType = nullptr;
    Type* mp_isScannedType = nullptr;
    Type* mp_tokenType = nullptr;
};

// The one SharedFoldersManager, null while none exists.
extern SharedFoldersManager* sharedFoldersManager;
