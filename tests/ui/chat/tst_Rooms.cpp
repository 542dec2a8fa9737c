/*
 * Runs the chat page's room widgets against a database of items and a test server. A test usually
 * sets or clears a flag on a room item, which is how a server's confirmation reaches the page, and
 * then looks at rows, tabs and texts, or calls a handler as the user's click would and reads the
 * frames the test server got. Tests about frames log in first, clear the recorded frames and only
 * then act, so that the frames of the login are not counted. Rooms and flags can outlast the test
 * that made them, so many tests use a room name of their own or clear their flag at the end.
 */
#include <QtTest>
#include <QStyleOptionHeader>

#include "server/Server.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/CutNames.h"
#include "tests/support/NameOrderCases.h"
#include "tests/support/ServerHandling.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WidgetTesting.h"
#include "tests/ui/chat/RoomsPage.h"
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
// server's confirmation and closed by the user, the walls and the Create Room
// dialog. The users of a room and the page's layout have tests of their own.
class TestRooms final : public ChatTesting::RoomsPageTest
{
    Q_OBJECT

private slots:
    // The rooms are made without a role and get their flags afterwards, with no sort asked for in
    // between, so the list has to move a row by itself when a flag lands. The place goes by the
    // strongest role first and by name second: zeta is owned, gamma operated, alpha and Mid are
    // only joined. That alpha stands before Mid shows that case is ignored, since by character
    // code "M" comes before "a".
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

        // Descending order turns the whole order round, roles included: the four rooms of ours end
        // up last, as Mid, alpha, gamma, zeta.
        RoomList()->sortItems(0, Qt::DescendingOrder);
        QStringList l_reversed = l_ours;
        std::reverse(l_reversed.begin(), l_reversed.end());
        QCOMPARE(RoomNames().mid(RoomNames().size() - 4), l_reversed);
        // Back to ascending, since the last check of this test expects the owned room at the top.
        RoomList()->sortItems(0, Qt::AscendingOrder);

        // Losing membership while still owning keeps the underline, drops the italics.
        Flag(Room("zeta"), "is_member", false);
        QVERIFY(RoomRow("zeta")->font(0).underline());
        QVERIFY(!RoomRow("zeta")->font(0).italic());
        // Bold goes with the membership too: zeta was bold as owner and member at once, while
        // alpha, a member only, was not.
        QVERIFY(!RoomRow("zeta")->font(0).bold());
        // Ownership alone still ranks the room first.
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
        // The list may hold other rooms than those of this row. Dropping them keeps the rest in
        // the order listed, which is what gets compared.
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
        // The first sort compares the rows and so makes their keys; without it there would be no
        // old key to forget. The rows then stand as b, c, d.
        l_list.sortItems(QRoomListItemWidget::ColumnName, Qt::AscendingOrder);
        // Renames "d", the last row. Sorting is not switched on for a plain QTreeWidget, so the
        // row stays where it is until the next sort. With its old key it would stay last then too,
        // and "b" would be first.
        l_list.topLevelItem(2)->setText(QRoomListItemWidget::ColumnName, QStringLiteral("a"));
        l_list.sortItems(QRoomListItemWidget::ColumnName, Qt::AscendingOrder);
        QCOMPARE(l_list.topLevelItem(0)->text(QRoomListItemWidget::ColumnName), QStringLiteral("a"));
    }

    // The count is an item of its own that the room is linked to, and the row's text follows each
    // new link without a refresh: "12" shows as it is, "0" as no text. QString() equals any empty
    // string, so a null and an empty text both pass.
    void UserCountsShowEmptyForZero()
    {
        Room("counted") += d["user_count"]->GetItem(Value("12"));
        QCOMPARE(RoomRow("counted")->text(1), QString("12"));
        Room("counted") += d["user_count"]->GetItem(Value("0"));
        QCOMPARE(RoomRow("counted")->text(1), QString());
    }

    // The "in_room" flag opens the tab, not the user's request. The counts are absolute, so the
    // test needs a page without tabs to start from.
    void ConfirmedJoinOpensOneTabBehindTheCurrent()
    {
        Flag(Room("first"), "in_room", true);
        QCOMPARE(Tabs()->count(), 1);
        Flag(Room("a&b"), "in_room", true);
        // Setting a flag that is already set must not open a second tab for the same room.
        Flag(Room("a&b"), "in_room", true);
        QCOMPARE(Tabs()->count(), 2);
        // Qt takes a single "&" in a tab's text as the mark of a shortcut key, so the name's own
        // is doubled to be shown.
        QCOMPARE(Tabs()->tabText(1), QString("a&&b"));
        QCOMPARE(Tabs()->currentIndex(), 0);
    }

    // A room just joined, where nothing has been said yet, says what its chat view is for.
    void AFreshRoomSaysWhatItsChatIsFor()
    {
        Flag(Room("lobby"), "in_room", true);
        auto* const lp_view = ChatTesting::Child<QTextBrowser>(TabOf("lobby"), "chatView");
        // The hint is the view's placeholder, which Qt draws only while the document is empty. It
        // is no line of the chat and goes away with the first one.
        QVERIFY(lp_view->document()->isEmpty());
        QVERIFY2(lp_view->placeholderText().contains("You are in lobby."), qPrintable(lp_view->placeholderText()));
        QVERIFY(lp_view->placeholderText().contains("goes to everyone in the room"));
        // Closing the tab can leave the flag set until the server replies, so it is cleared by
        // hand as well. The next test that uses "lobby" then starts from a room that is not
        // joined.
        Rooms()->OnRoomTabClosed(Tabs()->indexOf(TabOf("lobby")));
        Flag(Room("lobby"), "in_room", false);
    }

    void ClosingATabSendsOneLeaveRequest()
    {
        QVERIFY(m_fixture.LogIn());
        Flag(Room("lobby"), "in_room", true);
        // Cleared after the room is entered and before the tab is closed, so that only what the
        // closing sends is counted.
        m_fixture.mp_testServer->ClearFrames();
        Rooms()->OnRoomTabClosed(Tabs()->indexOf(TabOf("lobby")));
        QCOMPARE(Tabs()->count(), 0);
        // The frame travels over a connection and arrives some turns later, while the tab is gone
        // at once.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.mp_testServer->FramesWithCode(15).size(), 1,
                                  TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_fixture.mp_testServer->FramesWithCode(15).at(0).payload, String("lobby"));
        // The flag goes with the server's leave reply.
        QVERIFY(Room("lobby").IsConnected("in_room"));
        Flag(Room("lobby"), "in_room", false);
    }

    // The opposite way to closing a tab: here the flag goes first and takes the tab with it. The
    // tab must not ask to leave in that case, or each leave reply would be answered with a new
    // request.
    void LeaveReplyEndsTheTabWithoutARequest()
    {
        QVERIFY(m_fixture.LogIn());
        Flag(Room("left"), "in_room", true);
        m_fixture.mp_testServer->ClearFrames();
        Flag(Room("left"), "in_room", false);
        QCOMPARE(Tabs()->count(), 0);
        // Nothing signals that a frame was not sent, so the test gives a stray one a fixed time to
        // arrive.
        QTest::qWait(100);
        QVERIFY(m_fixture.mp_testServer->FramesWithCode(15).isEmpty());
    }

    // Logged out, no leave reply will come to clear the flag, so closing the tab has to do it. A
    // flag left behind would make the next join no change at all, and no tab would open for it.
    void TabClosedWhileLoggedOutCanBeJoinedAgain()
    {
        m_fixture.LogOut();
        Flag(Room("offline"), "in_room", true);
        Join(Room("offline"), "bob", 1, 1, "de");
        // Index 0 is this room's tab only as long as no other tab is open.
        Rooms()->OnRoomTabClosed(0);
        QVERIFY(!Room("offline").IsConnected("in_room"));
        // The users go with the flag, so bob is not still listed when the room is joined again.
        QVERIFY(!Room("offline").IsConnected("user"));
        Flag(Room("offline"), "in_room", true);
        QVERIFY(TabOf("offline") != nullptr);
    }

    // An empty rooms page says how to join a room; the hint goes with the first tab and comes back
    // with the last one closed.
    void EmptyPageShowsHowToJoin()
    {
        auto* lp_hint = ChatTesting::Child<QLabel>(Rooms(), "roomHintLabel");
        // isHidden() tells whether the label itself was hidden, so it answers rightly while the
        // page is not on the screen. isVisible() would be false for any child of a window that is
        // not shown.
        QVERIFY(!lp_hint->isHidden());
        Flag(Room("hinted"), "in_room", true);
        QVERIFY(lp_hint->isHidden());
        CloseTabs();
        QVERIFY(!lp_hint->isHidden());
    }

    // A join reply of many users moves the room to the item of its new count once, not through an
    // item per user that joined; a reconnection's leave and join in one turn leaves one item too.
    void AJoinReplyWritesTheCountOnce()
    {
        Flag(Room("crowd"), "in_room", true);
        RoomForm* lp_tab = TabOf("crowd");
        // Taken after the room is entered, so that whatever count entering brings is part of the
        // start.
        const size_t l_countItems = d["user_count"]->GetItems().Size();
        // All the joins happen in one turn, before the event loop runs again. The numbers are
        // padded to three digits, so that sorting the names also sorts the users by number.
        for (int l_user = 0; l_user < 300; ++l_user)
            Join(Room("crowd"), QStringLiteral("crowd user %1").arg(l_user, 3, 10, QChar('0')), 1, 1, "de");
        FinishTurn();
        QCOMPARE(Room("crowd")["user_count"].AsString(), QString("300"));
        // One new item is allowed, the one for 300. A count written at each join would have made
        // items for 1, 2, 3 and so on.
        QVERIFY(d["user_count"]->GetItems().Size() <= l_countItems + 1);
        QCOMPARE(UserNames(lp_tab).size(), 300);
        QCOMPARE(UserNames(lp_tab).first(), QString("crowd user 000"));
        QCOMPARE(UserNames(lp_tab).last(), QString("crowd user 299"));

        // Drops all users and brings back every second one, 000 to 298, in the same turn. The
        // count must go from 300 to 150 without the steps between.
        Room("crowd").Disconnect("user");
        for (int l_user = 0; l_user < 300; l_user += 2)
            Join(Room("crowd"), QStringLiteral("crowd user %1").arg(l_user, 3, 10, QChar('0')), 1, 1, "de");
        FinishTurn();
        QCOMPARE(Room("crowd")["user_count"].AsString(), QString("150"));
        QVERIFY(d["user_count"]->GetItems().Size() <= l_countItems + 2);
        QCOMPARE(UserNames(lp_tab).size(), 150);
        // User 001 did not come back, so 002 now follows 000.
        QCOMPARE(UserNames(lp_tab).at(1), QString("crowd user 002"));
    }

    // A private room given up or lost leaves the list at once, the window says so, and its open tab
    // says why.
    void ALostPrivateRoomLeavesTheListAndSaysSo()
    {
        QSignalSpy l_notices(Rooms(), &RoomsForm::Notice);
        for (const char* lp_flag : {"is_private", "is_member", "is_operator", "in_room"})
            Flag(Room("club"), lp_flag, true);
        QVERIFY(RoomRow("club") != nullptr);
        // The operator's role still holds the room in the list; only losing the last role takes it
        // out.
        Flag(Room("club"), "is_member", false);
        QVERIFY(RoomRow("club") != nullptr);
        Flag(Room("club"), "is_operator", false);
        // The row goes although "in_room" is still set, so the tab stays open and can show the
        // reason.
        QCOMPARE(RoomRow("club"), nullptr);
        QVERIFY(ChatTesting::LastLine(ChatTesting::Child<QTextBrowser>(TabOf("club"), "chatView"))
                    .contains("You are no longer a member of this private room."));
        // Told once in the window too, for a user who is on another page.
        Flag(Room("club"), "is_owner", false);
        // The room was never owned here, and it has already left the list. Clearing one more role
        // must not tell the user again.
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
        // Counted from here, since the event bar may hold alerts of earlier tests.
        const int l_before = m_fixture.mp_eventBar->EventActions().size();
        // Emits the server's own signal, as if the line had just come in, so no login is needed.
        // Of the three lines only the last raises an alert: bob's first comes before the flag is
        // set, and the second is our own, as alice.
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
        // Return sends the line. Without a connection the text has to stay in the entry, so that
        // the user can send it later without typing it again.
        QTest::keyClick(lp_entry, Qt::Key_Return);
        QCOMPARE(lp_entry->text(), QString("hello?"));
        QVERIFY(ChatTesting::LastLine(ChatTesting::Child<QTextBrowser>(TabOf("typed"), "chatView"))
                    .startsWith("* Not connected"));

        QVERIFY(m_fixture.LogIn());
        m_fixture.mp_testServer->ClearFrames();
        // The same text goes out with a second Return, and the entry is emptied only now that it
        // was sent.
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
        // Builds one ticker: an item linked to its user, its text, its order and the room. The
        // item is returned so that a test can remove it later.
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
        // The tickers were made in the order 4, 9, 7 and show as 9, 7, 4, so the order value
        // decides and not the time they were made. The tags appear as typed, which proves that
        // texts and names are escaped: read as HTML, the line would be "nine -bea".
        QCOMPARE(lp_view->toPlainText().trimmed(), QString("<b>nine</b> -<i>bea</i>\nseven -cy\nfour -ann"));
        QVERIFY(lp_view->toHtml().contains("#d3d3d3"));

        l_seven.Remove();
        // New tickers show at once, but a removal may reach the view a little later, so this
        // waits.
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
        // Blanks alone are not sent and stay in the entry.
        QTest::keyClick(lp_entry, Qt::Key_Return);
        QCOMPARE(lp_entry->text(), QString("   "));
        lp_entry->setText("  hi all ");
        QTest::keyClick(lp_entry, Qt::Key_Return);
        QVERIFY(lp_entry->text().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.mp_testServer->FramesWithCode(116).size(), 1,
                                  TestSupport::kSlowMachineWaitMs);
        // The first frame recorded is "hi all", so the blank entry sent none before it. Only the
        // ends are trimmed; the space inside stays.
        QCOMPARE(m_fixture.mp_testServer->FramesWithCode(116).at(0).payload, String("walled") + String("hi all"));
    }

    void RoomActionsActOnTheFocusedTabsRoom()
    {
        Flag(Room("acted"), "in_room", true);
        RoomForm* lp_tab = TabOf("acted");
        // Tells the action bar by hand that the focus is in this tab, so the test does not depend
        // on the window system giving it focus. The bar takes the room that its actions are for
        // from there.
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
        // The room's tab, one wall and one log, although both actions were triggered twice.
        QCOMPARE(Tabs()->count(), 3);
        // New tabs go to the end, so the wall, opened first after the room, is at index 1.
        QWidget* lp_wall = Tabs()->widget(1);
        QVERIFY(qobject_cast<RoomWallForm*>(lp_wall) != nullptr);
        Rooms()->OnRoomTabClosed(1);
        // The link to the wall is what tells that one is open. If it outlived the tab, the wall
        // could not be opened again.
        QVERIFY(!Room("acted").IsConnected("room_wall_form"));
        m_fixture.mp_actionBar->OnApplicationFocusChanged(nullptr, ChatTesting::Child<QLineEdit>(lp_tab, "chatEdit"));
        Rooms()->OnToolBarActionTriggered(lp_tab, "room_wall");
        // Two tabs were left after the wall was closed; the new wall makes three again.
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
        // The titles are gathered in tab order, so a title's place in the list is also the index
        // of its tab.
        for (int l_tab = 0; l_tab < Tabs()->count(); ++l_tab)
            l_titles << Tabs()->tabText(l_tab);
        const QString l_wallTitle = QString::fromUtf8("told \u2014 wall");
        QVERIFY2(l_titles.contains("told") && l_titles.contains(l_wallTitle) &&
                     l_titles.contains(QString::fromUtf8("told \u2014 log")),
                 qPrintable(l_titles.join(", ")));
        auto* lp_wall = qobject_cast<RoomWallForm*>(Tabs()->widget(l_titles.indexOf(l_wallTitle)));
        QVERIFY(lp_wall != nullptr);
        // The wall writes its hint into the document as text, unlike the chat view, whose hint is
        // a placeholder and leaves the document empty.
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
        // Answers the prompts in place of the user and notes their titles. The answers are used up
        // in order: yes and no for the first try, yes and yes for the second. With none left the
        // answer is no, and takeFirst() is not called on an empty list.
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
        // Only the two questions about ownership were asked, so giving up the membership of an
        // owned room ended without a question.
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
        // Giving up the room also leaves it. Only frames with this room's name are counted, since
        // other rooms may send the same code.
        QTRY_COMPARE_WITH_TIMEOUT(l_leaves().count(String("owned")), 1, TestSupport::kSlowMachineWaitMs);
        // The answerer refers to the two lists of this test, so it must be taken out before they
        // go out of scope.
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
        // Each row has its own room, so the second does not find the tab and the roles left by the
        // first.
        const QString l_room = tabFirst ? "den" : "lair";
        // Hands a payload straight to the server object's handler, as if it had been received, so
        // the effect can be checked on the next line without waiting.
        const auto l_handle = [this](int i_code, const QByteArray& i_payload) {
            ServerHandling::Handle(*m_fixture.mp_server, i_code, i_payload);
        };
        const QByteArray l_join = String(l_room) + Texts({"alice"}) + Numbers({1}) + UInt32(1) + Stats(0, 0) +
                                  Numbers({0}) + Texts({"DE"}) + String("alice") + Texts({});
        // The room list names rooms in groups, each a list of names followed by a list of numbers
        // of the same length. Our room is in the second group when owned and in the third when
        // only a member. The empty lists are still written, since each group is known by its
        // place.
        const auto l_list = [&](bool i_owned) {
            return Texts({}) + Numbers({}) + Texts(i_owned ? QList<QByteArray>{l_room.toUtf8()} : QList<QByteArray>{}) +
                   Numbers(i_owned ? QList<qint32>{1} : QList<qint32>{}) +
                   Texts(i_owned ? QList<QByteArray>{} : QList<QByteArray>{l_room.toUtf8()}) +
                   Numbers(i_owned ? QList<qint32>{} : QList<qint32>{1}) + Texts({});
        };
        // An action that the bar does not hold counts as not shown.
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
            // The join reply alone offers neither action; the roles come with the room list.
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
        // No focus change is sent between these replies, so the bar has to follow the roles while
        // the tab stays in front.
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
        // This list arrives while the bar serves the room list. The tab's actions must then fit
        // the new role when the focus comes back, not the one they last showed.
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
        // A QPointer turns null when the dialog is deleted, which is how the test notices it
        // below.
        QPointer<CreateRoomDialog> lp_dialog = createRoomDialog;
        QVERIFY(lp_dialog != nullptr);
        QLineEdit* lp_name = ChatTesting::Child<QLineEdit>(lp_dialog, "roomNameEdit");
        QPushButton* lp_button = ChatTesting::Child<QPushButton>(lp_dialog, "createRoomButton");
        QCOMPARE(ChatTesting::Child<QLabel>(lp_dialog, "roomNameLabel")->buddy(), lp_name);
        lp_name->setText("   ");
        lp_button->click();
        // A name of blanks keeps the same dialog open, so the user can correct it.
        QCOMPARE(createRoomDialog, lp_dialog.data());
        lp_name->setText("  new room ");
        ChatTesting::Child<QCheckBox>(lp_dialog, "createPrivateCheckBox")->setChecked(true);
        lp_button->click();
        // The global pointer is cleared at once, while the dialog itself is deleted in a later
        // turn, hence the wait on the next line. The cast gives QCOMPARE two values of one type.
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
        // One frame, with the name trimmed and a 1 for the private box that was ticked. The blank
        // name tried before it sent nothing for this room.
        QTRY_COMPARE_WITH_TIMEOUT(l_joins(), QList<QByteArray>({String("new room") + Int32(1)}),
                                  TestSupport::kSlowMachineWaitMs);
    }

    void PrivateRoomInvitationsFollowTheServer()
    {
        // A new connection puts the setting to "no", and it stays there until the server says
        // otherwise.
        emit gp_server->Connected();
        QCOMPARE(Settings::Read(SettingKey::EnablePrivateRoomAdd), QString("no"));
        emit gp_server->PrivateRoomAddEnabled(true);
        QCOMPARE(Settings::Read(SettingKey::EnablePrivateRoomAdd), QString("yes"));
        // The action names what a click would do next, so it offers to reject invitations while
        // they are allowed.
        QCOMPARE(m_fixture.mp_actionBar->WidgetActionText(RoomList(), "enable_private_room_add"),
                 QString("Reject Private Room Invitations"));
    }
};

// Makes the main() that runs the private slots as tests. The class has Q_OBJECT and is declared in
// a .cpp file, so its moc file has to be included here, after the class.
QTEST_MAIN(TestRooms)
#include "tst_Rooms.moc"
