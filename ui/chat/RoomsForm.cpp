/*
 * Keeps the room list in step with the store and opens the tabs for chats, walls and logs. Init
 * subscribes to the store, whose events then add rows, set counts and fonts, and open a chat tab
 * when a room is entered. Each row is tied to its room by a room_node item holding the row's
 * address, and the handlers reach the row through it. User actions take the other way: they ask
 * the server or set something in the store, and the list changes when the resulting event comes
 * back. Width changes are gathered and done once on the next turn of the event loop.
 */
#include "ui/chat/RoomsForm.h"

#include "server/Server.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/ColumnFit.h"
#include "toolkit/SizeManager.h"
#include "toolkit/UserPrompt.h"
#include "toolkit/ValueColumnFit.h"
#include "toolkit/WidgetFocus.h"
#include "ui/chat/ChatLine.h"
#include "ui/chat/ChatLogFile.h"
#include "ui/chat/ChatLogForm.h"
#include "ui/chat/CreateRoomDialog.h"
#include "ui/chat/QRoomListItemWidget.h"
#include "ui/chat/RoomForm.h"
#include "ui/chat/RoomWallForm.h"
#include "ui_RoomsForm.h"

#include <QHeaderView>
#include <QMenu>
#include <QSplitter>
#include <QStyle>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

const char kRoomIcon[] = ":/icons/room_icon";
const char kNoteIcon[] = ":/icons/note_icon";
const char kWallIcon[] = ":/icons/wall_icon";
// The least width the pane wishes for, before scaling. FitListPane may still give it less on a
// narrow page.
constexpr int kListWidth = 220;
// The most of the page the room list's pane takes by default, in percent: a room's chat and its
// user list share the rest, and the chat keeps at least half of the page.
constexpr int kListShareOfPage = 17;
// The designed widths of the room list's columns, with what each shows.
const QVector<ColumnFit::Column> kRoomListColumns{{150, ColumnFit::Content::Text}, {30, ColumnFit::Content::Count}};

// One toolbar action. The id comes back as i_action in OnToolBarActionTriggered, so the two
// spellings must agree.
struct ActionDeclaration
{
    const char* mp_set;
    const char* mp_id;
    const char* mp_text;
    const char* mp_icon;
};

// A new action of the set "room" also needs an entry in l_roomActions and a branch of its own in
// OnToolBarActionTriggered.
const ActionDeclaration kActions[] = {
    {"room_list", "create_room", "Create Room", kRoomIcon},
    {"room_list", "refresh_room_list", "Refresh Room List", kRoomIcon},
    {"room_list", "enable_private_room_add", "Accept Private Room Invitations", kRoomIcon},
    {"room", "toggle_room_autojoin", "Toggle Autojoin", kRoomIcon},
    {"room", "toggle_room_activity_alert", "Toggle Activity Alert", ":/icons/alert_icon"},
    {"room", "room_chat_log", "Chat Log", kNoteIcon},
    {"room", "room_wall", "Room Wall", kWallIcon},
    {"room", "give_up_membership", "Give Up Membership", kRoomIcon},
    {"room", "give_up_ownership", "Give Up Room", kRoomIcon},
};

// Sets the flag on the room when absent, removes it when present.
void ToggleFlag(ItemPtr i_room, const char* ip_flag)
{
    // The flag is the connection itself: every flagged room is linked to the same single item of
    // the flag's type, which carries no value of its own.
    const ItemPtr l_flag = d[ip_flag]->GetGlobalNullItem();
    if (i_room.IsConnected(l_flag))
        i_room -= l_flag;
    else
        i_room += l_flag;
}

}

RoomsForm::RoomsForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui_RoomsForm)
{
    mp_ui->setupUi(this);
    // The default widths must be set before the pane and column widths are read below, as both
    // sums are built on them.
    ColumnFit::SetDefaultWidths(mp_ui->roomList, kRoomListColumns);
    m_listPaneWidth = qMax(ColumnFit::Scaled(this, kListWidth), ColumnFit::PaneWidth(mp_ui->roomList));
    // What the pane needs apart from the name. With a pane width of 190 and a name column of 150
    // this is 40, so a room name 200 wide later raises the wish to 240.
    m_besideNames =
        ColumnFit::PaneWidth(mp_ui->roomList) - mp_ui->roomList->columnWidth(QRoomListItemWidget::ColumnName);
    // A narrow pane cuts the room's name, never its count, and does not scroll sideways. The count is
    // as wide as the widest count shown: rooms hold a few thousand users at most, and a column sized for
    // millions cut the names beside its blank room.
    mp_countFit = new ValueColumnFit(
        mp_ui->roomList, {{QRoomListItemWidget::ColumnUsers, kRoomListColumns[QRoomListItemWidget::ColumnUsers]}});
    // A room's name is read from its start, as a user's is: cut at its end unless its end tells it apart.
    ColumnFit::SetNameColumns(mp_ui->roomList, QRoomListItemWidget::ColumnName, {QRoomListItemWidget::ColumnName}, {},
                              std::numeric_limits<int>::max(), Qt::ElideRight);
    // Extra width goes to the tabs in pane 0; the room list in pane 1 keeps its own.
    mp_ui->roomSplitter->setStretchFactor(0, 1);
    mp_ui->roomSplitter->setStretchFactor(1, 0);
    // QSplitter does not emit this for setSizes, so FitListPane does not switch itself off; a drag
    // by the user does.
    connect(mp_ui->roomSplitter, &QSplitter::splitterMoved, this, [this] { m_splitterMoved = true; });
    // An empty page says how to fill it; the current tab changes whenever the first tab comes or
    // the last one goes.
    connect(mp_ui->roomsTabControl, &QTabWidget::currentChanged, this,
            [this] { mp_ui->roomHintLabel->setVisible(mp_ui->roomsTabControl->count() == 0); });
}

void RoomsForm::resizeEvent(QResizeEvent* ip_event)
{
    QWidget::resizeEvent(ip_event);
    FitListPane();
}

void RoomsForm::FitListPane()
{
    if (m_splitterMoved || (sizeManager != nullptr && sizeManager->IsSplitterRecorded("room_list_splitter")))
        return;
    QSplitter* lp_splitter = mp_ui->roomSplitter;
    // Two panes have one handle between them. The result is not positive until the splitter has
    // been laid out, and there is nothing to share out then.
    const int l_panes = lp_splitter->width() - lp_splitter->handleWidth();
    if (l_panes <= 0)
        return;
    // The smaller of the wish and the capped share. For a wish of 220, panes of 1000 give 170 and
    // panes of 1600 give 220, as the cap there is 272.
    const int l_list = qMin(m_listPaneWidth, l_panes * kListShareOfPage / 100);
    lp_splitter->setSizes({l_panes - l_list, l_list});
}

void RoomsForm::NoteRoomName(const QString& i_name)
{
    // Bold, as the rooms of our roles are shown, and with the margins of the style's item drawing.
    QFont l_font = mp_ui->roomList->font();
    l_font.setBold(true);
    const QTreeWidget* lp_list = mp_ui->roomList;
    const int l_width = QFontMetrics(l_font).horizontalAdvance(i_name) +
                        2 * (lp_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lp_list) + 1);
    // The widest name only grows, so a room leaving the list does not narrow the pane.
    if (l_width <= m_widestName)
        return;
    m_widestName = l_width;
    m_listPaneWidth = qMax(m_listPaneWidth, m_besideNames + m_widestName);
    if (m_listFitPosted)
        return;
    // Filling the list calls this once per room; the flag lets only the first wider name post a
    // fit, which then uses the widest name noted by the time it runs.
    m_listFitPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_listFitPosted = false;
            FitListPane();
        },
        Qt::QueuedConnection);
}

RoomsForm::~RoomsForm()
{
    // The tabs go with the page; what they clear on the way is no business of ours any more.
    RemoveDataHandlers();
    delete mp_ui;
}

void RoomsForm::Init()
{
    Type* lp_room = d["room"];
    // One row per room and one room per row. RowOf and the check in OnRoomAdded rest on this.
    d.NewType("room_node", PrimacyRoot, false, true);
    lp_room->RelateToType(d["room_node"], One, One);
    // The handler covers rooms still to come and the loop those already in the store. A room met
    // by both gets one row, since OnRoomAdded skips a room that has one.
    lp_room->ItemAddedEvent().AddHandler(new EventHandler<RoomsForm, ItemPtr>(this, &RoomsForm::OnRoomAdded));
    for (ItemPtr l_room : lp_room->GetItems())
        OnRoomAdded(l_room);

    using Handler = void (RoomsForm::*)(ItemPtr);
    // Builds a path from any room to one related type. Each call makes a new root because each
    // path has its own handler, and the handler receives the room, not the related item.
    const auto l_watch = [this](const char* ip_type, PathNodeRelation i_relation, Handler ip_handler) {
        PathNode* lp_root = new PathNode(&d, "room");
        new PathNode(lp_root, ip_type, i_relation);
        d.AddPathEventHandler(lp_root, new EventHandler<RoomsForm, ItemPtr>(this, ip_handler));
    };
    l_watch("user_count", ConnectedTrigger, &RoomsForm::OnRoomUserCountChanged);
    l_watch("is_owner", ConnectedTrigger, &RoomsForm::OnBecomingRoomOwner);
    l_watch("is_operator", ConnectedTrigger, &RoomsForm::OnBecomingRoomOperator);
    l_watch("is_member", ConnectedTrigger, &RoomsForm::OnBecomingRoomMember);
    // Losing any of the three roles leads to one handler, which works out the row from the roles
    // that remain.
    for (const char* lp_role : {"is_member", "is_operator", "is_owner"})
        l_watch(lp_role, NotConnectedTrigger, &RoomsForm::OnLosingRoomRole);

    mp_ui->roomList->sortByColumn(QRoomListItemWidget::ColumnName, Qt::AscendingOrder);
    d.AddConnectionEventHandler(lp_room, d["in_room"],
                                new EventHandler<RoomsForm, ConnectionInfo&>(this, &RoomsForm::OnEnteredRoom));

    if (actionBar != nullptr) {
        for (const ActionDeclaration& l_action : kActions)
            actionBar->AddSetAction(l_action.mp_set, l_action.mp_id, l_action.mp_text, l_action.mp_icon, false);
        actionBar->RegisterWidget(mp_ui->roomList, "room_list");
        // Makes the name of the chosen row the key "room", which OnToolBarActionTriggered reads
        // back with GetKey.
        actionBar->AddWidgetColumnKey(mp_ui->roomList, "room", QRoomListItemWidget::ColumnName);
    }

    d.NewType("room_form", PrimacyRoot, false, true);
    lp_room->RelateToType(d["room_form"], One, One);

    if (sizeManager != nullptr) {
        sizeManager->RegisterSplitter("room_list_splitter", mp_ui->roomSplitter);
        sizeManager->RegisterTreeWidget("room_list", mp_ui->roomList, ColumnFit::DesignedWidths(kRoomListColumns));
    }
    // Comes after the splitter is registered, because the fit asks sizeManager whether a place is
    // recorded for it.
    FitListPane();

    // Objects that are null at this point are skipped and not tried again, so the server, the
    // action bar and the size manager must exist before Init runs if they are to be wired.
    if (gp_server != nullptr) {
        connect(gp_server, &Server::PrivateRoomAddEnabled, this, &RoomsForm::OnPrivateRoomAddEnabled);
        connect(gp_server, &Server::Connected, this, &RoomsForm::OnConnected);
    }
    if (actionBar != nullptr)
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &RoomsForm::OnToolBarActionTriggered);
    connect(mp_ui->roomsTabControl, &QTabWidget::tabCloseRequested, this, &RoomsForm::OnRoomTabClosed);

    // OpenWall stores its tabs under this type, and one room has one wall tab at most.
    d.NewType("room_wall_form", PrimacyRoot, false, true);
    d["room_wall_form"]->RelateToType(lp_room, One, One);
    // Many rooms share the one flag item that ToggleFlag links them to.
    d.NewType("room_activity_alert", PrimacyLeaf, true, true);
    lp_room->RelateToType(d["room_activity_alert"], Many, One);
}

// Gives null for a room without a row, such as a private one that OnLosingRoomRole took off the
// list, so callers test the result.
QRoomListItemWidget* RoomsForm::RowOf(ItemPtr i_room)
{
    return i_room["room_node"].AsPtr<QRoomListItemWidget>();
}

void RoomsForm::OnRoomAdded(ItemPtr i_room)
{
    // Makes the call repeatable: the role handlers also come here to bring back a missing row
    // before they style it.
    if (i_room.IsConnected("room_node"))
        return;
    QRoomListItemWidget* lp_row = new QRoomListItemWidget(nullptr);
    lp_row->setText(QRoomListItemWidget::ColumnName, i_room.AsString());
    NoteRoomName(i_room.AsString());
    mp_ui->roomList->addTopLevelItem(lp_row);
    // The tree owns the row; the store keeps only its address. Whoever deletes the row must remove
    // this item too, as OnLosingRoomRole does.
    i_room += d["room_node"]->GetItem(Value(lp_row));
}

void RoomsForm::OnRoomUserCountChanged(ItemPtr i_room)
{
    QRoomListItemWidget* lp_row = RowOf(i_room);
    if (lp_row == nullptr)
        return;
    const ItemPtr l_count = i_room["user_count"];
    // A count of 0 is shown as blank. The test below compares lengths: going from 1000 to 999 asks
    // for a new fit, while going from 900 to 100 does not.
    const QString l_text = l_count.AsInt() == 0 ? QString() : l_count.AsString();
    // Widened at once; narrowed once the turn's counts are all in.
    if (l_text.size() < lp_row->text(QRoomListItemWidget::ColumnUsers).size())
        RequestCountFit();
    mp_countFit->Offer(QRoomListItemWidget::ColumnUsers, l_text);
    lp_row->setText(QRoomListItemWidget::ColumnUsers, l_text);
}

void RoomsForm::RequestCountFit()
{
    if (m_countFitPosted)
        return;
    m_countFitPosted = true;
    QMetaObject::invokeMethod(this, &RoomsForm::FitCountColumn, Qt::QueuedConnection);
}

void RoomsForm::FitCountColumn()
{
    // Cleared before the work, so a count that shrinks later can post another fit.
    m_countFitPosted = false;
    // Offer widens the column as counts come in, so narrowing means forgetting the old widest
    // count and offering every row again.
    mp_countFit->Restart();
    QTreeWidget* const lp_list = mp_ui->roomList;
    for (int l_row = 0; l_row < lp_list->topLevelItemCount(); ++l_row)
        mp_countFit->Offer(QRoomListItemWidget::ColumnUsers,
                           lp_list->topLevelItem(l_row)->text(QRoomListItemWidget::ColumnUsers));
}

void RoomsForm::SetRoleFont(ItemPtr i_room, bool i_italic, bool i_underline, bool i_bold)
{
    QRoomListItemWidget* lp_row = RowOf(i_room);
    if (lp_row == nullptr)
        return;
    // Starts from the row's present font, so only slant, underline and weight change.
    QFont l_font = lp_row->font(QRoomListItemWidget::ColumnName);
    l_font.setItalic(i_italic);
    l_font.setUnderline(i_underline);
    l_font.setWeight(i_bold ? QFont::Bold : QFont::Normal);
    lp_row->setFont(QRoomListItemWidget::ColumnName, l_font);
    // Sorts by the column and direction now in use, which keeps an order the user has picked.
    mp_ui->roomList->sortItems(mp_ui->roomList->sortColumn(), mp_ui->roomList->header()->sortIndicatorOrder());
}

void RoomsForm::OnBecomingRoomOwner(ItemPtr i_room)
{
    OnRoomAdded(i_room);
    // An owner's row carries all three marks; operators and members get fewer.
    SetRoleFont(i_room, true, true, true);
}

void RoomsForm::OnBecomingRoomOperator(ItemPtr i_room)
{
    OnRoomAdded(i_room);
    const QRoomListItemWidget* lp_row = RowOf(i_room);
    if (lp_row == nullptr)
        return;
    // The underline marks an owner and is kept as found, so it survives if the operator event
    // comes after the owner event.
    SetRoleFont(i_room, true, lp_row->font(QRoomListItemWidget::ColumnName).underline(), true);
}

void RoomsForm::OnBecomingRoomMember(ItemPtr i_room)
{
    // A private room given up earlier has lost its row; being let in again brings it back.
    OnRoomAdded(i_room);
    const QRoomListItemWidget* lp_row = RowOf(i_room);
    // Owners and operators have handlers of their own that set a stronger font, so membership
    // leaves theirs alone.
    if (lp_row == nullptr || i_room.IsConnected("is_owner") || i_room.IsConnected("is_operator"))
        return;
    const QFont l_font = lp_row->font(QRoomListItemWidget::ColumnName);
    SetRoleFont(i_room, true, l_font.underline(), l_font.bold());
}

void RoomsForm::OnLosingRoomRole(ItemPtr i_room)
{
    // A private room we have no part in any more cannot be entered: it leaves the list now, as
    // the server's next list would leave it out.
    if (i_room.IsConnected("is_private") && !i_room.IsConnected("is_member") && !i_room.IsConnected("is_owner") &&
        !i_room.IsConnected("is_operator")) {
        // Null when an earlier lost role already removed the row. The notice is then not repeated,
        // and deleting null does nothing.
        QRoomListItemWidget* const lp_row = RowOf(i_room);
        // The room's tab, if open, says so too; with none open the row leaving is easily missed.
        if (lp_row != nullptr)
            emit Notice(
                QStringLiteral("You are no longer a member of the private room \"%1\".").arg(i_room.AsString()));
        // Deleting a tree item also takes it out of its tree. The room_node item holds a dead
        // address until it is removed below; RequestCountFit only queues its work, so nothing
        // reads the address in between.
        delete lp_row;
        RequestCountFit();
        // With the node gone, RowOf gives null and OnRoomAdded can make a fresh row if the user is
        // let in again.
        const ItemPtr l_node = i_room["room_node"];
        if (l_node.IsNotNull())
            l_node.Remove();
        return;
    }
    // The event does not say which role went, so the font is set anew from those left. A member
    // who stops being operator keeps only the italics.
    SetRoleFont(i_room, i_room.IsConnected("is_member"), i_room.IsConnected("is_owner"),
                i_room.IsConnected("is_operator"));
}

void RoomsForm::AddRoomTab(QWidget* ip_page, const char* ip_icon, const QString& i_title)
{
    // The tab control becomes the page's parent here, whatever parent it was made with. The
    // tooltip holds the full title, whatever TabTitle makes of it.
    const int l_index = mp_ui->roomsTabControl->addTab(ip_page, QIcon(ip_icon), ChatLine::TabTitle(i_title));
    mp_ui->roomsTabControl->setTabToolTip(l_index, i_title);
}

void RoomsForm::OnEnteredRoom(ConnectionInfo& i_connection)
{
    // The event covers a connection between two items and the room may be either end, so the type
    // decides.
    const ItemPtr l_room =
        i_connection.m_item.GetType() == d["room"] ? i_connection.m_item : i_connection.m_connectedItem;
    RoomForm* lp_tab = new RoomForm(l_room.AsString(), nullptr);
    AddRoomTab(lp_tab, kRoomIcon, l_room.AsString());
    lp_tab->Init();
}

void RoomsForm::OnRoomListContextMenuRequested(QPoint i_point)
{
    if (mp_ui->roomList->itemAt(i_point) == nullptr)
        return;
    // The menu can live on the stack because exec returns only after it has closed.
    QMenu l_menu;
    connect(l_menu.addAction(QIcon(kRoomIcon), QStringLiteral("Enter Room")), &QAction::triggered, this,
            &RoomsForm::OnEnterRoom);
    // The point is in the viewport's coordinates, as itemAt expects, so it is mapped from the
    // viewport and not from the list.
    l_menu.exec(mp_ui->roomList->viewport()->mapToGlobal(i_point));
}

void RoomsForm::OnRoomListItemDoubleClicked(QTreeWidgetItem* ip_item, int i_column)
{
    if (ip_item == nullptr || i_column != QRoomListItemWidget::ColumnName || gp_server == nullptr)
        return;
    // Only asks the server. The tab is made in OnEnteredRoom, once the store connects the room to
    // in_room.
    gp_server->EnterRoom(ip_item->text(QRoomListItemWidget::ColumnName), false);
}

void RoomsForm::OnEnterRoom()
{
    const QList<QTreeWidgetItem*> l_selected = mp_ui->roomList->selectedItems();
    if (l_selected.isEmpty() || gp_server == nullptr)
        return;
    gp_server->EnterRoom(l_selected.first()->text(QRoomListItemWidget::ColumnName), false);
}

void RoomsForm::OnRoomTabClosed(int i_index)
{
    // Deleting the page also removes its tab. A wall page clears its own store record in its
    // destructor, so OpenWall can make a new one afterwards.
    delete mp_ui->roomsTabControl->widget(i_index);
}

void RoomsForm::OpenChatLog(ItemPtr i_room)
{
    // Null when no log of this room is open. An open one is reused, so a second request only
    // brings its tab forward.
    ChatLogForm* lp_viewer = i_room["chat_log_form"].AsPtr<ChatLogForm>();
    if (lp_viewer == nullptr) {
        lp_viewer = new ChatLogForm(ChatLogFile::PathFor(ChatLogFile::Kind::Room, i_room.AsString()), this);
        // A room's chat, wall and log side by side: the 16-pixel icons alone do not tell them apart.
        AddRoomTab(lp_viewer, kNoteIcon, QStringLiteral("%1 \u2014 log").arg(i_room.AsString()));
        i_room += d["chat_log_form"]->GetItem(Value(lp_viewer));
    }
    FocusWidgetAndParents(lp_viewer);
}

void RoomsForm::OpenWall(ItemPtr i_room)
{
    RoomWallForm* lp_wall = i_room["room_wall_form"].AsPtr<RoomWallForm>();
    if (lp_wall == nullptr) {
        lp_wall = new RoomWallForm(i_room.AsString(), this);
        AddRoomTab(lp_wall, kWallIcon, QStringLiteral("%1 \u2014 wall").arg(i_room.AsString()));
        // Recorded so that the next call finds this wall; the wall's destructor takes the record
        // out again.
        i_room += d["room_wall_form"]->GetItem(Value(lp_wall));
    }
    FocusWidgetAndParents(lp_wall);
}

void RoomsForm::GiveUpMembership(ItemPtr i_room)
{
    // An owner is turned away here and has GiveUpOwnership instead.
    if (!i_room.IsConnected("is_member") || i_room.IsConnected("is_owner"))
        return;
    if (!UserPrompt::Question(nullptr, QStringLiteral("Give up membership?"),
                              QStringLiteral("Are you sure you want to give up your membership to the %1 private room?")
                                  .arg(i_room.AsString()),
                              false))
        return;
    // The row is left alone; it goes through OnLosingRoomRole when the store drops the membership.
    if (gp_server != nullptr)
        gp_server->GiveUpPrivateRoomMembership(i_room.AsString());
}

void RoomsForm::GiveUpOwnership(ItemPtr i_room)
{
    if (!i_room.IsConnected("is_owner"))
        return;
    if (!UserPrompt::Question(nullptr, QStringLiteral("Give up ownership?"),
                              QStringLiteral("Are you SURE you want to give up your ownership of the %1 private room?")
                                  .arg(i_room.AsString()),
                              false))
        return;
    // A second question, since this gives up the whole room and not just a place in it.
    if (!UserPrompt::Question(nullptr, QStringLiteral("REALLY?"), QStringLiteral("REALLY?"), false))
        return;
    if (gp_server != nullptr) {
        // Two separate requests: one ends the ownership, the other leaves the chat.
        gp_server->GiveUpPrivateRoom(i_room.AsString());
        gp_server->LeaveRoom(i_room.AsString());
    }
}

void RoomsForm::OnToolBarActionTriggered(QWidget*, QString i_action)
{
    if (i_action == QLatin1String("create_room")) {
        // The new dialog is not kept here; the next line relies on its constructor having set
        // createRoomDialog.
        if (createRoomDialog == nullptr)
            new CreateRoomDialog(this);
        createRoomDialog->show();
        return;
    }
    if (i_action == QLatin1String("refresh_room_list")) {
        if (gp_server != nullptr)
            gp_server->GetRoomList();
        return;
    }
    if (i_action == QLatin1String("enable_private_room_add")) {
        if (gp_server != nullptr)
            gp_server->EnablePrivateRoomAdd(!Settings::IsYes(SettingKey::EnablePrivateRoomAdd));
        return;
    }

    // Ids that are not listed stop here, before a room is looked up. The last else below takes
    // whatever is left as give_up_ownership, so an id added to this list without its own branch
    // would end up there.
    const char* const l_roomActions[] = {"toggle_room_autojoin", "toggle_room_activity_alert",
                                         "room_chat_log",        "room_wall",
                                         "give_up_membership",   "give_up_ownership"};
    if (std::find(std::begin(l_roomActions), std::end(l_roomActions), i_action) == std::end(l_roomActions) ||
        actionBar == nullptr)
        return;
    // Empty when no room is chosen, in which case there is nothing to act on.
    const QString l_name = actionBar->GetKey(QStringLiteral("room"));
    if (l_name.isEmpty())
        return;
    const ItemPtr l_room = d["room"]->GetItem(Value(l_name));
    if (i_action == QLatin1String("toggle_room_autojoin"))
        ToggleFlag(l_room, "room_autojoin");
    else if (i_action == QLatin1String("toggle_room_activity_alert"))
        ToggleFlag(l_room, "room_activity_alert");
    else if (i_action == QLatin1String("room_chat_log"))
        OpenChatLog(l_room);
    else if (i_action == QLatin1String("room_wall"))
        OpenWall(l_room);
    else if (i_action == QLatin1String("give_up_membership"))
        GiveUpMembership(l_room);
    else
        GiveUpOwnership(l_room);
}

void RoomsForm::OnConnected()
{
    // Each connection starts from "no", so the first click on the action after connecting asks the
    // server to enable invitations.
    Settings::Write(SettingKey::EnablePrivateRoomAdd, Value("no"));
}

void RoomsForm::OnPrivateRoomAddEnabled(bool i_enabled)
{
    Settings::WriteYesNo(SettingKey::EnablePrivateRoomAdd, i_enabled);
    // The text names what the next click will do, so it is the opposite of the state just
    // reported.
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(mp_ui->roomList, "enable_private_room_add",
                                       i_enabled ? "Reject Private Room Invitations"
                                                 : "Accept Private Room Invitations");
}
