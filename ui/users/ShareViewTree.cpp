#include "ui/users/ShareViewTree.h"

#include "shares/SharedFoldersManager.h"
#include "store/GeneralFunctions.h"
#include "store/Store.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/TreeWidgetItem.h"
#include "ui/search/FilterParser.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace {

constexpr char kFolderNode[] = "user_share_folder_node";
constexpr char kFileNode[] = "user_share_file_node";

int AncestorCount(const QTreeWidgetItem* ip_row)
{
    int l_count = 0;
    for (const QTreeWidgetItem* lp_parent = ip_row->parent(); lp_parent != nullptr; lp_parent = lp_parent->parent())
        ++l_count;
    return l_count;
}

void RemoveRecord(const char* ip_type, const QTreeWidgetItem* ip_row)
{
    const ItemPtr l_record = d[ip_type]->HasItem(Value(ip_row));
    if (l_record.IsNotNull())
        l_record.Remove();
}

void RemoveFolderRecords(QTreeWidgetItem* ip_row)
{
    RemoveRecord(kFolderNode, ip_row);
    for (int l_child = 0; l_child < ip_row->childCount(); ++l_child)
        RemoveFolderRecords(ip_row->child(l_child));
}

bool IsHiddenWithAncestors(const QTreeWidgetItem* ip_row)
{
    for (; ip_row != nullptr; ip_row = ip_row->parent()) {
        if (ip_row->isHidden())
            return true;
    }
    return false;
}

}

void ShareViewTree::SetUpTrees(QTreeWidget* ip_folderTree, QTreeWidget* ip_fileList)
{
    ip_fileList->setSortingEnabled(true);
    ip_fileList->sortByColumn(kFileColumn, Qt::AscendingOrder);
    ip_folderTree->setHeaderLabel(QStringLiteral("Folder"));
    ip_fileList->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Attributes")});
    ip_fileList->setColumnWidth(kFileColumn, 200);
    ip_fileList->setColumnWidth(kSizeColumn, 70);
    ip_fileList->header()->setStretchLastSection(true);
}

ItemPtr ShareViewTree::FolderOfRow(const QTreeWidgetItem* ip_row)
{
    if (ip_row == nullptr)
        return ItemPtr();
    return d[kFolderNode]->HasItem(Value(ip_row))["user_share_folder"];
}

ItemPtr ShareViewTree::FileOfRow(const QTreeWidgetItem* ip_row)
{
    if (ip_row == nullptr)
        return ItemPtr();
    return d[kFileNode]->HasItem(Value(ip_row))["user_share_file"];
}

QTreeWidgetItem* ShareViewTree::RowOfFile(ItemPtr i_file)
{
    const ItemPtr l_record = i_file[kFileNode];
    return l_record.IsNull() ? nullptr : l_record.AsPtr<QTreeWidgetItem>();
}

std::string ShareViewTree::FolderPath(ItemPtr i_folder)
{
    return i_folder["user_share_folder_name"].AsStdString();
}

ItemSet::ItemList ShareViewTree::Subfolders(ItemPtr i_folder)
{
    ItemSet::ItemList l_subfolders;
    for (ItemPtr l_child : i_folder.GetItems("user_share_folder_child")) {
        const ItemPtr l_subfolder = l_child["user_share_folder_parent"]["user_share_folder"];
        if (l_subfolder.IsNotNull())
            l_subfolders.push_back(l_subfolder);
    }
    return l_subfolders;
}

int ShareViewTree::AddFolderRows(QTreeWidget* ip_folderTree, ItemPtr i_share, const ItemSet::ItemList& i_folders)
{
    int l_deepest = 0;
    for (const ItemPtr& l_folder : i_folders) {
        const std::string l_path = FolderPath(l_folder);
        const std::string l_parentPath = GetParentFolder(l_path);
        QTreeWidgetItem* lp_parentRow = nullptr;
        if (l_parentPath != l_path) {
            const ItemPtr l_parentName = d["user_share_folder_name"]->HasItem(Value(l_parentPath));
            const ItemPtr l_parent =
                l_parentName.IsNull() ? ItemPtr() : d.GetItem(i_share, l_parentName, "user_share_folder");
            const ItemPtr l_parentRecord = l_parent[kFolderNode];
            if (l_parentRecord.IsNotNull())
                lp_parentRow = l_parentRecord.AsPtr<QTreeWidgetItem>();
        }
        QTreeWidgetItem* lp_row =
            lp_parentRow != nullptr ? new QTreeWidgetItem(lp_parentRow) : new QTreeWidgetItem(ip_folderTree);
        l_deepest = qMax(l_deepest, AncestorCount(lp_row));
        lp_row->setText(0, ToQString(GetFileName(l_path)));
        l_folder += d[kFolderNode]->GetItem(Value(lp_row));
    }
    return l_deepest;
}

void ShareViewTree::ClearFileList(QTreeWidget* ip_fileList)
{
    for (int l_row = 0; l_row < ip_fileList->topLevelItemCount(); ++l_row)
        RemoveRecord(kFileNode, ip_fileList->topLevelItem(l_row));
    ip_fileList->clear();
}

void ShareViewTree::Clear(QTreeWidget* ip_folderTree, QTreeWidget* ip_fileList)
{
    ClearFileList(ip_fileList);
    for (int l_row = 0; l_row < ip_folderTree->topLevelItemCount(); ++l_row)
        RemoveFolderRecords(ip_folderTree->topLevelItem(l_row));
    ip_folderTree->clear();
}

void ShareViewTree::ListFiles(QTreeWidget* ip_fileList, QTreeWidgetItem* ip_current, const QString& i_filterText,
                              ColumnSortingModel* ip_model)
{
    ClearFileList(ip_fileList);
    const ItemPtr l_folder = FolderOfRow(ip_current);
    if (l_folder.IsNull())
        return;
    FilterParser l_filter;
    l_filter.Parse(i_filterText);
    // Include words found in the folder's name or above it no longer apply to its files.
    for (QTreeWidgetItem* lp_row = ip_current; lp_row != nullptr; lp_row = lp_row->parent()) {
        FilterParser l_next;
        l_filter.IsMatching(lp_row->text(0), &l_next, ItemPtr());
        l_filter = l_next;
    }
    // One burst of rows, sorted once.
    const bool l_sorting = ip_fileList->isSortingEnabled();
    ip_fileList->setSortingEnabled(false);
    for (ItemPtr l_file : l_folder.GetItems("user_share_file")) {
        const QString l_name = l_file["user_share_file_name"].AsString();
        if (l_filter.IsMatching(l_name, nullptr, l_file) != FilterParser::kMatching)
            continue;
        QTreeWidgetItem* lp_row = nullptr;
        if (ip_model != nullptr) {
            TreeWidgetItem* lp_sortedRow = new TreeWidgetItem(ip_fileList);
            lp_sortedRow->SetSortingModel(ip_model);
            lp_row = lp_sortedRow;
        } else
            lp_row = new QTreeWidgetItem(ip_fileList);
        lp_row->setText(kFileColumn, l_name);
        lp_row->setText(kSizeColumn, CommafyNumber(l_file["file_size"].AsInt64()));
        if (sharedFoldersManager != nullptr)
            lp_row->setText(kAttributesColumn, sharedFoldersManager->GetFileItemDisplayString(l_file));
        l_file += d[kFileNode]->GetItem(Value(lp_row));
    }
    ip_fileList->setSortingEnabled(l_sorting);
}

bool ShareViewTree::FilterFolderNode(QTreeWidgetItem* ip_row, FilterParser& io_filter)
{
    FilterParser l_next;
    const int l_result = io_filter.IsMatching(ip_row->text(0), &l_next, ItemPtr());
    if (l_result == FilterParser::kRejected) {
        ip_row->setHidden(true);
        return false;
    }
    bool l_passed = true;
    if (l_next.HasAttributes() || l_result == FilterParser::kIncludeWordMissing || l_next.MinFilesInFolder() != 0) {
        const int l_needed = qMax(l_next.MinFilesInFolder(), 1);
        int l_matching = 0;
        for (ItemPtr l_file : FolderOfRow(ip_row).GetItems("user_share_file")) {
            if (l_next.IsMatching(l_file["user_share_file_name"].AsString(), nullptr, l_file) ==
                    FilterParser::kMatching &&
                ++l_matching >= l_needed)
                break;
        }
        l_passed = l_matching >= l_needed;
    }
    bool l_childShown = false;
    for (int l_child = 0; l_child < ip_row->childCount(); ++l_child) {
        FilterParser l_childFilter = l_next;
        if (FilterFolderNode(ip_row->child(l_child), l_childFilter))
            l_childShown = true;
    }
    const bool l_shown = l_passed || l_childShown;
    ip_row->setHidden(!l_shown);
    return l_shown;
}

void ShareViewTree::ApplyFilter(QTreeWidget* ip_folderTree, QTreeWidget* ip_fileList, const QString& i_text,
                                ColumnSortingModel* ip_model)
{
    FilterParser l_filter;
    l_filter.Parse(i_text);
    for (int l_row = 0; l_row < ip_folderTree->topLevelItemCount(); ++l_row) {
        FilterParser l_rowFilter = l_filter;
        FilterFolderNode(ip_folderTree->topLevelItem(l_row), l_rowFilter);
    }
    QTreeWidgetItem* lp_current = ip_folderTree->currentItem();
    if (lp_current == nullptr)
        return;
    if (IsHiddenWithAncestors(lp_current))
        ClearFileList(ip_fileList);
    else
        ListFiles(ip_fileList, lp_current, i_text, ip_model);
}

void ShareViewTree::ExpandLevel(QTreeWidget* ip_folderTree, int& io_expandLevel, int i_deepestLevel)
{
    if (io_expandLevel == i_deepestLevel)
        return;
    ip_folderTree->expandToDepth(io_expandLevel);
    ++io_expandLevel;
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(ip_folderTree, "expand_level",
                                       QStringLiteral("Expand Level [%1]").arg(io_expandLevel));
}

void ShareViewTree::SetAllExpanded(QTreeWidget* ip_folderTree, bool i_expanded, int& o_expandLevel)
{
    if (i_expanded)
        ip_folderTree->expandAll();
    else
        ip_folderTree->collapseAll();
    o_expandLevel = 0;
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(ip_folderTree, "expand_level", QStringLiteral("Expand Level"));
}
