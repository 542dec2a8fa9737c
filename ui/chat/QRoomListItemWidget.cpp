/*
 * Orders room rows for the tree's sort. Roles are looked up in the store at each comparison by
 * name, so a changed role counts from the next sort on, while name keys are cached until setData
 * changes the cell's text.
 */
#include "ui/chat/QRoomListItemWidget.h"

#include "store/Store.h"

QRoomListItemWidget::QRoomListItemWidget(QTreeWidget* ip_view)
    : QTreeWidgetItem(ip_view, Type)
{}

bool QRoomListItemWidget::operator<(const QTreeWidgetItem& i_other) const
{
    // A row being inserted may not know its tree yet, so the other row is asked too.
    const QTreeWidget* lp_tree = treeWidget() != nullptr ? treeWidget() : i_other.treeWidget();
    const int l_column = lp_tree != nullptr ? lp_tree->sortColumn() : ColumnName;
    if (l_column != ColumnName)
        return text(ColumnUsers).toInt() < i_other.text(ColumnUsers).toInt();

    const ItemPtr l_room = ::d["room"]->HasItem(Value(text(ColumnName)));
    const ItemPtr l_other = ::d["room"]->HasItem(Value(i_other.text(ColumnName)));
    // The first role held in just one of the two rooms decides; rooms alike in all three go on to
    // the names.
    for (const char* lp_role : {"is_owner", "is_operator", "is_member"}) {
        const bool l_has = l_room.IsConnected(lp_role);
        if (l_has != l_other.IsConnected(lp_role))
            return l_has;
    }
    if (const auto* lp_other = dynamic_cast<const QRoomListItemWidget*>(&i_other))
        return m_keys.OfRead(ColumnName, [this]() { return text(ColumnName); })
                   .compare(lp_other->m_keys.OfRead(ColumnName, [lp_other]() { return lp_other->text(ColumnName); })) <
               0;
    return NameOrder::Less(text(ColumnName), i_other.text(ColumnName));
}

void QRoomListItemWidget::setData(int i_column, int i_role, const QVariant& i_value)
{
    QTreeWidgetItem::setData(i_column, i_role, i_value);
    if (i_role == Qt::DisplayRole || i_role == Qt::EditRole)
        m_keys.Forget(i_column);
}
