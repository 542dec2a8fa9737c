/*
 * Shows the own shares as a folder tree with a file list and queues uploads from them to one user.
 * SetShare fills the tree and reveals the widgets, which stay hidden until then; choosing a folder
 * or typing a filter refills the list through ShareViewTree. Toolbar actions turn the selected row
 * back into its store record, build a path from it and pass that to m_uploader, by default the
 * transfer queue. A view is dismissed through Delete, which takes its tab record and share out of
 * the store; the destructor alone does not.
 */
#include "ui/users/UploadForm.h"

#include "ui_UploadForm.h"

#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "toolkit/ActionSetToolBar.h"
#include "transfers/TransferQueueManager.h"
#include "ui/search/FilterHelpDialog.h"
#include "ui/users/ShareViewTree.h"

#include <QIcon>

UploadForm::UploadForm(QString i_user, QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::UploadForm)
{
    mp_ui->setupUi(this);
    ShowTrees(false);
    ShareViewTree::SetUpTrees(mp_ui->folderTree, mp_ui->fileList);
    if (actionBar != nullptr) {
        // The set names have to match those that SharesForm::Init fills with actions.
        actionBar->RegisterWidget(mp_ui->folderTree, "upload_folders");
        actionBar->RegisterWidget(mp_ui->fileList, "upload_files");
    }
    // The record's value is this widget's pointer: SharesForm::OpenUploadBrowse reads the view
    // back from it, and Delete finds the record by the same value.
    d["user"]->GetItem(Value(i_user)) += d["upload_share_tab"]->GetItem(Value(this));
    m_user = i_user;
    // Sizes sort as numbers, so that 999 comes before 1,000.
    m_sortingModel.SetColumnSortingNumeric(ShareViewTree::kSizeColumn);
    m_sortingModel.SetColumnSortingNumeric(ShareViewTree::kAttributesColumn);
    // Without a transfer queue this gives false, so the file's row is not marked as uploading.
    m_uploader = [](const QString& i_target, const QString& i_path) {
        return transferQueueManager != nullptr && transferQueueManager->AddUpload(i_target, i_path);
    };
}

UploadForm::~UploadForm()
{
    // This needs mp_ui and so comes before its deletion. The tree widget itself is a child of this
    // form and goes later, in the QWidget destructor, by then without nested rows.
    ShareViewTree::DeleteFolderRows(mp_ui->folderTree);
    delete mp_ui;
}

void UploadForm::ShowTrees(bool i_shown)
{
    mp_ui->folderTree->setVisible(i_shown);
    mp_ui->fileList->setVisible(i_shown);
    mp_ui->filterEdit->setVisible(i_shown);
    mp_ui->filterHelpButton->setVisible(i_shown);
}

void UploadForm::SetShare(ItemPtr i_share)
{
    m_share = i_share;
    // Byte order of the paths: a parent before its subfolders, upper case before lower case.
    const ItemSet::ItemList l_folders =
        i_share.GetItems("user_share_folder").Sort([](const ItemPtr& i_left, const ItemPtr& i_right) {
            // A path sorts before every longer path that starts with it, so "Music" comes before
            // "Music\Live". "Music-old" lands between the two, because '-' is a smaller byte than
            // '\', which does no harm: AddFolderRows needs parents first, not subfolders directly
            // after them.
            return ShareViewTree::FolderPath(i_left) < ShareViewTree::FolderPath(i_right);
        });
    m_deepestLevel = 0;
    // Painting is held back while the rows are added and perhaps expanded, so a large share is
    // drawn once at the end.
    mp_ui->folderTree->setUpdatesEnabled(false);
    m_deepestLevel = ShareViewTree::AddFolderRows(mp_ui->folderTree, i_share, l_folders);
    if (Settings::IsYes(SettingKey::ExpandNewShares))
        mp_ui->folderTree->expandAll();
    mp_ui->folderTree->setUpdatesEnabled(true);
    if (actionBar != nullptr)
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &UploadForm::OnActionBarTriggered);
    m_expandLevel = 0;
    ShowTrees(true);
}

void UploadForm::OnCurrentItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem* ip_previous)
{
    Q_UNUSED(ip_previous);
    ShareViewTree::ListFiles(mp_ui->fileList, ip_current, mp_ui->filterEdit->text(), &m_sortingModel);
}

void UploadForm::OnFilterTextChanged(QString i_text)
{
    ShareViewTree::ApplyFilter(mp_ui->folderTree, mp_ui->fileList, i_text, &m_sortingModel);
}

bool UploadForm::FilterFolderNode(QTreeWidgetItem* ip_row, FilterParser& io_filter)
{
    return ShareViewTree::FilterFolderNode(ip_row, io_filter);
}

void UploadForm::OnFilterHelpClicked()
{
    FilterHelpDialog::ShowHelp(this);
}

bool UploadForm::UploadFile(ItemPtr i_file)
{
    // Folder "Music\Live" and file "a.mp3" give "Music\Live\a.mp3".
    const QString l_path = ToQString(ShareViewTree::FolderPath(i_file["user_share_folder"])) + QLatin1Char('\\') +
                           i_file["user_share_file_name"].AsString();
    // Calling an empty std::function would throw, so an uploader set to nothing counts as not
    // queued.
    return m_uploader && m_uploader(m_user, l_path);
}

void UploadForm::UploadFolder(ItemPtr i_folder)
{
    for (const ItemPtr& l_folder : ShareViewTree::FolderAndSubfolders(i_folder)) {
        for (ItemPtr l_file : l_folder.GetItems("user_share_file")) {
            // Only a file the transfer queue took is marked.
            QTreeWidgetItem* lp_row = ShareViewTree::RowOfFile(l_file);
            // The upload has to stand first in the condition. A file may have no row, as the list
            // shows one folder at a time, and testing the row first would skip queuing such files.
            if (UploadFile(l_file) && lp_row != nullptr)
                lp_row->setIcon(ShareViewTree::kFileColumn, QIcon(kUploadIcon));
        }
    }
}

void UploadForm::OnActionBarTriggered(QWidget* ip_widget, QString i_action)
{
    // Each upload view is connected to the same action bar, so comparing the widget keeps the
    // other tabs from acting too. With nothing selected, value(0) gives a null row.
    if (ip_widget == mp_ui->folderTree && i_action == QLatin1String("upload_share_folder")) {
        const ItemPtr l_folder = ShareViewTree::FolderOfRow(mp_ui->folderTree->selectedItems().value(0));
        if (l_folder.IsNotNull())
            UploadFolder(l_folder);
    } else if (ip_widget == mp_ui->fileList && i_action == QLatin1String("upload_share_file")) {
        QTreeWidgetItem* lp_row = mp_ui->fileList->selectedItems().value(0);
        const ItemPtr l_file = ShareViewTree::FileOfRow(lp_row);
        if (l_file.IsNotNull() && UploadFile(l_file))
            lp_row->setIcon(ShareViewTree::kFileColumn, QIcon(kUploadIcon));
    }
}

void UploadForm::ExpandLevel()
{
    ShareViewTree::ExpandLevel(mp_ui->folderTree, m_expandLevel, m_deepestLevel);
}

void UploadForm::ExpandAll()
{
    ShareViewTree::SetAllExpanded(mp_ui->folderTree, true, m_expandLevel);
}

void UploadForm::CollapseAll()
{
    ShareViewTree::SetAllExpanded(mp_ui->folderTree, false, m_expandLevel);
}

void UploadForm::Delete()
{
    // HasItem only looks the record up, so a repeated call finds none and goes on.
    const ItemPtr l_tab = d["upload_share_tab"]->HasItem(Value(this));
    if (l_tab.IsNotNull())
        l_tab.Remove();
    if (m_share.IsNotNull()) {
        // Files are reached through the folders and folders through the share, so removal runs
        // from the files up; taking the share first would lose the way to the rest.
        const ItemSet l_folders = m_share.GetItems("user_share_folder");
        l_folders.GetItems("user_share_file").Remove();
        l_folders.Remove();
        m_share.Remove();
        m_share = ItemPtr();
    }
    d.RemoveDisconnectedItems();
    // Deletion waits for the event loop, so the caller, such as a tab-close slot, can still return
    // through this object.
    deleteLater();
}
