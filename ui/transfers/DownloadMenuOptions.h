#pragma once

#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"
#include "store/graph/ItemSet.h"

#include <QObject>
#include <QString>

class QMenu;

// The download entries of a Transfers tab context menu: open, retry, remove, completion alerts and
// the search that found the download. Adds them in its constructor, carries them out in its slots,
// and lives while its menu runs; a slot acts on the entries still there when it is chosen.
class DownloadMenuOptions final : public QObject, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadMenuOptions)

public:
    DownloadMenuOptions(QMenu* ip_menu, ItemSet i_downloads, QObject* ip_parent);

public slots:
    void OnRemoveDownloads();
    void OnRerunSearch();
    void OnOpenFile();
    void OnOpenFolder();
    void OnSetFileDownloadAlert();
    void OnSetFolderDownloadAlert();
    void OnSetUserDownloadAlert();
    void OnRetryDownloads();

private:
    void AddAlertMenu(QMenu* ip_menu);
    // The menu runs its own event loop: what the store removes meanwhile is forgotten here.
    void OnEntryRemoved(ItemPtr i_entry);
    void OnUserRemoved(ItemPtr i_user);
    void OnFolderRemoved(ItemPtr i_folder);

    ItemSet m_entries;
    QString m_searchText;
    ItemPtr m_singleUser;
    ItemPtr m_singleFolder;
};
