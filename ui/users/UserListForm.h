#pragma once

#include "store/graph/DataHandler.h"
#include "store/save/DataLoadedEventHandler.h"
#include "store/graph/ItemPtr.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QPoint>
#include <QString>
#include <QWidget>

class MemStream;
class QTreeWidget;
class QTreeWidgetItem;
class UserInfoForm;

namespace Ui {
class UserListForm;
}

// The "Users" tab: the user list, the user-info pages and the unshared, ignored and online-alert
// lists, all following the store. One instance, userListForm.
class UserListForm final : public QWidget, public DataHandler, public DataLoadedEventHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(UserListForm)

public:
    enum UserListColumn
    {
        kUserColumn = 0,
        kFilesColumn = 1,
        kSpeedColumn = 2,
        kGroupsColumn = 3,
        kNoteColumn = 4
    };
    // Column of the note in the unshared and ignored lists.
    static constexpr int kSideNoteColumn = 1;
    // The own picture goes out only while the whole reply stays below the receivers' frame limit
    // (10,485,760 bytes) with the longest description a string may hold and the fixed fields.
    static constexpr qint64 kMaxOwnPictureBytes = 10485760 - 131072 - 64;

    // On a list this long, a turn of the event loop moves at most this many rows one by one (each
    // move shifts the whole list); a longer burst, such as the states a login brings, is ordered
    // once at the end of the turn.
    static constexpr int kLongUserList = 2000;
    static constexpr int kRowMovesPerTurn = 64;

    explicit UserListForm(QWidget* ip_parent);
    ~UserListForm() override;

    void Init();
    void DataLoaded() override;

    UserInfoForm* GetUserInfoForm(QString i_user);
    void UpdateUserGroupsDisplay(QString i_user);

    // The body of our own user-info reply (code 16 first), as it is sent now.
    void BuildUserInfoReply(MemStream& o_message);

    Ui::UserListForm& Form() const { return *mp_ui; }

public slots:
    void OnConnected();
    void OnActionBarTriggered(QWidget* ip_widget, QString i_action);
    void OnUserListContextMenuRequested(QPoint i_point);
    void OnUnsharedListContextMenuRequested(QPoint i_point);
    void OnIgnoredListContextMenuRequested(QPoint i_point);
    void OnOnlineAlertListContextMenuRequested(QPoint i_point);
    void OnUserItemDoubleClicked(QTreeWidgetItem* ip_item, int i_column);
    void OnUserInfoTabCloseRequested(int i_index);
    void OnUserInfoRequested(QString i_user);

private:
    void OnUserOnline(ItemPtr i_user);
    void OnUserOffline(ItemPtr i_user);
    void OnUserAddedToList(ItemPtr i_user);
    void OnUserRemovedFromList(ItemPtr i_user);
    void OnUserUnshared(ItemPtr i_user);
    void OnUserReshared(ItemPtr i_user);
    void OnUserIgnored(ItemPtr i_user);
    void OnUserUnignored(ItemPtr i_user);
    void OnUserNoteChanged(ItemPtr i_user);
    void OnUserNoteRemoved(ItemPtr i_user);
    void OnUserOnlineAlertAdded(ItemPtr i_user);
    void OnUserOnlineAlertRemoved(ItemPtr i_user);
    void OnUserGroupAdded(ItemPtr i_user);
    void OnUserGroupRemoved(ItemPtr i_user);
    void OnUserSharedFileCount(ItemPtr i_user);
    void OnUserAverageSpeed(ItemPtr i_user);

    void AddPathHandler(const char* ip_type, int i_relation, void (UserListForm::*ip_handler)(ItemPtr));
    void AddGroupPathHandler(int i_relation, void (UserListForm::*ip_handler)(ItemPtr));
    void AddStatisticPathHandler(const char* ip_type, void (UserListForm::*ip_handler)(ItemPtr));
    void AddListRow(QTreeWidget* ip_tree, const char* ip_nodeType, ItemPtr i_user);
    void AddUserListRow(ItemPtr i_user);
    // The listed users' rows at the load, made and ordered apart and inserted at once.
    void FillUserList();
    // Moves the one row to where the list's order puts it, the others left as they are: a user's
    // change costs a search of the list, not a sort of it.
    void PlaceUserRow(QTreeWidgetItem* ip_row);
    void OnUserListTurnEnded();
    static void WriteGroupsCell(ItemPtr i_user, QTreeWidgetItem* ip_row);
    void AddOnlineAlertRow(ItemPtr i_user);
    void RemoveRow(const char* ip_nodeType, ItemPtr i_user);
    void SetNote(ItemPtr i_user, const QString& i_text, bool i_hasNote);
    void ShowUserMenu(QTreeWidget* ip_tree, QPoint i_point);
    QByteArray OwnPicture();
    // Finds a row again through the user's record of the given type.
    static QTreeWidgetItem* Row(ItemPtr i_user, const char* ip_nodeType);
    // The user's row in the user list, or null.
    QTreeWidgetItem* UserRow(ItemPtr i_user) const;

    Ui::UserListForm* mp_ui = nullptr;
    // The user list's rows by user name (the text of their first cell, so the key is no copy): a
    // record in the store per listed user cost as much as the row itself.
    QHash<QString, QTreeWidgetItem*> m_userRows;
    int m_rowMovesThisTurn = 0;
    bool m_reorderPending = false;
    // The own picture as last read, and the file state it was read from.
    QString m_pictureFile;
    QDateTime m_pictureModified;
    qint64 m_pictureFileSize = -1;
    QByteArray m_picture;
    bool m_pictureValid = false;
};

extern UserListForm* userListForm;
