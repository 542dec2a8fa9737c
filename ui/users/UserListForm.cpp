/*
 * Shows the users the store knows in four lists (listed, unshared, ignored, awaited online), keeps
 * a tab per opened user info page and answers requests for our own info. Init declares what the
 * store must know and registers for the load; DataLoaded fills the lists from the store and only
 * then hooks handlers to the store's links, so that later changes reach the rows one user at a
 * time. Main list rows are found by name in m_userRows, rows of the other lists through an item
 * linked to the user that holds the row's pointer. The row and its lookup entry must come and go
 * together.
 */
#include "ui/users/UserListForm.h"

#include "ui_UserListForm.h"

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/base/GeneralFunctions.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/ColumnFit.h"
#include "toolkit/EmptyListHint.h"
#include "toolkit/EventToolBar.h"
#include "toolkit/IconCache.h"
#include "toolkit/SizeManager.h"
#include "toolkit/TreeWidgetItem.h"
#include "toolkit/WidgetFocus.h"
#include "transfers/TransferQueueManager.h"
#include "ui/chat/ChatLine.h"
#include "ui/chat/ChatUserHooks.h"
#include "ui/chat/ChatsForm.h"
#include "ui/users/AddUserDialog.h"
#include "ui/users/UserGroupConfigDialog.h"
#include "ui/users/UserInfoForm.h"
#include "ui/users/UserListItemWidget.h"
#include "ui/users/UserMenuOptions.h"
#include "ui/users/UserNoteDialog.h"

#include <QFile>
#include <QHeaderView>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <vector>

// Points to the form constructed last. It is null before the first form is built and after the
// form it points to is destroyed.
UserListForm* userListForm = nullptr;

namespace {

// The designed widths of the user list's columns, with what each shows.
const QVector<ColumnFit::Column> kUserListColumns{{200, ColumnFit::Content::UserName, {}, true},
                                                  {80, ColumnFit::Content::Count},
                                                  {60, ColumnFit::Content::Speed},
                                                  {300, ColumnFit::Content::Text},
                                                  {300, ColumnFit::Content::Text, {}, true}};

constexpr char kOnlineIcon[] = ":/icons/online_icon";
constexpr char kOfflineIcon[] = ":/icons/offline_icon";
constexpr char kNoteIcon[] = ":/icons/note_icon";
constexpr char kInfoIcon[] = ":/icons/info_icon";
constexpr quint32 kUserInfoReplyCode = 16;

// The store types whose items hold a side list's row pointer. There is one type per list, so a
// user can have a row in several lists at once.
constexpr char kUnsharedListNode[] = "unshared_list_node";
constexpr char kIgnoredListNode[] = "ignored_list_node";
constexpr char kOnlineAlertListNode[] = "online_alert_list_node";

void TrackUser(const QString& i_user)
{
    if (gp_server != nullptr)
        gp_server->TrackUser(i_user);
}

// For callers that already hold the user's item: it is passed along with the name.
void TrackUser(const QString& i_user, ItemPtr i_record)
{
    if (gp_server != nullptr)
        gp_server->TrackUser(i_user, i_record);
}

// The users linked to an item of the type, reached from those items: a flag few users carry is
// not looked for on every user.
ItemSet UsersWith(const char* ip_type)
{
    return g(ip_type).GetItems("user");
}

// A user-list row with what orders it, read once: a comparison that asks the store costs a look-up
// per side, and a sort makes millions of them.
struct ListedRow
{
    QTreeWidgetItem* mp_row;
    QString m_name;
    bool m_online;
};

// The order of UserListItemWidget: online users first, then names without regard to case.
void SortInListOrder(std::vector<ListedRow>& io_rows)
{
    // Names that differ only in case compare as equal, so "Bob" and "bob" keep the order they came
    // in; that is why the sort has to be stable.
    std::stable_sort(io_rows.begin(), io_rows.end(), [](const ListedRow& i_left, const ListedRow& i_right) {
        if (i_left.m_online != i_right.m_online)
            return i_left.m_online;
        return QString::compare(i_left.m_name, i_right.m_name, Qt::CaseInsensitive) < 0;
    });
}

QList<QTreeWidgetItem*> RowsOf(const std::vector<ListedRow>& i_rows)
{
    QList<QTreeWidgetItem*> l_rows;
    l_rows.reserve(static_cast<int>(i_rows.size()));
    for (const ListedRow& l_listed : i_rows)
        l_rows.append(l_listed.mp_row);
    return l_rows;
}

// Declares a type whose items hold a pointer to a widget and relates it one to one with the user,
// so that i_user[ip_type] leads to a single row or page. It must run before the first item of the
// type is made.
void DeclareNodeType(const char* ip_type)
{
    d.NewType(ip_type, PrimacyRoot, false, true)->RelateToType(d["user"], One, One);
}

}

UserListForm::UserListForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::UserListForm)
{
    mp_ui->setupUi(this);
    userListForm = this;
    ColumnFit::SetDefaultWidths(mp_ui->userList, kUserListColumns);
    // The side lists take just the design of the first column, the user's name.
    for (QTreeWidget* lp_tree : {mp_ui->unsharedList, mp_ui->ignoredList, mp_ui->onlineAlertList})
        ColumnFit::SetDefaultWidths(lp_tree, {kUserListColumns.first()});
    // Names alike but for their end ("birder_0041", "birder_0042") are cut where they differ.
    for (QTreeWidget* lp_tree : {mp_ui->userList, mp_ui->unsharedList, mp_ui->ignoredList, mp_ui->onlineAlertList})
        ColumnFit::SetStartReadColumns(lp_tree, {0});
    for (QTreeWidget* lp_tree : {mp_ui->userList, mp_ui->unsharedList, mp_ui->ignoredList, mp_ui->onlineAlertList})
        RegisterWidgetForTabFocus(lp_tree, 1);
    // Each list says what it is for and how to fill it while it is empty.
    EmptyListHint::Follow(mp_ui->userList, mp_ui->userListHintLabel);
    EmptyListHint::Follow(mp_ui->unsharedList, mp_ui->unsharedHintLabel);
    EmptyListHint::Follow(mp_ui->ignoredList, mp_ui->ignoredHintLabel);
    EmptyListHint::Follow(mp_ui->onlineAlertList, mp_ui->onlineAlertHintLabel);
    EmptyListHint::Follow(mp_ui->userInfoTabs, mp_ui->userInfoHintLabel);
}

UserListForm::~UserListForm()
{
    // A form constructed later has taken over the pointer, and destroying this one must not clear
    // it.
    if (userListForm == this)
        userListForm = nullptr;
    delete mp_ui;
}

// Declares the alert type and names it to the saver ahead of the load, since DataLoaded already
// reads the users who carry it. DataLoaded is reached through the handler registered here.
void UserListForm::Init()
{
    Type* lp_alert = d.NewType("user_online_alert", PrimacyLeaf, true, true);
    lp_alert->RelateToType(d["user"], One, Many);
    dataSaver->AddSavedType("user_online_alert");
    dataSaver->AddSavedByConnectionType("user", "user_online_alert");
    dataSaver->AddDataLoadedEventHandler(this);
    if (gp_server != nullptr)
        connect(gp_server, &Server::Connected, this, &UserListForm::OnConnected);
    // The chat views below us reach the user menu and the notes through their hooks.
    chatUserHooks.m_fillUserMenu = [](QMenu* ip_menu, const QString& i_user) {
        // Made on the heap because the menu is run after this call returns; ShowUserMenu, which
        // runs its menu itself, can keep the options on the stack.
        new UserMenuOptions(ip_menu, i_user, ip_menu);
    };
    chatUserHooks.m_showUserNote = [](const QString& i_user) { UserNoteDialog::GetDialog(i_user)->show(); };
}

// Declares the row types first, as AddListRow looks them up, then fills the lists by direct calls
// and registers the store handlers last. The unshared and ignored rows go through the same methods
// that serve as handlers later.
void UserListForm::DataLoaded()
{
    for (const char* lp_type : {kUnsharedListNode, kIgnoredListNode, kOnlineAlertListNode})
        DeclareNodeType(lp_type);

    FillUserList();

    for (ItemPtr l_user : UsersWith("unshared"))
        OnUserUnshared(l_user);
    for (ItemPtr l_user : UsersWith("is_ignored"))
        OnUserIgnored(l_user);
    // A header's indicator starts descending: the names go from A, as in every list of names.
    for (QTreeWidget* lp_list : {mp_ui->unsharedList, mp_ui->ignoredList}) {
        lp_list->header()->setSortIndicator(kUserColumn, Qt::AscendingOrder);
        // Turning sorting on sorts at once by the indicator, so the indicator is set before. Doing
        // it after the loops above spares a sort per loaded row; rows added later are placed by
        // the tree itself.
        lp_list->setSortingEnabled(true);
    }

    // The alert list is not switched to automatic sorting here, so it is sorted by hand after this
    // loop and again in OnUserOnlineAlertAdded.
    for (ItemPtr l_user : UsersWith("user_online_alert"))
        AddOnlineAlertRow(l_user);
    mp_ui->onlineAlertList->sortItems(kUserColumn, Qt::AscendingOrder);

    // Handlers come in pairs: one for a link that appears on a user, one for the same link when it
    // goes.
    AddPathHandler("is_online", ConnectedExclusiveTrigger, &UserListForm::OnUserOnline);
    AddPathHandler("is_online", NotConnectedExclusiveTrigger, &UserListForm::OnUserOffline);
    AddPathHandler("in_user_list", ConnectedExclusiveTrigger, &UserListForm::OnUserAddedToList);
    AddPathHandler("in_user_list", NotConnectedExclusiveTrigger, &UserListForm::OnUserRemovedFromList);
    AddPathHandler("unshared", ConnectedExclusiveTrigger, &UserListForm::OnUserUnshared);
    AddPathHandler("unshared", NotConnectedExclusiveTrigger, &UserListForm::OnUserReshared);
    AddPathHandler("is_ignored", ConnectedExclusiveTrigger, &UserListForm::OnUserIgnored);
    AddPathHandler("is_ignored", NotConnectedExclusiveTrigger, &UserListForm::OnUserUnignored);
    AddPathHandler("user_note", ConnectedExclusiveTrigger, &UserListForm::OnUserNoteChanged);
    AddPathHandler("user_note", NotConnectedExclusiveTrigger, &UserListForm::OnUserNoteRemoved);
    AddPathHandler("user_online_alert", ConnectedExclusiveTrigger, &UserListForm::OnUserOnlineAlertAdded);
    AddPathHandler("user_online_alert", NotConnectedExclusiveTrigger, &UserListForm::OnUserOnlineAlertRemoved);

    if (actionBar != nullptr) {
        actionBar->AddSetAction("user_list", "manual_add_user", "Add User", ":/icons/add_user_icon", false);
        actionBar->AddSetAction("user_list", "configure_user_groups", "Configure User Groups", ":/icons/users_icon",
                                false);
        actionBar->RegisterWidget(mp_ui->userListTab, "user_list");
        actionBar->SetActionShortcut("manual_add_user", QKeySequence(Qt::CTRL | Qt::Key_N),
                                     ActionSetToolBar::ShortcutReach::Anywhere);
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &UserListForm::OnActionBarTriggered);
    }

    AddGroupPathHandler(ConnectedExclusiveTrigger, &UserListForm::OnUserGroupAdded);
    AddGroupPathHandler(NotConnectedExclusiveTrigger, &UserListForm::OnUserGroupRemoved);

    if (sizeManager != nullptr)
        sizeManager->RegisterTreeWidget("user_list", mp_ui->userList, ColumnFit::DesignedWidths(kUserListColumns));
    connect(mp_ui->userInfoTabs, &QTabWidget::tabCloseRequested, this, &UserListForm::OnUserInfoTabCloseRequested);
    // GetUserInfoForm links an open page to its user with this type, which is how a second request
    // finds the same tab.
    DeclareNodeType("user_info_form");
    if (peerMessenger != nullptr)
        connect(peerMessenger, &PeerMessenger::UserInfoRequested, this, &UserListForm::OnUserInfoRequested);

    // FillUserList has tracked the listed users only; a user with an alert need not be among them.
    // One who is in both is passed to the server twice.
    for (ItemPtr l_user : UsersWith("user_online_alert"))
        TrackUser(l_user.AsString());

    // FillUserList leaves the file count and speed cells empty. OnConnected asks the server for
    // each listed user's statistics, and these handlers write the values once the store has them.
    AddStatisticPathHandler("shared_file_count", &UserListForm::OnUserSharedFileCount);
    AddStatisticPathHandler("average_download_speed", &UserListForm::OnUserAverageSpeed);
}

// Builds a path of two nodes, the user and one link of the given type, and ties the handler to it.
// The handler receives the root of the path, the user, not the linked item. i_relation is a
// PathNodeRelation passed as an int and cast back unchecked.
void UserListForm::AddPathHandler(const char* ip_type, int i_relation, void (UserListForm::*ip_handler)(ItemPtr))
{
    PathNode* lp_root = new PathNode(&d, "user");
    new PathNode(lp_root, ip_type, static_cast<PathNodeRelation>(i_relation));
    d.AddPathEventHandler(lp_root, new EventHandler<UserListForm, ItemPtr>(this, ip_handler));
}

// Groups hang from the user's in_user_list record, not from the user, so the path has three
// levels. The middle link is only a condition: a change of group fires the handler, joining the
// list by itself does not.
void UserListForm::AddGroupPathHandler(int i_relation, void (UserListForm::*ip_handler)(ItemPtr))
{
    PathNode* lp_root = new PathNode(&d, "user");
    PathNode* lp_record = new PathNode(lp_root, "in_user_list", ConnectedCondition);
    new PathNode(lp_record, "user_list_group", static_cast<PathNodeRelation>(i_relation));
    d.AddPathEventHandler(lp_root, new EventHandler<UserListForm, ItemPtr>(this, ip_handler));
}

// Both links hang side by side from the user and both are triggers, unlike the group path, where
// being in the list is just a condition.
void UserListForm::AddStatisticPathHandler(const char* ip_type, void (UserListForm::*ip_handler)(ItemPtr))
{
    PathNode* lp_root = new PathNode(&d, "user");
    new PathNode(lp_root, "in_user_list", ConnectedTrigger);
    new PathNode(lp_root, ip_type, ConnectedTrigger);
    d.AddPathEventHandler(lp_root, new EventHandler<UserListForm, ItemPtr>(this, ip_handler));
}

// Gives null for a null item and for a user who has no row, since value() returns a null pointer
// for an unknown name. Handlers rely on that to skip users outside the list.
QTreeWidgetItem* UserListForm::UserRow(ItemPtr i_user) const
{
    return i_user.IsNull() ? nullptr : m_userRows.value(i_user.AsString());
}

// The side lists' counterpart of UserRow: the row's pointer is the value of the item linked to the
// user under the list's node type.
QTreeWidgetItem* UserListForm::Row(ItemPtr i_user, const char* ip_nodeType)
{
    const ItemPtr l_node = i_user[ip_nodeType];
    return l_node.IsNull() ? nullptr : l_node.AsPtr<QTreeWidgetItem>();
}

// Does nothing when the user already has a row in this list, so it may be called again for the
// same user. The link made at the end is what Row and RemoveRow go by; a row without it could no
// longer be found.
void UserListForm::AddListRow(QTreeWidget* ip_tree, const char* ip_nodeType, ItemPtr i_user)
{
    if (Row(i_user, ip_nodeType) != nullptr)
        return;
    // Names as people read them, as in the user list.
    auto* lp_row = new TreeWidgetItem(ip_tree);
    lp_row->setText(0, i_user.AsString());
    i_user += d[ip_nodeType]->GetItem(Value(lp_row));
}

// The new row stands wherever the tree puts it and looks offline; OnUserAddedToList corrects the
// icon and the place afterwards.
void UserListForm::AddUserListRow(ItemPtr i_user)
{
    if (UserRow(i_user) != nullptr)
        return;
    UserListItemWidget* lp_row = new UserListItemWidget(mp_ui->userList);
    const QString l_name = i_user.AsString();
    lp_row->setText(kUserColumn, l_name);
    lp_row->setIcon(kUserColumn, IconCache::Icon(kOfflineIcon));
    m_userRows.insert(l_name, lp_row);
}

void UserListForm::FillUserList()
{
    // The rows are made apart from the tree, put in their order once and inserted with one call:
    // a row added to a shown tree, or a sort per row, costs a pass over every row already there.
    std::vector<ListedRow> l_rows;
    const QIcon& l_onlineIcon = IconCache::Icon(kOnlineIcon);
    const QIcon& l_offlineIcon = IconCache::Icon(kOfflineIcon);
    const QIcon& l_noteIcon = IconCache::Icon(kNoteIcon);
    const ItemSet l_listedUsers = UsersWith("in_user_list");
    // At the load the list is empty: no row to look for.
    const bool l_hadRows = !m_userRows.isEmpty();
    m_userRows.reserve(m_userRows.size() + static_cast<int>(l_listedUsers.Size()));
    l_rows.reserve(l_listedUsers.Size());
    for (ItemPtr l_user : l_listedUsers) {
        const QString l_name = l_user.AsString();
        // A user added before the load keeps the row he has; a second one would replace it in
        // m_userRows and leave the first unreachable.
        if (l_hadRows && m_userRows.contains(l_name))
            continue;
        auto* const lp_row = new UserListItemWidget(nullptr);
        lp_row->setText(kUserColumn, l_name);
        // Read once here and kept in ListedRow, as it serves both the icon and the sort.
        const bool l_online = l_user.IsConnected("is_online");
        lp_row->setIcon(kUserColumn, l_online ? l_onlineIcon : l_offlineIcon);
        m_userRows.insert(l_name, lp_row);
        TrackUser(l_name, l_user);
        WriteGroupsCell(l_user, lp_row);
        if (l_user.IsConnected("user_note")) {
            lp_row->setText(kNoteColumn, l_user["user_note"].AsString());
            lp_row->setIcon(kNoteColumn, l_noteIcon);
        }
        l_rows.push_back({lp_row, l_name, l_online});
    }
    SortInListOrder(l_rows);
    mp_ui->userList->addTopLevelItems(RowsOf(l_rows));
    // What sortItems would leave behind, without comparing the rows again.
    mp_ui->userList->header()->setSortIndicator(kUserColumn, Qt::AscendingOrder);
    // The counts differ only when the tree held rows before. With 3 old rows and 5 new ones the
    // tree has 8, and the 5 were merely appended in their own order, so the whole list has to be
    // sorted.
    if (mp_ui->userList->topLevelItemCount() != static_cast<int>(l_rows.size()))
        mp_ui->userList->sortItems(kUserColumn, Qt::AscendingOrder);
}

// Moves one row to its place after its user's state changed, on the premise that all other rows
// are in order. A long list allows a limited number of such moves per turn of the event loop;
// beyond that the single moves stop and OnUserListTurnEnded sorts everything once.
void UserListForm::PlaceUserRow(QTreeWidgetItem* ip_row)
{
    // The coming sort will place this row too. Besides, a row already left out of place would
    // mislead the binary search below.
    if (m_reorderPending)
        return;
    QTreeWidget* const lp_list = mp_ui->userList;
    const int l_index = lp_list->indexOfTopLevelItem(ip_row);
    if (l_index < 0)
        return;
    const int l_count = lp_list->topLevelItemCount();
    // In place means not less than the row before and the row after not less than it. Equal
    // neighbours count as in order, so the row stays and no move is counted.
    if ((l_index == 0 || !(*ip_row < *lp_list->topLevelItem(l_index - 1))) &&
        (l_index + 1 == l_count || !(*lp_list->topLevelItem(l_index + 1) < *ip_row)))
        return;
    if (l_count >= kLongUserList) {
        // The first counted move of a turn starts the timer that ends the turn, so a pending
        // reorder has a call on its way that will carry it out.
        if (m_rowMovesThisTurn == 0)
            QTimer::singleShot(0, this, &UserListForm::OnUserListTurnEnded);
        // With a limit of n, moves 1 to n are made, and move n + 1 only sets the flag and leaves
        // its row where it is.
        if (++m_rowMovesThisTurn > kRowMovesPerTurn) {
            m_reorderPending = true;
            return;
        }
    }
    // Taking the row out of the tree loses its selection and its being current, so both are read
    // before and put back after the insertion.
    const bool l_current = lp_list->currentItem() == ip_row;
    const bool l_selected = ip_row->isSelected();
    lp_list->takeTopLevelItem(l_index);
    // After the rows it does not go before, as a stable sort leaves equal rows.
    int l_low = 0;
    // One less than the count, as the row itself is out. Example: Anna, Carl and Eve online, Dan
    // offline, and Bob comes online. The range 0 to 4 tries Eve (Bob goes before, high 2), Carl
    // (before, high 1) and Anna (not before, low 1), so Bob is inserted at 1, between Anna and
    // Carl.
    int l_high = l_count - 1;
    while (l_low < l_high) {
        const int l_middle = l_low + (l_high - l_low) / 2;
        if (*ip_row < *lp_list->topLevelItem(l_middle))
            l_high = l_middle;
        else
            l_low = l_middle + 1;
    }
    lp_list->insertTopLevelItem(l_low, ip_row);
    // NoUpdate makes the row current without touching the selection, which is restored separately.
    if (l_current)
        lp_list->setCurrentItem(ip_row, kUserColumn, QItemSelectionModel::NoUpdate);
    ip_row->setSelected(l_selected);
}

// Runs when control is back in the event loop after a turn that moved rows of a long list. It
// opens a new allowance of moves and, if the last one was exceeded, reorders the whole list while
// keeping the current row and the selection.
void UserListForm::OnUserListTurnEnded()
{
    // Reset even when no reorder is due: PlaceUserRow starts the next timer only when it finds the
    // count at zero.
    m_rowMovesThisTurn = 0;
    if (!m_reorderPending)
        return;
    m_reorderPending = false;
    QTreeWidget* const lp_list = mp_ui->userList;
    // Noted before the rows leave the tree, which forgets both. The pointers stay valid, because
    // takeChildren detaches the rows without deleting them.
    QTreeWidgetItem* const lp_current = lp_list->currentItem();
    const QList<QTreeWidgetItem*> l_selected = lp_list->selectedItems();
    Type* const lp_users = d["user"];
    std::vector<ListedRow> l_rows;
    l_rows.reserve(static_cast<size_t>(lp_list->topLevelItemCount()));
    for (int l_index = 0; l_index < lp_list->topLevelItemCount(); ++l_index) {
        QTreeWidgetItem* const lp_row = lp_list->topLevelItem(l_index);
        const QString l_name = lp_row->text(kUserColumn);
        // The online state is read from the store again, so the sort sees the latest state of
        // users whose single moves were skipped.
        l_rows.push_back({lp_row, l_name, lp_users->HasItem(Value(l_name)).IsConnected("is_online")});
    }
    SortInListOrder(l_rows);
    // Out and back in with one call each, as the load fills the list.
    lp_list->invisibleRootItem()->takeChildren();
    lp_list->addTopLevelItems(RowsOf(l_rows));
    if (lp_current != nullptr)
        lp_list->setCurrentItem(lp_current, kUserColumn, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* const lp_row : l_selected)
        lp_row->setSelected(true);
}

void UserListForm::WriteGroupsCell(ItemPtr i_user, QTreeWidgetItem* ip_row)
{
    // A cell never written holds nothing: most users are in no group, and a list of thousands fills
    // without asking each for its groups.
    const ItemPtr l_listed = i_user["in_user_list"];
    // Both halves are needed: a user who has just left his last group has no group link but still
    // shows its name, and must go on to have the cell emptied.
    if (!l_listed.IsConnected("user_list_group") && ip_row->text(kGroupsColumn).isEmpty())
        return;
    QStringList l_names;
    for (const ItemPtr& l_group : l_listed.GetItems("user_list_group").SortAlphabetic(true))
        l_names << l_group.AsString();
    ip_row->setText(kGroupsColumn, l_names.join(QStringLiteral(", ")));
}

// Used at the load, where the row starts out offline; OnUserOnline changes the icon when the user
// appears.
void UserListForm::AddOnlineAlertRow(ItemPtr i_user)
{
    AddListRow(mp_ui->onlineAlertList, kOnlineAlertListNode, i_user);
    if (QTreeWidgetItem* lp_row = Row(i_user, kOnlineAlertListNode))
        lp_row->setIcon(0, IconCache::Icon(kOfflineIcon));
}

void UserListForm::RemoveRow(const char* ip_nodeType, ItemPtr i_user)
{
    const ItemPtr l_node = i_user[ip_nodeType];
    if (l_node.IsNull())
        return;
    // The pointer is read before the item that holds it is removed, and the row is deleted last,
    // so no lookup can reach a deleted row. Deleting a row also takes it out of its tree.
    QTreeWidgetItem* lp_row = l_node.AsPtr<QTreeWidgetItem>();
    l_node.Remove();
    delete lp_row;
}

// Writes the note into whichever rows the user has in the main, unshared and ignored lists; the
// alert list shows none. i_hasNote is separate from the text, so an empty note still shows its
// icon, while false clears the icon.
void UserListForm::SetNote(ItemPtr i_user, const QString& i_text, bool i_hasNote)
{
    const QIcon l_icon = i_hasNote ? IconCache::Icon(kNoteIcon) : QIcon();
    if (QTreeWidgetItem* lp_row = UserRow(i_user)) {
        lp_row->setText(kNoteColumn, i_text);
        lp_row->setIcon(kNoteColumn, l_icon);
    }
    for (const char* lp_type : {kUnsharedListNode, kIgnoredListNode}) {
        if (QTreeWidgetItem* lp_row = Row(i_user, lp_type)) {
            lp_row->setText(kSideNoteColumn, i_text);
            lp_row->setIcon(kSideNoteColumn, l_icon);
        }
    }
}

// Called for the store's event and by OnUserAddedToList. The main row, the alert event and the
// alert row are handled independently, since a user may be in either list, in both or in neither.
void UserListForm::OnUserOnline(ItemPtr i_user)
{
    const QString l_name = i_user.AsString();
    if (i_user.IsConnected("in_user_list")) {
        if (QTreeWidgetItem* lp_row = UserRow(i_user)) {
            lp_row->setIcon(kUserColumn, IconCache::Icon(kOnlineIcon));
            PlaceUserRow(lp_row);
        }
    }
    if (i_user.IsConnected("user_online_alert") && eventToolBar != nullptr)
        eventToolBar->AddEvent(l_name + QStringLiteral(" online"), kOnlineIcon, mp_ui->onlineAlertList,
                               l_name + QStringLiteral(" is online"), QStringLiteral("user_online"), true);
    if (QTreeWidgetItem* lp_row = Row(i_user, kOnlineAlertListNode))
        lp_row->setIcon(0, IconCache::Icon(kOnlineIcon));
}

void UserListForm::OnUserOffline(ItemPtr i_user)
{
    if (QTreeWidgetItem* lp_row = UserRow(i_user)) {
        lp_row->setIcon(kUserColumn, IconCache::Icon(kOfflineIcon));
        PlaceUserRow(lp_row);
    }
    if (QTreeWidgetItem* lp_row = Row(i_user, kOnlineAlertListNode))
        lp_row->setIcon(0, IconCache::Icon(kOfflineIcon));
}

void UserListForm::OnUserAddedToList(ItemPtr i_user)
{
    const QString l_name = i_user.AsString();
    // The row comes first: the online, group, note and statistics steps below all look it up and
    // do nothing without it.
    AddUserListRow(i_user);
    if (i_user.IsConnected("is_online"))
        OnUserOnline(i_user);
    TrackUser(l_name);
    UpdateUserGroupsDisplay(l_name);
    if (i_user.IsConnected("user_note"))
        SetNote(i_user, i_user["user_note"].AsString(), true);
    // For an offline user this is the only placing. An online one was placed by OnUserOnline
    // already, and the check of the neighbours then ends the call early.
    if (QTreeWidgetItem* lp_row = UserRow(i_user))
        PlaceUserRow(lp_row);
    // Writes what the store already knows; the request to the server at the end asks for current
    // figures.
    OnUserSharedFileCount(i_user);
    OnUserAverageSpeed(i_user);
    if (gp_server != nullptr)
        gp_server->GetUserStats(l_name);
}

void UserListForm::OnUserRemovedFromList(ItemPtr i_user)
{
    // take() drops the name from the map and returns null for an unknown one, which delete
    // accepts. Deleting the row removes it from the tree.
    delete m_userRows.take(i_user.AsString());
}

void UserListForm::OnUserUnshared(ItemPtr i_user)
{
    AddListRow(mp_ui->unsharedList, kUnsharedListNode, i_user);
    // A fresh row has no note text yet. SetNote fills it and rewrites the same text in the user's
    // other rows.
    if (i_user.IsConnected("user_note"))
        SetNote(i_user, i_user["user_note"].AsString(), true);
}

void UserListForm::OnUserReshared(ItemPtr i_user)
{
    RemoveRow(kUnsharedListNode, i_user);
}

void UserListForm::OnUserIgnored(ItemPtr i_user)
{
    AddListRow(mp_ui->ignoredList, kIgnoredListNode, i_user);
    if (i_user.IsConnected("user_note"))
        SetNote(i_user, i_user["user_note"].AsString(), true);
}

void UserListForm::OnUserUnignored(ItemPtr i_user)
{
    RemoveRow(kIgnoredListNode, i_user);
}

void UserListForm::OnUserNoteChanged(ItemPtr i_user)
{
    SetNote(i_user, i_user["user_note"].AsString(), true);
}

void UserListForm::OnUserNoteRemoved(ItemPtr i_user)
{
    // The note's link is gone by now, so the cells are emptied without asking the store for a
    // text.
    SetNote(i_user, QString(), false);
}

void UserListForm::OnUserOnlineAlertAdded(ItemPtr i_user)
{
    AddListRow(mp_ui->onlineAlertList, kOnlineAlertListNode, i_user);
    mp_ui->onlineAlertList->sortItems(kUserColumn, Qt::AscendingOrder);
    // The state is asked for here because a user who is already online brings no new online event
    // that would set the icon.
    if (QTreeWidgetItem* lp_row = Row(i_user, kOnlineAlertListNode))
        lp_row->setIcon(0, IconCache::Icon(i_user.IsConnected("is_online") ? kOnlineIcon : kOfflineIcon));
}

void UserListForm::OnUserOnlineAlertRemoved(ItemPtr i_user)
{
    RemoveRow(kOnlineAlertListNode, i_user);
}

void UserListForm::OnUserGroupAdded(ItemPtr i_user)
{
    // The event names the user but not the group, so the whole cell is built again.
    UpdateUserGroupsDisplay(i_user.AsString());
}

void UserListForm::OnUserGroupRemoved(ItemPtr i_user)
{
    UpdateUserGroupsDisplay(i_user.AsString());
}

void UserListForm::UpdateUserGroupsDisplay(QString i_user)
{
    const ItemPtr l_user = d["user"]->GetItem(Value(i_user));
    QTreeWidgetItem* lp_row = UserRow(l_user);
    if (lp_row == nullptr)
        return;
    WriteGroupsCell(l_user, lp_row);
}

void UserListForm::OnUserSharedFileCount(ItemPtr i_user)
{
    QTreeWidgetItem* lp_row = UserRow(i_user);
    const ItemPtr l_count = i_user["shared_file_count"];
    // An unknown count leaves the cell as it was, while a known 0 is written.
    if (lp_row != nullptr && l_count.IsNotNull())
        lp_row->setText(kFilesColumn, CommafyNumber(l_count.AsInt64()));
}

void UserListForm::OnUserAverageSpeed(ItemPtr i_user)
{
    QTreeWidgetItem* lp_row = UserRow(i_user);
    const qint64 l_speed = i_user["average_download_speed"].AsInt64();
    // A speed of 0 leaves the cell as it was. Others are divided by 1024 and shown with one
    // decimal: 1536 becomes 1.5.
    if (lp_row != nullptr && l_speed != 0)
        lp_row->setText(kSpeedColumn, QString::number(static_cast<double>(l_speed) / 1024.0, 'f', 1));
}

void UserListForm::OnConnected()
{
    if (gp_server == nullptr)
        return;
    // Only users in the main list are asked about, as the other lists show no statistics.
    for (ItemPtr l_user : UsersWith("in_user_list"))
        gp_server->GetUserStats(l_user.AsString());
}

void UserListForm::OnActionBarTriggered(QWidget* ip_widget, QString i_action)
{
    Q_UNUSED(ip_widget);
    if (i_action == QLatin1String("manual_add_user")) {
        (new AddUserDialog(this))->show();
    } else if (i_action == QLatin1String("configure_user_groups")) {
        // An open group dialog gets the focus instead of a second one, whereas each "Add User"
        // opens a new dialog.
        if (userGroupConfigDialog != nullptr)
            userGroupConfigDialog->setFocus();
        else
            (new UserGroupConfigDialog(this))->show();
    }
}

void UserListForm::ShowUserMenu(QTreeWidget* ip_tree, QPoint i_point)
{
    QTreeWidgetItem* lp_row = ip_tree->itemAt(i_point);
    if (lp_row == nullptr)
        return;
    QMenu l_menu;
    // Column 0 holds the user's name in all four lists. The options live on the stack, which is
    // enough because exec() returns only after the menu has closed.
    UserMenuOptions l_options(&l_menu, lp_row->text(0), nullptr);
    l_menu.exec(ip_tree->viewport()->mapToGlobal(i_point));
}

void UserListForm::OnUserListContextMenuRequested(QPoint i_point)
{
    ShowUserMenu(mp_ui->userList, i_point);
}

void UserListForm::OnUnsharedListContextMenuRequested(QPoint i_point)
{
    ShowUserMenu(mp_ui->unsharedList, i_point);
}

void UserListForm::OnIgnoredListContextMenuRequested(QPoint i_point)
{
    ShowUserMenu(mp_ui->ignoredList, i_point);
}

void UserListForm::OnOnlineAlertListContextMenuRequested(QPoint i_point)
{
    ShowUserMenu(mp_ui->onlineAlertList, i_point);
}

void UserListForm::OnUserItemDoubleClicked(QTreeWidgetItem* ip_item, int i_column)
{
    Q_UNUSED(i_column);
    if (ip_item == nullptr || chatsForm == nullptr)
        return;
    chatsForm->OpenChatForm(ip_item->text(0));
}

// Returns the user's open page or makes one. Init sends the request for the info, so only a new
// page asks; a page found here is returned as it stands.
UserInfoForm* UserListForm::GetUserInfoForm(QString i_user)
{
    const ItemPtr l_user = d["user"]->GetItem(Value(i_user));
    const ItemPtr l_record = l_user["user_info_form"];
    if (l_record.IsNotNull())
        return l_record.AsPtr<UserInfoForm>();
    UserInfoForm* lp_page = new UserInfoForm(this);
    lp_page->Init(i_user);
    mp_ui->userInfoTabs->addTab(lp_page, QIcon(kInfoIcon), ChatLine::TabTitle(i_user));
    l_user += d["user_info_form"]->GetItem(Value(lp_page));
    return lp_page;
}

void UserListForm::OnUserInfoTabCloseRequested(int i_index)
{
    UserInfoForm* lp_page = qobject_cast<UserInfoForm*>(mp_ui->userInfoTabs->widget(i_index));
    if (lp_page == nullptr)
        return;
    mp_ui->userInfoTabs->removeTab(i_index);
    // The record must go along with the page: GetUserInfoForm would otherwise hand out a deleted
    // page at the next request. removeTab only takes the page out of the tabs, hence the deletion
    // below.
    const ItemPtr l_record = d["user_info_form"]->HasItem(Value(lp_page));
    if (l_record.IsNotNull())
        l_record.Remove();
    lp_page->deleteLater();
}

// Returns the bytes of the configured picture file and tells through m_pictureValid whether they
// may be sent. Callers must go by that flag, not by whether the array is empty.
QByteArray UserListForm::OwnPicture()
{
    const QString l_path = Settings::Read(SettingKey::UserPictureFile);
    m_pictureValid = false;
    if (l_path.isEmpty())
        return QByteArray();
    const QFileInfo l_info(l_path);
    if (!l_info.isFile())
        return QByteArray();
    // The file is read again only when it changed since the last request.
    if (l_path == m_pictureFile && l_info.size() == m_pictureFileSize && l_info.lastModified() == m_pictureModified) {
        // Failures are remembered too. For a file of 5000 bytes that was too large or could not be
        // opened, m_picture is empty, 0 differs from 5000, and the picture stays invalid without
        // another attempt until the path, size or time changes.
        m_pictureValid = m_picture.size() == m_pictureFileSize;
        return m_picture;
    }
    m_pictureFile = l_path;
    m_pictureFileSize = l_info.size();
    m_pictureModified = l_info.lastModified();
    m_picture.clear();
    if (m_pictureFileSize > kMaxOwnPictureBytes)
        return QByteArray();
    QFile l_file(l_path);
    if (!l_file.open(QIODevice::ReadOnly))
        return QByteArray();
    m_picture = l_file.read(m_pictureFileSize);
    // A read that returned fewer bytes than the file's size counts as a failure, so a partial
    // picture is not sent.
    m_pictureValid = m_picture.size() == m_pictureFileSize;
    return m_picture;
}

// Writes the fields in the order the receiver reads them: code, description, picture flag, length
// and bytes if there is a picture, upload slots, queue length, free flag. The casts set each
// number's width, so neither they nor the order can change alone.
void UserListForm::BuildUserInfoReply(MemStream& o_message)
{
    o_message.Write(kUserInfoReplyCode);
    QByteArray l_description = Settings::Read(SettingKey::UserDescription).toUtf8();
    const int l_zero = l_description.indexOf('\0');
    if (l_zero >= 0)
        l_description.truncate(l_zero);
    // A string longer than the stream's limit would not be written; cut it at a character boundary.
    if (l_description.size() > static_cast<int>(StreamOperations::kMaxLength)) {
        int l_end = static_cast<int>(StreamOperations::kMaxLength);
        // The byte at l_end is the first to be cut. If it continues a UTF-8 character (bits
        // 10xxxxxx), the cut moves back to that character's first byte. With a limit of 5, "abcd€"
        // has 7 bytes and the euro sign starts at 4, so l_end goes from 5 to 4 and "abcd" remains.
        while (l_end > 0 && (static_cast<uchar>(l_description.at(l_end)) & 0xC0) == 0x80)
            --l_end;
        l_description.truncate(l_end);
    }
    o_message.Write(std::string(l_description.constData(), static_cast<size_t>(l_description.size())));
    const QByteArray l_picture = OwnPicture();
    if (m_pictureValid) {
        o_message.Write(static_cast<quint8>(1));
        o_message.Write(static_cast<quint32>(l_picture.size()));
        o_message.WriteBuffer(l_picture.constData(), static_cast<size_t>(l_picture.size()));
    } else
        o_message.Write(static_cast<quint8>(0));
    o_message.Write(static_cast<quint32>(Settings::ReadInt(SettingKey::UploadSlots)));
    // Without a queue manager the reply still carries both fields, as an empty queue and no free
    // slot.
    const bool l_hasQueue = transferQueueManager != nullptr;
    o_message.Write(static_cast<quint32>(l_hasQueue ? transferQueueManager->QueuedUploadCount() : 0));
    o_message.Write(static_cast<quint8>(l_hasQueue && transferQueueManager->IsFreeToUpload() ? 1 : 0));
}

void UserListForm::OnUserInfoRequested(QString i_user)
{
    // The reply is built anew for each request, so changed settings and queue figures show at
    // once; only the picture's bytes are kept between requests.
    MemStream l_message;
    BuildUserInfoReply(l_message);
    if (peerMessenger != nullptr)
        peerMessenger->SendMessage(i_user, l_message);
}
