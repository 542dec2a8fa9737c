#pragma once

#include <QTreeWidgetItem>

class ColumnSortingModel;

// A tree row that orders itself by number in the columns its sorting model
// marks numeric, and by plain text elsewhere.
class TreeWidgetItem final : public QTreeWidgetItem
{
public:
    explicit TreeWidgetItem(QTreeWidget* ip_tree);

    // The caller keeps the model alive as long as the rows that use it.
    void SetSortingModel(ColumnSortingModel* ip_model);

    bool operator<(const QTreeWidgetItem& i_other) const override;

private:
    Q_DISABLE_COPY(TreeWidgetItem)

    ColumnSortingModel* mp_sortingModel = nullptr;
};
