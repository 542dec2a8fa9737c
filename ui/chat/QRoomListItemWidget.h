#pragma once

#include "toolkit/NameOrder.h"

#include <QTreeWidgetItem>

// One row of the room list. By name, the rooms the user owns come first, then
// those he operates, then his member rooms, then the rest, each group by name
// as people read names (NameOrder, the key made once); by the "Users" column,
// by the count.
class QRoomListItemWidget final : public QTreeWidgetItem
{
public:
    enum Column
    {
        ColumnName = 0,
        ColumnUsers = 1
    };

    // A top-level row of the view; a null view makes a row to be added later.
    explicit QRoomListItemWidget(QTreeWidget* ip_view);

    bool operator<(const QTreeWidgetItem& i_other) const override;
    void setData(int i_column, int i_role, const QVariant& i_value) override;

private:
    NameOrder::RowKeys m_keys;
};
