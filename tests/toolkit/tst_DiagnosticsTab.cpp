/*
 * Checks the diagnostics window's "Dump Data" action and its list of tracked users. For the list,
 * short text steps set and clear flags on users in the shared store d, and the rows are read back
 * as "name:state". For the dump, the tests trigger the tool-bar button, while an answerer set on
 * UserPrompt notes each prompt and supplies the file path. The tool bar, the saver and the store
 * serve the whole run, whereas the window, the directory and the noted prompts are new for each
 * test.
 */
#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include "server/Server.h"
#include "store/graph/Data.h"
#include "store/save/DataSaver.h"
#include "store/graph/ItemSet.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/graph/Type.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/DiagnosticsForm.h"
#include "ui_DiagnosticsForm.h"
#include "toolkit/UserPrompt.h"

namespace {

// Tests name users without creating them first, so they rely on GetItem to yield an item for a new
// name too.
ItemPtr User(const QString& i_name)
{
    return d["user"]->GetItem(Value(i_name));
}

// What the server connection does to a user's flags.
void Apply(const QString& i_step)
{
    // A step is a verb and a user name, such as "track ann".
    const QStringList l_words = i_step.split(' ');
    // Handled before the second word is read, because "lost" has none and at(1) would be out of
    // range.
    if (l_words.first() == "lost") {
        // The connection to the server is gone: nobody is online any more.
        for (ItemPtr l_user : d["user"]->GetItems())
            l_user.Disconnect("is_online");
        return;
    }
    const ItemPtr l_user = User(l_words.at(1));
    if (l_words.first() == "track")
        l_user.NewItem("is_tracked");
    else if (l_words.first() == "untrack")
        l_user.Disconnect("is_tracked");
    else if (l_words.first() == "online")
        l_user.NewItem("is_online");
    else if (l_words.first() == "offline")
        l_user.Disconnect("is_online");
    else
        QFAIL(qPrintable("unknown step " + i_step));
}

}

// The diagnostics window's tool-bar dump and its "Tracked Users" page, with the
// context tool bar, the data saver and the server's user flags as start-up has them.
class TestDiagnosticsTab final : public QObject
{
    Q_OBJECT

    std::unique_ptr<ActionSetToolBar> mp_bar;
    std::unique_ptr<DataSaver> mp_saver;
    std::unique_ptr<DiagnosticsForm> mp_form;
    std::unique_ptr<QTemporaryDir> mp_directory;
    // The prompts in the order they came. A save prompt reads "save file title|start|filter", so
    // one with those three empty is "save file ||".
    QStringList m_prompts;
    // The path the answerer returns; while it is empty, the answerer acts as a user who cancels.
    QString m_chosenPath;

    // Lists the top-level rows from top to bottom, so comparing the list also checks their order.
    QStringList Rows() const
    {
        QStringList l_rows;
        QTreeWidget* lp_tree = mp_form->Ui()->trackedUsersTree;
        for (int l_index = 0; l_index < lp_tree->topLevelItemCount(); ++l_index) {
            QTreeWidgetItem* lp_row = lp_tree->topLevelItem(l_index);
            l_rows << lp_row->text(0) + ":" + lp_row->text(1);
        }
        return l_rows;
    }

    // A window whose "Tracked Users" page is on screen, as the user looks at it.
    void ShowNewFormOnTrackedUsers()
    {
        // The new window is built before the assignment destroys the old one, so for a moment both
        // exist.
        mp_form = std::make_unique<DiagnosticsForm>();
        mp_form->Init();
        // The page is chosen before the window is shown, so it is on screen from the start.
        mp_form->Ui()->tabWidget->setCurrentWidget(mp_form->Ui()->tab_2);
        mp_form->show();
    }

    // "Dump Data" as the user clicks it: focus in the window, then the tool-bar button.
    bool ClickDumpData()
    {
        // The focus change makes the tool bar show the action set of the focused window. If
        // another set comes up there is no button to click, and the result is false.
        mp_bar->OnApplicationFocusChanged(nullptr, mp_form->Ui()->trackedUsersTree);
        if (mp_bar->ShownSetName() != "diagnostics")
            return false;
        for (QAction* lp_action : mp_bar->actions()) {
            if (lp_action->text() == "Dump Data") {
                lp_action->trigger();
                return true;
            }
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        Settings::DeclareTypes(d);
        Server::CreateData();
        mp_bar = std::make_unique<ActionSetToolBar>();
        mp_bar->Init();
        mp_saver = std::make_unique<DataSaver>();
        // The answerer captures this object, so cleanupTestCase has to take it away again.
        UserPrompt::SetAnswerer([this](const UserPrompt::Request& i_request) {
            UserPrompt::Answer l_answer;
            if (i_request.m_kind == UserPrompt::Kind::SaveFile) {
                m_prompts << "save file " + i_request.m_title + "|" + i_request.m_start + "|" + i_request.m_filter;
                l_answer.m_path = m_chosenPath;
                l_answer.m_accepted = !m_chosenPath.isEmpty();
            } else {
                m_prompts << i_request.m_title + ": " + i_request.m_text;
            }
            // An extra entry makes the caller's comparison of the prompts fail when a prompt does
            // not belong to the current window.
            if (i_request.mp_parent != mp_form.get())
                m_prompts << "wrong parent";
            return l_answer;
        });
    }

    void cleanupTestCase()
    {
        UserPrompt::SetAnswerer({});
        mp_saver.reset();
        mp_bar.reset();
    }

    void init()
    {
        // Users keep no flags from an earlier test.
        for (ItemPtr l_user : d["user"]->GetItems()) {
            // The store outlives the tests, so the flags are removed before the new window below
            // could react to them.
            l_user.Disconnect("is_tracked");
            l_user.Disconnect("is_online");
        }
        mp_directory = std::make_unique<QTemporaryDir>();
        QVERIFY(mp_directory->isValid());
        m_prompts.clear();
        m_chosenPath.clear();
        ShowNewFormOnTrackedUsers();
    }

    void cleanup()
    {
        mp_form.reset();
        // The window must take its row records with it, otherwise they would pile up in the shared
        // store.
        QCOMPARE(d["track_user_node"]->ItemCount(), size_t(0));
        mp_directory.reset();
    }

    void DumpLoadsBackIntoAFreshStore()
    {
        Settings::Write(SettingKey::Username, Value("alice"));
        Settings::Write("volume", Value("7"));
        // The name has accented letters, given as UTF-8 bytes, so the round trip also covers text
        // beyond ASCII.
        const ItemPtr l_bob = User("h\xc3\xa9l\xc3\xa8ne");
        // Puts the user in a list through a linking item: the user leads to in_user_list, which
        // leads to the group "friends".
        l_bob.NewItem("in_user_list") += d["user_list_group"]->GetItem(Value("friends"));
        m_chosenPath = mp_directory->filePath("dump");

        QVERIFY(ClickDumpData());
        QCOMPARE(m_prompts,
                 QStringList({"save file ||", "Data Dump Succeeded: Client data successfully dumped to file."}));
        QFile l_file(m_chosenPath);
        // The dump holds the password just as the data file does.
        QCOMPARE(l_file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());

        // A separate store that shares nothing with d, so whatever is found in it came from the
        // file. The types read below are declared before loading.
        Data l_store;
        Settings::DeclareTypes(l_store);
        Type* lp_user = l_store.NewType("user", PrimacyRoot, false, true);
        Type* lp_listed = l_store.NewType("in_user_list", PrimacyPassing, true, true);
        Type* lp_group = l_store.NewType("user_list_group", PrimacyLeaf, false, true);
        lp_user->RelateToType(lp_listed, One, One);
        lp_listed->RelateToType(lp_group, Many, Many);
        {
            // The block ends the second saver's life before the checks and well before l_store
            // itself goes.
            DataSaver l_saver(&l_store);
            l_saver.Load(m_chosenPath);
        }
        QCOMPARE(l_store["global"]->GetItem(Value("username"))["global_value"].AsString(), QString("alice"));
        QCOMPARE(l_store["global"]->GetItem(Value("volume"))["global_value"].AsString(), QString("7"));
        // HasItem is checked for null, so a user that did not come back from the file is noticed
        // here.
        const ItemPtr l_loaded = lp_user->HasItem(Value("h\xc3\xa9l\xc3\xa8ne"));
        QVERIFY(l_loaded.IsNotNull());
        QCOMPARE(l_loaded["in_user_list"]["user_list_group"].AsString(), QString("friends"));
        mp_saver.reset(new DataSaver);
    }

    void DumpWithoutAFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("prompts");
        const QString l_failed = "Data Dump Failed: Error dumping client data to file.";
        // Cancelling ends after the file prompt, without a message about a failure.
        QTest::newRow("cancelled") << QString() << QStringList({"save file ||"});
        QTest::newRow("folder missing") << "missing/dump" << QStringList({"save file ||", l_failed});
        // The path leads to the temporary directory itself, which cannot be opened as a file.
        QTest::newRow("a folder") << "." << QStringList({"save file ||", l_failed});
    }

    void DumpWithoutAFile()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, prompts);
        // With an empty path the member stays empty, which the answerer treats as cancelling.
        if (!path.isEmpty())
            m_chosenPath = mp_directory->filePath(path);
        QVERIFY(ClickDumpData());
        QCOMPARE(m_prompts, prompts);
        // A failed dump must leave nothing behind, neither part of a file nor the missing folder.
        QCOMPARE(QDir(mp_directory->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void DumpIgnoresOtherWidgetsAndActions_data()
    {
        QTest::addColumn<bool>("ourWindow");
        QTest::addColumn<QString>("action");
        QTest::newRow("another widget") << false << "dump_data";
        QTest::newRow("another action") << true << "clear_chat_log";
    }

    void DumpIgnoresOtherWidgetsAndActions()
    {
        QFETCH(bool, ourWindow);
        QFETCH(QString, action);
        QWidget l_other;
        // A usable path is set, so a dump started by mistake would leave both a prompt and a file.
        m_chosenPath = mp_directory->filePath("dump");
        // The signal is emitted directly, which allows pairs of widget and action that a click
        // would not give.
        emit mp_bar->ActionTriggered(ourWindow ? static_cast<QWidget*>(mp_form.get()) : &l_other, action);
        QCOMPARE(m_prompts, QStringList());
        QVERIFY(!QFile::exists(m_chosenPath));
    }

    // Each row holds a series of steps and the list they must leave, with its order.
    void TrackedUsersFollowFlags_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("online when tracked") << QStringList({"online ann", "track ann"}) << QStringList({"ann:Online"});
        QTest::newRow("offline later") << QStringList({"online ann", "track ann", "offline ann"})
                                       << QStringList({"ann:Offline"});
        QTest::newRow("online later") << QStringList({"track ann", "online ann"}) << QStringList({"ann:Online"});
        QTest::newRow("untracked user changes nothing")
            << QStringList({"online ann", "offline ann", "online ann"}) << QStringList();
        QTest::newRow("untracking removes the row")
            << QStringList({"track ann", "untrack ann", "online ann"}) << QStringList();
        // The user came online while untracked, so the new row has to read the state at that
        // moment instead of waiting for a change.
        QTest::newRow("tracked again, one row")
            << QStringList({"track ann", "untrack ann", "online ann", "track ann"}) << QStringList({"ann:Online"});
        QTest::newRow("tracking order, unsorted")
            << QStringList({"track zed", "track ann", "online zed"}) << QStringList({"zed:Online", "ann:Offline"});
        QTest::newRow("server lost") << QStringList({"online ann", "online zed", "track ann", "track zed", "lost"})
                                     << QStringList({"ann:Offline", "zed:Offline"});
        // Removing the first row must not disturb the other, which still has to follow its user.
        QTest::newRow("one of two untracked")
            << QStringList({"track ann", "track zed", "untrack ann", "online ann", "online zed"})
            << QStringList({"zed:Online"});
    }

    void TrackedUsersFollowFlags()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, rows);
        for (const QString& l_step : steps)
            Apply(l_step);
        QCOMPARE(Rows(), rows);
        // One record per row, each leading to its user's row.
        QCOMPARE(d["track_user_node"]->ItemCount(), size_t(rows.size()));
        for (const QString& l_row : rows) {
            // section(':', 0, 0) takes the part before the first colon, so "ann:Online" gives
            // "ann".
            QTreeWidgetItem* lp_row = mp_form->TrackedUserRow(User(l_row.section(':', 0, 0)));
            QVERIFY(lp_row);
            QCOMPARE(lp_row->text(0), l_row.section(':', 0, 0));
        }
    }

    // A new window does not pick up users who are tracked already, and their later changes make no
    // row either. Only tracking them anew does, and then with their present state.
    void UsersTrackedBeforeTheWindowAreNotShown()
    {
        Apply("track ann");
        ShowNewFormOnTrackedUsers();
        Apply("online ann");
        QCOMPARE(Rows(), QStringList());
        Apply("untrack ann");
        Apply("track ann");
        QCOMPARE(Rows(), QStringList({"ann:Online"}));
    }

    // Start-up tracks every listed user: the page makes its rows, and their records, only once it
    // is shown, in one batch that comes out as a page shown all along would be.
    void TrackedUsersWaitForThePage()
    {
        mp_form = std::make_unique<DiagnosticsForm>();
        mp_form->Init();
        for (const char* lp_step :
             {"track zed", "track ann", "online zed", "track bob", "track kim", "untrack kim", "untrack bob",
              "track bob", "track ivy", "untrack ivy", "offline zed", "online ann"})
            Apply(lp_step);
        // The window is not shown yet, so the steps leave neither rows nor records.
        QCOMPARE(Rows(), QStringList());
        QCOMPARE(d["track_user_node"]->ItemCount(), size_t(0));

        mp_form->Ui()->tabWidget->setCurrentWidget(mp_form->Ui()->tab_2);
        mp_form->show();
        // zed went online and offline again, ann came online, and bob was untracked and tracked
        // once more. kim and ivy ended untracked and get no row.
        QCOMPARE(Rows(), QStringList({"zed:Offline", "ann:Online", "bob:Offline"}));
        QCOMPARE(d["track_user_node"]->ItemCount(), size_t(3));
        // Shown once, the page follows every change as it comes.
        Apply("online bob");
        Apply("track kim");
        Apply("untrack zed");
        // zed's row is gone, and kim, tracked last, stands at the end and is offline.
        QCOMPARE(Rows(), QStringList({"ann:Online", "bob:Online", "kim:Offline"}));
        QCOMPARE(mp_form->TrackedUserRow(User("kim"))->text(0), QString("kim"));
    }

    // A page never shown makes its rows when a caller asks for one.
    void AskingForARowMakesThePage()
    {
        mp_form = std::make_unique<DiagnosticsForm>();
        mp_form->Init();
        Apply("track ann");
        Apply("track zed");
        // Asking for one user makes the rows of the whole page, as the next check shows with ann.
        QVERIFY(mp_form->TrackedUserRow(User("zed")));
        QCOMPARE(Rows(), QStringList({"ann:Offline", "zed:Offline"}));
        // An untracked user has no row, so the answer is null.
        QVERIFY(!mp_form->TrackedUserRow(User("bob")));
    }
};

QTEST_MAIN(TestDiagnosticsTab)
#include "tst_DiagnosticsTab.moc"
