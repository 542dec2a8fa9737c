// The rooms page laid out for reading: the chat keeps half of the page and of its tab, the lists'
// columns hold their widest values, names read whole or cut where they are read from, and where the
// user moved the splitter it stays.
#include <QtTest>
#include <QStyleOptionHeader>

#include "tests/support/CutNames.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WidgetTesting.h"
#include "tests/ui/chat/RoomsPage.h"
#include "toolkit/ColumnFit.h"
#include "toolkit/MiddleElideDelegate.h"
#include "ui/chat/QRoomListItemWidget.h"
#include "ui/chat/QRoomUserListItemWidget.h"
#include "ui/chat/RoomForm.h"
#include "ui/chat/RoomsForm.h"

#include <QLineEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>

class TestRoomsLayout final : public ChatTesting::RoomsPageTest
{
    Q_OBJECT

    // The width of a column's title, with its sort indicator while the list is sorted by it.
    static int TitleNeed(const QTreeWidget& i_list, int i_column)
    {
        QStyleOptionHeader l_title;
        l_title.initFrom(i_list.header());
        l_title.text = i_list.headerItem()->text(i_column);
        l_title.icon = i_list.headerItem()->icon(i_column);
        if (i_list.header()->sortIndicatorSection() == i_column)
            l_title.sortIndicator = QStyleOptionHeader::SortDown;
        return i_list.style()->sizeFromContents(QStyle::CT_HeaderSection, &l_title, QSize(), i_list.header()).width();
    }

private slots:
    // A user name too long for its column is cut at its end, since it is read from its start, unless
    // its end is what tells it from the name beside it.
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
        // Beside a name alike but for its end, each is cut where they differ, its start still first.
        Join(Room("lobby"), QStringLiteral("lobby_visitor_from_far_away_0001"), 1, 1, QString());
        FinishTurn();
        QTRY_COMPARE_WITH_TIMEOUT(lp_list->topLevelItemCount(), 2, TestSupport::kSlowMachineWaitMs);
        QStringList l_apart;
        for (const char* lp_number : {"0000", "0001"}) {
            const QList<QTreeWidgetItem*> l_rows = lp_list->findItems(QString::fromLatin1(lp_number), Qt::MatchEndsWith,
                                                                      QRoomUserListItemWidget::ColumnName);
            QCOMPARE(l_rows.size(), 1);
            const QModelIndex l_index = lp_list->model()->index(lp_list->indexOfTopLevelItem(l_rows.first()),
                                                                QRoomUserListItemWidget::ColumnName);
            l_apart << lp_delegate->ShownText(l_option, l_index);
            QVERIFY2(l_apart.last().startsWith("lobb") && l_apart.last().endsWith(QLatin1String(lp_number)),
                     qPrintable(l_apart.last()));
        }
        Rooms()->OnRoomTabClosed(Tabs()->indexOf(TabOf("lobby")));
        Flag(Room("lobby"), "in_room", false);
    }

    // The room we own, drawn bold, italic and underlined, reads whole in the room list at the default
    // window beside a count of thousands: the count's column keeps room for the sort indicator only
    // while the list is sorted by it, and then its title reads whole. Before the tests that list a room
    // of millions, since counts only widen the column.
    void AnOwnedRoomsNameReadsWholeAtTheDefaultWindow()
    {
        Flag(Room("Marsh Birders"), "is_member", true);
        Flag(Room("Marsh Birders"), "is_owner", true);
        Room("Marsh Birders") += d["user_count"]->GetItem(Value(2000));
        Rooms()->resize(980, 540);
        Rooms()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Rooms()));
        FinishTurn();
        QTreeWidget* const lp_rooms = RoomList();
        const QList<QTreeWidgetItem*> l_rows =
            lp_rooms->findItems(QStringLiteral("Marsh Birders"), Qt::MatchExactly, QRoomListItemWidget::ColumnName);
        QCOMPARE(l_rows.size(), 1);
        const QString l_shown = CutNames::ShownText(*lp_rooms, l_rows.first(), QRoomListItemWidget::ColumnName);
        const QString l_widths = ShownColumnWidths(*Rooms());
        // Sorted by the count, its title and the indicator beside it read whole.
        const int l_sortColumn = lp_rooms->sortColumn();
        const Qt::SortOrder l_order = lp_rooms->header()->sortIndicatorOrder();
        lp_rooms->sortByColumn(QRoomListItemWidget::ColumnUsers, Qt::DescendingOrder);
        QStyleOptionHeader l_title;
        l_title.initFrom(lp_rooms->header());
        l_title.text = lp_rooms->headerItem()->text(QRoomListItemWidget::ColumnUsers);
        l_title.sortIndicator = QStyleOptionHeader::SortDown;
        const int l_titleNeed = lp_rooms->style()
                                    ->sizeFromContents(QStyle::CT_HeaderSection, &l_title, QSize(), lp_rooms->header())
                                    .width();
        const int l_sortedWidth = lp_rooms->columnWidth(QRoomListItemWidget::ColumnUsers);
        lp_rooms->sortByColumn(l_sortColumn, l_order);
        Rooms()->hide();
        QVERIFY2(l_shown == QLatin1String("Marsh Birders"), qPrintable(l_shown + QLatin1Char('\n') + l_widths));
        QVERIFY2(l_sortedWidth >= l_titleNeed,
                 qPrintable(QStringLiteral("%1 < %2").arg(l_sortedWidth).arg(l_titleNeed)));
    }

    // A room's name is read from its start, like a user's: too long for the room list at the default
    // window, it is cut at its end, and beside a name alike but for its end each keeps its start first
    // and shows where they differ.
    void LongRoomNamesAreCutAtTheirEnd()
    {
        const QString l_start = QStringLiteral("evening walks along the marsh and the chorus of the reed beds ");
        for (const char* lp_number : {"01", "02"})
            Room(l_start + QLatin1String(lp_number)) += d["user_count"]->GetItem(Value(12));
        Rooms()->resize(980, 540);
        Rooms()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Rooms()));
        FinishTurn();
        QTreeWidget* const lp_rooms = RoomList();
        QStringList l_shown;
        for (const char* lp_number : {"01", "02"}) {
            const QList<QTreeWidgetItem*> l_rows = lp_rooms->findItems(
                l_start + QLatin1String(lp_number), Qt::MatchExactly, QRoomListItemWidget::ColumnName);
            QCOMPARE(l_rows.size(), 1);
            l_shown << CutNames::ShownText(*lp_rooms, l_rows.first(), QRoomListItemWidget::ColumnName);
            QVERIFY2(l_shown.last().startsWith(QLatin1String("evening")) &&
                         l_shown.last().endsWith(QLatin1String(lp_number)) && l_shown.last().contains(QChar(0x2026)),
                     qPrintable(l_shown.last()));
        }
        // Alone, it is cut at its end.
        const QString l_alone = QStringLiteral("a rather long room name for the birders of the northern coast");
        Room(l_alone) += d["user_count"]->GetItem(Value(12));
        FinishTurn();
        const QList<QTreeWidgetItem*> l_rows =
            lp_rooms->findItems(l_alone, Qt::MatchExactly, QRoomListItemWidget::ColumnName);
        QCOMPARE(l_rows.size(), 1);
        const QString l_aloneShown = CutNames::ShownText(*lp_rooms, l_rows.first(), QRoomListItemWidget::ColumnName);
        Rooms()->hide();
        QVERIFY2(l_aloneShown.startsWith(QLatin1String("a rather")) && l_aloneShown.endsWith(QChar(0x2026)),
                 qPrintable(l_aloneShown));
    }

    // The count column narrows again when its widest count shrinks, as a room list from the server
    // brings new counts: it would otherwise keep a crowd's width long after the crowd left.
    void CountColumnNarrowsWhenTheWidestCountShrinks()
    {
        const ItemPtr l_crowded = Room(QStringLiteral("a crowd that comes and goes"));
        l_crowded += d["user_count"]->GetItem(Value(12));
        Rooms()->resize(980, 540);
        Rooms()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Rooms()));
        FinishTurn();
        QTreeWidget* const lp_rooms = RoomList();
        const int l_before = lp_rooms->columnWidth(QRoomListItemWidget::ColumnUsers);
        l_crowded += d["user_count"]->GetItem(Value(123456789));
        FinishTurn();
        const int l_crowd = lp_rooms->columnWidth(QRoomListItemWidget::ColumnUsers);
        l_crowded += d["user_count"]->GetItem(Value(12));
        FinishTurn();
        const int l_after = lp_rooms->columnWidth(QRoomListItemWidget::ColumnUsers);
        // A private room of a crowd that we are no longer part of leaves the list, and its width with it.
        const ItemPtr l_private = Room(QStringLiteral("a private crowd"));
        Flag(l_private, "is_private", true);
        Flag(l_private, "is_member", true);
        l_private += d["user_count"]->GetItem(Value(123456789));
        FinishTurn();
        const int l_privateCrowd = lp_rooms->columnWidth(QRoomListItemWidget::ColumnUsers);
        Flag(l_private, "is_member", false);
        FinishTurn();
        const int l_gone = lp_rooms->columnWidth(QRoomListItemWidget::ColumnUsers);
        Rooms()->hide();
        QVERIFY2(l_crowd > l_before, qPrintable(QStringLiteral("%1 <= %2").arg(l_crowd).arg(l_before)));
        QCOMPARE(l_after, l_before);
        QCOMPARE(l_privateCrowd, l_crowd);
        QCOMPARE(l_gone, l_before);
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

    // The room's counts and speeds take the width of the widest shown, not of the widest there could be,
    // and widen for a larger one: at the default window the names beside them get that room.
    void CountsTakeTheWidthOfTheWidestShown()
    {
        using Row = QRoomUserListItemWidget;
        Flag(Room("reeds"), "in_room", true);
        RoomForm* lp_tab = TabOf("reeds");
        for (int l_user = 0; l_user < 3; ++l_user)
            Join(Room("reeds"), QStringLiteral("member_of_the_marsh_%1").arg(l_user), 20000 + l_user, 100000, "GB");
        FinishTurn();
        Rooms()->resize(1000, 600);
        Rooms()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Rooms()));
        QTreeWidget* const lp_list = ChatTesting::Child<QTreeWidget>(lp_tab, "userList");
        QTRY_COMPARE_WITH_TIMEOUT(lp_list->topLevelItemCount(), 3, TestSupport::kSlowMachineWaitMs);
        FinishTurn();
        const auto Needs = [lp_list](int i_column, const QString& i_text) {
            return ColumnFit::Width(lp_list, i_column, {0, ColumnFit::Content::Text, {i_text}});
        };
        const int l_files = lp_list->columnWidth(Row::ColumnFiles);
        const int l_speed = lp_list->columnWidth(Row::ColumnSpeed);
        const QString l_shortCut = ColumnCutsText(*lp_list, Row::ColumnFiles, QStringLiteral("20,002")) +
                                   ColumnCutsText(*lp_list, Row::ColumnSpeed, QStringLiteral("97.7"));
        Join(Room("reeds"), QStringLiteral("hoarder"), 9999999, 102000000, "GB");
        FinishTurn();
        QTRY_COMPARE_WITH_TIMEOUT(lp_list->topLevelItemCount(), 4, TestSupport::kSlowMachineWaitMs);
        FinishTurn();
        const QString l_longCut = ColumnCutsText(*lp_list, Row::ColumnFiles, QStringLiteral("9,999,999")) +
                                  ColumnCutsText(*lp_list, Row::ColumnSpeed, QStringLiteral("99609.4"));
        const QString l_widths = ShownColumnWidths(*Rooms());
        const int l_filesNeed =
            qMax(Needs(Row::ColumnFiles, QStringLiteral("20,002")), TitleNeed(*lp_list, Row::ColumnFiles));
        const int l_speedNeed =
            qMax(Needs(Row::ColumnSpeed, QStringLiteral("97.7")), TitleNeed(*lp_list, Row::ColumnSpeed));
        Rooms()->hide();
        Rooms()->OnRoomTabClosed(Tabs()->indexOf(lp_tab));
        Flag(Room("reeds"), "in_room", false);
        QVERIFY2(l_shortCut.isEmpty() && l_longCut.isEmpty(), qPrintable(l_shortCut + l_longCut + '\n' + l_widths));
        QVERIFY2(l_files <= l_filesNeed, qPrintable(QStringLiteral("%1 > %2").arg(l_files).arg(l_filesNeed)));
        QVERIFY2(l_speed <= l_speedNeed, qPrintable(QStringLiteral("%1 > %2").arg(l_speed).arg(l_speedNeed)));
    }

    // With room to spare the room's user list is as wide as its longest name needs, also for one who
    // joins after the window is shown: a wide window does not cut it while the chat keeps more than half.
    void AWideWindowShowsTheLongestNameWhole()
    {
        Flag(Room("wide"), "in_room", true);
        RoomForm* lp_tab = TabOf("wide");
        const QString l_long = QStringLiteral("member - field recordists of the northern marshes 0000");
        Join(Room("wide"), QStringLiteral("gull"), 12, 2048, "GB");
        FinishTurn();
        Rooms()->resize(1920, 1080);
        Rooms()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Rooms()));
        // Come once the window is shown: the pane widens for him without a resize.
        Join(Room("wide"), l_long, 20000, 100000, "GB");
        FinishTurn();
        QTreeWidget* const lp_list = ChatTesting::Child<QTreeWidget>(lp_tab, "userList");
        QTRY_COMPARE_WITH_TIMEOUT(lp_list->topLevelItemCount(), 2, TestSupport::kSlowMachineWaitMs);
        FinishTurn();
        const QList<QTreeWidgetItem*> l_rows =
            lp_list->findItems(l_long, Qt::MatchExactly, QRoomUserListItemWidget::ColumnName);
        QCOMPARE(l_rows.size(), 1);
        // The fits run in the turn after the rows came, before the window is drawn again.
        QCoreApplication::processEvents();
        FinishTurn();
        const QString l_shown = CutNames::ShownText(*lp_list, l_rows.first(), QRoomUserListItemWidget::ColumnName);
        const QString l_widths = ShownColumnWidths(*Rooms());
        const int l_chat = ChatTesting::Child<QWidget>(lp_tab, "chatView")->width();
        const int l_tab = lp_tab->width();
        Rooms()->hide();
        Rooms()->OnRoomTabClosed(Tabs()->indexOf(lp_tab));
        Flag(Room("wide"), "in_room", false);
        QVERIFY2(l_shown == l_long, qPrintable(l_shown + '\n' + l_widths));
        QVERIFY2(2 * l_chat >= l_tab, qPrintable(QStringLiteral("chat %1 of %2").arg(l_chat).arg(l_tab)));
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
        // Nobody's notes yet, the column is its title alone: the note icon, which says what it is for,
        // not a blank narrow column between the names and the counts.
        if (l_option.icon.isNull() ||
            !lp_list->headerItem()->toolTip(QRoomUserListItemWidget::ColumnNote).contains(QLatin1String("note")))
            l_faults << QStringLiteral("the notes column's title shows no note icon or says nothing");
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
};

QTEST_MAIN(TestRoomsLayout)
#include "tst_RoomsLayout.moc"
