/*
 * Drives the user list form by writing flags and values to the item store and reading back what
 * the widgets show. Each test changes the store through a user or list record, lets the form
 * react, then checks row order, cell texts, hint labels or recorded popups. One fixture serves the
 * whole run: it is built in initTestCase, and init empties the store types and the popup record
 * before each test function and each data row. The form itself lives on between tests, so a test
 * that resizes it, changes its tab or opens pages has to leave a state the later ones can work
 * with.
 */
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>
#include <QtTest>

#include "tests/support/CutNames.h"
#include "tests/support/NameOrderCases.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WidgetTesting.h"
#include "tests/ui/users/UsersFixture.h"
#include "ui/chat/ChatUserHooks.h"
#include "ui/users/UserInfoForm.h"
#include "ui_UserListForm.h"

// The user list follows the store: order, groups cell, counts, notes and online alerts.
class TestUserListForm final : public QObject
{
    Q_OBJECT

    std::unique_ptr<UsersFixture> mp_fixture;

    // Goes through the fixture pointer, so it is usable only between initTestCase and
    // cleanupTestCase.
    Ui::UserListForm& Form() const { return mp_fixture->mp_userList->Form(); }

    // Tests set a flag by calling NewItem on the result and take it off with Disconnect. They do
    // so right after init has removed all users, so a name not yet in the store has to give a
    // usable item too.
    static ItemPtr User(const QString& i_name) { return d["user"]->GetItem(Value(i_name)); }

    // Reads column 0 from the top row down, so the result is the order on screen and not the order
    // in which users were added.
    QStringList UserListOrder() const
    {
        QStringList l_names;
        for (int l_row = 0; l_row < Form().userList->topLevelItemCount(); ++l_row)
            l_names << Form().userList->topLevelItem(l_row)->text(0);
        return l_names;
    }

    // The match is on the whole name. A user without a row gives nullptr, so a caller that uses
    // the result at once must have put him in the list before.
    QTreeWidgetItem* UserRow(const QString& i_name) const
    {
        const QList<QTreeWidgetItem*> l_rows = Form().userList->findItems(i_name, Qt::MatchExactly, 0);
        return l_rows.isEmpty() ? nullptr : l_rows.first();
    }

    // Counts recorded texts equal to the whole message. The record grows through a test and is
    // emptied only by init, so a second alert for the same user reads as 2.
    int OnlinePopups(const QString& i_name) const { return mp_fixture->m_popups.count(i_name + " is online"); }

private slots:
    void initTestCase() { mp_fixture = std::make_unique<UsersFixture>(); }
    void cleanupTestCase() { mp_fixture.reset(); }

    // Popups are cleared after the store, so that one raised by the removals themselves could not
    // be counted in the next test.
    void init()
    {
        for (const char* lp_type : {"in_user_list", "unshared", "is_ignored", "user_online_alert", "is_online",
                                    "user_note", "user_list_group", "user"})
            g(lp_type).Remove();
        mp_fixture->m_popups.clear();
    }

    void ColumnsHoldTheirWidestValues_data()
    {
        // Each row pairs a column index with the longest text that column has to show in full.
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("widest");
        QTest::newRow("files") << 1 << "9,999,999";
        QTest::newRow("speed") << 2 << "99,999.9";
    }

    void ColumnsHoldTheirWidestValues()
    {
        QFETCH(int, column);
        QFETCH(QString, widest);
        // The helper returns an empty string when the text fits. Otherwise its result describes
        // the cut and serves as the failure message.
        const QString l_cut = ColumnCutsText(*Form().userList, column, widest);
        QVERIFY2(l_cut.isEmpty(), qPrintable(l_cut));
    }

    // An empty list says how to add a user instead of showing a sideways scroll bar over nothing;
    // the first user takes the hint's place, and the last one gone brings it back.
    void EmptyListSaysHowToAddAUser()
    {
        QLabel* const lp_hint = Form().userListHintLabel;
        QTreeWidget* const lp_list = Form().userList;
        // isHidden reads the label's own flag and so answers even while the form is not on screen.
        // isVisible would then be false whatever the list holds.
        QVERIFY(!lp_hint->isHidden());
        QVERIFY(lp_hint->text().contains("Add User"));
        QCOMPARE(lp_list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

        User("amy").NewItem("in_user_list");
        QVERIFY(lp_hint->isHidden());
        QCOMPARE(lp_list->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        User("ben").NewItem("in_user_list");
        // One of two users leaves and ben remains, so the hint must stay away: it depends on the
        // list being empty, not on a row having been removed.
        User("amy").Disconnect("in_user_list");
        QVERIFY(lp_hint->isHidden());
        User("ben").Disconnect("in_user_list");
        QVERIFY(!lp_hint->isHidden());
        QCOMPARE(lp_list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    // Every other page says what it is for and how to fill it while it is empty, inside its list, and
    // makes room for the first row.
    void EmptyPagesSayWhatTheyAreFor_data()
    {
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QString>("says");
        // The first two values are object names, looked up with findChild, so renaming a widget in
        // the form means changing them here. The third is the store flag that puts a user in that
        // list, the fourth a part of the hint that names the menu entry to use.
        QTest::newRow("unshared") << "unsharedHintLabel"
                                  << "unsharedList"
                                  << "unshared"
                                  << "Unshare files from user";
        QTest::newRow("ignored") << "ignoredHintLabel"
                                 << "ignoredList"
                                 << "is_ignored"
                                 << "Ignore chat from user";
        QTest::newRow("online alerts") << "onlineAlertHintLabel"
                                       << "onlineAlertList"
                                       << "user_online_alert"
                                       << "Alert when user goes online";
    }

    void EmptyPagesSayWhatTheyAreFor()
    {
        QFETCH(QString, hint);
        QFETCH(QString, list);
        QFETCH(QString, flag);
        QFETCH(QString, says);
        auto* const lp_hint = mp_fixture->mp_userList->findChild<QLabel*>(hint);
        auto* const lp_list = mp_fixture->mp_userList->findChild<QTreeWidget*>(list);
        QVERIFY(lp_hint != nullptr && lp_list != nullptr);
        // The hint has to be a descendant of the viewport to lie inside the list's own area.
        QVERIFY(lp_list->viewport()->isAncestorOf(lp_hint));
        QVERIFY(!lp_hint->isHidden());
        QVERIFY2(lp_hint->text().contains(says), qPrintable(lp_hint->text()));
        // Read in lines within the list, not as one line past its edge.
        QVERIFY(lp_hint->wordWrap());
        // A hint as wide as the viewport wraps at the list's edge. This fails if the label keeps a
        // width of its own when the list is laid out.
        QCOMPARE(lp_hint->width(), lp_list->viewport()->width());
        User("amy").NewItem(flag.toStdString());
        QVERIFY(lp_hint->isHidden());
        User("amy").Disconnect(flag.toStdString());
        QVERIFY(!lp_hint->isHidden());
    }

    void TheUserInfoPageSaysHowToOpenOne()
    {
        // Expects no info page to be open at the start, as the hint shows only while the tab
        // widget is empty.
        auto* const lp_hint = mp_fixture->mp_userList->findChild<QLabel*>("userInfoHintLabel");
        QVERIFY(lp_hint != nullptr);
        QVERIFY(!lp_hint->isHidden());
        QVERIFY(lp_hint->text().contains("Get User Info"));
        Form().userInfoTabs->addTab(new QWidget, "amy");
        QVERIFY(lp_hint->isHidden());
        // Deleting the page widget makes the tab widget drop its tab, without going through the
        // form's close slot. The hint must come back on this path as well.
        delete Form().userInfoTabs->widget(0);
        QVERIFY(!lp_hint->isHidden());
    }

    void OnlineUsersFirstThenNamesIgnoringCase()
    {
        for (const char* lp_name : {"bob", "Alice", "carol"})
            User(lp_name).NewItem("in_user_list");
        User("bob").NewItem("is_online");
        User("carol").NewItem("is_online");
        // bob and carol are online and so precede Alice, whose name would otherwise put her first.
        QCOMPARE(UserListOrder(), QStringList({"bob", "carol", "Alice"}));
        User("Alice").NewItem("is_online");
        QCOMPARE(UserListOrder(), QStringList({"Alice", "bob", "carol"}));
        User("bob").Disconnect("is_online");
        // bob now sorts behind carol although b comes before c, because being online counts ahead
        // of the name.
        QCOMPARE(UserListOrder(), QStringList({"Alice", "carol", "bob"}));
    }

    // A user's change moves that user's row alone, keeping it selected: the list is not laid out
    // anew as a whole, which on a long list is what froze the window when many came online.
    void OnlineChangeMovesOneRow()
    {
        for (const char* lp_name : {"amy", "ben", "Cat", "dan"})
            User(lp_name).NewItem("in_user_list");
        Form().userList->setCurrentItem(UserRow("Cat"));
        // The two signals tell the ways of reordering apart: sorting the tree in place reports
        // layoutChanged, while taking one row out and putting it back reports a single
        // rowsInserted.
        QSignalSpy l_relaidOut(Form().userList->model(), &QAbstractItemModel::layoutChanged);
        QSignalSpy l_inserted(Form().userList->model(), &QAbstractItemModel::rowsInserted);
        User("Cat").NewItem("is_online");
        QCOMPARE(UserListOrder(), QStringList({"Cat", "amy", "ben", "dan"}));
        QCOMPARE(l_relaidOut.count(), 0);
        QCOMPARE(l_inserted.count(), 1);
        // Argument 1 of rowsInserted is the index of the first new row, so Cat went straight to
        // row 0. For dan below it is 1, right behind Cat.
        QCOMPARE(l_inserted.first().at(1).toInt(), 0);
        // A row taken out of a tree loses its current and selected state, so the form has to give
        // both back after the move.
        QCOMPARE(Form().userList->currentItem(), UserRow("Cat"));
        QVERIFY(UserRow("Cat")->isSelected());
        User("dan").NewItem("is_online");
        QCOMPARE(UserListOrder(), QStringList({"Cat", "dan", "amy", "ben"}));
        QCOMPARE(l_inserted.last().at(1).toInt(), 1);
        // Back where it was: the row that has its place already is left alone.
        User("dan").Disconnect("is_online");
        User("Cat").Disconnect("is_online");
        // Cat between ben and dan shows that case is ignored: by character code the capital C
        // would come before all the lower-case names.
        QCOMPARE(UserListOrder(), QStringList({"amy", "ben", "Cat", "dan"}));
        // Neither this Disconnect of a flag ben never had nor his new note changes his place, so
        // no row may be inserted. The 4 counted below are Cat and dan going up, then dan and Cat
        // going back down.
        User("ben").Disconnect("is_online");
        User("ben") += d["user_note"]->GetItem(Value("moved house"));
        QCOMPARE(l_inserted.count(), 4);
        QCOMPARE(l_relaidOut.count(), 0);
        QVERIFY(UserRow("Cat")->isSelected());
        // A user added to the list goes straight to its place.
        User("bea").NewItem("is_online");
        // bea is online before she gets a row, so her first place must take that into account: row
        // 0, where offline she would stand between amy and ben.
        User("bea").NewItem("in_user_list");
        QCOMPARE(UserListOrder(), QStringList({"bea", "amy", "ben", "Cat", "dan"}));
        QCOMPARE(l_relaidOut.count(), 0);
    }

    // A login brings the state of many listed users in one turn of the event loop: on a long list
    // the rows past a few are not moved one by one (each move shifts the whole list) but ordered
    // together once the turn ends, the current row kept.
    void BurstOnALongListIsOrderedOnce()
    {
        QStringList l_online;
        QStringList l_offline;
        // Indexes 5, 15, 25 and so on are set aside to come online, up to three times the number
        // of single moves allowed in one turn. They are spread through the list so that each of
        // them has to change its row.
        for (int l_index = 0; l_index < UserListForm::kLongUserList; ++l_index) {
            // The index is padded to five digits, 5 giving "user00005", so that a plain string
            // sort gives the same order as the list.
            const QString l_name = QString("user%1").arg(l_index, 5, 10, QChar('0'));
            User(l_name).NewItem("in_user_list");
            (l_index % 10 == 5 && l_online.size() < 3 * UserListForm::kRowMovesPerTurn ? l_online : l_offline)
                << l_name;
        }
        QStringList l_everyone = l_online + l_offline;
        l_everyone.sort();
        QCOMPARE(UserListOrder(), l_everyone);
        // The last user to come online lies past the limit of single moves, so his row is placed
        // by the ordering at the end of the turn. Making it current checks that this step keeps
        // the current row.
        const QString l_late = l_online.last();
        Form().userList->setCurrentItem(UserRow(l_late));
        QSignalSpy l_relaidOut(Form().userList->model(), &QAbstractItemModel::layoutChanged);
        QSignalSpy l_inserted(Form().userList->model(), &QAbstractItemModel::rowsInserted);
        for (const QString& l_name : l_online)
            User(l_name).NewItem("is_online");
        // The loop above never returns to the event loop, so the whole burst falls in one turn and
        // only the allowed number of rows has moved so far.
        QCOMPARE(l_inserted.count(), UserListForm::kRowMovesPerTurn);
        // Waiting runs the event loop, which ends the turn. Exactly one more insertion is
        // expected, however many rows were left over: the ordered rows go back in one go.
        QTRY_COMPARE_WITH_TIMEOUT(l_inserted.count(), UserListForm::kRowMovesPerTurn + 1,
                                  TestSupport::kSlowMachineWaitMs);
        // Both lists are in name order already, so joined they give the expected order of online
        // users first.
        QCOMPARE(UserListOrder(), l_online + l_offline);
        QCOMPARE(l_relaidOut.count(), 0);
        QCOMPARE(Form().userList->currentItem(), UserRow(l_late));
        QVERIFY(UserRow(l_late)->isSelected());
        // The next turn moves single rows again.
        User(l_online.first()).Disconnect("is_online");
        l_offline << l_online.takeFirst();
        l_offline.sort();
        QCOMPARE(UserListOrder(), l_online + l_offline);
        // One insertion more than after the burst: the allowance of single moves has started
        // afresh, and this change did not wait for another ordering of the whole list.
        QCOMPARE(l_inserted.count(), UserListForm::kRowMovesPerTurn + 2);
    }

    void GroupsCellInCaseSensitiveOrder()
    {
        // Groups belong to the record that NewItem returns for the list entry, not to the user
        // item, so the record is kept to work on.
        const ItemPtr l_record = User("dave").NewItem("in_user_list");
        l_record += d["user_list_group"]->GetItem(Value("apple"));
        l_record += d["user_list_group"]->GetItem(Value("Zoo"));
        // "Zoo" comes first because a capital Z has a lower character code than a small a. This
        // differs from the names in the list, which ignore case.
        QCOMPARE(UserRow("dave")->text(UserListForm::kGroupsColumn), QString("Zoo, apple"));
        l_record -= d["user_list_group"]->GetItem(Value("Zoo"));
        QCOMPARE(UserRow("dave")->text(UserListForm::kGroupsColumn), QString("apple"));
        // Disconnecting by type takes off whatever groups are left in one call, and the cell must
        // then be empty.
        l_record.Disconnect("user_list_group");
        QCOMPARE(UserRow("dave")->text(UserListForm::kGroupsColumn), QString());
    }

    void CountsAndSpeed_data()
    {
        // clang-format off
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QString>("filesCell");
        QTest::addColumn<QString>("speedCell");
        // The speed is stored in bytes and shown in units of 1024 with one decimal: 1536 / 1024 =
        // 1.5.
        QTest::newRow("a million files, 1.5 K/s") << "1000000" << "1536" << "1,000,000" << "1.5";
        // A count of 0 leaves the cell empty instead of showing "0". The speed rounds up: 100 /
        // 1024 = 0.098, shown as 0.1.
        QTest::newRow("no files, 0.1 K/s") << "0" << "100" << "" << "0.1";
        // clang-format on
    }

    void CountsAndSpeed()
    {
        QFETCH(QString, count);
        QFETCH(QString, speed);
        QFETCH(QString, filesCell);
        QFETCH(QString, speedCell);
        User("erin").NewItem("in_user_list");
        // Both figures are attached to the user item and not to the list record, and the form has
        // to find the user's row from there.
        User("erin") += d["shared_file_count"]->GetItem(Value(count));
        User("erin") += d["average_download_speed"]->GetItem(Value(speed));
        QCOMPARE(UserRow("erin")->text(UserListForm::kFilesColumn), filesCell);
        QCOMPARE(UserRow("erin")->text(UserListForm::kSpeedColumn), speedCell);
        // A later speed of 0 leaves the cell as it was.
        User("erin") += d["average_download_speed"]->GetItem(Value("0"));
        QCOMPARE(UserRow("erin")->text(UserListForm::kSpeedColumn), speedCell);
    }

    // The popup belongs to the change from offline to online. frank is not in the user list here,
    // so the alert flag alone is enough to raise it.
    void OnlineAlertFiresOncePerComingOnline()
    {
        User("frank").NewItem("user_online_alert");
        QCOMPARE(Form().onlineAlertList->topLevelItemCount(), 1);
        User("frank").NewItem("is_online");
        QCOMPARE(OnlinePopups("frank"), 1);
        // Another flag changing while online raises nothing.
        User("frank").NewItem("is_away");
        QCOMPARE(OnlinePopups("frank"), 1);
        // Going offline must raise nothing, yet it has to be noticed, or the next coming online
        // would not count as a new one.
        User("frank").Disconnect("is_online");
        QCOMPARE(OnlinePopups("frank"), 1);
        User("frank").NewItem("is_online");
        QCOMPARE(OnlinePopups("frank"), 2);
    }

    void AddingAnOnlineAlertedUserToTheListAlertsAtOnce()
    {
        User("gina").NewItem("user_online_alert");
        User("gina").NewItem("is_online");
        QCOMPARE(OnlinePopups("gina"), 1);
        // Nothing about her online state changes here. Adding her to the list is what raises the
        // second popup.
        User("gina").NewItem("in_user_list");
        QCOMPARE(OnlinePopups("gina"), 2);
    }

    // The Unshared, Ignored and Online Alerts lists, as people read names.
    void SideListsSortNamesAsPeopleReadThem_data() { NameOrderCases::AddRows(); }
    void SideListsSortNamesAsPeopleReadThem()
    {
        QFETCH(QStringList, arriving);
        QFETCH(QStringList, shown);
        // Each name gets all three flags, so one pass fills the three lists in the same arriving
        // order and they can be compared with one expected result.
        for (const QString& l_name : arriving) {
            User(l_name).NewItem("unshared");
            User(l_name).NewItem("is_ignored");
            User(l_name).NewItem("user_online_alert");
        }
        for (QTreeWidget* lp_list : {Form().unsharedList, Form().ignoredList, Form().onlineAlertList}) {
            QStringList l_listed;
            for (int l_row = 0; l_row < lp_list->topLevelItemCount(); ++l_row)
                l_listed << lp_list->topLevelItem(l_row)->text(0);
            QCOMPARE(l_listed, shown);
        }
        for (const QString& l_name : arriving) {
            User(l_name).Disconnect("unshared");
            User(l_name).Disconnect("is_ignored");
            User(l_name).Disconnect("user_online_alert");
        }
    }

    // Names alike but for their end are cut where they differ, in the user list and in each side list.
    void NamesAlikeButForTheirEndReadApart()
    {
        // Longer than the Online Alerts list's only column is wide at 1000 pixels.
        const QString l_base =
            QStringLiteral("birder - field recordings from the marsh at dawn, north shore ").repeated(3) + "%1";
        // Two names that differ only in the last digit, 0041 and 0042. Cut at the end as usual,
        // both would read the same.
        const QStringList l_names{l_base.arg(QStringLiteral("0041")), l_base.arg(QStringLiteral("0042"))};
        for (const QString& l_name : l_names) {
            for (const char* lp_type : {"in_user_list", "unshared", "is_ignored", "user_online_alert"})
                User(l_name).NewItem(lp_type);
        }
        UserListForm& l_form = *mp_fixture->mp_userList;
        // Cutting depends on real column widths, so the form gets a fixed size and is shown before
        // anything is measured.
        l_form.resize(1000, 600);
        l_form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_form));
        // Failures are collected rather than checked in the loop, because a failed QVERIFY returns
        // at once and would skip the steps that restore the tab and hide the form.
        QStringList l_wrong;
        for (QTreeWidget* lp_list :
             {Form().userList, Form().unsharedList, Form().ignoredList, Form().onlineAlertList}) {
            // Only the current page is laid out at its real size. This relies on each list being a
            // direct child of its tab page, as setCurrentWidget takes only a page of the tab
            // widget.
            Form().tabWidget->setCurrentWidget(lp_list->parentWidget());
            QCoreApplication::processEvents();
            // Both rows begin with "birder". Any number other than 2 is reported as the result
            // itself, for example "1 rows", so that at(0) and at(1) are not reached.
            const QList<QTreeWidgetItem*> l_rows = lp_list->findItems(QStringLiteral("birder"), Qt::MatchStartsWith, 0);
            const QString l_apart = l_rows.size() == 2
                                        ? CutNames::CutNamesToldApart(*lp_list, l_rows.at(0), l_rows.at(1), 0)
                                        : QStringLiteral("%1 rows").arg(l_rows.size());
            if (!l_apart.isEmpty())
                l_wrong << lp_list->objectName() + QStringLiteral(": ") + l_apart;
        }
        Form().tabWidget->setCurrentIndex(0);
        l_form.hide();
        QVERIFY2(l_wrong.isEmpty(), qPrintable(l_wrong.join(QLatin1Char('\n'))));
    }

    void NoteShowsInEveryListWithANoteColumn()
    {
        User("hank").NewItem("in_user_list");
        User("hank").NewItem("unshared");
        User("hank").NewItem("is_ignored");
        // The note is attached to the user once, and all three lists have to pick it up from
        // there.
        User("hank") += d["user_note"]->GetItem(Value("owes me a record"));
        QCOMPARE(UserRow("hank")->text(UserListForm::kNoteColumn), QString("owes me a record"));
        QCOMPARE(Form().unsharedList->topLevelItem(0)->text(1), QString("owes me a record"));
        QCOMPARE(Form().ignoredList->topLevelItem(0)->text(1), QString("owes me a record"));
        User("hank").Disconnect("user_note");
        QCOMPARE(UserRow("hank")->text(UserListForm::kNoteColumn), QString());
        // Leaving the list takes only the user-list row.
        User("hank").Disconnect("in_user_list");
        QCOMPARE(Form().userList->topLevelItemCount(), 0);
        QCOMPARE(Form().unsharedList->topLevelItemCount(), 1);
        User("hank").Disconnect("unshared");
        User("hank").Disconnect("is_ignored");
        QCOMPARE(Form().unsharedList->topLevelItemCount(), 0);
        QCOMPARE(Form().ignoredList->topLevelItemCount(), 0);
    }

    // The chat views reach the user menu through the hook the users interface installs.
    void ChatViewsGetTheUserMenu()
    {
        QMenu l_menu;
        chatUserHooks.FillUserMenu(&l_menu, "jill");
        QVERIFY(!l_menu.actions().isEmpty());
        // The menu was empty, so no separator goes ahead and the first action is a real entry.
        QCOMPARE(l_menu.actions().first()->text(), QString("Message user"));
    }

    void OneInfoPagePerUser()
    {
        UserInfoForm* lp_first = mp_fixture->mp_userList->GetUserInfoForm("ivan");
        // The second call must return the page already open: same pointer, still one tab, and a
        // single message sent to the user.
        QCOMPARE(mp_fixture->mp_userList->GetUserInfoForm("ivan"), lp_first);
        QCOMPARE(Form().userInfoTabs->count(), 1);
        QCOMPARE(UsersFixture::SentCodes("ivan"), QList<quint32>({15}));
        mp_fixture->mp_userList->OnUserInfoTabCloseRequested(0);
        QCOMPARE(Form().userInfoTabs->count(), 0);
        // The user item must not keep its link to a closed page. With the link empty, the next
        // call opens a new page.
        QVERIFY(User("ivan")["user_info_form"].IsNull());
        QVERIFY(mp_fixture->mp_userList->GetUserInfoForm("ivan") != nullptr);
        QCOMPARE(Form().userInfoTabs->count(), 1);
    }

    // The tab shows the name as it is: an "&" in it is no shortcut mark.
    void InfoTabShowsAmpersands()
    {
        mp_fixture->mp_userList->GetUserInfoForm("dave&co");
        // Takes the last tab rather than tab 0, since the test before ends with a page open.
        const int l_tab = Form().userInfoTabs->count() - 1;
        // QAction strips shortcut marks the way a widget does when it draws the text: "dave&&co"
        // reads "dave&co", while an undoubled "dave&co" would read "daveco".
        QCOMPARE(QAction(Form().userInfoTabs->tabText(l_tab)).iconText(), QString("dave&co"));
        mp_fixture->mp_userList->OnUserInfoTabCloseRequested(l_tab);
    }
};

// The class is declared in a .cpp file, so its moc code has to be included here, after the class,
// for the Q_OBJECT parts to link.
QTEST_MAIN(TestUserListForm)
#include "tst_UserListForm.moc"
