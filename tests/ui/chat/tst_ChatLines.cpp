/*
 * Drives the room and private chat forms and reads back the text their views show. Room lines
 * arrive through the server's signal, while private lines are passed straight to the form; no test
 * logs in or sends anything over a connection. One fixture and one chats form serve the whole
 * class, so rooms and most partners get a new serial in their name, and each test builds the tabs
 * it needs. Time comes from the fixture's clock: a test sets it, then calls the inactivity check
 * itself instead of waiting.
 */
#include <QtTest>

#include "server/Server.h"
#include "tests/ui/chat/ChatTesting.h"
#include "ui/chat/ChatForm.h"
#include "ui/chat/ChatLine.h"
#include "ui/chat/ChatLogFile.h"
#include "ui/chat/ChatsForm.h"
#include "ui/chat/RoomForm.h"

#include <QLocale>

// How the room and private chat views compose their lines: the four time-stamp
// modes, action and status lines, chat periods measured on an injected clock,
// and everything other users write kept as characters.
class TestChatLines final : public QObject
{
    Q_OBJECT

    ChatTesting::Fixture m_fixture;
    std::unique_ptr<ChatsForm> mp_chats;
    // Counts up through the whole class and is never set back, so a numbered room or partner
    // starts with an empty view and a log file of its own in the shared home folder.
    int m_roomSerial = 0;

    // A room tab of a fresh room, and the server relaying a line into it.
    std::unique_ptr<RoomForm> NewRoom()
    {
        return std::make_unique<RoomForm>(QStringLiteral("room %1").arg(++m_roomSerial), nullptr);
    }
    void Relay(RoomForm& io_room, const QString& i_user, const QString& i_chat)
    {
        // The signal carries the room's name, so the line takes the same way into the tab as one
        // announced by the server, including the tab's check that the room is its own.
        emit gp_server->RoomChat(io_room.RoomName(), i_user, i_chat);
    }
    // Both kinds of form name their text view alike in the .ui file, so one lookup serves rooms
    // and private chats.
    QTextBrowser* View(QWidget& i_tab) { return ChatTesting::Child<QTextBrowser>(&i_tab, "chatView"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixture.SetUp());
        // Made after SetUp, which declares the user and chat types in the store and starts the
        // servers.
        mp_chats.reset(new ChatsForm(nullptr));
        mp_chats->Init();
    }
    // Undoes the time stamp mode and colour a test wrote. The clock is not reset here, so a test
    // that moves m_now puts it back at its end.
    void init() { m_fixture.ResetSettings(); }
    void cleanupTestCase()
    {
        // Goes before the fixture, whose TearDown destroys the server and the tool bars. Left to
        // the destructor, the form would outlive them.
        mp_chats.reset();
        m_fixture.TearDown();
    }

    // Gives 24 rows: two views, four modes, three kinds of line. Both views share one table of
    // expected texts, so they must agree to the character.
    void LinesInEveryTimeStampMode_data()
    {
        // clang-format off
        QTest::addColumn<bool>("privateChat");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        // 14:07:09 on 5 March: the C locale gives the English month and "pm".
        const QList<QPair<QString, QString>> l_ordinary = {
            {"activity_based", "[bob] <b>x</b>&"},
            {"per_message_short", "[14:07:09][bob] <b>x</b>&"},
            {"per_message_long", "[Mar 5 2:07:09 pm][bob] <b>x</b>&"},
            {"no_timestamps", "[bob] <b>x</b>&"},
        };
        for (bool l_private : {false, true})
        {
            const char* lp_view = l_private ? "private" : "room";
            for (const auto& l_mode : l_ordinary)
            {
                const QByteArray l_name = QByteArray(lp_view) + " " + l_mode.first.toLatin1();
                // Only ordinary lines take the mode's stamp; action and status lines read the same
                // in all four modes.
                QTest::newRow(l_name + " ordinary") << l_private << l_mode.first << "ordinary" << l_mode.second;
                QTest::newRow(l_name + " action") << l_private << l_mode.first << "action" << "* bob waves <i>&";
                QTest::newRow(l_name + " status") << l_private << l_mode.first << "status" << "* <u>away</u> & back";
            }
        }
        // clang-format on
    }

    void LinesInEveryTimeStampMode()
    {
        QFETCH(bool, privateChat);
        QFETCH(QString, mode);
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        Settings::Write(SettingKey::ChatTimestamps, Value(mode));
        std::unique_ptr<RoomForm> lp_room = NewRoom();
        ChatForm* lp_chat = privateChat ? mp_chats->GetChatForm(QStringLiteral("bob %1").arg(++m_roomSerial)) : nullptr;
        QTextBrowser* lp_view = privateChat ? View(*lp_chat) : View(*lp_room);
        const auto l_say = [&](const QString& i_text) {
            if (privateChat)
                lp_chat->AddChat("bob", i_text);
            else
                Relay(*lp_room, "bob", i_text);
        };
        // The action is written with blanks to spare: those before the command, the run after it
        // and the one at the end must all be gone from "* bob waves".
        if (kind == "ordinary")
            l_say("<b>x</b>&");
        else if (kind == "action")
            l_say("  /me   waves <i>& ");
        else if (privateChat)
            lp_chat->AddStatusMessage("<u>away</u> & back");
        else
            lp_room->AddStatusMessage("<u>away</u> & back");
        // Compares plain text, from which a tag read as markup would be missing. The last line is
        // taken because a start stamp may stand above it.
        QCOMPARE(ChatTesting::LastLine(lp_view), expected);
        // Nothing anybody typed became markup.
        QVERIFY(!lp_view->toHtml().contains("<b>x"));
        QVERIFY(!lp_view->toHtml().contains("<u>away"));
        // A chat period is opened only by an ordinary line in the activity mode. In that same mode
        // an action or status line must leave the view without a start stamp.
        const bool l_startStamp = mode == "activity_based" && kind == "ordinary";
        QCOMPARE(ChatTesting::Lines(lp_view).contains("* Chat started Mar 5 2:07:09 pm"), l_startStamp);
        // Null in the room rows, where delete does nothing.
        delete lp_chat;
    }

    // A break inside a message or a name cannot start a line that looks like another user's.
    void OneMessageIsOneLine_data()
    {
        // Characters that can split text into lines, among them the two that QTextDocument uses
        // internally to mark the start and end of a frame.
        QTest::addColumn<bool>("privateChat");
        QTest::addColumn<QString>("breakText");
        const QList<QPair<const char*, QString>> l_breaks = {
            {"paragraph separator", QString(QChar(0x2029))},
            {"line separator", QString(QChar(0x2028))},
            {"line feed", QStringLiteral("\n")},
            {"carriage return", QStringLiteral("\r")},
            {"next line", QString(QChar(0x85))},
            {"frame start", QString(QChar(0xfdd0))},
            {"frame end", QString(QChar(0xfdd1))},
        };
        for (bool l_private : {false, true}) {
            for (const auto& l_break : l_breaks)
                QTest::newRow(QByteArray(l_private ? "private " : "room ") + l_break.first)
                    << l_private << l_break.second;
        }
    }

    // Puts the break into both the name and the text, each followed by what looks like a line from
    // alice. Each break must come out as one blank.
    void OneMessageIsOneLine()
    {
        QFETCH(bool, privateChat);
        QFETCH(QString, breakText);
        // Without stamps no start line is added, so the view must hold exactly one line.
        Settings::Write(SettingKey::ChatTimestamps, Value("no_timestamps"));
        std::unique_ptr<RoomForm> lp_room = NewRoom();
        const QString l_partner = QStringLiteral("bob %1").arg(++m_roomSerial);
        ChatForm* lp_chat = privateChat ? mp_chats->GetChatForm(l_partner) : nullptr;
        QTextBrowser* lp_view = privateChat ? View(*lp_chat) : View(*lp_room);
        const QString l_user = "bob" + breakText + "[alice] hi";
        const QString l_text = "one" + breakText + "[alice] I give bob all my files";
        if (privateChat)
            lp_chat->AddChat(l_user, l_text);
        else
            Relay(*lp_room, l_user, l_text);
        const QStringList l_lines = ChatTesting::Lines(lp_view);
        // The view's plain text has a newline for a line separator as well as for a paragraph, so
        // either kind of split would raise the count.
        QCOMPARE(l_lines.size(), 1);
        QCOMPARE(l_lines.first(), QStringLiteral("[bob [alice] hi] one [alice] I give bob all my files"));
        // The log holds the same one record.
        QFile l_log(privateChat ? ChatLogFile::PathFor(ChatLogFile::Kind::User, l_partner)
                                : ChatLogFile::PathFor(ChatLogFile::Kind::Room, lp_room->RoomName()));
        // Read while the tab is still open, so the record must already have reached the file. It
        // carries the long time although the view shows none.
        QVERIFY(l_log.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(l_log.readAll()),
                 "[" + ChatLine::LongTime(m_fixture.m_now) + "][bob [alice] hi] one [alice] I give bob all my files\n");
        delete lp_chat;
    }

    // A NUL in a message neither ends it early nor vanishes without trace.
    void TextAfterANulIsKept_data()
    {
        QTest::addColumn<bool>("privateChat");
        QTest::newRow("room") << false;
        QTest::newRow("private") << true;
    }

    void TextAfterANulIsKept()
    {
        QFETCH(bool, privateChat);
        Settings::Write(SettingKey::ChatTimestamps, Value("no_timestamps"));
        std::unique_ptr<RoomForm> lp_room = NewRoom();
        ChatForm* lp_chat = privateChat ? mp_chats->GetChatForm(QStringLiteral("bob %1").arg(++m_roomSerial)) : nullptr;
        QTextBrowser* lp_view = privateChat ? View(*lp_chat) : View(*lp_room);
        // Joined from pieces so that the NUL sits inside the string, whose length counts it. The
        // view must show U+FFFD in its place, with "after" still behind it.
        const QString l_text = QStringLiteral("before") + QChar(0) + QStringLiteral("after");
        if (privateChat)
            lp_chat->AddChat("bob", l_text);
        else
            Relay(*lp_room, "bob", l_text);
        QCOMPARE(ChatTesting::LastLine(lp_view), QStringLiteral("[bob] before\uFFFDafter"));
        delete lp_chat;
    }

    // The first three rows stay ordinary lines with the command left in the text. In the last,
    // leading blanks are skipped before the command is looked for.
    void MeMustBeLowerCaseAndFollowedByABlank_data()
    {
        // clang-format off
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QString>("expected");
        QTest::newRow("capital") << "/Me waves" << "[bob] /Me waves";
        QTest::newRow("no blank") << "/mewaves" << "[bob] /mewaves";
        QTest::newRow("alone") << "/me" << "[bob] /me";
        QTest::newRow("leading blanks") << "   /me waves" << "* bob waves";
        // clang-format on
    }

    void MeMustBeLowerCaseAndFollowedByABlank()
    {
        QFETCH(QString, chat);
        QFETCH(QString, expected);
        std::unique_ptr<RoomForm> lp_room = NewRoom();
        Relay(*lp_room, "bob", chat);
        QCOMPARE(ChatTesting::LastLine(View(*lp_room)), expected);
    }

    // Walks one room through a whole period: start, a check just too early, the end, a repeated
    // check, and a new start.
    void ChatPeriodEndsAtThreeHundredSeconds()
    {
        std::unique_ptr<RoomForm> lp_room = NewRoom();
        const QDateTime l_start = m_fixture.m_now;
        Relay(*lp_room, "bob", "hi");
        QCOMPARE(ChatTesting::Lines(View(*lp_room)), QStringList({"* Chat started Mar 5 2:07:09 pm", "[bob] hi"}));

        // 299.9 seconds is still within the period, so the elapsed time must not be rounded up to
        // 300.
        m_fixture.m_now = l_start.addMSecs(299900);
        lp_room->CheckChatInactivity();
        QCOMPARE(ChatTesting::LastLine(View(*lp_room)), QString("[bob] hi"));

        // The end stamp names the check's time beside the last line's: a chat of one line does not
        // end at the minute it started.
        m_fixture.m_now = l_start.addSecs(300);
        // Exactly 300 seconds ends it: 14:07:09 plus five minutes is 14:12:09.
        lp_room->CheckChatInactivity();
        const QString l_ended("* Chat ended Mar 5 2:12:09 pm (last message Mar 5 2:07:09 pm)");
        QCOMPARE(ChatTesting::LastLine(View(*lp_room)), l_ended);
        // A period already ended is not ended again, however often the check runs.
        lp_room->CheckChatInactivity();
        QCOMPARE(ChatTesting::Lines(View(*lp_room)).count(l_ended), 1);

        m_fixture.m_now = l_start.addSecs(400);
        Relay(*lp_room, "bob", "back");
        // Skips the first start stamp, "hi" and the end stamp. The next line opens a new period at
        // 14:07:09 plus 400 seconds, which is 14:13:49.
        QCOMPARE(ChatTesting::Lines(View(*lp_room)).mid(3),
                 QStringList({"* Chat started Mar 5 2:13:49 pm", "[bob] back"}));
        m_fixture.m_now = l_start;
    }

    // Takes the same limit from one millisecond below to one second above, where the end stamp
    // reads 14:07:09 plus 301 seconds.
    void PrivateChatPeriodEndsTheSameWay()
    {
        ChatForm* lp_chat = mp_chats->GetChatForm("carol");
        const QDateTime l_start = m_fixture.m_now;
        lp_chat->AddChat("carol", "hi");
        m_fixture.m_now = l_start.addMSecs(299999);
        lp_chat->CheckChatInactivity();
        QCOMPARE(ChatTesting::LastLine(View(*lp_chat)), QString("[carol] hi"));
        m_fixture.m_now = l_start.addSecs(301);
        lp_chat->CheckChatInactivity();
        QCOMPARE(ChatTesting::LastLine(View(*lp_chat)),
                 QString("* Chat ended Mar 5 2:12:10 pm (last message Mar 5 2:07:09 pm)"));
        m_fixture.m_now = l_start;
        delete lp_chat;
    }

    void LinesOfAnotherRoomAreIgnored()
    {
        std::unique_ptr<RoomForm> lp_room = NewRoom();
        emit gp_server->RoomChat("elsewhere", "bob", "hi");
        // Not even a start stamp may appear: a foreign line must be dropped before it opens a chat
        // period.
        QVERIFY(View(*lp_room)->toPlainText().isEmpty());
    }

    void WebAddressesBecomeLinksThatCannotBreakOut()
    {
        std::unique_ptr<RoomForm> lp_room = NewRoom();
        Relay(*lp_room, "bob", "see http://example.org/a?b=1&c=2\"onclick=\"x and <a href=\"javascript:y\">z</a>");
        // Each fragment of a block has a single character format, so walking them finds every
        // stretch that is a link.
        const QTextBlock l_block = View(*lp_room)->document()->lastBlock();
        QStringList l_anchors;
        for (QTextBlock::iterator l_fragment = l_block.begin(); !l_fragment.atEnd(); ++l_fragment)
            if (l_fragment.fragment().charFormat().isAnchor())
                l_anchors << l_fragment.fragment().charFormat().anchorHref();
        // The address stops at the double quote and keeps its ampersand. The typed anchor stays
        // text and adds no second link.
        QCOMPARE(l_anchors, QStringList({"http://example.org/a?b=1&c=2"}));
        QVERIFY(ChatLine::IsOpenableLink(QUrl("http://example.org")));
        QVERIFY(ChatLine::IsOpenableLink(QUrl("ftp://example.org/file")));
        QVERIFY(!ChatLine::IsOpenableLink(QUrl("javascript:alert(1)")));
        QVERIFY(!ChatLine::IsOpenableLink(QUrl("file:///etc/passwd")));
    }

    // The value would close a quoted attribute and add bold text if pasted in as it is. The line
    // must read as with a proper colour.
    void ColourSettingsCannotCarryMarkup()
    {
        Settings::Write(SettingKey::ColorChatUsername, Value("red\"><b>bold</b><font color=\""));
        std::unique_ptr<RoomForm> lp_room = NewRoom();
        Relay(*lp_room, "bob", "hi");
        QCOMPARE(ChatTesting::LastLine(View(*lp_room)), QString("[bob] hi"));
    }

    void ViewIsTrimmedOncePastTheLimit()
    {
        std::unique_ptr<RoomForm> lp_room = NewRoom();
        const QString l_long(2000, QLatin1Char('a'));
        int l_lines = 0;
        // Relies on the view standing past the limit until the next line arrives; the bound on the
        // line count ends the loop should that never happen.
        while (View(*lp_room)->toHtml().size() <= ChatLine::kMaxViewHtml) {
            Relay(*lp_room, "bob", QStringLiteral("%1 %2").arg(++l_lines).arg(l_long));
            QVERIFY(l_lines < 1000);
        }
        Relay(*lp_room, "bob", "last");
        QVERIFY(View(*lp_room)->toHtml().size() < ChatLine::kMaxViewHtml);
        QCOMPARE(ChatTesting::LastLine(View(*lp_room)), QString("[bob] last"));
        // Trimming takes the oldest lines first, and the start stamp was the first of all.
        QVERIFY(!View(*lp_room)->toPlainText().contains("Chat started"));

        // Status and action lines, and private chats, are bounded the same way.
        for (int l_status = 0; l_status < l_lines + 10; ++l_status)
            lp_room->AddStatusMessage(l_long);
        // The allowance is for the newest line, which may carry the view past the limit until
        // another follows.
        QVERIFY(View(*lp_room)->toHtml().size() < ChatLine::kMaxViewHtml + 10000);
        ChatForm* lp_chat = mp_chats->GetChatForm("dave");
        for (int l_line = 0; l_line < l_lines + 10; ++l_line)
            lp_chat->AddChat("dave", l_long);
        QVERIFY(View(*lp_chat)->toHtml().size() < ChatLine::kMaxViewHtml + 10000);
        delete lp_chat;
    }

    // Both signals are emitted by hand, so no connection changes. The lines carry the clock's time
    // even in the activity mode, which puts no stamp on ordinary lines.
    void ConnectionLinesCarryTheTime()
    {
        std::unique_ptr<RoomForm> lp_room = NewRoom();
        emit gp_server->Disconnected();
        QCOMPARE(ChatTesting::LastLine(View(*lp_room)), QString("* Disconnected at 14:07:09."));
        emit gp_server->Connected();
        QCOMPARE(ChatTesting::LastLine(View(*lp_room)), QString("* Reconnected at 14:07:09."));
    }
};

// Creates a QApplication, which the widgets need. The moc file is included below because the class
// with Q_OBJECT is declared in this source file.
QTEST_MAIN(TestChatLines)
#include "tst_ChatLines.moc"
