#include <QtTest>
#include <QStyleOptionHeader>

#include "server/Server.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/CutNames.h"
#include "tests/support/NameOrderCases.h"
#include "tests/support/ServerHandling.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WidgetTesting.h"
#include "tests/ui/chat/ChatTesting.h"
#include "toolkit/ColumnFit.h"
#include "toolkit/UserPrompt.h"
#include "ui/chat/CreateRoomDialog.h"
#include "ui/chat/QRoomListItemWidget.h"
#include "toolkit/MiddleElideDelegate.h"
#include "ui/chat/QRoomUserListItemWidget.h"
#include "ui/chat/RoomForm.h"
#include "ui/chat/RoomWallForm.h"
#include "ui/chat/RoomsForm.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>

using namespace ServerBytes;

// The rooms page: the room list and its order, room tabs opened by the
// server's confirmation and closed by the user, the users of a room, the walls
// and the Create Room dialog.
class TestRooms final : public QObject
{
    Q_OBJECT

    ChatTesting::Fixture m_fixture;

    RoomsForm* Rooms() { return m_fixture.mp_rooms.get(); }
    QTreeWidget* RoomList() { return ChatTesting::Child<QTreeWidget>(Rooms(), "roomList"); }
    QTabWidget* Tabs() { return ChatTesting::Child<QTabWidget>(Rooms(), "roomsTabControl"); }
    static ItemPtr Room(const QString& i_name) { return d["room"]->GetItem(Value(i_name)); }
    static ItemPtr User(const QString& i_name) { return d["user"]->GetItem(Value(i_name)); }
    static void Flag(ItemPtr i_item, const char* ip_flag, bool i_on)
    {
        if (i_on)
            i_item += d[ip_flag]->GetGlobalNullItem();
        else
            i_item -= d[ip_flag]->GetGlobalNullItem();
    }
    QStringList RoomNames()
    {
        QStringList l_names;
        for (int l_row = 0; l_row < RoomList()->topLevelItemCount(); ++l_row)
            l_names << RoomList()->topLevelItem(l_row)->text(0);
        return l_names;
    }
    QTreeWidgetItem* RoomRow(const QString& i_name)
    {
        const QList<QTreeWidgetItem*> l_rows = RoomList()->findItems(i_name, Qt::MatchExactly, 0);
        return l_rows.isEmpty() ? nullptr : l_rows.first();
    }
    RoomForm* TabOf(const QString& i_room)
    {
        for (int l_index = 0; l_index < Tabs()->count(); ++l_index)
            if (RoomForm* lp_tab = qobject_cast<RoomForm*>(Tabs()->widget(l_index)))
                if (lp_tab->RoomName() == i_room)
                    return lp_tab;
        return nullptr;
    }
    // The rows of a turn reach the list when the turn is over.
    static void FinishTurn() { QCoreApplication::sendPostedEvents(); }
    static QStringList UserNames(RoomForm* ip_tab)
    {
        FinishTurn();
        QTreeWidget* lp_list = ChatTesting::Child<QTreeWidget>(ip_tab, "userList");
        QStringList l_names;
        for (int l_row = 0; l_row < lp_list->topLevelItemCount(); ++l_row)
            l_names << lp_list->topLevelItem(l_row)->text(QRoomUserListItemWidget::ColumnName);
        return l_names;
    }
    // A user as the join reply writes him: connected to the room, then his statistics.
    static void Join(ItemPtr i_room, const QString& i_user, int i_files, int i_speed, const QString& i_country)
    {
        const ItemPtr l_user = User(i_user);
        i_room += l_user;
        l_user += d["average_download_speed"]->GetItem(Value(i_speed));
        l_user += d["shared_file_count"]->GetItem(Value(i_files));
        l_user += d["country_code"]->GetItem(Value(i_country));
    }
    void CloseTabs()
    {
        while (Tabs()->count() > 0)
            Rooms()->OnRoomTabClosed(0);
    }

private slots:
    void initTestCase()
    {
        CutNames::UseDesktopFont();
        QVERIFY(m_fixture.SetUp());
        m_fixture.mp_actionBar->Init();
    }
    void init() { m_fixture.ResetSettings(); }
    void cleanup() { CloseTabs(); }
    void cleanupTestCase() { m_fixture.TearDown(); }

    void ListOrdersOwnedOperatedMemberThenPublic()
    {
        for (const char* lp_name : {"beta", "zeta", "alpha", "Mid", "Aardvark", "gamma"})
            Room(lp_name);
        Flag(Room("zeta"), "is_owner", true);
        Flag(Room("zeta"), "is_member", true);
        Flag(Room("gamma"), "is_operator", true);
        Flag(Room("gamma"), "is_member", true);
        Flag(Room("Mid"), "is_member", true);
        Flag(Room("alpha"), "is_member", true);
        const QStringList l_ours = {"zeta", "gamma", "alpha", "Mid"};
        QCOMPARE(RoomNames().mid(0, 4), l_ours);
        QVERIFY(RoomNames().indexOf("Aardvark") < RoomNames().indexOf("beta"));
        QVERIFY(RoomRow("zeta")->font(0).underline() && RoomRow("zeta")->font(0).bold());
        QVERIFY(RoomRow("alpha")->font(0).italic() && !RoomRow("alpha")->font(0).bold());

        RoomList()->sortItems(0, Qt::DescendingOrder);
        QStringList l_reversed = l_ours;
        std::reverse(l_reversed.begin(), l_reversed.end());
        QCOMPARE(RoomNames().mid(RoomNames().size() - 4), l_reversed);
        RoomList()->sortItems(0, Qt::AscendingOrder);

        // Losing membership while still owning keeps the underline, drops the italics.
        Flag(Room("zeta"), "is_member", false);
        QVERIFY(RoomRow("zeta")->font(0).underline());
        QVERIFY(!RoomRow("zeta")->font(0).italic());
        QVERIFY(!RoomRow("zeta")->font(0).bold());
        QCOMPARE(RoomNames().first(), QString("zeta"));
    }

    // Rooms of no role of ours, as people read names.
    void NamesAsPeopleReadThem_data() { NameOrderCases::AddRows(); }
    void NamesAsPeopleReadThem()
    {
        QFETCH(QStringList, arriving);
        QFETCH(QStringList, shown);
        for (const QString& l_name : arriving)
            Room(l_name);
        QStringList l_listed = RoomNames();
        l_listed.erase(std::remove_if(l_listed.begin(), l_listed.end(),
                                      [&arriving](const QString& i_name) { return !arriving.contains(i_name); }),
                       l_listed.end());
        QCOMPARE(l_listed, shown);
    }

    // A row whose name changes sorts by its new name: the key made for the old one is forgotten.
    void ARenamedRowSortsByItsNewName()
    {
        QTreeWidget l_list;
        for (const char* lp_name : {"b", "c", "d"})
            (new QRoomListItemWidget(&l_list))->setText(QRoomListItemWidget::ColumnName, lp_name);
        l_list.sortItems(QRoomListItemWidget::ColumnName, Qt::AscendingOrder);
        l_list.topLevelItem(2)->setText(QRoomListItemWidget::ColumnName, QStringLiteral("a"));
        l_list.sortItems(QRoomListItemWidget::ColumnName, Qt::AscendingOrder);
        QCOMPARE(l_list.topLevelItem(0)->text(QRoomListItemWidget::ColumnName), QStringLiteral("a"));
    }

    void UserCountsShowEmptyForZero()
    {
        Room("counted") += d["user_count"]->GetItem(Value("12"));
        QCOMPARE(RoomRow("counted")->text(1), QString("12"));
        Room("counted") += d["user_count"]->GetItem(Value("0"));
        QCOMPARE(RoomRow("counted")->text(1), QString());
    }

    void ConfirmedJoinOpensOneTabBehindTheCurrent()
    {
        Flag(Room("first"), "in_room", true);
        QCOMPARE(Tabs()->count(), 1);
        Flag(Room("a&b"), "in_room", true);
        Flag(Room("a&b"), "in_room", true);
        QCOMPARE(Tabs()->count(), 2);
        QCOMPARE(Tabs()->tabText(1), QString("a&&b"));
        QCOMPARE(Tabs()->currentIndex(), 0);
    }

    // A user name too long for its column is cut at its end, since it is read from its start.
    void LongUserNamesAreCutAtTheirEnd()
    {
        Flag(Room("lobby"), "in_room", true);
        RoomForm* lp_tab = TabOf("lobby");
        Join(Room("lobby"), QStringLiteral("lobby_visitor_from_far_away_0000"), 1, 1, QString());
        FinishTurn();
        QTreeWidget* lp_list = ChatTesting::Child<QTreeWidget>(lp_tab, "userList");
        QTRY_COMPARE_WITH_TIMEOUT(lp_list->topLevelItemCount(), 1, TestSupport::kSlowMachineWaitMs);
        auto* lp_delegate =
            qobject_cast<MiddleElideDelegate*>(lp_list->itemDelegateForColumn(QRoomUserListItemWidget::ColumnName));
        QVERIFY(lp_delegate != nullptr);
        QStyleOptionViewItem l_option;
        l_option.initFrom(lp_list);
        l_option.rect = QRect(0, 0, lp_list->fontMetrics().horizontalAdvance("lobby_visitor"), 20);
        const QString l_shown =
            lp_delegate->ShownText(l_option, lp_list->model()->index(0, QRoomUserListItemWidget::ColumnName));
        QVERIFY2(l_shown.startsWith("lobby_") && l_shown.endsWith(QChar(0x2026)), qPrintable(l_shown));
        Rooms()->OnRoomTabClosed(Tabs()->indexOf(TabOf("lobby")));
        Flag(Room("lobby"), "in_room", false);
    }

    // A room just joined, where nothing has been said yet, says what its chat view is for.
    void AFreshRoomSaysWhatItsChatIsFor()
    {
        Flag(Room("lobby"), "in_room", true);
        auto* const lp_view = ChatTesting::Child<QTextBrowser>(TabOf("lobby"), "chatView");
        QVERIFY(lp_view->document()->isEmpty());
        QVERIFY2(lp_view->placeholderText().contains("You are in lobby."), qPrintable(lp_view->placeholderText()));
        QVERIFY(lp_view->placeholderText().contains("goes to everyone in the room"));
        Rooms()->OnRoomTabClosed(Tabs()->indexOf(TabOf("lobby")));
        Flag(Room("lobby"), "in_room", false);
    }

    void ClosingATabSendsOneLeaveRequest()
    {
        QVERIFY(m_fixture.LogIn());
        Flag(Room("lobby"), "in_room", true);
        m_fixture.mp_testServer->ClearFrames();
        Rooms()->OnRoomTabClosed(Tabs()->indexOf(TabOf("lobby")));
        QCOMPARE(Tabs()->count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.mp_testServer->FramesWithCode(15).size(), 1,
                                  TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_fixture.mp_testServer->FramesWithCode(15).at(0).payload, String("lobby"));
        // The flag goes with the server's leave reply.
        QVERIFY(Room("lobby").IsConnected("in_room"));
        Flag(Room("lobby"), "in_room", false);
    }

    void LeaveReplyEndsTheTabWithoutARequest()
    {
        QVERIFY(m_fixture.LogIn());
        Flag(Room("left"), "in_room", true);
        m_fixture.mp_testServer->ClearFrames();
        Flag(Room("left"), "in_room", false);
        QCOMPARE(Tabs()->count(), 0);
        QTest::qWait(100);
        QVERIFY(m_fixture.mp_testServer->FramesWithCode(15).isEmpty());
    }

    void TabClosedWhileLoggedOutCanBeJoinedAgain()
    {
        m_fixture.LogOut();
        Flag(Room("offline"), "in_room", true);
        Join(Room("offline"), "bob", 1, 1, "de");
        Rooms()->OnRoomTabClosed(0);
        QVERIFY(!Room("offline").IsConnected("in_room"));
        QVERIFY(!Room("offline").IsConnected("user"));
        Flag(Room("offline"), "in_room", true);
        QVERIFY(TabOf("offline") != nullptr);
    }

    void ColumnsHoldTheirWidestValues_data()
    {
        QTest::addColumn<bool>("userList");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("widest");
        QTest::addColumn<bool>("bold");
        // Operators' names are bold.
        QTest::newRow("user") << true << int(QRoomUserListItemWidget::ColumnName) << "Kestrel_Hollow_19842" << true;
        QTest::newRow("files") << true << int(QRoomUserListItemWidget::ColumnFiles) << "9,999,999" << false;
        QTest::newRow("speed") << true << int(QRoomUserListItemWidget::ColumnSpeed) << "99,999.9" << false;
        QTest::newRow("room users") << false << int(QRoomListItemWidget::ColumnUsers) << "9999999" << false;
    }

    void ColumnsHoldTheirWidestValues()
    {
        QFETCH(bool, userList);
        QFETCH(int, column);
        QFETCH(QString, widest);
        QFETCH(bool, bold);
        Flag(Room("widths"), "in_room", true);
        // The room list's count is as wide as the widest count shown.
        Room("widths") += d["user_count"]->GetItem(Value(9999999));
        RoomForm* lp_tab = TabOf("widths");
        QTreeWidget* lp_list = userList ? ChatTesting::Child<QTreeWidget>(lp_tab, "userList") : RoomList();
        const QString l_cut = ColumnCutsText(*lp_list, column, widest, bold);
        QVERIFY2(l_cut.isEmpty(), qPrintable(l_cut));
    }

    // Shown in a window with room to spare beside the chat, the pane of the room's user list holds
    // all of its columns, the stretching last one included.
    void UserListPaneHoldsItsColumns()
    {
        Flag(Room("pane"), "in_room", true);
        RoomForm* lp_tab = TabOf("pane");
        Rooms()->resize(1920, 600);
        Rooms()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Rooms()));
        QTreeWidget* lp_list = ChatTesting::Child<QTreeWidget>(lp_tab, "userList");
        int l_columns = 0;
        for (int l_column = 0; l_column < lp_list->columnCount(); ++l_column)
            l_columns += lp_list->columnWidth(l_column);
        const int l_pane = ChatTesting::Child<QSplitter>(lp_tab, "splitter")->sizes().value(1);
        const QString l_cut =
            ColumnCutsText(*lp_list, QRoomUserListItemWidget::ColumnSpeed, QStringLiteral("99,999.9"));
        Rooms()->hide();
        QVERIFY2(l_cut.isEmpty(), qPrintable(l_cut));
        QVERIFY2(l_pane >= l_columns, qPrintable(QStringLiteral("%1 < %2").arg(l_pane).arg(l_columns)));
    }

    // The chat is what a room is for: at the default window size it keeps at least half of the tab,
    // and so does the entry line; the user list takes its fitted width only where that leaves room.
    void ChatKeepsHalfOfTheTab_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("1000 wide") << 1000;
        QTest::newRow("800 wide") << 800;
        QTest::newRow("1920 wide") << 1920;
    }

    void ChatKeepsHalfOfTheTab()
    {
        QFETCH(int, width);
        Flag(Room("half"), "in_room", true);
        RoomForm* lp_tab = TabOf("half");
        Rooms()->resize(width, 600);
        Rooms()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Rooms()));
        auto* lp_splitter = ChatTesting::Child<QSplitter>(lp_tab, "splitter");
        QTreeWidget* lp_list = ChatTesting::Child<QTreeWidget>(lp_tab, "userList");
        const int l_chat = lp_splitter->sizes().value(0);
        const int l_list = lp_splitter->sizes().value(1);
        const int l_entry = ChatTesting::Child<QLineEdit>(lp_tab, "chatEdit")->width();
        Rooms()->hide();
        QVERIFY2(l_chat >= l_list, qPrintable(QStringLiteral("chat %1 < list %2").arg(l_chat).arg(l_list)));
        QVERIFY2(2 * l_entry >= lp_splitter->width() - lp_splitter->handleWidth(),
                 qPrintable(QStringLiteral("entry %1 of %2").arg(l_entry).arg(lp_splitter->width())));
        // With room to spare the list shows every column.
        int l_columns = 0;
        for (int l_column = 0; l_column < lp_list->columnCount(); ++l_column)
            l_columns += lp_list->columnWidth(l_column);
        if (width >= 1920)
            QVERIFY2(l_list >= l_columns, qPrintable(QStringLiteral("%1 < %2").arg(l_list).arg(l_columns)));
    }

    // At the default window the chat gets at least half of the rooms page, beside the room list and
    // the room's user list; three users with a large share and long names scroll nothing sideways,
    // no count is cut, a cut name shows whole as a tooltip, and every shown column has a title.
    void ChatHasHalfOfTheRoomsPage()
    {
        Flag(Room("harbour"), "in_room", true);
        RoomForm* lp_tab = TabOf("harbour");
        Join(Room("harbour"), QStringLiteral("Kestrel_Hollow_19842"), 100123, 1048576, QStringLiteral("DE"));
        Join(Room("harbour"), QStringLiteral("lighthouse_keeper_07"), 9999999, 102000000, QStringLiteral("FR"));
        Join(Room("harbour"), QStringLiteral("gull"), 12, 2048, QString());
        FinishTurn();
        Rooms()->resize(980, 540);
        Rooms()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Rooms()));
        QTest::qWait(20);
        QTreeWidget* lp_list = ChatTesting::Child<QTreeWidget>(lp_tab, "userList");
        QTRY_COMPARE_WITH_TIMEOUT(lp_list->topLevelItemCount(), 3, TestSupport::kSlowMachineWaitMs);
        const int l_chat = ChatTesting::Child<QWidget>(lp_tab, "chatView")->width();
        const int l_page = Rooms()->width();
        const int l_sideways = lp_list->horizontalScrollBar()->maximum();
        const QString l_widths = ShownColumnWidths(*Rooms());
        QStringList l_faults;
        for (int l_column = 0; l_column < lp_list->columnCount(); ++l_column) {
            if (lp_list->isColumnHidden(l_column))
                continue;
            if (lp_list->headerItem()->text(l_column).isEmpty() && lp_list->headerItem()->icon(l_column).isNull())
                l_faults << QStringLiteral("column %1 has no title").arg(l_column);
            for (int l_row = 0; l_row < lp_list->topLevelItemCount(); ++l_row) {
                QTreeWidgetItem* lp_row = lp_list->topLevelItem(l_row);
                const QModelIndex l_cell = CutNames::CellIndex(*lp_list, lp_row, l_column);
                if (!CutTextToolTips::IsCut(lp_list, l_cell))
                    continue;
                if (l_column != QRoomUserListItemWidget::ColumnName)
                    l_faults << QStringLiteral("cut: ") + lp_row->text(l_column);
                else if (CutTextToolTips::ToolTip(lp_list, l_cell) != lp_row->text(l_column))
                    l_faults << QStringLiteral("no tooltip: ") + lp_row->text(l_column);
            }
        }
        Rooms()->hide();
        QVERIFY2(2 * l_chat >= l_page, qPrintable(QStringLiteral("chat %1 of %2").arg(l_chat).arg(l_page)));
        QVERIFY2(l_sideways == 0, qPrintable(l_widths));
        QVERIFY2(l_faults.isEmpty(), qPrintable(l_faults.join(QStringLiteral(", "))));
    }

    // A big room at the default window, its users named alike but for a number in the middle, as
    // test clients are: each row shows its number, and every column title of both lists is whole.
    void AlikeNamesAreToldApartInABigRoom()
    {
        constexpr int kBigRoom = 2000;
        Flag(Room("crowd"), "in_room", true);
        RoomForm* lp_tab = TabOf("crowd");
        for (int l_number = 0; l_number < kBigRoom; ++l_number)
            Join(Room("crowd"), QStringLiteral("loadtest_user%1_desktop").arg(l_number, 5, 10, QLatin1Char('0')), 120,
                 0, QString());
        FinishTurn();
        Rooms()->resize(1000, 600);
        Rooms()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Rooms()));
        QTest::qWait(20);
        QTreeWidget* lp_list = ChatTesting::Child<QTreeWidget>(lp_tab, "userList");
        QTRY_COMPARE_WITH_TIMEOUT(lp_list->topLevelItemCount(), kBigRoom, TestSupport::kSlowMachineWaitMs);
        QStringList l_faults;
        // Every row in view.
        for (QTreeWidgetItem* lp_row = lp_list->itemAt(0, 0);
             lp_row != nullptr && lp_list->visualItemRect(lp_row).top() < lp_list->viewport()->height();
             lp_row = lp_list->itemBelow(lp_row)) {
            const QString l_number = lp_row->text(QRoomUserListItemWidget::ColumnName).mid(13, 5);
            const QString l_shown = CutNames::ShownText(*lp_list, lp_row, QRoomUserListItemWidget::ColumnName);
            if (!l_shown.contains(l_number))
                l_faults << QStringLiteral("\"%1\" shows \"%2\"")
                                .arg(lp_row->text(QRoomUserListItemWidget::ColumnName), l_shown);
        }
        for (QTreeWidget* lp_tree : {lp_list, RoomList()}) {
            for (int l_column = 0; l_column < lp_tree->columnCount(); ++l_column) {
                const QString l_title = lp_tree->headerItem()->text(l_column);
                const QIcon l_icon = lp_tree->headerItem()->icon(l_column);
                if (lp_tree->isColumnHidden(l_column) || (l_title.isEmpty() && l_icon.isNull()))
                    continue;
                QStyleOptionHeader l_option;
                l_option.initFrom(lp_tree->header());
                l_option.text = l_title;
                l_option.icon = l_icon;
                if (lp_tree->header()->isSortIndicatorShown() && lp_tree->header()->sortIndicatorSection() == l_column)
                    l_option.sortIndicator = QStyleOptionHeader::SortDown;
                const int l_needed =
                    lp_tree->header()
                        ->style()
                        ->sizeFromContents(QStyle::CT_HeaderSection, &l_option, QSize(), lp_tree->header())
                        .width();
                if (lp_tree->columnWidth(l_column) < l_needed)
                    l_faults << QStringLiteral("title \"%1\" %2 < %3")
                                    .arg(l_title)
                                    .arg(lp_tree->columnWidth(l_column))
                                    .arg(l_needed);
                // A column blank on every row, such as the speed of users who never uploaded,
                // leaves the name all but what its title needs.
                bool l_blank = true;
                for (int l_row = 0; l_blank && l_row < lp_tree->topLevelItemCount(); ++l_row) {
                    const QTreeWidgetItem* lp_row = lp_tree->topLevelItem(l_row);
                    l_blank = lp_row->text(l_column).isEmpty() && lp_row->icon(l_column).isNull();
                }
                // Its title stays whole when the list is sorted by it.
                l_option.sortIndicator =
                    lp_tree->header()->isSortIndicatorShown() ? QStyleOptionHeader::SortDown : QStyleOptionHeader::None;
                const int l_sortedNeed =
                    lp_tree->header()
                        ->style()
                        ->sizeFromContents(QStyle::CT_HeaderSection, &l_option, QSize(), lp_tree->header())
                        .width();
                if (l_blank && lp_tree->topLevelItemCount() > 0 && lp_tree->columnWidth(l_column) > l_sortedNeed)
                    l_faults << QStringLiteral("blank column %1 \"%2\" %3 > %4")
                                    .arg(l_column)
                                    .arg(l_title)
                                    .arg(lp_tree->columnWidth(l_column))
                                    .arg(l_sortedNeed);
            }
        }
        const QString l_widths = ShownColumnWidths(*Rooms());
        Rooms()->hide();
        QVERIFY2(l_faults.isEmpty(), qPrintable(l_faults.join(QLatin1Char('\n')) + QLatin1Char('\n') + l_widths));
    }

    // The names are what a user reads in both lists: a room's users, named alike but for a number at
    // their end, read whole beside a column of notes that no one has; a long room name reads whole
    // in a maximised window.
    void NamesReadWholeBesideBlankColumns_data() { CutNames::WindowSizes(); }

    void NamesReadWholeBesideBlankColumns()
    {
        QFETCH(QSize, window);
        Room(QStringLiteral("talk about a very long name"));
        // A room of ours, drawn in italics, whose name the pane has room for at every size beside the
        // count's header.
        Flag(Room("Marsh Birders"), "is_member", true);
        Flag(Room("lobby"), "in_room", true);
        RoomForm* lp_tab = TabOf("lobby");
        for (int l_number = 0; l_number < 300; ++l_number)
            Join(Room("lobby"), QStringLiteral("lobby_user_%1").arg(l_number, 4, 10, QLatin1Char('0')), 123456,
                 2000000 + l_number, QString());
        FinishTurn();
        Rooms()->resize(window);
        Rooms()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Rooms()));
        QTreeWidget* lp_list = ChatTesting::Child<QTreeWidget>(lp_tab, "userList");
        QTRY_COMPARE_WITH_TIMEOUT(lp_list->topLevelItemCount(), 300, TestSupport::kSlowMachineWaitMs);
        FinishTurn();
        QStringList l_faults;
        const QString l_nameCut =
            ColumnCutsText(*lp_list, QRoomUserListItemWidget::ColumnName, QStringLiteral("lobby_user_0000"));
        if (!l_nameCut.isEmpty())
            l_faults << l_nameCut;
        // The notes' column is no wider than its icon title needs.
        QStyleOptionHeader l_option;
        l_option.initFrom(lp_list->header());
        l_option.icon = lp_list->headerItem()->icon(QRoomUserListItemWidget::ColumnNote);
        const int l_iconTitle =
            lp_list->style()->sizeFromContents(QStyle::CT_HeaderSection, &l_option, QSize(), lp_list->header()).width();
        if (lp_list->columnWidth(QRoomUserListItemWidget::ColumnNote) > l_iconTitle)
            l_faults << QStringLiteral("blank notes column %1 > %2")
                            .arg(lp_list->columnWidth(QRoomUserListItemWidget::ColumnNote))
                            .arg(l_iconTitle);
        const QString l_birdersCut =
            ColumnCutsText(*RoomList(), QRoomListItemWidget::ColumnName, QStringLiteral("Marsh Birders"));
        if (!l_birdersCut.isEmpty())
            l_faults << l_birdersCut;
        if (window.width() >= 1920) {
            const QString l_roomCut = ColumnCutsText(*RoomList(), QRoomListItemWidget::ColumnName,
                                                     QStringLiteral("talk about a very long name"));
            if (!l_roomCut.isEmpty())
                l_faults << l_roomCut;
        }
        const QString l_widths = ShownColumnWidths(*Rooms());
        Rooms()->hide();
        QVERIFY2(l_faults.isEmpty(), qPrintable(l_faults.join(QLatin1Char('\n')) + QLatin1Char('\n') + l_widths));
    }

    // An empty rooms page says how to join a room; the hint goes with the first tab and comes back
    // with the last one closed.
    void EmptyPageShowsHowToJoin()
    {
        auto* lp_hint = ChatTesting::Child<QLabel>(Rooms(), "roomHintLabel");
        QVERIFY(!lp_hint->isHidden());
        Flag(Room("hinted"), "in_room", true);
        QVERIFY(lp_hint->isHidden());
        CloseTabs();
        QVERIFY(!lp_hint->isHidden());
    }

    // Where the user moved the splitter, it stays when the window is resized.
    void MovedSplitterStays()
    {
        Flag(Room("moved"), "in_room", true);
        RoomForm* lp_tab = TabOf("moved");
        Rooms()->resize(1000, 600);
        Rooms()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Rooms()));
        auto* lp_splitter = ChatTesting::Child<QSplitter>(lp_tab, "splitter");
        const int l_panes = lp_splitter->width() - lp_splitter->handleWidth();
        lp_splitter->setSizes({l_panes / 4, l_panes - l_panes / 4});
        emit lp_splitter->splitterMoved(l_panes / 4, 1);
        const int l_list = lp_splitter->sizes().value(1);
        Rooms()->resize(1010, 600);
        QTest::qWait(20);
        const int l_after = lp_splitter->sizes().value(1);
        Rooms()->hide();
        QVERIFY2(l_after >= l_list, qPrintable(QStringLiteral("%1 < %2").arg(l_after).arg(l_list)));
    }

    void UsersGetRowsOnceTheirStatisticsAreIn()
    {
        Flag(Room("users"), "in_room", true);
        RoomForm* lp_tab = TabOf("users");
        Join(Room("users"), "bob", 300, 2048, "DE");
        Join(Room("users"), "alice", 1200, 512, "de");
        FinishTurn();
        QCOMPARE(Room("users")["user_count"].AsString(), QString("2"));
        // Without statistics no row yet.
        Room("users") += User("carol");
        QCOMPARE(UserNames(lp_tab), QStringList({"alice", "bob"}));

        QTreeWidget* lp_list = ChatTesting::Child<QTreeWidget>(lp_tab, "userList");
        lp_list->sortItems(QRoomUserListItemWidget::ColumnFiles, Qt::AscendingOrder);
        QCOMPARE(UserNames(lp_tab), QStringList({"alice", "bob"}));
        lp_list->sortItems(QRoomUserListItemWidget::ColumnSpeed, Qt::AscendingOrder);
        QCOMPARE(UserNames(lp_tab), QStringList({"bob", "alice"}));
        QTreeWidgetItem* lp_bob = lp_list->findItems("bob", Qt::MatchExactly, 2).first();
        QCOMPARE(lp_bob->text(4), QString("300"));
        QCOMPARE(lp_bob->text(5), QString("2.0"));

        // Speed cells follow the statistics, also when they go.
        User("bob") += d["average_download_speed"]->GetItem(Value(1536));
        QCOMPARE(lp_bob->text(5), QString("1.5"));
        User("bob") += d["shared_file_count"]->GetItem(Value(1234));
        QCOMPARE(lp_bob->text(4), QString("1,234"));
        User("bob").Disconnect("average_download_speed");
        QCOMPARE(lp_bob->text(5), QString());

        Room("users") -= User("alice");
        QCOMPARE(UserNames(lp_tab), QStringList({"bob"}));
        QCOMPARE(Room("users")["user_count"].AsString(), QString("2"));
        Room("users") -= User("carol");
        FinishTurn();
        QCOMPARE(Room("users")["user_count"].AsString(), QString("2"));
    }

    // A join reply of many users moves the room to the item of its new count once, not through an
    // item per user that joined; a reconnection's leave and join in one turn leaves one item too.
    void AJoinReplyWritesTheCountOnce()
    {
        Flag(Room("crowd"), "in_room", true);
        RoomForm* lp_tab = TabOf("crowd");
        const size_t l_countItems = d["user_count"]->GetItems().Size();
        for (int l_user = 0; l_user < 300; ++l_user)
            Join(Room("crowd"), QStringLiteral("crowd user %1").arg(l_user, 3, 10, QChar('0')), 1, 1, "de");
        FinishTurn();
        QCOMPARE(Room("crowd")["user_count"].AsString(), QString("300"));
        QVERIFY(d["user_count"]->GetItems().Size() <= l_countItems + 1);
        QCOMPARE(UserNames(lp_tab).size(), 300);
        QCOMPARE(UserNames(lp_tab).first(), QString("crowd user 000"));
        QCOMPARE(UserNames(lp_tab).last(), QString("crowd user 299"));

        Room("crowd").Disconnect("user");
        for (int l_user = 0; l_user < 300; l_user += 2)
            Join(Room("crowd"), QStringLiteral("crowd user %1").arg(l_user, 3, 10, QChar('0')), 1, 1, "de");
        FinishTurn();
        QCOMPARE(Room("crowd")["user_count"].AsString(), QString("150"));
        QVERIFY(d["user_count"]->GetItems().Size() <= l_countItems + 2);
        QCOMPARE(UserNames(lp_tab).size(), 150);
        QCOMPARE(UserNames(lp_tab).at(1), QString("crowd user 002"));
    }

    // A large join makes its rows over several turns and puts them into the list at once. Users
    // who join, leave, come back or change while that goes on end with exactly one row each,
    // showing their present statistics.
    void UsersComingAndGoingDuringAFillKeepOneRowEach()
    {
        Flag(Room("busy"), "in_room", true);
        RoomForm* lp_tab = TabOf("busy");
        QTreeWidget* lp_list = ChatTesting::Child<QTreeWidget>(lp_tab, "userList");
        Join(Room("busy"), "early", 5, 1, "de");
        Join(Room("busy"), "gone early", 5, 1, "de");
        FinishTurn();
        QCOMPARE(lp_list->topLevelItemCount(), 2);

        lp_tab->SetFillSlice(0, 10);
        const auto l_name = [](int i_user) { return QStringLiteral("busy %1").arg(i_user, 2, 10, QChar('0')); };
        for (int l_user = 0; l_user < 50; ++l_user)
            Join(Room("busy"), l_name(l_user), 100 + l_user, 1024, "de");
        FinishTurn();
        // Ten rows made, none shown yet.
        QVERIFY(lp_tab->IsFillingRows());
        QCOMPARE(lp_list->topLevelItemCount(), 2);

        Room("busy") -= User(l_name(5));   // row made, not shown
        Room("busy") -= User(l_name(40));  // row not made yet
        Room("busy") -= User(l_name(3));   // row made, then back again
        Join(Room("busy"), l_name(3), 3, 1024, "de");
        Room("busy") -= User(l_name(41));  // row not made, then back again
        Join(Room("busy"), l_name(41), 41, 1024, "de");
        Room("busy") -= User("gone early");
        Join(Room("busy"), "late", 7, 2048, "gb");
        User(l_name(20)) += d["shared_file_count"]->GetItem(Value(2000));
        User(l_name(7)) += d["shared_file_count"]->GetItem(Value(7000));

        for (int l_turn = 0; l_turn < 100 && lp_tab->IsFillingRows(); ++l_turn)
            FinishTurn();
        QVERIFY(!lp_tab->IsFillingRows());

        QStringList l_expected({"early", "late"});
        for (int l_user = 0; l_user < 50; ++l_user)
            if (l_user != 5 && l_user != 40)
                l_expected << l_name(l_user);
        l_expected.sort(Qt::CaseInsensitive);
        QCOMPARE(UserNames(lp_tab), l_expected);
        QCOMPARE(Room("busy")["user_count"].AsString(), QString::number(l_expected.size()));
        const auto l_files = [lp_list](const QString& i_user) {
            return lp_list->findItems(i_user, Qt::MatchExactly, QRoomUserListItemWidget::ColumnName)
                .first()
                ->text(QRoomUserListItemWidget::ColumnFiles);
        };
        QCOMPARE(l_files(l_name(20)), QString("2,000"));
        QCOMPARE(l_files(l_name(7)), QString("7,000"));
        QCOMPARE(l_files(l_name(3)), QString("3"));
        QCOMPARE(l_files(l_name(41)), QString("41"));
        QCOMPARE(l_files("late"), QString("7"));
    }

    // A shown row whose statistic changes moves to its place when the list is sorted by it.
    void RowsFollowTheSortedStatistic()
    {
        Flag(Room("sorted"), "in_room", true);
        RoomForm* lp_tab = TabOf("sorted");
        Join(Room("sorted"), "ann", 10, 100, "de");
        Join(Room("sorted"), "ben", 20, 200, "de");
        Join(Room("sorted"), "cy", 30, 300, "de");
        FinishTurn();
        QTreeWidget* lp_list = ChatTesting::Child<QTreeWidget>(lp_tab, "userList");
        lp_list->sortItems(QRoomUserListItemWidget::ColumnFiles, Qt::AscendingOrder);
        QCOMPARE(UserNames(lp_tab), QStringList({"cy", "ben", "ann"}));
        User("ann") += d["shared_file_count"]->GetItem(Value(25));
        QCOMPARE(UserNames(lp_tab), QStringList({"cy", "ann", "ben"}));
        lp_list->sortItems(QRoomUserListItemWidget::ColumnNote, Qt::AscendingOrder);
        User("ben") += d["user_note"]->GetItem(Value("a note"));
        QCOMPARE(UserNames(lp_tab).first(), QString("ben"));
        QVERIFY(!lp_list->findItems("ben", Qt::MatchExactly, 2).first()->icon(3).isNull());
        QVERIFY(lp_list->findItems("cy", Qt::MatchExactly, 2).first()->icon(3).isNull());
    }

    void OperatorsAreBoldTheOwnerUnderlined()
    {
        Flag(Room("private"), "in_room", true);
        RoomForm* lp_tab = TabOf("private");
        Room("private").NewItem("room_owner") += User("owner");
        Room("private").NewItem("room_operators") += User("op");
        Join(Room("private"), "owner", 1, 1, "");
        Join(Room("private"), "op", 1, 1, "");
        FinishTurn();
        QTreeWidget* lp_list = ChatTesting::Child<QTreeWidget>(lp_tab, "userList");
        const QFont l_owner = lp_list->findItems("owner", Qt::MatchExactly, 2).first()->font(2);
        QVERIFY(l_owner.bold() && l_owner.underline());
        QTreeWidgetItem* lp_op = lp_list->findItems("op", Qt::MatchExactly, 2).first();
        QVERIFY(lp_op->font(2).bold() && !lp_op->font(2).underline());
        Room("private")["room_operators"] -= User("op");
        QVERIFY(!lp_op->font(2).bold());
    }

    // The server gives our own roles as flags on the room; our row shows them as another's would.
    void OurOwnRowShowsOurRoleInAPrivateRoom()
    {
        Flag(Room("ours"), "is_operator", true);
        Flag(Room("ours"), "in_room", true);
        RoomForm* lp_tab = TabOf("ours");
        Join(Room("ours"), "alice", 1, 1, "");
        Join(Room("ours"), "bob", 1, 1, "");
        FinishTurn();
        QTreeWidget* lp_list = ChatTesting::Child<QTreeWidget>(lp_tab, "userList");
        QTreeWidgetItem* lp_me = lp_list->findItems("alice", Qt::MatchExactly, 2).first();
        QVERIFY(lp_me->font(2).bold() && !lp_me->font(2).underline());
        QVERIFY(!lp_list->findItems("bob", Qt::MatchExactly, 2).first()->font(2).bold());
        Flag(Room("ours"), "is_owner", true);
        QVERIFY(lp_me->font(2).bold() && lp_me->font(2).underline());
        Flag(Room("ours"), "is_owner", false);
        Flag(Room("ours"), "is_operator", false);
        QVERIFY(!lp_me->font(2).bold() && !lp_me->font(2).underline());
    }

    // A private room given up or lost leaves the list at once, the window says so, and its open tab
    // says why.
    void ALostPrivateRoomLeavesTheListAndSaysSo()
    {
        QSignalSpy l_notices(Rooms(), &RoomsForm::Notice);
        for (const char* lp_flag : {"is_private", "is_member", "is_operator", "in_room"})
            Flag(Room("club"), lp_flag, true);
        QVERIFY(RoomRow("club") != nullptr);
        Flag(Room("club"), "is_member", false);
        QVERIFY(RoomRow("club") != nullptr);
        Flag(Room("club"), "is_operator", false);
        QCOMPARE(RoomRow("club"), nullptr);
        QVERIFY(ChatTesting::LastLine(ChatTesting::Child<QTextBrowser>(TabOf("club"), "chatView"))
                    .contains("You are no longer a member of this private room."));
        // Told once in the window too, for a user who is on another page.
        Flag(Room("club"), "is_owner", false);
        QCOMPARE(l_notices.count(), 1);
        QCOMPARE(l_notices.first().first().toString(),
                 QStringLiteral("You are no longer a member of the private room \"club\"."));
        // Let in again, it is listed again.
        Flag(Room("club"), "is_member", true);
        QVERIFY(RoomRow("club") != nullptr);
        QVERIFY(RoomRow("club")->font(0).italic());
    }

    void RoomLinesRaiseAlertsOnlyWhenAskedAndNotForOwnLines()
    {
        Settings::Write("show_event_buttons", Value("yes"));
        Flag(Room("alerts"), "in_room", true);
        const int l_before = m_fixture.mp_eventBar->EventActions().size();
        emit gp_server->RoomChat("alerts", "bob", "not asked");
        QCOMPARE(m_fixture.mp_eventBar->EventActions().size(), l_before);
        Flag(Room("alerts"), "room_activity_alert", true);
        emit gp_server->RoomChat("alerts", "alice", "my own");
        QCOMPARE(m_fixture.mp_eventBar->EventActions().size(), l_before);
        emit gp_server->RoomChat("alerts", "bob", "asked");
        QCOMPARE(m_fixture.mp_eventBar->EventActions().size(), l_before + 1);
        Flag(Room("alerts"), "room_activity_alert", false);
    }

    void SendingKeepsTheLineWhileLoggedOut()
    {
        m_fixture.LogOut();
        Flag(Room("typed"), "in_room", true);
        QLineEdit* lp_entry = ChatTesting::Child<QLineEdit>(TabOf("typed"), "chatEdit");
        lp_entry->setText("hello?");
        QTest::keyClick(lp_entry, Qt::Key_Return);
        QCOMPARE(lp_entry->text(), QString("hello?"));
        QVERIFY(ChatTesting::LastLine(ChatTesting::Child<QTextBrowser>(TabOf("typed"), "chatView"))
                    .startsWith("* Not connected"));

        QVERIFY(m_fixture.LogIn());
        m_fixture.mp_testServer->ClearFrames();
        QTest::keyClick(lp_entry, Qt::Key_Return);
        QVERIFY(lp_entry->text().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.mp_testServer->FramesWithCode(13).size(), 1,
                                  TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_fixture.mp_testServer->FramesWithCode(13).at(0).payload, String("typed") + String("hello?"));
    }

    void WallListsTickersNewestFirstAndFollowsThem()
    {
        const ItemPtr l_room = Room("walled");
        RoomWallForm l_wall("walled", nullptr);
        QTextBrowser* lp_view = ChatTesting::Child<QTextBrowser>(&l_wall, "textBrowser");
        const auto l_ticker = [&](const QString& i_user, const QString& i_text, int i_order) {
            const ItemPtr l_item = d["room_ticker"]->NewItem();
            l_item += User(i_user);
            l_item += d["room_ticker_text"]->GetItem(Value(i_text));
            l_item += d["room_ticker_order"]->GetItem(Value(i_order));
            l_item += l_room;
            return l_item;
        };
        l_ticker("ann", "four", 4);
        l_ticker("<i>bea</i>", "<b>nine</b>", 9);
        const ItemPtr l_seven = l_ticker("cy", "seven", 7);
        QCOMPARE(lp_view->toPlainText().trimmed(), QString("<b>nine</b> -<i>bea</i>\nseven -cy\nfour -ann"));
        QVERIFY(lp_view->toHtml().contains("#d3d3d3"));

        l_seven.Remove();
        QTRY_COMPARE_WITH_TIMEOUT(lp_view->toPlainText().trimmed(), QString("<b>nine</b> -<i>bea</i>\nfour -ann"),
                                  TestSupport::kSlowMachineWaitMs);
    }

    void WallSendsTrimmedTickers()
    {
        QVERIFY(m_fixture.LogIn());
        m_fixture.mp_testServer->ClearFrames();
        RoomWallForm l_wall("walled", nullptr);
        QLineEdit* lp_entry = ChatTesting::Child<QLineEdit>(&l_wall, "lineEdit");
        lp_entry->setText("   ");
        QTest::keyClick(lp_entry, Qt::Key_Return);
        QCOMPARE(lp_entry->text(), QString("   "));
        lp_entry->setText("  hi all ");
        QTest::keyClick(lp_entry, Qt::Key_Return);
        QVERIFY(lp_entry->text().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.mp_testServer->FramesWithCode(116).size(), 1,
                                  TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_fixture.mp_testServer->FramesWithCode(116).at(0).payload, String("walled") + String("hi all"));
    }

    void RoomActionsActOnTheFocusedTabsRoom()
    {
        Flag(Room("acted"), "in_room", true);
        RoomForm* lp_tab = TabOf("acted");
        m_fixture.mp_actionBar->OnApplicationFocusChanged(nullptr, ChatTesting::Child<QLineEdit>(lp_tab, "chatEdit"));
        QCOMPARE(m_fixture.mp_actionBar->GetKey("room"), QString("acted"));
        QCOMPARE(m_fixture.mp_actionBar->WidgetActionText(lp_tab, "toggle_room_autojoin"), QString("Auto-Join [off]"));

        Rooms()->OnToolBarActionTriggered(lp_tab, "toggle_room_autojoin");
        QVERIFY(Room("acted").IsConnected("room_autojoin"));
        QCOMPARE(m_fixture.mp_actionBar->WidgetActionText(lp_tab, "toggle_room_autojoin"), QString("Auto-Join [on]"));
        Rooms()->OnToolBarActionTriggered(lp_tab, "toggle_room_autojoin");
        QVERIFY(!Room("acted").IsConnected("room_autojoin"));
        Rooms()->OnToolBarActionTriggered(lp_tab, "toggle_room_activity_alert");
        QCOMPARE(m_fixture.mp_actionBar->WidgetActionText(lp_tab, "toggle_room_activity_alert"),
                 QString("Activity Alert [on]"));
        Rooms()->OnToolBarActionTriggered(lp_tab, "toggle_room_activity_alert");

        // One wall and one log viewer per room at a time.
        Rooms()->OnToolBarActionTriggered(lp_tab, "room_wall");
        Rooms()->OnToolBarActionTriggered(lp_tab, "room_wall");
        Rooms()->OnToolBarActionTriggered(lp_tab, "room_chat_log");
        Rooms()->OnToolBarActionTriggered(lp_tab, "room_chat_log");
        QCOMPARE(Tabs()->count(), 3);
        QWidget* lp_wall = Tabs()->widget(1);
        QVERIFY(qobject_cast<RoomWallForm*>(lp_wall) != nullptr);
        Rooms()->OnRoomTabClosed(1);
        QVERIFY(!Room("acted").IsConnected("room_wall_form"));
        m_fixture.mp_actionBar->OnApplicationFocusChanged(nullptr, ChatTesting::Child<QLineEdit>(lp_tab, "chatEdit"));
        Rooms()->OnToolBarActionTriggered(lp_tab, "room_wall");
        QCOMPARE(Tabs()->count(), 3);
        QVERIFY(Room("acted").IsConnected("room_wall_form"));
    }

    // A room's chat, wall and log are told apart by their titles, and an empty wall says what it is.
    void RoomViewsHaveTitlesOfTheirOwn()
    {
        Flag(Room("told"), "in_room", true);
        RoomForm* lp_tab = TabOf("told");
        m_fixture.mp_actionBar->OnApplicationFocusChanged(nullptr, ChatTesting::Child<QLineEdit>(lp_tab, "chatEdit"));
        Rooms()->OnToolBarActionTriggered(lp_tab, "room_wall");
        Rooms()->OnToolBarActionTriggered(lp_tab, "room_chat_log");
        QStringList l_titles;
        for (int l_tab = 0; l_tab < Tabs()->count(); ++l_tab)
            l_titles << Tabs()->tabText(l_tab);
        const QString l_wallTitle = QString::fromUtf8("told \u2014 wall");
        QVERIFY2(l_titles.contains("told") && l_titles.contains(l_wallTitle) &&
                     l_titles.contains(QString::fromUtf8("told \u2014 log")),
                 qPrintable(l_titles.join(", ")));
        auto* lp_wall = qobject_cast<RoomWallForm*>(Tabs()->widget(l_titles.indexOf(l_wallTitle)));
        QVERIFY(lp_wall != nullptr);
        QVERIFY(ChatTesting::Child<QTextBrowser>(lp_wall, "textBrowser")
                    ->toPlainText()
                    .startsWith("No one has written on the wall of told yet."));
        QVERIFY(ChatTesting::Child<QLineEdit>(lp_wall, "lineEdit")->placeholderText().contains("press Enter"));
    }

    void GivingUpAsksFirst()
    {
        QVERIFY(m_fixture.LogIn());
        QStringList l_asked;
        QList<bool> l_answers = {true, false, true, true};
        UserPrompt::SetAnswerer([&](const UserPrompt::Request& i_request) {
            l_asked << i_request.m_title;
            UserPrompt::Answer l_answer;
            l_answer.m_accepted = !l_answers.isEmpty() && l_answers.takeFirst();
            return l_answer;
        });
        Flag(Room("owned"), "is_owner", true);
        Flag(Room("owned"), "is_member", true);
        Flag(Room("owned"), "in_room", true);
        RoomForm* lp_tab = TabOf("owned");
        m_fixture.mp_actionBar->OnApplicationFocusChanged(nullptr, ChatTesting::Child<QLineEdit>(lp_tab, "chatEdit"));
        m_fixture.mp_testServer->ClearFrames();
        // Membership of an owned room is not given up; the second "REALLY?" answered no sends nothing.
        Rooms()->OnToolBarActionTriggered(lp_tab, "give_up_membership");
        Rooms()->OnToolBarActionTriggered(lp_tab, "give_up_ownership");
        QCOMPARE(l_asked, QStringList({"Give up ownership?", "REALLY?"}));
        Rooms()->OnToolBarActionTriggered(lp_tab, "give_up_ownership");
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.mp_testServer->FramesWithCode(137).size(), 1,
                                  TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_fixture.mp_testServer->FramesWithCode(137).at(0).payload, String("owned"));
        const auto l_leaves = [this] {
            QList<QByteArray> l_payloads;
            for (const TestServer::Frame& l_frame : m_fixture.mp_testServer->FramesWithCode(15))
                l_payloads << l_frame.payload;
            return l_payloads;
        };
        QTRY_COMPARE_WITH_TIMEOUT(l_leaves().count(String("owned")), 1, TestSupport::kSlowMachineWaitMs);
        UserPrompt::SetAnswerer({});
    }

    void GiveUpActionsFollowOurRoles_data()
    {
        QTest::addColumn<bool>("tabFirst");
        QTest::newRow("join reply before the room list") << true;
        QTest::newRow("room list before the join reply") << false;
    }

    // Whichever of the join reply and the room list comes first, and whenever our roles change, the
    // tab offers the give-up action that fits them, at once while it is shown.
    void GiveUpActionsFollowOurRoles()
    {
        QFETCH(bool, tabFirst);
        QVERIFY(m_fixture.LogIn());
        const QString l_room = tabFirst ? "den" : "lair";
        const auto l_handle = [this](int i_code, const QByteArray& i_payload) {
            ServerHandling::Handle(*m_fixture.mp_server, i_code, i_payload);
        };
        const QByteArray l_join = String(l_room) + Texts({"alice"}) + Numbers({1}) + UInt32(1) + Stats(0, 0) +
                                  Numbers({0}) + Texts({"DE"}) + String("alice") + Texts({});
        const auto l_list = [&](bool i_owned) {
            return Texts({}) + Numbers({}) + Texts(i_owned ? QList<QByteArray>{l_room.toUtf8()} : QList<QByteArray>{}) +
                   Numbers(i_owned ? QList<qint32>{1} : QList<qint32>{}) +
                   Texts(i_owned ? QList<QByteArray>{} : QList<QByteArray>{l_room.toUtf8()}) +
                   Numbers(i_owned ? QList<qint32>{} : QList<qint32>{1}) + Texts({});
        };
        const auto l_shown = [this](const char* ip_text) {
            for (QAction* lp_action : m_fixture.mp_actionBar->actions())
                if (lp_action->text() == QLatin1String(ip_text))
                    return lp_action->isVisible();
            return false;
        };

        if (tabFirst) {
            l_handle(14, l_join);
            QVERIFY(TabOf(l_room));
            m_fixture.mp_actionBar->OnApplicationFocusChanged(nullptr,
                                                              ChatTesting::Child<QLineEdit>(TabOf(l_room), "chatEdit"));
            QVERIFY(!l_shown("Give Up Room"));
            QVERIFY(!l_shown("Give Up Membership"));
            l_handle(64, l_list(true));
        } else {
            l_handle(64, l_list(true));
            l_handle(14, l_join);
            QVERIFY(TabOf(l_room));
            m_fixture.mp_actionBar->OnApplicationFocusChanged(nullptr,
                                                              ChatTesting::Child<QLineEdit>(TabOf(l_room), "chatEdit"));
        }
        QVERIFY(l_shown("Give Up Room"));
        QVERIFY(!l_shown("Give Up Membership"));

        // Owned no more, still a member; then owned again; then no role at all.
        l_handle(64, l_list(false));
        QVERIFY(!l_shown("Give Up Room"));
        QVERIFY(l_shown("Give Up Membership"));
        l_handle(64, l_list(true));
        QVERIFY(l_shown("Give Up Room"));
        QVERIFY(!l_shown("Give Up Membership"));
        l_handle(140, String(l_room));
        QVERIFY(!l_shown("Give Up Room"));
        QVERIFY(!l_shown("Give Up Membership"));

        // A tab shown again reads the same.
        m_fixture.mp_actionBar->OnApplicationFocusChanged(nullptr, RoomList());
        l_handle(64, l_list(false));
        m_fixture.mp_actionBar->OnApplicationFocusChanged(nullptr,
                                                          ChatTesting::Child<QLineEdit>(TabOf(l_room), "chatEdit"));
        QVERIFY(!l_shown("Give Up Room"));
        QVERIFY(l_shown("Give Up Membership"));
    }

    void CreateRoomDialogSendsTrimmedNames()
    {
        QVERIFY(m_fixture.LogIn());
        m_fixture.mp_testServer->ClearFrames();
        Rooms()->OnToolBarActionTriggered(nullptr, "create_room");
        QPointer<CreateRoomDialog> lp_dialog = createRoomDialog;
        QVERIFY(lp_dialog != nullptr);
        QLineEdit* lp_name = ChatTesting::Child<QLineEdit>(lp_dialog, "roomNameEdit");
        QPushButton* lp_button = ChatTesting::Child<QPushButton>(lp_dialog, "createRoomButton");
        QCOMPARE(ChatTesting::Child<QLabel>(lp_dialog, "roomNameLabel")->buddy(), lp_name);
        lp_name->setText("   ");
        lp_button->click();
        QCOMPARE(createRoomDialog, lp_dialog.data());
        lp_name->setText("  new room ");
        ChatTesting::Child<QCheckBox>(lp_dialog, "createPrivateCheckBox")->setChecked(true);
        lp_button->click();
        QCOMPARE(createRoomDialog, static_cast<CreateRoomDialog*>(nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(lp_dialog.isNull(), TestSupport::kSlowMachineWaitMs);
        // Room tabs of earlier tests re-entered their rooms at the login: only this room counts.
        const auto l_joins = [this] {
            QList<QByteArray> l_payloads;
            for (const TestServer::Frame& l_frame : m_fixture.mp_testServer->FramesWithCode(14))
                if (l_frame.payload.startsWith(String("new room")))
                    l_payloads << l_frame.payload;
            return l_payloads;
        };
        QTRY_COMPARE_WITH_TIMEOUT(l_joins(), QList<QByteArray>({String("new room") + Int32(1)}),
                                  TestSupport::kSlowMachineWaitMs);
    }

    void PrivateRoomInvitationsFollowTheServer()
    {
        emit gp_server->Connected();
        QCOMPARE(Settings::Read(SettingKey::EnablePrivateRoomAdd), QString("no"));
        emit gp_server->PrivateRoomAddEnabled(true);
        QCOMPARE(Settings::Read(SettingKey::EnablePrivateRoomAdd), QString("yes"));
        QCOMPARE(m_fixture.mp_actionBar->WidgetActionText(RoomList(), "enable_private_room_add"),
                 QString("Reject Private Room Invitations"));
    }
};

QTEST_MAIN(TestRooms)
#include "tst_Rooms.moc"
