#include "ui/chat/QRoomListItemWidget.h"

#include "store/Store.h"

QRoomListItemWidget::QRoomListItemWidget(QTreeWidget* ip_view)
    : QTreeWidgetItem(ip_view, Type)
{}

bool QRoomListItemWidget::operator<(const QTreeWidgetItem& i_other) const
{
    const QTreeWidget* lp_tree = treeWidget() != nullptr ? treeWidget() : i_other.treeWidget();
    const int l_column = lp_tree != nullptr ? lp_tree->sortColumn() : ColumnName;
    if (l_column != ColumnName)
        return text(ColumnUsers).toInt() < i_other.text(ColumnUsers).toInt();

    const ItemPtr l_room = ::d["room"]->GetItem(Value(text(ColumnName)));
    const ItemPtr l_other = ::d["room"]->GetItem(Value(i_other.text(ColumnName)));
    for (const char* lp_role : {"is_owner", "is_operator", "is_member"}) {
        const bool l_has = l_room.IsConnected(lp_role);
        if (l_has != l_other.IsConnected(lp_role))
            return l_has;
    }
    return text(ColumnName).compare(i_other.text(ColumnName), Qt::CaseInsensitive) < 0;
}
