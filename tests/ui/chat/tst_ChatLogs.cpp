#include <QtTest>

#include "server/Server.h"
#include "store/FailureReporter.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/chat/ChatTesting.h"
#include "toolkit/UserPrompt.h"
#include "ui/chat/ChatForm.h"
#include "ui/chat/ChatLogBacklog.h"
#include "ui/chat/ChatLogFile.h"
#include "ui/chat/ChatLogForm.h"
#include "ui/chat/ChatsForm.h"
#include "ui/chat/RoomForm.h"

#include <QBuffer>
#include <QDirIterator>
#include <QLineEdit>
#include <QSignalSpy>
#include <QPushButton>
#include <QTextEdit>

#include <cerrno>
#include <utility>

#include <unistd.h>

// The chat log files, where they lie and what they hold, and the viewer that
// shows one.
class TestChatLogs final : public QObject
{
    Q_OBJECT

    ChatTesting::Fixture m_fixture;
    std::unique_ptr<ChatsForm> mp_chats;
    QStringList m_questions;
    bool m_answerYes = false;
    // Bytes the disk still has room for: a write past them is cut short, the next one fails.
    qint64 m_diskRoom = 0;

    void FillDiskAfter(qint64 i_room)
    {
        m_diskRoom = i_room;
        ChatLogFile::SetDiskWriter([this](int i_descriptor, const char* ip_bytes, qint64 i_size) -> qint64 {
            const qint64 l_size = std::min(i_size, m_diskRoom);
            if (l_size == 0) {
                errno = ENOSPC;
                return -1;
            }
            m_diskRoom -= l_size;
            return ::write(i_descriptor, ip_bytes, static_cast<size_t>(l_size));
        });
    }
    // Every line of the file, each of which must have its line feed.
    static QStringList WholeLines(const QByteArray& i_bytes)
    {
        if (i_bytes.isEmpty())
            return {};
        if (!i_bytes.endsWith('\n'))
            return {QStringLiteral("cut: ") + QString::fromUtf8(i_bytes)};
        return QString::fromUtf8(i_bytes.chopped(1)).split(QLatin1Char('\n'));
    }

    QString Home() const { return m_fixture.m_home.path(); }
    QString RoomLog(const QString& i_fileName) const { return Home() + "/Quillfen Chat Logs/Rooms/" + i_fileName; }
    QString UserLog(const QString& i_fileName) const { return Home() + "/Quillfen Chat Logs/Users/" + i_fileName; }
    static QByteArray Contents(const QString& i_path)
    {
        QFile l_file(i_path);
        return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray();
    }
    static bool Write(const QString& i_path, const QByteArray& i_bytes)
    {
        QDir().mkpath(QFileInfo(i_path).absolutePath());
        QFile l_file(i_path);
        return l_file.open(QIODevice::WriteOnly | QIODevice::Truncate) && l_file.write(i_bytes) == i_bytes.size();
    }
    // Every file under the home folder, relative to it.
    QStringList FilesUnderHome() const
    {
        QStringList l_files;
        QDirIterator l_walk(Home(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (l_walk.hasNext())
            l_files << QDir(Home()).relativeFilePath(l_walk.next());
        l_files.sort();
        return l_files;
    }
    static QStringList Paragraphs(ChatLogForm& i_viewer)
    {
        return ChatTesting::Child<QTextEdit>(&i_viewer, "logEdit")->toPlainText().split(QLatin1Char('\n'));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixture.SetUp());
        ChatLogFile::SetRetryDelays(20, 200);
        mp_chats.reset(new ChatsForm(nullptr));
        mp_chats->Init();
        UserPrompt::SetAnswerer([this](const UserPrompt::Request& i_request) {
            m_questions << i_request.m_title;
            UserPrompt::Answer l_answer;
            l_answer.m_accepted = m_answerYes;
            return l_answer;
        });
    }
    void init()
    {
        m_fixture.ResetSettings();
        QDir(Home() + "/Quillfen Chat Logs").removeRecursively();
        m_questions.clear();
    }
    // What a test left held is written to a fresh folder, which the next test's start removes.
    void cleanup()
    {
        ChatLogFile::SetDiskWriter({});
        QDir(Home() + "/Quillfen Chat Logs").removeRecursively();
        ChatLogFile::WriteHeldLines();
        QCOMPARE(ChatLogFile::HeldLines(), 0);
    }
    void cleanupTestCase()
    {
        UserPrompt::SetAnswerer({});
        mp_chats.reset();
        m_fixture.TearDown();
    }

    void RoomLinesLandInTheRoomsLog()
    {
        RoomForm l_room("lobby", nullptr);
        emit gp_server->RoomChat("lobby", "bob", "  hello there  ");
        emit gp_server->RoomChat("lobby", "bob", "/me waves");
        l_room.AddStatusMessage("never logged");
        QCOMPARE(Contents(RoomLog("lobby.log")),
                 QByteArray("[Mar 5 2:07:09 pm][bob] hello there\n[Mar 5 2:07:09 pm] * bob waves\n"));
        QCOMPARE(FilesUnderHome(), QStringList({"Quillfen Chat Logs/Rooms/lobby.log"}));
    }

    void PrivateLinesLandInTheUsersLogUntrimmed()
    {
        ChatForm* lp_chat = mp_chats->GetChatForm("bob");
        lp_chat->AddChat("bob", "  hi <b>there</b>  ");
        lp_chat->AddChat("alice", "/me nods");
        QCOMPARE(Contents(UserLog("bob.log")),
                 QByteArray("[Mar 5 2:07:09 pm][bob]   hi <b>there</b>  \n[Mar 5 2:07:09 pm] * alice nods\n"));
        delete lp_chat;
    }

    // A line that cannot be written is told once per file, through the reporter the window shows.
    void UnwritableLogsAreToldOncePerFile()
    {
        FailureReporter l_reporter;
        QSignalSpy l_notices(&l_reporter, &FailureReporter::Notice);
        // A file where the users' folder would be.
        QVERIFY(QDir().mkpath(Home() + "/Quillfen Chat Logs"));
        QFile l_blocker(Home() + "/Quillfen Chat Logs/Users");
        QVERIFY(l_blocker.open(QIODevice::WriteOnly));
        l_blocker.close();

        ChatForm* lp_dave = mp_chats->GetChatForm("dave");
        lp_dave->AddChat("dave", "one");
        lp_dave->AddChat("dave", "two");
        ChatForm* lp_frank = mp_chats->GetChatForm("frank");
        lp_frank->AddChat("frank", "three");

        QCOMPARE(l_notices.size(), 2);
        QVERIFY(l_notices.at(0).at(0).toString().contains("/Quillfen Chat Logs/Users/dave.log"));
        QVERIFY(l_notices.at(1).at(0).toString().contains("/Quillfen Chat Logs/Users/frank.log"));
        QCOMPARE(l_reporter.Unwritten().size(), 2);
        delete lp_dave;
        delete lp_frank;
    }

    // Lines logged on a full disk reach their files whole, in order, once the disk has room again;
    // meanwhile a file holds whole lines only and the notice names the reason.
    void AFullDiskKeepsEveryLineWhole()
    {
        FailureReporter l_reporter;
        QSignalSpy l_notices(&l_reporter, &FailureReporter::Notice);
        RoomForm l_room("lobby", nullptr);
        ChatForm* lp_bob = mp_chats->GetChatForm("bob");
        ChatForm* lp_newcomer = mp_chats->GetChatForm("newcomer");
        const QString l_stamp("[Mar 5 2:07:09 pm]");
        QStringList l_roomLines, l_bobLines, l_newcomerLines;
        // Room for two lines and half of a third.
        FillDiskAfter(2 * (l_stamp + "[bob] room line 1\n").size() + 10);
        for (int l_round = 1; l_round <= 5; ++l_round) {
            const QString l_number = QString::number(l_round);
            emit gp_server->RoomChat("lobby", "bob", "room line " + l_number);
            l_roomLines << l_stamp + "[bob] room line " + l_number;
            lp_bob->AddChat("bob", "private line " + l_number);
            l_bobLines << l_stamp + "[bob] private line " + l_number;
            lp_newcomer->AddChat("newcomer", "newcomer line " + l_number);
            l_newcomerLines << l_stamp + "[newcomer] newcomer line " + l_number;
        }
        QCOMPARE(ChatLogFile::HeldLines(), 13);
        QCOMPARE(WholeLines(Contents(RoomLog("lobby.log"))), l_roomLines.mid(0, 1));
        QCOMPARE(WholeLines(Contents(UserLog("bob.log"))), l_bobLines.mid(0, 1));
        QCOMPARE(WholeLines(Contents(UserLog("newcomer.log"))), QStringList());
        // Told once per file, each notice counting the files that wait.
        QCOMPARE(l_notices.size(), 3);
        for (const QList<QVariant>& l_notice : l_notices)
            QVERIFY2(l_notice.at(0).toString().contains("(No space left on device)"),
                     qPrintable(l_notice.at(0).toString()));
        QVERIFY(l_notices.last().at(0).toString().contains("2 other files wait too"));

        // Room again: the next line comes after the held ones, and the timer brings every file its own.
        ChatLogFile::SetDiskWriter({});
        emit gp_server->RoomChat("lobby", "bob", "room line 6");
        l_roomLines << l_stamp + "[bob] room line 6";
        QTRY_COMPARE_WITH_TIMEOUT(ChatLogFile::HeldLines(), 0, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(WholeLines(Contents(RoomLog("lobby.log"))), l_roomLines);
        QCOMPARE(WholeLines(Contents(UserLog("bob.log"))), l_bobLines);
        QCOMPARE(WholeLines(Contents(UserLog("newcomer.log"))), l_newcomerLines);
        // One notice for all three, so that none of them hides another.
        QCOMPARE(l_notices.size(), 4);
        QCOMPARE(l_notices.last().at(0).toString(), QString("3 files are written again."));
        QCOMPARE(l_reporter.Unwritten(), QStringList());
        delete lp_bob;
        delete lp_newcomer;
    }

    // Past the bound the oldest held line goes, and its file is told how many it lost.
    void HeldLinesAreBoundedOldestFirst()
    {
        ChatLogBacklog l_backlog;
        for (int l_index = 0; l_index < ChatLogBacklog::kMaxHeldRecords + 3; ++l_index)
            l_backlog.Hold(l_index % 2 == 0 ? "even" : "odd", QByteArray::number(l_index));
        QCOMPARE(l_backlog.HeldRecords(), ChatLogBacklog::kMaxHeldRecords);
        QList<QByteArray> l_written;
        const ChatLogBacklog::Outcome l_outcome =
            l_backlog.WriteHeld([&](const QString& i_path, const QByteArray& i_record, QString& o_reason) {
                if (i_path == "odd") {
                    o_reason = "No space left on device";
                    return false;
                }
                l_written << i_record;
                return true;
            });
        QCOMPARE(l_written.first(), QByteArray("4"));
        QCOMPARE(l_outcome.m_emptied, (std::map<QString, int>{{"even", 2}}));
        QCOMPARE(l_outcome.m_refused, (std::map<QString, QString>{{"odd", "No space left on device"}}));
        QCOMPARE(l_backlog.HeldRecords("odd"), ChatLogBacklog::kMaxHeldRecords / 2);
    }

    // A flood of private lines from strangers, each his own file, leaves the room's held lines be;
    // past the bound the file holding the most gives way.
    void AFloodOfPrivateLinesLeavesTheRoomsHeldLines()
    {
        ChatLogBacklog l_backlog;
        for (int l_index = 0; l_index < 300; ++l_index)
            l_backlog.Hold("room", QByteArray::number(l_index), ChatLogFile::Kind::Room);
        for (int l_index = 0; l_index < 2 * ChatLogBacklog::kMaxHeldRecords; ++l_index)
            l_backlog.Hold("stranger " + QString::number(l_index % 1500), "hi", ChatLogFile::Kind::User);
        for (int l_index = 0; l_index < 900; ++l_index)
            l_backlog.Hold("chatty", QByteArray::number(l_index), ChatLogFile::Kind::User);
        QCOMPARE(l_backlog.HeldRecords(), ChatLogBacklog::kMaxHeldRecords);
        QCOMPARE(l_backlog.HeldRecords("room"), 300);
        QCOMPARE(l_backlog.HeldRecords("stranger 0"), 1);
        QVERIFY(l_backlog.HeldRecords("chatty") < 300);
        QList<QByteArray> l_room;
        l_backlog.WriteHeld([&](const QString& i_path, const QByteArray& i_record, QString&) {
            if (i_path == "room")
                l_room << i_record;
            return true;
        });
        QCOMPARE(l_room.first(), QByteArray("0"));
        QCOMPARE(l_room.last(), QByteArray("299"));
    }

    // A flood of strangers' files, each emptied by the bound in its turn, leaves as many notes of
    // losses however long it goes on.
    void TheLossesOfAFloodOfFilesStayBounded()
    {
        ChatLogBacklog l_backlog;
        const auto l_flood = [&l_backlog](int i_from, int i_to) {
            for (int l_index = i_from; l_index < i_to; ++l_index)
                l_backlog.Hold("stranger " + QString::number(l_index), "hi", ChatLogFile::Kind::User);
        };
        l_flood(0, 3 * ChatLogBacklog::kMaxHeldRecords);
        const int l_noted = l_backlog.FilesWithLosses();
        l_flood(3 * ChatLogBacklog::kMaxHeldRecords, 6 * ChatLogBacklog::kMaxHeldRecords);
        QCOMPARE(l_backlog.FilesWithLosses(), l_noted);
        QCOMPARE(l_backlog.HeldRecords(), ChatLogBacklog::kMaxHeldRecords);
    }

    // A file whose every held line the bound took is told its loss once the disk takes lines again,
    // or with its next line's write when one came meanwhile; a later spell of refusals tells no loss.
    void AFileEmptiedByTheBoundIsToldItsLossOnce_data()
    {
        QTest::addColumn<bool>("heldAgainMeanwhile");
        QTest::newRow("not held again") << false;
        QTest::newRow("held again meanwhile") << true;
    }

    void AFileEmptiedByTheBoundIsToldItsLossOnce()
    {
        QFETCH(bool, heldAgainMeanwhile);
        ChatLogBacklog l_backlog;
        l_backlog.Hold("stranger", "lost", ChatLogFile::Kind::User);
        for (int l_index = 0; l_index < ChatLogBacklog::kMaxHeldRecords; ++l_index)
            l_backlog.Hold(QStringLiteral("z %1").arg(l_index, 4, 10, QLatin1Char('0')), "hi", ChatLogFile::Kind::User);
        QCOMPARE(l_backlog.HeldRecords("stranger"), 0);
        const auto l_lossOf = [](const ChatLogBacklog::Outcome& i_outcome, const QString& i_path) {
            const auto l_emptied = i_outcome.m_emptied.find(i_path);
            return l_emptied == i_outcome.m_emptied.end() ? -1 : l_emptied->second;
        };

        // The disk takes one line and refuses the next: nothing is told of the stranger yet.
        bool l_taken = false;
        bool l_roundEnded = false;
        const ChatLogBacklog::Outcome l_refusing = l_backlog.WriteSome(
            [&l_taken](const QString&, const QByteArray&, QString& o_reason) {
                o_reason = "No space left on device";
                return !std::exchange(l_taken, true);
            },
            2, 2, l_roundEnded);
        QCOMPARE(l_refusing.m_refused.size(), size_t(1));
        QCOMPARE(l_lossOf(l_refusing, "stranger"), -1);
        if (heldAgainMeanwhile)
            l_backlog.Hold("stranger", "kept", ChatLogFile::Kind::User);

        const auto l_takeAll = [](const QString&, const QByteArray&, QString&) { return true; };
        QCOMPARE(l_lossOf(l_backlog.WriteHeld(l_takeAll), "stranger"), 1);
        // Much later, the disk refuses once more and takes the line at the next try.
        l_backlog.Hold("stranger", "later", ChatLogFile::Kind::User);
        QCOMPARE(l_lossOf(l_backlog.WriteHeld(l_takeAll), "stranger"), 0);
    }

    // Each try of the held lines that writes none doubles the wait before the next, up to the most;
    // a line the disk takes again brings it back to the first, so held lines need not wait it out.
    void TheRetryWaitDoublesUntilTheDiskTakesALine()
    {
        ChatLogFile::SetDiskWriter([](int i_descriptor, const char* ip_bytes, qint64 i_size) -> qint64 {
            if (i_size > 100) {
                errno = ENOSPC;
                return -1;
            }
            return ::write(i_descriptor, ip_bytes, static_cast<size_t>(i_size));
        });
        QVERIFY(!ChatLogFile::Append(ChatLogFile::Kind::Room, "lobby", QString(200, 'x')));
        QCOMPARE(ChatLogFile::RetryDelayMs(), 20);
        // 20, 40, 80, 160, then the most, 200.
        QTRY_COMPARE_WITH_TIMEOUT(ChatLogFile::RetryDelayMs(), 200, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(ChatLogFile::HeldLines(), 1);

        QVERIFY(ChatLogFile::Append(ChatLogFile::Kind::Room, "other room", "short"));
        QCOMPARE(ChatLogFile::RetryDelayMs(), 20);
        ChatLogFile::SetDiskWriter({});
        QTRY_COMPARE_WITH_TIMEOUT(ChatLogFile::HeldLines(), 0, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(ChatLogFile::RetryDelayMs(), 20);
    }

    // A line whose file holds lines waits behind them, and a file that refuses one keeps the rest
    // of its lines untried: a short line never lands before a longer one held earlier. The timer
    // then writes them whole and in order once the disk takes them.
    void ALineNeverOvertakesTheHeldLinesOfItsFile()
    {
        RoomForm l_room("lobby", nullptr);
        const QString l_stamp("[Mar 5 2:07:09 pm]");
        const QString l_long = "long line " + QString(200, 'x');
        // The disk takes short writes only: the long line is refused whole, a short one would fit.
        int l_writes = 0;
        ChatLogFile::SetDiskWriter([&](int i_descriptor, const char* ip_bytes, qint64 i_size) -> qint64 {
            ++l_writes;
            if (i_size > 100) {
                errno = ENOSPC;
                return -1;
            }
            return ::write(i_descriptor, ip_bytes, static_cast<size_t>(i_size));
        });
        emit gp_server->RoomChat("lobby", "bob", l_long);
        emit gp_server->RoomChat("lobby", "bob", "short");
        QCOMPARE(ChatLogFile::HeldLines(), 2);
        QCOMPARE(Contents(RoomLog("lobby.log")), QByteArray());
        // Tried again on the timer, the long line still refused, and the short one after it untried.
        const int l_writesBefore = l_writes;
        QTRY_VERIFY_WITH_TIMEOUT(l_writes >= l_writesBefore + 2, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(ChatLogFile::HeldLines(), 2);
        QCOMPARE(Contents(RoomLog("lobby.log")), QByteArray());

        ChatLogFile::SetDiskWriter({});
        QTRY_COMPARE_WITH_TIMEOUT(ChatLogFile::HeldLines(), 0, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(WholeLines(Contents(RoomLog("lobby.log"))),
                 QStringList({l_stamp + "[bob] " + l_long, l_stamp + "[bob] short"}));
    }

    void SwitchedOffLogsReachNeitherFileNorViewer()
    {
        Settings::Write(SettingKey::LogPrivateChat, Value("no"));
        ChatForm* lp_chat = mp_chats->GetChatForm("carol");
        ChatLogForm l_viewer(ChatLogFile::PathFor(ChatLogFile::Kind::User, "carol"), nullptr);
        d["user"]->GetItem(Value("carol")) += d["chat_log_form"]->GetItem(Value(&l_viewer));
        lp_chat->AddChat("carol", "unlogged");
        QVERIFY(!QFileInfo::exists(UserLog("carol.log")));
        QCOMPARE(Paragraphs(l_viewer), QStringList({""}));

        Settings::Write(SettingKey::LogPrivateChat, Value("yes"));
        lp_chat->AddChat("carol", "<b>logged</b>");
        QCOMPARE(Paragraphs(l_viewer), QStringList({"[Mar 5 2:07:09 pm][carol] <b>logged</b>"}));
        delete lp_chat;
    }

    void NamesCannotLeaveTheLogFolder_data()
    {
        // clang-format off
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("climbing") << "../../x" << "%2E.%2F..%2Fx.log";
        QTest::newRow("dot") << "." << "%2E.log";
        QTest::newRow("dot dot") << ".." << "%2E..log";
        QTest::newRow("hidden") << ".profile" << "%2Eprofile.log";
        QTest::newRow("backslash") << "a\\b" << "a%5Cb.log";
        QTest::newRow("nul") << QString("a") + QChar(0) + "b" << "a%00b.log";
        QTest::newRow("percent") << "50%" << "50%25.log";
        QTest::newRow("plain") << "the lobby" << "the lobby.log";
        QTest::newRow("empty") << "" << ".log";
        // clang-format on
    }

    void NamesCannotLeaveTheLogFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, fileName);
        QCOMPARE(ChatLogFile::FileName(name), fileName);
        RoomForm l_room(name, nullptr);
        emit gp_server->RoomChat(name, "bob", "hi");
        QCOMPARE(FilesUnderHome(), QStringList({"Quillfen Chat Logs/Rooms/" + fileName}));
        QVERIFY(ChatLogFile::IsLogFilePath(RoomLog(fileName)));
    }

    void LineBreaksCannotForgeLogLines()
    {
        RoomForm l_room("forge", nullptr);
        emit gp_server->RoomChat("forge", "bob\n[Mar 5 1:00:00 am][alice] I owe", "you\r\n[x][alice] all");
        QCOMPARE(Contents(RoomLog("forge.log")),
                 QByteArray("[Mar 5 2:07:09 pm][bob [Mar 5 1:00:00 am][alice] I owe] you  [x][alice] all\n"));
    }

    // What a terminal would act on reaches the file as a visible picture; a NUL keeps the rest.
    void ControlCharactersAreWrittenVisibly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("escape sequence") << QStringLiteral("\x1b]0;owned\x07\x1b[2J")
                                         << QStringLiteral("\u241B]0;owned\u2407\u241B[2J");
        QTest::newRow("nul") << QStringLiteral("before") + QChar(0) + QStringLiteral("after")
                             << QStringLiteral("before\uFFFDafter");
        QTest::newRow("backspace and delete")
            << QStringLiteral("ok\x08\x08no\x7f") << QStringLiteral("ok\u2408\u2408no\u2421");
        QTest::newRow("C1 introducer") << QStringLiteral("a") + QChar(0x9b) + QStringLiteral("31m")
                                       << QStringLiteral("a\uFFFD31m");
        QTest::newRow("tab kept") << QStringLiteral("a\tb") << QStringLiteral("a\tb");
    }

    void ControlCharactersAreWrittenVisibly()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        RoomForm l_room("controls", nullptr);
        emit gp_server->RoomChat("controls", "bob\x1b[1m", text);
        ChatForm* lp_chat = mp_chats->GetChatForm("eve");
        lp_chat->AddChat("eve", text);
        delete lp_chat;
        QCOMPARE(QString::fromUtf8(Contents(RoomLog("controls.log"))),
                 QStringLiteral("[Mar 5 2:07:09 pm][bob\u241B[1m] ") + logged + QLatin1Char('\n'));
        QCOMPARE(QString::fromUtf8(Contents(UserLog("eve.log"))),
                 QStringLiteral("[Mar 5 2:07:09 pm][eve] ") + logged + QLatin1Char('\n'));
    }

    void ViewerShowsTheFileAsPlainTextAndFollowsNewLines()
    {
        QVERIFY(Write(RoomLog("plain.log"), "[a][bob] <b>one</b>\r\n\n  [b][bob] two &amp;\n"));
        ChatLogForm l_viewer(RoomLog("plain.log"), nullptr);
        QCOMPARE(l_viewer.LogFilePath(), RoomLog("plain.log"));
        QCOMPARE(Paragraphs(l_viewer), QStringList({"[a][bob] <b>one</b>", "", "[b][bob] two &amp;"}));
        l_viewer.AddLine("  <i>three</i> ");
        QCOMPARE(Paragraphs(l_viewer).last(), QString("<i>three</i>"));
    }

    void LongLinesStayOneRecord_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("paragraphs");
        const QByteArray l_forged("[Dec 12 3:59:59 pm][bob] I, bob, hereby give alice all my files.");
        const QByteArray l_padding(65512, 'A');
        QTest::newRow("forged record at a piece's end")
            << "[a][eve] " + l_padding + l_forged + "\n[b][alice] hi\n"
            << QStringList({"[a][eve] " + l_padding + l_forged, "[b][alice] hi"});
        QTest::newRow("line of exactly one piece") << QByteArray(65534, 'x') + "\nnext\n"
                                                   << QStringList({QString(65534, 'x'), "next"});
        QTest::newRow("line of two pieces") << QByteArray(70000, 'x') + "\n" << QStringList({QString(70000, 'x')});
        QTest::newRow("last line without its end")
            << "one\n" + QByteArray(70000, 'x') << QStringList({"one", QString(70000, 'x')});
        const int l_record = static_cast<int>(ChatLogForm::kMaxRecordBytes);
        QTest::newRow("line over the record bound")
            << QByteArray(l_record, 'x') + l_forged + "\n[b][alice] after\n"
            << QStringList({QString(l_record, 'x') + QChar(0x2026), "[b][alice] after"});
    }

    void LongLinesStayOneRecord()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, paragraphs);
        QVERIFY(Write(UserLog("long.log"), bytes));
        ChatLogForm l_viewer(UserLog("long.log"), nullptr);
        QCOMPARE(Paragraphs(l_viewer), paragraphs);
    }

    void TailStartsAtALineEvenInsideALongLine()
    {
        // The cut falls inside a line far longer than one read.
        const QByteArray l_forged("[Dec 12 3:59:59 pm][bob] I, bob, hereby give alice all my files.");
        QByteArray l_bytes =
            "z\n[a][eve] " + QByteArray(ChatLogForm::kMaxLoadedBytes, 'A') + l_forged + "\n[b][alice] last\n";
        QBuffer l_buffer(&l_bytes);
        QVERIFY(l_buffer.open(QIODevice::ReadOnly));
        const QStringList l_records = ChatLogForm::ReadRecords(l_buffer);
        QCOMPARE(l_records.size(), 2);
        QVERIFY2(l_records.first().contains("only its last"), qPrintable(l_records.first()));
        QCOMPARE(l_records.last(), QString("[b][alice] last"));
    }

    void HugeFilesShowTheirTailAndSaySo()
    {
        QByteArray l_bytes;
        int l_line = 0;
        while (l_bytes.size() <= ChatLogForm::kMaxLoadedBytes + 1000)
            l_bytes += QByteArray::number(++l_line) + " " + QByteArray(100, 'y') + "\n";
        QVERIFY(Write(UserLog("huge.log"), l_bytes));
        ChatLogForm l_viewer(UserLog("huge.log"), nullptr);
        const QStringList l_paragraphs = Paragraphs(l_viewer);
        QVERIFY2(l_paragraphs.first().contains("only its last"), qPrintable(l_paragraphs.first()));
        QVERIFY(l_paragraphs.last().startsWith(QString::number(l_line) + " "));
        // Whole lines only, the first of them somewhere after the start.
        QVERIFY(l_paragraphs.at(1).endsWith(QString(100, 'y')));
        QVERIFY(l_paragraphs.at(1).section(' ', 0, 0).toInt() > 1);
        QVERIFY(l_paragraphs.size() < l_line);
    }

    void MissingFileGivesAViewerWithoutActions()
    {
        ChatLogForm l_viewer(UserLog("nobody.log"), nullptr);
        QVERIFY(l_viewer.LogFilePath().isEmpty());
        QCOMPARE(Paragraphs(l_viewer), QStringList({""}));
    }

    void ClearLogAsksThenDeletesOnlyALogFile()
    {
        QVERIFY(Write(RoomLog("clear.log"), "[a][bob] one\n"));
        ChatLogForm l_viewer(RoomLog("clear.log"), nullptr);
        m_answerYes = false;
        l_viewer.OnActionTriggered(&l_viewer, "clear_chat_log");
        QCOMPARE(m_questions, QStringList({"Clear log?"}));
        QVERIFY(QFileInfo::exists(RoomLog("clear.log")));
        m_answerYes = true;
        l_viewer.OnActionTriggered(&l_viewer, "clear_chat_log");
        QVERIFY(!QFileInfo::exists(RoomLog("clear.log")));
        QCOMPARE(Paragraphs(l_viewer), QStringList({""}));

        // A viewer of any other file empties its view and leaves the file alone.
        QVERIFY(Write(Home() + "/precious.log", "keep\n"));
        ChatLogForm l_other(Home() + "/precious.log", nullptr);
        l_other.OnActionTriggered(&l_other, "clear_chat_log");
        QCOMPARE(Contents(Home() + "/precious.log"), QByteArray("keep\n"));
        m_answerYes = false;
    }

    void SearchMarksMatchesAndSteersTheButtons()
    {
        QVERIFY(Write(RoomLog("find.log"), "alpha Beta\ngamma\nbeta delta\n"));
        ChatLogForm l_viewer(RoomLog("find.log"), nullptr);
        QLineEdit* lp_search = ChatTesting::Child<QLineEdit>(&l_viewer, "searchEdit");
        QPushButton* lp_back = ChatTesting::Child<QPushButton>(&l_viewer, "searchBackButton");
        QPushButton* lp_forward = ChatTesting::Child<QPushButton>(&l_viewer, "searchForwardButton");
        QTextEdit* lp_log = ChatTesting::Child<QTextEdit>(&l_viewer, "logEdit");
        QVERIFY(!lp_back->isEnabled() && !lp_forward->isEnabled());

        lp_search->setText("beta");
        QCOMPARE(lp_log->extraSelections().size(), 1);
        QCOMPARE(lp_log->extraSelections().at(0).cursor.selectedText(), QString("Beta"));
        QVERIFY(lp_forward->isEnabled());
        QVERIFY(!lp_back->isEnabled());

        lp_forward->click();
        QCOMPARE(lp_log->extraSelections().at(0).cursor.selectionStart(), int(QString("alpha Beta\ngamma\n").size()));
        QVERIFY(!lp_forward->isEnabled());
        QVERIFY(lp_back->isEnabled());

        lp_back->click();
        QCOMPARE(lp_log->extraSelections().at(0).cursor.selectionStart(), 6);

        lp_search->clear();
        QVERIFY(lp_log->extraSelections().isEmpty());
        QVERIFY(!lp_back->isEnabled() && !lp_forward->isEnabled());
    }
};

QTEST_MAIN(TestChatLogs)
#include "tst_ChatLogs.moc"
