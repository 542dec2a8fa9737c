/*
 * Drives the dialog that ticks one user's group memberships and the dialog that sets up the groups
 * themselves, both working on the same item store, reached here through d and g. Group() and
 * Record() make the items a test needs, and init() clears those item types beforehand, so groups
 * and records do not carry over. Dialogs open side by side must follow each other's changes, which
 * several tests check by comparing their rows. Prompts are answered by a lambda installed for the
 * whole run, steered by m_answerYes and counted in m_questions.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include "tests/ui/users/UsersFixture.h"
#include "toolkit/UserPrompt.h"
#include "ui/users/UserGroupConfigDialog.h"
#include "ui/users/UserGroupsDialog.h"
#include "ui_UserGroupConfigDialog.h"
#include "ui_UserGroupsDialog.h"

// The groups of listed users: ticking memberships, creating groups, and each group's priority,
// accept-uploads flag and deletion.
class TestUserGroupDialogs final : public QObject
{
    Q_OBJECT

    std::unique_ptr<UsersFixture> mp_fixture;
    // Not reset by init(), so a test that expects a question sets it before clicking.
    bool m_answerYes = false;
    // Counts every prompt, whatever its title, so an unexpected one shows up too.
    int m_questions = 0;

    // Creates the group when there is none of that name. To ask whether a group exists, the tests
    // use HasItem instead, since a call here would bring a deleted group back.
    static ItemPtr Group(const QString& i_name) { return d["user_list_group"]->GetItem(Value(i_name)); }
    // Gives the user an in_user_list item, the one that groups are linked to. The tests call it
    // once for each user and later reach the same item through ["in_user_list"].
    static ItemPtr Record(const QString& i_user) { return d["user"]->GetItem(Value(i_user)).NewItem("in_user_list"); }

    // One string for each row, in the order shown, with "+" after a ticked one: a ticked "a" and
    // an unticked "b" give {"a+", "b"}. Rows without a check box count as unticked and come out as
    // bare names, so the same helper serves both dialogs.
    static QStringList Rows(QListWidget* ip_list)
    {
        QStringList l_rows;
        for (int l_row = 0; l_row < ip_list->count(); ++l_row)
            l_rows << ip_list->item(l_row)->text() + (ip_list->item(l_row)->checkState() == Qt::Checked ? "+" : "");
        return l_rows;
    }

    // Makes the group current, which is what fills the settings panel. An unknown name gives a
    // null item and so leaves no group chosen.
    static void Select(UserGroupConfigDialog& i_dialog, const QString& i_group)
    {
        QListWidget* lp_list = i_dialog.Form().groupList;
        lp_list->setCurrentItem(lp_list->findItems(i_group, Qt::MatchExactly).value(0));
    }

private slots:
    void initTestCase()
    {
        mp_fixture = std::make_unique<UsersFixture>();
        UserPrompt::SetAnswerer([this](const UserPrompt::Request& i_request) {
            ++m_questions;
            UserPrompt::Answer l_answer;
            // Only the delete question can get a yes; any other prompt is turned down, even while
            // m_answerYes is set.
            l_answer.m_accepted = i_request.m_title == "Delete group?" && m_answerYes;
            return l_answer;
        });
    }
    void cleanupTestCase()
    {
        // The lambda holds this, so it is taken out before the test object goes.
        UserPrompt::SetAnswerer(UserPrompt::Answerer());
        mp_fixture.reset();
    }

    void init()
    {
        for (const char* lp_type : {"user_list_group", "in_user_list", "group_download_priority", "user"})
            g(lp_type).Remove();
        m_questions = 0;
    }

    void GroupsDialogTicksMemberships()
    {
        const ItemPtr l_record = Record("mia");
        // Made before "a", so the expected rows a, b come from sorting and not from the order of
        // creation.
        Group("b");
        l_record += Group("a");
        UserGroupsDialog l_dialog("mia", nullptr);
        QCOMPARE(l_dialog.windowTitle(), QString("User Groups for [mia]"));
        QCOMPARE(Rows(l_dialog.Form().groupListWidget), QStringList({"a+", "b"}));
        l_dialog.Form().groupListWidget->item(1)->setCheckState(Qt::Checked);
        // The link is there as soon as the box is ticked; the dialog needs no confirming step.
        QVERIFY(l_record.IsConnected(Group("b")));
        l_dialog.Form().groupListWidget->item(0)->setCheckState(Qt::Unchecked);
        QVERIFY(!l_record.IsConnected(Group("a")));
        // Unticking cuts the link only; the group itself stays. HasItem is used because Group("a")
        // would create it and hide a loss.
        QVERIFY(d["user_list_group"]->HasItem(Value("a")).IsNotNull());
    }

    void NewGroupReachesEveryOpenDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("rows");
        // The blanks are trimmed and case counts: "rock" is a second group beside "Rock", listed
        // after it because capitals sort first.
        QTest::newRow("blanks around") << "  rock  " << QStringList({"Rock", "rock"});
        QTest::newRow("only blanks") << "   " << QStringList({"Rock"});
        QTest::newRow("an existing name") << "Rock" << QStringList({"Rock"});
    }

    void NewGroupReachesEveryOpenDialog()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, rows);
        Record("mia");
        Record("ned");
        Group("Rock");
        // All three dialogs are open before the group is made, so a new row can reach them only by
        // an update, not by their first filling.
        UserGroupsDialog l_mia("mia", nullptr);
        UserGroupsDialog l_ned("ned", nullptr);
        UserGroupConfigDialog l_settings(nullptr);
        l_mia.Form().newGroupEdit->setText(typed);
        l_mia.Form().newGroupButton->click();
        // The field is emptied in all three cases, also when no group was made.
        QVERIFY(l_mia.Form().newGroupEdit->text().isEmpty());
        QCOMPARE(Rows(l_mia.Form().groupListWidget), rows);
        QCOMPARE(Rows(l_ned.Form().groupListWidget), rows);
        QCOMPARE(Rows(l_settings.Form().groupList), rows);
        // Making a group in mia's dialog does not put mia into it, which is also why the expected
        // rows carry no "+".
        QVERIFY(d["user"]->GetItem(Value("mia"))["in_user_list"].GetItems("user_list_group").Empty());
    }

    // The settings dialog makes groups too: with none yet, it is where a new user looks first.
    void SettingsDialogCreatesGroups_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("rows");
        // The group expected to be chosen afterwards; empty means none.
        QTest::addColumn<QString>("current");
        QTest::newRow("blanks around") << "  friends  " << QStringList({"Rock", "friends"}) << "friends";
        QTest::newRow("only blanks") << "   " << QStringList({"Rock"}) << "";
        // Typing a known name makes nothing new but chooses the group that is there.
        QTest::newRow("an existing name") << "Rock" << QStringList({"Rock"}) << "Rock";
        QTest::newRow("case differs") << "rock" << QStringList({"Rock", "rock"}) << "rock";
    }

    void SettingsDialogCreatesGroups()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, rows);
        QFETCH(QString, current);
        Record("mia");
        Group("Rock");
        UserGroupConfigDialog l_settings(nullptr);
        UserGroupsDialog l_mia("mia", nullptr);
        // Rock exists but is not chosen yet, so the label shows. isVisibleTo is asked because the
        // dialog itself is never shown here, and isVisible() would be false for each of its
        // children.
        QVERIFY(l_settings.Form().noGroupLabel->isVisibleTo(&l_settings));
        l_settings.Form().newGroupEdit->setText(typed);
        QTest::keyClick(l_settings.Form().newGroupEdit, Qt::Key_Return);
        QVERIFY(l_settings.Form().newGroupEdit->text().isEmpty());
        QCOMPARE(Rows(l_settings.Form().groupList), rows);
        QCOMPARE(Rows(l_mia.Form().groupListWidget), rows);
        // The group made or named is the one the panel shows, ready for its settings.
        const QListWidgetItem* lp_current = l_settings.Form().groupList->currentItem();
        // With no current row the text reads as empty, which matches the "only blanks" case.
        QCOMPARE(lp_current != nullptr ? lp_current->text() : QString(), current);
        QCOMPARE(l_settings.Form().prioritySpinBox->isEnabled(), !current.isEmpty());
        QCOMPARE(l_settings.Form().noGroupLabel->isVisibleTo(&l_settings), current.isEmpty());
        QVERIFY(d["user"]->GetItem(Value("mia"))["in_user_list"].GetItems("user_list_group").Empty());
    }

    // Return in the name field makes the group and presses no button of the shown dialog: Delete
    // Group, enabled for the chosen group, asks nothing.
    void ReturnInTheNameFieldDeletesNothing()
    {
        Group("Rock");
        UserGroupConfigDialog l_settings(nullptr);
        l_settings.show();
        QApplication::setActiveWindow(&l_settings);
        // In an active dialog, a Return that the focused widget leaves unhandled goes on to
        // QDialog, which clicks its default button. The test means something only under these
        // conditions, so it waits for them.
        QVERIFY(QTest::qWaitForWindowActive(&l_settings));
        Select(l_settings, "Rock");
        // A disabled button could not be pressed by any key, and the test would then pass without
        // proving anything.
        QVERIFY(l_settings.Form().deleteButton->isEnabled());
        l_settings.Form().newGroupEdit->setFocus();
        QTest::keyClicks(l_settings.Form().newGroupEdit, "Jazz");
        QTest::keyClick(l_settings.Form().newGroupEdit, Qt::Key_Return);
        QCOMPARE(m_questions, 0);
        QCOMPARE(Rows(l_settings.Form().groupList), QStringList({"Jazz", "Rock"}));
        QCOMPARE(l_settings.Form().groupList->currentItem()->text(), QString("Jazz"));
    }

    // Every text of the settings dialog shows whole: no widget is narrower than its text needs.
    void SettingsTextsAreNotCut_data()
    {
        // The values are object names, looked up with findChild below.
        QTest::addColumn<QString>("widget");
        QTest::newRow("priority label") << "label";
        QTest::newRow("accept uploads") << "acceptUploadsCheckBox";
        QTest::newRow("delete button") << "deleteButton";
    }

    void SettingsTextsAreNotCut()
    {
        QFETCH(QString, widget);
        Group("friends");
        UserGroupConfigDialog l_dialog(nullptr);
        // With a group chosen, the box shows that group's settings and not noGroupLabel.
        Select(l_dialog, "friends");
        l_dialog.show();
        // Widths are final only once the layout has run for the shown window.
        QVERIFY(QTest::qWaitForWindowExposed(&l_dialog));
        QWidget* const lp_widget = l_dialog.findChild<QWidget*>(widget);
        QVERIFY(lp_widget != nullptr);
        QVERIFY2(
            lp_widget->width() >= lp_widget->sizeHint().width(),
            qPrintable(QStringLiteral("%1 wide, needs %2").arg(lp_widget->width()).arg(lp_widget->sizeHint().width())));
        // And it lies inside the box that holds it.
        const QRect l_inBox(lp_widget->mapTo(l_dialog.Form().groupBox, QPoint(0, 0)), lp_widget->size());
        // mapTo gave the place in the box's own coordinates, so it can be held against rect(),
        // which starts at 0, 0. Touching the edge still counts as inside.
        QVERIFY(l_dialog.Form().groupBox->rect().contains(l_inBox));
    }

    // A priority is an item that groups link to: both groups at 3 link to the single item "3", and
    // a group at 0 has no link at all.
    void TwoGroupsAtOnePriorityShareOneItem()
    {
        Group("friends");
        Group("family");
        UserGroupConfigDialog l_dialog(nullptr);
        QVERIFY(!l_dialog.Form().prioritySpinBox->isEnabled());
        Select(l_dialog, "friends");
        QCOMPARE(l_dialog.Form().groupBox->title(), QString("friends"));
        l_dialog.Form().prioritySpinBox->setValue(3);
        Select(l_dialog, "family");
        // family has no link yet and shows 0, although the box stood at 3 for friends a moment
        // ago.
        QCOMPARE(l_dialog.Form().prioritySpinBox->value(), 0);
        l_dialog.Form().prioritySpinBox->setValue(3);
        QCOMPARE(static_cast<int>(g("group_download_priority").Size()), 1);
        QCOMPARE(Group("friends")["group_download_priority"], Group("family")["group_download_priority"]);
        QCOMPARE(Group("family")["group_download_priority"].AsString(), QString("3"));
        // Showing a group writes nothing; setting 0 drops only that group's link.
        Select(l_dialog, "friends");
        // Still 3 after the box went from 3 to 0 and back to 3 while family was chosen.
        QCOMPARE(l_dialog.Form().prioritySpinBox->value(), 3);
        l_dialog.Form().prioritySpinBox->setValue(0);
        QVERIFY(Group("friends")["group_download_priority"].IsNull());
        QCOMPARE(Group("family")["group_download_priority"].AsString(), QString("3"));
        Select(l_dialog, "family");
        l_dialog.Form().prioritySpinBox->setValue(0);
        // Once family has dropped its link too, nothing holds the item "3"; this call is what
        // clears such items away, so the count is taken after it.
        d.RemoveDisconnectedItems();
        QCOMPARE(static_cast<int>(g("group_download_priority").Size()), 0);
        Select(l_dialog, "friends");
        l_dialog.Form().acceptUploadsCheckBox->setChecked(true);
        QVERIFY(Group("friends").IsConnected("accept_uploads"));
        QVERIFY(!Group("family").IsConnected("accept_uploads"));
    }

    void DeletingAfterYesRemovesTheGroupAndItsMemberships()
    {
        // mia is in two groups, so the test can tell the loss of one membership from the loss of
        // all.
        const ItemPtr l_record = Record("mia");
        l_record += Group("friends");
        l_record += Group("others");
        UserGroupConfigDialog l_settings(nullptr);
        UserGroupsDialog l_groups("mia", nullptr);
        Select(l_settings, "friends");
        m_answerYes = false;
        l_settings.Form().deleteButton->click();
        QCOMPARE(m_questions, 1);
        // A "no" still counts as a question but leaves the group in place.
        QVERIFY(d["user_list_group"]->HasItem(Value("friends")).IsNotNull());
        m_answerYes = true;
        l_settings.Form().deleteButton->click();
        QVERIFY(d["user_list_group"]->HasItem(Value("friends")).IsNull());
        QCOMPARE(Rows(l_settings.Form().groupList), QStringList({"others"}));
        // Only the link to friends is gone; others remains, and mia stays in the user list.
        QCOMPARE(l_record.GetItems("user_list_group").Size(), size_t(1));
        QVERIFY(d["user"]->GetItem(Value("mia")).IsConnected("in_user_list"));
        // The groups dialog lets the deleted group go too, so no tick can bring it back.
        QCOMPARE(Rows(l_groups.Form().groupListWidget), QStringList({"others+"}));
    }

    // With QUILLFEN_GROUPS_SCREENSHOT naming a path prefix, draws the settings dialog as a new user
    // first meets it, with no group, and again after creating one ("-empty.png", "-created.png");
    // tools/screenshot-groups.sh runs it under a virtual X server.
    void GroupDialogPictures()
    {
        const QString l_prefix = qEnvironmentVariable("QUILLFEN_GROUPS_SCREENSHOT");
        // Without the variable the test is skipped, so an ordinary run writes no files.
        if (l_prefix.isEmpty())
            QSKIP("no pictures asked for");
        UserGroupConfigDialog l_dialog(nullptr);
        l_dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_dialog));
        // Leaves the window a moment to finish painting before it is grabbed.
        QTest::qWait(50);
        QVERIFY(l_dialog.grab().save(l_prefix + "-empty.png", "PNG"));
        l_dialog.Form().newGroupEdit->setText("friends");
        l_dialog.Form().newGroupButton->click();
        // Made last, so Work is the chosen group in the second picture, while by sorting it stands
        // above friends.
        l_dialog.Form().newGroupEdit->setText("Work");
        l_dialog.Form().newGroupButton->click();
        QTest::qWait(50);
        QVERIFY(l_dialog.grab().save(l_prefix + "-created.png", "PNG"));
    }

    void OneSettingsDialogAtATime()
    {
        mp_fixture->mp_userList->OnActionBarTriggered(nullptr, "configure_user_groups");
        UserGroupConfigDialog* lp_first = userGroupConfigDialog;
        QVERIFY(lp_first != nullptr);
        mp_fixture->mp_userList->OnActionBarTriggered(nullptr, "configure_user_groups");
        // The second request finds the open dialog through the global pointer and makes no other.
        QCOMPARE(userGroupConfigDialog, lp_first);
        delete lp_first;
        // The pointer turns null by itself when the dialog goes, so a later request does not meet
        // a dead dialog.
        QVERIFY(userGroupConfigDialog == nullptr);
    }
};

QTEST_MAIN(TestUserGroupDialogs)
#include "tst_UserGroupDialogs.moc"
