#pragma once

#include <QObject>
#include <QString>

class QMenu;

// The context menu of one other user: fills the given menu with the entries that apply to the user as
// the store describes him now, and carries out the chosen one. Lives while the menu runs.
class UserMenuOptions final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UserMenuOptions)

public:
    UserMenuOptions(QMenu* ip_menu, QString i_user, QObject* ip_parent);

    QString UserName() const { return m_user; }

public slots:
    void OnMessageUser();
    void OnSetUserGroups();
    void OnAddUser();
    void OnRemoveUser();
    void OnBrowseUser();
    void OnUploadToUser();
    void OnGetUserInfo();
    void OnUserNote();
    void OnAddRemoveOnlineAlert();
    void OnGiftPrivileges();
    void OnUnshareFilesFromUser();
    void OnReshareFilesWithUser();
    void OnIgnoreUser();
    void OnUnignoreUser();
    void OnAddUserMembership();
    void OnRemoveUserMembership();
    void OnAddUserOperatorship();
    void OnRemoveUserOperatorship();
    void OnUserLog();

private:
    void AddPrivateRooms(QMenu* ip_menu);
    QString RoomOfSender() const;

    QString m_user;
};
