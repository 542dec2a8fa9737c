/*
 * Orders user list rows by the online state found in the store at each comparison, then by name,
 * using per-column keys that go stale when a cell's text changes.
 */
#include "ui/users/UserListItemWidget.h"

#include "store/Store.h"

namespace {

bool IsOnline(const QString& i_user)
{
    return d["user"]->HasItem(Value(i_user)).IsConnected("is_online");
}

}

UserListItemWidget::UserListItemWidget(QTreeWidget* ip_tree)
    : QTreeWidgetItem(ip_tree)
{}

bool UserListItemWidget::operator<(const QTreeWidgetItem& i_other) const
{
    const QString l_name = text(0);
    const QString l_otherName = i_other.text(0);
    const bool l_online = IsOnline(l_name);
    if (l_online != IsOnline(l_otherName))
        return l_online;
    // Another kind of item has no kept keys, so its name is compared directly.
    if (const auto* lp_other = dynamic_cast<const UserListItemWidget*>(&i_other))
        return m_keys.Of(0, l_name).compare(lp_other->m_keys.Of(0, l_otherName)) < 0;
    return NameOrder::Less(l_name, l_otherName);
}

void UserListItemWidget::setData(int i_column, int i_role, const QVariant& i_value)
{
    QTreeWidgetItem::setData(i_column, i_role, i_value);
    if (i_role == Qt::DisplayRole || i_role == Qt::EditRole)
        m_keys.Forget(i_column);
}
