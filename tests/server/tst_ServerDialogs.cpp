/*
 * Drives the dialogs the way a user would, by typing and clicking, and checks their form, what
 * reaches the test server and whether they stay open. Prompts go to a recorder in m_boxes, so no
 * test stops at a message box and each can compare what the user was told. Gift tests log in first
 * where a gift should go out, click, run pending deletions to see whether the dialog closed, and
 * then collect the gift frames behind a keep-alive.
 */
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <memory>

#include "server/AdminMessageDialog.h"
#include "server/ChangeUsernamePasswordDialog.h"
#include "server/GiftPrivilegesDialog.h"
#include "server/Server.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "toolkit/UserPrompt.h"

using namespace ServerBytes;

namespace {

// A dialog with WA_DeleteOnClose is deleted through a posted event, which would otherwise wait for
// the event loop. Sending those events here, for all receivers, lets a test see right after a
// click whether the dialog has gone.
void ProcessDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}

// The gift, administrator-message and account dialogs against a loopback server.
class TestServerDialogs final : public QObject, private ServerFixture::Servers
{
    Q_OBJECT

private:
    // Prompts raised during the current test, each as "title: text"; init() empties it.
    QStringList m_boxes;

    // The gift frames the server has received once a keep-alive sent after them arrived.
    QList<TestServer::Frame> GiftFramesSoFar()
    {
        // The keep-alive, code 32, follows any gift on the same connection, so a gift missing when
        // it arrives was not sent. Call this once per test and while logged in: nothing is cleared
        // here, so a second call would be satisfied by the first keep-alive.
        mp_server->EveryFiveMinutes();
        if (!QTest::qWaitFor([this] { return !mp_testServer->FramesWithCode(32).isEmpty(); },
                             TestSupport::kSlowMachineWaitMs))
            return {};
        return mp_testServer->FramesWithCode(123);
    }

private slots:
    void init()
    {
        QVERIFY(StartServers());
        m_boxes.clear();
        // Takes the place of the real prompt and answers at once with a default Answer, so that a
        // click leading to a prompt returns to the test.
        UserPrompt::SetAnswerer([this](const UserPrompt::Request& i_request) {
            m_boxes << i_request.m_title + ": " + i_request.m_text;
            return UserPrompt::Answer();
        });
    }

    void cleanup()
    {
        // The recorder holds a pointer to this object, so it is taken out again after each test.
        UserPrompt::SetAnswerer(UserPrompt::Answerer());
        StopServers();
    }

    void GiftFormAndTitle()
    {
        // This dialog lives on the stack although it deletes itself on close, so it must not be
        // closed in this test.
        GiftPrivilegesDialog l_dialog(QStringLiteral("bob"), nullptr);

        QCOMPARE(l_dialog.objectName(), QStringLiteral("GiftPrivilegesDialog"));
        QCOMPARE(l_dialog.size(), QSize(257, 94));
        QCOMPARE(l_dialog.windowTitle(), QStringLiteral("Gift Privileges to bob"));
        QVERIFY(l_dialog.testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(l_dialog.giftButton->text(), QStringLiteral("Gift"));
        QCOMPARE(l_dialog.label->text(), QStringLiteral("Number of days to gift"));
        QVERIFY(l_dialog.daysEdit->maximumWidth() <= 60);
    }

    void GiftDaysTakeFourDigitsAtMost()
    {
        GiftPrivilegesDialog l_dialog(QStringLiteral("bob"), nullptr);
        // Typed key by key, so each character is judged on its own: the a is refused, 3 and 4 fill
        // the field, and 5 would be a fifth digit.
        QTest::keyClicks(l_dialog.daysEdit, QStringLiteral("12a345"));
        QCOMPARE(l_dialog.daysEdit->text(), QStringLiteral("1234"));
    }

    void GiftSendsTheDaysAndCloses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint32>("days");

        QTest::newRow("one") << "1" << 1;
        QTest::newRow("most") << "9999" << 9999;
    }

    void GiftSendsTheDaysAndCloses()
    {
        QFETCH(QString, typed);
        QFETCH(qint32, days);
        QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
        // On the heap because closing deletes it; the QPointer turns null when that happens, which
        // is how the test tells a closed dialog from an open one.
        QPointer<GiftPrivilegesDialog> lp_dialog = new GiftPrivilegesDialog(QStringLiteral("bob"), nullptr);
        lp_dialog->show();

        QTest::keyClicks(lp_dialog->daysEdit, typed);
        lp_dialog->giftButton->click();
        ProcessDeletions();

        QVERIFY(lp_dialog.isNull());
        const QList<TestServer::Frame> l_gifts = GiftFramesSoFar();
        QCOMPARE(l_gifts.size(), 1);
        QCOMPARE(l_gifts.first().payload, String("bob") + Int32(days));
        QVERIFY(m_boxes.isEmpty());
    }

    void NoDaysSendNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << "";
        // Four zeros are accepted as typing but amount to no days, so they must be treated like an
        // empty field.
        QTest::newRow("zero") << "0000";
    }

    void NoDaysSendNothing()
    {
        QFETCH(QString, typed);
        QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
        QPointer<GiftPrivilegesDialog> lp_dialog = new GiftPrivilegesDialog(QStringLiteral("bob"), nullptr);
        lp_dialog->show();

        QTest::keyClicks(lp_dialog->daysEdit, typed);
        lp_dialog->giftButton->click();
        ProcessDeletions();

        QVERIFY(!lp_dialog.isNull());
        QVERIFY(lp_dialog->isVisible());
        QVERIFY(GiftFramesSoFar().isEmpty());
        QVERIFY(m_boxes.isEmpty());
        // The dialog has no parent and did not close, so nothing else would delete it.
        delete lp_dialog;
    }

    // The server connection drops the request while logged out: the dialog must not close as if
    // the gift had gone out.
    void GiftWhileLoggedOutSaysSoAndStaysOpen()
    {
        // init() only starts the servers, so the client is still logged out at this point.
        QPointer<GiftPrivilegesDialog> lp_dialog = new GiftPrivilegesDialog(QStringLiteral("bob"), nullptr);
        lp_dialog->show();

        QTest::keyClicks(lp_dialog->daysEdit, QStringLiteral("30"));
        lp_dialog->giftButton->click();
        ProcessDeletions();

        QVERIFY(!lp_dialog.isNull());
        QVERIFY(lp_dialog->isVisible());
        QCOMPARE(m_boxes, QStringList({"Not Logged In: Privileges can only be gifted while logged in."}));

        // Once logged in, the same dialog sends the gift.
        QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
        lp_dialog->giftButton->click();
        ProcessDeletions();
        QVERIFY(lp_dialog.isNull());
        const QList<TestServer::Frame> l_gifts = GiftFramesSoFar();
        // Exactly one gift: the attempt made while logged out was dropped, not kept back and sent
        // after the login.
        QCOMPARE(l_gifts.size(), 1);
        QCOMPARE(l_gifts.first().payload, String("bob") + Int32(30));
    }

    void AdminMessageForm()
    {
        // The clock is read before and after the dialog takes its own time. If the dialog is built
        // as 3:05:59 turns into 3:06:00, its text matches one of the two readings.
        const QDateTime l_before = QDateTime::currentDateTime();
        AdminMessageDialog l_dialog(QStringLiteral("<b>maintenance</b>"), nullptr);

        QCOMPARE(l_dialog.objectName(), QStringLiteral("AdminMessageDialog"));
        QCOMPARE(l_dialog.size(), QSize(337, 166));
        QCOMPARE(l_dialog.windowTitle(), QStringLiteral("QuillfenQt Admin Message"));
        QVERIFY(l_dialog.testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(l_dialog.label->text(), QStringLiteral("Sent"));
        QVERIFY(l_dialog.timeEdit->isReadOnly());
        QCOMPARE(l_dialog.timeEdit->alignment() & (Qt::AlignRight | Qt::AlignVCenter),
                 Qt::AlignRight | Qt::AlignVCenter);
        QVERIFY(l_dialog.timeEdit->maximumWidth() <= 150);
        QVERIFY(l_dialog.textEdit->isReadOnly());
        QCOMPARE(l_dialog.textEdit->focusPolicy(), Qt::NoFocus);
        // The tags come back as typed, which shows that the server's text is displayed as plain
        // text and not as markup.
        QCOMPARE(l_dialog.textEdit->toPlainText(), QStringLiteral("<b>maintenance</b>"));
        // The time it arrived, to the second (the minute may have turned in between).
        const QString l_time = l_dialog.timeEdit->text();
        const QDateTime l_after = QDateTime::currentDateTime();
        const QString l_format = QStringLiteral("MMM d h:mm:ss ap");
        QVERIFY2(l_time == QLocale::c().toString(l_before, l_format) ||
                     l_time == QLocale::c().toString(l_after, l_format),
                 qPrintable(l_time));
    }

    void AccountPasswordIsHidden()
    {
        ServerFixture::SetCredentials("alice", "secret");
        ChangeUsernamePasswordDialog l_dialog(false, nullptr);

        QCOMPARE(l_dialog.passwordEdit->echoMode(), QLineEdit::Password);
        QCOMPARE(l_dialog.passwordEdit->text(), QStringLiteral("secret"));
        QCOMPARE(l_dialog.usernameEdit->echoMode(), QLineEdit::Normal);
        QCOMPARE(l_dialog.size(), QSize(312, 120));
    }

    // OK with a field left empty keeps the dialog open and says what is missing.
    void MissingAccountFieldIsNamed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("told");
        QTest::newRow("no name") << ""
                                 << "secret"
                                 << "Enter a user name to log in.";
        // A name of blanks alone counts as missing, just like an empty one.
        QTest::newRow("blank name") << "   "
                                    << "secret"
                                    << "Enter a user name to log in.";
        QTest::newRow("no password") << "alice"
                                     << ""
                                     << "Enter a password to log in.";
        QTest::newRow("neither") << ""
                                 << ""
                                 << "Enter a user name and a password to log in.";
    }

    void MissingAccountFieldIsNamed()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, told);
        ServerFixture::SetCredentials("", "");
        ChangeUsernamePasswordDialog l_dialog(true, nullptr);
        l_dialog.show();
        // isVisible() on a child is true only while its window is shown, so the check of
        // missingLabel needs the dialog on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&l_dialog));
        l_dialog.usernameEdit->setText(name);
        l_dialog.passwordEdit->setText(password);
        l_dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
        QVERIFY(l_dialog.isVisible());
        QVERIFY(l_dialog.missingLabel->isVisible());
        QCOMPARE(l_dialog.missingLabel->text(), told);
        // The refused OK must not have stored anything, not even the name when only the password
        // was missing.
        QCOMPARE(Settings::Read(SettingKey::Username), QString());
    }
};

// Widgets need a QApplication, so this test cannot use the guiless main of its neighbours.
QTEST_MAIN(TestServerDialogs)
#include "tst_ServerDialogs.moc"
