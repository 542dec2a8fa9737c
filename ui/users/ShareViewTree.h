#pragma once

#include "store/ItemPtr.h"
#include "store/ItemSet.h"

#include <QString>

class ColumnSortingModel;
class FilterParser;
class QTreeWidget;
class QTreeWidgetItem;

// The folder tree and file list that the browse view and the upload view share: rows made from a
// share graph and found again through their store records, the filter and the expand levels.
class ShareViewTree final
{
public:
    enum FileColumn
    {
        kFileColumn = 0,
        kSizeColumn = 1,
        kAttributesColumn = 2
    };

    ShareViewTree() = delete;

    // Sets the headers and widths, sorting by file name.
    static void SetUpTrees(QTreeWidget* ip_folderTree, QTreeWidget* ip_fileList);
    // Adds one row per folder, in the given order (parents before their subfolders); returns the
    // deepest level.
    static int AddFolderRows(QTreeWidget* ip_folderTree, ItemPtr i_share, const ItemSet::ItemList& i_folders);
    // Both trees emptied, with the records of their rows.
    static void Clear(QTreeWidget* ip_folderTree, QTreeWidget* ip_fileList);
    static void ClearFileList(QTreeWidget* ip_fileList);
    // The rows of the current folder's files that pass the filter; null model: plain rows.
    static void ListFiles(QTreeWidget* ip_fileList, QTreeWidgetItem* ip_current, const QString& i_filterText,
                          ColumnSortingModel* ip_model);
    static bool FilterFolderNode(QTreeWidgetItem* ip_row, FilterParser& io_filter);
    // Filters every top-level row, then lists the current folder again or empties the list when the
    // current folder is hidden now.
    static void ApplyFilter(QTreeWidget* ip_folderTree, QTreeWidget* ip_fileList, const QString& i_text,
                            ColumnSortingModel* ip_model);

    // One more level of the folder tree opened, up to the deepest; the action's text shows the level.
    static void ExpandLevel(QTreeWidget* ip_folderTree, int& io_expandLevel, int i_deepestLevel);
    // Every folder opened or closed; the level count starts again.
    static void SetAllExpanded(QTreeWidget* ip_folderTree, bool i_expanded, int& o_expandLevel);

    static ItemPtr FolderOfRow(const QTreeWidgetItem* ip_row);
    static ItemPtr FileOfRow(const QTreeWidgetItem* ip_row);
    static QTreeWidgetItem* RowOfFile(ItemPtr i_file);
    static ItemSet::ItemList Subfolders(ItemPtr i_folder);
    static std::string FolderPath(ItemPtr i_folder);
};
