#include "ui/transfers/TransfersForm.h"

#include "store/DelayedInvoker.h"
#include "store/GeneralFunctions.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "store/TimerManager.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/ColumnFit.h"
#include "toolkit/EventToolBar.h"
#include "toolkit/IconCache.h"
#include "toolkit/SizeManager.h"
#include "toolkit/TreeWidget.h"
#include "toolkit/WidgetFocus.h"
#include "transfers/TransferDateTime.h"
#include "transfers/TransferQueueManager.h"
#include "ui/transfers/DownloadMenuOptions.h"
#include "ui/transfers/DownloadStatusText.h"
#include "ui/transfers/TransferProgressDelegate.h"
#include "ui/transfers/TransferRow.h"
#include "ui/transfers/TransferText.h"
#include "ui/transfers/UploadMenuOptions.h"
#include "ui/users/UserMenuOptions.h"
#include "ui_TransfersForm.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>

#include <string>
#include <unordered_map>
#include <vector>

TransfersForm* transfersForm = nullptr;

// What tells the two trees apart: their store types, status words and progress records.
struct TransfersForm::Side
{
    const char* mp_userNode;
    const char* mp_folderNode;
    const char* mp_fileNode;
    const char* mp_entry;
    const char* mp_status;
    const char* mp_folder;
    const char* mp_position;
    bool m_isDownloads;
};

namespace {

constexpr char kDownloadUserNode[] = "download_list_user_node";
constexpr char kDownloadFolderNode[] = "download_list_folder_node";
constexpr char kDownloadNode[] = "download_list_node";
constexpr char kUploadUserNode[] = "upload_list_user_node";
constexpr char kUploadFolderNode[] = "upload_list_folder_node";
constexpr char kUploadNode[] = "upload_list_node";
constexpr char kCompleteDownloadAlert[] = "complete_download_alert";

constexpr char kQueued[] = "queued";
constexpr char kDownloading[] = "downloading";
constexpr char kUploading[] = "uploading";
constexpr char kConnecting[] = "connecting";
constexpr char kRequesting[] = "requesting";
constexpr char kComplete[] = "complete";
constexpr char kAborted[] = "aborted";
constexpr char kDenied[] = "denied";
constexpr char kLocalError[] = "local error";

constexpr char kOnlineIcon[] = ":/icons/online_icon";
constexpr char kOfflineIcon[] = ":/icons/offline_icon";
constexpr char kFolderIcon[] = ":/icons/folder_icon";
constexpr char kUsersIcon[] = ":/icons/users_icon";
constexpr char kWipeIcon[] = ":/icons/wipe_icon";
constexpr char kShutdownIcon[] = ":/icons/shutdown_icon";
constexpr char kDownloadIcon[] = ":/icons/download_icon";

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

constexpr const char* kColumnTitles[] = {"User",   "Folder", "File", "Status", "Progress",
                                         "   ETA", "Kbs",    "Size", "Place"};

// The designed widths of the columns, with what each shows.
QVector<ColumnFit::Column> ColumnFits()
{
    using Content = ColumnFit::Content;
    ColumnFit::Column l_status{100, Content::Sample};
    for (const char* lp_word :
         {kQueued, kDownloading, kUploading, kConnecting, kRequesting, kComplete, kAborted, kDenied, kLocalError})
        l_status.m_samples.append(QString::fromLatin1(lp_word));
    for (const char* lp_word : {kQueued, kAborted})
        l_status.m_samples.append(DownloadStatusText::Of(QString::fromLatin1(lp_word), QString(), QString(), false));
    // What the client itself says of a download it stopped is read whole; a peer's refusal may be cut.
    l_status.m_samples.append(DownloadStatusText::Of(QString::fromLatin1(kLocalError), QString(),
                                                     QString::fromLatin1(TransferQueueManager::kNoDiskSpaceReason),
                                                     true));
    ColumnFit::Column l_progress{140, Content::Sample, {TransferText::WidestProgress()}};
    // The bar is drawn inside the cell and its text inside the bar.
    l_progress.m_ownMargins = 2 + 2 * TransferProgressDelegate::kTextMargin;
    return {{100, Content::UserName, {}, true},
            {125, Content::Text, {}, true},
            {125, Content::Text, {}, true},
            l_status,
            l_progress,
            {80, Content::Sample, {TransferText::WidestTimeLeft()}},
            {40, Content::Speed},
            {90, Content::Sample, {TransferText::WidestSize()}},
            {40, Content::Count}};
}

constexpr int kDownloadColumnCount = 9;
constexpr int kUploadColumnCount = 8;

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

constexpr ActionDeclaration kUploadActions[] = {
    {kUploadsSet, kExpandUploadFolders, kExpandFolders, kFolderIcon},
    {kUploadsSet, kExpandUploadUsers, kExpandUsers, kUsersIcon},
    {kUploadsSet, kClearCompleteAndAbortedUploads, "Clear Complete and Aborted", kWipeIcon},
    {kUploadsSet, kFinishUploadsAndQuit, "Finish Uploads and Quit [off]", kShutdownIcon},
};

QString Switched(const char* ip_text, bool i_on)
{
    return QString::fromLatin1(ip_text) + (i_on ? QStringLiteral(" [on]") : QStringLiteral(" [off]"));
}

QTreeWidgetItem* RowOf(ItemPtr i_node)
{
    return i_node.AsPtr<QTreeWidgetItem>();
}

// A file row with the folder and user rows above it; those missing are null.
struct FileRows
{
    QTreeWidgetItem* mp_file = nullptr;
    QTreeWidgetItem* mp_folder = nullptr;
    QTreeWidgetItem* mp_user = nullptr;
};

FileRows FileRowsOf(ItemPtr i_fileNode)
{
    FileRows l_rows;
    l_rows.mp_file = RowOf(i_fileNode);
    l_rows.mp_folder = l_rows.mp_file != nullptr ? l_rows.mp_file->parent() : nullptr;
    l_rows.mp_user = l_rows.mp_folder != nullptr ? l_rows.mp_folder->parent() : nullptr;
    return l_rows;
}

ItemPtr NodeOf(const char* ip_type, const QTreeWidgetItem* ip_row)
{
    return d[ip_type]->HasItem(Value(ip_row));
}

std::string StatusWord(ItemPtr i_entry, const char* ip_statusType)
{
    return i_entry[ip_statusType].AsStdString();
}

qint64 CountBehind(ItemPtr i_record)
{
    const qint64* const lp_count = i_record.AsPtr<qint64>();
    return lp_count ? *lp_count : 0;
}

qint32 SpeedBehind(ItemPtr i_record)
{
    const qint32* const lp_speed = i_record.AsPtr<qint32>();
    return lp_speed ? *lp_speed : 0;
}

qint64 EntrySize(ItemPtr i_entry, bool i_isDownload)
{
    if (i_isDownload)
        return i_entry["file_size"].AsInt64();
    return i_entry["shared_file"]["shared_file_size"].AsInt64();
}

// The server writes online changes in Qt's text form; the transfer queue writes its times in the
// same form under the C locale. Either reads back here.
QDateTime ParseStoreDateTime(const QString& i_text)
{
    if (i_text.isEmpty())
        return QDateTime();
    const QDateTime l_time = QDateTime::fromString(i_text, Qt::TextDate);
    return l_time.isValid() ? l_time : TransferDateTime::FromText(i_text);
}

void OpenLocalPath(QString i_path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(i_path.replace(QLatin1Char('\\'), QLatin1Char('/'))));
}

void ProgressStats(const ItemSet& i_entries, bool i_isDownload, qint64& o_transferred, qint64& o_remaining,
                   qint64& o_total)
{
    o_transferred = 0;
    o_remaining = 0;
    o_total = 0;
    const char* const lp_statusType = i_isDownload ? "download_entry_status" : "upload_entry_status";
    const char* const lp_active = i_isDownload ? kDownloading : kUploading;
    const char* const lp_position = i_isDownload ? "write_position" : "read_position";
    for (const ItemPtr& l_entry : i_entries) {
        const std::string l_word = StatusWord(l_entry, lp_statusType);
        const qint64 l_size = EntrySize(l_entry, i_isDownload);
        if (l_word == kComplete) {
            o_transferred += l_size;
            o_total += l_size;
        } else if (l_word == kAborted || l_word == lp_active || l_word == kQueued) {
            const qint64 l_done = CountBehind(l_entry[lp_position]);
            o_transferred += l_done;
            o_remaining += l_size - l_done;
            o_total += l_size;
        }
    }
}

QString AggregateStatus(const ItemSet& i_entries, const char* ip_statusType, const char* ip_active)
{
    size_t l_complete = 0;
    bool l_queued = false;
    bool l_denied = false;
    bool l_aborted = false;
    for (const ItemPtr& l_entry : i_entries) {
        const std::string l_word = StatusWord(l_entry, ip_statusType);
        if (l_word == ip_active)
            return QString::fromLatin1(ip_active);
        l_queued = l_queued || l_word == kQueued;
        l_denied = l_denied || l_word == kDenied;
        l_aborted = l_aborted || l_word == kAborted;
        l_complete += l_word == kComplete ? 1 : 0;
    }
    if (l_queued)
        return QString::fromLatin1(kQueued);
    if (l_complete == i_entries.Size())
        return QString::fromLatin1(kComplete);
    if (l_denied)
        return QString::fromLatin1(kDenied);
    if (l_aborted)
        return QString::fromLatin1(kAborted);
    return QString();
}

const char* ColorSettingOf(const QString& i_word)
{
    if (i_word == QLatin1String(kComplete))
        return SettingKey::ColorTransferComplete;
    if (i_word == QLatin1String(kDownloading) || i_word == QLatin1String(kUploading) ||
        i_word == QLatin1String(kConnecting))
        return SettingKey::ColorTransferInProgress;
    if (i_word == QLatin1String(kQueued))
        return SettingKey::ColorTransferQueued;
    if (i_word == QLatin1String(kDenied) || i_word == QLatin1String(kAborted) || i_word == QLatin1String(kLocalError))
        return SettingKey::ColorTransferFailed;
    return SettingKey::ColorTransferOther;
}

// The brush of a colour setting, made once per text the setting holds: the user may change the
// colour at any time, and parsing its name costs more than reading it.
const QBrush& BrushOfColorSetting(const char* ip_key)
{
    struct Made
    {
        std::string m_text;
        QBrush m_brush;
    };
    static std::unordered_map<const char*, Made> s_made;
    const std::string l_text = Settings::ReadBytes(ip_key);
    Made& l_made = s_made[ip_key];
    if (l_made.m_text != l_text || l_made.m_brush.style() == Qt::NoBrush) {
        QColor l_color;
        l_color.setNamedColor(QString::fromStdString(l_text));
        l_made = Made{l_text, QBrush(l_color)};
    }
    return l_made.m_brush;
}

}

const TransfersForm::Side& TransfersForm::Downloads()
{
    static const Side l_side{kDownloadUserNode,       kDownloadFolderNode, kDownloadNode,    "download_entry",
                             "download_entry_status", "remote_folder",     "write_position", true};
    return l_side;
}

const TransfersForm::Side& TransfersForm::Uploads()
{
    static const Side l_side{kUploadUserNode,       kUploadFolderNode,    kUploadNode,     "upload_entry",
                             "upload_entry_status", "shared_file_folder", "read_position", false};
    return l_side;
}

TransfersForm::TransfersForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui_TransfersForm)
{
    mp_ui->setupUi(this);
    transfersForm = this;
    mp_ui->horizontalLayout->setContentsMargins(0, 0, 0, 0);

    QStringList l_titles;
    for (const char* lp_title : kColumnTitles)
        l_titles << QString::fromLatin1(lp_title);
    mp_ui->downloadsList->setColumnCount(kDownloadColumnCount);
    mp_ui->downloadsList->setHeaderLabels(l_titles);
    mp_ui->uploadsList->setColumnCount(kUploadColumnCount);
    mp_ui->uploadsList->setHeaderLabels(l_titles.mid(0, kUploadColumnCount));
    const QVector<ColumnFit::Column> l_fits = ColumnFits();
    ColumnFit::SetDefaultWidths(mp_ui->downloadsList, l_fits);
    ColumnFit::SetDefaultWidths(mp_ui->uploadsList, l_fits.mid(0, kUploadColumnCount));
    mp_ui->downloadsList->header()->setSectionsMovable(false);
    mp_ui->uploadsList->header()->setSectionsMovable(false);
    mp_ui->uploadsList->header()->setStretchLastSection(false);
    for (QTreeWidget* lp_tree : {DownloadsTree(), UploadsTree()}) {
        lp_tree->setItemDelegateForColumn(ColumnProgress, new TransferProgressDelegate(lp_tree));
        // The values take the width they need, and the file's name what they leave: the
        // tracks of an album differ in the middle of their names.
        m_valueColumns.Attach(lp_tree == DownloadsTree(), lp_tree, l_fits);
        ColumnFit::SetNameColumns(lp_tree, ColumnFile, {ColumnUser, ColumnFile}, {ColumnUser, ColumnFolder});
        ColumnFit::SetReversedPathColumns(lp_tree, {ColumnFolder});
    }

    connect(mp_ui->downloadsList, &QTreeWidget::itemDoubleClicked, this,
            &TransfersForm::OnDownloadListItemDoubleClicked);
    connect(mp_ui->downloadsList, &TreeWidget::KeyPressed, this, &TransfersForm::OnKeyPressedInDownloadList);
    connect(mp_ui->uploadsList, &TreeWidget::KeyPressed, this, &TransfersForm::OnKeyPressedInUploadList);
}

TransfersForm::~TransfersForm()
{
    RemoveDataHandlers();
    delete mp_ui;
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

QTreeWidget* TransfersForm::TreeOf(const Side& i_side) const
{
    return i_side.m_isDownloads ? static_cast<QTreeWidget*>(mp_ui->downloadsList) : mp_ui->uploadsList;
}

// ---- Wiring ----------------------------------------------------------------------------------------

void TransfersForm::Init()
{
    using ItemHandler = EventHandler<TransfersForm, ItemPtr>;
    using ConnectionHandler = EventHandler<TransfersForm, ConnectionInfo&>;

    auto* lp_download = new PathNode(&d, "download_entry");
    for (const char* lp_child : {"user", "file_name", "file_size", "remote_folder"})
        new PathNode(lp_download, lp_child, ConnectedTrigger);
    d.AddPathEventHandler(lp_download, new ItemHandler(this, &TransfersForm::OnDownloadEntryAdded));

    Type* const lp_downloadUserNode = d.NewType(kDownloadUserNode, PrimacyRoot, false, true);
    Type* const lp_downloadFolderNode = d.NewType(kDownloadFolderNode, PrimacyRoot, false, true);
    Type* const lp_downloadNode = d.NewType(kDownloadNode, PrimacyRoot, false, true);
    lp_downloadUserNode->RelateToType(d["user"], One, One);
    lp_downloadFolderNode->RelateToType(lp_downloadUserNode, Many, One);
    lp_downloadFolderNode->RelateToType(d["remote_folder"], Many, One);
    lp_downloadFolderNode->RelateToType(lp_downloadNode, One, Many);
    lp_downloadNode->RelateToType(d["download_entry"], One, One);

    d.AddConnectionEventHandler(d["download_entry"], d["download_entry_status"],
                                new ConnectionHandler(this, &TransfersForm::OnDownloadEntryStatusChange));
    d.AddConnectionEventHandler(d["upload_entry"], d["upload_entry_status"],
                                new ConnectionHandler(this, &TransfersForm::OnUploadEntryStatusChange));
    if (transferQueueManager != nullptr) {
        connect(transferQueueManager, &TransferQueueManager::DownloadProgressed, this,
                &TransfersForm::OnDownloadProgress);
        connect(transferQueueManager, &TransferQueueManager::UploadProgressed, this, &TransfersForm::OnUploadProgress);
    }

    auto* lp_upload = new PathNode(&d, "upload_entry");
    new PathNode(lp_upload, "user", ConnectedTrigger);
    new PathNode(lp_upload, "shared_file", ConnectedTrigger);
    d.AddPathEventHandler(lp_upload, new ItemHandler(this, &TransfersForm::OnUploadEntryAdded));

    Type* const lp_uploadUserNode = d.NewType(kUploadUserNode, PrimacyRoot, false, true);
    Type* const lp_uploadFolderNode = d.NewType(kUploadFolderNode, PrimacyRoot, false, true);
    Type* const lp_uploadNode = d.NewType(kUploadNode, PrimacyRoot, false, true);
    lp_uploadUserNode->RelateToType(d["user"], One, One);
    lp_uploadFolderNode->RelateToType(lp_uploadUserNode, Many, One);
    lp_uploadFolderNode->RelateToType(d["shared_file_folder"], Many, One);
    lp_uploadFolderNode->RelateToType(lp_uploadNode, One, Many);
    lp_uploadNode->RelateToType(d["upload_entry"], One, One);

    m_transfersLoaded = false;
    if (transferQueueManager != nullptr)
        connect(transferQueueManager, &TransferQueueManager::TransfersLoaded, this, &TransfersForm::OnTransfersLoaded);

    d["download_entry"]->ItemRemovedEvent().AddHandler(new ItemHandler(this, &TransfersForm::OnDownloadEntryRemoved));
    d["upload_entry"]->ItemRemovedEvent().AddHandler(new ItemHandler(this, &TransfersForm::OnUploadEntryRemoved));

    DeclareActionSets();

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

    for (QTreeWidget* lp_tree : {TreeOf(Downloads()), TreeOf(Uploads())}) {
        connect(lp_tree, &QTreeWidget::itemExpanded, this, &TransfersForm::OnItemExpanded);
        connect(lp_tree, &QTreeWidget::itemCollapsed, this, &TransfersForm::OnItemCollapsed);
    }
    mp_ui->downloadsList->setFocus(Qt::OtherFocusReason);
    if (timerManager != nullptr)
        connect(timerManager->everyHalfMinute(), &QTimer::timeout, this, &TransfersForm::EveryHalfMinute);
    connect(this, &TransfersForm::DownloadComplete, this, &TransfersForm::OnDownloadComplete, Qt::QueuedConnection);
    RegisterWidgetForTabFocus(mp_ui->downloadsList, kTreeFocusOrder);
    RegisterWidgetForTabFocus(mp_ui->uploadsList, kTreeFocusOrder);

    Type* const lp_alert = d.NewType(kCompleteDownloadAlert, PrimacyRoot, true, true);
    lp_alert->RelateToType(d["download_entry"], One, One);
    lp_alert->RelateToType(d["user"], Many, One);
    lp_alert->RelateToType(d["remote_folder"], Many, One);

    UpdateActiveTransferCounts();
}

void TransfersForm::DeclareActionSets()
{
    if (actionBar == nullptr)
        return;
    for (const ActionDeclaration& l_action : kDownloadActions)
        actionBar->AddSetAction(l_action.mp_set, l_action.mp_id, l_action.mp_text, l_action.mp_icon, false);
    actionBar->RegisterWidget(mp_ui->downloadsList, kDownloadsSet);
    actionBar->SetWidgetActionText(mp_ui->downloadsList, kExpandDownloadFolders, Switched(kExpandFolders, true));
    actionBar->SetWidgetActionText(mp_ui->downloadsList, kExpandDownloadUsers, Switched(kExpandUsers, true));
    for (const ActionDeclaration& l_action : kUploadActions)
        actionBar->AddSetAction(l_action.mp_set, l_action.mp_id, l_action.mp_text, l_action.mp_icon, false);
    actionBar->RegisterWidget(mp_ui->uploadsList, kUploadsSet);
    actionBar->SetWidgetActionText(mp_ui->uploadsList, kExpandUploadFolders, Switched(kExpandFolders, true));
    actionBar->SetWidgetActionText(mp_ui->uploadsList, kExpandUploadUsers, Switched(kExpandUsers, true));
    connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &TransfersForm::OnActionBarTriggered);
}

void TransfersForm::DataLoaded()
{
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
        const QList<int> l_designed = ColumnFit::DesignedWidths(ColumnFits());
        sizeManager->RegisterTreeWidget(QString::fromLatin1(kDownloadListSize), mp_ui->downloadsList, l_designed);
        sizeManager->RegisterTreeWidget(QString::fromLatin1(kUploadListSize), mp_ui->uploadsList,
                                        l_designed.mid(0, kUploadColumnCount));
    }
}

// ---- Rows --------------------------------------------------------------------------------------------

void TransfersForm::OnTransfersLoaded()
{
    m_transfersLoaded = true;
    for (const ItemPtr& l_entry : d["download_entry"]->GetItems().SortNumericBy("download_order", true))
        OnDownloadEntryAdded(l_entry);
}

TransferRow* TransfersForm::UserRowOf(const Side& i_side, ItemPtr i_user, bool& o_created)
{
    o_created = false;
    const ItemPtr l_userNode = i_user[i_side.mp_userNode];
    if (l_userNode.IsNotNull())
        return static_cast<TransferRow*>(RowOf(l_userNode));
    auto* const lp_row = new TransferRow(TreeOf(i_side));
    i_user += d[i_side.mp_userNode]->GetItem(Value(lp_row));
    lp_row->setText(ColumnUser, i_user.AsString());
    lp_row->setIcon(ColumnUser, IconCache::Icon(i_user.IsConnected("is_online") ? kOnlineIcon : kOfflineIcon));
    m_groupTotals[lp_row].m_isDownloads = i_side.m_isDownloads;
    o_created = true;
    return lp_row;
}

TransferRow* TransfersForm::FolderRowOf(const Side& i_side, TransferRow* ip_userRow, ItemPtr i_userNode,
                                        ItemPtr i_folder, bool i_expand)
{
    const ItemPtr l_folderNode = i_userNode.GetItems(i_side.mp_folderNode).Connected(i_folder);
    if (l_folderNode.IsNotNull())
        return static_cast<TransferRow*>(RowOf(l_folderNode));
    auto* const lp_row = new TransferRow(ip_userRow);
    const ItemPtr l_node = d[i_side.mp_folderNode]->GetItem(Value(lp_row));
    l_node += i_userNode;
    l_node += i_folder;
    lp_row->setText(ColumnFolder, ReversePathname(i_folder.AsString()));
    m_groupTotals[lp_row].m_isDownloads = i_side.m_isDownloads;
    if (i_expand)
        lp_row->setExpanded(true);
    return lp_row;
}

void TransfersForm::AddFileRow(const Side& i_side, ItemPtr i_entry, TransferRow* ip_userRow, TransferRow* ip_folderRow,
                               const QString& i_fileName, qint64 i_size)
{
    auto* const lp_fileRow = new TransferRow(ip_folderRow);
    lp_fileRow->setText(ColumnFile, i_fileName);
    lp_fileRow->setText(ColumnSize, TransferText::SizeText(i_size));
    m_valueColumns.OfferValue(i_side.m_isDownloads, ColumnSize, i_size);
    m_valueColumns.OfferValue(i_side.m_isDownloads, ColumnProgress, i_size);
    const ItemPtr l_fileNode = d[i_side.mp_fileNode]->GetItem(Value(lp_fileRow));
    i_entry += l_fileNode;
    l_fileNode += NodeOf(i_side.mp_folderNode, ip_folderRow);
    EntryRows l_rows;
    l_rows.mp_file = lp_fileRow;
    l_rows.mp_folder = ip_folderRow;
    l_rows.mp_user = ip_userRow;
    l_rows.m_size = i_size;
    m_entryRows.insert(i_entry.GetItem(), l_rows);
    AddToGroups(l_rows, 1);
}

void TransfersForm::OnDownloadEntryAdded(ItemPtr i_entry)
{
    if (!m_transfersLoaded)
        return;
    // Both the path handler and the listing after the load may reach an entry; it gets one row. The
    // handler runs again when the entry's size changes.
    if (i_entry.IsConnected(kDownloadNode)) {
        ResizeDownloadRow(i_entry);
        return;
    }
    const ItemPtr l_user = i_entry["user"];
    const ItemPtr l_folder = i_entry["remote_folder"];
    if (l_user.IsNull() || l_folder.IsNull())
        return;
    const Side& l_side = Downloads();
    bool l_newUser = false;
    TransferRow* const lp_userRow = UserRowOf(l_side, l_user, l_newUser);
    if (l_newUser && m_expandDownloadUsers)
        lp_userRow->setExpanded(true);
    const ItemPtr l_userNode = l_user[kDownloadUserNode];
    TransferRow* const lp_folderRow = FolderRowOf(l_side, lp_userRow, l_userNode, l_folder, m_expandDownloadFolders);

    AddFileRow(l_side, i_entry, lp_userRow, lp_folderRow, i_entry["file_name"].AsString(),
               i_entry["file_size"].AsInt64());

    const ItemPtr l_status = i_entry["download_entry_status"];
    if (l_status.IsNotNull()) {
        ConnectionInfo l_info(i_entry, l_status);
        OnDownloadEntryStatusChange(l_info);
    }
}

void TransfersForm::OnUploadEntryAdded(ItemPtr i_entry)
{
    if (i_entry.IsConnected(kUploadNode))
        return;
    const ItemPtr l_user = i_entry["user"];
    const ItemPtr l_sharedFile = i_entry["shared_file"];
    const ItemPtr l_folder = l_sharedFile["shared_file_folder"];
    if (l_user.IsNull() || l_folder.IsNull())
        return;
    const Side& l_side = Uploads();
    bool l_newUser = false;
    TransferRow* const lp_userRow = UserRowOf(l_side, l_user, l_newUser);
    if (l_newUser && m_expandUploadUsers)
        lp_userRow->setExpanded(true);
    TransferRow* const lp_folderRow =
        FolderRowOf(l_side, lp_userRow, l_user[kUploadUserNode], l_folder, m_expandUploadFolders);

    AddFileRow(l_side, i_entry, lp_userRow, lp_folderRow,
               ToQString(GetFileName(l_sharedFile["shared_file_name"].AsStdString())),
               l_sharedFile["shared_file_size"].AsInt64());
}

void TransfersForm::OnDownloadEntryRemoved(ItemPtr i_entry)
{
    m_pendingCompletions.remove(i_entry.GetItem());
    // A file alert belongs to its download alone; nothing else would ever remove it.
    const ItemPtr l_fileAlert = i_entry[kCompleteDownloadAlert];
    if (l_fileAlert.IsNotNull())
        l_fileAlert.Remove();
    OnEntryRemoved(Downloads(), i_entry);
}

void TransfersForm::OnUploadEntryRemoved(ItemPtr i_entry)
{
    OnEntryRemoved(Uploads(), i_entry);
}

void TransfersForm::OnEntryRemoved(const Side& i_side, ItemPtr i_entry)
{
    const ItemPtr l_fileNode = i_entry[i_side.mp_fileNode];
    if (l_fileNode.IsNull())
        return;
    const auto [lp_fileRow, lp_folderRow, lp_userRow] = FileRowsOf(l_fileNode);
    ForgetEntry(i_entry);
    delete lp_fileRow;
    l_fileNode.Remove();

    if (lp_folderRow != nullptr && lp_folderRow->childCount() == 0) {
        const ItemPtr l_folderNode = NodeOf(i_side.mp_folderNode, lp_folderRow);
        m_groupTotals.remove(lp_folderRow);
        delete lp_folderRow;
        if (l_folderNode.IsNotNull())
            l_folderNode.Remove();
        if (lp_userRow != nullptr && lp_userRow->childCount() == 0) {
            const ItemPtr l_userNode = NodeOf(i_side.mp_userNode, lp_userRow);
            m_groupTotals.remove(lp_userRow);
            delete lp_userRow;
            if (l_userNode.IsNotNull())
                l_userNode.Remove();
        }
    } else if (lp_userRow != nullptr && lp_userRow->childCount() == 1) {
        // One folder row left: the user row shows no totals of its own any more.
        RemoveProgressBar(lp_userRow);
        lp_userRow->setText(ColumnTimeLeft, QString());
    }
    // The entry is still connected to its status while it is being removed.
    RequestActiveTransferCounts();
}

ItemSet TransfersForm::GetNodeEntryItems(const Side& i_side, QTreeWidgetItem* ip_row) const
{
    ItemSet l_entries;
    if (ip_row == nullptr)
        return l_entries;
    const ItemPtr l_userNode = NodeOf(i_side.mp_userNode, ip_row);
    if (l_userNode.IsNotNull()) {
        for (const ItemPtr& l_folderNode : l_userNode.GetItems(i_side.mp_folderNode))
            l_entries.Add(l_folderNode.GetItems(i_side.mp_fileNode).GetItems(i_side.mp_entry));
        return l_entries;
    }
    const ItemPtr l_folderNode = NodeOf(i_side.mp_folderNode, ip_row);
    if (l_folderNode.IsNotNull())
        return l_folderNode.GetItems(i_side.mp_fileNode).GetItems(i_side.mp_entry);
    const ItemPtr l_fileNode = NodeOf(i_side.mp_fileNode, ip_row);
    l_entries.Insert(l_fileNode[i_side.mp_entry]);
    return l_entries;
}

ItemSet TransfersForm::GetNodeDownloadEntryItems(QTreeWidgetItem* ip_row) const
{
    return GetNodeEntryItems(Downloads(), ip_row);
}

ItemSet TransfersForm::GetNodeUploadEntryItems(QTreeWidgetItem* ip_row) const
{
    return GetNodeEntryItems(Uploads(), ip_row);
}

QTreeWidgetItem* TransfersForm::GetNodeUserNode(const Side& i_side, QTreeWidgetItem* ip_row) const
{
    if (ip_row == nullptr)
        return nullptr;
    if (NodeOf(i_side.mp_userNode, ip_row).IsNotNull())
        return ip_row;
    if (NodeOf(i_side.mp_folderNode, ip_row).IsNotNull())
        return ip_row->parent();
    if (NodeOf(i_side.mp_fileNode, ip_row).IsNotNull())
        return ip_row->parent() != nullptr ? ip_row->parent()->parent() : nullptr;
    return nullptr;
}

QTreeWidgetItem* TransfersForm::GetDownloadNodeUserNode(QTreeWidgetItem* ip_row) const
{
    return GetNodeUserNode(Downloads(), ip_row);
}

QTreeWidgetItem* TransfersForm::GetUploadNodeUserNode(QTreeWidgetItem* ip_row) const
{
    return GetNodeUserNode(Uploads(), ip_row);
}

void TransfersForm::OnItemExpanded(QTreeWidgetItem* ip_item)
{
    if (!m_groupTotals.contains(ip_item))
        return;
    for (const int l_column : {ColumnStatus, ColumnTimeLeft, ColumnSpeed})
        ip_item->setText(l_column, QString());
    RemoveProgressBar(ip_item);
}

void TransfersForm::OnItemCollapsed(QTreeWidgetItem* ip_item)
{
    const auto l_totals = m_groupTotals.constFind(ip_item);
    if (l_totals == m_groupTotals.constEnd())
        return;
    const QString l_word = AggregateWord(l_totals->m_isDownloads ? Downloads() : Uploads(), *l_totals);
    ip_item->setText(ColumnStatus, l_word);
    m_valueColumns.OfferText(l_totals->m_isDownloads, ColumnStatus, l_word);
}

void TransfersForm::OnCurrentTabChanged(int)
{}

// ---- Status and progress -------------------------------------------------------------------------

QString TransfersForm::GetDownloadEntriesAggregateStatus(const ItemSet& i_entries)
{
    return AggregateStatus(i_entries, "download_entry_status", kDownloading);
}

QString TransfersForm::GetUploadEntriesAggregateStatus(const ItemSet& i_entries)
{
    return AggregateStatus(i_entries, "upload_entry_status", kUploading);
}

void TransfersForm::GetDownloadsProgressStats(const ItemSet& i_entries, qint64& o_transferred, qint64& o_remaining,
                                              qint64& o_total)
{
    ProgressStats(i_entries, true, o_transferred, o_remaining, o_total);
}

void TransfersForm::GetUploadsProgressStats(const ItemSet& i_entries, qint64& o_transferred, qint64& o_remaining,
                                            qint64& o_total)
{
    ProgressStats(i_entries, false, o_transferred, o_remaining, o_total);
}

void TransfersForm::SetItemColorByStatus(QTreeWidgetItem* ip_row, const QString& i_status)
{
    if (ip_row == nullptr)
        return;
    const QBrush& l_brush = BrushOfColorSetting(ColorSettingOf(i_status));
    // A row already drawn in that brush is left alone: setting it again compares every column's data.
    if (ip_row->columnCount() > 0 && ip_row->data(0, Qt::ForegroundRole) == QVariant(l_brush))
        return;
    for (int l_column = 0; l_column < ip_row->columnCount(); ++l_column)
        ip_row->setForeground(l_column, l_brush);
}

void TransfersForm::OnDownloadEntryStatusChange(ConnectionInfo& i_info)
{
    OnEntryStatusChange(Downloads(), i_info.m_item, i_info.m_connectedItem);
}

void TransfersForm::OnUploadEntryStatusChange(ConnectionInfo& i_info)
{
    OnEntryStatusChange(Uploads(), i_info.m_item, i_info.m_connectedItem);
}

void TransfersForm::OnEntryStatusChange(const Side& i_side, ItemPtr i_entry, ItemPtr i_status)
{
    const auto l_found = m_entryRows.find(i_entry.GetItem());
    if (l_found == m_entryRows.end())
        return;
    EntryRows& l_rows = *l_found;
    QTreeWidgetItem* const lp_fileRow = l_rows.mp_file;
    QTreeWidgetItem* const lp_folderRow = l_rows.mp_folder;
    QTreeWidgetItem* const lp_userRow = l_rows.mp_user;
    const QString l_word = i_status.AsString();

    if (i_side.m_isDownloads)
        SetItemColorByStatus(lp_fileRow, l_word);
    if (l_word == QLatin1String(kComplete)) {
        if (i_side.m_isDownloads) {
            ++m_pendingCompletions[i_entry.GetItem()];
            emit DownloadComplete(i_entry);
        }
        // A bar in the cell keeps its last value.
        lp_fileRow->setText(ColumnProgress, QString());
    }
    if (i_side.m_isDownloads)
        lp_fileRow->setText(ColumnPlace, QString());
    else
        SetItemColorByStatus(lp_fileRow, l_word);

    const QString l_status = StatusTextOf(i_side, i_entry, l_word);
    lp_fileRow->setText(ColumnStatus, l_status);
    m_valueColumns.OfferText(i_side.m_isDownloads, ColumnStatus, l_status);

    const StatusKind l_kind = KindOf(i_side, l_word);
    const bool l_folderWasRunning = m_groupTotals.value(lp_folderRow).m_statusCounts[StatusActive] > 0;
    const bool l_userWasRunning = m_groupTotals.value(lp_userRow).m_statusCounts[StatusActive] > 0;
    AddToGroups(l_rows, -1);
    l_rows.m_status = l_kind;
    MeasureEntry(l_rows, DoneOf(i_side, i_entry), l_rows.m_size);
    AddToGroups(l_rows, 1);
    // A run that ended leaves no time left and no speed behind, on its row and, once the last run
    // under them has ended, on its folder and user rows.
    if (l_kind != StatusActive) {
        lp_fileRow->setText(ColumnTimeLeft, QString());
        lp_fileRow->setText(ColumnSpeed, QString());
    }
    for (const auto& [lp_group, l_wasRunning] :
         {std::make_pair(lp_folderRow, l_folderWasRunning), std::make_pair(lp_userRow, l_userWasRunning)}) {
        if (lp_group != nullptr && l_wasRunning && m_groupTotals.value(lp_group).m_statusCounts[StatusActive] == 0) {
            lp_group->setText(ColumnTimeLeft, QString());
            lp_group->setText(ColumnSpeed, QString());
        }
    }

    if (l_kind == StatusComplete && !l_rows.mp_file->HasProgress())
        ShowCompletion(l_rows);

    UpdateGroupRowStatus(i_side, lp_folderRow);
    UpdateGroupRowStatus(i_side, lp_userRow);
    // Counting walks every entry; a burst of status changes is counted once, in the next turn.
    RequestActiveTransferCounts();
}

void TransfersForm::RequestActiveTransferCounts()
{
    if (delayedInvoker != nullptr)
        delayedInvoker->Invoke(this, QStringLiteral("1UpdateActiveTransferCounts()"), 0);
    else
        QMetaObject::invokeMethod(this, "UpdateActiveTransferCounts", Qt::QueuedConnection);
}

void TransfersForm::UpdateGroupRowStatus(const Side& i_side, QTreeWidgetItem* ip_row)
{
    const auto l_totals = m_groupTotals.constFind(ip_row);
    if (ip_row == nullptr || l_totals == m_groupTotals.constEnd())
        return;
    const QString l_aggregate = AggregateWord(i_side, *l_totals);
    if (!ip_row->isExpanded()) {
        ip_row->setText(ColumnStatus, l_aggregate);
        m_valueColumns.OfferText(i_side.m_isDownloads, ColumnStatus, l_aggregate);
    }
    SetItemColorByStatus(ip_row, l_aggregate);
}

void TransfersForm::RemoveProgressBar(QTreeWidgetItem* ip_row)
{
    ip_row->setData(ColumnProgress, TransferProgressDelegate::ProgressValueRole, QVariant());
    ip_row->setData(ColumnProgress, TransferProgressDelegate::ProgressTextRole, QVariant());
}

void TransfersForm::AddToGroups(const EntryRows& i_rows, int i_sign)
{
    for (QTreeWidgetItem* const lp_group : {i_rows.mp_folder, i_rows.mp_user}) {
        const auto l_found = m_groupTotals.find(lp_group);
        if (l_found == m_groupTotals.end())
            continue;
        GroupTotals& l_totals = *l_found;
        l_totals.m_transferred += i_sign * i_rows.m_transferred;
        l_totals.m_remaining += i_sign * i_rows.m_remaining;
        l_totals.m_total += i_sign * i_rows.m_total;
        l_totals.m_entries += i_sign;
        l_totals.m_statusCounts[i_rows.m_status] += i_sign;
        m_valueColumns.OfferValue(l_totals.m_isDownloads, ColumnProgress, l_totals.m_total);
    }
}

void TransfersForm::MeasureEntry(EntryRows& io_rows, qint64 i_done, qint64 i_size)
{
    // The same parts as GetDownloadsProgressStats adds up.
    io_rows.m_transferred = 0;
    io_rows.m_remaining = 0;
    io_rows.m_total = 0;
    switch (io_rows.m_status) {
    case StatusComplete:
        io_rows.m_transferred = i_size;
        io_rows.m_total = i_size;
        break;
    case StatusAborted:
    case StatusActive:
    case StatusQueued:
        io_rows.m_transferred = i_done;
        io_rows.m_remaining = i_size - i_done;
        io_rows.m_total = i_size;
        break;
    default: break;
    }
}

TransfersForm::StatusKind TransfersForm::KindOf(const Side& i_side, const QString& i_word)
{
    if (i_word == QLatin1String(i_side.m_isDownloads ? kDownloading : kUploading))
        return StatusActive;
    if (i_word == QLatin1String(kQueued))
        return StatusQueued;
    if (i_word == QLatin1String(kComplete))
        return StatusComplete;
    if (i_word == QLatin1String(kDenied))
        return StatusDenied;
    if (i_word == QLatin1String(kAborted))
        return StatusAborted;
    return StatusOther;
}

QString TransfersForm::AggregateWord(const Side& i_side, const GroupTotals& i_totals)
{
    // The rules of GetDownloadEntriesAggregateStatus, on the counts.
    if (i_totals.m_statusCounts[StatusActive] > 0)
        return QString::fromLatin1(i_side.m_isDownloads ? kDownloading : kUploading);
    if (i_totals.m_statusCounts[StatusQueued] > 0)
        return QString::fromLatin1(kQueued);
    if (i_totals.m_statusCounts[StatusComplete] == i_totals.m_entries)
        return QString::fromLatin1(kComplete);
    if (i_totals.m_statusCounts[StatusDenied] > 0)
        return QString::fromLatin1(kDenied);
    if (i_totals.m_statusCounts[StatusAborted] > 0)
        return QString::fromLatin1(kAborted);
    return QString();
}

qint64 TransfersForm::DoneOf(const Side& i_side, ItemPtr i_entry)
{
    const Type*& lp_type = i_side.m_isDownloads ? mp_writePositionType : mp_readPositionType;
    if (lp_type == nullptr)
        lp_type = d.HasType(i_side.mp_position);
    if (lp_type == nullptr || i_entry.IsNull())
        return 0;
    return CountBehind(ItemPtr(i_entry.GetItem()->FirstConnected(lp_type)));
}

qint32 TransfersForm::SpeedOf(ItemPtr i_entry)
{
    if (mp_speedType == nullptr)
        mp_speedType = d.HasType("bytes_per_second");
    if (mp_speedType == nullptr || i_entry.IsNull())
        return 0;
    return SpeedBehind(ItemPtr(i_entry.GetItem()->FirstConnected(mp_speedType)));
}

void TransfersForm::RequestRepaint()
{
    if (m_repaintRequested)
        return;
    m_repaintRequested = true;
    QMetaObject::invokeMethod(this, &TransfersForm::Repaint, Qt::QueuedConnection);
}

void TransfersForm::Repaint()
{
    m_repaintRequested = false;
    DownloadsTree()->viewport()->update();
    UploadsTree()->viewport()->update();
}

void TransfersForm::ResizeDownloadRow(ItemPtr i_entry)
{
    const auto l_found = m_entryRows.find(i_entry.GetItem());
    if (l_found == m_entryRows.end())
        return;
    EntryRows& l_rows = *l_found;
    const qint64 l_size = i_entry["file_size"].AsInt64();
    if (l_size == l_rows.m_size)
        return;
    // The user must see the size the peer now sends, not the one announced when the file was chosen.
    l_rows.mp_file->setText(ColumnSize, TransferText::SizeText(l_size));
    m_valueColumns.OfferValue(true, ColumnSize, l_size);
    m_valueColumns.OfferValue(true, ColumnProgress, l_size);
    AddToGroups(l_rows, -1);
    l_rows.m_size = l_size;
    MeasureEntry(l_rows, DoneOf(Downloads(), i_entry), l_size);
    AddToGroups(l_rows, 1);
    RequestRepaint();
}

void TransfersForm::ForgetEntry(ItemPtr i_entry)
{
    const auto l_found = m_entryRows.find(i_entry.GetItem());
    if (l_found == m_entryRows.end())
        return;
    AddToGroups(*l_found, -1);
    m_entryRows.erase(l_found);
    // The columns of values may now be wider than what is left needs.
    if (!m_valueRefitRequested) {
        m_valueRefitRequested = true;
        QMetaObject::invokeMethod(this, &TransfersForm::RefitValueColumns, Qt::QueuedConnection);
    }
}

void TransfersForm::RefitValueColumns()
{
    m_valueRefitRequested = false;
    m_valueColumns.Restart();
    for (const EntryRows& l_rows : qAsConst(m_entryRows)) {
        const bool l_downloads = l_rows.mp_file->treeWidget() == DownloadsTree();
        m_valueColumns.OfferValue(l_downloads, ColumnSize, l_rows.m_size);
        m_valueColumns.OfferValue(l_downloads, ColumnProgress, l_rows.m_size);
    }
    for (const GroupTotals& l_totals : qAsConst(m_groupTotals))
        m_valueColumns.OfferValue(l_totals.m_isDownloads, ColumnProgress, l_totals.m_total);
    for (QTreeWidget* lp_tree : {DownloadsTree(), UploadsTree()}) {
        const bool l_downloads = lp_tree == DownloadsTree();
        for (QTreeWidgetItemIterator l_row(lp_tree); *l_row != nullptr; ++l_row) {
            for (int l_column : {ColumnStatus, ColumnTimeLeft, ColumnSpeed, ColumnPlace})
                m_valueColumns.OfferText(l_downloads, l_column, (*l_row)->text(l_column));
        }
    }
}

void TransfersForm::OnDownloadProgress(ItemPtr i_entry)
{
    OnEntryProgress(Downloads(), i_entry);
}

void TransfersForm::OnUploadProgress(ItemPtr i_entry)
{
    OnEntryProgress(Uploads(), i_entry);
}

void TransfersForm::OnEntryProgress(const Side& i_side, ItemPtr i_entry)
{
    const auto l_found = m_entryRows.find(i_entry.GetItem());
    if (l_found == m_entryRows.end())
        return;
    EntryRows& l_rows = *l_found;
    TransferRow* const lp_fileRow = l_rows.mp_file;
    TransferRow* const lp_folderRow = l_rows.mp_folder;
    TransferRow* const lp_userRow = l_rows.mp_user;
    if (lp_userRow == nullptr)
        return;

    // The rows keep the numbers quietly and the trees repaint once for all the reports of the turn:
    // a change signalled per cell costs a look-up of the cell's place in the tree and an update of
    // it, and a text formatted per report is mostly never seen.
    RequestRepaint();
    const qint64 l_done = DoneOf(i_side, i_entry);
    const qint64 l_size = l_rows.m_size;
    const qint32 l_speed = SpeedOf(i_entry);
    const qint64 l_seconds = l_speed > 0 ? (l_size - l_done) / l_speed : 0;
    const double l_percent = TransferText::PercentDone(l_done, l_size);

    lp_fileRow->SetTimeLeft(l_seconds);
    m_valueColumns.OfferValue(i_side.m_isDownloads, ColumnTimeLeft, l_seconds);
    lp_fileRow->SetProgress(l_done, l_percent);
    AddToGroups(l_rows, -1);
    MeasureEntry(l_rows, l_done, l_size);
    AddToGroups(l_rows, 1);

    const bool l_userExpanded = lp_userRow->isExpanded();
    TransferRow* lp_speedRow = lp_userRow;
    if (l_userExpanded)
        lp_speedRow = lp_folderRow->isExpanded() ? lp_fileRow : lp_folderRow;
    lp_speedRow->SetSpeed(l_speed);
    m_valueColumns.OfferValue(i_side.m_isDownloads, ColumnSpeed, l_speed);

    if (!l_userExpanded || lp_userRow->childCount() > 1) {
        if (!WriteGroupTotals(lp_userRow, l_speed))
            return;
    }
    WriteGroupTotals(lp_folderRow, l_speed);
}

bool TransfersForm::WriteGroupTotals(TransferRow* ip_row, qint32 i_speed)
{
    const auto l_totals = m_groupTotals.constFind(ip_row);
    if (l_totals == m_groupTotals.constEnd() || l_totals->m_total == 0)
        return false;
    const qint64 l_seconds = i_speed > 0 ? l_totals->m_remaining / i_speed : 0;
    ip_row->SetTimeLeft(l_seconds);
    m_valueColumns.OfferValue(l_totals->m_isDownloads, ColumnTimeLeft, l_seconds);
    WriteGroupProgress(ip_row);
    return true;
}

bool TransfersForm::WriteGroupProgress(TransferRow* ip_row)
{
    const auto l_totals = m_groupTotals.constFind(ip_row);
    if (l_totals == m_groupTotals.constEnd() || l_totals->m_total == 0)
        return false;
    const double l_percent =
        static_cast<double>(l_totals->m_transferred * 100) / static_cast<double>(l_totals->m_total);
    ip_row->SetProgress(l_totals->m_transferred, l_percent);
    return true;
}

void TransfersForm::ShowCompletion(const EntryRows& i_rows)
{
    // A transfer that ends in this run shows its last report, which holds every byte; one that
    // ended before the start, or whose last report was never shown, shows what that report would
    // have, so that a finished row reads the same whenever it was made.
    RequestRepaint();
    i_rows.mp_file->SetProgress(i_rows.m_size, TransferText::PercentDone(i_rows.m_size, i_rows.m_size));
    TransferRow* const lp_userRow = i_rows.mp_user;
    if (lp_userRow == nullptr)
        return;
    if (!lp_userRow->isExpanded() || lp_userRow->childCount() > 1) {
        if (!WriteGroupProgress(lp_userRow))
            return;
    }
    WriteGroupProgress(i_rows.mp_folder);
}

void TransfersForm::RecolorEntries()
{
    for (const Side* lp_side : {&Downloads(), &Uploads()}) {
        for (const ItemPtr& l_fileNode : d[lp_side->mp_fileNode]->GetItems())
            SetItemColorByStatus(RowOf(l_fileNode), l_fileNode[lp_side->mp_entry][lp_side->mp_status].AsString());
    }
    for (const Side* lp_side : {&Downloads(), &Uploads()}) {
        for (const char* lp_type : {lp_side->mp_folderNode, lp_side->mp_userNode}) {
            for (const ItemPtr& l_node : d[lp_type]->GetItems())
                UpdateGroupRowStatus(*lp_side, RowOf(l_node));
        }
    }
}

void TransfersForm::OnDownloadPlaceInLine(ItemPtr i_entry)
{
    const ItemPtr l_fileNode = i_entry[kDownloadNode];
    if (l_fileNode.IsNull())
        return;
    RowOf(l_fileNode)->setText(ColumnPlace, i_entry["place_in_line"].AsString());
    m_valueColumns.OfferValue(true, ColumnPlace, i_entry["place_in_line"].AsInt64());
}

void TransfersForm::SetUserIcon(ItemPtr i_user, bool i_online)
{
    const QIcon& l_icon = IconCache::Icon(i_online ? kOnlineIcon : kOfflineIcon);
    for (const char* lp_type : {kDownloadUserNode, kUploadUserNode}) {
        const ItemPtr l_node = i_user[lp_type];
        if (l_node.IsNotNull())
            RowOf(l_node)->setIcon(ColumnUser, l_icon);
    }
}

void TransfersForm::OnUserOnline(ItemPtr i_user)
{
    SetUserIcon(i_user, true);
    RewriteDownloadStatuses(i_user);
}

void TransfersForm::OnUserOffline(ItemPtr i_user)
{
    SetUserIcon(i_user, false);
    RewriteDownloadStatuses(i_user);
}

QString TransfersForm::StatusTextOf(const Side& i_side, ItemPtr i_entry, const QString& i_word) const
{
    if (!i_side.m_isDownloads)
        return (i_word == QLatin1String(kDenied) ? i_entry["denial_reason"].AsString() : i_word).toLower();
    const ItemPtr l_localReason = i_entry["local_error_reason"];
    return DownloadStatusText::Of(i_word, i_entry["denial_reason"].AsString(),
                                  l_localReason.IsNotNull() ? l_localReason.AsString() : QString(),
                                  i_entry["user"].IsConnected("is_online"));
}

// A waiting download says when its user is away; the grey icon alone tells no one why.
void TransfersForm::RewriteDownloadStatuses(ItemPtr i_user)
{
    for (const ItemPtr& l_entry : i_user.GetItems("download_entry")) {
        const auto l_found = m_entryRows.find(l_entry.GetItem());
        const ItemPtr l_status = l_entry["download_entry_status"];
        if (l_found == m_entryRows.end() || l_status.IsNull())
            continue;
        const QString l_text = StatusTextOf(Downloads(), l_entry, l_status.AsString());
        l_found->mp_file->setText(ColumnStatus, l_text);
        m_valueColumns.OfferText(true, ColumnStatus, l_text);
    }
}

void TransfersForm::UpdateActiveTransferCounts()
{
    int l_index = -1;
    QTabWidget* const lp_tabs = GetWidgetTabWidget(this, l_index);
    if (lp_tabs == nullptr)
        return;
    const int l_downloads = transferQueueManager != nullptr ? transferQueueManager->ActiveDownloadCount() : 0;
    const int l_uploads = transferQueueManager != nullptr ? transferQueueManager->ActiveUploadCount() : 0;
    lp_tabs->setTabText(l_index, QStringLiteral("Transfers [%1/%2]").arg(l_downloads).arg(l_uploads));
}

// ---- Actions -------------------------------------------------------------------------------------------

void TransfersForm::ToggleExpansion(QTreeWidget* ip_tree, bool& io_flag, const char* ip_action, const QString& i_text,
                                    bool i_folders)
{
    io_flag = !io_flag;
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(ip_tree, QString::fromLatin1(ip_action),
                                       Switched(i_text.toLatin1().constData(), io_flag));
    for (int l_user = 0; l_user < ip_tree->topLevelItemCount(); ++l_user) {
        QTreeWidgetItem* const lp_userRow = ip_tree->topLevelItem(l_user);
        if (!i_folders) {
            lp_userRow->setExpanded(io_flag);
            continue;
        }
        for (int l_folder = 0; l_folder < lp_userRow->childCount(); ++l_folder)
            lp_userRow->child(l_folder)->setExpanded(io_flag);
    }
}

void TransfersForm::OnActionBarTriggered(QWidget*, QString i_action)
{
    const QString l_folders = QString::fromLatin1(kExpandFolders);
    const QString l_users = QString::fromLatin1(kExpandUsers);
    if (i_action == QLatin1String(kExpandDownloadFolders)) {
        ToggleExpansion(mp_ui->downloadsList, m_expandDownloadFolders, kExpandDownloadFolders, l_folders, true);
    } else if (i_action == QLatin1String(kExpandDownloadUsers)) {
        ToggleExpansion(mp_ui->downloadsList, m_expandDownloadUsers, kExpandDownloadUsers, l_users, false);
    } else if (i_action == QLatin1String(kExpandUploadFolders)) {
        ToggleExpansion(mp_ui->uploadsList, m_expandUploadFolders, kExpandUploadFolders, l_folders, true);
    } else if (i_action == QLatin1String(kExpandUploadUsers)) {
        ToggleExpansion(mp_ui->uploadsList, m_expandUploadUsers, kExpandUploadUsers, l_users, false);
    } else if (i_action == QLatin1String(kClearCompleteDownloads)) {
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

qint64 TransfersForm::SecondsOffline(ItemPtr i_user, const QDateTime& i_now) const
{
    if (i_user.IsNull() || i_user.IsConnected("is_online"))
        return -1;
    const ItemPtr l_change = i_user["last_online_status_change"];
    if (l_change.IsNull())
        return -1;
    const QDateTime l_since = ParseStoreDateTime(l_change.AsString());
    return l_since.isValid() ? l_since.secsTo(i_now) : 0;
}

void TransfersForm::ClearCompleteAndAbortedUploads()
{
    if (transferQueueManager == nullptr)
        return;
    const ItemPtr l_queued = d["upload_entry_status"]->HasItem(Value(kQueued));
    ItemSet l_finished;
    for (const ItemPtr& l_status : d["upload_entry_status"]->GetItems()) {
        if (!l_status.IsConnected("is_active") && l_status != l_queued)
            l_finished.Add(l_status.GetItems("upload_entry"));
    }
    for (const ItemPtr& l_entry : l_finished)
        transferQueueManager->RemoveUpload(l_entry);

    const QDateTime l_now = Now();
    const ItemSet l_waiting = d["upload_entry_status"]->HasItem(Value(kQueued)).GetItems("upload_entry");
    for (const ItemPtr& l_entry : l_waiting) {
        if (SecondsOffline(l_entry["user"], l_now) >= kIdleUploadSeconds)
            transferQueueManager->RemoveUpload(l_entry);
    }
}

void TransfersForm::ToggleFinishUploadsAndQuit()
{
    const bool l_on = !Settings::IsYes(SettingKey::FinishUploadsAndQuit, Settings::Scope::RunOnly);
    Settings::WriteYesNo(SettingKey::FinishUploadsAndQuit, l_on, Settings::Scope::RunOnly);
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(mp_ui->uploadsList, QString::fromLatin1(kFinishUploadsAndQuit),
                                       Switched(kFinishUploadsAndQuitText, l_on));
}

void TransfersForm::EveryHalfMinute()
{
    if (!Settings::IsYes(SettingKey::ClearCompleteAbortedUploads) || transferQueueManager == nullptr)
        return;
    const QDateTime l_now = Now();
    const ItemSet l_uploads = d["upload_entry"]->GetItems();
    for (const ItemPtr& l_entry : l_uploads) {
        if (l_entry["upload_entry_status"].AsStdString() == kQueued &&
            SecondsOffline(l_entry["user"], l_now) < kIdleUploadSeconds)
            continue;
        QDateTime l_lastActivity = ParseStoreDateTime(l_entry["last_status_change_time"].AsString());
        const QDateTime* const lp_receipt = l_entry["last_receipt_time"].AsPtr<QDateTime>();
        if (lp_receipt != nullptr && lp_receipt->isValid() &&
            (!l_lastActivity.isValid() || *lp_receipt > l_lastActivity))
            l_lastActivity = *lp_receipt;
        if (l_lastActivity.isValid() && l_lastActivity.secsTo(l_now) >= kIdleUploadSeconds)
            transferQueueManager->RemoveUpload(l_entry);
    }
}

void TransfersForm::DeleteSelectedDownloads()
{
    // Rows go while the loop runs: each is looked up by its address alone.
    const QList<QTreeWidgetItem*> l_selected = mp_ui->downloadsList->selectedItems();
    for (QTreeWidgetItem* const lp_row : l_selected) {
        const ItemSet l_entries = GetNodeDownloadEntryItems(lp_row);
        for (const ItemPtr& l_entry : l_entries) {
            if (transferQueueManager != nullptr)
                transferQueueManager->RemoveDownload(l_entry);
        }
    }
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
    const ItemPtr l_fileNode = NodeOf(kDownloadNode, ip_row);
    if (ip_row == nullptr || l_fileNode.IsNull() || transferQueueManager == nullptr)
        return;
    OpenLocalPath(transferQueueManager->GetDownloadTargetPath(l_fileNode["download_entry"], true));
}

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
    const auto l_pending = m_pendingCompletions.find(i_download.GetItem());
    if (l_pending == m_pendingCompletions.end())
        return;
    if (--l_pending.value() <= 0)
        m_pendingCompletions.erase(l_pending);

    const ItemPtr l_fileNode = i_download[kDownloadNode];
    const auto [lp_fileRow, lp_folderRow, lp_userRow] = FileRowsOf(l_fileNode);
    const QString l_icon = QString::fromLatin1(kDownloadIcon);
    const QString l_sound = QStringLiteral("download");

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
    const auto l_allComplete = [](const ItemSet& i_entries) {
        for (const ItemPtr& l_entry : i_entries) {
            if (l_entry["download_entry_status"].AsStdString() != kComplete)
                return false;
        }
        return true;
    };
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

    if (Settings::IsYes(SettingKey::ClearCompleteDownloads) && transferQueueManager != nullptr)
        transferQueueManager->RemoveDownload(i_download);
}

// ---- Context menus ---------------------------------------------------------------------------------

QMenu* TransfersForm::CreateContextMenu(const Side& i_side)
{
    QTreeWidget* const lp_tree = TreeOf(i_side);
    const QList<QTreeWidgetItem*> l_selected = lp_tree->selectedItems();
    if (l_selected.isEmpty())
        return nullptr;
    QStringList l_names;
    ItemSet l_entries;
    for (QTreeWidgetItem* const lp_row : l_selected) {
        const QString l_name = NodeOf(i_side.mp_userNode, GetNodeUserNode(i_side, lp_row))["user"].AsString();
        if (!l_names.contains(l_name))
            l_names << l_name;
        const ItemSet l_rowEntries = GetNodeEntryItems(i_side, lp_row);
        // In a multiple selection only single downloads count, not whole users or folders.
        if (l_selected.size() == 1 || l_rowEntries.Size() <= 1)
            l_entries.Add(l_rowEntries);
    }
    auto* const lp_menu = new QMenu;
    if (i_side.m_isDownloads)
        new DownloadMenuOptions(lp_menu, l_entries, lp_menu);
    else
        new UploadMenuOptions(lp_menu, l_entries, lp_menu);
    if (l_names.size() == 1)
        new UserMenuOptions(lp_menu, l_names.first(), lp_menu);
    return lp_menu;
}

QMenu* TransfersForm::CreateDownloadsContextMenu()
{
    return CreateContextMenu(Downloads());
}

QMenu* TransfersForm::CreateUploadsContextMenu()
{
    return CreateContextMenu(Uploads());
}

void TransfersForm::OnDownloadsContextMenuRequested(QPoint i_position)
{
    QMenu* const lp_menu = CreateDownloadsContextMenu();
    if (lp_menu == nullptr)
        return;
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
