/*
 * Checks where a line given to Log ends up: in the text view of its area, in the area's file, and
 * as a record on the item it concerns. The window is the current log sink while it exists, so the
 * tests call the free function Log and read the three places back. ShowDiagnostics gates them all,
 * and UserLevelLogging gates the file and the record as well. The window and the working directory
 * are new for each test, but the store d lasts for the whole run, so tests that count records take
 * a new user. Later tests lower the bounds or the throttle to reach them with few lines.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include "server/Server.h"
#include "store/graph/Data.h"
#include "store/graph/ItemSet.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/graph/Type.h"
#include "toolkit/DiagnosticsForm.h"
#include "ui_DiagnosticsForm.h"

namespace {

// An empty state removes the setting instead of writing an empty value, which lets a test tell
// "unset" from "no".
void SetSwitch(const char* ip_key, const QString& i_state)
{
    if (i_state.isEmpty())
        Settings::Clear(ip_key);
    else
        Settings::Write(ip_key, i_state);
}

// A file that cannot be opened gives an empty list, the same as an empty file.
QList<QByteArray> FileLines(const QString& i_area)
{
    QFile l_file(DiagnosticsForm::LogFileName(i_area));
    if (!l_file.open(QIODevice::ReadOnly))
        return {};
    // "a\nb\n" splits into "a", "b" and an empty piece. Only that last piece is dropped, so blank
    // lines in the middle still count.
    QList<QByteArray> l_lines = l_file.readAll().split('\n');
    // The last line ends with a line feed too.
    if (!l_lines.isEmpty() && l_lines.last().isEmpty())
        l_lines.removeLast();
    return l_lines;
}

// Smaller than the program's, so that the bounds are reached in a few lines; a quarter of the
// records bound is a whole number.
constexpr int kViewLines = 50;
constexpr int kRecordsPerItem = 40;

ItemSet Records(ItemPtr i_user)
{
    return i_user.GetItems("item_log");
}

}

// Each test runs in a fresh working directory with a fresh window.
class TestDiagnosticsForm final : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> mp_directory;
    // The directory the program started in. cleanup goes back to it, because some systems refuse
    // to remove a directory that is in use as the working directory.
    QString m_previousDirectory;
    std::unique_ptr<DiagnosticsForm> mp_form;
    // Not reset between tests: the names run user1, user2 and so on, so a new user never brings
    // along records from an earlier test.
    int m_userCounter = 0;

    ItemPtr NewUser() { return d["user"]->GetItem(Value(QString("user%1").arg(++m_userCounter))); }

private slots:
    // Runs once, before the first init, which already needs the types for its settings and for the
    // window.
    void initTestCase()
    {
        // Users and their flags as the server connection declares them.
        Settings::DeclareTypes(d);
        Server::CreateData();
        m_previousDirectory = QDir::currentPath();
    }

    void init()
    {
        mp_directory = std::make_unique<QTemporaryDir>();
        QVERIFY(mp_directory->isValid());
        // Has to come before any line is logged, since the log files are created relative to the
        // working directory.
        QVERIFY(QDir::setCurrent(mp_directory->path()));
        mp_form = std::make_unique<DiagnosticsForm>();
        mp_form->Init();
        // Only items of a registered type get records; here that is "user" alone.
        mp_form->RegisterLoggableItemType("user");
        // Both switches are set again for every test, because the settings outlive the window and
        // some tests turn them off.
        Settings::WriteYesNo(SettingKey::ShowDiagnostics, true);
        Settings::WriteYesNo(SettingKey::UserLevelLogging, true);
    }

    // The order matters: the window goes first, then the working directory moves away, and only
    // then is the temporary directory deleted.
    void cleanup()
    {
        mp_form.reset();
        QDir::setCurrent(m_previousDirectory);
        mp_directory.reset();
    }

    void FormSkeleton()
    {
        QCOMPARE(diagnosticsForm, mp_form.get());
        QCOMPARE(CurrentLogSink(), static_cast<LogSink*>(mp_form.get()));
        Ui_DiagnosticsForm* lp_ui = mp_form->Ui();
        QCOMPARE(mp_form->objectName(), QString("DiagnosticsForm"));
        // The window opens on the "Logs" page, not on the first one.
        QCOMPARE(lp_ui->tabWidget->currentIndex(), 1);
        QCOMPARE(lp_ui->tabWidget->tabText(0), QString("Tracked Users"));
        QCOMPARE(lp_ui->tabWidget->tabText(1), QString("Logs"));
        QCOMPARE(lp_ui->trackedUsersTree->columnCount(), 2);
        QCOMPARE(lp_ui->trackedUsersTree->headerItem()->text(0), QString("User"));
        QCOMPARE(lp_ui->trackedUsersTree->columnWidth(0), 300);
        // An area gets its tab with its first line, so a new window has none.
        QCOMPARE(lp_ui->logTabWidget->count(), 0);

        // Destroying the window must clear both global pointers, or the Log call below would reach
        // a dead object. cleanup's own reset then finds nothing to do.
        mp_form.reset();
        QVERIFY(!diagnosticsForm);
        QVERIFY(!CurrentLogSink());
        // Without a sink a line goes nowhere.
        Log("server", 1, "after the window");
    }

    void Gating_data()
    {
        QTest::addColumn<QString>("showDiagnostics");
        QTest::addColumn<QString>("userLevelLogging");
        QTest::addColumn<bool>("withItem");
        QTest::addColumn<bool>("inView");
        QTest::addColumn<bool>("inFile");
        QTest::addColumn<bool>("recorded");
        // Three states for each switch, with and without an item, make 3 * 3 * 2 = 18 rows. The
        // null string stands for "unset".
        for (const QString& l_show : {QString("yes"), QString("no"), QString()}) {
            for (const QString& l_user : {QString("yes"), QString("no"), QString()}) {
                for (bool l_withItem : {true, false}) {
                    // Only "yes" opens a gate, so an unset switch counts as "no". With both at
                    // "yes" but no item, the line is expected in the view and the file, and no
                    // record is made.
                    const bool l_shown = l_show == "yes";
                    const bool l_userLevel = l_shown && l_user == "yes";
                    const QString l_name = QString("show=%1 user=%2 %3")
                                               .arg(l_show.isEmpty() ? "unset" : l_show)
                                               .arg(l_user.isEmpty() ? "unset" : l_user)
                                               .arg(l_withItem ? "item" : "no item");
                    QTest::newRow(qPrintable(l_name))
                        << l_show << l_user << l_withItem << l_shown << l_userLevel << (l_userLevel && l_withItem);
                }
            }
        }
    }

    void Gating()
    {
        QFETCH(QString, showDiagnostics);
        QFETCH(QString, userLevelLogging);
        QFETCH(bool, withItem);
        QFETCH(bool, inView);
        QFETCH(bool, inFile);
        QFETCH(bool, recorded);
        SetSwitch(SettingKey::ShowDiagnostics, showDiagnostics);
        SetSwitch(SettingKey::UserLevelLogging, userLevelLogging);
        // Made even when the line is logged without an item, so that the user's record count can
        // be checked to be 0.
        ItemPtr l_user = NewUser();
        // The store may hold records from earlier tests, so the total is compared with a count
        // taken beforehand.
        const size_t l_recordsBefore = d["item_log"]->ItemCount();

        Log("Transfer Queue", 1, "queued", withItem ? l_user : ItemPtr());

        QPlainTextEdit* lp_view = mp_form->AreaView("Transfer Queue");
        // AreaView gives null for an area without a view, and asking must not create a tab, as the
        // next check shows.
        QCOMPARE(lp_view != nullptr, inView);
        QCOMPARE(mp_form->Ui()->logTabWidget->count(), inView ? 1 : 0);
        if (inView)
            QVERIFY(lp_view->toPlainText().endsWith("] queued"));
        QCOMPARE(QFile::exists(DiagnosticsForm::LogFileName("Transfer Queue")), inFile);
        QCOMPARE(Records(l_user).Size(), size_t(recorded ? 1 : 0));
        // The total also catches a record that was made but not linked to the user, which the
        // check above would miss.
        QCOMPARE(d["item_log"]->ItemCount(), l_recordsBefore + (recorded ? 1 : 0));
    }

    void AreaFileLines()
    {
        Log("server", 1, "Connecting");
        Log("server", 2, "to the server");

        const QString l_name = DiagnosticsForm::LogFileName("server");
        // Where the backslash is no path separator this is one plain file name, so the file lands
        // in the working directory, as the next check expects.
        QCOMPARE(l_name, QString("c:\\qlfn-client-logs\\server.log"));
        QCOMPARE(QDir::current().entryList(QDir::Files), QStringList({l_name}));
        const QList<QByteArray> l_lines = FileLines("server");
        // The marker and the two logged lines.
        QCOMPARE(l_lines.size(), 3);
        QVERIFY(l_lines.at(0).startsWith("* Logging started at "));
        QVERIFY(l_lines.at(1).startsWith("["));
        QVERIFY(l_lines.at(1).endsWith("] Connecting"));
        QVERIFY(l_lines.at(2).endsWith("]    to the server"));
        // The view holds the same lines as the file, marker aside.
        QCOMPARE(mp_form->AreaView("server")->toPlainText().toLatin1(), l_lines.at(1) + '\n' + l_lines.at(2));
    }

    // A file left by an earlier run is continued, not overwritten. The marker comes once for each
    // area, even when a line of another area falls in between.
    void MarkerOnlyForTheFirstLineOfARun()
    {
        QFile l_existing(DiagnosticsForm::LogFileName("Search"));
        QVERIFY(l_existing.open(QIODevice::WriteOnly));
        l_existing.write("earlier run\n");
        l_existing.close();

        Log("Search", 1, "first");
        Log("Peer Messenger", 1, "other area");
        Log("Search", 1, "second");

        const QList<QByteArray> l_lines = FileLines("Search");
        // The earlier line, the marker, "first" and "second".
        QCOMPARE(l_lines.size(), 4);
        QCOMPARE(l_lines.at(0), QByteArray("earlier run"));
        QVERIFY(l_lines.at(1).startsWith("* Logging started at "));
        QCOMPARE(FileLines("Peer Messenger").size(), 2);
        // Tabs stand in the order in which their areas were first used.
        QCOMPARE(mp_form->Ui()->logTabWidget->tabText(0), QString("Search"));
        QCOMPARE(mp_form->Ui()->logTabWidget->tabText(1), QString("Peer Messenger"));
    }

    // The marker belongs to the moment the area opens. If files are switched off then, a file
    // begun later starts straight with the logged line.
    void NoMarkerWhenTheAreaOpenedWithoutFiles()
    {
        Settings::WriteYesNo(SettingKey::UserLevelLogging, false);
        Log("Shared", 1, "view only");
        Settings::WriteYesNo(SettingKey::UserLevelLogging, true);
        Log("Shared", 1, "to the file");
        const QList<QByteArray> l_lines = FileLines("Shared");
        QCOMPARE(l_lines.size(), 1);
        QVERIFY(l_lines.at(0).endsWith("] to the file"));
    }

    // One space follows the bracket, and each level above 1 adds three more: level 3 gives 1 + 3 *
    // 2 = 7. Levels below 1 look like level 1.
    void IndentationByLevel_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("ending");
        QTest::newRow("negative") << -4 << "] text";
        QTest::newRow("0") << 0 << "] text";
        QTest::newRow("1") << 1 << "] text";
        QTest::newRow("2") << 2 << "]    text";
        QTest::newRow("3") << 3 << "]       text";
        // A wild level is indented as the deepest one, not by gigabytes.
        QTest::newRow("huge") << 2000000000 << "]" + QString(1 + 3 * 15, ' ') + "text";
    }

    void IndentationByLevel()
    {
        QFETCH(int, level);
        QFETCH(QString, ending);
        ItemPtr l_user = NewUser();
        Log("Profiling", level, "text", l_user);
        QVERIFY2(mp_form->AreaView("Profiling")->toPlainText().endsWith(ending),
                 qPrintable(mp_form->AreaView("Profiling")->toPlainText()));
        // The record keeps the level and text as given.
        ItemPtr l_record = Records(l_user);
        // In the "negative" row the view shows no indentation, yet the record must hold "-4".
        QCOMPARE(l_record["log_level"].AsString(), QString::number(level));
        QCOMPARE(l_record["log_text"].AsString(), QString("text"));
    }

    // The numbers run per item, not per area: the two lines go to different areas and still get 0
    // and 1.
    void RecordsAreCompleteAndNumberedFromZero()
    {
        ItemPtr l_user = NewUser();
        Log("Peer Messenger", 2, "hello", l_user);
        Log("Transfer Queue", 1, "queued", l_user);

        const ItemSet::ItemList l_records = Records(l_user).SortNumericBy("log_order", true);
        QCOMPARE(l_records.size(), size_t(2));
        QCOMPARE(l_records.at(0)["log_order"].AsString(), QString("0"));
        QCOMPARE(l_records.at(0)["log_area"].AsString(), QString("Peer Messenger"));
        QCOMPARE(l_records.at(0)["log_level"].AsString(), QString("2"));
        QCOMPARE(l_records.at(1)["log_order"].AsString(), QString("1"));
        QVERIFY(!l_records.at(1)["log_time"].AsString().isEmpty());
    }

    // A room is not registered for records. Its line still reaches the view, and the file holds
    // the marker plus that line.
    void ItemOfAnUnregisteredTypeGetsNoRecord()
    {
        ItemPtr l_room = d["room"]->GetItem(Value("lobby"));
        Log("server", 1, "about a room", l_room);
        QVERIFY(mp_form->AreaView("server"));
        QCOMPARE(FileLines("server").size(), 2);
    }

    // The lines of a turn reach the view once the turn ends, with nobody asking for the view.
    void ViewTakesTheLinesOfATurn()
    {
        Log("Search", 1, "first");
        Log("Search", 2, "second");
        // Fetched from the tab widget directly, because going through AreaView would be asking for
        // the view.
        auto* const lp_view = qobject_cast<QPlainTextEdit*>(mp_form->Ui()->logTabWidget->widget(0));
        QVERIFY(lp_view);
        // Runs the event loop until the pending lines arrive, for ten seconds at the longest.
        QTRY_VERIFY_WITH_TIMEOUT(lp_view->toPlainText().endsWith("]    second"), 10000);
        QCOMPARE(lp_view->blockCount(), 2);
        QVERIFY(lp_view->toPlainText().split(QLatin1Char('\n')).first().endsWith("] first"));
    }

    // If the view read the text as markup, the tags would vanish and the entity would turn into a
    // plain ampersand.
    void NetworkTextIsShownAsPlainText()
    {
        const QString l_text = "<b>mallory</b> <img src=\"x\"> &amp;";
        Log("Search", 1, l_text);
        QVERIFY(mp_form->AreaView("Search")->toPlainText().endsWith(l_text));
    }

    void FileIsLatin1WithQuestionMarks()
    {
        // The bytes are UTF-8 for an e with an acute accent and for the euro sign. Latin-1 has the
        // first as the byte e9 but lacks the second, which becomes a question mark.
        Log("MP3 Scanning", 1, QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac"));
        QVERIFY(FileLines("MP3 Scanning").at(1).endsWith("caf\xe9 ?"));
    }

    void ViewsKeepABoundedNumberOfLines()
    {
        Settings::WriteYesNo(SettingKey::UserLevelLogging, false);
        mp_form->SetBounds(kViewLines, kRecordsPerItem);
        // 75 lines go into a view of 50, so the last one, "74", must be there while the count
        // stays at 50.
        const int l_lines = kViewLines + 25;
        for (int l_line = 0; l_line < l_lines; ++l_line)
            Log("Distributed Network", 1, QString::number(l_line));
        QPlainTextEdit* lp_view = mp_form->AreaView("Distributed Network");
        QCOMPARE(lp_view->blockCount(), kViewLines);
        QVERIFY(lp_view->toPlainText().endsWith(QString("] %1").arg(l_lines - 1)));
    }

    // A full file becomes the area's ".old" file, replacing the one before, and a new one begins.
    void FullFileIsSetAsideAndBegunAgain()
    {
        const QString l_name = DiagnosticsForm::LogFileName("Search");
        QFile l_old(l_name + ".old");
        QVERIFY(l_old.open(QIODevice::WriteOnly));
        l_old.write("older still\n");
        l_old.close();
        // Opens the area, so its marker is already written when the file is set aside.
        Log("Search", 1, "first");
        QFile l_full(l_name);
        // Leaves 10 bytes of room, less than the 16 characters of the next text alone.
        QVERIFY(l_full.resize(DiagnosticsForm::MaximumFileBytes - 10));

        Log("Search", 1, "beyond the bound");

        // The size shows that the full file replaced the older one and that the new line was not
        // added to it first.
        QCOMPARE(QFileInfo(l_name + ".old").size(), DiagnosticsForm::MaximumFileBytes - 10);
        const QList<QByteArray> l_lines = FileLines("Search");
        // No second marker: the area was opened before, so the new file holds just the line.
        QCOMPARE(l_lines.size(), 1);
        QVERIFY(l_lines.at(0).endsWith("] beyond the bound"));
    }

    // An item keeps its newest records; the oldest go a quarter of the bound at a time.
    void AnItemKeepsABoundedNumberOfRecords()
    {
        mp_form->SetBounds(kViewLines, kRecordsPerItem);
        ItemPtr l_user = NewUser();
        // One line more than the bound of 40 sets off the trimming.
        const int l_lines = kRecordsPerItem + 1;
        for (int l_line = 0; l_line < l_lines; ++l_line)
            Log("Peer Messenger", 1, QString::number(l_line), l_user);
        const ItemSet::ItemList l_records = Records(l_user).SortNumericBy("log_order", true);
        // 40 * 3 / 4 = 30 records remain of the 41 written. The newest is "40" and the oldest 41 -
        // 30 = "11", so "0" to "10" are gone.
        QCOMPARE(int(l_records.size()), kRecordsPerItem * 3 / 4);
        QCOMPARE(l_records.back()["log_text"].AsString(), QString::number(l_lines - 1));
        QCOMPARE(l_records.front()["log_text"].AsString(), QString::number(l_lines - kRecordsPerItem * 3 / 4));
    }

    // A crowd makes the same line thousands of times: a few go to the view and the file, and one line
    // says how many were left out, also when no line of that cause follows.
    void OneCauseWritesABoundedNumberOfLines()
    {
        constexpr int kLinesPerInterval = 5;
        constexpr qint64 kIntervalMs = 500;
        mp_form->SetThrottle(kLinesPerInterval, kIntervalMs);
        constexpr int kCrowd = 200;
        QElapsedTimer l_clock;
        l_clock.start();
        for (int l_line = 0; l_line < kCrowd; ++l_line)
            Log("Transfer Queue", 2, QString("Queue upload requested by stranger%1 for file x").arg(l_line));
        // The number of intervals the loop can have touched: 1200 ms gives 1200 / 500 + 1 = 3,
        // which allows up to 15 written lines.
        const qint64 l_intervals = l_clock.elapsed() / kIntervalMs + 1;
        Log("Transfer Queue", 1, "another cause");

        const auto Count = [](const QList<QByteArray>& i_lines, int& o_written, int& o_leftOut) {
            o_written = 0;
            o_leftOut = 0;
            // A cause is named by the first 24 characters of its text, which the crowd's lines
            // share although their numbers differ.
            const QRegularExpression l_leftOut(
                R"(\] +(\d+) more lines beginning "Queue upload requested b" left out$)");
            for (const QByteArray& l_line : i_lines) {
                const QRegularExpressionMatch l_match = l_leftOut.match(QString::fromLatin1(l_line));
                if (l_match.hasMatch())
                    o_leftOut += l_match.captured(1).toInt();
                else if (l_line.contains("Queue upload requested by stranger"))
                    ++o_written;
            }
        };
        int l_written = 0;
        int l_leftOut = 0;
        // The comma expression reads the file again on every try, and its own parentheses keep it
        // one macro argument. Five written lines and 195 left out add up to 200; a lost or doubly
        // counted line would break the sum.
        QTRY_VERIFY_WITH_TIMEOUT(
            (Count(FileLines("Transfer Queue"), l_written, l_leftOut), l_written + l_leftOut == kCrowd), 20000);
        QVERIFY2(l_written <= kLinesPerInterval * l_intervals, qPrintable(QString::number(l_written)));
        QVERIFY(mp_form->AreaView("Transfer Queue")->toPlainText().contains("another cause"));
        QVERIFY(mp_form->AreaView("Transfer Queue")
                    ->toPlainText()
                    .contains(QString("more lines beginning \"Queue upload requested b\" left out")));
    }

    void UnwritableFileIsSkipped()
    {
        // A folder in the file's place: the view still gets the line.
        QVERIFY(QDir::current().mkdir(DiagnosticsForm::LogFileName("Wish List")));
        Log("Wish List", 1, "searching");
        QVERIFY(mp_form->AreaView("Wish List")->toPlainText().endsWith("] searching"));
    }

    // The area name must not work as a path: nothing may appear in the parent directory, and the
    // working directory gets exactly one file with the marker and the line.
    void AreaStaysInsideTheWorkingDirectory()
    {
        Log("../escape", 1, "line");
        QVERIFY(!QFile::exists("../escape.log"));
        QCOMPARE(FileLines("../escape").size(), 2);
        QCOMPARE(QDir::current().entryList(QDir::Files).size(), 1);
    }
};

QTEST_MAIN(TestDiagnosticsForm)
#include "tst_DiagnosticsForm.moc"
