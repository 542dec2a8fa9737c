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
    return QString::compare(l_name, l_otherName, Qt::CaseInsensitive) < 0;
}
