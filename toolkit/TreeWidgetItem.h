#pragma once

#include "toolkit/NameOrder.h"

#include <QTreeWidgetItem>

class ColumnSortingModel;

// A tree row that orders itself by number in the columns its sorting model
// marks numeric, and elsewhere as people read names (NameOrder), each cell's key made once.
class TreeWidgetItem final : public QTreeWidgetItem
{
public:
    explicit TreeWidgetItem(QTreeWidget* ip_tree);

    // The caller keeps the model alive as long as the rows that use it.
    void SetSortingModel(ColumnSortingModel* ip_model);

    bool operator<(const QTreeWidgetItem& i_other) const override;
    // The digits 0 to 9 of a cell, every other character dropped, read as one number: "3:12" is 312,
    // "1d0h5m3s" is 1053, "1,234 KB" is 1234. No digits, or more than a signed 64-bit number holds,
    // read as 0.
    static qint64 CellNumber(const QString& i_text);
    // The key of the cell's text.
    const QCollatorSortKey& SortKey(int i_column) const;
    NameOrder::RowKeys& Keys() { return m_keys; }
    void setData(int i_column, int i_role, const QVariant& i_value) override;

private:
    Q_DISABLE_COPY(TreeWidgetItem)

    ColumnSortingModel* mp_sortingModel = nullptr;
    NameOrder::RowKeys m_keys;
};
