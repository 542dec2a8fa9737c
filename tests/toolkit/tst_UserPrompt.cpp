/*
 * Checks that yes/no questions, message boxes and file choosers can be answered without a user.
 * The first tests feed text to the PromptScript parser and take its lines one by one, touching
 * nothing shared. The later ones go through the static UserPrompt calls, which get their answers
 * from a script file or from an installed answerer. Both of those are state of the whole process,
 * so each test must start with them cleared, and a script or answerer has to be in place before
 * the first prompt.
 */
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "toolkit/PromptScript.h"
#include "toolkit/UserPrompt.h"

using Kind = PromptScript::Kind;

Q_DECLARE_METATYPE(PromptScript::Kind)

class TestUserPrompt final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so a script or answerer set
    // by one test can't answer the prompts of the next.
    void init()
    {
        UserPrompt::SetAnswerer(UserPrompt::Answerer());
        UserPrompt::ForgetScript();
    }

    // init() clears before a test, not after it. Without this the last test's answerer would stay
    // installed, holding a reference to a list that is gone.
    void cleanupTestCase()
    {
        UserPrompt::SetAnswerer(UserPrompt::Answerer());
        UserPrompt::ForgetScript();
    }

    void ParsesLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("errors");

        QTest::newRow("every kind") << "question:yes\ninformation:ok\ndirectory:/a\nopen:/b\nsave:/c\n" << 5 << 0;
        // Of the four lines the empty one, the comment and the one of blanks are skipped without
        // an error. The question counts although its answer has a capital, blanks around it and a
        // carriage return.
        QTest::newRow("blanks and comments") << "\n# first run\n  \nquestion: No \r\n" << 1 << 0;
        // A rejected line doesn't end the parse: "ask" is the one error, and the question after it
        // is still kept.
        QTest::newRow("unknown kind") << "ask:yes\nquestion:yes" << 1 << 1;
        QTest::newRow("no colon") << "question" << 0 << 1;
        QTest::newRow("question needs yes or no") << "question:maybe" << 0 << 1;
        QTest::newRow("information needs ok") << "information:yes" << 0 << 1;
        // "open" is accepted beside "ok" for a message box; "yes" belongs to questions only.
        QTest::newRow("information left open") << "information:open" << 1 << 0;
        // Nothing after the colon is a line of its own and no error, so a script can hold a
        // cancelled chooser between other answers.
        QTest::newRow("empty path is a cancel") << "directory:" << 1 << 0;
    }

    void ParsesLines()
    {
        QFETCH(QString, text);
        QFETCH(int, lines);
        QFETCH(int, errors);
        QStringList l_errors;

        const PromptScript l_script = PromptScript::Parse(text, &l_errors);

        QCOMPARE(int(l_script.Size()), lines);
        QCOMPARE(l_errors.size(), errors);
    }

    void PathsKeepTheirBlanksAndColons()
    {
        // Only the first colon separates kind from answer, and blanks go only at the two ends: the
        // one inside "My Music" and the colon before "old" stay.
        PromptScript l_script = PromptScript::Parse(QStringLiteral("directory: /home/me/My Music:old \n"));
        PromptScript::Line l_line;

        QVERIFY(l_script.TakeNext(Kind::Directory, l_line));
        QCOMPARE(l_line.m_answer, QStringLiteral("/home/me/My Music:old"));
    }

    void AnUnexpectedPromptDoesNotUseUpTheNextAnswer()
    {
        PromptScript l_script = PromptScript::Parse(QStringLiteral("directory:/x\nquestion:yes"));
        PromptScript::Line l_line;

        // The directory line is at the front, so asking for a question fails and leaves it there.
        // The next two calls then match in script order, and the fourth fails because no line is
        // left.
        QVERIFY(!l_script.TakeNext(Kind::Question, l_line));
        QVERIFY(l_script.TakeNext(Kind::Directory, l_line));
        QVERIFY(l_script.TakeNext(Kind::Question, l_line));
        QVERIFY(!l_script.TakeNext(Kind::Question, l_line));
        QVERIFY(l_script.IsEmpty());
    }

    void ScriptFileAnswersInOrderAndCancelsTheRest()
    {
        QTemporaryDir l_folder;
        const QString l_path = l_folder.filePath(QStringLiteral("prompts.txt"));
        QFile l_file(l_path);
        QVERIFY(l_file.open(QIODevice::WriteOnly));
        l_file.write("question:yes\ndirectory:/music/My Rock\ninformation:ok\nquestion:no\n");
        // Closing writes out what QFile still buffers; the script is read back by its path on the
        // next line.
        l_file.close();
        QVERIFY(UserPrompt::UseScriptFile(l_path));

        QVERIFY(UserPrompt::Question(nullptr, QStringLiteral("Share a folder?"), QStringLiteral("..."), true));
        QCOMPARE(UserPrompt::ExistingDirectory(nullptr, QStringLiteral("Select Folder to Share"), QString()),
                 QStringLiteral("/music/My Rock"));
        UserPrompt::Information(nullptr, QStringLiteral("In the future"), QStringLiteral("..."));
        // The default passed is yes, so a no here can't be the default coming through.
        QVERIFY(!UserPrompt::Question(nullptr, QStringLiteral("Delete group?"), QStringLiteral("..."), true));
        // Nothing left: a question is answered no, a chooser cancelled.
        QVERIFY(!UserPrompt::Question(nullptr, QStringLiteral("Clear log?"), QStringLiteral("..."), true));
        QCOMPARE(UserPrompt::OpenFileName(nullptr, QStringLiteral("Sound"), QString()), QString());
    }

    // A box left open holds its caller while the program runs on, until the program closes it.
    void ABoxLeftOpenIsClosedByTheProgram()
    {
        QTemporaryDir l_folder;
        const QString l_path = l_folder.filePath(QStringLiteral("prompts.txt"));
        QFile l_file(l_path);
        QVERIFY(l_file.open(QIODevice::WriteOnly));
        l_file.write("information:open\n");
        l_file.close();
        QVERIFY(UserPrompt::UseScriptFile(l_path));

        int l_turns = 0;
        QTimer l_program;
        // Runs from the event loop while Information() below is still waiting, so it plays the
        // part of the rest of the program.
        QObject::connect(&l_program, &QTimer::timeout, [&l_turns] {
            // Another title leaves the box alone.
            UserPrompt::CloseInformation(QStringLiteral("Something Else"));
            if (++l_turns == 3)
                UserPrompt::CloseInformation(QStringLiteral("Server Not Reachable"));
        });
        // Must start before Information(), which doesn't return until the third turn closes the
        // box.
        l_program.start(1);
        UserPrompt::Information(nullptr, QStringLiteral("Server Not Reachable"), QStringLiteral("..."));
        // 0 would mean the box never waited, 1 that the other title had closed it.
        QCOMPARE(l_turns, 3);
        // Closed means gone: closing again does nothing.
        UserPrompt::CloseInformation(QStringLiteral("Server Not Reachable"));
    }

    void UnreadableScriptAnswersNoAndCancel()
    {
        // The failed read must still leave prompts answered by script, with no lines to give.
        // init() has just forgotten any earlier script, so the no and the cancel below follow from
        // this call alone.
        QVERIFY(!UserPrompt::UseScriptFile(QStringLiteral("/nonexistent/prompts.txt")));

        QVERIFY(!UserPrompt::Question(nullptr, QStringLiteral("Share a folder?"), QString(), true));
        QCOMPARE(UserPrompt::SaveFileName(nullptr, QStringLiteral("Dump"), QString()), QString());
    }

    void AnswererSeesTheRequestAndWinsOverAScript()
    {
        QTemporaryDir l_folder;
        const QString l_path = l_folder.filePath(QStringLiteral("prompts.txt"));
        QFile l_file(l_path);
        QVERIFY(l_file.open(QIODevice::WriteOnly));
        // The script says no and the question below passes no as its default, so a yes can only
        // come from the answerer.
        l_file.write("question:no\n");
        l_file.close();
        UserPrompt::UseScriptFile(l_path);
        QList<UserPrompt::Request> l_requests;
        // The list is captured by reference and must outlive the prompts made in this test.
        UserPrompt::SetAnswerer([&l_requests](const UserPrompt::Request& i_request) {
            l_requests.append(i_request);
            UserPrompt::Answer l_answer;
            // One answer serves both prompts: the question returns m_accepted, the chooser returns
            // m_path.
            l_answer.m_accepted = true;
            l_answer.m_path = QStringLiteral("/chosen");
            return l_answer;
        });

        QVERIFY(UserPrompt::Question(nullptr, QStringLiteral("Title"), QStringLiteral("Text"), false));
        QCOMPARE(UserPrompt::SaveFileName(nullptr, QStringLiteral("Save"), QStringLiteral("/start"),
                                          QStringLiteral("*.txt")),
                 QStringLiteral("/chosen"));

        QCOMPARE(l_requests.size(), 2);
        QCOMPARE(l_requests[0].m_kind, Kind::Question);
        QCOMPARE(l_requests[0].m_title, QStringLiteral("Title"));
        QCOMPARE(l_requests[0].m_text, QStringLiteral("Text"));
        QCOMPARE(l_requests[0].m_defaultYes, false);
        QCOMPARE(l_requests[1].m_kind, Kind::SaveFile);
        QCOMPARE(l_requests[1].m_start, QStringLiteral("/start"));
        QCOMPARE(l_requests[1].m_filter, QStringLiteral("*.txt"));
    }
};

QTEST_MAIN(TestUserPrompt)
#include "tst_UserPrompt.moc"
