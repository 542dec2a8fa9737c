/*
 * Fills a context menu with the actions that suit one user and carries out the one chosen. The
 * constructor reads the user's flags and the settings, so the entries show the state at the moment
 * the menu is built. The slots run later and work from the name kept in m_user; the private-room
 * slots also need a room, which travels in the data of the chosen action. From there a slot
 * changes the store, opens a window, or hands the request to the server or the transfer queue.
 */
#include "ui/users/UserMenuOptions.h"

#include "server/GiftPrivilegesDialog.h"
#include "server/Server.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "toolkit/ItemLogDialog.h"
#include "toolkit/WidgetFocus.h"
#include "ui/chat/ChatLine.h"
#include "transfers/TransferQueueManager.h"
#include "ui/chat/ChatsForm.h"
#include "ui/users/SharesForm.h"
#include "ui/users/UserGroupsDialog.h"
#include "ui/users/UserInfoForm.h"
#include "ui/users/UserListForm.h"
#include "ui/users/UserNoteDialog.h"

#include <QAction>
#include <QFont>
#include <QIcon>
#include <QMenu>

namespace {

constexpr char kChatIcon[] = ":/icons/chat_icon";
constexpr char kBrowseIcon[] = ":/icons/browse_icon";

ItemPtr UserItem(const QString& i_user)
{
    return d["user"]->GetItem(Value(i_user));
}

// A view may show the menu in a program that has not declared every flag (a view's own tests): a
// flag that does not exist is not set.
bool HasFlag(ItemPtr i_user, const char* ip_type)
{
    // The type is looked up first, so the link is not tested for a type that was never declared.
    return d.HasType(ip_type) != nullptr && i_user.IsConnected(ip_type);
}

// The room's record of that type, made empty when the room has none yet.
ItemPtr RoomRecord(ItemPtr i_room, const char* ip_type)
{
    return i_room.NewItem(ip_type);
}

}

UserMenuOptions::UserMenuOptions(QMenu* ip_menu, QString i_user, QObject* ip_parent)
    : QObject(ip_parent)
{
    // The separator sets these entries off from those already present; an empty menu gets none, so
    // it does not begin with a line.
    if (!ip_menu->actions().isEmpty())
        ip_menu->addSeparator();
    // Must be set before AddPrivateRooms runs, which looks the user up by this name.
    m_user = i_user;
    const ItemPtr l_user = UserItem(i_user);
    const bool l_listed = HasFlag(l_user, "in_user_list");

    // This object is the receiver, so Qt drops the connections when it is destroyed. It has to
    // stay alive until the chosen action has fired.
    ip_menu->addAction(QIcon(kChatIcon), QStringLiteral("Message user"), this, &UserMenuOptions::OnMessageUser);
    if (l_listed) {
        ip_menu->addAction(QIcon(":/icons/users_icon"), QStringLiteral("Set user's groups"), this,
                           &UserMenuOptions::OnSetUserGroups);
        ip_menu->addAction(QIcon(":/icons/remove_user_icon"), QStringLiteral("Remove user from list"), this,
                           &UserMenuOptions::OnRemoveUser);
    } else
        ip_menu->addAction(QIcon(":/icons/add_user_icon"), QStringLiteral("Add user to list"), this,
                           &UserMenuOptions::OnAddUser);
    ip_menu->addAction(QIcon(kBrowseIcon), QStringLiteral("Browse user's files"), this, &UserMenuOptions::OnBrowseUser);
    ip_menu->addAction(QIcon(kBrowseIcon), QStringLiteral("Upload to user"), this, &UserMenuOptions::OnUploadToUser);
    ip_menu->addAction(QIcon(":/icons/info_icon"), QStringLiteral("Get User Info"), this,
                       &UserMenuOptions::OnGetUserInfo);
    // Only the label differs: the slot opens the same editor, which loads the present note if
    // there is one.
    ip_menu->addAction(QIcon(":/icons/note_icon"),
                       HasFlag(l_user, "user_note") ? QStringLiteral("Edit user note")
                                                    : QStringLiteral("Add user note"),
                       this, &UserMenuOptions::OnUserNote);
    // One slot serves both labels. It reads the flag again when it runs, so the flag at that time
    // decides what happens, not the text shown.
    ip_menu->addAction(QIcon(":/icons/alert_icon"),
                       HasFlag(l_user, "user_online_alert") ? QStringLiteral("Remove online status alert")
                                                            : QStringLiteral("Alert when user goes online"),
                       this, &UserMenuOptions::OnAddRemoveOnlineAlert);
    if (Settings::ReadInt64(SettingKey::PrivilegesTimeLeft) > 0)
        ip_menu->addAction(QIcon(":/icons/gift_icon"), QStringLiteral("Gift Privileges"), this,
                           &UserMenuOptions::OnGiftPrivileges);
    ip_menu->addSeparator();
    // Here the two labels have separate slots, so the choice made now is the one carried out.
    if (HasFlag(l_user, "unshared"))
        ip_menu->addAction(QIcon(kBrowseIcon), QStringLiteral("Re-share files with user"), this,
                           &UserMenuOptions::OnReshareFilesWithUser);
    else
        ip_menu->addAction(QIcon(kBrowseIcon), QStringLiteral("Unshare files from user"), this,
                           &UserMenuOptions::OnUnshareFilesFromUser);
    if (HasFlag(l_user, "is_ignored"))
        ip_menu->addAction(QIcon(kChatIcon), QStringLiteral("Receive chat from user"), this,
                           &UserMenuOptions::OnUnignoreUser);
    else
        ip_menu->addAction(QIcon(kChatIcon), QStringLiteral("Ignore chat from user"), this,
                           &UserMenuOptions::OnIgnoreUser);

    AddPrivateRooms(ip_menu);

    if (Settings::Read(SettingKey::UserLevelLogging) == QLatin1String("yes")) {
        ip_menu->addSeparator();
        ip_menu->addAction(QStringLiteral("See User Log"), this, &UserMenuOptions::OnUserLog);
    }
}

// Adds one submenu per room that is owned or operated, the owned ones first. Owning "alpha" and
// operating both "alpha" and "beta" gives "alpha" with the owner's entries and then "beta" with
// membership only.
void UserMenuOptions::AddPrivateRooms(QMenu* ip_menu)
{
    const ItemSet l_rooms = g("room");
    const ItemSet l_ownedSet = l_rooms.Connected("is_owner");
    const ItemSet::ItemList l_owned = l_ownedSet.SortAlphabetic(true);
    ItemSet::ItemList l_operated;
    for (const ItemPtr& l_room : l_rooms.Connected("is_operator").SortAlphabetic(true)) {
        // A room that is both owned and operated would otherwise be listed twice.
        if (!l_ownedSet.Contains(l_room))
            l_operated.push_back(l_room);
    }
    // Leaves before the separator is added, so a user of no such room sees neither a stray line
    // nor an empty submenu.
    if (l_owned.empty() && l_operated.empty())
        return;
    const ItemPtr l_user = UserItem(m_user);
    ip_menu->addSeparator();
    QMenu* lp_rooms = ip_menu->addMenu(QStringLiteral("Private Rooms"));

    auto l_addEntry = [this](QMenu* ip_roomMenu, const QString& i_room, const QString& i_text,
                             void (UserMenuOptions::*ip_slot)()) {
        QAction* lp_action = ip_roomMenu->addAction(i_text, this, ip_slot);
        // The slots take no arguments, so the action carries the room. It holds the room's own
        // name, not the title made by ChatLine::TabTitle, because the server calls are given this
        // value.
        lp_action->setData(i_room);
    };
    auto l_addMembership = [&](QMenu* ip_roomMenu, const QString& i_room, bool i_member) {
        if (i_member)
            l_addEntry(ip_roomMenu, i_room, QStringLiteral("Remove User's Membership"),
                       &UserMenuOptions::OnRemoveUserMembership);
        else
            l_addEntry(ip_roomMenu, i_room, QStringLiteral("Give User Membership"),
                       &UserMenuOptions::OnAddUserMembership);
    };

    for (const ItemPtr& l_room : l_owned) {
        const QString l_name = l_room.AsString();
        const bool l_member = RoomRecord(l_room, "room_members").IsConnected(l_user);
        const bool l_operator = RoomRecord(l_room, "room_operators").IsConnected(l_user);
        QMenu* lp_roomMenu = lp_rooms->addMenu(QIcon(kChatIcon), ChatLine::TabTitle(l_name));
        // Starts from the font the action already has and changes only weight and underline, which
        // set owned rooms apart from operated ones.
        QFont l_font = lp_roomMenu->menuAction()->font();
        l_font.setBold(true);
        l_font.setUnderline(true);
        lp_roomMenu->menuAction()->setFont(l_font);
        l_addMembership(lp_roomMenu, l_name, l_member);
        // Operator status is tested first, and promotion is offered only to a member. Someone who
        // is neither sees just the offer of membership; a plain member sees its removal and the
        // promotion; an operator sees the removal of that status instead.
        if (l_operator) {
            lp_roomMenu->addSeparator();
            l_addEntry(lp_roomMenu, l_name, QStringLiteral("Remove User's Operator Status"),
                       &UserMenuOptions::OnRemoveUserOperatorship);
        } else if (l_member) {
            lp_roomMenu->addSeparator();
            l_addEntry(lp_roomMenu, l_name, QStringLiteral("Make User Operator"),
                       &UserMenuOptions::OnAddUserOperatorship);
        }
    }
    // An operator who is not the owner can change membership only, so no operator entries are
    // added here.
    for (const ItemPtr& l_room : l_operated) {
        const QString l_name = l_room.AsString();
        QMenu* lp_roomMenu = lp_rooms->addMenu(ChatLine::TabTitle(l_name));
        l_addMembership(lp_roomMenu, l_name, RoomRecord(l_room, "room_members").IsConnected(l_user));
    }
}

// Works only while a slot called by one of the room entries is running, since sender() is then the
// chosen action. Otherwise the cast yields null and the name is empty.
QString UserMenuOptions::RoomOfSender() const
{
    const QAction* lp_action = qobject_cast<const QAction*>(sender());
    return lp_action != nullptr ? lp_action->data().toString() : QString();
}

void UserMenuOptions::OnMessageUser()
{
    if (chatsForm != nullptr)
        chatsForm->OpenChatForm(m_user);
}

void UserMenuOptions::OnSetUserGroups()
{
    (new UserGroupsDialog(m_user, nullptr))->show();
}

void UserMenuOptions::OnAddUser()
{
    // The user is put in the list before the groups dialog opens, which happens only if the
    // setting asks for it.
    UserItem(m_user).NewItem("in_user_list");
    if (Settings::IsYes(SettingKey::OpenGroupsOnUserAdd))
        OnSetUserGroups();
}

void UserMenuOptions::OnRemoveUser()
{
    // The record goes with the link: a listed user's record is saved, and would otherwise stay for ever.
    const ItemSet l_records = UserItem(m_user).GetItems("in_user_list");
    l_records.Remove();
}

void UserMenuOptions::OnBrowseUser()
{
    if (sharesForm != nullptr)
        sharesForm->OpenShareBrowse(m_user);
}

void UserMenuOptions::OnUploadToUser()
{
    if (sharesForm != nullptr)
        sharesForm->OpenUploadBrowse(m_user);
}

void UserMenuOptions::OnGetUserInfo()
{
    if (userListForm != nullptr)
        FocusWidgetAndParents(userListForm->GetUserInfoForm(m_user));
}

void UserMenuOptions::OnUserNote()
{
    // The window may be new and still hidden, or one already open for this user, so show() is
    // called in both cases.
    UserNoteDialog::GetDialog(m_user)->show();
}

void UserMenuOptions::OnAddRemoveOnlineAlert()
{
    const ItemPtr l_user = UserItem(m_user);
    if (HasFlag(l_user, "user_online_alert")) {
        l_user.Disconnect("user_online_alert");
        return;
    }
    l_user.NewItem("user_online_alert");
    // A new alert also needs the server to follow this user; with no server object, only the store
    // record is made.
    if (gp_server != nullptr)
        gp_server->TrackUser(m_user);
}

void UserMenuOptions::OnGiftPrivileges()
{
    (new GiftPrivilegesDialog(m_user, nullptr))->show();
}

void UserMenuOptions::OnUnshareFilesFromUser()
{
    // The transfer queue manager does the whole change; without one the entry has no effect.
    if (transferQueueManager != nullptr)
        transferQueueManager->UnshareUser(m_user);
}

void UserMenuOptions::OnReshareFilesWithUser()
{
    if (transferQueueManager != nullptr)
        transferQueueManager->ReshareUser(m_user);
}

void UserMenuOptions::OnIgnoreUser()
{
    UserItem(m_user).NewItem("is_ignored");
}

void UserMenuOptions::OnUnignoreUser()
{
    UserItem(m_user).Disconnect("is_ignored");
}

void UserMenuOptions::OnAddUserMembership()
{
    // Only the request is sent from here; the room's member record is not touched by this slot.
    // The other three room slots work the same way.
    if (gp_server != nullptr)
        gp_server->AddPrivateRoomMember(RoomOfSender(), m_user);
}

void UserMenuOptions::OnRemoveUserMembership()
{
    if (gp_server != nullptr)
        gp_server->RemovePrivateRoomMember(RoomOfSender(), m_user);
}

void UserMenuOptions::OnAddUserOperatorship()
{
    if (gp_server != nullptr)
        gp_server->AddPrivateRoomOperator(RoomOfSender(), m_user);
}

void UserMenuOptions::OnRemoveUserOperatorship()
{
    if (gp_server != nullptr)
        gp_server->RemovePrivateRoomOperator(RoomOfSender(), m_user);
}

void UserMenuOptions::OnUserLog()
{
    (new ItemLogDialog(UserItem(m_user), nullptr))->show();
}
