#pragma once

#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"
#include "store/graph/ItemSet.h"

#include <QObject>

class QMenu;

// The upload entries of a Transfers tab context menu: open the shared file or its folder, read the
// shares again after an upload failed here, remove the uploads. Lives while its menu runs, and acts on the entries still there when chosen.
class UploadMenuOptions final : public QObject, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(UploadMenuOptions)

public:
    UploadMenuOptions(QMenu* ip_menu, ItemSet i_uploads, QObject* ip_parent);

public slots:
    void OnRemoveUploads();
    void OnOpenFile();
    void OnOpenFolder();
    void OnRescanShares();

private:
    // The menu runs its own event loop: an upload removed meanwhile leaves the set.
    void OnEntryRemoved(ItemPtr i_entry);

    ItemSet m_entries;
};
