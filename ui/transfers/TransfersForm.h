#pragma once

#include "store/ConnectionInfo.h"
#include "store/DataHandler.h"
#include "store/DataLoadedEventHandler.h"
#include "store/ItemPtr.h"
#include "store/ItemSet.h"
#include "ui/transfers/TransferValueColumns.h"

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
class TransferRow;
class Ui_TransfersForm;

// The Transfers tab: every download and upload entry of the transfer queue as a file row under a
// folder row under a user row, with status colours, progress bars, time left, speed and place in
// line; the tool-bar actions, context menus, clean-up and completion alerts on them. It follows
// the queue through the store and the manager's signals and changes transfers only through the
// manager. One instance, transfersForm.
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
    static constexpr qint64 kIdleUploadSeconds = 300;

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

private:
    struct Side;

    // The status words that decide a group row's status and sums, as counted per group row.
    enum StatusKind
    {
        StatusOther = 0,
        StatusQueued,
        StatusActive,
        StatusComplete,
        StatusDenied,
        StatusAborted,
        StatusKindCount,
    };

    // What a user or folder row adds up over the entries under it. Each entry's status and report
    // changes it by the difference it brings, so that no report walks the entries of its rows.
    struct GroupTotals
    {
        qint64 m_transferred = 0;
        qint64 m_remaining = 0;
        qint64 m_total = 0;
        int m_entries = 0;
        int m_statusCounts[StatusKindCount] = {};
        bool m_isDownloads = true;
    };

    // An entry's rows and what it adds to the sums of its folder and user rows.
    struct EntryRows
    {
        TransferRow* mp_file = nullptr;
        TransferRow* mp_folder = nullptr;
        TransferRow* mp_user = nullptr;
        StatusKind m_status = StatusOther;
        qint64 m_transferred = 0;
        qint64 m_remaining = 0;
        qint64 m_total = 0;
        // The entry's size; a download's grows when its peer offers a bigger file.
        qint64 m_size = 0;
    };
    static const Side& Downloads();
    static const Side& Uploads();
    QTreeWidget* TreeOf(const Side& i_side) const;

    void DeclareTypes();
    void RegisterHandlers();
    void DeclareActionSets();
    void OnEntryStatusChange(const Side& i_side, ItemPtr i_entry, ItemPtr i_status);
    void OnEntryProgress(const Side& i_side, ItemPtr i_entry);
    void OnEntryRemoved(const Side& i_side, ItemPtr i_entry);
    void UpdateGroupRowStatus(const Side& i_side, QTreeWidgetItem* ip_row);
    // The tab title, written from the event loop.
    void RequestActiveTransferCounts();
    // Writes the totals of a group row; false when they add up to nothing.
    bool WriteGroupTotals(TransferRow* ip_row, qint32 i_speed);
    // A group row's bar from its totals; false when they add up to nothing.
    bool WriteGroupProgress(TransferRow* ip_row);
    // The bars a finished entry's final report leaves behind.
    void ShowCompletion(const EntryRows& i_rows);
    // A row without progress text and value shows no bar.
    static void RemoveProgressBar(QTreeWidgetItem* ip_row);
    // The row of a new entry under its folder row, counted in its groups' sums.
    void AddFileRow(const Side& i_side, ItemPtr i_entry, TransferRow* ip_userRow, TransferRow* ip_folderRow,
                    const QString& i_fileName, qint64 i_size);
    // Adds an entry's part to the sums and counts of its folder and user rows, or takes it away.
    void AddToGroups(const EntryRows& i_rows, int i_sign);
    // An entry's part of the sums, by its status, position and size.
    static void MeasureEntry(EntryRows& io_rows, qint64 i_done, qint64 i_size);
    static StatusKind KindOf(const Side& i_side, const QString& i_word);
    static QString AggregateWord(const Side& i_side, const GroupTotals& i_totals);
    void ForgetEntry(ItemPtr i_entry);
    // A download's row after its file_size changed.
    void ResizeDownloadRow(ItemPtr i_entry);
    // The progress records of an entry, through types looked up once.
    qint64 DoneOf(const Side& i_side, ItemPtr i_entry);
    qint32 SpeedOf(ItemPtr i_entry);
    // One repaint of the trees for the reports of a turn.
    void RequestRepaint();
    void Repaint();
    TransferRow* UserRowOf(const Side& i_side, ItemPtr i_user, bool& o_created);
    TransferRow* FolderRowOf(const Side& i_side, TransferRow* ip_userRow, ItemPtr i_userNode, ItemPtr i_folder,
                             bool i_expand);
    ItemSet GetNodeEntryItems(const Side& i_side, QTreeWidgetItem* ip_row) const;
    QTreeWidgetItem* GetNodeUserNode(const Side& i_side, QTreeWidgetItem* ip_row) const;
    void SetUserIcon(ItemPtr i_user, bool i_online);
    // The Status column of an entry's file row.
    QString StatusTextOf(const Side& i_side, ItemPtr i_entry, const QString& i_word) const;
    void RewriteDownloadStatuses(ItemPtr i_user);
    void ToggleExpansion(QTreeWidget* ip_tree, bool& io_flag, const char* ip_action, const QString& i_text,
                         bool i_folders);
    void ClearCompleteAndAbortedUploads();
    void ToggleFinishUploadsAndQuit();
    // Whole seconds since the user went offline; -1 when online or never reported.
    qint64 SecondsOffline(ItemPtr i_user, const QDateTime& i_now) const;
    QMenu* CreateContextMenu(const Side& i_side);
    // After rows went: the columns of values fitted again to what the rows left show.
    void RefitValueColumns();
    QDateTime Now() const { return m_clock(); }

    Ui_TransfersForm* mp_ui = nullptr;
    bool m_transfersLoaded = false;
    bool m_expandDownloadFolders = true;
    bool m_expandDownloadUsers = true;
    bool m_expandUploadFolders = true;
    bool m_expandUploadUsers = true;
    // Completions signalled and not yet handled. An entry removed meanwhile leaves this, so the queued
    // handler never reads a removed entry.
    QHash<const Item*, int> m_pendingCompletions;
    // The rows of every entry that has one, downloads and uploads, found from the entry.
    QHash<const Item*, EntryRows> m_entryRows;
    // The sums of every user and folder row of both trees.
    QHash<const QTreeWidgetItem*, GroupTotals> m_groupTotals;
    const Type* mp_writePositionType = nullptr;
    const Type* mp_readPositionType = nullptr;
    const Type* mp_speedType = nullptr;
    bool m_repaintRequested = false;
    // The number columns of the downloads and the uploads tree, fitted to what they showed.
    TransferValueColumns m_valueColumns;
    bool m_valueRefitRequested = false;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
};

// The one TransfersForm, null while none exists.
extern TransfersForm* transfersForm;
