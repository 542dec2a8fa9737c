#include "ui/chat/RoomForm.h"

#include "server/Server.h"
#include "store/base/GeneralFunctions.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/base/SliceBudget.h"
#include "store/graph/Item.h"
#include "store/Store.h"
#include "store/base/TimerManager.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/ColumnFit.h"
#include "toolkit/NameColumnFit.h"
#include "toolkit/EventToolBar.h"
#include "toolkit/IconCache.h"
#include "toolkit/SizeManager.h"
#include "toolkit/WidgetFocus.h"
#include "ui/chat/ChatClock.h"
#include "ui/chat/ChatLine.h"
#include "ui/chat/ChatLogFile.h"
#include "ui/chat/ChatUserHooks.h"
#include "ui/chat/ChatsForm.h"
#include "ui/chat/ChatLogForm.h"
#include "ui/chat/QRoomUserListItemWidget.h"
#include "ui_RoomForm.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QMenu>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionHeader>

#include <algorithm>

namespace {

const char kNoteIcon[] = ":/icons/note_icon";
constexpr int kBlankColumnWidth = 20;
constexpr char kSplitterSizes[] = "room_splitter";
// The most of the tab the user list takes by default, in percent: beside the room list's pane the
// chat keeps at least half of the rooms page.
constexpr int kListShareOfTab = 36;
constexpr int kLeastNameWidth = 70;

using Column = QRoomUserListItemWidget::Column;

// The width the column's title needs, with room for the sort arrow only when the list is sorted by it:
// an icon column blank on every row needs no more, and leaves the rest to the names.
int TitleWidth(const QTreeWidget* ip_list, int i_column, bool i_sorted)
{
    QStyleOptionHeader l_option;
    l_option.initFrom(ip_list->header());
    l_option.text = ip_list->headerItem()->text(i_column);
    l_option.icon = ip_list->headerItem()->icon(i_column);
    if (i_sorted)
        l_option.sortIndicator = QStyleOptionHeader::SortDown;
    return ip_list->header()
        ->style()
        ->sizeFromContents(QStyle::CT_HeaderSection, &l_option, QSize(), ip_list->header())
        .width();
}

// The designed widths of the user list's columns, with what each shows.
const QVector<ColumnFit::Column> kUserListColumns{
    {kBlankColumnWidth, ColumnFit::Content::Text},
    {25, ColumnFit::Content::Icon},
    {90, ColumnFit::Content::UserName, {}, true},
    {25, ColumnFit::Content::Icon},
    {50, ColumnFit::Content::Count},
    {40, ColumnFit::Content::Speed},
};

}

RoomForm::RoomForm(QString i_room, QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui_RoomForm)
    , m_roomName(i_room)
    , m_sliceNanoseconds(SliceBudget::kSliceNanoseconds)
{
    mp_ui->setupUi(this);
    // A room just joined shows nobody's words yet: the empty view says what will come there.
    mp_ui->chatView->setPlaceholderText(
        QStringLiteral("You are in %1. Nothing has been said since you joined: what its users say appears here, "
                       "and what you type in the line below goes to everyone in the room.")
            .arg(m_roomName));
    QTreeWidget* lp_list = mp_ui->userList;
    lp_list->sortByColumn(Column::ColumnName, Qt::AscendingOrder);
    lp_list->headerItem()->setIcon(Column::ColumnNote, IconCache::Icon(kNoteIcon));
    // A title of an icon alone: its tooltip says what the column holds and how to fill it.
    lp_list->headerItem()->setToolTip(Column::ColumnNote,
                                      QStringLiteral("Your notes about users: right-click a user, Add user note"));
    ColumnFit::SetDefaultWidths(lp_list, kUserListColumns);
    // The flag goes before the name: two narrow columns without a title take no width of their own.
    lp_list->setColumnHidden(Column::ColumnBlank, true);
    lp_list->setColumnHidden(Column::ColumnFlag, true);
    for (int l_column : {int(Column::ColumnNote), int(Column::ColumnFiles), int(Column::ColumnSpeed)})
        m_blankable.append({l_column, lp_list->columnWidth(l_column),
                            qMin(lp_list->columnWidth(l_column), TitleWidth(lp_list, l_column, false)),
                            ColumnFit::Width(lp_list, l_column, {0, ColumnFit::Content::Text}),
                            lp_list->columnWidth(l_column)});
    connect(lp_list->header(), &QHeaderView::sortIndicatorChanged, this, &RoomForm::RequestBlankColumnsFit);
    // The header's least section would keep a blank icon column wider than its icon.
    for (const BlankableColumn& l_blankable : qAsConst(m_blankable))
        lp_list->header()->setMinimumSectionSize(qMin(lp_list->header()->minimumSectionSize(), l_blankable.m_title));
    m_listPaneWidth = ColumnFit::PaneWidth(lp_list);
    // The counts whole beside a short name.
    m_leastListPaneWidth =
        m_listPaneWidth - lp_list->columnWidth(Column::ColumnName) + ColumnFit::Scaled(lp_list, kLeastNameWidth);
    // A narrow pane cuts the user's name, with the whole name as a tooltip, never a count, and does
    // not scroll sideways.
    // A user name is read from its start: "lobby_…0000" tells less than "lobby_visitor_…".
    ColumnFit::SetNameColumns(lp_list, Column::ColumnName, {Column::ColumnName}, {}, std::numeric_limits<int>::max(),
                              Qt::ElideRight);
    mp_ui->splitter->setStretchFactor(0, 1);
    mp_ui->splitter->setStretchFactor(1, 0);
    connect(mp_ui->splitter, &QSplitter::splitterMoved, this, [this] { m_splitterMoved = true; });

    m_room = d["room"]->GetItem(Value(m_roomName));
    RegisterPatterns();
    if (gp_server != nullptr) {
        connect(gp_server, &Server::RoomChat, this, &RoomForm::OnRoomChat);
        connect(gp_server, &Server::Connected, this, &RoomForm::OnConnected);
        connect(gp_server, &Server::Disconnected, this, &RoomForm::OnDisconnected);
    }

    if (actionBar != nullptr) {
        actionBar->RegisterWidget(this, "room");
        actionBar->AddWidgetKey(this, "room", m_roomName);
        actionBar->SetWidgetActionText(this, "toggle_room_autojoin",
                                       m_room.IsConnected("room_autojoin") ? "Auto-Join [on]" : "Auto-Join [off]");
        actionBar->SetWidgetActionText(this, "toggle_room_activity_alert",
                                       m_room.IsConnected("room_activity_alert") ? "Activity Alert [on]"
                                                                                 : "Activity Alert [off]");
    }
    ShowRoleActions();

    m_lastChatTime = ChatClock::Now();
    if (timerManager != nullptr)
        connect(timerManager->everyHalfMinute(), &QTimer::timeout, this, &RoomForm::CheckChatInactivity);
}

RoomForm::~RoomForm()
{
    // Clearing the room's flag below must not reach this half-destroyed tab.
    RemoveDataHandlers();
    if (!m_leftRoom) {
        if (gp_server != nullptr && gp_server->IsConnected()) {
            gp_server->LeaveRoom(m_roomName);
        } else if (m_room.IsConnected("in_room")) {
            // No leave reply will come: clear the flag here, so that the room can be joined again.
            m_room -= d["in_room"]->GetGlobalNullItem();
            m_room.Disconnect("user");
        }
    }
    // Rows made and not yet in the list; those in it go with the list.
    qDeleteAll(m_pendingRows);
    delete mp_ui;
}

void RoomForm::RegisterPatterns()
{
    using Handler = void (RoomForm::*)(ItemPtr);
    const auto l_watch = [this](PathNode* ip_root, Handler ip_handler) {
        d.AddPathEventHandler(ip_root, new EventHandler<RoomForm, ItemPtr>(this, ip_handler));
    };
    const auto l_userLinked = [](const char* ip_type, PathNodeRelation i_relation) {
        PathNode* lp_root = new PathNode(&d, "user");
        new PathNode(lp_root, ip_type, i_relation);
        return lp_root;
    };

    PathNode* lp_added = new PathNode(&d, "user");
    new PathNode(lp_added, m_room, ConnectedTrigger);
    for (const char* lp_statistic : {"average_download_speed", "shared_file_count", "country_code"})
        new PathNode(lp_added, lp_statistic, ConnectedTrigger);
    l_watch(lp_added, &RoomForm::OnUserAdded);

    PathNode* lp_removed = new PathNode(&d, "user");
    new PathNode(lp_removed, m_room, NotConnectedExclusiveTrigger);
    l_watch(lp_removed, &RoomForm::OnUserRemoved);

    PathNode* lp_operator = new PathNode(&d, "user");
    new PathNode(new PathNode(lp_operator, "room_operators", ConnectedTrigger), m_room, ConnectedTrigger);
    l_watch(lp_operator, &RoomForm::OnOperatorAdded);
    PathNode* lp_notOperator = new PathNode(&d, "user");
    new PathNode(new PathNode(lp_notOperator, "room_operators", NotConnectedExclusiveTrigger), m_room,
                 ConnectedTrigger);
    l_watch(lp_notOperator, &RoomForm::OnOperatorRemoved);

    // Statistics that change or go while the user has a row.
    for (const char* lp_statistic : {"average_download_speed", "shared_file_count", "country_code"}) {
        for (PathNodeRelation l_relation : {ConnectedExclusiveTrigger, NotConnectedExclusiveTrigger}) {
            PathNode* lp_root = new PathNode(&d, "user");
            new PathNode(lp_root, m_room, ConnectedCondition);
            new PathNode(lp_root, lp_statistic, l_relation);
            l_watch(lp_root, &RoomForm::OnUserStatisticsChanged);
        }
    }

    const auto l_roomFlag = [this, &l_watch](const char* ip_flag, PathNodeRelation i_relation, Handler ip_handler) {
        PathNode* lp_root = new PathNode(m_room);
        new PathNode(lp_root, ip_flag, i_relation);
        l_watch(lp_root, ip_handler);
    };
    l_roomFlag("in_room", NotConnectedExclusiveTrigger, &RoomForm::OnLeftRoom);
    l_roomFlag("room_autojoin", ConnectedExclusiveTrigger, &RoomForm::OnRoomAutojoinOn);
    l_roomFlag("room_autojoin", NotConnectedExclusiveTrigger, &RoomForm::OnRoomAutojoinOff);
    l_roomFlag("room_activity_alert", ConnectedExclusiveTrigger, &RoomForm::OnRoomActivityAlertOn);
    l_roomFlag("room_activity_alert", NotConnectedExclusiveTrigger, &RoomForm::OnRoomActivityAlertOff);
    // The room list and the membership messages may name our roles before or after the join reply
    // that made this tab, and may change them while it is open.
    for (const char* lp_role : {"is_member", "is_owner", "is_operator"}) {
        l_roomFlag(lp_role, ConnectedExclusiveTrigger, &RoomForm::OnRoomRoleChanged);
        l_roomFlag(lp_role, NotConnectedExclusiveTrigger, &RoomForm::OnRoomRoleChanged);
    }
    l_roomFlag("is_member", NotConnectedExclusiveTrigger, &RoomForm::OnMembershipLost);

    l_watch(l_userLinked("user_note", ConnectedExclusiveTrigger), &RoomForm::OnUserNoteChanged);
    l_watch(l_userLinked("user_note", NotConnectedExclusiveTrigger), &RoomForm::OnUserNoteRemoved);
}

void RoomForm::ShowRoleActions()
{
    if (actionBar == nullptr)
        return;
    const bool l_owner = m_room.IsConnected("is_owner");
    // An owner gives up the room, never a mere membership of it.
    actionBar->SetWidgetActionHidden(this, "give_up_membership", !m_room.IsConnected("is_member") || l_owner);
    actionBar->SetWidgetActionHidden(this, "give_up_ownership", !l_owner);
}

void RoomForm::OnRoomRoleChanged(ItemPtr)
{
    ShowRoleActions();
    const ItemPtr l_me = d["user"]->HasItem(Value(Settings::Read(SettingKey::Username)));
    if (QRoomUserListItemWidget* lp_row = l_me.IsNull() ? nullptr : RowOf(l_me))
        MarkRole(lp_row, l_me);
}

void RoomForm::OnMembershipLost(ItemPtr)
{
    AddStatusMessage(QStringLiteral("You are no longer a member of this private room."));
}

void RoomForm::MarkRole(QRoomUserListItemWidget* ip_row, ItemPtr i_user)
{
    bool l_owner = d.GetItem(i_user, m_room, "room_owner").IsNotNull();
    bool l_operator = d.GetItem(i_user, m_room, "room_operators").IsNotNull();
    // The server names our own roles in a room by flags on it, not always in its operator list.
    const bool l_ourRole = m_room.IsConnected("is_owner") || m_room.IsConnected("is_operator");
    if (l_ourRole && i_user.AsString() == Settings::Read(SettingKey::Username)) {
        l_owner = l_owner || m_room.IsConnected("is_owner");
        l_operator = l_operator || m_room.IsConnected("is_operator");
    }
    QFont l_font = ip_row->font(Column::ColumnName);
    if (l_font.bold() == (l_owner || l_operator) && l_font.underline() == l_owner)
        return;
    l_font.setBold(l_owner || l_operator);
    l_font.setUnderline(l_owner);
    ip_row->setFont(Column::ColumnName, l_font);
}

void RoomForm::Init()
{
    // The default width, before any the user chose is restored.
    mp_ui->userList->setColumnWidth(Column::ColumnBlank, ColumnFit::Scaled(mp_ui->userList, kBlankColumnWidth));
    if (sizeManager != nullptr) {
        sizeManager->RegisterSplitter(QString::fromLatin1(kSplitterSizes), mp_ui->splitter);
        sizeManager->RegisterTreeWidget("room_user_list", mp_ui->userList, ColumnFit::DesignedWidths(kUserListColumns));
    }
    RegisterWidgetForTabFocus(mp_ui->chatEdit, 1);
    FitSplitter();
}

void RoomForm::resizeEvent(QResizeEvent* ip_event)
{
    QWidget::resizeEvent(ip_event);
    FitSplitter();
}

void RoomForm::FitSplitter()
{
    if (m_splitterMoved ||
        (sizeManager != nullptr && sizeManager->IsSplitterRecorded(QString::fromLatin1(kSplitterSizes))))
        return;
    QSplitter* lp_splitter = mp_ui->splitter;
    const int l_panes = lp_splitter->width() - lp_splitter->handleWidth();
    if (l_panes <= 0)
        return;
    // As wide as its columns with the longest name whole, where the chat's share leaves that room.
    const QTreeWidget* const lp_list = mp_ui->userList;
    const int l_whole = ColumnFit::PaneWidth(lp_list) - lp_list->columnWidth(Column::ColumnName) + m_namesNeed;
    const int l_list =
        qMin(qMax(m_listPaneWidth, l_whole), qMax(l_panes * kListShareOfTab / 100, m_leastListPaneWidth));
    if (lp_splitter->sizes().value(1) != l_list)
        lp_splitter->setSizes({l_panes - l_list, l_list});
}

QRoomUserListItemWidget* RoomForm::RowOf(ItemPtr i_user) const
{
    return m_rows.value(i_user.GetItem()).mp_row;
}

void RoomForm::SetFillSlice(qint64 i_nanoseconds, int i_rowsBeforeTiming)
{
    m_sliceNanoseconds = i_nanoseconds;
    m_rowsBeforeTiming = i_rowsBeforeTiming;
}

void RoomForm::FillStatistics(QRoomUserListItemWidget* ip_row, ItemPtr i_user)
{
    const QString l_country = i_user["country_code"].AsString();
    ip_row->SetStatistics(l_country, IconCache::Flag(l_country), i_user["shared_file_count"].AsInt(),
                          i_user["average_download_speed"].AsInt());
}

QRoomUserListItemWidget* RoomForm::MakeRow(ItemPtr i_user)
{
    QRoomUserListItemWidget* lp_row = new QRoomUserListItemWidget(nullptr);
    lp_row->SetName(i_user.AsString());
    MarkRole(lp_row, i_user);
    FillStatistics(lp_row, i_user);
    lp_row->SetNote(i_user.IsConnected("user_note"));
    return lp_row;
}

void RoomForm::WriteUserCount()
{
    // Counted in place: a copy of the member set per row would make a large join quadratic.
    const qint64 l_count = static_cast<qint64>(m_room.GetItem()->ConnectedCount(d["user"]));
    const Value l_value(l_count);
    // The count item is shared by every room of that count: the room is moved to the item of its
    // new count, and only when the count has changed.
    if (m_room["user_count"].IsNotNull() && m_room["user_count"].GetValue() == l_value)
        return;
    m_room += d["user_count"]->GetItem(l_value);
}

void RoomForm::RequestFill()
{
    if (m_fillPosted)
        return;
    m_fillPosted = true;
    QMetaObject::invokeMethod(this, &RoomForm::FillSlice, Qt::QueuedConnection);
}

void RoomForm::FillSlice()
{
    m_fillPosted = false;
    SliceBudget l_budget(m_sliceNanoseconds, m_rowsBeforeTiming);
    while (m_nextUserWaiting < m_usersWaiting.size()) {
        const auto l_entry = m_rows.find(m_usersWaiting[m_nextUserWaiting++]);
        // Gone again, or already given his row by an earlier entry.
        if (l_entry == m_rows.end() || l_entry->mp_row != nullptr)
            continue;
        l_entry->mp_row = MakeRow(l_entry->m_user);
        m_pendingRows.push_back(l_entry->mp_row);
        if (!l_budget.Spend())
            break;
    }
    // A slice that spent its time leaves the insertion to the next turn.
    if (m_nextUserWaiting < m_usersWaiting.size() || l_budget.IsSpent()) {
        RequestFill();
        return;
    }
    m_usersWaiting.clear();
    m_nextUserWaiting = 0;
    InsertRows();
}

void RoomForm::InsertRows()
{
    QTreeWidget* const lp_list = mp_ui->userList;
    // Rows of users who left before their rows reached the list go without ever being shown.
    if (!m_doomedRows.empty() && !m_pendingRows.empty()) {
        const auto l_doomed =
            std::remove_if(m_pendingRows.begin(), m_pendingRows.end(), [this](QTreeWidgetItem* ip_row) {
                if (!m_doomedRows.remove(ip_row))
                    return false;
                delete ip_row;
                return true;
            });
        m_pendingRows.erase(l_doomed, m_pendingRows.end());
    }
    const size_t l_changes = m_pendingRows.size() + m_doomedRows.size();
    if (l_changes > kRowsInsertedOneByOne) {
        // A join reply or a reconnection: the rows go in with one call and one sort, instead of a
        // search and an insertion into a long list for each of them.
        QList<QTreeWidgetItem*> l_rows;
        l_rows.reserve(lp_list->topLevelItemCount() + static_cast<int>(m_pendingRows.size()));
        if (!m_doomedRows.empty()) {
            for (QTreeWidgetItem* lp_row : lp_list->invisibleRootItem()->takeChildren()) {
                if (m_doomedRows.contains(lp_row))
                    delete lp_row;
                else
                    l_rows.append(lp_row);
            }
        }
        for (QRoomUserListItemWidget* lp_row : m_pendingRows)
            l_rows.append(lp_row);
        lp_list->setSortingEnabled(false);
        lp_list->addTopLevelItems(l_rows);
        lp_list->setSortingEnabled(true);
    } else {
        qDeleteAll(m_doomedRows);
        for (QRoomUserListItemWidget* lp_row : m_pendingRows)
            lp_list->addTopLevelItem(lp_row);
    }
    m_pendingRows.clear();
    m_doomedRows.clear();
    if (l_changes > 0) {
        WriteUserCount();
        // At once, so that the new rows are first drawn with the widths they leave.
        FitBlankColumns();
    }
}

void RoomForm::RequestBlankColumnsFit()
{
    if (m_blankFitPosted)
        return;
    m_blankFitPosted = true;
    // Once per turn: a join reply changes thousands of rows at once.
    QMetaObject::invokeMethod(this, &RoomForm::FitBlankColumns, Qt::QueuedConnection);
}

void RoomForm::FitBlankColumns()
{
    m_blankFitPosted = false;
    QTreeWidget* const lp_list = mp_ui->userList;
    // The counts and speeds are as wide as the widest shown, not as the widest there could be, and
    // the names beside them keep the rest; a row's widest text is that of its largest value.
    bool l_noted = false;
    const QRoomUserListItemWidget* lp_mostFiles = nullptr;
    const QRoomUserListItemWidget* lp_fastest = nullptr;
    const QRoomUserListItemWidget* lp_longestName = nullptr;
    const int l_rows = lp_list->topLevelItemCount();
    for (int l_row = 0; l_row < l_rows; ++l_row) {
        const auto* lp_row = static_cast<const QRoomUserListItemWidget*>(lp_list->topLevelItem(l_row));
        l_noted = l_noted || lp_row->HasNote();
        if (lp_mostFiles == nullptr || lp_row->Files() > lp_mostFiles->Files())
            lp_mostFiles = lp_row;
        if (lp_row->Speed() != 0 && (lp_fastest == nullptr || lp_row->Speed() > lp_fastest->Speed()))
            lp_fastest = lp_row;
        if (lp_longestName == nullptr || lp_row->Name().size() > lp_longestName->Name().size())
            lp_longestName = lp_row;
    }
    const auto Need = [lp_list](const QRoomUserListItemWidget* ip_row, int i_column) {
        return ColumnFit::Width(lp_list, i_column, {0, ColumnFit::Content::Text, {ip_row->text(i_column)}});
    };
    QHeaderView* const lp_header = lp_list->header();
    const bool l_wasFitting = NameColumnFit::IsFitting(lp_header);
    NameColumnFit::SetFitting(lp_header, true);
    for (BlankableColumn& r_blankable : m_blankable) {
        const bool l_sorted = lp_header->sortIndicatorSection() == r_blankable.m_column;
        const int l_title = l_sorted ? r_blankable.m_sortedTitle : r_blankable.m_title;
        int l_width = r_blankable.m_fitted;
        if (l_rows > 0) {
            if (r_blankable.m_column == Column::ColumnNote)
                l_width = l_noted ? r_blankable.m_fitted : l_title;
            else if (r_blankable.m_column == Column::ColumnFiles)
                l_width = qMax(l_title, qMin(Need(lp_mostFiles, Column::ColumnFiles), r_blankable.m_fitted));
            else
                l_width = lp_fastest == nullptr
                              ? l_title
                              : qMax(l_title, qMin(Need(lp_fastest, Column::ColumnSpeed), r_blankable.m_fitted));
        }
        const int l_now = lp_list->columnWidth(r_blankable.m_column);
        // A width of ours is refitted; one the user chose stays.
        if (l_now != l_width && (l_now == r_blankable.m_given || l_now == r_blankable.m_fitted ||
                                 l_now == r_blankable.m_title || l_now == r_blankable.m_sortedTitle)) {
            lp_list->setColumnWidth(r_blankable.m_column, l_width);
            r_blankable.m_given = l_width;
        }
    }
    NameColumnFit::SetFitting(lp_header, l_wasFitting);
    m_namesNeed = lp_longestName == nullptr
                      ? 0
                      : ColumnFit::Width(lp_list, Column::ColumnName,
                                         {0, ColumnFit::Content::Text, {lp_longestName->Name()}, true});
    FitSplitter();
}

void RoomForm::OnUserAdded(ItemPtr i_user)
{
    const Item* const lp_user = i_user.GetItem();
    if (m_rows.contains(lp_user))
        return;
    // Only noted here: a join reply brings thousands of users in one turn, and their rows are made
    // in the turns after it.
    m_rows.insert(lp_user, UserRow{i_user, nullptr});
    m_usersWaiting.push_back(lp_user);
    RequestFill();
}

void RoomForm::OnUserRemoved(ItemPtr i_user)
{
    const auto l_entry = m_rows.find(i_user.GetItem());
    if (l_entry == m_rows.end())
        return;
    // A user still waiting for his row is passed over when his turn comes; a made row is taken out
    // with the others that leave before the next insertion.
    if (l_entry->mp_row != nullptr)
        m_doomedRows.insert(l_entry->mp_row);
    m_rows.erase(l_entry);
    RequestFill();
}

void RoomForm::OnUserStatisticsChanged(ItemPtr i_user)
{
    if (QRoomUserListItemWidget* lp_row = RowOf(i_user)) {
        FillStatistics(lp_row, i_user);
        RequestBlankColumnsFit();
    }
}

void RoomForm::OnOperatorAdded(ItemPtr i_user)
{
    QRoomUserListItemWidget* lp_row = RowOf(i_user);
    if (lp_row == nullptr)
        return;
    QFont l_font = lp_row->font(Column::ColumnName);
    l_font.setBold(true);
    lp_row->setFont(Column::ColumnName, l_font);
}

void RoomForm::OnOperatorRemoved(ItemPtr i_user)
{
    QRoomUserListItemWidget* lp_row = RowOf(i_user);
    if (lp_row == nullptr)
        return;
    QFont l_font = lp_row->font(Column::ColumnName);
    l_font.setBold(false);
    lp_row->setFont(Column::ColumnName, l_font);
}

void RoomForm::OnLeftRoom(ItemPtr)
{
    m_leftRoom = true;
    delete this;
}

void RoomForm::OnRoomAutojoinOn(ItemPtr)
{
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(this, "toggle_room_autojoin", "Auto-Join [on]");
}

void RoomForm::OnRoomAutojoinOff(ItemPtr)
{
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(this, "toggle_room_autojoin", "Auto-Join [off]");
}

void RoomForm::OnRoomActivityAlertOn(ItemPtr)
{
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(this, "toggle_room_activity_alert", "Activity Alert [on]");
}

void RoomForm::OnRoomActivityAlertOff(ItemPtr)
{
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(this, "toggle_room_activity_alert", "Activity Alert [off]");
}

void RoomForm::OnUserNoteChanged(ItemPtr i_user)
{
    if (QRoomUserListItemWidget* lp_row = RowOf(i_user)) {
        lp_row->SetNote(true);
        RequestBlankColumnsFit();
    }
}

void RoomForm::OnUserNoteRemoved(ItemPtr i_user)
{
    if (QRoomUserListItemWidget* lp_row = RowOf(i_user)) {
        lp_row->SetNote(false);
        RequestBlankColumnsFit();
    }
}

void RoomForm::AddStatusMessage(QString i_text)
{
    ChatLine::Append(mp_ui->chatView, ChatLine::StatusLine(i_text));
}

void RoomForm::LogChat(QString i_line)
{
    if (!Settings::IsYes(SettingKey::LogRoomChat))
        return;
    ChatLogFile::AppendOrTell(ChatLogFile::Kind::Room, m_roomName, i_line);
    if (d.HasType("chat_log_form") == nullptr)
        return;
    if (ChatLogForm* lp_viewer = m_room["chat_log_form"].AsPtr<ChatLogForm>())
        lp_viewer->AddLine(i_line);
}

void RoomForm::OnRoomChat(QString i_room, QString i_user, QString i_chat)
{
    if (i_room != m_roomName)
        return;
    const QString l_chat = i_chat.trimmed();
    if (!ChatLine::ShowChat(
            mp_ui->chatView, [this](const QString& i_line) { LogChat(i_line); }, m_chatActive, m_lastChatTime, i_user,
            l_chat))
        return;

    // The user's own lines, relayed back by the server, are no news to him.
    if (eventToolBar != nullptr && m_room.IsConnected("room_activity_alert") &&
        i_user != Settings::Read(SettingKey::Username))
        eventToolBar->AddEvent(m_roomName, QStringLiteral(":/icons/room_icon"), mp_ui->chatEdit, QString(),
                               QStringLiteral("room_chat"), false);
}

void RoomForm::OnUserItemClicked(QTreeWidgetItem* ip_item, int i_column)
{
    if (ip_item == nullptr || i_column != Column::ColumnNote)
        return;
    const QString l_name = ip_item->text(Column::ColumnName);
    if (d["user"]->GetItem(Value(l_name)).IsConnected("user_note"))
        chatUserHooks.ShowUserNote(l_name);
}

void RoomForm::OnEnterPressed()
{
    const QString l_text = mp_ui->chatEdit->text();
    if (l_text.isEmpty())
        return;
    if (gp_server == nullptr || !gp_server->IsConnected()) {
        // The line would be dropped unsent: keep it for when the connection is back.
        AddStatusMessage(QStringLiteral("Not connected to the server; the line was not sent."));
        return;
    }
    gp_server->SendRoomChat(m_roomName, l_text);
    mp_ui->chatEdit->clear();
}

void RoomForm::OnConnected()
{
    AddStatusMessage(QStringLiteral("Reconnected at %1.").arg(ChatLine::ShortTime(ChatClock::Now())));
    if (gp_server != nullptr)
        gp_server->EnterRoom(m_roomName, false);
}

void RoomForm::OnDisconnected()
{
    AddStatusMessage(QStringLiteral("Disconnected at %1.").arg(ChatLine::ShortTime(ChatClock::Now())));
}

void RoomForm::OnUserListContextMenuRequested(QPoint i_point)
{
    QTreeWidgetItem* lp_item = mp_ui->userList->itemAt(i_point);
    if (lp_item == nullptr)
        return;
    QMenu l_menu;
    chatUserHooks.FillUserMenu(&l_menu, lp_item->text(Column::ColumnName));
    if (!l_menu.isEmpty())
        l_menu.exec(mp_ui->userList->viewport()->mapToGlobal(i_point));
}

void RoomForm::CheckChatInactivity()
{
    ChatLine::EndQuietChat(mp_ui->chatView, m_chatActive, m_lastChatTime);
}

void RoomForm::OnURLClicked(QUrl i_url)
{
    if (ChatLine::IsOpenableLink(i_url))
        QDesktopServices::openUrl(i_url);
    mp_ui->chatEdit->setFocus();
}

void RoomForm::OnUserItemDoubleClicked(QTreeWidgetItem* ip_item, int)
{
    if (ip_item != nullptr && chatsForm != nullptr)
        chatsForm->OpenChatForm(ip_item->text(Column::ColumnName));
}
