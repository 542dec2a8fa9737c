#pragma once

#include "peers/FileInfoMap.h"
#include "shares/FileScanner.h"
#include "store/Store.h"

#include <QObject>
#include <QString>
#include <QThread>

// The user's shares: declares the share index and the share listings received from other users in the
// store, and owns the worker thread that walks the shared folders. One instance, sharedFoldersManager.
class SharedFoldersManager final : public QObject, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(SharedFoldersManager)

public:
    // Needs the configuration types, the server schema (user, user_list_group) and the peer
    // messenger's attribute types declared, and dataSaver; starts the worker thread.
    explicit SharedFoldersManager(QObject* ip_parent);
    // Stops the worker thread and waits for it.
    ~SharedFoldersManager() override;

    // Queues a walk of every shared folder on the worker thread and returns at once.
    void Init();
    // Rescans every shared folder before it returns, then emits SharedFilesRescanned.
    void RescanShares();
    // The root item of the path: the existing one, or a new one numbered from
    // "shared_folder_counter" with the id "[n]<folder name>".
    ItemPtr AddSharedFolder(const QString& i_path);

    // Share listings shown to the user (SharedFoldersManager_UserShares.cpp).
    // The own folders the user may see, each key the absolute path with backslashes; the table stays
    // empty.
    void GetSharedFilesAsUserShare(QString i_user, FileInfoMap& o_folders, AttributeTranslationTable& o_table);
    // "320 VBR, 4m5s": bit rate, mode and length of a listed file, each when known.
    QString GetFileItemDisplayString(ItemPtr i_file) const;
    // Removes the share received from the user, with its folders and files, and collects garbage.
    void RemoveUserShare(QString i_user);

signals:
    void SharedFilesRescanned(int i_filesAdded, int i_filesRemoved);

private:
    void CreateData();

    QThread m_workerThread;
    FileScanner m_scanner;
    int m_filesAdded = 0;
    int m_filesRemoved = 0;
};

// The one SharedFoldersManager, null while none exists.
extern SharedFoldersManager* sharedFoldersManager;
