/*
 * Starts one real MainWindow and checks the state of its Options page and the dialogs opened from
 * its tool bar. The window is built in initTestCase() and shared by the test functions, so what
 * one of them changes is still there for the next unless it is put back. Trigger() replaces a
 * click on the tool bar by emitting the bar's signal, and Ui() reaches the widgets by name.
 * Warnings are collected from before the window exists, so that the tray test can search them.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include "server/ChangeListeningPortDialog.h"
#include "server/ChangeUsernamePasswordDialog.h"
#include "shell/MainWindow.h"
#include "tests/support/TestSupport.h"
#include "tests/shell/ShellWidgets.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/TabWidget.h"
#include "toolkit/UserPrompt.h"

namespace {

// Never cleared between tests, so it still holds the warnings from start-up when a later test
// looks.
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;

void KeepWarnings(QtMsgType i_type, const QMessageLogContext& i_context, const QString& i_message)
{
    if (i_type == QtWarningMsg)
        g_warnings << i_message;
    // Passing each message on keeps it visible to the handler that was installed before, so
    // collecting warnings hides nothing from the test log.
    g_previousHandler(i_type, i_context, i_message);
}

}

// Options and dialogs of the main window around one run: the tray entry, the code-page list, the
// obfuscated-port text and the dialogs that the tool bar opens.
class TestMainWindowOptions final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    MainWindow* mp_window = nullptr;

    ShellWidgets Ui() { return ShellWidgets(*mp_window); }
    void Trigger(const char* ip_action) { emit actionBar->ActionTriggered(Ui().tabControl, ip_action); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before the window is built, so that anything that looks up HOME from then on gets
        // the temporary directory.
        qputenv("HOME", m_home.path().toUtf8());
        UserPrompt::SetAnswerer([](const UserPrompt::Request&) { return UserPrompt::Answer(); });
        // Installed ahead of the constructor and Init(), so that warnings raised during either are
        // kept too.
        g_previousHandler = qInstallMessageHandler(KeepWarnings);
        mp_window = new MainWindow;
        mp_window->show();
        mp_window->Init();
    }

    // The Login page's name field and the File Sharing page's folder list take the keyboard when
    // their page is brought up.
    void PagesHandTheirFieldTheFocus()
    {
        QCOMPARE(Ui().usernameEdit->property("get_focus").toInt(), 1);
        QCOMPARE(Ui().sharedFoldersList->property("get_focus").toInt(), 1);
    }

    // "minimize_to_tray" is "yes" by default, so start-up shows the tray entry.
    void TrayEntryIsShownWithItsIcon()
    {
        QVERIFY(Settings::IsYes(SettingKey::MinimizeToTray));
        QVERIFY(mp_window->TrayIcon()->isVisible());
        QVERIFY(!mp_window->TrayIcon()->icon().isNull());
        // The first click clears the box and the second ticks it again, which also restores the
        // state that the following tests share.
        Ui().minimizeToTrayCheckBox->click();
        QVERIFY(!mp_window->TrayIcon()->isVisible());
        Ui().minimizeToTrayCheckBox->click();
        QVERIFY(mp_window->TrayIcon()->isVisible());
        // Covers start-up as well as the two clicks, because the list goes back to before the
        // window was built. Qt gives this warning when a tray entry is shown without an icon.
        QCOMPARE(g_warnings.filter("No Icon set"), QStringList());
    }

    // Where the tray works, the box says what it does there.
    void TrayBoxSaysWhatItDoesHere()
    {
#ifndef Q_OS_WIN
        QCOMPARE(Ui().minimizeToTrayCheckBox->text(), QString("Show an icon in the system tray"));
        QVERIFY(!Ui().minimizeToTrayCheckBox->toolTip().isEmpty());
#endif
    }

    void CodePageListNamesEachCodecOnce()
    {
        QComboBox* const lp_box = Ui().codePageBox;
        QStringList l_names;
        for (int l_index = 0; l_index < lp_box->count(); ++l_index)
            l_names << lp_box->itemText(l_index);
        // value(0) gives an empty string for an empty list, so the comparison fails normally where
        // at(0) would assert.
        QCOMPARE(l_names.value(0), QString("[None]"));
        QCOMPARE(l_names.count("UTF-8"), 1);
        QCOMPARE(QSet<QString>(l_names.cbegin(), l_names.cend()).size(), l_names.size());
        // Every name the codecs know is still offered, in the codecs' order.
        QStringList l_expected{"[None]"};
        // The codecs may report a name more than once. Only its first appearance is kept, and that
        // fixes the order the box must follow.
        for (const QByteArray& l_name : QTextCodec::availableCodecs())
            if (!l_expected.contains(QString::fromLatin1(l_name)))
                l_expected << QString::fromLatin1(l_name);
        QCOMPARE(l_names, l_expected);
    }

    // The text changes after the form was fitted to its placeholder: it must not be clipped.
    void ObfuscatedPortTextIsNotClipped()
    {
        // Both tab levels are switched so that the label is really on screen; Qt puts off laying
        // out pages that are hidden.
        Ui().tabControl->setCurrentWidget(Ui().optionsTab);
        Ui().optionsTabControl->setCurrentWidget(Ui().loginOptionsTab);
        QLabel* const lp_label = Ui().obfuscatedPortLabel;
        // The text shows the port plus one: 3000 must appear as 3001 and 65000 as 65001. The
        // second round makes the text longer after the label was fitted to the first.
        for (const int l_port : {3000, 65000}) {
            Settings::Write(SettingKey::NewListeningPort, Value(l_port));
            QVERIFY(lp_label->text().startsWith(QString("Obfuscated port is %1,").arg(l_port + 1)));
            QWidget* const lp_box = lp_label->parentWidget();
            QVERIFY2(lp_box->width() >= lp_box->sizeHint().width(),
                     qPrintable(QString("%1 < %2").arg(lp_box->width()).arg(lp_box->sizeHint().width())));
            // The label is resized by its layout, which may run only when events are processed, so
            // this check waits, unlike the one on the box.
            QTRY_VERIFY2_WITH_TIMEOUT(
                lp_label->width() >= lp_label->sizeHint().width(),
                qPrintable(QString("%1 < %2").arg(lp_label->width()).arg(lp_label->sizeHint().width())),
                TestSupport::kSlowMachineWaitMs);
            QVERIFY(lp_label->height() >= lp_label->sizeHint().height());
        }
        // The settings are shared with the tests that follow, so the port written here is removed.
        Settings::Clear(SettingKey::NewListeningPort);
    }

    void ClosedDialogsAreDeleted_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("byCancel");
        QTest::newRow("account, Cancel") << "set_user_pass" << true;
        QTest::newRow("account, closed") << "set_user_pass" << false;
        QTest::newRow("port, Cancel") << "set_listening_port" << true;
        QTest::newRow("port, closed") << "set_listening_port" << false;
    }

    void ClosedDialogsAreDeleted()
    {
        QFETCH(QString, action);
        QFETCH(bool, byCancel);
        // Dialogs that already belong to the window are noted first, so that only newly opened
        // ones are counted below.
        const QList<QDialog*> l_before = mp_window->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly);
        for (int l_round = 0; l_round < 3; ++l_round) {
            Trigger(action.toLatin1().constData());
            QList<QDialog*> l_opened = mp_window->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly);
            for (QDialog* lp_earlier : l_before)
                l_opened.removeAll(lp_earlier);
            QCOMPARE(l_opened.size(), 1);
            QPointer<QDialog> lp_dialog = l_opened.first();
            // The dialog is still open after Trigger() has returned, so opening it must not block
            // until the user answers.
            QVERIFY(lp_dialog->isVisible());
            QVERIFY(qobject_cast<ChangeUsernamePasswordDialog*>(lp_dialog) ||
                    qobject_cast<ChangeListeningPortDialog*>(lp_dialog));
            if (byCancel)
                lp_dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
            else
                lp_dialog->close();
            // Deferred deletions are carried out only on return to an event loop or when asked for
            // by type, as here. The QPointer turns null once the dialog is really gone.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(lp_dialog.isNull());
        }
    }

    void cleanupTestCase()
    {
        // The window goes first, so that warnings from its destruction still pass through
        // KeepWarnings().
        delete mp_window;
        mp_window = nullptr;
        qInstallMessageHandler(g_previousHandler);
        UserPrompt::SetAnswerer(nullptr);
    }
};

QTEST_MAIN(TestMainWindowOptions)
#include "tst_MainWindowOptions.moc"
