#pragma once

#include <QObject>
#include <QString>

class QMenu;

// The entries of a user-related context menu for one user, appended to a menu that others began, and
// carried out when chosen. Lives while its menu runs.
class UserMenuOptions final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UserMenuOptions)

public:
    UserMenuOptions(QMenu* ip_menu, QString i_userName, QObject* ip_parent);

    QString UserName() const { return m_userName; }

private:
    QString m_userName;
};
