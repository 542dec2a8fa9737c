#pragma once

#include "store/graph/ItemPtr.h"
#include "store/graph/ItemSet.h"

#include <QHash>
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
    // Adds the row of one folder below its parent's row, or at the top when the parent has none;
    // returns its level. io_levels holds the level of every row added so far.
    static int AddFolderRow(QTreeWidget* ip_folderTree, ItemPtr i_share, ItemPtr i_folder,
                            QHash<const QTreeWidgetItem*, int>& io_levels);
    // The folder rows deleted, children before their parents: Qt deletes a row's children from the
    // row's destructor, one call deeper per level, and a stranger's folders may nest thousands deep.
    static void DeleteFolderRows(QTreeWidget* ip_folderTree);
    // Both trees emptied, with the records of their rows.
    static void Clear(QTreeWidget* ip_folderTree, QTreeWidget* ip_fileList);
    static void ClearFileList(QTreeWidget* ip_fileList);
    // The rows of the current folder's files that pass the filter; null model: plain rows.
    static void ListFiles(QTreeWidget* ip_fileList, QTreeWidgetItem* ip_current, const QString& i_filterText,
                          ColumnSortingModel* ip_model);
    // Whether the row is shown under the filter, hiding or showing it and every row below it.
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
    // The folders or files in the order people read their names (NameOrder), a folder's path part by
    // part, so that each folder comes before its subfolders; each name's key is made once.
    static ItemSet::ItemList InReadingOrder(const ItemSet& i_items, const std::string& i_nameType);
    // The folder and every folder below it, each folder before its subfolders, in store order.
    static ItemSet::ItemList FolderAndSubfolders(ItemPtr i_folder);
    static std::string FolderPath(ItemPtr i_folder);
    // The share's folder of that full path, or null. Found through the path's name item, which only
    // the folders of that path hold, never through the share's whole set of folders.
    static ItemPtr FolderByPath(ItemPtr i_share, const std::string& i_path);

private:
    // Whether a folder whose name gave i_nameMatch passes by its files, where it has to.
    static bool FolderPassesFilter(QTreeWidgetItem* ip_row, FilterParser& io_nextLevel, int i_nameMatch);
};
