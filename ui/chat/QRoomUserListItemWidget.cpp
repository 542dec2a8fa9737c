#include "ui/chat/QRoomUserListItemWidget.h"

#include "store/Store.h"

namespace {

ItemPtr UserOf(const QTreeWidgetItem& i_row)
{
    return d["user"]->GetItem(Value(i_row.text(QRoomUserListItemWidget::ColumnName)));
}

}

QRoomUserListItemWidget::QRoomUserListItemWidget(QTreeWidget* ip_view)
    : QTreeWidgetItem(ip_view, Type)
{}

bool QRoomUserListItemWidget::operator<(const QTreeWidgetItem& i_other) const
{
    // While a row is being inserted only the other one knows its tree.
    const QTreeWidget* lp_tree = treeWidget() != nullptr ? treeWidget() : i_other.treeWidget();
    const int l_column = lp_tree != nullptr ? lp_tree->sortColumn() : ColumnName;
    if (l_column != ColumnFlag && l_column != ColumnNote && l_column != ColumnFiles && l_column != ColumnSpeed)
        return text(ColumnName).compare(i_other.text(ColumnName), Qt::CaseInsensitive) < 0;
    // Only the columns that sort by the store look the users up: a sort compares rows many times.
    const ItemPtr l_user = UserOf(*this);
    const ItemPtr l_other = UserOf(i_other);
    switch (l_column) {
    case ColumnFlag:
        return l_user["country_code"].AsString().compare(l_other["country_code"].AsString(), Qt::CaseInsensitive) < 0;
    case ColumnNote: return l_user.IsConnected("user_note") && !l_other.IsConnected("user_note");
    case ColumnFiles: return l_user["shared_file_count"].AsInt() > l_other["shared_file_count"].AsInt();
    case ColumnSpeed: return l_user["average_download_speed"].AsInt() > l_other["average_download_speed"].AsInt();
    default: return text(ColumnName).compare(i_other.text(ColumnName), Qt::CaseInsensitive) < 0;
    }
}
