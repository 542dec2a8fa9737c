/*
 * Shows a share from the graph as rows of a folder tree and a file list, and filters both. A row
 * is tied to its folder or file by a record that holds the row's address, and lookups between rows
 * and items go through these records. A record has to be removed before its row is deleted, which
 * Clear and ClearFileList see to. A filter goes down the folder tree first, hiding rows, and what
 * the folder names leave of it then picks the files listed for the current folder.
 */
#include "ui/users/ShareViewTree.h"

#include "shares/SharedFoldersManager.h"
#include "store/base/GeneralFunctions.h"
#include "store/Store.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/ColumnFit.h"
#include "toolkit/NameOrder.h"
#include "toolkit/NameTreeSort.h"
#include "toolkit/TreeWidgetItem.h"
#include "ui/search/FilterParser.h"

#include <QHash>
#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The record types that tie a folder or a file to its row. The value is the row's address, so a
// record that outlived its row would point at freed memory.
constexpr char kFolderNode[] = "user_share_folder_node";
constexpr char kFileNode[] = "user_share_file_node";

// Has to run while the row still exists: the record is found by the row's address, which a later
// row may be given again.
void RemoveRecord(const char* ip_type, const QTreeWidgetItem* ip_row)
{
    const ItemPtr l_record = d[ip_type]->HasItem(Value(ip_row));
    if (l_record.IsNotNull())
        l_record.Remove();
}

// The given rows and every row below them, parents before their children. A stranger's share may
// nest folders thousands deep, so no walk over its rows recurses.
std::vector<QTreeWidgetItem*> RowsInTreeOrder(std::vector<QTreeWidgetItem*> i_topRows)
{
    std::vector<QTreeWidgetItem*> l_rows;
    std::vector<QTreeWidgetItem*> l_pending(i_topRows.rbegin(), i_topRows.rend());
    while (!l_pending.empty()) {
        QTreeWidgetItem* const lp_row = l_pending.back();
        l_pending.pop_back();
        l_rows.push_back(lp_row);
        // Pushed last to first, so that the first child is popped next. With top rows A and D, and
        // B and C below A, the stack goes from D, A to D, C, B, and the result is A, B, C, D.
        for (int l_child = lp_row->childCount() - 1; l_child >= 0; --l_child)
            l_pending.push_back(lp_row->child(l_child));
    }
    return l_rows;
}

std::vector<QTreeWidgetItem*> RowsInTreeOrder(QTreeWidget* ip_tree)
{
    std::vector<QTreeWidgetItem*> l_topRows;
    for (int l_row = 0; l_row < ip_tree->topLevelItemCount(); ++l_row)
        l_topRows.push_back(ip_tree->topLevelItem(l_row));
    return RowsInTreeOrder(std::move(l_topRows));
}

// The sort keys are kept in the row itself. Rows that ListFiles makes without a sorting model are
// plain QTreeWidgetItems and have none, hence the null.
NameOrder::RowKeys* FileKeys(QTreeWidgetItem* ip_row)
{
    auto* const lp_row = dynamic_cast<TreeWidgetItem*>(ip_row);
    return lp_row != nullptr ? &lp_row->Keys() : nullptr;
}

// isHidden tells only of the row's own flag, and FilterFolderNode does not mark the rows below a
// rejected one, so the rows above have to be asked as well.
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
    // Each row a line of text: the view need not measure 100,000 rows after a sort.
    ip_fileList->setUniformRowHeights(true);
    ip_fileList->header()->setSortIndicator(kFileColumn, Qt::AscendingOrder);
    // A folder of 100,000 files is sorted off the window's thread, by name or by number.
    NameTreeSort::SortOnHeaderClicks(ip_fileList, {kFileColumn}, FileKeys, {kSizeColumn, kAttributesColumn});
    ip_folderTree->setHeaderLabel(QStringLiteral("Folder"));
    ip_fileList->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Attributes")});
    ColumnFit::SetDefaultWidths(ip_fileList,
                                {{200, ColumnFit::Content::Text},
                                 {70, ColumnFit::Content::Size},
                                 {100, ColumnFit::Content::Sample, {QStringLiteral("1411 VBR, 59:59:59")}}});
    ColumnFit::SetNameColumns(ip_fileList, kFileColumn, {kFileColumn});
    ColumnFit::SetNameColumns(ip_folderTree, 0, {0});
}

// Goes from the row's address to its record and on to the folder. A null row, as when no row is
// current, gives a null item.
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

// A file has a row only while it is listed; for any other file this is null.
QTreeWidgetItem* ShareViewTree::RowOfFile(ItemPtr i_file)
{
    const ItemPtr l_record = i_file[kFileNode];
    return l_record.IsNull() ? nullptr : l_record.AsPtr<QTreeWidgetItem>();
}

std::string ShareViewTree::FolderPath(ItemPtr i_folder)
{
    return i_folder["user_share_folder_name"].AsStdString();
}

// Shares with the same path have one name item in common, so the name may lead to several folders.
// If two users both share Music\Live, the folder whose share is i_share is the one returned.
ItemPtr ShareViewTree::FolderByPath(ItemPtr i_share, const std::string& i_path)
{
    const ItemPtr l_name = d["user_share_folder_name"]->HasItem(Value(i_path));
    if (l_name.IsNull() || i_share.IsNull())
        return ItemPtr();
    for (const ItemPtr& l_folder : l_name.GetItems("user_share_folder")) {
        if (l_folder["user_share"] == i_share)
            return l_folder;
    }
    return ItemPtr();
}

// Gives the direct subfolders only, by way of the links ShareGraphBuilder::AddFolder makes: from
// the folder's child record to the joined parent record, and on to the folder that holds it.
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

// Each key is built once, ahead of the sort, and not anew for every comparison. Items with equal
// keys keep the order i_items gave them.
ItemSet::ItemList ShareViewTree::InReadingOrder(const ItemSet& i_items, const std::string& i_nameType)
{
    std::vector<std::pair<NameOrder::PathKey, ItemPtr>> l_keyed;
    l_keyed.reserve(i_items.Size());
    for (const ItemPtr& l_item : i_items)
        l_keyed.emplace_back(NameOrder::PathKey(l_item[i_nameType].AsString(), QLatin1Char('\\')), l_item);
    std::stable_sort(l_keyed.begin(), l_keyed.end(),
                     [](const auto& i_first, const auto& i_second) { return i_first.first < i_second.first; });
    ItemSet::ItemList l_ordered;
    l_ordered.reserve(l_keyed.size());
    for (const auto& l_entry : l_keyed)
        l_ordered.push_back(l_entry.second);
    return l_ordered;
}

// The folder itself comes first, and a folder comes before its subfolders.
ItemSet::ItemList ShareViewTree::FolderAndSubfolders(ItemPtr i_folder)
{
    ItemSet::ItemList l_folders;
    std::vector<ItemPtr> l_pending(1, i_folder);
    while (!l_pending.empty()) {
        const ItemPtr l_folder = l_pending.back();
        l_pending.pop_back();
        l_folders.push_back(l_folder);
        const ItemSet::ItemList l_subfolders = Subfolders(l_folder);
        // Added in reverse, so that the first subfolder is taken next and its whole branch is
        // listed before its sibling.
        l_pending.insert(l_pending.end(), l_subfolders.rbegin(), l_subfolders.rend());
    }
    return l_folders;
}

// i_folders has to list parents before their subfolders, as AddFolderRow puts a row under a parent
// row that is already there. Returns the deepest level made, which is 0 for an empty list too.
int ShareViewTree::AddFolderRows(QTreeWidget* ip_folderTree, ItemPtr i_share, const ItemSet::ItemList& i_folders)
{
    int l_deepest = 0;
    QHash<const QTreeWidgetItem*, int> l_levels;
    for (const ItemPtr& l_folder : i_folders)
        l_deepest = qMax(l_deepest, AddFolderRow(ip_folderTree, i_share, l_folder, l_levels));
    return l_deepest;
}

// A folder whose parent has no row yet becomes a top row at level 0. The same io_levels has to be
// passed for all rows of a tree, since a parent missing from it would count as level 0. With A at
// 0, A\B gets 1 and A\B\C gets 2.
int ShareViewTree::AddFolderRow(QTreeWidget* ip_folderTree, ItemPtr i_share, ItemPtr i_folder,
                                QHash<const QTreeWidgetItem*, int>& io_levels)
{
    const std::string l_path = FolderPath(i_folder);
    const std::string l_parentPath = GetParentFolder(l_path);
    QTreeWidgetItem* lp_parentRow = nullptr;
    if (l_parentPath != l_path) {
        const ItemPtr l_parentRecord = FolderByPath(i_share, l_parentPath)[kFolderNode];
        if (l_parentRecord.IsNotNull())
            lp_parentRow = l_parentRecord.AsPtr<QTreeWidgetItem>();
    }
    QTreeWidgetItem* lp_row =
        lp_parentRow != nullptr ? new QTreeWidgetItem(lp_parentRow) : new QTreeWidgetItem(ip_folderTree);
    // A row's level is its parent's plus one, never counted up the tree.
    const int l_level = lp_parentRow != nullptr ? io_levels.value(lp_parentRow) + 1 : 0;
    io_levels.insert(lp_row, l_level);
    // Only the last part of the path is shown, and this text is what the filter matches folders
    // by.
    lp_row->setText(0, ToQString(GetFileName(l_path)));
    i_folder += d[kFolderNode]->GetItem(Value(lp_row));
    return l_level;
}

// Deletes the rows but not their records, which the caller has to remove first. A QTreeWidgetItem
// deletes its own children, so deleting a parent before them would leave l_rows with pointers to
// rows already gone.
void ShareViewTree::DeleteFolderRows(QTreeWidget* ip_folderTree)
{
    // Taken out of the tree in one change of its model, the rows are deleted without telling it.
    const QList<QTreeWidgetItem*> l_topRows = ip_folderTree->invisibleRootItem()->takeChildren();
    const std::vector<QTreeWidgetItem*> l_rows = RowsInTreeOrder({l_topRows.begin(), l_topRows.end()});
    // Children before their parents, the last child of a row first, so that each leaves its
    // parent's list from the end.
    for (auto l_row = l_rows.rbegin(); l_row != l_rows.rend(); ++l_row)
        delete *l_row;
}

// The records go first, because clear() deletes the rows whose addresses are needed to find them.
void ShareViewTree::ClearFileList(QTreeWidget* ip_fileList)
{
    for (int l_row = 0; l_row < ip_fileList->topLevelItemCount(); ++l_row)
        RemoveRecord(kFileNode, ip_fileList->topLevelItem(l_row));
    ip_fileList->clear();
}

void ShareViewTree::Clear(QTreeWidget* ip_folderTree, QTreeWidget* ip_fileList)
{
    ClearFileList(ip_fileList);
    for (QTreeWidgetItem* lp_row : RowsInTreeOrder(ip_folderTree))
        RemoveRecord(kFolderNode, lp_row);
    DeleteFolderRows(ip_folderTree);
}

// Replaces the listed files with those of the current folder that pass the filter. The old rows go
// in any case, so a null row or one without a folder leaves the list empty.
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
        // Only the reduced filter is used here, not the result of the match. With the include
        // words live and flac and a current folder named live, the files need only flac.
        FilterParser l_next;
        l_filter.IsMatching(lp_row->text(0), &l_next, ItemPtr());
        l_filter = l_next;
    }
    // One burst of rows, sorted once.
    for (ItemPtr l_file : l_folder.GetItems("user_share_file")) {
        const QString l_name = l_file["user_share_file_name"].AsString();
        // A file with an include word still missing is left out too: unlike a folder, it has
        // nothing below it where the word could turn up.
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
    NameTreeSort::SortAsShown(ip_fileList, {kFileColumn}, FileKeys, {kSizeColumn, kAttributesColumn});
}

// Tells whether a folder is shown on its own account, whatever its subfolders do. io_nextLevel is
// what the folder's name left of the filter, and i_nameMatch is how the name matched. The name is
// enough if no include word is missing and the filter asks for neither attributes nor a minimum of
// files.
bool ShareViewTree::FolderPassesFilter(QTreeWidgetItem* ip_row, FilterParser& io_nextLevel, int i_nameMatch)
{
    if (!io_nextLevel.HasAttributes() && i_nameMatch != FilterParser::kIncludeWordMissing &&
        io_nextLevel.MinFilesInFolder() == 0)
        return true;
    // The folder proves itself by its files.
    const int l_needed = qMax(io_nextLevel.MinFilesInFolder(), 1);
    // Counts matching files only and stops at the number needed: the first match if the filter
    // sets no minimum, the fifth if it asks for 5.
    int l_matching = 0;
    for (ItemPtr l_file : FolderOfRow(ip_row).GetItems("user_share_file")) {
        if (io_nextLevel.IsMatching(l_file["user_share_file_name"].AsString(), nullptr, l_file) ==
                FilterParser::kMatching &&
            ++l_matching >= l_needed)
            break;
    }
    return l_matching >= l_needed;
}

// Sets the hidden flags of a row and the rows below it, and returns whether the row is shown. A
// folder that fails by itself is still shown if a row below it is, so that the way down to a match
// stays visible. Children are therefore settled before their parent.
bool ShareViewTree::FilterFolderNode(QTreeWidgetItem* ip_row, FilterParser& io_filter)
{
    // A row on the walk: the filter for its children, whether it is shown so far (it passed, or a
    // child is shown), and the next child to visit. The walk keeps its own stack: a stranger's share
    // may nest folders thousands deep.
    struct Visit
    {
        QTreeWidgetItem* mp_row;
        FilterParser m_nextLevel;
        bool m_shown;
        int m_nextChild;
    };
    std::vector<Visit> l_walk;
    // Matches the row's name; a rejected row is hidden at once, with the rows below it left as they were.
    auto l_enter = [&l_walk](QTreeWidgetItem* ip_entered, FilterParser& io_rowFilter) {
        FilterParser l_next;
        const int l_result = io_rowFilter.IsMatching(ip_entered->text(0), &l_next, ItemPtr());
        // Only a rejected name ends the branch here. A name that merely lacks an include word
        // stays on the walk, as its files or subfolders may supply the word.
        if (l_result == FilterParser::kRejected) {
            ip_entered->setHidden(true);
            return false;
        }
        const bool l_passed = FolderPassesFilter(ip_entered, l_next, l_result);
        l_walk.push_back(Visit{ip_entered, std::move(l_next), l_passed, 0});
        return true;
    };
    if (!l_enter(ip_row, io_filter))
        return false;
    bool l_shown = false;
    while (!l_walk.empty()) {
        Visit& l_visit = l_walk.back();
        if (l_visit.m_nextChild < l_visit.mp_row->childCount()) {
            // The child number moves on before l_enter is called: that call may grow l_walk and
            // move its elements, after which l_visit is no longer valid.
            QTreeWidgetItem* const lp_child = l_visit.mp_row->child(l_visit.m_nextChild++);
            FilterParser l_childFilter = l_visit.m_nextLevel;
            // The result is not needed: a rejected child is already hidden and was not put on the
            // walk, so the next turn goes on with its sibling.
            l_enter(lp_child, l_childFilter);
            continue;
        }
        // All children are settled, so the flag is final. It is copied out because the pop
        // destroys the visit; the last one popped is ip_row, whose flag becomes the return value.
        l_shown = l_visit.m_shown;
        l_visit.mp_row->setHidden(!l_shown);
        l_walk.pop_back();
        // If Music fails but its child Live passes, Live sets the flag of Music here, and Music is
        // shown when its own turn comes.
        if (l_shown && !l_walk.empty())
            l_walk.back().m_shown = true;
    }
    return l_shown;
}

void ShareViewTree::ApplyFilter(QTreeWidget* ip_folderTree, QTreeWidget* ip_fileList, const QString& i_text,
                                ColumnSortingModel* ip_model)
{
    FilterParser l_filter;
    l_filter.Parse(i_text);
    for (int l_row = 0; l_row < ip_folderTree->topLevelItemCount(); ++l_row) {
        // Each top row starts from the whole filter, untouched by what its siblings' names
        // matched.
        FilterParser l_rowFilter = l_filter;
        FilterFolderNode(ip_folderTree->topLevelItem(l_row), l_rowFilter);
    }
    QTreeWidgetItem* lp_current = ip_folderTree->currentItem();
    if (lp_current == nullptr)
        return;
    // A current folder that is now out of sight, by its own flag or that of a row above it, must
    // not leave its files listed.
    if (IsHiddenWithAncestors(lp_current))
        ClearFileList(ip_fileList);
    else
        ListFiles(ip_fileList, lp_current, i_text, ip_model);
}

// io_expandLevel counts the levels opened so far. With a deepest level of 2, the first call opens
// the top rows and makes it 1, the second opens the rows below them and makes it 2, and a third
// does nothing, as rows at level 2 have no children.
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
    // Reset after expanding as well as collapsing, so that ExpandLevel counts from the top rows
    // again and the action's text loses its number.
    o_expandLevel = 0;
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(ip_folderTree, "expand_level", QStringLiteral("Expand Level"));
}
