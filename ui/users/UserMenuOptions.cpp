#include "ui/users/UserMenuOptions.h"

#include <QMenu>

// The user entries come with the user list; until then a menu keeps the entries it has.
UserMenuOptions::UserMenuOptions(QMenu* ip_menu, QString i_userName, QObject* ip_parent)
    : QObject(ip_parent)
    , m_userName(i_userName)
{
    Q_UNUSED(ip_menu);
}
