#pragma once

#include "server/Server.h"
#include "shell/MainWindow.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/shell/ShellWidgets.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/UserPrompt.h"

#include <QDialog>
#include <QList>
#include <QQueue>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// The main window driven through its real wiring (the tool bar's broadcast, the form's buttons and a
// loopback server), with every question it asks the user recorded and answered from a queue. A test
// class inherits it after QObject and calls StartMainWindow() from initTestCase(), ClearPrompts()
// from init(), CloseNewDialogs() from cleanup() and StopMainWindow() from cleanupTestCase().
class MainWindowFixture
{
protected:
    static constexpr char kClosedServer[] = "127.0.0.1:1";

    struct Prompt
    {
        UserPrompt::Kind m_kind = UserPrompt::Kind::Information;
        QWidget* mp_parent = nullptr;
        QString m_title;
        QString m_text;
        QString m_start;
        QString m_filter;
        QString m_captionShown;  // the login action's caption while the prompt was up
        bool m_parentVisible = false;
    };

    QTemporaryDir m_home;
    TestServer m_server;
    MainWindow* mp_window = nullptr;
    QList<Prompt> m_prompts;
    QQueue<UserPrompt::Answer> m_answers;
    QList<QDialog*> m_dialogsAtStart;

    ShellWidgets Ui() { return ShellWidgets(*mp_window); }

    QString Caption() { return actionBar->WidgetActionText(Ui().loginOptionsTab, "connect_disconnect"); }

    // The main window acts on the action name whichever widget shows it.
    void Trigger(const char* i_action) { emit actionBar->ActionTriggered(Ui().tabControl, i_action); }

    void UseServer(const QString& i_address) { qputenv("QUILLFEN_SERVER", i_address.toUtf8()); }

    bool LogIn()
    {
        UseServer(m_server.Address());
        m_server.AcceptLogins();
        if (!gp_server->IsConnected())
            Trigger("connect_disconnect");
        return QTest::qWaitFor([] { return gp_server->IsConnected(); }, TestSupport::kSlowMachineWaitMs);
    }

    bool LogOut()
    {
        if (gp_server->IsConnected())
            Trigger("connect_disconnect");
        // An attempt left hanging by a failed check is ended from the server's side.
        return QTest::qWaitFor(
            [this] {
                if (gp_server->State() == Server::StateConnecting)
                    m_server.DropConnection();
                return gp_server->State() == Server::StateDisconnected;
            },
            TestSupport::kSlowMachineWaitMs);
    }

    bool HasFrame(quint32 i_code, int i_connection) const
    {
        const QList<TestServer::Frame> l_frames = m_server.FramesWithCode(i_code);
        return std::any_of(l_frames.cbegin(), l_frames.cend(), [i_connection](const TestServer::Frame& i_frame) {
            return i_frame.connection == i_connection;
        });
    }

    template <typename T>
    QList<T*> Opened()
    {
        return mp_window->findChildren<T*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // A window whose first-run account dialog was cancelled, then given Alice's account, not logged in.
    void StartMainWindow()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("QUILLFEN_WEB_HOST", "127.0.0.1:9");
        QVERIFY(m_server.Listen());
        UseServer(kClosedServer);
        UserPrompt::SetAnswerer([this](const UserPrompt::Request& i_request) {
            Prompt l_prompt;
            l_prompt.m_kind = i_request.m_kind;
            l_prompt.mp_parent = i_request.mp_parent;
            l_prompt.m_title = i_request.m_title;
            l_prompt.m_text = i_request.m_text;
            l_prompt.m_start = i_request.m_start;
            l_prompt.m_filter = i_request.m_filter;
            l_prompt.m_parentVisible = i_request.mp_parent != nullptr && i_request.mp_parent->isVisible();
            if (actionBar != nullptr && mp_window != nullptr && mp_window->Ui() != nullptr)
                l_prompt.m_captionShown = Caption();
            m_prompts << l_prompt;
            return m_answers.isEmpty() ? UserPrompt::Answer() : m_answers.dequeue();
        });
        mp_window = new MainWindow;
        mp_window->show();
        mp_window->Init();
        // The first-run account dialog was cancelled, so nothing connects by itself.
        QVERIFY(!Settings::HasValue(SettingKey::Username));
        m_dialogsAtStart = Opened<QDialog>();

        Settings::Write(SettingKey::Username, Value("alice"));
        Settings::Write(SettingKey::Password, Value("secret"));
        Settings::Write(SettingKey::AvailabilityStatus, Value("available"));
    }

    void ClearPrompts()
    {
        m_prompts.clear();
        m_answers.clear();
    }

    void CloseNewDialogs()
    {
        for (QDialog* lp_dialog : Opened<QDialog>())
            if (!m_dialogsAtStart.contains(lp_dialog))
                delete lp_dialog;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void StopMainWindow()
    {
        LogOut();
        delete mp_window;
        mp_window = nullptr;
        UserPrompt::SetAnswerer(nullptr);
    }
};
