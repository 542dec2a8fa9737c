#pragma once

#include "peers/wire/FileInfoMap.h"
#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"
#include "store/graph/ItemSet.h"
#include "toolkit/ColumnSortingModel.h"

#include <QHash>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class FilterParser;
class QShowEvent;
class ShareGraphBuilder;
class SliceBudget;
class QTreeWidgetItem;

namespace Ui {
class ShareForm;
}

// A browse view: the share list another user sent, as a folder tree and a file list with a filter;
// downloads files and whole folders from it.
class ShareForm final : public QWidget, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(ShareForm)

public:
    static constexpr char kRequestingText[] = "Requesting file list...";
    static constexpr char kEmptyShareText[] =
        "No files returned. The user is either not sharing any files, or is sharing all of their files privately.";
    static constexpr char kDownloadIcon[] = ":/icons/download_icon";

    ShareForm(QString i_user, QWidget* ip_parent);
    ~ShareForm() override;

    // Turns a received list into the view's share and shows it. A large list is built over several
    // turns of the event loop, the first one at once, so that the window never waits long for it.
    void ReceiveList(const FileInfoMap& i_list);
    // Shows the share; a share that replaces an earlier one rebuilds both trees. The rows of a large
    // share are made over several turns of the event loop, the first one at once.
    void SetShare(ItemPtr i_share);
    // Whether a list or a share is still being turned into rows.
    bool IsBuilding() const { return mp_graphBuilder != nullptr || m_buildingRows; }
    // Leaves a list or a share half built, where it stands.
    void StopBuilding();
    void BrowseToFolder(QString i_folder);
    void ExpandLevel();
    void ExpandAll();
    void CollapseAll();
    void Delete();

    bool FilterFolderNode(QTreeWidgetItem* ip_row, FilterParser& io_filter);
    // What the count line adds about the folders open: nothing once every level is, else how far
    // the tree is open and how to open more.
    static QString OpenedStateText(int i_expandLevel, int i_deepestLevel);
    void DownloadFolder(ItemPtr i_folder, bool i_subfolder);

    QString UserName() const { return m_user; }
    // The folder to go to once the share arrives; empty when none waits.
    QString PendingFolder() const { return m_pendingFolder; }
    ItemPtr Share() const { return m_share; }
    int DeepestLevel() const { return m_deepestLevel; }
    Ui::ShareForm& Form() const { return *mp_ui; }

public slots:
    void OnCurrentItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem* ip_previous);
    void OnFileItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem* ip_previous);
    void OnFilterTextChanged(QString i_text);
    void OnFilterHelpClicked();
    void OnConnectionToUserFailed(QString i_user, QString i_connectionType);
    void OnFolderDoubleClicked(QTreeWidgetItem* ip_item, int i_column);
    void OnFileDoubleClicked(QTreeWidgetItem* ip_item, int i_column);
    void OnFolderContextMenuRequested(QPoint i_point);
    void OnFileContextMenuRequested(QPoint i_point);
    void OnDownloadFolder();
    void OnDownloadFile();
    void OnActionBarTriggered(QWidget* ip_widget, QString i_action);
    void OnBuildSlice();

protected:
    void showEvent(QShowEvent* ip_event) override;

private:
    void OnUserShareItemRemoved(ItemPtr i_share);
    void DownloadFile(QTreeWidgetItem* ip_row);
    void ShowTrees(bool i_shown);
    // The parts of taking a share: its rows begin, are added a slice at a time, and are shown.
    void BeginRows(ItemPtr i_share);
    bool AddRows(SliceBudget& io_budget);
    void ShowRows();
    // The counts and the opened state, in the count line.
    void ShowOpenedState();

    Ui::ShareForm* mp_ui = nullptr;
    ItemPtr m_share;
    int m_deepestLevel = 0;
    int m_expandLevel = 0;
    // Whether every folder is open (Expand All, or a small share opened whole).
    bool m_allOpen = false;
    QString m_countsText;
    QString m_user;
    bool m_settled = false;
    QString m_pendingFolder;
    ColumnSortingModel m_sortingModel;
    bool m_followsRemovals = false;
    bool m_connectedToShownShare = false;
    std::unique_ptr<ShareGraphBuilder> mp_graphBuilder;
    bool m_buildingRows = false;
    ItemSet::ItemList m_folderRowsToAdd;
    size_t m_nextFolderRow = 0;
    // The files of the folders given rows so far.
    qint64 m_fileCount = 0;
    QHash<const QTreeWidgetItem*, int> m_rowLevels;
    // Brings the next slice of a build on the next turn of the event loop.
    QTimer m_sliceTimer;
};
