/*
 * Drives the dialog that adds or edits a shared folder, and the one that reports a rescan, against
 * the share managers and the item store d. Most tests set widgets through Form(), call accept() or
 * close(), run the deferred deletions, then read the stored root or see whether a QPointer has
 * become null. Folder choices come from an answerer held by UserPrompt; it outlasts the test that
 * set it, so init() resets it along with the items and the folder counter. One test queues a key
 * press or a close during a rescan and checks that it arrives only afterwards.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QDir>
#include <QDialogButtonBox>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "shares/AddSharedFolderDialog.h"
#include "shares/SharedFilesRescannedDialog.h"
#include "shares/SharedFoldersManager.h"
#include "ui_AddSharedFolderDialog.h"
#include "ui_SharedFilesRescannedDialog.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/ShareAccess.h"
#include "tests/support/ShareManagers.h"
#include "toolkit/UserPrompt.h"

#include <functional>
#include <memory>

namespace {

using Access = TestSupport::ShareAccess;
using TestSupport::AccessOf;

// Answers the folder chooser with the given path, counting the questions.
void AnswerFolderWith(const QString& i_path, int* op_asked = nullptr)
{
    // The path is copied into the answerer, which lives on after this call. The counter is only
    // pointed to, so it must exist for as long as questions can come: a test's local will do,
    // since init() replaces the answerer before the next test.
    UserPrompt::SetAnswerer([i_path, op_asked](const UserPrompt::Request& i_request) {
        UserPrompt::Answer l_answer;
        // Prompts of other kinds get a default-built answer and are not counted.
        if (i_request.m_kind == UserPrompt::Kind::Directory) {
            if (op_asked)
                ++*op_asked;
            // An empty path plays the part of a cancelled chooser.
            l_answer.m_path = i_path;
        }
        return l_answer;
    });
}

void SetRowChecked(QListWidget* ip_list, const QString& i_text, bool i_checked)
{
    const QList<QListWidgetItem*> l_rows = ip_list->findItems(i_text, Qt::MatchExactly);
    // first() below needs a row to be there. On a mismatch QCOMPARE returns from this helper only:
    // the test is marked as failed, but its caller runs on.
    QCOMPARE(l_rows.size(), 1);
    l_rows.first()->setCheckState(i_checked ? Qt::Checked : Qt::Unchecked);
}

void ProcessDeletions()
{
    // An object given to deleteLater() goes when its DeferredDelete event is delivered, which does
    // not happen by itself while a test function is still running. The null receiver covers all
    // objects. Call this before checking that a dialog's QPointer is null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Calls back for each event of one type, whatever its receiver.
class EventRecorder final : public QObject
{
public:
    EventRecorder(QEvent::Type i_type, std::function<void()> i_seen)
        : m_type(i_type)
        , m_seen(std::move(i_seen))
    {}

    bool eventFilter(QObject*, QEvent* ip_event) override
    {
        // As a filter on the application this sees one key press more than once, at the window and
        // again at the widget it is passed to, so calls must not be counted as presses.
        if (ip_event->type() == m_type)
            m_seen();
        // False lets the event go on to its receiver, so recording does not change what happens.
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_seen;
};

}

// A key press or a close reaches the application through the window system's queue, which an
// event loop run without user input holds back; the queue's header is not among Qt's public ones.
class QWindowSystemInterface
{
public:
    // Serves only as a template argument, so it needs no definition.
    struct AsynchronousDelivery;
    // Neither template is defined here: the calls link to the instantiations in Qt's GUI library.
    // Names and parameter types must match the library's own, or linking fails.
    template <typename Delivery>
    static bool handleCloseEvent(QWindow* ip_window);
    template <typename Delivery>
    static bool handleKeyEvent(QWindow* ip_window, QEvent::Type i_type, int i_key, Qt::KeyboardModifiers i_modifiers,
                               const QString& i_text = QString(), bool i_autoRepeat = false, ushort i_count = 1);
};

class TestSharedFolderDialogs final : public QObject, private TestSupport::ShareManagers
{
    Q_OBJECT

private slots:
    // One set of managers serves all the tests; init() resets only the items, the counter and the
    // answerer between them.
    void initTestCase() { StartShareManagers(); }

    void cleanupTestCase()
    {
        // The answerer left by the last test may still point to that test's locals, so it is
        // replaced before the managers stop.
        UserPrompt::SetAnswerer(UserPrompt::Answerer());
        StopShareManagers();
        QCOMPARE(sharedFoldersManager, nullptr);
    }

    void init()
    {
        d.RemoveAllItems();
        // The counter supplies the number in a new root's shared_folder_id. Starting from 1 each
        // time makes an id such as [1]Music predictable whichever tests ran before.
        Settings::Write(SettingKey::SharedFolderCounter, Value("1"));
        UserPrompt::SetAnswerer(UserPrompt::Answerer());
    }

    void NewFolderWithChosenAccess_data()
    {
        // The first three columns are what the user sets in the dialog, the last three what must
        // be stored on the root.
        QTest::addColumn<bool>("everyone");
        QTest::addColumn<bool>("userList");
        QTest::addColumn<QStringList>("tickedGroups");
        QTest::addColumn<bool>("expectedPublic");
        QTest::addColumn<bool>("expectedUserList");
        QTest::addColumn<QStringList>("expectedGroups");

        // Everyone outranks the user list: both boxes are ticked, yet only public access is
        // stored.
        QTest::newRow("everyone") << true << true << QStringList() << true << false << QStringList();
        QTest::newRow("user list") << false << true << QStringList() << false << true << QStringList();
        QTest::newRow("groups") << false << false << QStringList({"friends", "work"}) << false << false
                                << QStringList({"friends", "work"});
        // With nothing ticked the folder still becomes a root, with no access stored on it.
        QTest::newRow("nobody") << false << false << QStringList() << false << false << QStringList();
    }

    void NewFolderWithChosenAccess()
    {
        QFETCH(bool, everyone);
        QFETCH(bool, userList);
        QFETCH(QStringList, tickedGroups);
        QFETCH(bool, expectedPublic);
        QFETCH(bool, expectedUserList);
        QFETCH(QStringList, expectedGroups);
        // GetItem creates the groups. They must exist before the dialog is built, because its list
        // is filled then: the count of 3 is checked before it is ever shown.
        for (const char* lp_group : {"friends", "work", "family"})
            d["user_list_group"]->GetItem(Value(lp_group));
        int l_asked = 0;
        AnswerFolderWith(QStringLiteral("/srv/share/Music"), &l_asked);
        // An empty ItemPtr makes the dialog add a folder instead of editing one. The QPointer
        // becomes null once the accepted dialog has been deleted.
        QPointer<AddSharedFolderDialog> lp_dialog = new AddSharedFolderDialog(ItemPtr(), nullptr);
        Ui_AddSharedFolderDialog* const lp_form = lp_dialog->Form();
        QCOMPARE(lp_form->groupsListWidget->count(), 3);

        lp_form->selectFolderButton->click();
        // The order is the one a user has to follow: the user list box is locked until everyone is
        // off, and the group list until both are off.
        lp_form->everyoneCheckBox->setChecked(everyone);
        lp_form->userListCheckBox->setChecked(userList);
        for (const QString& l_group : tickedGroups)
            SetRowChecked(lp_form->groupsListWidget, l_group, true);
        lp_dialog->accept();
        ProcessDeletions();

        QCOMPARE(l_asked, 1);
        QVERIFY(lp_dialog.isNull());
        // HasItem only looks the root up, where GetItem would create the very item being checked
        // for.
        const ItemPtr l_root = d["shared_folder"]->HasItem(Value("/srv/share/Music"));
        QVERIFY(l_root.IsNotNull());
        const Access l_access = AccessOf(l_root);
        QCOMPARE(l_access.m_public, expectedPublic);
        QCOMPARE(l_access.m_userList, expectedUserList);
        QCOMPARE(l_access.m_groups, expectedGroups);
    }

    void EmptyPathKeepsTheDialogOpen()
    {
        AnswerFolderWith(QString());
        auto* lp_dialog = new AddSharedFolderDialog(ItemPtr(), nullptr);
        lp_dialog->show();

        lp_dialog->Form()->selectFolderButton->click();
        // Called directly, past the OK button that is disabled without a folder, so that accept()
        // itself is shown to refuse an empty path.
        lp_dialog->accept();
        ProcessDeletions();

        QVERIFY(lp_dialog->isVisible());
        QCOMPARE(d["shared_folder"]->ItemCount(), size_t(0));
        delete lp_dialog;
    }

    // OK cannot pass silently with no folder chosen: it waits for one, and the empty field says
    // how to choose it.
    void OkWaitsForAFolder()
    {
        auto* lp_dialog = new AddSharedFolderDialog(ItemPtr(), nullptr);
        QPushButton* const lp_ok = lp_dialog->Form()->buttonBox->button(QDialogButtonBox::Ok);
        QVERIFY(!lp_ok->isEnabled());
        QVERIFY(lp_dialog->Form()->selectedFolderEdit->placeholderText().contains("Select Folder"));
        // A cancelled choice must leave OK disabled; only a path enables it.
        AnswerFolderWith(QString());
        lp_dialog->Form()->selectFolderButton->click();
        QVERIFY(!lp_ok->isEnabled());
        AnswerFolderWith(QStringLiteral("/srv/share/Films"));
        lp_dialog->Form()->selectFolderButton->click();
        QVERIFY(lp_ok->isEnabled());
        delete lp_dialog;
    }

    // Keys alone: Return on Select Folder opens the chooser once; Return again shares the folder
    // chosen instead of asking again.
    void ReturnAfterChoosingPressesOk()
    {
        int l_asked = 0;
        AnswerFolderWith(QStringLiteral("/srv/share/Keys"), &l_asked);
        QPointer<AddSharedFolderDialog> lp_dialog = new AddSharedFolderDialog(ItemPtr(), nullptr);
        lp_dialog->show();
        // QApplication::focusWidget() is null while no window of the application is active, so
        // activation is awaited before the focus is set and keys are sent.
        QApplication::setActiveWindow(lp_dialog);
        QVERIFY(QTest::qWaitForWindowActive(lp_dialog));
        lp_dialog->Form()->selectFolderButton->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(l_asked, 1);
        // The focus widget is read again, as choosing may have moved the focus. Had this Return
        // reached Select Folder, l_asked would become 2.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ProcessDeletions();
        QCOMPARE(l_asked, 1);
        QVERIFY(lp_dialog.isNull());
        QVERIFY(d["shared_folder"]->HasItem(Value("/srv/share/Keys")).IsNotNull());
    }

    void CancelledChooserKeepsTheEarlierPath()
    {
        auto* lp_dialog = new AddSharedFolderDialog(ItemPtr(), nullptr);
        AnswerFolderWith(QStringLiteral("/first"));
        lp_dialog->Form()->selectFolderButton->click();
        AnswerFolderWith(QString());
        lp_dialog->Form()->selectFolderButton->click();

        QCOMPARE(lp_dialog->Form()->selectedFolderEdit->text(), QStringLiteral("/first"));
        delete lp_dialog;
    }

    // The chooser opens in the user's home, and then where the folder chosen before is.
    void ChooserStartsInTheHomeFolder()
    {
        QStringList l_starts;
        // The lambda refers to a local of this test, so it may be asked nothing after the test
        // ends; init() or cleanupTestCase() then replaces it.
        UserPrompt::SetAnswerer([&l_starts](const UserPrompt::Request& i_request) {
            UserPrompt::Answer l_answer;
            if (i_request.m_kind == UserPrompt::Kind::Directory) {
                l_starts << i_request.m_start;
                l_answer.m_path = QStringLiteral("/srv/share/Music");
            }
            return l_answer;
        });
        auto* lp_dialog = new AddSharedFolderDialog(ItemPtr(), nullptr);
        lp_dialog->Form()->selectFolderButton->click();
        lp_dialog->Form()->selectFolderButton->click();
        delete lp_dialog;
        // The first question starts at home because no folder is chosen yet, the second at the
        // path the first one returned.
        QCOMPARE(l_starts, (QStringList{QDir::homePath(), QStringLiteral("/srv/share/Music")}));
    }

    void EveryoneBoxLocksTheUserListBox()
    {
        // A dialog on the stack must not be accepted, because accept() leads to the dialog's own
        // deletion.
        AddSharedFolderDialog l_dialog(ItemPtr(), nullptr);
        Ui_AddSharedFolderDialog* const lp_form = l_dialog.Form();
        QVERIFY(lp_form->everyoneCheckBox->isChecked());
        QVERIFY(lp_form->userListCheckBox->isChecked());
        QVERIFY(!lp_form->userListCheckBox->isEnabled());
        QVERIFY(!lp_form->groupsListWidget->isEnabled());

        lp_form->everyoneCheckBox->setChecked(false);
        QVERIFY(lp_form->userListCheckBox->isEnabled());
        QVERIFY(lp_form->userListCheckBox->isChecked());
        // Unticking everyone leaves the user list ticked, and that alone keeps the groups locked.
        QVERIFY(!lp_form->groupsListWidget->isEnabled());

        lp_form->userListCheckBox->setChecked(false);
        QVERIFY(lp_form->groupsListWidget->isEnabled());

        // Ticking everyone also ticks the user list again, although it was switched off just
        // before.
        lp_form->everyoneCheckBox->setChecked(true);
        QVERIFY(lp_form->userListCheckBox->isChecked());
        QVERIFY(!lp_form->userListCheckBox->isEnabled());
        QVERIFY(!lp_form->groupsListWidget->isEnabled());
    }

    void EditingShowsAndChangesTheStoredAccess()
    {
        d["user_list_group"]->GetItem(Value("friends"));
        const ItemPtr l_work = d["user_list_group"]->GetItem(Value("work"));
        d["user_list_group"]->GetItem(Value("family"));
        const ItemPtr l_root = mp_manager->AddSharedFolder(QStringLiteral("/data"));
        // Access is kept as links from the root: one to the null item of shared_public opens it to
        // everyone, one to a group item admits that group. Here the root has both.
        l_root += d["shared_public"]->GetGlobalNullItem();
        l_root += l_work;

        // A public root: choose the user list instead.
        auto* lp_dialog = new AddSharedFolderDialog(l_root, nullptr);
        // An existing root shows its path but cannot be pointed at another folder.
        QVERIFY(!lp_dialog->Form()->selectFolderButton->isEnabled());
        QCOMPARE(lp_dialog->Form()->selectedFolderEdit->text(), QStringLiteral("/data"));
        QVERIFY(lp_dialog->Form()->everyoneCheckBox->isChecked());
        lp_dialog->Form()->everyoneCheckBox->setChecked(false);
        lp_dialog->accept();
        ProcessDeletions();
        Access l_access = AccessOf(l_root);
        QVERIFY(!l_access.m_public);
        QVERIFY(l_access.m_userList);
        // The link to work survives both the public state and the switch to the user list, though
        // the group list was locked all along. The next edit has to untick it.
        QCOMPARE(l_access.m_groups, QStringList({"work"}));

        // A user-list root: choose one group; the unticked one goes.
        lp_dialog = new AddSharedFolderDialog(l_root, nullptr);
        Ui_AddSharedFolderDialog* lp_form = lp_dialog->Form();
        QVERIFY(!lp_form->everyoneCheckBox->isChecked());
        QVERIFY(lp_form->userListCheckBox->isChecked());
        QVERIFY(lp_form->userListCheckBox->isEnabled());
        QVERIFY(!lp_form->groupsListWidget->isEnabled());
        lp_form->userListCheckBox->setChecked(false);
        SetRowChecked(lp_form->groupsListWidget, QStringLiteral("work"), false);
        SetRowChecked(lp_form->groupsListWidget, QStringLiteral("friends"), true);
        lp_dialog->accept();
        ProcessDeletions();
        l_access = AccessOf(l_root);
        QVERIFY(!l_access.m_public);
        QVERIFY(!l_access.m_userList);
        QCOMPARE(l_access.m_groups, QStringList({"friends"}));

        // A group root shows its groups ticked and the list open.
        l_root += l_work;
        AddSharedFolderDialog l_view(l_root, nullptr);
        lp_form = l_view.Form();
        QVERIFY(!lp_form->everyoneCheckBox->isChecked());
        QVERIFY(!lp_form->userListCheckBox->isChecked());
        QVERIFY(lp_form->groupsListWidget->isEnabled());
        QStringList l_ticked;
        for (int l_row = 0; l_row < lp_form->groupsListWidget->count(); ++l_row) {
            const QListWidgetItem* const lp_row = lp_form->groupsListWidget->item(l_row);
            if (lp_row->checkState() == Qt::Checked)
                l_ticked.append(lp_row->text());
        }
        // Rows are gathered in list order, so friends must stand before work; family is listed too
        // but must be unticked.
        QCOMPARE(l_ticked, QStringList({"friends", "work"}));
    }

    void RootUnsharedWhileEditingIsLeftAlone()
    {
        const ItemPtr l_root = mp_manager->AddSharedFolder(QStringLiteral("/gone"));
        QPointer<AddSharedFolderDialog> lp_dialog = new AddSharedFolderDialog(l_root, nullptr);
        l_root.Remove();

        // The dialog was built for a root that has since been removed. Accepting must close it
        // without sharing /gone again.
        lp_dialog->accept();
        ProcessDeletions();

        QVERIFY(lp_dialog.isNull());
        QVERIFY(d["shared_folder"]->HasItem(Value("/gone")).IsNull());
    }

    void RescanReportAppendsPlainLines()
    {
        QPointer<SharedFilesRescannedDialog> lp_dialog = new SharedFilesRescannedDialog(nullptr);
        lp_dialog->Append(QStringLiteral("Files added: 3"));
        // The tags must come out as typed: a report line can hold a folder's name, which must not
        // be read as markup.
        lp_dialog->Append(QStringLiteral("<b>Files removed</b>: 1"));

        QCOMPARE(lp_dialog->Form()->plainTextEdit->toPlainText(),
                 QStringLiteral("Files added: 3\n<b>Files removed</b>: 1"));
        // Closing is enough to delete this dialog; nothing else here does.
        lp_dialog->close();
        ProcessDeletions();
        QVERIFY(lp_dialog.isNull());
    }

    // The chooser answered by a prompt script, as the real binary's tests answer it.
    void ScriptedFolderBecomesTheFirstNumberedRoot()
    {
        QTemporaryDir l_scratch;
        const QString l_scriptPath = l_scratch.filePath(QStringLiteral("prompts"));
        QFile l_script(l_scriptPath);
        QVERIFY(l_script.open(QIODevice::WriteOnly));
        // The part before the first colon names the kind of prompt, the rest is the path to answer
        // with.
        l_script.write("directory:/home/me/Music\n");
        // Closing writes out the buffered line, which must be on disk before the script is read.
        l_script.close();
        QVERIFY(UserPrompt::UseScriptFile(l_scriptPath));
        QPointer<AddSharedFolderDialog> lp_dialog = new AddSharedFolderDialog(ItemPtr(), nullptr);

        lp_dialog->Form()->selectFolderButton->click();
        // The user list stays ticked when everyone goes, which gives the access checked at the
        // end.
        lp_dialog->Form()->everyoneCheckBox->setChecked(false);
        lp_dialog->accept();
        ProcessDeletions();
        // The script's file goes with l_scratch at the end of this test, and init() makes no call
        // to forget a script, so it is dropped here.
        UserPrompt::ForgetScript();

        QVERIFY(lp_dialog.isNull());
        const ItemPtr l_root = d["shared_folder"]->HasItem(Value("/home/me/Music"));
        QVERIFY(l_root.IsNotNull());
        // The id is the counter in brackets and then the last part of the path: 1 from init() and
        // Music from /home/me/Music.
        QCOMPARE(l_root["shared_folder_id"].AsString(), QStringLiteral("[1]Music"));
        const Access l_access = AccessOf(l_root);
        QVERIFY(!l_access.m_public);
        QVERIFY(l_access.m_userList);
    }

    void UserInputWaitsForTheRescan_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("key press") << false;
        QTest::newRow("close of the window") << true;
    }

    // While a rescan waits, what the user does waits with it; it arrives once the report is out.
    void UserInputWaitsForTheRescan()
    {
        QFETCH(bool, close);
        QTemporaryDir l_tree;
        QFile l_file(l_tree.filePath("a.txt"));
        QVERIFY(l_file.open(QIODevice::WriteOnly));
        l_file.close();
        d["shared_folder"]->NewItem(Value(l_tree.path()));
        QLineEdit l_edit;
        l_edit.show();
        // The native window is made when the edit is shown; before that windowHandle() would be
        // null.
        QVERIFY(QTest::qWaitForWindowExposed(&l_edit));
        QWindow* const lp_window = l_edit.windowHandle();
        bool l_rescanning = false;
        bool l_queued = false;
        QList<bool> l_arrivedWhileRescanning;
        // Stores whether the rescan was still running when the event arrived, so a true in the
        // list means it came too early.
        EventRecorder l_recorder(close ? QEvent::Close : QEvent::KeyPress,
                                 [&] { l_arrivedWhileRescanning.append(l_rescanning); });
        qApp->installEventFilter(&l_recorder);
        // Takes the filter off on every way out, including the return made by a failed QVERIFY.
        const auto l_remove = qScopeGuard([&] { qApp->removeEventFilter(&l_recorder); });
        // The signal marks the end of the rescan. With l_recorder as context the connection ends
        // with this test; the manager lives on, and the lambda refers to locals.
        connect(mp_manager, &SharedFoldersManager::SharedFilesRescanned, &l_recorder, [&] { l_rescanning = false; });
        QTimer l_ticker;
        // A zero timer fires only from a running event loop, so this gets its turn during the
        // rescan if RescanShares() runs one while it waits. l_queued limits it to a single event.
        connect(&l_ticker, &QTimer::timeout, [&] {
            if (!l_rescanning || l_queued)
                return;
            l_queued = true;
            // Asynchronous delivery leaves the event in the window system's queue. Sent straight
            // to the window, it would arrive at once and the waiting would not be tested.
            if (close)
                QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(lp_window);
            else
                QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                    lp_window, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        });

        l_ticker.start(0);
        // Set before the call, because RescanShares() is expected to return only after the signal
        // has cleared it.
        l_rescanning = true;
        mp_manager->RescanShares();
        l_ticker.stop();

        // Without this check a rescan that never ran an event loop would pass the next ones with
        // no event sent at all.
        QVERIFY(l_queued);
        QVERIFY(!l_rescanning);
        // The rescan is over, but no event loop that accepts user input has run since, so the
        // event must still be queued and a close must not have hidden the edit.
        QVERIFY(l_arrivedWhileRescanning.isEmpty());
        QVERIFY(l_edit.isVisible());
        // QTRY_VERIFY runs the event loop until the event arrives or the wait times out. Each
        // recorded arrival must then be later than the end of the rescan.
        QTRY_VERIFY(!l_arrivedWhileRescanning.isEmpty());
        QVERIFY(!l_arrivedWhileRescanning.contains(true));
    }

    // Every line of the report is in view at once: the two counts, and a missing folder's long line.
    void RescanReportShowsBothLines_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("the counts") << QStringList{"12345 files added.", "678 files removed."};
        QTest::newRow("a missing folder") << QStringList{
            "0 files added.", "2 files removed.",
            "/home/someone/a rather long folder name/and another one/Drive is missing: its files are not shared "
            "until it is back and you rescan."};
    }

    void RescanReportShowsBothLines()
    {
        QFETCH(QStringList, lines);
        QPointer<SharedFilesRescannedDialog> lp_dialog = new SharedFilesRescannedDialog(nullptr);
        for (const QString& l_line : lines)
            lp_dialog->Append(l_line);
        // The text is laid out for its final width only once the dialog is shown, and the scroll
        // range and sizes below depend on that.
        lp_dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(lp_dialog));

        QPlainTextEdit* const lp_text = lp_dialog->Form()->plainTextEdit;
        // Nothing to scroll: both lines are in view at once.
        QCOMPARE(lp_text->verticalScrollBar()->maximum(), 0);
        // An empty scroll range does not by itself prove there is room, so the height is also
        // measured against two lines of the view's own font.
        QVERIFY(lp_text->viewport()->height() >= 2 * lp_text->fontMetrics().lineSpacing());
        QCOMPARE(lp_dialog->objectName(), QStringLiteral("SharedFilesRescannedDialog"));
        QVERIFY(lp_dialog->width() >= 337);
        // This dialog is neither accepted nor closed, so it has to be deleted by hand.
        delete lp_dialog;
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestSharedFolderDialogs)
#include "tst_SharedFolderDialogs.moc"
