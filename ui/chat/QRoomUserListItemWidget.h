#pragma once

#include <QTreeWidgetItem>

// One user row of a room tab. The flag, note, files and speed columns sort by
// the user's present values in the store, not by what the cells show; the
// other columns by name, without regard to case.
class QRoomUserListItemWidget final : public QTreeWidgetItem
{
public:
    enum Column
    {
        ColumnBlank = 0,
        ColumnFlag = 1,
        ColumnName = 2,
        ColumnNote = 3,
        ColumnFiles = 4,
        ColumnSpeed = 5
    };

    // A top-level row of the view; a null view makes a row to be added later.
    explicit QRoomUserListItemWidget(QTreeWidget* ip_view);

    bool operator<(const QTreeWidgetItem& i_other) const override;
};
