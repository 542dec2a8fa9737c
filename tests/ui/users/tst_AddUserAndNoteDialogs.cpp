/*
 * Drives AddUserDialog and UserNoteDialog through their widgets and checks the status line, the
 * note text and the links left in the store. One test server and one fixture serve all tests;
 * whoever needs a connection calls LogIn, which returns at once if there is one already. The
 * server's answers are played by emitting gp_server's signals, so the dialog has reacted by the
 * next line. Users stay in the store from test to test, and init removes only what is attached to
 * them.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/users/UsersFixture.h"
#include "ui/users/AddUserDialog.h"
#include "ui/users/UserNoteDialog.h"
#include "ui_AddUserDialog.h"
#include "ui_UserNoteDialog.h"

// Adding a user typed by name once the server knows him, and the note kept on a user.
class TestAddUserAndNoteDialogs final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> mp_testServer;
    std::unique_ptr<UsersFixture> mp_fixture;

    static ItemPtr User(const QString& i_name) { return d["user"]->GetItem(Value(i_name)); }

    bool LogIn()
    {
        if (gp_server->IsConnected())
            return true;
        mp_testServer->AcceptLogins();
        QSignalSpy l_connected(gp_server, &Server::Connected);
        gp_server->Connect();
        // wait() returns false if the signal came before the wait began, for instance inside
        // Connect, so the spy's count is looked at as well.
        return l_connected.wait(TestSupport::kSlowMachineWaitMs) || l_connected.count() > 0;
    }

    static void Click(AddUserDialog& i_dialog, const QString& i_name)
    {
        i_dialog.Form().userNameEdit->setText(i_name);
        i_dialog.Form().addFriendButton->click();
    }

    static QString Status(AddUserDialog& i_dialog) { return i_dialog.Form().statusEdit->text(); }

private slots:
    void initTestCase()
    {
        mp_testServer = std::make_unique<TestServer>();
        QVERIFY(mp_testServer->Listen());
        // Set before the fixture makes the Server, so that the test server's address is in place
        // whenever it is read.
        qputenv("QUILLFEN_SERVER", mp_testServer->Address().toUtf8());
        mp_fixture = std::make_unique<UsersFixture>();
        Settings::Write(SettingKey::Username, Value("me"));
        Settings::Write(SettingKey::Password, Value("secret"));
        Settings::Write("availability_status", Value("available"));
    }

    void cleanupTestCase()
    {
        // The client side goes first, while the server it is connected to still exists.
        mp_fixture.reset();
        mp_testServer.reset();
    }

    void init()
    {
        for (const char* lp_type : {"in_user_list", "user_note", "user_note_dialog"})
            g(lp_type).Remove();
    }

    // Has to stay the first test: Qt Test runs the slots in the order they are declared, and the
    // refusal for being offline can only be seen before any test has logged in. The blank name is
    // tried while offline too, which shows that the name is checked before the connection.
    void RefusalsBeforeAsking()
    {
        AddUserDialog l_dialog(nullptr);
        Click(l_dialog, "   ");
        QCOMPARE(Status(l_dialog), QString("User name must not be empty."));
        Click(l_dialog, "olga");
        QCOMPARE(Status(l_dialog), QString("Must be online to add a user to your list."));
        QVERIFY(LogIn());
        User("olga").NewItem("in_user_list");
        // The blanks around the name are cut before the lookup, otherwise " olga " would count as
        // a different user.
        Click(l_dialog, " olga ");
        QCOMPARE(Status(l_dialog), QString("User already in list."));
        QVERIFY(!l_dialog.IsWaiting());
    }

    // The status line reads as a line of text in the dialog's colours, not as a field to type in.
    void StatusLineIsNoInputField()
    {
        AddUserDialog l_dialog(nullptr);
        l_dialog.show();
        QLineEdit* lp_status = l_dialog.Form().statusEdit;
        QVERIFY(!lp_status->hasFrame());
        QVERIFY(lp_status->isReadOnly());
        QCOMPARE(lp_status->focusPolicy(), Qt::NoFocus);
        // Enabled, so that its words are not greyed like those of a field that is switched off.
        QVERIFY(lp_status->isEnabled());
        // Takes the colour that is really painted, two pixels from the left edge at half height,
        // since the palette alone does not tell what the style draws.
        const QImage l_picture = l_dialog.grab(lp_status->geometry()).toImage();
        QCOMPARE(QColor(l_picture.pixel(2, l_picture.height() / 2)), l_dialog.palette().color(QPalette::Window));
        // If both colours were the same, a field painted like an input would pass the check above
        // too.
        QVERIFY(l_dialog.palette().color(QPalette::Window) != l_dialog.palette().color(QPalette::Base));
    }

    void AddsOnTheAnswerForItsOwnName()
    {
        QVERIFY(LogIn());
        AddUserDialog l_dialog(nullptr);
        Click(l_dialog, " pete ");
        QCOMPARE(Status(l_dialog), QString("Adding user..."));
        QVERIFY(!l_dialog.Form().addFriendButton->isEnabled());
        // The signal reaches whoever listens, whatever name it carries, so the dialog must compare
        // the name with the one it asked for. An answer for another user neither ends the wait nor
        // adds that user.
        emit gp_server->AddUserResponse("someone else", true);
        QVERIFY(l_dialog.IsWaiting());
        QVERIFY(!User("someone else").IsConnected("in_user_list"));
        emit gp_server->AddUserResponse("pete", true);
        QVERIFY(!l_dialog.IsWaiting());
        QCOMPARE(Status(l_dialog), QString("User added to list."));
        QVERIFY(User("pete").IsConnected("in_user_list"));
        // The name is still in the field, and the user has been in the list since the answer, so
        // this click is refused without a new question to the server.
        l_dialog.Form().addFriendButton->click();
        QCOMPARE(Status(l_dialog), QString("User already in list."));
    }

    void UnknownName()
    {
        QVERIFY(LogIn());
        AddUserDialog l_dialog(nullptr);
        Click(l_dialog, "quinn");
        emit gp_server->AddUserResponse("quinn", false);
        QCOMPARE(Status(l_dialog), QString("User name does not exist."));
        QVERIFY(!User("quinn").IsConnected("in_user_list"));
        QVERIFY(l_dialog.Form().addFriendButton->isEnabled());
    }

    // The answer can never come once the connection is gone: the dialog is ready again.
    void ALostConnectionEndsTheWait()
    {
        QVERIFY(LogIn());
        AddUserDialog l_dialog(nullptr);
        Click(l_dialog, "rita");
        QVERIFY(l_dialog.IsWaiting());
        emit gp_server->Disconnected();
        QVERIFY(!l_dialog.IsWaiting());
        QVERIFY(l_dialog.Form().addFriendButton->isEnabled());
        QVERIFY(!l_dialog.Form().userNameEdit->isReadOnly());
    }

    // A second GetDialog for the same user returns the open window and does not load the note
    // again, so typed text survives. Deleting the window drops its link in the store and saves
    // nothing.
    void OneNoteWindowPerUser()
    {
        UserNoteDialog* lp_dialog = UserNoteDialog::GetDialog("sam");
        lp_dialog->Form().noteEdit->setPlainText("unsaved");
        QCOMPARE(UserNoteDialog::GetDialog("sam"), lp_dialog);
        QCOMPARE(lp_dialog->Form().noteEdit->toPlainText(), QString("unsaved"));
        QCOMPARE(lp_dialog->windowTitle(), QString("sam"));
        delete lp_dialog;
        QVERIFY(User("sam")["user_note_dialog"].IsNull());
        QVERIFY(!User("sam").IsConnected("user_note"));
    }

    void NoteSaved_data()
    {
        // clang-format off
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("trimmed, inner line breaks kept") << "\n  first\nsecond  \n\n" << "first\nsecond";
        QTest::newRow("markup stays as typed") << "<b>bold</b> &amp;" << "<b>bold</b> &amp;";
        QTest::newRow("blank removes the note") << "  \n " << "";
        // clang-format on
    }

    void NoteSaved()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        // An older note is there first, so the rows check that it is replaced, and the blank row
        // that it is taken away rather than merely not written.
        User("tom") += d["user_note"]->GetItem(Value("old"));
        UserNoteDialog* lp_dialog = UserNoteDialog::GetDialog("tom");
        lp_dialog->Form().noteEdit->setPlainText(typed);
        lp_dialog->Form().saveButton->click();
        // The window goes by a deferred delete, which needs an event loop to be handled. None runs
        // here, so the event is sent by hand before the link to the dialog is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(User("tom")["user_note"].AsString(), stored);
        QVERIFY(User("tom")["user_note_dialog"].IsNull());
    }

    // A note that looks like markup is shown as the text it is, so saving it keeps it.
    void AStoredMarkupNoteIsShownAsText()
    {
        User("uma") += d["user_note"]->GetItem(Value("<i>quiet</i>"));
        UserNoteDialog* lp_dialog = UserNoteDialog::GetDialog("uma");
        // Read as markup, the edit would hold just "quiet", and the save below would store the
        // note without its tags.
        QCOMPARE(lp_dialog->Form().noteEdit->toPlainText(), QString("<i>quiet</i>"));
        lp_dialog->Form().saveButton->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(User("uma")["user_note"].AsString(), QString("<i>quiet</i>"));
    }

    void ClearWithoutSaveKeepsTheNote()
    {
        User("val") += d["user_note"]->GetItem(Value("kept"));
        UserNoteDialog* lp_dialog = UserNoteDialog::GetDialog("val");
        // Clearing empties the edit field alone; the stored note changes on Save, and closing the
        // window is no save.
        lp_dialog->Form().clearButton->click();
        lp_dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(User("val")["user_note"].AsString(), QString("kept"));
    }
};

QTEST_MAIN(TestAddUserAndNoteDialogs)
#include "tst_AddUserAndNoteDialogs.moc"
