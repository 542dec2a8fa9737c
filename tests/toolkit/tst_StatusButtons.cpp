/*
 * Clicks a tool bar's status and supporter buttons, changes settings and server state around them,
 * and checks text, icon, tooltip and side effects. init() builds a fresh server pair, window and
 * bar for every test row; a test then writes settings, calls Rebuild() where the buttons must be
 * made from them, and acts. Results come back by several ways: stored settings, frames recorded by
 * the test server, the application icon hook and a catcher for opened addresses. The hook is
 * global, so it is set once before the tests and put back after them.
 */
#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

#include "server/Server.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/ShellHooks.h"

namespace {

// Receives the addresses the program hands to the desktop.
class UrlCatcher final : public QObject
{
    Q_OBJECT

public:
    // Kept as a list, so a test can tell a single opening from a repeated one.
    QList<QUrl> m_urls;

public slots:
    // QDesktopServices calls this slot by its name as a string; after a rename the code would
    // still compile, but the address would no longer arrive.
    void OnUrl(const QUrl& i_url) { m_urls.append(i_url); }
};

constexpr quint32 SetStatusCode = 28;
constexpr quint32 PrivateMessageCode = 22;

}

// The status button at the start of the context tool bar and the supporter
// button at its end, against a real server connection on a loopback server.
class TestStatusButtons final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> mp_testServer;
    std::unique_ptr<Server> mp_server;
    std::unique_ptr<QWidget> mp_window;
    // Belongs to mp_window, which is passed in as its parent, so the pointer is stale from
    // cleanup() until the next init().
    ActionSetToolBar* mp_bar = nullptr;
    QStringList m_applicationIcons;

    // Every rebuild makes new buttons; focus outside any form makes one.
    void Rebuild() { mp_bar->OnApplicationFocusChanged(nullptr, mp_window.get()); }

    // Payloads in the order of the recorded frames, other message codes left out, so that a test
    // can compare the whole list at once.
    QList<QByteArray> StatusPayloads() const
    {
        QList<QByteArray> l_payloads;
        for (const TestServer::Frame& l_frame : mp_testServer->FramesWithCode(SetStatusCode))
            l_payloads << l_frame.payload;
        return l_payloads;
    }

private slots:
    void initTestCase()
    {
        // SupporterPageEncodesTheName() expects this host and port back in the opened address.
        qputenv("QUILLFEN_WEB_HOST", "127.0.0.1:9");
        // The lambda captures this and the hook outlives the test object, hence the reset in
        // cleanupTestCase().
        shellHooks.m_setApplicationIcon = [this](const QString& i_path) { m_applicationIcons << i_path; };
    }

    void cleanupTestCase() { shellHooks = ShellHooks(); }

    void init()
    {
        // If this fails, init() returns and QtTest skips the test function, so the tests use the
        // pointers without checking them.
        QVERIFY(ServerFixture::StartServers(mp_testServer, mp_server));
        mp_window = std::make_unique<QWidget>();
        mp_bar = new ActionSetToolBar(mp_window.get());
        mp_bar->Init();
        Rebuild();
        // Comes last, so that icon changes made while the bar is built do not count in a test's
        // expected list.
        m_applicationIcons.clear();
    }

    void cleanup()
    {
        // The window goes first and takes the bar along, while the server whose signals the bar
        // follows still exists; the loopback server goes last.
        mp_window.reset();
        mp_server.reset();
        mp_testServer.reset();
    }

    void StatusButtonToggles_data()
    {
        // clang-format off
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("awayIcon");
        QTest::addColumn<QStringList>("icons");
        QTest::addColumn<QString>("availableText");
        QTest::addColumn<QString>("awayText");
        QTest::newRow("logged in, away icon shown")
            << true << "yes" << QStringList({":/icons/away_icon", ":/icons/online_icon"}) << "Available" << "Away";
        // The setting holds back only the away icon: the first click sets none, the second still
        // sets the online icon.
        QTest::newRow("logged in, away icon not shown")
            << true << "no" << QStringList({":/icons/online_icon"}) << "Available" << "Away";
        // The setting is yes, yet no icon is expected: offline, a click leaves the application
        // icon alone.
        QTest::newRow("not logged in") << false << "yes" << QStringList()
                                       << QString::fromUtf8("Offline \u00b7 Available at login")
                                       << QString::fromUtf8("Offline \u00b7 Away at login");
        // clang-format on
    }

    void StatusButtonToggles()
    {
        QFETCH(bool, loggedIn);
        QFETCH(QString, awayIcon);
        QFETCH(QStringList, icons);
        QFETCH(QString, availableText);
        QFETCH(QString, awayText);
        Settings::Write(SettingKey::ShowAwayStatusInApplicationIcon, Value(awayIcon));
        if (loggedIn) {
            QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
            // The login's own requests are not the button's: they have all arrived once a message
            // sent after them has, on the same connection.
            mp_server->SendPrivateChat("marker", "after the login");
            QTRY_VERIFY_WITH_TIMEOUT(!mp_testServer->FramesWithCode(PrivateMessageCode).isEmpty(),
                                     TestSupport::kSlowMachineWaitMs);
            mp_testServer->ClearFrames();
        }
        // The same pointer is used through both clicks, so a click has to update the button in
        // place and not replace it.
        QPushButton* lp_button = mp_bar->StatusButton();
        QVERIFY(lp_button);
        QCOMPARE(lp_button->text(), availableText);
        QCOMPARE(lp_button->focusPolicy(), Qt::NoFocus);

        lp_button->click();
        QCOMPARE(Settings::Read(SettingKey::AvailabilityStatus), QString("away"));
        QCOMPARE(lp_button->text(), awayText);
        // Offline, the button still tells which status the next login sends.
        QCOMPARE(lp_button->toolTip().contains("Away"), !loggedIn);
        lp_button->click();
        QCOMPARE(Settings::Read(SettingKey::AvailabilityStatus), QString("available"));
        QCOMPARE(lp_button->text(), availableText);
        QCOMPARE(lp_button->toolTip().contains("Available"), !loggedIn);
        // And where the user connects.
        QCOMPARE(lp_button->toolTip().contains("click Connect on the tool bar of the Login page in the Options tab"),
                 !loggedIn);
        // The list holds every icon set since init(), so in the logged-in rows the login itself
        // must not have added one.
        QCOMPARE(m_applicationIcons, icons);

        if (!loggedIn) {
            // Offline clicks change only what is stored and shown; they must not open a
            // connection. No frames exist to compare, so the row ends here.
            QCOMPARE(mp_testServer->ConnectionCount(), 0);
            return;
        }
        using ServerBytes::Int32;
        // Frames arrive through the event loop, hence the wait. The first click, to away, sends 1
        // and the second, back to available, sends 2; the full comparison also fails on an extra
        // frame that is already in.
        QVERIFY(QTest::qWaitFor([this] { return StatusPayloads().size() >= 2; }, TestSupport::kSlowMachineWaitMs));
        QCOMPARE(StatusPayloads(), QList<QByteArray>({Int32(1), Int32(2)}));

        // A rebuild reads the stored status anew.
        lp_button->click();
        // The button must be fetched again afterwards, since lp_button belongs to the old set. The
        // row leaves away stored, so the next one relies on init() for its available start.
        Rebuild();
        QCOMPARE(mp_bar->StatusButton()->text(), QString("Away"));
    }

    // The button never claims a status nobody can see: offline while the login is lost, back at once
    // when it returns.
    void StatusButtonFollowsTheConnection()
    {
        QCOMPARE(mp_bar->StatusButton()->text(), QString::fromUtf8("Offline \u00b7 Available at login"));
        QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
        QCOMPARE(mp_bar->StatusButton()->text(), QString("Available"));
        mp_testServer->DropConnection();
        // The server side drops the connection and the client learns of it only through the event
        // loop. The text is then checked without a further wait, so it must change together with
        // the connection state.
        QTRY_VERIFY_WITH_TIMEOUT(!mp_server->IsConnected(), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(mp_bar->StatusButton()->text(), QString::fromUtf8("Offline \u00b7 Available at login"));
        // A rebuild while offline reads the same.
        Rebuild();
        QCOMPARE(mp_bar->StatusButton()->text(), QString::fromUtf8("Offline \u00b7 Available at login"));
        QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
        QCOMPARE(mp_bar->StatusButton()->text(), QString("Available"));
    }

    void DaysLeft_data()
    {
        // clang-format off
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("days");
        // Days are rounded to the nearest: 43199 of 86400 seconds gives 0, 43200 gives 1 and
        // 129600, a day and a half, gives 2.
        QTest::newRow("half a day less one second") << qint64(43199) << qint64(0);
        QTest::newRow("half a day") << qint64(43200) << qint64(1);
        QTest::newRow("a day and a half") << qint64(129600) << qint64(2);
        // 2147483647 / 86400 is about 24855.1. Adding half a day for the rounding would overflow
        // 32 bits, so the sum needs the wider type.
        QTest::newRow("largest count, no wrap") << qint64(2147483647) << qint64(24855);
        // Zero or less gives -1, which keeps no time left apart from a remainder that merely
        // rounds to 0.
        QTest::newRow("none") << qint64(0) << qint64(-1);
        QTest::newRow("negative") << qint64(-43200) << qint64(-1);
        // clang-format on
    }

    void DaysLeft()
    {
        QFETCH(qint64, seconds);
        QFETCH(qint64, days);
        QCOMPARE(ActionSetToolBar::SupporterDaysLeft(seconds), days);
    }

    // The supporter button updated in place by a privileges answer.
    void SupporterLook_data()
    {
        // clang-format off
        QTest::addColumn<QString>("firstSeconds");
        QTest::addColumn<bool>("firstSupporter");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<bool>("supporter");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("star");
        QTest::newRow("supporter with days") << "0" << false << "129600" << true << "2 Days Left" << true;
        // Star and text are independent: the star follows the supporter flag, the text follows the
        // days. Without days a supporter sees no text and a non-supporter the invitation.
        QTest::newRow("supporter without days") << "0" << false << "0" << true << "" << true;
        QTest::newRow("non-supporter with days") << "0" << false << "43200" << false << "1 Days Left" << false;
        QTest::newRow("expired supporter loses the star")
            << "864000" << true << "0" << false << "Support Quillfen!" << false;
        QTest::newRow("days text cleared when none left")
            << "864000" << true << "-1" << true << "" << true;
        QTest::newRow("days text of a non-supporter cleared")
            << "864000" << false << "0" << false << "Support Quillfen!" << false;
        // clang-format on
    }

    void SupporterLook()
    {
        QFETCH(QString, firstSeconds);
        QFETCH(bool, firstSupporter);
        QFETCH(QString, seconds);
        QFETCH(bool, supporter);
        QFETCH(QString, text);
        QFETCH(bool, star);
        Settings::Write(SettingKey::PrivilegesTimeLeft, Value(firstSeconds));
        Settings::WriteYesNo(SettingKey::IsSupporter, firstSupporter);
        // Builds the button from the first state; what follows must turn this same button into the
        // second state.
        Rebuild();
        QPushButton* lp_button = mp_bar->SupporterButton();
        QVERIFY(lp_button);

        Settings::Write(SettingKey::PrivilegesTimeLeft, Value(seconds));
        if (supporter)
            Settings::Write(SettingKey::IsSupporter, Value("yes"));
        else
            Settings::Clear(SettingKey::IsSupporter);
        // The signal carries only the seconds, so the supporter flag has to be stored before it is
        // emitted. Directly connected slots have run when emit returns, hence no wait.
        emit mp_server->ReceivedOwnPrivilegesStatus(seconds.toInt());

        QCOMPARE(mp_bar->SupporterButton(), lp_button);
        QCOMPARE(lp_button->text(), text);
        QCOMPARE(!lp_button->icon().isNull(), star);
        QCOMPARE(lp_button->toolTip(), star ? QString("Thank you for supporting Quillfen!") : QString());
        QCOMPARE(lp_button->focusPolicy(), Qt::NoFocus);
    }

    void SupporterPageEncodesTheName_data()
    {
        // clang-format off
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("query");
        QTest::newRow("plain") << "alice" << "username=alice";
        QTest::newRow("blank") << "bob smith" << "username=bob%20smith";
        // Left bare, the ampersand would end the value after the first letter and the hash would
        // begin the fragment.
        QTest::newRow("query characters") << "a&b=c#d+e" << "username=a%26b%3Dc%23d%2Be";
        // Written as UTF-8 bytes; C3 A9 and C3 A8 reappear as the escapes in the query.
        QTest::newRow("beyond ASCII") << QString::fromUtf8("h\xc3\xa9l\xc3\xa8ne") << "username=h%C3%A9l%C3%A8ne";
        QTest::newRow("percent and slash") << "50%/x" << "username=50%25%2Fx";
        // clang-format on
    }

    void SupporterPageEncodesTheName()
    {
        QFETCH(QString, username);
        QFETCH(QString, query);
        // No rebuild follows, so the name must be read at the click and not when the button is
        // made.
        Settings::Write(SettingKey::Username, Value(username));
        UrlCatcher l_catcher;
        QDesktopServices::setUrlHandler("http", &l_catcher, "OnUrl");
        mp_bar->SupporterButton()->click();
        // Done before the first check, because a failing QCOMPARE returns at once and would skip
        // it.
        QDesktopServices::unsetUrlHandler("http");

        QCOMPARE(l_catcher.m_urls.size(), 1);
        const QUrl l_url = l_catcher.m_urls.first();
        QCOMPARE(l_url.host(), QString("127.0.0.1"));
        QCOMPARE(l_url.port(), 9);
        QCOMPARE(l_url.path(), QString("/qtlogin.php"));
        QCOMPARE(l_url.query(QUrl::FullyEncoded), query);
        // Decoding the query must give the name back, which shows that nothing was escaped twice.
        QCOMPARE(QUrlQuery(l_url).queryItemValue("username", QUrl::FullyDecoded), username);
    }
};

QTEST_MAIN(TestStatusButtons)
#include "tst_StatusButtons.moc"
