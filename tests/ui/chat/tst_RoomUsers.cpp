// The users of a room: their rows made once their statistics are in, one row each however they come
// and go during a large join, kept in the sorted place, and the roles (operators, the owner, our own)
// shown on them.
#include <QtTest>

#include "tests/ui/chat/RoomsPage.h"
#include "ui/chat/QRoomUserListItemWidget.h"
#include "ui/chat/RoomForm.h"

#include <QTreeWidget>

class TestRoomUsers final : public ChatTesting::RoomsPageTest
{
    Q_OBJECT

private slots:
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
};

QTEST_MAIN(TestRoomUsers)
#include "tst_RoomUsers.moc"
