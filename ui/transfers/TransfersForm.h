#pragma once

#include "store/graph/ConnectionInfo.h"
#include "store/graph/DataHandler.h"
#include "store/save/DataLoadedEventHandler.h"
#include "store/graph/ItemPtr.h"
#include "store/graph/ItemSet.h"
#include "ui/transfers/TransferValueColumns.h"
#include "ui/transfers/UploadCleanUp.h"

#include <QDateTime>
#include <QHash>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>

class Item;
class Type;
class QKeyEvent;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class TransferTree;
class Ui_TransfersForm;

// The Transfers tab: the downloads and the uploads tree (each a TransferTree, which makes and keeps
// the rows), the tool-bar actions, context menus, clean-up, completion alerts and the slot and
// speed settings. It follows the queue through the store and the manager's signals, routes them to
// the trees, and changes transfers only through the manager. One instance, transfersForm.
class TransfersForm final : public QWidget, public DataHandler, public DataLoadedEventHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(TransfersForm)

public:
    enum Column
    {
        ColumnUser = 0,
        ColumnFolder = 1,
        ColumnFile = 2,
        ColumnStatus = 3,
        ColumnProgress = 4,
        ColumnTimeLeft = 5,
        ColumnSpeed = 6,
        ColumnSize = 7,
        ColumnPlace = 8,
    };

    // Seconds a finished or idle upload, or an offline user's queued one, waits before the clean-up.
    static constexpr qint64 kIdleUploadSeconds = UploadCleanUp::kIdleSeconds;

    explicit TransfersForm(QWidget* ip_parent);
    ~TransfersForm() override;

    // Declares the row types and registers every handler; once, before the data file is loaded.
    void Init();
    // Fills the bar controls from the loaded settings, then connects them.
    void DataLoaded() override;

    Ui_TransfersForm* Ui() const { return mp_ui; }
    QTreeWidget* DownloadsTree() const;
    QTreeWidget* UploadsTree() const;

    // The clock of the clean-up and the alerts' offline test; tests set their own.
    void SetClock(std::function<QDateTime()> i_clock) { m_clock = std::move(i_clock); }

    // Rows.
    void OnDownloadEntryAdded(ItemPtr i_entry);
    void OnUploadEntryAdded(ItemPtr i_entry);
    void OnDownloadEntryRemoved(ItemPtr i_entry);
    void OnUploadEntryRemoved(ItemPtr i_entry);
    // The entries a row stands for; the row is only looked up by its address, never read.
    ItemSet GetNodeDownloadEntryItems(QTreeWidgetItem* ip_row) const;
    ItemSet GetNodeUploadEntryItems(QTreeWidgetItem* ip_row) const;
    QTreeWidgetItem* GetDownloadNodeUserNode(QTreeWidgetItem* ip_row) const;
    QTreeWidgetItem* GetUploadNodeUserNode(QTreeWidgetItem* ip_row) const;

    // Status and progress.
    void OnDownloadEntryStatusChange(ConnectionInfo& i_info);
    void OnUploadEntryStatusChange(ConnectionInfo& i_info);
    static void GetDownloadsProgressStats(const ItemSet& i_entries, qint64& o_transferred, qint64& o_remaining,
                                          qint64& o_total);
    static void GetUploadsProgressStats(const ItemSet& i_entries, qint64& o_transferred, qint64& o_remaining,
                                        qint64& o_total);
    static QString GetDownloadEntriesAggregateStatus(const ItemSet& i_entries);
    static QString GetUploadEntriesAggregateStatus(const ItemSet& i_entries);
    static void SetItemColorByStatus(QTreeWidgetItem* ip_row, const QString& i_status);
    void OnDownloadPlaceInLine(ItemPtr i_entry);

    // Actions.
    void DeleteSelectedDownloads();
    void DeleteSelectedUploads();
    // The context menu of the selected rows, its builders its children; null with nothing selected.
    QMenu* CreateDownloadsContextMenu();
    QMenu* CreateUploadsContextMenu();

signals:
    void DownloadComplete(ItemPtr i_download);

public slots:
    void OnDownloadProgress(ItemPtr i_entry);
    void OnUploadProgress(ItemPtr i_entry);
    void OnTransfersLoaded();
    void OnActionBarTriggered(QWidget* ip_widget, QString i_action);
    void OnUserOnline(ItemPtr i_user);
    void OnUserOffline(ItemPtr i_user);
    // Logged in or not: why a download waits reads differently.
    void OnServerConnectionChanged();
    void OnUploadSpeedLimitCheckStateChanged(int i_state);
    void OnUploadSpeedLimitSpinValueChanged(int i_value);
    void OnUploadSlotsSpinValueChanged(int i_value);
    void OnDownloadsContextMenuRequested(QPoint i_position);
    void OnUploadsContextMenuRequested(QPoint i_position);
    void OnItemExpanded(QTreeWidgetItem* ip_item);
    void OnItemCollapsed(QTreeWidgetItem* ip_item);
    void OnCurrentTabChanged(int i_index);
    void OnClearDownloadsCheckStateChanged(int i_state);
    void OnClearUploadsCheckStateChanged(int i_state);
    void EveryHalfMinute();
    void OnDownloadComplete(ItemPtr i_download);
    void OnDownloadListItemDoubleClicked(QTreeWidgetItem* ip_row, int i_column);
    void OnKeyPressedInDownloadList(QKeyEvent* ip_event);
    void OnKeyPressedInUploadList(QKeyEvent* ip_event);
    void RecolorEntries();
    void UpdateActiveTransferCounts();

private slots:
    void OnTreeEntryCompleted(ItemPtr i_entry);
    // The tab title, written from the event loop.
    void RequestActiveTransferCounts();

private:
    void DeclareActionSets();
    void ToggleExpansion(TransferTree* ip_tree, const char* ip_action, const char* ip_text, bool i_folders);
    void ClearCompleteAndAbortedUploads();
    void ToggleFinishUploadsAndQuit();
    // The lines above the downloads and the uploads: what holds many of them back, or made them fail
    // here, and what to do.
    void UpdateNotice();
    QMenu* CreateContextMenu(const TransferTree& i_tree);
    QDateTime Now() const { return m_clock(); }

    Ui_TransfersForm* mp_ui = nullptr;
    bool m_transfersLoaded = false;
    // Completions signalled and not yet handled. An entry removed meanwhile leaves this, so the queued
    // handler never reads a removed entry.
    QHash<const Item*, int> m_pendingCompletions;
    // The number columns of the downloads and the uploads tree, fitted to what they showed.
    TransferValueColumns m_valueColumns;
    // The rows of each tree, owned by the tree widget.
    TransferTree* mp_downloads = nullptr;
    TransferTree* mp_uploads = nullptr;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
    // What the last double-click could not open, until the next one.
    QString m_openNotice;
};

// The one TransfersForm, null while none exists.
extern TransfersForm* transfersForm;
