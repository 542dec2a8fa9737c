/*
 * Runs the page that lists downloads and uploads, standing between the item store d, the transfer
 * queue and the widgets. The constructor builds the two TransferTree objects, Init subscribes to
 * the store, the queue and the server, and DataLoaded fills the controls from the settings before
 * connecting them. From then on entries, statuses and progress flow into the trees, while buttons,
 * keys and menus mostly become calls on transferQueueManager, and a row goes when the store
 * reports its entry removed. Download rows wait for TransfersLoaded, so that they are first listed
 * in queue order. Finished downloads take a queued detour through m_pendingCompletions, which lets
 * an entry be removed before its completion is handled.
 */
#include "ui/transfers/TransfersForm.h"

#include "server/Server.h"
#include "server/ServerReach.h"
#include "store/base/DelayedInvoker.h"
#include "store/base/GeneralFunctions.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "store/base/TimerManager.h"
#include "toolkit/EmptyListHint.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/ColumnFit.h"
#include "toolkit/EventToolBar.h"
#include "toolkit/IconCache.h"
#include "toolkit/SizeManager.h"
#include "toolkit/TreeWidget.h"
#include "toolkit/WidgetFocus.h"
#include "transfers/TransferQueueManager.h"
#include "ui/transfers/DownloadMenuOptions.h"
#include "ui/transfers/DownloadRemoval.h"
#include "ui/transfers/DownloadsNotice.h"
#include "ui/transfers/TransferColumns.h"
#include "ui/transfers/TransferRow.h"
#include "ui/transfers/TransferStatusColors.h"
#include "ui/transfers/TransferStatusWords.h"
#include "ui/transfers/TransferTree.h"
#include "ui/transfers/TransferText.h"
#include "ui/transfers/UploadCleanUp.h"
#include "ui/transfers/UploadMenuOptions.h"
#include "ui/transfers/UploadStatusText.h"
#include "ui/users/UserMenuOptions.h"
#include "ui_TransfersForm.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>

#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

// Set by the constructor and cleared by the destructor, so it is null whenever no form exists.
TransfersForm* transfersForm = nullptr;

using namespace TransferStatusWord;

namespace {

// An entry connected to an item of its node type already has a row. Both Added handlers test this,
// so a second event for the same entry adds no second row.
constexpr char kDownloadNode[] = "download_list_node";
constexpr char kUploadNode[] = "upload_list_node";
constexpr char kCompleteDownloadAlert[] = "complete_download_alert";

constexpr char kFolderIcon[] = ":/icons/folder_icon";
constexpr char kUsersIcon[] = ":/icons/users_icon";
constexpr char kWipeIcon[] = ":/icons/wipe_icon";
constexpr char kShutdownIcon[] = ":/icons/shutdown_icon";
constexpr char kDownloadIcon[] = ":/icons/download_icon";

// The set names tie a group of buttons to a tab page, and the ids below come back in
// OnActionBarTriggered. An id added here does nothing until that method has a branch for it.
constexpr char kDownloadsSet[] = "downloads";
constexpr char kUploadsSet[] = "uploads";
constexpr char kExpandDownloadFolders[] = "expand_download_folders";
constexpr char kExpandDownloadUsers[] = "expand_download_users";
constexpr char kClearCompleteDownloads[] = "clear_complete_downloads";
constexpr char kExpandUploadFolders[] = "expand_upload_folders";
constexpr char kExpandUploadUsers[] = "expand_upload_users";
constexpr char kClearCompleteAndAbortedUploads[] = "clear_complete_and_aborted_uploads";
constexpr char kFinishUploadsAndQuit[] = "finish_uploads_and_quit";

constexpr char kExpandFolders[] = "Expand Folders";
constexpr char kExpandUsers[] = "Expand Users";
constexpr char kFinishUploadsAndQuitText[] = "Finish Uploads and Quit";

constexpr char kDownloadListSize[] = "download_list";
constexpr char kUploadListSize[] = "upload_list";
constexpr int kTreeFocusOrder = 1;

// One button of the action bar. The pointers are to string constants that live as long as the
// program, so nothing here is owned or freed.
struct ActionDeclaration
{
    const char* mp_set;
    const char* mp_id;
    const char* mp_text;
    const char* mp_icon;
};

constexpr ActionDeclaration kDownloadActions[] = {
    {kDownloadsSet, kExpandDownloadFolders, kExpandFolders, kFolderIcon},
    {kDownloadsSet, kExpandDownloadUsers, kExpandUsers, kUsersIcon},
    {kDownloadsSet, kClearCompleteDownloads, "Clear Complete", kWipeIcon},
};

// The expand switches are declared without a state and get theirs in DeclareActionSets. The quit
// switch carries its first state in the text itself, and that text stays until
// ToggleFinishUploadsAndQuit writes a new one.
constexpr ActionDeclaration kUploadActions[] = {
    {kUploadsSet, kExpandUploadFolders, kExpandFolders, kFolderIcon},
    {kUploadsSet, kExpandUploadUsers, kExpandUsers, kUsersIcon},
    {kUploadsSet, kClearCompleteAndAbortedUploads, "Clear Complete and Aborted", kWipeIcon},
    {kUploadsSet, kFinishUploadsAndQuit, "Finish Uploads and Quit [off]", kShutdownIcon},
};

// Gives a switch's label with its state: "Expand Users" and true give "Expand Users [on]". The
// base text must be passed without a state, or the label would show two.
QString Switched(const char* ip_text, bool i_on)
{
    return QString::fromLatin1(ip_text) + (i_on ? QStringLiteral(" [on]") : QStringLiteral(" [off]"));
}

// Takes the path by value because replace() changes it in place. A path such as "C:\Music\a.mp3"
// becomes "C:/Music/a.mp3" before it is made a URL. The result of openUrl is dropped, so a caller
// that wants to report a missing file must look for it itself.
void OpenLocalPath(QString i_path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(i_path.replace(QLatin1Char('\\'), QLatin1Char('/'))));
}

}

TransfersForm::TransfersForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui_TransfersForm)
{
    mp_ui->setupUi(this);
    transfersForm = this;
    mp_ui->horizontalLayout->setContentsMargins(0, 0, 0, 0);

    // Both trees share the one m_valueColumns, and the flag tells it which tree is meant. The same
    // object then goes to the TransferTree objects, which therefore must not outlive the form's
    // use of it.
    TransferColumns::SetUp(DownloadsTree(), true, m_valueColumns);
    TransferColumns::SetUp(UploadsTree(), false, m_valueColumns);
    mp_downloads = new TransferTree(TransferTree::Downloads(), DownloadsTree(), m_valueColumns);
    mp_uploads = new TransferTree(TransferTree::Uploads(), UploadsTree(), m_valueColumns);
    // A status change in either tree can alter the counts on the tab, so both ask for a new count.
    // Completion is followed for downloads alone, since alerts exist only for them.
    for (TransferTree* lp_tree : {mp_downloads, mp_uploads})
        connect(lp_tree, &TransferTree::StatusChanged, this, &TransfersForm::RequestActiveTransferCounts);
    connect(mp_downloads, &TransferTree::Completed, this, &TransfersForm::OnTreeEntryCompleted);

    // The lists measure their columns once, at the first paint of their rows: a scroll bar shown or
    // hidden with the first rows would measure them again. Their columns fill the view, so no
    // sideways scroll bar shows over an empty list.
    for (const auto& l_list : {std::make_pair(mp_ui->downloadsList, mp_ui->downloadsHintLabel),
                               std::make_pair(mp_ui->uploadsList, mp_ui->uploadsHintLabel)})
        EmptyListHint::Follow(l_list.first, l_list.second, EmptyListHint::ScrollBar::AsTheListSets);
    connect(mp_ui->downloadsList, &QTreeWidget::itemDoubleClicked, this,
            &TransfersForm::OnDownloadListItemDoubleClicked);
    connect(mp_ui->downloadsList, &TreeWidget::KeyPressed, this, &TransfersForm::OnKeyPressedInDownloadList);
    connect(mp_ui->uploadsList, &TreeWidget::KeyPressed, this, &TransfersForm::OnKeyPressedInUploadList);
}

TransfersForm::~TransfersForm()
{
    // The handlers go first because they write to the lists: an event that arrived after mp_ui was
    // deleted would reach widgets that are gone.
    RemoveDataHandlers();
    delete mp_ui;
    // Another form may have taken over the global pointer since this one was built; it then keeps
    // it.
    if (transfersForm == this)
        transfersForm = nullptr;
}

QTreeWidget* TransfersForm::DownloadsTree() const
{
    return mp_ui->downloadsList;
}

QTreeWidget* TransfersForm::UploadsTree() const
{
    return mp_ui->uploadsList;
}

// ---- Wiring ----------------------------------------------------------------------------------------

void TransfersForm::Init()
{
    using ItemHandler = EventHandler<TransfersForm, ItemPtr>;
    using ConnectionHandler = EventHandler<TransfersForm, ConnectionInfo&>;

    // The path names what a download row is built from: user, file name, size and remote folder.
    // OnDownloadEntryAdded reads these same four, so a value newly needed there belongs in this
    // list too.
    auto* lp_download = new PathNode(&d, "download_entry");
    for (const char* lp_child : {"user", "file_name", "file_size", "remote_folder"})
        new PathNode(lp_download, lp_child, ConnectedTrigger);
    d.AddPathEventHandler(lp_download, new ItemHandler(this, &TransfersForm::OnDownloadEntryAdded));

    TransferTree::DeclareTypes(TransferTree::Downloads());

    // The order of the two types matters: the handlers read the entry from m_item and the status
    // from m_connectedItem.
    d.AddConnectionEventHandler(d["download_entry"], d["download_entry_status"],
                                new ConnectionHandler(this, &TransfersForm::OnDownloadEntryStatusChange));
    d.AddConnectionEventHandler(d["upload_entry"], d["upload_entry_status"],
                                new ConnectionHandler(this, &TransfersForm::OnUploadEntryStatusChange));
    // The form also runs without a queue. It then gets no progress, shows zero active transfers
    // and ignores the commands that need the queue.
    if (transferQueueManager != nullptr) {
        connect(transferQueueManager, &TransferQueueManager::DownloadProgressed, this,
                &TransfersForm::OnDownloadProgress);
        connect(transferQueueManager, &TransferQueueManager::UploadProgressed, this, &TransfersForm::OnUploadProgress);
    }

    auto* lp_upload = new PathNode(&d, "upload_entry");
    new PathNode(lp_upload, "user", ConnectedTrigger);
    new PathNode(lp_upload, "shared_file", ConnectedTrigger);
    d.AddPathEventHandler(lp_upload, new ItemHandler(this, &TransfersForm::OnUploadEntryAdded));

    TransferTree::DeclareTypes(TransferTree::Uploads());

    // Holds back download rows until OnTransfersLoaded. Without it, entries would get rows in the
    // order the store happens to report them rather than by download_order. Uploads are not held
    // back.
    m_transfersLoaded = false;
    if (transferQueueManager != nullptr)
        connect(transferQueueManager, &TransferQueueManager::TransfersLoaded, this, &TransfersForm::OnTransfersLoaded);
    // Both signals share one slot, which asks for the present state itself instead of being told
    // which signal came.
    if (gp_server != nullptr) {
        connect(gp_server, &Server::Connected, this, &TransfersForm::OnServerConnectionChanged);
        connect(gp_server, &Server::Disconnected, this, &TransfersForm::OnServerConnectionChanged);
    }

    d["download_entry"]->ItemRemovedEvent().AddHandler(new ItemHandler(this, &TransfersForm::OnDownloadEntryRemoved));
    d["upload_entry"]->ItemRemovedEvent().AddHandler(new ItemHandler(this, &TransfersForm::OnUploadEntryRemoved));

    DeclareActionSets();

    // Two paths over the same connection, one for a user who gains is_online and one for a user
    // who loses it, because each trigger reports just one direction.
    auto* lp_online = new PathNode(&d, "user");
    new PathNode(lp_online, "is_online", ConnectedExclusiveTrigger);
    d.AddPathEventHandler(lp_online, new ItemHandler(this, &TransfersForm::OnUserOnline));
    auto* lp_offline = new PathNode(&d, "user");
    new PathNode(lp_offline, "is_online", NotConnectedExclusiveTrigger);
    d.AddPathEventHandler(lp_offline, new ItemHandler(this, &TransfersForm::OnUserOffline));

    auto* lp_place = new PathNode(&d, "download_entry");
    new PathNode(lp_place, "place_in_line", ConnectedTrigger);
    d.AddPathEventHandler(lp_place, new ItemHandler(this, &TransfersForm::OnDownloadPlaceInLine));

    if (dataSaver != nullptr)
        dataSaver->AddDataLoadedEventHandler(this);

    // Both lists report to the same two slots, which do not learn the sender and so hand the row
    // to both trees.
    for (QTreeWidget* lp_tree : {DownloadsTree(), UploadsTree()}) {
        connect(lp_tree, &QTreeWidget::itemExpanded, this, &TransfersForm::OnItemExpanded);
        connect(lp_tree, &QTreeWidget::itemCollapsed, this, &TransfersForm::OnItemCollapsed);
    }
    mp_ui->downloadsList->setFocus(Qt::OtherFocusReason);
    if (timerManager != nullptr)
        connect(timerManager->everyHalfMinute(), &QTimer::timeout, this, &TransfersForm::EveryHalfMinute);
    // Queued on purpose: the signal is emitted while a tree is still reporting a status change,
    // and its slot may remove that very download. Running it in a later turn lets the change
    // finish first. A queued argument is copied by Qt, so ItemPtr has to be a type known to Qt's
    // meta-object system.
    connect(this, &TransfersForm::DownloadComplete, this, &TransfersForm::OnDownloadComplete, Qt::QueuedConnection);
    RegisterWidgetForTabFocus(mp_ui->downloadsList, kTreeFocusOrder);
    RegisterWidgetForTabFocus(mp_ui->uploadsList, kTreeFocusOrder);

    // One type serves three kinds of alert, told apart by their connections: a file alert is
    // connected to a download entry, a folder alert to a user and a remote folder, and a user
    // alert to a user without any remote folder. OnDownloadComplete relies on this, so an alert
    // for a folder must be given both connections.
    Type* const lp_alert = d.NewType(kCompleteDownloadAlert, PrimacyRoot, true, true);
    lp_alert->RelateToType(d["download_entry"], One, One);
    lp_alert->RelateToType(d["user"], Many, One);
    lp_alert->RelateToType(d["remote_folder"], Many, One);

    // Gives the tab its counts and the notices their text at once, rather than at the first status
    // change.
    UpdateActiveTransferCounts();
}

void TransfersForm::DeclareActionSets()
{
    // Without a bar the actions are simply not offered; the other methods that relabel buttons
    // make the same check.
    if (actionBar == nullptr)
        return;
    for (const ActionDeclaration& l_action : kDownloadActions)
        actionBar->AddSetAction(l_action.mp_set, l_action.mp_id, l_action.mp_text, l_action.mp_icon, false);
    // How the lists are shown is one drop-down: the uploads' buttons fit the bar at 1000 pixels.
    for (const char* lp_switch :
         {kExpandDownloadFolders, kExpandDownloadUsers, kExpandUploadFolders, kExpandUploadUsers})
        actionBar->SetActionMenu(QString::fromLatin1(lp_switch), QStringLiteral("View"));
    // The whole page keeps its set, so that the bar's buttons stay while Tab goes through the page's
    // other controls on its way to them.
    actionBar->RegisterWidget(mp_ui->downloadsTab, kDownloadsSet);
    actionBar->SetActionShortcut(kClearCompleteDownloads, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete));
    // The trees are taken to start expanded, so the labels start as "[on]". Later labels come from
    // what TransferTree::ToggleExpansion returns, so this start must match the trees' own.
    actionBar->SetWidgetActionText(mp_ui->downloadsTab, kExpandDownloadFolders, Switched(kExpandFolders, true));
    actionBar->SetWidgetActionText(mp_ui->downloadsTab, kExpandDownloadUsers, Switched(kExpandUsers, true));
    for (const ActionDeclaration& l_action : kUploadActions)
        actionBar->AddSetAction(l_action.mp_set, l_action.mp_id, l_action.mp_text, l_action.mp_icon, false);
    actionBar->RegisterWidget(mp_ui->uploadsTab, kUploadsSet);
    actionBar->SetWidgetActionText(mp_ui->uploadsTab, kExpandUploadFolders, Switched(kExpandFolders, true));
    actionBar->SetWidgetActionText(mp_ui->uploadsTab, kExpandUploadUsers, Switched(kExpandUsers, true));
    // One connection serves both sets, because the action ids differ between downloads and
    // uploads.
    connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &TransfersForm::OnActionBarTriggered);
}

void TransfersForm::DataLoaded()
{
    // With the connections already made, restoring a limit of 50 would run
    // OnUploadSpeedLimitSpinValueChanged, which ticks the limit's check box even if the limit was
    // saved as switched off. The connections below use Qt::UniqueConnection, so a repeated call
    // does not make a slot run twice for one change.
    mp_ui->uploadLimitSpinBox->setValue(Settings::ReadInt(SettingKey::UploadSpeedLimit));
    mp_ui->uploadSlotsSpinBox->setValue(Settings::ReadInt(SettingKey::UploadSlots));
    mp_ui->uploadLimitCheckBox->setChecked(Settings::IsYes(SettingKey::UploadSpeedLimitEnabled));
    mp_ui->clearDownloadsCheckBox->setChecked(Settings::IsYes(SettingKey::ClearCompleteDownloads));
    mp_ui->clearUploadsCheckBox->setChecked(Settings::IsYes(SettingKey::ClearCompleteAbortedUploads));

    // Connected only now, so that filling the controls tells the queue nothing it already holds.
    connect(mp_ui->uploadLimitSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &TransfersForm::OnUploadSpeedLimitSpinValueChanged, Qt::UniqueConnection);
    connect(mp_ui->uploadLimitCheckBox, &QCheckBox::stateChanged, this,
            &TransfersForm::OnUploadSpeedLimitCheckStateChanged, Qt::UniqueConnection);
    connect(mp_ui->clearDownloadsCheckBox, &QCheckBox::stateChanged, this,
            &TransfersForm::OnClearDownloadsCheckStateChanged, Qt::UniqueConnection);
    connect(mp_ui->clearUploadsCheckBox, &QCheckBox::stateChanged, this,
            &TransfersForm::OnClearUploadsCheckStateChanged, Qt::UniqueConnection);
    connect(mp_ui->uploadSlotsSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &TransfersForm::OnUploadSlotsSpinValueChanged, Qt::UniqueConnection);

    if (sizeManager != nullptr) {
        // Both lists take their widths from one table of columns. The uploads use its first
        // kUploadColumnCount entries, so the columns they show must stay at the front of the
        // table, with those that only downloads have after them.
        const QList<int> l_designed = ColumnFit::DesignedWidths(TransferColumns::Fits());
        sizeManager->RegisterTreeWidget(QString::fromLatin1(kDownloadListSize), mp_ui->downloadsList, l_designed);
        sizeManager->RegisterTreeWidget(QString::fromLatin1(kUploadListSize), mp_ui->uploadsList,
                                        l_designed.mid(0, TransferColumns::kUploadColumnCount));
    }
}

// ---- Rows --------------------------------------------------------------------------------------------

void TransfersForm::OnTransfersLoaded()
{
    // Must be set before the loop, since OnDownloadEntryAdded returns at once while it is false.
    m_transfersLoaded = true;
    // Sorted by number, not as text, where "10" would come before "9". Entries added later come
    // one at a time through the path handler.
    for (const ItemPtr& l_entry : d["download_entry"]->GetItems().SortNumericBy("download_order", true))
        OnDownloadEntryAdded(l_entry);
}

// Ends in one of three ways: nothing before the load, a new size for an entry that has a row, or a
// new row. It can therefore be called for the same entry any number of times.
void TransfersForm::OnDownloadEntryAdded(ItemPtr i_entry)
{
    if (!m_transfersLoaded)
        return;
    // Both the path handler and the listing after the load may reach an entry; it gets one row. The
    // handler runs again when the entry's size changes.
    if (i_entry.IsConnected(kDownloadNode)) {
        mp_downloads->Resize(i_entry, i_entry["file_size"].AsInt64());
        return;
    }
    const ItemPtr l_user = i_entry["user"];
    const ItemPtr l_folder = i_entry["remote_folder"];
    // A row hangs under a user and a folder, so an entry that lacks either is left without a row.
    if (l_user.IsNull() || l_folder.IsNull())
        return;
    mp_downloads->AddEntry(i_entry, l_user, l_folder, i_entry["file_name"].AsString(), i_entry["file_size"].AsInt64());
    // The status may have been connected before there was a row to show it. It is applied here
    // through the same ChangeStatus that later changes use, so that both ways give the same row.
    const ItemPtr l_status = i_entry["download_entry_status"];
    if (l_status.IsNotNull())
        mp_downloads->ChangeStatus(i_entry, l_status);
}

// Unlike a download, an upload needs no load to have finished, and an event for an entry that has
// a row changes nothing. The folder, name and size come from the shared file, not from the entry
// itself.
void TransfersForm::OnUploadEntryAdded(ItemPtr i_entry)
{
    if (i_entry.IsConnected(kUploadNode))
        return;
    const ItemPtr l_user = i_entry["user"];
    const ItemPtr l_sharedFile = i_entry["shared_file"];
    const ItemPtr l_folder = l_sharedFile["shared_file_folder"];
    if (l_user.IsNull() || l_folder.IsNull())
        return;
    mp_uploads->AddEntry(i_entry, l_user, l_folder,
                         ToQString(GetFileName(l_sharedFile["shared_file_name"].AsStdString())),
                         l_sharedFile["shared_file_size"].AsInt64());
}

void TransfersForm::OnDownloadEntryRemoved(ItemPtr i_entry)
{
    // A completion signal for this entry may still be in the event queue. With its count gone,
    // OnDownloadComplete finds nothing pending and returns before it touches the rows or alerts of
    // a removed download.
    m_pendingCompletions.remove(i_entry.GetItem());
    // A file alert belongs to its download alone; nothing else would ever remove it.
    const ItemPtr l_fileAlert = i_entry[kCompleteDownloadAlert];
    if (l_fileAlert.IsNotNull())
        l_fileAlert.Remove();
    mp_downloads->RemoveEntry(i_entry);
}

void TransfersForm::OnUploadEntryRemoved(ItemPtr i_entry)
{
    mp_uploads->RemoveEntry(i_entry);
}

// The answer depends on the row's level: a row of a file stands for one download, a row of a
// folder or user for those below it. Menus and deletion are built on this, so they need not know
// the level.
ItemSet TransfersForm::GetNodeDownloadEntryItems(QTreeWidgetItem* ip_row) const
{
    return mp_downloads->EntriesOf(ip_row);
}

ItemSet TransfersForm::GetNodeUploadEntryItems(QTreeWidgetItem* ip_row) const
{
    return mp_uploads->EntriesOf(ip_row);
}

QTreeWidgetItem* TransfersForm::GetDownloadNodeUserNode(QTreeWidgetItem* ip_row) const
{
    return mp_downloads->UserRowOf(ip_row);
}

QTreeWidgetItem* TransfersForm::GetUploadNodeUserNode(QTreeWidgetItem* ip_row) const
{
    return mp_uploads->UserRowOf(ip_row);
}

void TransfersForm::OnItemExpanded(QTreeWidgetItem* ip_item)
{
    for (TransferTree* lp_tree : {mp_downloads, mp_uploads})
        lp_tree->OnItemExpanded(ip_item);
}

void TransfersForm::OnItemCollapsed(QTreeWidgetItem* ip_item)
{
    for (TransferTree* lp_tree : {mp_downloads, mp_uploads})
        lp_tree->OnItemCollapsed(ip_item);
}

void TransfersForm::OnCurrentTabChanged(int)
{}

// ---- Status and progress -------------------------------------------------------------------------

QString TransfersForm::GetDownloadEntriesAggregateStatus(const ItemSet& i_entries)
{
    return TransferTree::AggregateStatus(TransferTree::Downloads(), i_entries);
}

QString TransfersForm::GetUploadEntriesAggregateStatus(const ItemSet& i_entries)
{
    return TransferTree::AggregateStatus(TransferTree::Uploads(), i_entries);
}

void TransfersForm::GetDownloadsProgressStats(const ItemSet& i_entries, qint64& o_transferred, qint64& o_remaining,
                                              qint64& o_total)
{
    TransferTree::ProgressStats(TransferTree::Downloads(), i_entries, o_transferred, o_remaining, o_total);
}

void TransfersForm::GetUploadsProgressStats(const ItemSet& i_entries, qint64& o_transferred, qint64& o_remaining,
                                            qint64& o_total)
{
    TransferTree::ProgressStats(TransferTree::Uploads(), i_entries, o_transferred, o_remaining, o_total);
}

void TransfersForm::SetItemColorByStatus(QTreeWidgetItem* ip_row, const QString& i_status)
{
    TransferStatusColors::Paint(ip_row, i_status);
}

void TransfersForm::OnDownloadEntryStatusChange(ConnectionInfo& i_info)
{
    mp_downloads->ChangeStatus(i_info.m_item, i_info.m_connectedItem);
}

void TransfersForm::OnUploadEntryStatusChange(ConnectionInfo& i_info)
{
    mp_uploads->ChangeStatus(i_info.m_item, i_info.m_connectedItem);
}

// Counts instead of setting a flag, because an entry can complete again before the first queued
// signal is handled. Two completions give a count of 2 and two signals, each of which takes one
// off. A missing key starts at 0. The count must be raised before the signal is emitted, as the
// slot drops a signal that has no count.
void TransfersForm::OnTreeEntryCompleted(ItemPtr i_entry)
{
    ++m_pendingCompletions[i_entry.GetItem()];
    emit DownloadComplete(i_entry);
}

// Counting walks every entry; a burst of status changes is counted once, in the next turn.
void TransfersForm::RequestActiveTransferCounts()
{
    // Both branches name the method as text, so renaming it still compiles but breaks the call at
    // run time. The leading 1 is the mark that Qt's SLOT() macro puts before a slot's signature.
    // The fallback queues one count per request, which costs more but gives the same result, as
    // each count reads the present state afresh.
    if (delayedInvoker != nullptr)
        delayedInvoker->Invoke(this, QStringLiteral("1UpdateActiveTransferCounts()"), 0);
    else
        QMetaObject::invokeMethod(this, "UpdateActiveTransferCounts", Qt::QueuedConnection);
}

void TransfersForm::OnDownloadProgress(ItemPtr i_entry)
{
    mp_downloads->ShowProgress(i_entry);
}

void TransfersForm::OnUploadProgress(ItemPtr i_entry)
{
    mp_uploads->ShowProgress(i_entry);
}

void TransfersForm::RecolorEntries()
{
    mp_downloads->Recolor();
    mp_uploads->Recolor();
}

void TransfersForm::OnDownloadPlaceInLine(ItemPtr i_entry)
{
    mp_downloads->ShowPlaceInLine(i_entry);
}

// The user's icon changes in both trees, but only download statuses are written again.
// OnUserOffline mirrors this, and a change to one usually belongs in the other.
void TransfersForm::OnUserOnline(ItemPtr i_user)
{
    mp_downloads->SetUserIcon(i_user, true);
    mp_uploads->SetUserIcon(i_user, true);
    mp_downloads->RewriteStatuses(i_user);
}

void TransfersForm::OnUserOffline(ItemPtr i_user)
{
    mp_downloads->SetUserIcon(i_user, false);
    mp_uploads->SetUserIcon(i_user, false);
    mp_downloads->RewriteStatuses(i_user);
}

void TransfersForm::OnServerConnectionChanged()
{
    // Goes through the user nodes of the download tree, so only users who have a row there are
    // visited. The notice follows because its text depends on whether the server login stands.
    for (const ItemPtr& l_userNode : d["download_list_user_node"]->GetItems())
        mp_downloads->RewriteStatuses(l_userNode["user"]);
    UpdateNotice();
}

// Builds the downloads notice from two parts: the general one, and m_openNotice left by the last
// double-click. The line break is added only if the first part has text, so a lone double-click
// message does not start with an empty line. Labels without text are hidden and take no room.
void TransfersForm::UpdateNotice()
{
    QString l_text = DownloadsNotice::Text(ServerReach::IsLoggedIn());
    if (!m_openNotice.isEmpty())
        l_text += (l_text.isEmpty() ? QString() : QStringLiteral("\n")) + m_openNotice;
    mp_ui->downloadsNoticeLabel->setText(l_text);
    mp_ui->downloadsNoticeLabel->setVisible(!l_text.isEmpty());
    const QString l_uploads = UploadStatusText::Notice();
    mp_ui->uploadsNoticeLabel->setText(l_uploads);
    mp_ui->uploadsNoticeLabel->setVisible(!l_uploads.isEmpty());
}

void TransfersForm::UpdateActiveTransferCounts()
{
    // Comes before the early return below, so the notices stay current even when the form sits in
    // no tab widget.
    UpdateNotice();
    int l_index = -1;
    QTabWidget* const lp_tabs = GetWidgetTabWidget(this, l_index);
    if (lp_tabs == nullptr)
        return;
    // Two active downloads and one active upload give "Transfers [2/1]"; without a queue both
    // numbers are 0.
    const int l_downloads = transferQueueManager != nullptr ? transferQueueManager->ActiveDownloadCount() : 0;
    const int l_uploads = transferQueueManager != nullptr ? transferQueueManager->ActiveUploadCount() : 0;
    // The tab bar lays out every tab again for a text set, even the same one, after each turn in which
    // a status changed.
    const QString l_text = QStringLiteral("Transfers [%1/%2]").arg(l_downloads).arg(l_uploads);
    if (lp_tabs->tabText(l_index) != l_text)
        lp_tabs->setTabText(l_index, l_text);
}

// ---- Actions -------------------------------------------------------------------------------------------

void TransfersForm::ToggleExpansion(TransferTree* ip_tree, const char* ip_action, const char* ip_text, bool i_folders)
{
    // The tree flips its own state and returns the new one, and the label is written from that
    // answer, so the two cannot drift apart. i_folders chooses between the rows of folders (true)
    // and of users (false).
    const bool l_on = ip_tree->ToggleExpansion(i_folders);
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(ip_tree == mp_downloads ? mp_ui->downloadsTab : mp_ui->uploadsTab,
                                       QString::fromLatin1(ip_action), Switched(ip_text, l_on));
}

void TransfersForm::OnActionBarTriggered(QWidget*, QString i_action)
{
    if (i_action == QLatin1String(kExpandDownloadFolders)) {
        ToggleExpansion(mp_downloads, kExpandDownloadFolders, kExpandFolders, true);
    } else if (i_action == QLatin1String(kExpandDownloadUsers)) {
        ToggleExpansion(mp_downloads, kExpandDownloadUsers, kExpandUsers, false);
    } else if (i_action == QLatin1String(kExpandUploadFolders)) {
        ToggleExpansion(mp_uploads, kExpandUploadFolders, kExpandFolders, true);
    } else if (i_action == QLatin1String(kExpandUploadUsers)) {
        ToggleExpansion(mp_uploads, kExpandUploadUsers, kExpandUsers, false);
    } else if (i_action == QLatin1String(kClearCompleteDownloads)) {
        // Starts from the single status item that holds kComplete and follows it to the downloads
        // connected to it, which spares a walk over all downloads. The entries are gathered before
        // the first removal, because removing a download changes those connections.
        const ItemSet l_complete = d["download_entry_status"]->HasItem(Value(kComplete)).GetItems("download_entry");
        for (const ItemPtr& l_entry : l_complete) {
            if (transferQueueManager != nullptr)
                transferQueueManager->RemoveDownload(l_entry);
        }
    } else if (i_action == QLatin1String(kClearCompleteAndAbortedUploads)) {
        ClearCompleteAndAbortedUploads();
    } else if (i_action == QLatin1String(kFinishUploadsAndQuit)) {
        ToggleFinishUploadsAndQuit();
    }
}

void TransfersForm::ClearCompleteAndAbortedUploads()
{
    if (transferQueueManager == nullptr)
        return;
    // The button clears what UploadCleanUp::Finished returns, while the timer in EveryHalfMinute
    // uses UploadCleanUp::Idle. A change to one selection does not alter the other.
    for (const ItemPtr& l_entry : UploadCleanUp::Finished(Now()))
        transferQueueManager->RemoveUpload(l_entry);
}

void TransfersForm::ToggleFinishUploadsAndQuit()
{
    // Read and written with the same scope. Leaving RunOnly out of either call would flip a value
    // other than the one that was read, and the label would no longer match the setting.
    const bool l_on = !Settings::IsYes(SettingKey::FinishUploadsAndQuit, Settings::Scope::RunOnly);
    Settings::WriteYesNo(SettingKey::FinishUploadsAndQuit, l_on, Settings::Scope::RunOnly);
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(mp_ui->uploadsTab, QString::fromLatin1(kFinishUploadsAndQuit),
                                       Switched(kFinishUploadsAndQuitText, l_on));
}

void TransfersForm::EveryHalfMinute()
{
    // The setting is read again at each tick, so ticking or clearing the check box takes effect
    // within half a minute without starting or stopping a timer.
    if (!Settings::IsYes(SettingKey::ClearCompleteAbortedUploads) || transferQueueManager == nullptr)
        return;
    for (const ItemPtr& l_entry : UploadCleanUp::Idle(Now()))
        transferQueueManager->RemoveUpload(l_entry);
}

void TransfersForm::DeleteSelectedDownloads()
{
    // Every download the selected rows stand for, each once, asked about together.
    ItemSet l_entries;
    // Selecting a folder of five files together with one of those files yields five entries, not
    // six.
    for (QTreeWidgetItem* const lp_row : mp_ui->downloadsList->selectedItems())
        l_entries.Add(GetNodeDownloadEntryItems(lp_row));
    DownloadRemoval::Remove(this, l_entries);
}

void TransfersForm::DeleteSelectedUploads()
{
    const QList<QTreeWidgetItem*> l_selected = mp_ui->uploadsList->selectedItems();
    for (QTreeWidgetItem* const lp_row : l_selected) {
        const ItemSet l_entries = GetNodeUploadEntryItems(lp_row);
        for (const ItemPtr& l_entry : l_entries) {
            if (transferQueueManager != nullptr)
                transferQueueManager->RemoveUpload(l_entry);
        }
    }
}

void TransfersForm::OnKeyPressedInDownloadList(QKeyEvent* ip_event)
{
    if (ip_event != nullptr && ip_event->key() == Qt::Key_Delete)
        DeleteSelectedDownloads();
}

void TransfersForm::OnKeyPressedInUploadList(QKeyEvent* ip_event)
{
    if (ip_event != nullptr && ip_event->key() == Qt::Key_Delete)
        DeleteSelectedUploads();
}

void TransfersForm::OnDownloadListItemDoubleClicked(QTreeWidgetItem* ip_row, int)
{
    const ItemPtr l_entry = mp_downloads->EntryOf(ip_row);
    // Without a single entry behind the row there is no path to open, and the earlier notice is
    // left as it is.
    if (l_entry.IsNull() || transferQueueManager == nullptr)
        return;
    const QString l_path = transferQueueManager->GetDownloadTargetPath(l_entry, true);
    OpenLocalPath(l_path);
    // The desktop says nothing of a file that is not there: the tab does.
    m_openNotice.clear();
    // The separators are changed on a copy before QFileInfo sees the path. On systems where a
    // backslash is an ordinary character, fileName() would otherwise return the whole path.
    const QFileInfo l_file(QString(l_path).replace(QLatin1Char('\\'), QLatin1Char('/')));
    const QString l_status = l_entry["download_entry_status"].AsString();
    // A missing file has one of two explanations: a download with status kComplete was once there
    // and has been moved or deleted, and any other is not finished, so its status is shown. The
    // two texts are passed to a single arg() call, which fills both places in one pass; with
    // chained calls a file name containing "%2" would be filled in as well.
    if (!l_file.exists())
        m_openNotice = l_status == QLatin1String(kComplete)
                           ? QStringLiteral("%1 is not in %2 any more: it was moved or deleted.")
                                 .arg(l_file.fileName(), l_file.absolutePath())
                           : QStringLiteral("%1 is not downloaded yet (%2): a double-click opens it once it is "
                                            "complete.")
                                 .arg(l_file.fileName(), l_status);
    UpdateNotice();
}

// Switching off clears the setting instead of writing a "no", so the absence of the setting stands
// for off. The partly checked state changes nothing.
void TransfersForm::OnClearDownloadsCheckStateChanged(int i_state)
{
    if (i_state == Qt::Checked)
        Settings::Write(SettingKey::ClearCompleteDownloads, Value("yes"));
    else if (i_state == Qt::Unchecked)
        Settings::Clear(SettingKey::ClearCompleteDownloads);
}

void TransfersForm::OnClearUploadsCheckStateChanged(int i_state)
{
    if (i_state == Qt::Checked)
        Settings::Write(SettingKey::ClearCompleteAbortedUploads, Value("yes"));
    else if (i_state == Qt::Unchecked)
        Settings::Clear(SettingKey::ClearCompleteAbortedUploads);
}

void TransfersForm::OnUploadSlotsSpinValueChanged(int i_value)
{
    if (transferQueueManager != nullptr)
        transferQueueManager->SetUploadSlots(i_value);
}

// The check box follows the number: zero clears it, anything else ticks it. Going from 0 to 50
// ticks the box, whose own slot first calls EnableUploadSpeedLimit(true), and then
// SetUploadSpeedLimit(50) follows. Going from 50 to 60 leaves the box as it is, so only the new
// limit is sent.
void TransfersForm::OnUploadSpeedLimitSpinValueChanged(int i_value)
{
    mp_ui->uploadLimitCheckBox->setChecked(i_value != 0);
    if (transferQueueManager != nullptr)
        transferQueueManager->SetUploadSpeedLimit(i_value);
}

void TransfersForm::OnUploadSpeedLimitCheckStateChanged(int i_state)
{
    if (transferQueueManager == nullptr || i_state == Qt::PartiallyChecked)
        return;
    transferQueueManager->EnableUploadSpeedLimit(i_state == Qt::Checked);
}

// ---- Completion alerts -----------------------------------------------------------------------------

void TransfersForm::OnDownloadComplete(ItemPtr i_download)
{
    // No count means that the download was removed after it completed, or that its completions
    // have all been handled.
    const auto l_pending = m_pendingCompletions.find(i_download.GetItem());
    if (l_pending == m_pendingCompletions.end())
        return;
    // Erased at zero, so that the map holds only entries with a signal still on its way.
    if (--l_pending.value() <= 0)
        m_pendingCompletions.erase(l_pending);

    // Any of the three rows may be null, hence the checks before each icon is cleared. They are
    // fetched before anything is removed.
    const auto [lp_fileRow, lp_folderRow, lp_userRow] = mp_downloads->RowsOf(i_download);
    const QString l_icon = QString::fromLatin1(kDownloadIcon);
    const QString l_sound = QStringLiteral("download");

    // The steps run from file to folder to user, so the last file of a user can raise three events
    // in that order. Each alert is removed once it has been reported, which makes it fire once,
    // and the icon in its row goes with it.
    const ItemPtr l_fileAlert = i_download[kCompleteDownloadAlert];
    if (l_fileAlert.IsNotNull()) {
        const QString l_name = i_download["file_name"].AsString();
        if (eventToolBar != nullptr)
            eventToolBar->AddEvent(l_name, l_icon, mp_ui->downloadsList,
                                   QStringLiteral("Download of file %1 complete").arg(l_name), l_sound, false);
        if (lp_fileRow != nullptr)
            lp_fileRow->setIcon(ColumnFile, QIcon());
        l_fileAlert.Remove();
    }

    const ItemPtr l_user = i_download["user"];
    const ItemPtr l_folder = i_download["remote_folder"];
    // True for an empty set as well, so the caller must make sure that there is something to
    // judge. Here the finished download is itself among the entries.
    const auto l_allComplete = [](const ItemSet& i_entries) {
        for (const ItemPtr& l_entry : i_entries) {
            if (l_entry["download_entry_status"].AsStdString() != kComplete)
                return false;
        }
        return true;
    };
    // A remote folder item can be connected to downloads of several users. Narrowing to this user
    // keeps another user's unfinished files in a folder of the same name from holding back the
    // alert.
    if (l_allComplete(l_folder.GetItems("download_entry").Connected(l_user))) {
        const ItemPtr l_folderAlert = l_user.GetItems(kCompleteDownloadAlert).Connected(l_folder);
        if (l_folderAlert.IsNotNull()) {
            const QString l_name = ToQString(GetFileName(l_folder.AsStdString()));
            if (eventToolBar != nullptr)
                eventToolBar->AddEvent(l_name, l_icon, mp_ui->downloadsList,
                                       QStringLiteral("Download of folder %1 complete").arg(l_name), l_sound, false);
            if (lp_folderRow != nullptr)
                lp_folderRow->setIcon(ColumnFolder, QIcon());
            l_folderAlert.Remove();
        }
    }

    if (l_allComplete(l_user.GetItems("download_entry"))) {
        // Folder alerts are connected to the user too, so those with a remote folder are left out;
        // otherwise they would be reported and removed as alerts for the whole user. Several user
        // alerts give one event and are removed together.
        const ItemSet l_userAlerts = l_user.GetItems(kCompleteDownloadAlert).NotConnected("remote_folder");
        if (!l_userAlerts.Empty()) {
            const QString l_name = l_user.AsString();
            if (eventToolBar != nullptr)
                eventToolBar->AddEvent(l_name, l_icon, mp_ui->downloadsList,
                                       QStringLiteral("All download from user %1 complete").arg(l_name), l_sound,
                                       false);
            if (lp_userRow != nullptr)
                lp_userRow->setIcon(ColumnUser, QIcon());
            l_userAlerts.Remove();
        }
    }

    // Last, because removal leads to OnDownloadEntryRemoved, which takes away the row and the file
    // alert used above. Downloads cleared earlier do not upset the checks for folder and user:
    // when the third of three files completes, it is the only one left, and the set still counts
    // as complete.
    if (Settings::IsYes(SettingKey::ClearCompleteDownloads) && transferQueueManager != nullptr)
        transferQueueManager->RemoveDownload(i_download);
}

// ---- Context menus ---------------------------------------------------------------------------------

QMenu* TransfersForm::CreateContextMenu(const TransferTree& i_tree)
{
    // Returns null when nothing is selected. Otherwise the menu has no parent widget and belongs
    // to the caller, who has to delete it.
    QTreeWidget* const lp_tree = i_tree.Tree();
    const QList<QTreeWidgetItem*> l_selected = lp_tree->selectedItems();
    if (l_selected.isEmpty())
        return nullptr;
    QStringList l_names;
    ItemSet l_entries;
    for (QTreeWidgetItem* const lp_row : l_selected) {
        const QString l_name = i_tree.UserOf(lp_row).AsString();
        if (!l_names.contains(l_name))
            l_names << l_name;
        // One file selected together with a folder of five gives a menu for that one file, while
        // the folder selected alone gives all five. A folder holding a single file still counts in
        // a multiple selection. The user's name was noted above in either case, so rows left out
        // here still decide whether the user menu appears.
        const ItemSet l_rowEntries = i_tree.EntriesOf(lp_row);
        // In a multiple selection only single downloads count, not whole users or folders.
        if (l_selected.size() == 1 || l_rowEntries.Size() <= 1)
            l_entries.Add(l_rowEntries);
    }
    auto* const lp_menu = new QMenu;
    if (i_tree.GetSide().m_isDownloads)
        new DownloadMenuOptions(lp_menu, l_entries, lp_menu);
    else
        new UploadMenuOptions(lp_menu, l_entries, lp_menu);
    // The user's options are added only when all selected rows belong to one user, since they act
    // on a single name. Rows of two users give two names and no such options.
    if (l_names.size() == 1)
        new UserMenuOptions(lp_menu, l_names.first(), lp_menu);
    return lp_menu;
}

QMenu* TransfersForm::CreateDownloadsContextMenu()
{
    return CreateContextMenu(*mp_downloads);
}

QMenu* TransfersForm::CreateUploadsContextMenu()
{
    return CreateContextMenu(*mp_uploads);
}

void TransfersForm::OnDownloadsContextMenuRequested(QPoint i_position)
{
    QMenu* const lp_menu = CreateDownloadsContextMenu();
    if (lp_menu == nullptr)
        return;
    // The position is taken as relative to the viewport, the area below the header, as Qt's scroll
    // areas report it. exec() returns only when the menu has closed, so it can be deleted right
    // after. The method for uploads works the same way on its own list.
    lp_menu->exec(mp_ui->downloadsList->viewport()->mapToGlobal(i_position));
    delete lp_menu;
}

void TransfersForm::OnUploadsContextMenuRequested(QPoint i_position)
{
    QMenu* const lp_menu = CreateUploadsContextMenu();
    if (lp_menu == nullptr)
        return;
    lp_menu->exec(mp_ui->uploadsList->viewport()->mapToGlobal(i_position));
    delete lp_menu;
}
