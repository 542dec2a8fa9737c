/*
 * Shows the folders and files one user shares and queues downloads from them. A received list
 * passes through ShareGraphBuilder into the store, then BeginRows, AddRows and ShowRows turn it
 * into tree rows, while SetShare joins at BeginRows with a share already stored. OnBuildSlice
 * drives both stages in short turns, restarted by m_sliceTimer until the work is done.
 * StopBuilding has to come before a new build, before deletion and when the share being built is
 * removed. m_share is the share whose rows are shown or being added, and is null otherwise.
 */
#include "ui/users/ShareForm.h"

#include "ui_ShareForm.h"

#include "peers/PeerMessenger.h"
#include "server/WebHost.h"
#include "shares/SharedFoldersManager.h"
#include "store/base/GeneralFunctions.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/base/SliceBudget.h"
#include "store/base/SlicedLoop.h"
#include "store/Store.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/EventToolBar.h"
#include "toolkit/IconCache.h"
#include "transfers/TransferQueueManager.h"
#include "ui/search/FilterHelpDialog.h"
#include "ui/users/ShareGraphBuilder.h"
#include "ui/users/ShareViewTree.h"
#include "ui/users/SharesForm.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSplitter>

#include <memory>
#include <vector>

namespace {

constexpr char kBrowseIcon[] = ":/icons/browse_icon";
constexpr char kTransferIcon[] = ":/icons/transfer_icon";
constexpr char kLogArea[] = "Browse";
// Up to this many folders a new share opens whole, when the user wants new shares opened.
constexpr qint64 kMostFoldersOpenedWhole = 200;

}

ShareForm::ShareForm(QString i_user, QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::ShareForm)
{
    mp_ui->setupUi(this);
    // Until a share has its rows, the message browser stands alone and tells the user what is
    // happening.
    ShowTrees(false);
    ShareViewTree::SetUpTrees(mp_ui->folderTree, mp_ui->fileList);
    mp_ui->splitter->setStretchFactor(0, 1);
    mp_ui->splitter->setStretchFactor(1, 2);
    if (actionBar != nullptr) {
        actionBar->RegisterWidget(mp_ui->folderTree, "share_folders");
        actionBar->RegisterWidget(mp_ui->fileList, "share_files");
    }
    // The tab's item is keyed by this widget's address. Delete looks it up by the same key and
    // removes it, so the address must not change meaning while the item exists.
    d["user"]->GetItem(Value(i_user)) += d["user_share_tab"]->GetItem(Value(this));
    mp_ui->messageBrowser->append(QString::fromLatin1(kRequestingText));
    if (peerMessenger != nullptr)
        connect(peerMessenger, &PeerMessenger::ConnectionToUserFailed, this, &ShareForm::OnConnectionToUserFailed);
    m_user = i_user;
    // False while the request is unanswered. A list, a share or a first failure sets it, and
    // OnConnectionToUserFailed reports nothing after that.
    m_settled = false;
    mp_ui->folderTree->setContextMenuPolicy(Qt::CustomContextMenu);
    mp_ui->fileList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mp_ui->folderTree, &QWidget::customContextMenuRequested, this, &ShareForm::OnFolderContextMenuRequested);
    connect(mp_ui->fileList, &QWidget::customContextMenuRequested, this, &ShareForm::OnFileContextMenuRequested);
    m_sortingModel.SetColumnSortingNumeric(ShareViewTree::kSizeColumn);
    m_sortingModel.SetColumnSortingNumeric(ShareViewTree::kAttributesColumn);
    // A zero interval runs one slice per pass of the event loop, so input and painting get their
    // turn in between. Being single-shot, the timer has to be started again by OnBuildSlice while
    // work remains.
    m_sliceTimer.setSingleShot(true);
    m_sliceTimer.setInterval(0);
    connect(&m_sliceTimer, &QTimer::timeout, this, &ShareForm::OnBuildSlice);
}

ShareForm::~ShareForm()
{
    // The build is stopped and the rows are deleted while the tree still exists. Deleting mp_ui
    // frees only the struct of pointers; the widgets are children of this form and go with it
    // afterwards.
    StopBuilding();
    ShareViewTree::DeleteFolderRows(mp_ui->folderTree);
    delete mp_ui;
}

void ShareForm::ShowTrees(bool i_shown)
{
    // isVisibleTo asks whether the list would show if this form did, so the answer is also right
    // while the form sits in a background tab.
    const bool l_wasShown = mp_ui->fileList->isVisibleTo(this);
    mp_ui->folderTree->setVisible(i_shown);
    mp_ui->fileList->setVisible(i_shown);
    mp_ui->filterEdit->setVisible(i_shown);
    mp_ui->filterHelpButton->setVisible(i_shown);
    mp_ui->shareCountLabel->setVisible(i_shown);
    // Folder names are short beside file names: the file list gets two thirds of the width.
    const int l_width = mp_ui->splitter->width();
    // The sizes are set only on the change from hidden to shown, so a splitter the user has moved
    // is left alone while the trees stay visible. A width of 1000 gives 333 and 667, the remainder
    // going to the files.
    if (i_shown && !l_wasShown)
        mp_ui->splitter->setSizes({l_width / 3, l_width - l_width / 3});
}

void ShareForm::ReceiveList(const FileInfoMap& i_list)
{
    // Stops any earlier build first, so that no pending slice works on a share about to be
    // removed.
    StopBuilding();
    m_settled = true;
    const ItemPtr l_user = d["user"]->GetItem(Value(m_user));
    // The share shown, or the one still being built, goes: its rows now, its items over the next turns.
    ShareViewTree::Clear(mp_ui->folderTree, mp_ui->fileList);
    // Dropped before the removal starts: from here until the new rows begin, BrowseToFolder stores
    // its path instead of searching a share that is going away.
    m_share = ItemPtr();
    if (sharesForm != nullptr)
        sharesForm->RemoveShareInSlices(l_user["user_share"]);
    else if (sharedFoldersManager != nullptr)
        sharedFoldersManager->RemoveUserShare(m_user);
    mp_graphBuilder = std::make_unique<ShareGraphBuilder>(i_list, l_user);
    // The first slice runs at once, without waiting for the timer, so a small share can be
    // complete when this call returns.
    OnBuildSlice();
}

void ShareForm::SetShare(ItemPtr i_share)
{
    // No graph has to be built for a share already in the store, so only the row stage runs.
    StopBuilding();
    BeginRows(i_share);
    OnBuildSlice();
}

void ShareForm::OnBuildSlice()
{
    // One budget covers both stages: when the graph is finished in this turn, the rows get what is
    // left of it.
    SliceBudget l_budget;
    if (mp_graphBuilder != nullptr) {
        if (!mp_graphBuilder->Build(l_budget)) {
            m_sliceTimer.start();
            return;
        }
        // The share and the count of folders left out are read here because the builder is
        // destroyed before the rows begin.
        const ItemPtr l_share = mp_graphBuilder->Share();
        if (mp_graphBuilder->TooDeepFolders() > 0)
            Log(kLogArea, 1,
                QStringLiteral("Share list of user %1: %2 folders nested deeper than %3 levels not shown")
                    .arg(m_user)
                    .arg(mp_graphBuilder->TooDeepFolders())
                    .arg(ShareGraphBuilder::kMaxFolderLevel),
                d["user"]->GetItem(Value(m_user)));
        mp_graphBuilder.reset();
        BeginRows(l_share);
    }
    // BeginRows leaves this false for a share without folders, which has nothing to add or show.
    if (!m_buildingRows)
        return;
    if (!AddRows(l_budget)) {
        m_sliceTimer.start();
        return;
    }
    ShowRows();
}

void ShareForm::StopBuilding()
{
    m_sliceTimer.stop();
    mp_graphBuilder.reset();
    // Only BeginRows turns the tree's painting off, and it sets m_buildingRows with it. An
    // interrupted build has to turn painting on again here, or the tree would stay frozen.
    if (m_buildingRows)
        mp_ui->folderTree->setUpdatesEnabled(true);
    m_buildingRows = false;
    m_folderRowsToAdd.clear();
    m_rowLevels.clear();
}

void ShareForm::BeginRows(ItemPtr i_share)
{
    // A later list replaces the earlier one: the rows of the old share go with their records.
    ShareViewTree::Clear(mp_ui->folderTree, mp_ui->fileList);
    m_share = i_share;
    m_settled = true;
    // Registered with the first share and kept for later ones; registering again for each list
    // would run the handler several times per removal.
    if (!m_followsRemovals) {
        m_followsRemovals = true;
        d["user_share"]->ItemRemovedEvent().AddHandler(
            new EventHandler<ShareForm, ItemPtr>(this, &ShareForm::OnUserShareItemRemoved));
    }
    const ItemSet l_folders = i_share.GetItems("user_share_folder");
    if (l_folders.Empty()) {
        ShowTrees(false);
        mp_ui->messageBrowser->show();
        mp_ui->messageBrowser->append(QString::fromLatin1(kEmptyShareText));
        if (eventToolBar != nullptr)
            eventToolBar->AddEvent(m_user, kBrowseIcon, mp_ui->messageBrowser, QString(), QStringLiteral("browse"),
                                   false);
        return;
    }
    m_deepestLevel = 0;
    // Painting stays off across all the row slices, so the tree does not redraw for each added
    // row. ShowRows or StopBuilding turns it on again.
    mp_ui->folderTree->setUpdatesEnabled(false);
    m_folderRowsToAdd = ShareViewTree::InReadingOrder(l_folders, "user_share_folder_name");
    m_nextFolderRow = 0;
    m_fileCount = 0;
    m_rowLevels.clear();
    m_buildingRows = true;
}

bool ShareForm::AddRows(SliceBudget& io_budget)
{
    while (m_nextFolderRow < m_folderRowsToAdd.size()) {
        // The index moves on before the budget is asked, so a later slice never adds the same
        // folder twice, and each slice adds at least one row.
        const ItemPtr l_folder = m_folderRowsToAdd[m_nextFolderRow++];
        m_fileCount += static_cast<qint64>(l_folder.GetItems("user_share_file").Size());
        const int l_level = ShareViewTree::AddFolderRow(mp_ui->folderTree, m_share, l_folder, m_rowLevels);
        m_deepestLevel = qMax(m_deepestLevel, l_level);
        // When the budget runs out on the very last folder the work is done all the same, and true
        // saves an empty extra turn.
        if (!io_budget.Spend())
            return m_nextFolderRow == m_folderRowsToAdd.size();
    }
    return true;
}

void ShareForm::ShowRows()
{
    m_buildingRows = false;
    // Counted before the list is cleared on the next line; both the choice of how far to open and
    // the label need it.
    const qint64 l_folders = static_cast<qint64>(m_folderRowsToAdd.size());
    m_folderRowsToAdd.clear();
    m_rowLevels.clear();
    m_expandLevel = 0;
    // Thousands of folders opened whole bury the top ones: a large share opens one level deep, or
    // not at all when its top level alone holds that many.
    const bool l_expand = Settings::IsYes(SettingKey::ExpandNewShares);
    QTreeWidget* const lp_tree = mp_ui->folderTree;
    // Counts the rows visible with one level open: the top rows and their direct children. In a
    // share of 5000 folders, one top folder with 150 children makes 151 and is opened one level,
    // while one with 250 makes 251 and stays closed.
    qint64 l_topRows = lp_tree->topLevelItemCount();
    for (int l_row = 0; l_row < lp_tree->topLevelItemCount(); ++l_row)
        l_topRows += lp_tree->topLevelItem(l_row)->childCount();
    // A share of 200 folders still opens whole; from 201 on, the test of the top rows decides.
    m_allOpen = l_expand && l_folders <= kMostFoldersOpenedWhole;
    if (m_allOpen)
        lp_tree->expandAll();
    else if (l_expand && l_topRows <= kMostFoldersOpenedWhole)
        ShareViewTree::ExpandLevel(lp_tree, m_expandLevel, m_deepestLevel);
    m_countsText = QStringLiteral("%1 %2, %3 %4")
                       .arg(CommafyNumber(l_folders), QLatin1String(l_folders == 1 ? "folder" : "folders"),
                            m_fileCount == 0 ? QStringLiteral("0") : CommafyNumber(m_fileCount),
                            QLatin1String(m_fileCount == 1 ? "file" : "files"));
    // Comes after the expanding, since the text depends on m_allOpen and m_expandLevel as they now
    // stand.
    ShowOpenedState();
    mp_ui->folderTree->setUpdatesEnabled(true);
    // This view can show several shares in turn. The flag, set further down once all the
    // connections are made, keeps a later share from connecting the same slots again, which would
    // queue a double-clicked download twice.
    if (actionBar != nullptr && !m_connectedToShownShare)
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &ShareForm::OnActionBarTriggered);
    mp_ui->messageBrowser->hide();
    ShowTrees(true);
    if (eventToolBar != nullptr)
        eventToolBar->AddEvent(m_user, kBrowseIcon, mp_ui->folderTree, QString(), QStringLiteral("browse"), false);
    if (!m_connectedToShownShare) {
        connect(mp_ui->folderTree, &QTreeWidget::itemDoubleClicked, this, &ShareForm::OnFolderDoubleClicked);
        connect(mp_ui->fileList, &QTreeWidget::itemDoubleClicked, this, &ShareForm::OnFileDoubleClicked);
        m_connectedToShownShare = true;
    }
    // A folder asked for before the share was there can be found only now that it has a row.
    if (!m_pendingFolder.isEmpty())
        BrowseToFolder(m_pendingFolder);
}

void ShareForm::OnUserShareItemRemoved(ItemPtr i_share)
{
    // The share being built or shown went (the view closes, or a newer list replaces it): its build stops.
    const bool l_building = mp_graphBuilder != nullptr && i_share == mp_graphBuilder->Share();
    if (l_building || (m_buildingRows && i_share == m_share))
        StopBuilding();
    // Cleared after the comparison above, which needs the old value. From here on, browsing and
    // folder downloads treat the view as having no share.
    if (i_share == m_share)
        m_share = ItemPtr();
}

void ShareForm::BrowseToFolder(QString i_folder)
{
    if (m_share.IsNull()) {
        m_pendingFolder = i_folder;
        return;
    }
    // The folder's record holds its tree row. A path that is not in the share, or a folder without
    // a row, leads to no record and leaves the view where it is.
    const ItemPtr l_record =
        ShareViewTree::FolderByPath(m_share, i_folder.toUtf8().toStdString())["user_share_folder_node"];
    if (l_record.IsNull())
        return;
    QTreeWidgetItem* lp_row = l_record.AsPtr<QTreeWidgetItem>();
    mp_ui->folderTree->scrollToItem(lp_row, QAbstractItemView::PositionAtTop);
    mp_ui->folderTree->setCurrentItem(lp_row);
}

void ShareForm::OnCurrentItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem* ip_previous)
{
    Q_UNUSED(ip_previous);
    // The current filter text goes along, so a newly chosen folder is listed under the same filter
    // as the one before.
    ShareViewTree::ListFiles(mp_ui->fileList, ip_current, mp_ui->filterEdit->text(), &m_sortingModel);
}

void ShareForm::OnFileItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem* ip_previous)
{
    Q_UNUSED(ip_current);
    Q_UNUSED(ip_previous);
}

void ShareForm::OnFilterTextChanged(QString i_text)
{
    ShareViewTree::ApplyFilter(mp_ui->folderTree, mp_ui->fileList, i_text, &m_sortingModel);
}

bool ShareForm::FilterFolderNode(QTreeWidgetItem* ip_row, FilterParser& io_filter)
{
    return ShareViewTree::FilterFolderNode(ip_row, io_filter);
}

void ShareForm::OnFilterHelpClicked()
{
    FilterHelpDialog::ShowHelp(this);
}

void ShareForm::OnConnectionToUserFailed(QString i_user, QString i_connectionType)
{
    // The signal covers every user and connection type, so only a failure of this user's "P"
    // connection counts, and only while the request is still open.
    if (m_settled || i_user != m_user || i_connectionType != QLatin1String("P"))
        return;
    // Further failures for the same request add no second message.
    m_settled = true;
    // The address carries the listening port from the settings, so the page tests the port in use.
    // It is escaped below because it ends up inside an HTML attribute.
    const QString l_link =
        WebHost::PageUrl(QStringLiteral("/porttest.php?port=%1").arg(Settings::ReadInt(SettingKey::ListeningPort)))
            .toString(QUrl::FullyEncoded);
    mp_ui->messageBrowser->append(
        QStringLiteral("A connection could not be successfully formed to the user. If this happens often, "
                       "<a href=\"%1\">Check here</a> to make sure that your port is open.")
            .arg(l_link.toHtmlEscaped()));
    if (eventToolBar != nullptr)
        eventToolBar->AddEvent(m_user, kBrowseIcon, mp_ui->messageBrowser, QString(), QStringLiteral("browse"), false);
}

void ShareForm::ExpandLevel()
{
    // Expand Level after Expand All starts again from the top, as the tree's own count does.
    m_allOpen = false;
    ShareViewTree::ExpandLevel(mp_ui->folderTree, m_expandLevel, m_deepestLevel);
    ShowOpenedState();
}

void ShareForm::ExpandAll()
{
    // The level count is handed over along with the tree, so that both are updated together and
    // the label does not describe an earlier state.
    ShareViewTree::SetAllExpanded(mp_ui->folderTree, true, m_expandLevel);
    m_allOpen = true;
    ShowOpenedState();
}

void ShareForm::CollapseAll()
{
    ShareViewTree::SetAllExpanded(mp_ui->folderTree, false, m_expandLevel);
    m_allOpen = false;
    ShowOpenedState();
}

QString ShareForm::OpenedStateText(int i_expandLevel, int i_deepestLevel)
{
    // The expand actions are on the tool bar while the folder tree has the focus, so the text says
    // where to click first.
    if (i_expandLevel >= i_deepestLevel)
        return QString();
    if (i_expandLevel == 0)
        return QStringLiteral("; all are closed (click a folder, then Expand Level on the tool bar opens them)");
    if (i_expandLevel == 1)
        return QStringLiteral("; only the top level is open (click a folder, then Expand Level on the tool bar "
                              "opens more)");
    return QStringLiteral("; %1 levels are open (click a folder, then Expand Level on the tool bar opens more)")
        .arg(i_expandLevel);
}

void ShareForm::ShowOpenedState()
{
    // m_allOpen has to override the level: ShowRows opens a small share whole with m_expandLevel
    // still at 0, which would otherwise read as all closed.
    const QString l_text = m_countsText + (m_allOpen ? QString() : OpenedStateText(m_expandLevel, m_deepestLevel));
    mp_ui->shareCountLabel->setText(l_text);
    mp_ui->shareCountLabel->setToolTip(l_text);
}

void ShareForm::DownloadFile(QTreeWidgetItem* ip_row)
{
    const ItemPtr l_file = ShareViewTree::FileOfRow(ip_row);
    const ItemPtr l_folder = l_file["user_share_folder"];
    const QString l_user = l_folder["user_share"]["user"].AsString();
    // A row without a file, a share no longer linked to a user, or a missing queue manager means
    // that nothing is queued.
    if (l_file.IsNull() || l_user.isEmpty() || transferQueueManager == nullptr)
        return;
    const ItemPtr l_download =
        transferQueueManager->AddDownload(l_user, l_file["user_share_file_name"].AsStdString(),
                                          ShareViewTree::FolderPath(l_folder), l_file["file_size"].AsInt64(), true, 0);
    // A name that would leave the download folder is refused, and its row says so by keeping no icon.
    if (l_download.IsNotNull())
        ip_row->setIcon(ShareViewTree::kFileColumn, QIcon(kDownloadIcon));
}

void ShareForm::DownloadFolder(ItemPtr i_folder, bool i_subfolder)
{
    const QString l_user = i_folder["user_share"]["user"].AsString();
    if (l_user.isEmpty() || transferQueueManager == nullptr || m_share.IsNull())
        return;
    // Gathering the files in reading order is part of the turn the first slice shares.
    QElapsedTimer l_turn;
    l_turn.start();
    // Holds copies of all the queue needs, so the downloads go on after the share has left the
    // store. m_file is touched only once the share is known to be still shown.
    struct Request
    {
        ItemPtr m_file;
        std::string m_fileName;
        std::string m_remoteFolder;
        qint64 m_size = 0;
        int m_subfolderSaveLevel = 0;
    };
    // Each folder's own files before those of its subfolders, which keep their level below it.
    auto l_requests = std::make_shared<std::vector<Request>>();
    for (const ItemPtr& l_folder : ShareViewTree::FolderAndSubfolders(i_folder)) {
        // The level is 0 or 1, not the depth: for Music, Music\A and Music\A\B the files get 0, 1
        // and 1. With i_subfolder true the chosen folder's own files get 1 as well.
        const int l_level = i_subfolder || l_folder != i_folder ? 1 : 0;
        const std::string l_remoteFolder = ShareViewTree::FolderPath(l_folder);
        for (const ItemPtr& l_file :
             ShareViewTree::InReadingOrder(l_folder.GetItems("user_share_file"), "user_share_file_name")) {
            const ItemPtr l_name = l_file["user_share_file_name"];
            // Files with an excluded extension are left out of a folder download; DownloadFile
            // makes no such test itself.
            if (!transferQueueManager->HasExcludedDownloadExtension(l_name.AsString()))
                l_requests->push_back(
                    {l_file, l_name.AsStdString(), l_remoteFolder, l_file["file_size"].AsInt64(), l_level});
        }
    }
    // Thousands of files take the queue a second or more: they are queued a slice per turn, and the
    // queueing goes on when this view closes. A file's item lives as long as its share is the one
    // shown, which the share's serial tells, since a later share may take the same place.
    const QPointer<ShareForm> lp_view(this);
    const quint64 l_shareSerial = m_share.GetItem()->Serial();
    // The loop is given the queue manager, not this form, as its object, so closing the view does
    // not end it. The time already spent gathering is passed at the end and counts against the
    // first slice.
    SlicedLoop::Run(
        transferQueueManager, static_cast<int>(l_requests->size()),
        [l_requests, l_user, lp_view, l_shareSerial](int i_request) {
            const Request& l_request = (*l_requests)[i_request];
            if (transferQueueManager == nullptr)
                return;
            const ItemPtr l_download =
                transferQueueManager->AddDownload(l_user, l_request.m_fileName, l_request.m_remoteFolder,
                                                  l_request.m_size, false, l_request.m_subfolderSaveLevel);
            // The download is queued by now and only the icon is at stake. The view pointer is
            // tested before its share is read, as the form may have been deleted between two
            // slices.
            if (l_download.IsNull() || lp_view.isNull() || lp_view->m_share.IsNull() ||
                lp_view->m_share.GetItem()->Serial() != l_shareSerial)
                return;
            // A name that would leave the download folder is refused, and its row says so by keeping no icon.
            QTreeWidgetItem* const lp_row = ShareViewTree::RowOfFile(l_request.m_file);
            // The file list shows one selection of files at a time, so many of the queued files
            // may have no row to mark.
            if (lp_row != nullptr)
                lp_row->setIcon(ShareViewTree::kFileColumn, IconCache::Icon(kDownloadIcon));
        },
        SlicedLoop::Done(), l_turn.nsecsElapsed());
}

void ShareForm::OnDownloadFolder()
{
    for (QTreeWidgetItem* lp_row : mp_ui->folderTree->selectedItems()) {
        const ItemPtr l_folder = ShareViewTree::FolderOfRow(lp_row);
        if (l_folder.IsNotNull())
            DownloadFolder(l_folder, false);
    }
}

void ShareForm::OnDownloadFile()
{
    for (QTreeWidgetItem* lp_row : mp_ui->fileList->selectedItems())
        DownloadFile(lp_row);
}

void ShareForm::OnFolderDoubleClicked(QTreeWidgetItem* ip_item, int i_column)
{
    Q_UNUSED(i_column);
    const ItemPtr l_folder = ShareViewTree::FolderOfRow(ip_item);
    if (l_folder.IsNotNull())
        DownloadFolder(l_folder, false);
}

void ShareForm::OnFileDoubleClicked(QTreeWidgetItem* ip_item, int i_column)
{
    Q_UNUSED(i_column);
    DownloadFile(ip_item);
}

void ShareForm::OnFolderContextMenuRequested(QPoint i_point)
{
    // A click on the empty area below the folders opens no menu.
    if (mp_ui->folderTree->itemAt(i_point) == nullptr)
        return;
    QMenu l_menu;
    l_menu.addAction(QIcon(kTransferIcon), QStringLiteral("Download Folder"), this, &ShareForm::OnDownloadFolder);
    // exec runs its own event loop and returns when the menu closes, so the menu can live on the
    // stack.
    l_menu.exec(mp_ui->folderTree->viewport()->mapToGlobal(i_point));
}

void ShareForm::OnFileContextMenuRequested(QPoint i_point)
{
    QMenu l_menu;
    // The action works on the selected rows, so with nothing selected it queues nothing.
    l_menu.addAction(QIcon(kTransferIcon), QStringLiteral("Download File(s)"), this, &ShareForm::OnDownloadFile);
    l_menu.exec(mp_ui->fileList->viewport()->mapToGlobal(i_point));
}

void ShareForm::OnActionBarTriggered(QWidget* ip_widget, QString i_action)
{
    // The expand actions reach the view through the browse tab.
    Q_UNUSED(ip_widget);
    Q_UNUSED(i_action);
}

void ShareForm::showEvent(QShowEvent* ip_event)
{
    QWidget::showEvent(ip_event);
    // Once the view is seen, the notice ShowRows raised for the folder tree is out of date.
    // Notices raised for the message browser are not touched here.
    if (eventToolBar != nullptr)
        eventToolBar->RemoveEvents(mp_ui->folderTree);
}

void ShareForm::Delete()
{
    // The slice timer must not fire between here and the actual deletion, which waits for the
    // event loop.
    StopBuilding();
    // The rows go with their records now, whatever turns the share's own removal takes.
    ShareViewTree::Clear(mp_ui->folderTree, mp_ui->fileList);
    m_share = ItemPtr();
    if (sharedFoldersManager != nullptr)
        sharedFoldersManager->RemoveUserShare(m_user);
    // The item is keyed by this form's address and has to leave the store while the form still
    // exists.
    const ItemPtr l_tab = d["user_share_tab"]->HasItem(Value(this));
    if (l_tab.IsNotNull())
        l_tab.Remove();
    // Deferred, so that a signal or slot of this form still on the call stack can finish first.
    deleteLater();
}
