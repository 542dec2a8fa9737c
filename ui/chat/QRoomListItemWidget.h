#pragma once

#include <QTreeWidgetItem>

// One row of the room list. By name, the rooms the user owns come first, then
// those he operates, then his member rooms, then the rest, each group by name
// without regard to case; by the "Users" column, by the count.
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
};
