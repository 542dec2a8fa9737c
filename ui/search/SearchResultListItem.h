#pragma once

#include "toolkit/NameOrder.h"

#include <QTreeWidgetItem>

// A row of a search result tree: a user, folder or file row of the grouped tree, or a row of the
// flat list. Its order depends on the column the tree is sorted by: names as people read them
// (NameOrder, each cell's key made once), sizes, speeds and queues by value.
class SearchResultListItem final : public QTreeWidgetItem
{
public:
    enum Column
    {
        kUserColumn = 0,
        kFreeColumn = 1,
        kSpeedColumn = 2,
        kFolderColumn = 3,
        kFileColumn = 4,
        kSizeColumn = 5,
        kAttributesColumn = 6,
    };
    static constexpr char kFreeSlotText[] = "Y";

    // A row under ip_parent; with a null parent a row not yet in any tree.
    explicit SearchResultListItem(QTreeWidgetItem* ip_parent);
    // A top-level row of the tree; with a null tree a row not yet in any tree.
    explicit SearchResultListItem(QTreeWidget* ip_tree);

    // A file row keeps its record's size and bit rate, which never change, so that sorting by them
    // reads no store.
    void SetFileAttributes(qint64 i_fileSize, qint32 i_bitrate);
    bool IsFileRow() const { return m_isFileRow; }
    NameOrder::RowKeys& Keys() { return m_keys; }

    bool operator<(const QTreeWidgetItem& i_other) const override;
    void setData(int i_column, int i_role, const QVariant& i_value) override;

private:
    // The cells' names as people read them, through the rows' keys when both rows have them.
    static bool IsNameLess(const QTreeWidgetItem& i_first, const QTreeWidgetItem& i_second, int i_column);
    bool IsLessByFreeSlots(const QTreeWidgetItem& i_other) const;
    static double Speed(const QTreeWidgetItem& i_row);
    // "Y" above every queue, and a shorter queue above a longer one.
    static qint64 FreeSlotRank(const QTreeWidgetItem& i_row);

    bool m_isFileRow = false;
    qint64 m_fileSize = 0;
    qint32 m_bitrate = 0;
    NameOrder::RowKeys m_keys;
};
