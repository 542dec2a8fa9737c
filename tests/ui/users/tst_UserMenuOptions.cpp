/*
 * Sets up a user's state in the store and the settings, builds his context menu, and compares its
 * entries with an expected list or triggers one and checks the flags it changed. UserMenuOptions
 * fills the menu as it is constructed, from the state at that moment, so the state must be set
 * first and each look builds a new menu. MenuFor does this for reading and Trigger for acting,
 * both on a menu that is never shown. init resets the user flags and the two settings the menu
 * depends on, while tests that create rooms remove them themselves.
 */
#include <QAction>
#include <QMenu>
#include <QtTest>

#include "tests/ui/users/UsersFixture.h"
#include "ui/users/UserMenuOptions.h"

// The user context menu: which entries a user gets from his state in the store, and what they change.
class TestUserMenuOptions final : public QObject
{
    Q_OBJECT

    std::unique_ptr<UsersFixture> mp_fixture;

    static ItemPtr User(const QString& i_name) { return d["user"]->GetItem(Value(i_name)); }

    // Flattens a menu into texts that can be compared: a separator becomes "-", and a submenu
    // becomes its title with its own entries in braces, found by recursion. A room alpha with one
    // entry gives "alpha{Give User Membership}".
    static QStringList Entries(QMenu& i_menu)
    {
        QStringList l_texts;
        for (QAction* lp_action : i_menu.actions()) {
            if (lp_action->isSeparator())
                l_texts << "-";
            else if (lp_action->menu() != nullptr)
                l_texts << lp_action->text() + "{" + Entries(*lp_action->menu()).join(',') + "}";
            else
                l_texts << lp_action->text();
        }
        return l_texts;
    }

    static QStringList MenuFor(const QString& i_user)
    {
        QMenu l_menu;
        // Declared after the menu, so it is destroyed before the menu it filled.
        UserMenuOptions l_options(&l_menu, i_user, nullptr);
        return Entries(l_menu);
    }

    // Looks only at the top level and does nothing when no entry has that text, so callers have to
    // check the store afterwards to know that the entry was there. The options object stays alive
    // in its local while the action runs.
    static void Trigger(const QString& i_user, const QString& i_entry)
    {
        QMenu l_menu;
        UserMenuOptions l_options(&l_menu, i_user, nullptr);
        for (QAction* lp_action : l_menu.actions()) {
            if (lp_action->text() == i_entry)
                lp_action->trigger();
        }
    }

private slots:
    void initTestCase() { mp_fixture = std::make_unique<UsersFixture>(); }
    void cleanupTestCase() { mp_fixture.reset(); }

    void init()
    {
        for (const char* lp_type : {"in_user_list", "unshared", "is_ignored", "user_online_alert", "user_note",
                                    "is_owner", "is_operator", "user"})
            g(lp_type).Remove();
        // A setting left over from one data row would add entries to the menus of the next.
        // Clearing also gives the case of a setting that was never written.
        Settings::Clear(SettingKey::PrivilegesTimeLeft);
        Settings::Clear(SettingKey::UserLevelLogging);
    }

    void Entries_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("note");
        QTest::addColumn<bool>("alert");
        QTest::addColumn<bool>("unshared");
        QTest::addColumn<bool>("ignored");
        QTest::addColumn<QString>("privileges");
        QTest::addColumn<QStringList>("entries");

        // The menu of a user with no flags, which the other rows vary: a flag swaps an entry for
        // its opposite in the same place.
        const QStringList l_stranger = {"Message user",
                                        "Add user to list",
                                        "Browse user's files",
                                        "Upload to user",
                                        "Get User Info",
                                        "Add user note",
                                        "Alert when user goes online",
                                        "-",
                                        "Unshare files from user",
                                        "Ignore chat from user"};
        QTest::newRow("unknown to the store") << false << false << false << false << false << "" << l_stranger;
        // A time left of 0 must give the same menu as no setting at all: Gift Privileges is
        // offered only for more than nothing.
        QTest::newRow("no privileges left") << false << false << false << false << false << "0" << l_stranger;
        // With each flag set, every entry that has an opposite shows it. Being listed also adds
        // "Set user's groups", and the positive time left adds Gift Privileges just ahead of the
        // separator.
        QTest::newRow("listed, noted, alerted, unshared, ignored, privileged")
            << true << true << true << true << true << "3600"
            << QStringList({"Message user", "Set user's groups", "Remove user from list", "Browse user's files",
                            "Upload to user", "Get User Info", "Edit user note", "Remove online status alert",
                            "Gift Privileges", "-", "Re-share files with user", "Receive chat from user"});
        QTest::newRow("listed only") << true << false << false << false << false << ""
                                     << QStringList({"Message user", "Set user's groups", "Remove user from list",
                                                     "Browse user's files", "Upload to user", "Get User Info",
                                                     "Add user note", "Alert when user goes online", "-",
                                                     "Unshare files from user", "Ignore chat from user"});
        // Notes and ignoring do not depend on the list: the entry still offers to add the user
        // while his note can be edited.
        QTest::newRow("noted and ignored, not listed")
            << false << true << false << false << true << ""
            << QStringList({"Message user", "Add user to list", "Browse user's files", "Upload to user",
                            "Get User Info", "Edit user note", "Alert when user goes online", "-",
                            "Unshare files from user", "Receive chat from user"});
        // A negative time left counts as none, so Gift Privileges is missing here too.
        QTest::newRow("alerted and unshared")
            << false << false << true << true << false << "-5"
            << QStringList({"Message user", "Add user to list", "Browse user's files", "Upload to user",
                            "Get User Info", "Add user note", "Remove online status alert", "-",
                            "Re-share files with user", "Ignore chat from user"});
    }

    void Entries()
    {
        QFETCH(bool, listed);
        QFETCH(bool, note);
        QFETCH(bool, alert);
        QFETCH(bool, unshared);
        QFETCH(bool, ignored);
        QFETCH(QString, privileges);
        QFETCH(QStringList, entries);
        const ItemPtr l_user = User("kim");
        if (listed)
            l_user.NewItem("in_user_list");
        if (note)
            l_user += d["user_note"]->GetItem(Value("a note"));
        if (alert)
            l_user.NewItem("user_online_alert");
        if (unshared)
            l_user.NewItem("unshared");
        if (ignored)
            l_user.NewItem("is_ignored");
        // An empty string in the data means that the setting is not written at all, which is a
        // different case from writing "0".
        if (!privileges.isEmpty())
            Settings::Write(SettingKey::PrivilegesTimeLeft, Value(privileges));
        QCOMPARE(MenuFor("kim"), entries);
    }

    void AMenuWithEntriesGetsOneSeparatorFirst()
    {
        QMenu l_menu;
        l_menu.addAction("Download");
        UserMenuOptions l_options(&l_menu, "kim", nullptr);
        // The separator goes in only because the menu already had an entry. On an empty menu
        // "Message user" comes first, as the rows of Entries show.
        QCOMPARE(Entries(l_menu).mid(0, 3), QStringList({"Download", "-", "Message user"}));
    }

    // The setting is compared with its case, so "Yes" does not count as "yes".
    void UserLogOnlyForExactlyYes_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("offered");
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("Yes") << "Yes" << false;
        QTest::newRow("no") << "no" << false;
    }

    void UserLogOnlyForExactlyYes()
    {
        QFETCH(QString, setting);
        QFETCH(bool, offered);
        Settings::Write(SettingKey::UserLevelLogging, Value(setting));
        // Also fixes the place of the entry: it has to be the last one in the menu.
        QCOMPARE(MenuFor("kim").endsWith("See User Log"), offered);
    }

    void PrivateRooms()
    {
        const ItemPtr l_user = User("kim");
        // zeta is owned and operated with kim as a member, alpha only operated. Between them they
        // show what each role may do: the operator's entry deals with membership, and the owner
        // gets the operator entry after a separator.
        const ItemPtr l_owned = d["room"]->GetItem(Value("zeta"));
        l_owned.NewItem("is_owner");
        l_owned.NewItem("is_operator");
        l_owned.NewItem("room_members") += l_user;
        const ItemPtr l_operated = d["room"]->GetItem(Value("alpha"));
        l_operated.NewItem("is_operator");
        const QStringList l_entries = MenuFor("kim");
        // The submenu comes last, behind a separator of its own. zeta stands ahead of alpha, so
        // rooms are not sorted by name here.
        QCOMPARE(l_entries.mid(l_entries.size() - 2),
                 QStringList({"-", "Private Rooms{zeta{Remove User's Membership,-,Make User Operator},"
                                   "alpha{Give User Membership}}"}));
        // Once kim is an operator too, the owner's entry turns from making him one to removing
        // that status, while the membership entry stays the same.
        l_owned.NewItem("room_operators") += l_user;
        QVERIFY(MenuFor("kim").last().contains("zeta{Remove User's Membership,-,Remove User's Operator Status}"));
        // init clears the owner and operator flags but not the rooms, so the test takes them away
        // itself.
        g("room").Remove();
    }

    // A room name is shown as it is: an "&" in it is no shortcut mark.
    void PrivateRoomTitlesShowTheirAmpersands()
    {
        // The result is dropped: the call is made for what the lookup does to the store before the
        // menu is built.
        User("kim");
        const ItemPtr l_owned = d["room"]->GetItem(Value("dave&co"));
        l_owned.NewItem("is_owner");
        l_owned.NewItem("is_operator");
        d["room"]->GetItem(Value("r&b")).NewItem("is_operator");
        QMenu l_menu;
        UserMenuOptions l_options(&l_menu, "kim", nullptr);
        // The rooms submenu is expected as the last action. menu() gives null for a plain entry,
        // which the next check catches before the pointer is used.
        QMenu* lp_rooms = l_menu.actions().last()->menu();
        QVERIFY(lp_rooms != nullptr);
        QStringList l_shown;
        // The text a menu shows is its title without shortcut marks.
        for (QAction* lp_room : lp_rooms->actions())
            l_shown << lp_room->iconText();
        // A title of "r&&b" reads "r&b" here, while a name put in unescaped would lose its mark
        // and read "rb".
        QCOMPARE(l_shown, QStringList({"dave&co", "r&b"}));
        g("room").Remove();
    }

    // Leaving the list removes the saved record itself, so nothing of the user stays in the data file.
    void RemoveUserFromListRemovesTheRecord()
    {
        Trigger("kim", "Add user to list");
        QVERIFY(User("kim").IsConnected("in_user_list"));
        // Counts the records of this type in the whole store. init has removed them all, so kim's
        // is the only one.
        QCOMPARE(static_cast<int>(g("in_user_list").Size()), 1);
        Trigger("kim", "Remove user from list");
        QVERIFY(!User("kim").IsConnected("in_user_list"));
        // The link being gone is not enough: a record merely cut off from the user would pass the
        // check above but still be counted here.
        QCOMPARE(static_cast<int>(g("in_user_list").Size()), 0);
    }

    // Each second Trigger uses a text the menu offers only once the flag is set, so the pairs also
    // show that a newly built menu follows the change made by the one before.
    void FlagsFollowTheEntries()
    {
        Trigger("kim", "Ignore chat from user");
        QVERIFY(User("kim").IsConnected("is_ignored"));
        Trigger("kim", "Receive chat from user");
        QVERIFY(!User("kim").IsConnected("is_ignored"));
        Trigger("kim", "Alert when user goes online");
        QVERIFY(User("kim").IsConnected("user_online_alert"));
        // Asking for an alert also marks the user as tracked, a second flag set by the same entry.
        QVERIFY(User("kim").IsConnected("is_tracked"));
        Trigger("kim", "Remove online status alert");
        QVERIFY(!User("kim").IsConnected("user_online_alert"));
        Trigger("kim", "Unshare files from user");
        QVERIFY(User("kim").IsConnected("unshared"));
        Trigger("kim", "Re-share files with user");
        QVERIFY(!User("kim").IsConnected("unshared"));
    }
};

QTEST_MAIN(TestUserMenuOptions)
#include "tst_UserMenuOptions.moc"
