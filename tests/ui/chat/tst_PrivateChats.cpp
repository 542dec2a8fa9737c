/*
 * Drives one ChatsForm through the global store and its own calls, then reads the result from the
 * tab titles, the chat view and the popups. Incoming messages go in through Receive; outgoing ones
 * are typed into a chat's entry and sent with Return. The form lives for the whole run, while each
 * test begins with reset settings and no chat logs and ends with its tabs closed. Many tests use
 * the same user item, "bob", so those that set a status on it take it off again.
 */
#include <QtTest>

#include "server/Server.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/chat/ChatTesting.h"
#include "ui/chat/ChatForm.h"
#include "ui/chat/ChatLine.h"
#include "ui/chat/ChatsForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

using namespace ServerBytes;

// The private chats: one tab per user, opened by a message without taking the
// user away from what he is looking at, the away and available lines, alerts,
// and sending.
class TestPrivateChats final : public QObject
{
    Q_OBJECT

    ChatTesting::Fixture m_fixture;
    // A pointer, because the form is made only after m_fixture.SetUp() and must be gone before
    // TearDown().
    std::unique_ptr<ChatsForm> mp_chats;

    QTabWidget* Tabs() { return ChatTesting::Child<QTabWidget>(mp_chats.get(), "chatTabControl"); }
    static QTextBrowser* View(ChatForm* ip_chat) { return ChatTesting::Child<QTextBrowser>(ip_chat, "chatView"); }
    static QLineEdit* Entry(ChatForm* ip_chat) { return ChatTesting::Child<QLineEdit>(ip_chat, "chatEdit"); }
    // What the main window does with a private message from the server.
    void Receive(const QString& i_user, const QString& i_chat)
    {
        // GetChatForm makes the tab if the user has none and otherwise returns the open one, so
        // repeated messages share a tab. The global chatsForm is the same object as mp_chats,
        // which initTestCase checks.
        chatsForm->GetChatForm(i_user)->AddChat(i_user, i_chat);
    }
    void CloseAllTabs()
    {
        // Closing a tab moves the later ones down, so index 0 is the next to close until none is
        // left.
        while (Tabs()->count() > 0)
            mp_chats->OnChatTabClosed(0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixture.SetUp());
        mp_chats.reset(new ChatsForm(nullptr));
        mp_chats->Init();
        QCOMPARE(chatsForm, mp_chats.get());
    }
    void init()
    {
        m_fixture.ResetSettings();
        // SendingWhileLoggedOutKeepsTheText checks that bob.log doesn't exist; a log left by an
        // earlier test would make it fail.
        QDir(m_fixture.m_home.path() + "/Quillfen Chat Logs").removeRecursively();
    }
    void cleanup() { CloseAllTabs(); }
    void cleanupTestCase()
    {
        mp_chats.reset();
        QCOMPARE(chatsForm, static_cast<ChatsForm*>(nullptr));
        m_fixture.TearDown();
    }

    void MessageFromANewUserOpensATabBehindTheCurrentOne()
    {
        mp_chats->GetChatForm("first");
        // The first tab in an empty control becomes the current one, so bob's tab, added at index
        // 1, must not take its place.
        QCOMPARE(Tabs()->currentIndex(), 0);
        Receive("bob", "hello");
        QCOMPARE(Tabs()->count(), 2);
        QCOMPARE(Tabs()->tabText(1), QString("bob"));
        QCOMPARE(Tabs()->currentIndex(), 0);
        Receive("bob", "again");
        QCOMPARE(Tabs()->count(), 2);
        ChatForm* lp_bob = mp_chats->GetChatForm("bob");
        // The start line comes once, before the first message and not before the second. Its time
        // can be compared to the second only because the clock stands still under test.
        QCOMPARE(ChatTesting::Lines(View(lp_bob)),
                 QStringList({"* Chat started Mar 5 2:07:09 pm", "[bob] hello", "[bob] again"}));
        QVERIFY(d["user"]->GetItem(Value("bob")).IsConnected("is_tracked"));
    }

    // An empty chat page says how to start a chat, until the first tab opens and after the last
    // one is closed.
    void EmptyPageShowsHowToChat()
    {
        auto* lp_hint = ChatTesting::Child<QLabel>(mp_chats.get(), "chatHintLabel");
        // isHidden() asks for the label's own state; isVisible() would also depend on the form
        // being on screen.
        QVERIFY(!lp_hint->isHidden());
        Receive("bob", "hello");
        QVERIFY(lp_hint->isHidden());
        CloseAllTabs();
        QVERIFY(!lp_hint->isHidden());
    }

    void AmpersandsInTabTitlesAreNotShortcuts()
    {
        Receive("rock&roll", "hi");
        // Qt takes a single & in a tab title as the mark of a shortcut key and draws && as one
        // ampersand.
        QCOMPARE(Tabs()->tabText(0), QString("rock&&roll"));
    }

    // A long name is cut at its end, as the room tabs' are; the tab's tool tip gives it whole.
    void LongNamesAreCutInTheTabTitle_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("title");
        const QString l_longest(ChatLine::kLongestTitle, QLatin1Char('n'));
        // The ellipsis takes the place of the last kept character, so a cut title is again exactly
        // kLongestTitle long.
        const QString l_cut = QString(ChatLine::kLongestTitle - 1, QLatin1Char('n')) + QChar(0x2026);
        QTest::newRow("the longest kept whole") << l_longest << l_longest;
        QTest::newRow("one more") << l_longest + "x" << l_cut;
        QTest::newRow("seventy") << l_longest + QString(38, QLatin1Char('x')) << l_cut;
        // The cut counts the name's own characters and the ampersand is doubled afterwards. "r&"
        // stands for the first two letters of l_cut, hence mid(2), and the finished title is one
        // longer than kLongestTitle.
        QTest::newRow("an ampersand kept, after the cut") << "r&" + l_longest << "r&&" + l_cut.mid(2);
        const QString l_wide = QString::fromUtf8("\xF0\x9F\x90\xA6");
        // QString holds this character as two units, so the name is one unit too long:
        // kLongestTitle - 2, plus 2, plus 1. A plain cut after kLongestTitle - 1 units would keep
        // half of the character; the whole of it goes instead, leaving a title one unit shorter
        // than the limit.
        QTest::newRow("a character written as two at the cut")
            << QString(ChatLine::kLongestTitle - 2, QLatin1Char('n')) + l_wide + "x"
            << QString(ChatLine::kLongestTitle - 2, QLatin1Char('n')) + QChar(0x2026);
    }

    void LongNamesAreCutInTheTabTitle()
    {
        QFETCH(QString, user);
        QFETCH(QString, title);
        Receive(user, "hi");
        QCOMPARE(Tabs()->tabText(0), title);
        QCOMPARE(Tabs()->tabToolTip(0), user);
    }

    void AwayAndAvailableLines()
    {
        const ItemPtr l_bob = d["user"]->GetItem(Value("bob"));
        ChatForm* lp_chat = mp_chats->GetChatForm("bob");
        l_bob += d["is_away"]->GetGlobalNullItem();
        QCOMPARE(ChatTesting::LastLine(View(lp_chat)), QString("* bob is away."));
        l_bob -= d["is_away"]->GetGlobalNullItem();
        QCOMPARE(ChatTesting::LastLine(View(lp_chat)), QString("* bob is available."));

        // A tab built while the user is away begins with it.
        l_bob += d["is_away"]->GetGlobalNullItem();
        // GetChatForm would return the open tab with its old lines; only a closed one is built
        // anew.
        CloseAllTabs();
        QCOMPARE(ChatTesting::Lines(View(mp_chats->GetChatForm("bob"))), QStringList({"* bob is away."}));
        // Left on, the flag would put the away line into bob's next tab, and EmptyInputDoesNothing
        // expects that tab to be empty.
        l_bob -= d["is_away"]->GetGlobalNullItem();
    }

    void OtherUsersLinesAlertOwnLinesDoNot()
    {
        Receive("bob", "hello");
        const QString l_hundred(100, QLatin1Char('h'));
        Receive("bob", l_hundred);
        Receive("bob", l_hundred + "!");
        Receive("bob", "/me waves");
        mp_chats->GetChatForm("bob")->AddChat("alice", "my own line");
        // Five lines give three alerts: 100 characters are shown whole, the 101st is replaced by "
        // ...", and neither the /me line nor our own raises one.
        QCOMPARE(m_fixture.m_popups, QStringList({"[bob] hello", "[bob] " + l_hundred, "[bob] " + l_hundred + " ..."}));
    }

    void SendingWhileLoggedInEchoesAndSends()
    {
        QVERIFY(m_fixture.LogIn());
        // Drops the frames of the login, so that what is counted below comes from this message.
        m_fixture.mp_testServer->ClearFrames();
        ChatForm* lp_chat = mp_chats->GetChatForm("bob");
        Entry(lp_chat)->setText(" two lines ");
        QTest::keyClick(Entry(lp_chat), Qt::Key_Return);
        QVERIFY(Entry(lp_chat)->text().isEmpty());
        // The echo is there as soon as the key is handled, while the frame crosses a socket and
        // has to be waited for. The spaces around the text are kept in both.
        QCOMPARE(ChatTesting::LastLine(View(lp_chat)), QString("[alice] two lines "));
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.mp_testServer->FramesWithCode(22).size(), 1,
                                  TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_fixture.mp_testServer->FramesWithCode(22).at(0).payload, String("bob") + String(" two lines "));
        QVERIFY(m_fixture.m_popups.isEmpty());
    }

    // A message to a user the server knows to be offline says so; one to an online user, or to a user
    // whose status has not come yet, does not.
    void AMessageToAnOfflineUserSaysTheServerKeepsIt()
    {
        QVERIFY(m_fixture.LogIn());
        const ItemPtr l_bob = d["user"]->GetItem(Value("bob"));
        ChatForm* lp_chat = mp_chats->GetChatForm("bob");
        // A known status change without is_online is what makes bob offline; with neither, his
        // status counts as not yet come.
        l_bob += d["last_online_status_change"]->GetItem(Value("Thu Mar 5 14:00:00 2026"));
        Entry(lp_chat)->setText("are you there?");
        QTest::keyClick(Entry(lp_chat), Qt::Key_Return);
        QCOMPARE(ChatTesting::LastLine(View(lp_chat)), "* " + ChatForm::OfflineText("bob"));
        QVERIFY(ChatTesting::LastLine(View(lp_chat)).contains("the server keeps your message"));
        l_bob += d["is_online"]->GetGlobalNullItem();
        Entry(lp_chat)->setText("hello again");
        QTest::keyClick(Entry(lp_chat), Qt::Key_Return);
        QCOMPARE(ChatTesting::LastLine(View(lp_chat)), QString("[alice] hello again"));
        l_bob -= d["is_online"]->GetGlobalNullItem();
        l_bob.Disconnect("last_online_status_change");
    }

    // The user going and coming leaves a line; our own loss of the server, which forgets every status
    // at once, does not.
    void OnlineAndOfflineLines()
    {
        QVERIFY(m_fixture.LogIn());
        const ItemPtr l_bob = d["user"]->GetItem(Value("bob"));
        ChatForm* lp_chat = mp_chats->GetChatForm("bob");
        l_bob += d["is_online"]->GetGlobalNullItem();
        QCOMPARE(ChatTesting::LastLine(View(lp_chat)), QString("* bob is online."));
        l_bob -= d["is_online"]->GetGlobalNullItem();
        QCOMPARE(ChatTesting::LastLine(View(lp_chat)), QString("* bob went offline."));
        // Bob must be online when the connection goes, or there would be no status to forget. The
        // IsConnected check below proves that the flag was really removed, so the equal line count
        // means the removal was passed over in silence.
        l_bob += d["is_online"]->GetGlobalNullItem();
        const int l_lines = ChatTesting::Lines(View(lp_chat)).size();
        m_fixture.LogOut();
        QVERIFY(!l_bob.IsConnected("is_online"));
        QCOMPARE(ChatTesting::Lines(View(lp_chat)).size(), l_lines);
    }

    void SendingWhileLoggedOutKeepsTheText()
    {
        // An earlier test may have left the client logged in.
        m_fixture.LogOut();
        ChatForm* lp_chat = mp_chats->GetChatForm("bob");
        Entry(lp_chat)->setText("are you there?");
        QTest::keyClick(Entry(lp_chat), Qt::Key_Return);
        QCOMPARE(Entry(lp_chat)->text(), QString("are you there?"));
        QVERIFY(ChatTesting::LastLine(View(lp_chat)).startsWith("* Not connected"));
        QVERIFY(!View(lp_chat)->toPlainText().contains("[alice]"));
        QVERIFY(!QFileInfo::exists(m_fixture.m_home.path() + "/Quillfen Chat Logs/Users/bob.log"));
    }

    void EmptyInputDoesNothing()
    {
        ChatForm* lp_chat = mp_chats->GetChatForm("bob");
        QTest::keyClick(Entry(lp_chat), Qt::Key_Return);
        QVERIFY(View(lp_chat)->toPlainText().isEmpty());
    }

    void ClosedTabComesBackEmpty()
    {
        Receive("bob", "one");
        CloseAllTabs();
        // Closing also takes the widget off the user's item, so the next message builds a fresh
        // tab with its own start line and without "one".
        QVERIFY(!d["user"]->GetItem(Value("bob")).IsConnected("user_chat_widget"));
        Receive("bob", "two");
        QCOMPARE(ChatTesting::Lines(View(mp_chats->GetChatForm("bob"))),
                 QStringList({"* Chat started Mar 5 2:07:09 pm", "[bob] two"}));
    }

    void EmptyShareWarningOpensEveryNewTab()
    {
        const ItemPtr l_carol = d["user"]->GetItem(Value("carol"));
        l_carol += d["sent_empty_share_warning_message"]->GetItem(Value("Please share something"));
        // The warning is our own message to carol, so it stands under alice's name and raises no
        // alert. It is read from her item whenever a tab is built, which is why it returns after
        // closing.
        QCOMPARE(ChatTesting::LastLine(View(mp_chats->GetChatForm("carol"))),
                 QString("[alice] Please share something"));
        CloseAllTabs();
        QCOMPARE(ChatTesting::LastLine(View(mp_chats->GetChatForm("carol"))),
                 QString("[alice] Please share something"));
        QVERIFY(m_fixture.m_popups.isEmpty());
    }
};

// Makes the QApplication that widgets need. The .moc file is included after it because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestPrivateChats)
#include "tst_PrivateChats.moc"
