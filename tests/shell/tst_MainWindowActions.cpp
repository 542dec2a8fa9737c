/*
 * Drives the main window's commands through tool-bar actions and form buttons, and checks what
 * comes of them: caption, application icon, boxes, dialogs, stored settings and the frames a test
 * server receives. One window and one store serve the whole run, from initTestCase to
 * cleanupTestCase, so a test that needs a given state brings it about itself with a login, a
 * logout or a settings write. A box leaves a record in m_prompts, and a test that has to answer
 * one puts the answer in m_answers before the click that asks. Results that depend on the network
 * are awaited with a timeout; the direct effects of a click are checked at once.
 */
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QQueue>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>

#include "server/AdminMessageDialog.h"
#include "server/ChangeListeningPortDialog.h"
#include "server/ChangeUsernamePasswordDialog.h"
#include "server/Server.h"
#include "shares/AddSharedFolderDialog.h"
#include "shares/SharedFoldersManager.h"
#include "tests/support/TestSupport.h"
#include "ui_AddSharedFolderDialog.h"
#include "shell/OptionsForm.h"
#include "ui_OptionsForm.h"
#include "shell/MainWindow.h"
#include "tests/shell/MainWindowFixture.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestServer.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/TabWidget.h"
#include "toolkit/UserPrompt.h"
#include "ui/chat/ChatForm.h"
#include "ui/chat/ChatsForm.h"

using namespace ServerBytes;

namespace {

const char kOfflineIcon[] = ":/icons/offline_icon";
const char kOnlineIcon[] = ":/icons/online_icon";
const char kAwayIcon[] = ":/icons/away_icon";
const char kImportTitle[] = "Importing user list from original Quillfen client";

// Icons are compared by what they draw: two QIcons of one file share no key.
QImage Picture(const QIcon& i_icon)
{
    // Both sides of a comparison get the same size and pixel format, because QImage's operator==
    // also looks at these: equal drawings in two formats could otherwise count as different.
    return i_icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
}

}

// The main window's commands and connection display, driven through its real
// wiring: the tool bar's broadcast, the form's buttons and a loopback server.
class TestMainWindowActions final : public QObject, private MainWindowFixture
{
    Q_OBJECT

    bool Shows(const char* i_icon)
    {
        // The application's icon and the window's own icon are separate in Qt, so both must match;
        // a change that reached only one of them fails here.
        const QImage l_wanted = Picture(QIcon(i_icon));
        return Picture(QApplication::windowIcon()) == l_wanted && Picture(mp_window->windowIcon()) == l_wanted;
    }

private slots:
    void initTestCase()
    {
        StartMainWindow();
        // The icon checks mean something only when the three pictures differ.
        const QImage l_offline = Picture(QIcon(kOfflineIcon));
        const QImage l_online = Picture(QIcon(kOnlineIcon));
        const QImage l_away = Picture(QIcon(kAwayIcon));
        // Two null images compare equal, so icons that failed to load would let Shows() succeed
        // without anything being drawn. This rules that out before the pictures are compared with
        // each other.
        QVERIFY(!l_offline.isNull() && !l_online.isNull() && !l_away.isNull());
        QVERIFY(l_offline != l_online && l_online != l_away && l_offline != l_away);
    }

    // Runs before each test function and each data row, so the checks of m_prompts.size() and
    // m_prompts[0] count only the boxes of the row at hand.
    void init() { ClearPrompts(); }

    // Also runs after a row that failed half-way. Tests that expect exactly one dialog of a type
    // in Opened<>() depend on none being left over from an earlier test.
    void cleanup() { CloseNewDialogs(); }

    // ---- Connection status ----

    void BeforeAnyConnectionTheSetCaptionAndOfflineIconShow()
    {
        // Qt Test runs the slots in the order they are declared, and this one has to stay first:
        // after any login and logout the caption reads "Connect" and is no longer empty.
        QCOMPARE(Caption(), QString());
        QVERIFY(!gp_server->IsConnected());
        QVERIFY(Shows(kOfflineIcon));
    }

    void CaptionAndIconFollowTheConnection()
    {
        QVERIFY(LogOut());
        // The server must be ready to accept before the action is triggered, since the login frame
        // goes out as soon as the connection stands.
        m_server.AcceptLogins();
        UseServer(m_server.Address());
        // The server counts connections over the whole run, so tests compare with a number taken
        // beforehand, not with a fixed one.
        const int l_connections = m_server.ConnectionCount();
        Trigger("connect_disconnect");
        // Checked with no wait: the caption changes within the trigger itself, before the event
        // loop has had a chance to finish the connection. The icon stays the offline one until the
        // login succeeds.
        QCOMPARE(Caption(), QString("Connecting..."));
        QVERIFY(Shows(kOfflineIcon));
        // Pressed again while connecting: the attempt goes on, no second one starts.
        Trigger("connect_disconnect");
        QCOMPARE(gp_server->State(), Server::StateConnecting);
        QTRY_VERIFY_WITH_TIMEOUT(gp_server->IsConnected(), TestSupport::kSlowMachineWaitMs);
        // One more than before although the action was triggered twice, which shows that the
        // second press opened no connection of its own.
        QCOMPARE(m_server.ConnectionCount(), l_connections + 1);
        QCOMPARE(Caption(), QString("Disconnect"));
        QVERIFY(Shows(kOnlineIcon));

        Trigger("connect_disconnect");
        // Unlike connecting, disconnecting is complete when the trigger returns, so nothing is
        // awaited. A logout the user asked for also brings up no box, as the last check of this
        // test confirms.
        QVERIFY(!gp_server->IsConnected());
        QCOMPARE(Caption(), QString("Connect"));
        QVERIFY(Shows(kOfflineIcon));
        QVERIFY(m_prompts.isEmpty());
    }

    void EveryLoginAsksForTheOwnPrivileges()
    {
        QVERIFY(LogOut());
        QVERIFY(LogIn());
        // Connections are numbered from 1 in the order they come, so the present count is also the
        // number of the newest one. Frame 92 has to arrive on that very connection; one left over
        // from an earlier login does not count.
        QTRY_VERIFY_WITH_TIMEOUT(HasFrame(92, m_server.ConnectionCount()), TestSupport::kSlowMachineWaitMs);

        // A lost login comes back by itself; that login asks again too.
        m_server.DropConnection();
        QTRY_VERIFY_WITH_TIMEOUT(!gp_server->IsConnected(), TestSupport::kSlowMachineWaitMs);
        // This flag is what sets a lost login apart from one the user ended: after being logged in
        // elsewhere it is false, and the same tick then does nothing.
        QVERIFY(gp_server->IsAbruptlyDisconnected());
        // The number the next connection will get, worked out while the old one is still the
        // latest: after connection 4 is dropped, the retry must be number 5.
        const int l_connection = m_server.ConnectionCount() + 1;
        // Calls the periodic retry by name instead of waiting half a minute for it. invokeMethod
        // returns false when no such invokable method exists, so a renamed slot fails here and not
        // in a later timeout.
        QVERIFY(QMetaObject::invokeMethod(gp_server, "AttemptReconnect"));
        QTRY_VERIFY_WITH_TIMEOUT(gp_server->IsConnected(), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_server.ConnectionCount(), l_connection);
        QCOMPARE(Caption(), QString("Disconnect"));
        QVERIFY(Shows(kOnlineIcon));
        QTRY_VERIFY_WITH_TIMEOUT(HasFrame(92, l_connection), TestSupport::kSlowMachineWaitMs);
    }

    // The main actions have keys of their own, each different, and Connect answers its keys wherever
    // the focus is, with no page of the Options tab shown.
    void MainActionsAnswerTheirKeys()
    {
        QStringList l_keys;
        for (const char* lp_id : {"connect_disconnect", "share_folder", "rescan_shares", "manual_add_user",
                                  "stop_search", "clear_complete_downloads"}) {
            // The sequences are asked of the tool bar by action id, so an id that is misspelt or
            // has no key shows up as an empty sequence, and QVERIFY2 prints which one it was.
            const QKeySequence l_sequence = actionBar->ActionShortcut(QString::fromLatin1(lp_id));
            QVERIFY2(!l_sequence.isEmpty(), lp_id);
            l_keys << l_sequence.toString();
        }
        QAction* lp_quit = mp_window->findChild<QAction*>("quitAction");
        // A shortcut works only through a widget the action has been added to; being a child of
        // the window is not enough, hence the look into actions().
        QVERIFY(lp_quit != nullptr && mp_window->actions().contains(lp_quit));
        l_keys << lp_quit->shortcut().toString();
        QCOMPARE(lp_quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        // removeDuplicates returns how many entries it took out, so 0 means that the six tool-bar
        // keys and the quit key all differ.
        QCOMPARE(l_keys.removeDuplicates(), 0);

        QVERIFY(LogOut());
        UseServer(m_server.Address());
        m_server.AcceptLogins();
        Ui().tabControl->setCurrentIndex(0);
        mp_window->show();
        QApplication::setActiveWindow(mp_window);
        // Qt matches a window's shortcuts only while that window is active. Without this wait the
        // key click could come too early and go nowhere.
        QVERIFY(QTest::qWaitForWindowActive(mp_window));
        // The same key serves both directions: the first press connects and, once the login is
        // through, the second one disconnects.
        QTest::keyClick(mp_window, Qt::Key_L, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(gp_server->IsConnected(), TestSupport::kSlowMachineWaitMs);
        QTest::keyClick(mp_window, Qt::Key_L, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!gp_server->IsConnected(), TestSupport::kSlowMachineWaitMs);
    }

    void RefusedLoginShowsItsBox_data()
    {
        // clang-format off
        QTest::addColumn<QString>("reason");
        // The title and text are what the box must show for the reason. Only the exact strings
        // INVALIDPASS and INVALIDUSERNAME have wordings of their own; other reasons are quoted in
        // the general text.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString l_retry = " Please change your login settings in the Options tab and try reconnecting.";
        QTest::newRow("wrong password")
            << "INVALIDPASS" << "Login Failure: Wrong Password"
            << "Login failed. The password you supplied does not match your username." + l_retry +
               "\n\nIf you have not logged in with this username before, it probably belongs to someone else. "
               "Choose another username: on the Options tab's Login page, press Change Username/Password, then "
               "Connect.";
        QTest::newRow("invalid name") << "INVALIDUSERNAME" << "Login Failure: Username is Invalid"
                                      << "Login failed. The username you supplied is invalid." + l_retry;
        QTest::newRow("other reason") << "SERVER FULL" << "Login Failure"
                                      << "Login failed. Reported failure reason: SERVER FULL." + l_retry;
        // The reason is matched with regard to case: "InvalidPass" is not INVALIDPASS and falls
        // through to the general text.
        QTest::newRow("case differs") << "InvalidPass" << "Login Failure"
                                      << "Login failed. Reported failure reason: InvalidPass." + l_retry;
        // QString::arg replaces place markers such as %1, including those that came in with an
        // earlier argument. A reason holding such markers must still reach the box letter for
        // letter.
        QTest::newRow("percent signs") << "100%1 %2" << "Login Failure"
                                       << "Login failed. Reported failure reason: 100%1 %2." + l_retry;
        // clang-format on
    }

    void RefusedLoginShowsItsBox()
    {
        QFETCH(QString, reason);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QVERIFY(LogOut());
        UseServer(m_server.Address());
        m_server.AcceptLogins();
        // The queued refusal answers the next login ahead of the standing acceptance, and only
        // that one. It has to be in place before the action is triggered.
        m_server.QueueReply(1, LoginRefused(reason));
        Trigger("connect_disconnect");
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts.size(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_prompts[0].m_kind, UserPrompt::Kind::Information);
        QCOMPARE(m_prompts[0].mp_parent, mp_window);
        QCOMPARE(m_prompts[0].m_title, title);
        QCOMPARE(m_prompts[0].m_text, text);
        // The caption goes back only once the box is closed.
        QCOMPARE(m_prompts[0].m_captionShown, QString("Connecting..."));
        QCOMPARE(Caption(), QString("Connect"));
        QVERIFY(!gp_server->IsConnected());
        QVERIFY(Shows(kOfflineIcon));
    }

    // Two copies of one account would log each other out for ever: the one told stays out.
    void LoggedInElsewhereSaysSoAndWaitsForTheUser()
    {
        QVERIFY(LogIn());
        const int l_connections = m_server.ConnectionCount();
        // Frame 41, sent without a payload, is how the server tells a client that its account has
        // logged in from another place.
        QVERIFY(m_server.SendFrame(41));
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts.size(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_prompts[0].m_kind, UserPrompt::Kind::Information);
        QCOMPARE(m_prompts[0].mp_parent, mp_window);
        QCOMPARE(m_prompts[0].m_title, QString("Logged In Elsewhere"));
        QCOMPARE(m_prompts[0].m_text,
                 QString("You have been disconnected because your account \"alice\" logged in from another place. "
                         "Quillfen will not reconnect by itself; to log in here again, click Connect on the tool "
                         "bar of the Login page in the Options tab."));
        QVERIFY(!gp_server->IsConnected());
        // The login is over but does not count as abruptly lost. This is the difference that keeps
        // the retry tick below from connecting again.
        QVERIFY(!gp_server->IsAbruptlyDisconnected());
        QCOMPARE(Caption(), QString("Connect"));
        QVERIFY(Shows(kOfflineIcon));

        // The half-minute tick does not log in again, however often it comes.
        for (int l_tick = 0; l_tick < 3; ++l_tick) {
            QVERIFY(QMetaObject::invokeMethod(gp_server, "AttemptReconnect"));
            // An attempt would leave StateDisconnected right away, so checking after each tick,
            // with no wait, is enough to catch one.
            QCOMPARE(gp_server->State(), Server::StateDisconnected);
        }
        QCOMPARE(m_server.ConnectionCount(), l_connections);

        // The user asks.
        Trigger("connect_disconnect");
        QTRY_VERIFY_WITH_TIMEOUT(gp_server->IsConnected(), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_server.ConnectionCount(), l_connections + 1);
        // Still only the first box: logging in again by hand succeeds quietly.
        QCOMPARE(m_prompts.size(), 1);
    }

    // Nothing in the login settings is wrong when the server cannot be reached: the box says so and
    // the client goes on trying, quietly.
    void UnreachableServerIsToldOnceAndTriedAgain()
    {
        QVERIFY(LogOut());
        // Starts from a state in which no retry is due, so the retries further down can only come
        // from the failed attempt itself.
        QVERIFY(!gp_server->IsAbruptlyDisconnected());
        UseServer(kClosedServer);
        Trigger("connect_disconnect");
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts.size(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_prompts[0].m_title, QString("Server Not Reachable"));
        QCOMPARE(m_prompts[0].m_text,
                 QString("Quillfen could not reach the server. It will try again by itself every half minute."));
        QCOMPARE(Caption(), QString("Connect"));
        QVERIFY(Shows(kOfflineIcon));
        // While offline the status button names the status that will apply at the next login, here
        // "Available". The later checks see it change to the plain status and back again.
        QCOMPARE(actionBar->StatusButton()->text(), QString::fromUtf8("Offline \u00b7 Available at login"));

        QVERIFY(QMetaObject::invokeMethod(gp_server, "AttemptReconnect"));
        // The retry also meets the closed address and ends disconnected. The box count on the next
        // line stays at 1: only the first failure is told.
        QTRY_COMPARE_WITH_TIMEOUT(gp_server->State(), Server::StateDisconnected, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_prompts.size(), 1);

        UseServer(m_server.Address());
        // From here on the server can be reached, so the same tick that failed quietly before now
        // logs in, with no action triggered in between.
        m_server.AcceptLogins();
        QVERIFY(QMetaObject::invokeMethod(gp_server, "AttemptReconnect"));
        QTRY_VERIFY_WITH_TIMEOUT(gp_server->IsConnected(), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(actionBar->StatusButton()->text(), QString("Available"));
        QCOMPARE(m_prompts.size(), 1);
        QVERIFY(LogOut());
        QCOMPARE(actionBar->StatusButton()->text(), QString::fromUtf8("Offline \u00b7 Available at login"));
    }

    void RetriesAfterALostLoginFailQuietly()
    {
        QVERIFY(LogIn());
        QVERIFY(Shows(kOnlineIcon));
        // The address is changed while the login still stands, so that whichever retry follows the
        // drop meets a closed server and cannot log in again by chance.
        UseServer(kClosedServer);
        m_server.DropConnection();
        QTRY_VERIFY_WITH_TIMEOUT(!gp_server->IsConnected(), TestSupport::kSlowMachineWaitMs);
        QVERIFY(gp_server->IsAbruptlyDisconnected());
        QCOMPARE(Caption(), QString("Connect"));
        QVERIFY(Shows(kOfflineIcon));

        QVERIFY(QMetaObject::invokeMethod(gp_server, "AttemptReconnect"));
        QTRY_COMPARE_WITH_TIMEOUT(gp_server->State(), Server::StateDisconnected, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(Caption(), QString("Connect"));
        // Neither the loss of the connection nor the failed retry brings up a box, unlike a first
        // attempt that the user started.
        QVERIFY(m_prompts.isEmpty());

        // A retry that reaches the server and is refused is reported again.
        UseServer(m_server.Address());
        // The standing acceptance is still set up, but the queued refusal comes first. A refusal
        // is an answer from the server that the user has to act on, so it is told even when the
        // login was only a retry.
        m_server.QueueReply(1, LoginRefused("INVALIDPASS"));
        QVERIFY(QMetaObject::invokeMethod(gp_server, "AttemptReconnect"));
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts.size(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_prompts[0].m_title, QString("Login Failure: Wrong Password"));
        QCOMPARE(Caption(), QString("Connect"));
    }

    // A login the server never answers is a connection failure, not a fault of the settings: told
    // once, and tried again.
    void UnansweredLoginIsToldAsInterruptedAndTriedAgain()
    {
        QVERIFY(LogOut());
        UseServer(m_server.Address());
        // With the standing answer to frame 1 taken away the server still receives the login but
        // says nothing, which leaves the client in the middle of its attempt.
        m_server.ClearStandingReply(1);
        const int l_connections = m_server.ConnectionCount();
        // Login frames too are counted over the whole run, so the wait below looks for one more
        // than there were before.
        const int l_logins = m_server.FramesWithCode(1).size();
        Trigger("connect_disconnect");
        // Accepting may be turned on again only once the silent login has arrived. Done earlier,
        // that login would be answered and the interruption would never happen.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.FramesWithCode(1).size(), l_logins + 1, TestSupport::kSlowMachineWaitMs);
        m_server.AcceptLogins();

        // Two half-minute ticks without an answer end the attempt.
        for (int l_tick = 0; l_tick < 2; ++l_tick)
            QVERIFY(QMetaObject::invokeMethod(gp_server, "AttemptReconnect"));
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts.size(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_prompts[0].m_title, QString("Login Interrupted"));
        QCOMPARE(m_prompts[0].m_text,
                 QString("The connection to the server broke off during the login; your login settings are not at "
                         "fault. Quillfen will try again by itself every half minute."));

        // Tried again on that tick, without another box.
        QTRY_VERIFY_WITH_TIMEOUT(gp_server->IsConnected(), TestSupport::kSlowMachineWaitMs);
        // Two connections more than at the start: the one that was never answered and the retry
        // that succeeded. From 7 the count goes to 9.
        QCOMPARE(m_server.ConnectionCount(), l_connections + 2);
        QCOMPARE(Caption(), QString("Disconnect"));
        QCOMPARE(m_prompts.size(), 1);
    }

    void IconFollowsStateAndStatus_data()
    {
        // clang-format off
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("status");  // empty: no value
        // An empty status or showAway in a row makes the test clear the setting instead of writing
        // an empty text, so the rows can cover settings that have never been given a value.
        QTest::addColumn<QString>("showAway");  // empty: no value
        QTest::addColumn<QString>("icon");
        // Without a login the offline icon wins whatever the status and the option say; both
        // offline rows have the option on to show this.
        QTest::newRow("offline though available") << false << "available" << "yes" << kOfflineIcon;
        QTest::newRow("offline though away") << false << "away" << "yes" << kOfflineIcon;
        QTest::newRow("available") << true << "available" << "yes" << kOnlineIcon;
        // The away icon needs the option to be exactly "yes". An unset option, "no" and even "Yes"
        // with a capital leave the online icon in place.
        QTest::newRow("away, option unset") << true << "away" << "" << kOnlineIcon;
        QTest::newRow("away, option no") << true << "away" << "no" << kOnlineIcon;
        QTest::newRow("away, option yes") << true << "away" << "yes" << kAwayIcon;
        QTest::newRow("away, option Yes") << true << "away" << "Yes" << kOnlineIcon;
        // Only the exact status "available" counts as available. "Available" with a capital, and
        // no status at all in the next row, are treated like being away.
        QTest::newRow("status Available") << true << "Available" << "yes" << kAwayIcon;
        QTest::newRow("no status") << true << "" << "yes" << kAwayIcon;
        // clang-format on
    }

    void IconFollowsStateAndStatus()
    {
        QFETCH(bool, loggedIn);
        QFETCH(QString, status);
        QFETCH(QString, showAway);
        QFETCH(QString, icon);
        // The settings are written while logged out, so the icon checked at the end is the one
        // chosen by the login, or by the direct call when the row stays offline.
        QVERIFY(LogOut());
        status.isEmpty() ? Settings::Clear(SettingKey::AvailabilityStatus)
                         : Settings::Write(SettingKey::AvailabilityStatus, Value(status));
        showAway.isEmpty() ? Settings::Clear(SettingKey::ShowAwayStatusInApplicationIcon)
                           : Settings::Write(SettingKey::ShowAwayStatusInApplicationIcon, Value(showAway));
        if (loggedIn)
            QVERIFY(LogIn());  // the login sets the icon itself
        else
            mp_window->ResetApplicationIcon();
        QVERIFY(Shows(icon.toLatin1().constData()));
    }

    void AwayIconOptionResetsTheIcon()
    {
        Settings::Write(SettingKey::AvailabilityStatus, Value("away"));
        QVERIFY(LogIn());
        // Brings the box to a known state first, so that the first click surely ticks it and the
        // second unticks it, whatever the rows of the test before left in the option.
        Ui().showAwayStatusCheckBox->setChecked(false);
        Ui().showAwayStatusCheckBox->click();
        QVERIFY(Shows(kAwayIcon));
        Ui().showAwayStatusCheckBox->click();
        QVERIFY(Shows(kOnlineIcon));
        // The store outlives the test, so the status goes back to the one the other tests take for
        // granted.
        Settings::Write(SettingKey::AvailabilityStatus, Value("available"));
    }

    void TrayClickShowsTheWindow()
    {
        QSystemTrayIcon* lp_tray = mp_window->TrayIcon();
        // With no QObject parent the tray icon is not freed by Qt along with the window's
        // children, so its lifetime has to be looked after separately.
        QVERIFY(lp_tray->parent() == nullptr);
        QVERIFY(lp_tray->contextMenu() == nullptr);
        QCOMPARE(lp_tray->toolTip(), QString());
        mp_window->hide();
        // The signal is emitted by hand, so the test needs no system tray. A double click, a
        // middle click and a context request must leave the window hidden; only a plain click,
        // Trigger, brings it up.
        emit lp_tray->activated(QSystemTrayIcon::DoubleClick);
        emit lp_tray->activated(QSystemTrayIcon::MiddleClick);
        emit lp_tray->activated(QSystemTrayIcon::Context);
        QVERIFY(!mp_window->isVisible());
        emit lp_tray->activated(QSystemTrayIcon::Trigger);
        QVERIFY(mp_window->isVisible());

        mp_window->showMinimized();
        emit lp_tray->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(mp_window->windowState() & Qt::WindowMinimized);
        emit lp_tray->activated(QSystemTrayIcon::Trigger);
        // A plain click has to clear the minimized state as well as show the window: a minimized
        // window already counts as visible to Qt, so isVisible() alone would prove nothing here.
        QVERIFY(!(mp_window->windowState() & Qt::WindowMinimized));
        QVERIFY(mp_window->isVisible());
    }

    void PrivateChatGoesToTheUsersTabEscaped()
    {
        QVERIFY(LogIn());
        const QString l_text = "<b>bold</b> & <a href=\"x\">link</a>";
        // The text holds tags, an ampersand and quotes, all of which would change or vanish if the
        // chat view took it for HTML.
        QVERIFY(m_server.SendFrame(22, Int32(70) + Int32(1700000000) + String("bob") + String(l_text) + Byte(1)));
        QVERIFY(m_server.SendFrame(22, Int32(71) + Int32(1700000001) + String("bob") + String("again") + Byte(1)));
        // Looks the tabs up anew at each call, because the tab for this user may not exist until
        // the first message has been handled.
        auto l_bobTabs = [] {
            QList<ChatForm*> l_tabs;
            for (ChatForm* lp_chat : chatsForm->findChildren<ChatForm*>())
                if (lp_chat->User() == "bob")
                    l_tabs << lp_chat;
            return l_tabs;
        };
        // Waits for the text of the second message. Frames are handled in the order they were
        // sent, so once "again" is there the first message has been dealt with too, and one tab
        // must hold both.
        QTRY_VERIFY_WITH_TIMEOUT(
            !l_bobTabs().isEmpty() &&
                l_bobTabs()[0]->findChild<QTextBrowser*>("chatView")->toPlainText().contains("again"),
            TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_bobTabs().size(), 1);
        const QString l_shown = l_bobTabs()[0]->findChild<QTextBrowser*>("chatView")->toPlainText();
        // toPlainText gives back what the reader sees. Had the message been inserted as markup,
        // this would read "bold & link" and the tags would be missing.
        QVERIFY2(l_shown.contains("[bob] " + l_text), qPrintable(l_shown));
        QVERIFY(m_prompts.isEmpty());
    }

    void EachAdminMessageOpensItsOwnPlainDialog()
    {
        QVERIFY(LogIn());
        QVERIFY(m_server.SendFrame(66, String("<b>maintenance</b> at noon")));
        QVERIFY(m_server.SendFrame(66, String("second")));
        QTRY_COMPARE_WITH_TIMEOUT(Opened<AdminMessageDialog>().size(), 2, TestSupport::kSlowMachineWaitMs);
        QStringList l_texts;
        for (AdminMessageDialog* lp_dialog : Opened<AdminMessageDialog>()) {
            QVERIFY(lp_dialog->isVisible());
            // The dialogs must not be modal, or the first message would block the window and the
            // second dialog.
            QVERIFY(!lp_dialog->isModal());
            QVERIFY(lp_dialog->windowFlags() & Qt::WindowStaysOnTopHint);
            l_texts << lp_dialog->textEdit->toPlainText();
        }
        // Sorted so that the comparison does not depend on the order in which the open dialogs are
        // listed; "<" sorts before "s".
        l_texts.sort();
        QCOMPARE(l_texts, QStringList({"<b>maintenance</b> at noon", "second"}));
    }

    // ---- Tool-bar actions ----

    void AccountChangeIsRefusedWhileLoggedIn()
    {
        QVERIFY(LogIn());
        Trigger("set_user_pass");
        QCOMPARE(m_prompts.size(), 1);
        QCOMPARE(m_prompts[0].m_kind, UserPrompt::Kind::Information);
        QCOMPARE(m_prompts[0].mp_parent, mp_window);
        QCOMPARE(m_prompts[0].m_title, QString("Cannot change username while online"));
        QCOMPARE(m_prompts[0].m_text,
                 QString("You must be disconnected from the Quillfen server to change your username."));
        // The box replaces the dialog: no account dialog may be open behind it.
        QVERIFY(Opened<ChangeUsernamePasswordDialog>().isEmpty());
    }

    void AccountChangeOpensTheDialogWhenNotLoggedIn()
    {
        QVERIFY(LogOut());
        Trigger("set_user_pass");
        QCOMPARE(Opened<ChangeUsernamePasswordDialog>().size(), 1);
        ChangeUsernamePasswordDialog* lp_dialog = Opened<ChangeUsernamePasswordDialog>()[0];
        QVERIFY(lp_dialog->isVisible());
        QVERIFY(!lp_dialog->isModal());
        QCOMPARE(lp_dialog->windowTitle(), QString("Change Username/Password"));
        // The name field starts out with the stored user name.
        QCOMPARE(lp_dialog->usernameEdit->text(), QString("alice"));
        QVERIFY(m_prompts.isEmpty());
    }

    void AccountChangeOpensTheDialogWhileConnecting()
    {
        QVERIFY(LogOut());
        UseServer(m_server.Address());
        // A login that stays unanswered holds the client in StateConnecting for as long as the
        // test needs it. Only a completed login blocks the account change; an attempt under way
        // does not.
        m_server.ClearStandingReply(1);
        const int l_connection = m_server.ConnectionCount() + 1;
        Trigger("connect_disconnect");
        QCOMPARE(gp_server->State(), Server::StateConnecting);
        Trigger("set_user_pass");
        QCOMPARE(Opened<ChangeUsernamePasswordDialog>().size(), 1);
        QVERIFY(m_prompts.isEmpty());

        // The unanswered attempt ends when the server goes away.
        QTRY_VERIFY_WITH_TIMEOUT(HasFrame(1, l_connection), TestSupport::kSlowMachineWaitMs);
        m_server.DropConnection();
        QTRY_COMPARE_WITH_TIMEOUT(gp_server->State(), Server::StateDisconnected, TestSupport::kSlowMachineWaitMs);
        // Puts the standing acceptance back for the tests that follow, which expect their logins
        // to succeed.
        m_server.AcceptLogins();
    }

    void ListeningPortActionOpensTheDialog()
    {
        Trigger("set_listening_port");
        QCOMPARE(Opened<ChangeListeningPortDialog>().size(), 1);
        ChangeListeningPortDialog* lp_dialog = Opened<ChangeListeningPortDialog>()[0];
        QVERIFY(lp_dialog->isVisible());
        QVERIFY(!lp_dialog->isModal());
        QCOMPARE(lp_dialog->portEdit->text(), QString("2235"));
    }

    void DownloadFolderChooserCancelChangesNothing()
    {
        Settings::Write(SettingKey::DownloadFolder, Value("/old/place"));
        Ui().downloadFolderEdit->setText("/old/place");
        // A default-constructed answer means that the user cancelled; Answer{true, path} means
        // that the path was chosen.
        m_answers.enqueue(UserPrompt::Answer());
        Trigger("set_download_folder");
        QCOMPARE(m_prompts.size(), 1);
        QCOMPARE(m_prompts[0].m_kind, UserPrompt::Kind::Directory);
        QCOMPARE(m_prompts[0].mp_parent, mp_window);
        QCOMPARE(m_prompts[0].m_title, QString("Set Download Folder"));
        // A folder that is gone opens the chooser at home, not in the working folder.
        QCOMPARE(m_prompts[0].m_start, QDir::homePath());
        QCOMPARE(Settings::Read(SettingKey::DownloadFolder), QString("/old/place"));
        QCOMPARE(Ui().downloadFolderEdit->text(), QString("/old/place"));

        m_answers.enqueue(UserPrompt::Answer{true, "/new/Dl ü"});
        Trigger("set_download_folder");
        // Compared as raw bytes to pin down the stored form: the path is kept as UTF-8, with its
        // blank and its non-ASCII letter unchanged.
        QCOMPARE(Settings::ReadBytes(SettingKey::DownloadFolder), QString("/new/Dl ü").toUtf8().toStdString());
        QCOMPARE(Ui().downloadFolderEdit->text(), QString("/new/Dl ü"));

        // An existing download folder is where the chooser opens.
        QTemporaryDir l_existing;
        Settings::Write(SettingKey::DownloadFolder, Value(l_existing.path()));
        m_answers.enqueue(UserPrompt::Answer());
        Trigger("set_download_folder");
        // This is the third chooser of the test, and the records pile up until the next init(), so
        // the latest one is looked at.
        QCOMPARE(m_prompts.last().m_start, l_existing.path());
    }

    // Select Picture opens where the present picture is, or at home, and offers picture files first.
    void PictureChooserStartsAtThePictureAndOffersPictures()
    {
        Settings::Clear(SettingKey::UserPictureFile);
        m_answers.enqueue(UserPrompt::Answer());
        mp_window->Options()->OnSelectPictureClicked();
        QCOMPARE(m_prompts.last().m_title, QString("Select Picture"));
        QCOMPARE(m_prompts.last().m_start, QDir::homePath());
        // Qt preselects the first filter of the list, so the picture types must stand at its
        // beginning.
        QVERIFY2(m_prompts.last().m_filter.startsWith("Pictures (*.png *.jpg *.jpeg *.gif *.bmp)"),
                 qPrintable(m_prompts.last().m_filter));
        QTemporaryDir l_folder;
        // The picture file itself is never created. Its folder existing is enough for the chooser
        // to open there.
        Settings::Write(SettingKey::UserPictureFile, Value(l_folder.path() + "/me.png"));
        m_answers.enqueue(UserPrompt::Answer());
        mp_window->Options()->OnSelectPictureClicked();
        QCOMPARE(m_prompts.last().m_start, l_folder.path());
        Settings::Clear(SettingKey::UserPictureFile);
    }

    void FilesCountsReadAsWords_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("text");
        // Only a count of 1 takes the singular; 0 reads as a plural, like 2.
        QTest::newRow("none") << 0 << "0 files added.";
        QTest::newRow("one") << 1 << "1 file added.";
        QTest::newRow("two") << 2 << "2 files added.";
    }

    void FilesCountsReadAsWords()
    {
        QFETCH(int, files);
        QFETCH(QString, text);
        QCOMPARE(MainWindow::FilesCountText(files, "added"), text);
    }

    void ShareFolderOpensTheAddingDialog()
    {
        Trigger("share_folder");
        QCOMPARE(Opened<AddSharedFolderDialog>().size(), 1);
        QVERIFY(Opened<AddSharedFolderDialog>()[0]->isVisible());
        QVERIFY(!Opened<AddSharedFolderDialog>()[0]->isModal());
    }

    // Shared through the dialog while logged in: the server hears the new counts.
    void SharingAFolderTellsTheServerTheNewCounts()
    {
        QVERIFY(LogIn());
        // A failed QVERIFY returns from the function at once, so the logout hangs on a guard that
        // runs on every way out.
        const auto l_logOut = qScopeGuard([this] { LogOut(); });
        // The login's own counts are in: the statistics request follows them.
        const int l_connection = m_server.ConnectionCount();
        QTRY_VERIFY_WITH_TIMEOUT(HasFrame(36, l_connection), TestSupport::kSlowMachineWaitMs);
        const int l_reportsBefore = m_server.FramesWithCode(35).size();
        // The store may already hold shared files, so the counts expected later are this number
        // plus the three made below.
        const size_t l_filesBefore = d["shared_file"]->ItemCount();
        QTemporaryDir l_tree;
        for (const char* lp_name : {"a.ogg", "b.ogg", "sub/c.ogg"}) {
            // mkpath creates "sub" for the third file, since QFile::open does not make missing
            // folders. For the first two the folder already exists, and mkpath changes nothing.
            QDir().mkpath(QFileInfo(l_tree.filePath(lp_name)).path());
            QFile l_out(l_tree.filePath(lp_name));
            QVERIFY(l_out.open(QIODevice::WriteOnly));
        }
        // Guards and locals are undone in reverse order: the folder is unshared first, then the
        // temporary tree is deleted, then the client logs out. The guard uses l_tree by reference,
        // so it has to be declared after it.
        const auto l_unshare = qScopeGuard([&] {
            d["shared_folder"]->HasItem(Value(l_tree.path())).Remove();
            d.RemoveDisconnectedItems();
        });

        Trigger("share_folder");
        QCOMPARE(Opened<AddSharedFolderDialog>().size(), 1);
        AddSharedFolderDialog* const lp_dialog = Opened<AddSharedFolderDialog>()[0];
        lp_dialog->Form()->selectedFolderEdit->setText(l_tree.path());
        lp_dialog->Form()->buttonBox->button(QDialogButtonBox::Ok)->click();

        // The files are in the store as soon as the click returns, the one in the subfolder
        // included. Only the report to the server has to be awaited.
        QCOMPARE(d["shared_file"]->ItemCount(), l_filesBefore + 3);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.FramesWithCode(35).size(), l_reportsBefore + 1,
                                  TestSupport::kSlowMachineWaitMs);
        // The payload is the folder count followed by the file count, four bytes each. The folder
        // count is read from the store, so the check does not assume how many folders the tree
        // adds.
        QCOMPARE(m_server.FramesWithCode(35).last().payload,
                 Int32(int(d["shared_file_folder"]->ItemCount())) + Int32(int(l_filesBefore + 3)));
    }

    void UnknownActionsAreIgnored()
    {
        const int l_dialogs = Opened<QDialog>().size();
        Trigger("clear_chat_log");
        // Differs from the known "set_user_pass" only in its capitals, so action ids are matched
        // with regard to case.
        Trigger("Set_User_Pass");
        QCOMPARE(Opened<QDialog>().size(), l_dialogs);
        QVERIFY(m_prompts.isEmpty());
    }

    // ---- Sounds, picture and description ----

    void OneSoundFileServesTwoKinds()
    {
        ItemPtr l_privateChat = d["event_sound"]->GetItem(Value("private_chat"));
        ItemPtr l_roomChat = d["event_sound"]->GetItem(Value("room_chat"));
        // Answers are used up in the order they were queued, one for each chooser; both kinds are
        // given the same path.
        m_answers.enqueue(UserPrompt::Answer{true, "/sounds/ding.wav"});
        m_answers.enqueue(UserPrompt::Answer{true, "/sounds/ding.wav"});
        Ui().privateChatSoundSelectFileButton->click();
        Ui().roomChatSoundSelectFileButton->click();
        QCOMPARE(m_prompts.size(), 2);
        QCOMPARE(m_prompts[0].m_kind, UserPrompt::Kind::OpenFile);
        QCOMPARE(m_prompts[0].m_title, QString("Select Wave File"));
        QCOMPARE(m_prompts[0].m_filter, QString("Wave Files (*.wav)"));
        // At home with no sound chosen, not in the folder the program was started from.
        QCOMPARE(m_prompts[0].m_start, QDir::homePath());
        const ItemPtr l_file = d["event_sound_file"]->HasItem(Value("/sounds/ding.wav"));
        QVERIFY(l_file.IsNotNull());
        // Both kinds must link to one and the same file item, not to two items with equal paths.
        // Clearing one kind later may therefore cut only its own link.
        QVERIFY(l_privateChat["event_sound_file"] == l_file);
        QVERIFY(l_roomChat["event_sound_file"] == l_file);
        QCOMPARE(Ui().privateChatSoundEdit->text(), QString("/sounds/ding.wav"));
        QCOMPARE(Ui().roomChatSoundEdit->text(), QString("/sounds/ding.wav"));

        // A sound chosen whose folder is there: the chooser opens beside it.
        QTemporaryDir l_sounds;
        // Only the field is changed, not the stored link, which still names /sounds/ding.wav. The
        // chooser opening beside the new path shows that its start folder is taken from the field.
        Ui().privateChatSoundEdit->setText(l_sounds.path() + "/ding.wav");
        m_answers.enqueue(UserPrompt::Answer());
        Ui().privateChatSoundSelectFileButton->click();
        QCOMPARE(m_prompts.last().m_start, l_sounds.path());
        QCOMPARE(Ui().privateChatSoundEdit->text(), l_sounds.path() + "/ding.wav");
        Ui().privateChatSoundEdit->setText("/sounds/ding.wav");
        Ui().privateChatSoundClearButton->click();
        QVERIFY(l_privateChat["event_sound_file"].IsNull());
        QCOMPARE(Ui().privateChatSoundEdit->text(), QString());
        // The other kind keeps its link and its field although the file item they shared has lost
        // one user.
        QVERIFY(l_roomChat["event_sound_file"] == l_file);
        QCOMPARE(Ui().roomChatSoundEdit->text(), QString("/sounds/ding.wav"));

        // Clearing a kind with no file only empties its field.
        Ui().privateChatSoundEdit->setText("stale");
        Ui().privateChatSoundClearButton->click();
        QCOMPARE(Ui().privateChatSoundEdit->text(), QString());
        QVERIFY(l_roomChat["event_sound_file"] == l_file);
    }

    void SoundSelectionReplacesAndCancelKeeps_data()
    {
        // clang-format off
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("select");
        // The last three columns are object names of widgets, so one test body can serve several
        // kinds of sound.
        QTest::addColumn<QString>("clear");
        QTest::addColumn<QString>("edit");
        QTest::newRow("default") << "default" << "defaultSoundSelectFileButton" << "defaultSoundClearButton"
                                 << "defaultSoundEdit";
        QTest::newRow("wishlist") << "wishlist" << "wishlistResultsSoundSelectFileButton"
                                  << "wishlistResultsSoundClearButton" << "wishlistResultsSoundEdit";
        QTest::newRow("user info") << "user_info" << "userInfoSoundSelectFileButton" << "userInfoSoundClearButton"
                                   << "userInfoSoundEdit";
        // clang-format on
    }

    void SoundSelectionReplacesAndCancelKeeps()
    {
        QFETCH(QString, kind);
        QFETCH(QString, select);
        QFETCH(QString, clear);
        QFETCH(QString, edit);
        QPushButton* lp_select = mp_window->findChild<QPushButton*>(select);
        QPushButton* lp_clear = mp_window->findChild<QPushButton*>(clear);
        QLineEdit* lp_edit = mp_window->findChild<QLineEdit*>(edit);
        // findChild gives null for a name that does not exist, so a renamed widget stops the row
        // here before the pointers are used.
        QVERIFY(lp_select && lp_clear && lp_edit);
        const ItemPtr l_kind = d["event_sound"]->GetItem(Value(kind));

        m_answers.enqueue(UserPrompt::Answer{true, "/a/" + kind + ".wav"});
        m_answers.enqueue(UserPrompt::Answer{true, "/b/" + kind + ".wav"});
        m_answers.enqueue(UserPrompt::Answer());
        lp_select->click();
        lp_select->click();
        // Choosing a second file must replace the first link. If it were added beside it, two file
        // items would hang on this kind.
        QCOMPARE(l_kind.GetItems("event_sound_file").Size(), size_t(1));
        QCOMPARE(l_kind["event_sound_file"].AsString(), "/b/" + kind + ".wav");
        lp_select->click();  // cancelled
        QCOMPARE(l_kind["event_sound_file"].AsString(), "/b/" + kind + ".wav");
        QCOMPARE(lp_edit->text(), "/b/" + kind + ".wav");

        lp_clear->click();
        QVERIFY(l_kind["event_sound_file"].IsNull());
        QCOMPARE(lp_edit->text(), QString());
        // The file item waits for garbage collection.
        QVERIFY(d["event_sound_file"]->HasItem(Value("/b/" + kind + ".wav")).IsNotNull());
    }

    void PictureSelectAndClear()
    {
        m_answers.enqueue(UserPrompt::Answer{true, "/pics/me.png"});
        Ui().selectPictureButton->click();
        QCOMPARE(m_prompts.size(), 1);
        QCOMPARE(m_prompts[0].m_kind, UserPrompt::Kind::OpenFile);
        QCOMPARE(m_prompts[0].m_title, QString("Select Picture"));
        QCOMPARE(m_prompts[0].m_filter, QString(OptionsForm::kPictureFilter));
        QCOMPARE(Settings::Read(SettingKey::UserPictureFile), QString("/pics/me.png"));
        QCOMPARE(Ui().userPictureFilenameEdit->text(), QString("/pics/me.png"));

        m_answers.enqueue(UserPrompt::Answer());
        Ui().selectPictureButton->click();
        QCOMPARE(Settings::Read(SettingKey::UserPictureFile), QString("/pics/me.png"));
        QCOMPARE(Ui().userPictureFilenameEdit->text(), QString("/pics/me.png"));

        Ui().clearPictureButton->click();
        // Clearing leaves the key in place but takes its value away, so the two questions to
        // Settings give different answers.
        QVERIFY(Settings::KeyExists(SettingKey::UserPictureFile));
        QVERIFY(!Settings::HasValue(SettingKey::UserPictureFile));
        QCOMPARE(Ui().userPictureFilenameEdit->text(), QString());
    }

    void DescriptionIsWrittenOnEveryChange()
    {
        QPlainTextEdit* lp_edit = Ui().userDescriptionEdit;
        lp_edit->clear();
        QStringList l_seen;
        // Qt calls slots in the order they were connected. The form's own handler was connected
        // earlier, so by the time this one runs the setting has to hold the new text.
        const QMetaObject::Connection l_watch = connect(lp_edit, &QPlainTextEdit::textChanged, this, [&l_seen] {
            l_seen << Settings::Read(SettingKey::UserDescription);
        });
        QTest::keyClicks(lp_edit, "abc");
        lp_edit->setPlainText("two\nlines ü");
        // The watcher writes to l_seen, a local, while the edit lives on after the test, so the
        // connection must be cut before the function ends.
        disconnect(l_watch);
        // Typing "abc" makes three changes, one for each key, and setPlainText makes one more:
        // four values, with no change skipped and none written late.
        QCOMPARE(l_seen, QStringList({"a", "ab", "abc", "two\nlines ü"}));
        QCOMPARE(Settings::ReadBytes(SettingKey::UserDescription), QString("two\nlines ü").toUtf8().toStdString());
    }

    // ---- User-list import ----

    void ImportCancelledAfterTheFirstBox()
    {
        const size_t l_listed = d["in_user_list"]->GetItems().Size();
        m_answers.enqueue(UserPrompt::Answer());  // the explanation box
        m_answers.enqueue(UserPrompt::Answer());  // the chooser, cancelled
        Ui().importUserListButton->click();
        // Two boxes and no third: after a cancelled chooser nothing is read and no result is
        // announced.
        QCOMPARE(m_prompts.size(), 2);
        QCOMPARE(m_prompts[0].m_kind, UserPrompt::Kind::Information);
        QCOMPARE(m_prompts[0].mp_parent, mp_window);
        QCOMPARE(m_prompts[0].m_title, QString(kImportTitle));
        QVERIFY(m_prompts[0].m_text.startsWith("To import your user list, your original Quillfen client must"));
        QCOMPARE(m_prompts[1].m_kind, UserPrompt::Kind::OpenFile);
        QCOMPARE(m_prompts[1].m_title, QString("Find User List Configuration File"));
        QCOMPARE(m_prompts[1].m_filter, QString("hotlist.cfg"));
        QCOMPARE(m_prompts[1].m_start, QDir::homePath());
        QCOMPARE(d["in_user_list"]->GetItems().Size(), l_listed);
    }

    void ImportPutsEachNameOnTheListOnce()
    {
        const QString l_path = m_home.filePath("good/hotlist.cfg");
        QVERIFY(QDir().mkpath(QFileInfo(l_path).path()));
        QFile l_file(l_path);
        QVERIFY(l_file.open(QIODevice::WriteOnly));
        // The length 4 is given because a plain literal would end at its zero byte. The list holds
        // a repeated name, a name with a zero byte inside and a non-ASCII one, and the bytes after
        // its end must be ignored.
        l_file.write(UserListFile({"zed", "amy", "amy", QByteArray("bo\0b", 4), "Zoë"}) + "trailing bytes");
        l_file.close();

        m_answers.enqueue(UserPrompt::Answer());
        m_answers.enqueue(UserPrompt::Answer{true, l_path});
        Ui().importUserListButton->click();
        QCOMPARE(m_prompts.size(), 3);
        QCOMPARE(m_prompts[2].m_title, QString(kImportTitle));
        QCOMPARE(m_prompts[2].m_text, QString("Import successful."));
        for (const char* l_name : {"zed", "amy", "bo", "Zoë"}) {
            const ItemPtr l_user = d["user"]->HasItem(Value(QString::fromUtf8(l_name)));
            QVERIFY2(l_user.IsNotNull(), l_name);
            // "amy" stands in the file twice but may have only one entry on the list.
            QCOMPARE(l_user.GetItems("in_user_list").Size(), size_t(1));
        }
        // The name with the zero byte was cut to "bo", so no user may exist under the full four
        // bytes.
        QVERIFY(d["user"]->HasItem(Value(std::string("bo\0b", 4))).IsNull());
    }

    void CutImportFileAddsNobody()
    {
        const QString l_path = m_home.filePath("cut/hotlist.cfg");
        QVERIFY(QDir().mkpath(QFileInfo(l_path).path()));
        QFile l_file(l_path);
        QVERIFY(l_file.open(QIODevice::WriteOnly));
        // The sum follows the file's layout: 4 bytes of count, 4 of length, the 4 letters of
        // "carl", 4 of length again and 2 letters of "dora", 18 bytes in all.
        l_file.write(UserListFile({"carl", "dora"}).left(4 + 4 + 4 + 4 + 2));  // ends inside "dora"
        l_file.close();
        const size_t l_listed = d["in_user_list"]->GetItems().Size();

        m_answers.enqueue(UserPrompt::Answer());
        m_answers.enqueue(UserPrompt::Answer{true, l_path});
        Ui().importUserListButton->click();
        QCOMPARE(m_prompts.size(), 3);
        QCOMPARE(m_prompts[2].m_text, QString("Import could not be completed successfully."));
        QCOMPARE(d["in_user_list"]->GetItems().Size(), l_listed);
        // "carl" was complete in the cut file and still must not be listed: either the whole list
        // is taken over or nothing of it.
        QVERIFY(!d["user"]->HasItem(Value("carl")).IsConnected(std::string("in_user_list")));
    }

    // ---- Account and listening-port dialogs ----

    void AccountDialogWritesTrimmedNames_data()
    {
        // clang-format off
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("storedPassword");
        // Blanks and tabs around both the name and the password are trimmed away before they are
        // stored.
        QTest::newRow("blanks around") << "  bob \t" << " pw  " << true << "bob" << "pw";
        QTest::newRow("non-ASCII") << "Zoë" << "päss" << true << "Zoë" << "päss";
        // A name is cut at a zero character, so "dan", zero, "ny" is stored as "dan".
        QTest::newRow("zero character") << QString("dan") + QChar(0) + "ny" << "pw" << true << "dan" << "pw";
        // Three blanks trim down to nothing, and an empty password is refused just like the empty
        // name in the next row.
        QTest::newRow("blank password") << "carol" << "   " << false << "" << "";
        QTest::newRow("empty name") << "" << "pw" << false << "" << "";
        // clang-format on
    }

    void AccountDialogWritesTrimmedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, written);
        QFETCH(QString, storedName);
        QFETCH(QString, storedPassword);
        QVERIFY(LogOut());
        // Known values go in first, so that a refused row can show that both are still there
        // unchanged.
        Settings::Write(SettingKey::Username, Value("alice"));
        Settings::Write(SettingKey::Password, Value("secret"));
        // The dialog deletes itself after a successful OK. QPointer turns null when that happens,
        // which makes the deletion visible and avoids a dangling pointer.
        QPointer<ChangeUsernamePasswordDialog> lp_dialog = new ChangeUsernamePasswordDialog(false, mp_window);
        lp_dialog->show();
        lp_dialog->usernameEdit->setText(name);
        lp_dialog->passwordEdit->setText(password);
        lp_dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
        // A deletion asked for with deleteLater waits for the event loop, so the pending ones are
        // carried out here before the pointer is looked at.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m_prompts.isEmpty());
        // A refused input leaves the dialog open for another try, without any box and with nothing
        // written.
        if (!written) {
            QVERIFY(!lp_dialog.isNull());
            QVERIFY(lp_dialog->isVisible());
            QCOMPARE(Settings::Read(SettingKey::Username), QString("alice"));
            QCOMPARE(Settings::Read(SettingKey::Password), QString("secret"));
            return;
        }
        QVERIFY(lp_dialog.isNull());
        QCOMPARE(Settings::ReadBytes(SettingKey::Username), storedName.toUtf8().toStdString());
        QCOMPARE(Settings::ReadBytes(SettingKey::Password), storedPassword.toUtf8().toStdString());
        QCOMPARE(Ui().usernameEdit->text(), storedName);
        // Restores the account that other tests log in with and expect to read back.
        Settings::Write(SettingKey::Username, Value("alice"));
        Settings::Write(SettingKey::Password, Value("secret"));
    }

    void FirstRunAccountDialogIsNotDeletedByItsAccept()
    {
        // With true the dialog takes its first-run form: another title, and no deletion of itself
        // on accept, so that result() can still be read afterwards. It has no parent either, so
        // the test deletes it.
        QPointer<ChangeUsernamePasswordDialog> lp_dialog = new ChangeUsernamePasswordDialog(true, nullptr);
        QCOMPARE(lp_dialog->windowTitle(), QString("Set Username/Password"));
        QCOMPARE(lp_dialog->passwordEdit->echoMode(), QLineEdit::Password);
        lp_dialog->usernameEdit->setText("alice");
        lp_dialog->passwordEdit->setText("secret");
        lp_dialog->accept();
        // Carries out pending deletions as in the test above; the pointer still being set
        // afterwards shows that accept asked for none.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!lp_dialog.isNull());
        QCOMPARE(lp_dialog->result(), int(QDialog::Accepted));
        delete lp_dialog;
    }

    void PortDialogChecksThePort_data()
    {
        // clang-format off
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stored");  // new_listening_port afterwards; empty: no value
        const QString l_invalid = "Invalid Port Number";
        QTest::newRow("empty") << "" << l_invalid << "";
        QTest::newRow("zero") << "0" << l_invalid << "";
        // The obfuscated port is the plain one plus 1, so 65535 cannot be a plain port.
        QTest::newRow("65535") << "65535" << l_invalid << "";
        QTest::newRow("65536") << "65536" << l_invalid << "";
        QTest::newRow("99999") << "99999" << l_invalid << "";
        // Equal to the port in use, which is 2235 throughout these tests. This gets a message of
        // its own, since the number itself is valid.
        QTest::newRow("same port") << "2235" << "Port Number Not Changed" << "";
        // The highest and lowest ports allowed, 65534 and 1, are the neighbours of the refused
        // 65535 and 0, so the rows pin down both ends of the range.
        QTest::newRow("highest") << "65534" << "Change to Listening Port Pending" << "65534";
        QTest::newRow("lowest") << "1" << "Change to Listening Port Pending" << "1";
        QTest::newRow("ordinary") << "3000" << "Change to Listening Port Pending" << "3000";
        // clang-format on
    }

    void PortDialogChecksThePort()
    {
        QFETCH(QString, typed);
        QFETCH(QString, title);
        QFETCH(QString, stored);
        // Starts with no pending port, so that a refused row can prove that nothing was written.
        Settings::Clear(SettingKey::NewListeningPort);
        QCOMPARE(Settings::Read(SettingKey::ListeningPort), QString("2235"));
        QPointer<ChangeListeningPortDialog> lp_dialog = new ChangeListeningPortDialog(mp_window);
        lp_dialog->show();
        lp_dialog->portEdit->clear();
        // Typed key by key and not set with setText, because a validator on a line edit acts on
        // typing but not on setText.
        QTest::keyClicks(lp_dialog->portEdit, typed);
        lp_dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(m_prompts.size(), 1);
        QCOMPARE(m_prompts[0].m_kind, UserPrompt::Kind::Information);
        QCOMPARE(m_prompts[0].m_title, title);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (stored.isEmpty()) {
            QVERIFY(!Settings::HasValue(SettingKey::NewListeningPort));
            QVERIFY(!lp_dialog.isNull());
            QVERIFY(lp_dialog->isVisible());
            // For a refused port the box belongs to the dialog, which is still open behind it so
            // that the number can be corrected.
            QCOMPARE(m_prompts[0].mp_parent, lp_dialog.data());
            QVERIFY(m_prompts[0].m_parentVisible);
            if (title == "Invalid Port Number")
                QCOMPARE(m_prompts[0].m_text, QString("Port number must be in the range of 1 to 65534."));
            else
                QCOMPARE(m_prompts[0].m_text, QString("Port number has not been changed."));
            return;
        }
        QCOMPARE(m_prompts[0].m_text,
                 QString("Changes to the listening port will take effect after a client restart."));
        // The dialog has closed as accepted before the box tells the user.
        QVERIFY(!m_prompts[0].m_parentVisible);
        QCOMPARE(Settings::Read(SettingKey::NewListeningPort), stored);
        // The port in use does not change. The new number waits under a key of its own until the
        // restart, though the field on the form already shows it.
        QCOMPARE(Settings::Read(SettingKey::ListeningPort), QString("2235"));
        QCOMPARE(Ui().listeningPortEdit->text(), stored);
        QVERIFY(lp_dialog.isNull());
        Settings::Clear(SettingKey::NewListeningPort);
    }

    void PendingPortSurvivesTheSamePortAndCanBeRewritten()
    {
        // A change to 4000 is already pending while 2235 is still the port in use.
        Settings::Write(SettingKey::NewListeningPort, Value(4000));
        // The entry is compared with the port in use, not with the pending one. 2235 therefore
        // counts as unchanged and leaves the pending 4000 alone, while typing 4000 again is
        // accepted as a change and writes the same value.
        for (const char* l_typed : {"2235", "4000"}) {
            ChangeListeningPortDialog* lp_dialog = new ChangeListeningPortDialog(mp_window);
            lp_dialog->portEdit->setText(l_typed);
            lp_dialog->accept();
            QCOMPARE(Settings::Read(SettingKey::NewListeningPort), QString("4000"));
        }
        QCOMPARE(m_prompts.size(), 2);
        QCOMPARE(m_prompts[0].m_title, QString("Port Number Not Changed"));
        QCOMPARE(m_prompts[1].m_title, QString("Change to Listening Port Pending"));
        Settings::Clear(SettingKey::NewListeningPort);
    }

    // Ends what initTestCase started, after the last test has run, whether the tests passed or
    // not.
    void cleanupTestCase() { StopMainWindow(); }
};

// Supplies main() and creates the application object the widgets need. As the Q_OBJECT class
// stands in a .cpp file, the output of moc has to be included after it, or its meta-object would
// be undefined when linking.
QTEST_MAIN(TestMainWindowActions)
#include "tst_MainWindowActions.moc"
