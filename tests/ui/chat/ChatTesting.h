#pragma once

#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/RecordingAlerts.h"
#include "tests/support/ServerFixture.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/EventToolBar.h"
#include "ui/chat/ChatClock.h"
#include "ui/chat/RoomsForm.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <memory>

// What the chat views' tests share: a home folder of their own, the store as
// the main window declares it around the chat views, the two tool bars, an
// alert environment that records, a clock the test moves, and a Server that
// may be logged in to a loopback test server.
namespace ChatTesting {

struct Fixture
{
    QTemporaryDir m_home;
    QStringList m_popups;
    QDateTime m_now = QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9));
    std::unique_ptr<TestServer> mp_testServer;
    std::unique_ptr<Server> mp_server;
    std::unique_ptr<ActionSetToolBar> mp_actionBar;
    std::unique_ptr<EventToolBar> mp_eventBar;
    std::unique_ptr<RoomsForm> mp_rooms;

    // HOME first: every log path is taken from it.
    bool SetUp()
    {
        if (!m_home.isValid())
            return false;
        qputenv("HOME", m_home.path().toUtf8());
        if (!ServerFixture::StartServers(mp_testServer, mp_server))
            return false;
        d.NewType("user_chat_widget", PrimacyRoot, false, true);
        d["user"]->RelateToType(d["user_chat_widget"], One, One);
        d.NewType("user_note", PrimacyPassing, false, true);
        d["user"]->RelateToType(d["user_note"], Many, One);
        d.NewType("sent_empty_share_warning_message", PrimacyLeaf, false, true);
        d["user"]->RelateToType(d["sent_empty_share_warning_message"], Many, One);
        mp_actionBar.reset(new ActionSetToolBar);
        mp_eventBar.reset(new EventToolBar);
        mp_eventBar->SetEnvironment(std::make_unique<TestSupport::RecordingAlerts>(&m_popups));
        // The rooms page declares the room types the tabs use.
        mp_rooms.reset(new RoomsForm(nullptr));
        mp_rooms->Init();
        d.NewType("chat_log_form", PrimacyRoot, false, true);
        d["chat_log_form"]->RelateToType(d["room"], One, One);
        d["chat_log_form"]->RelateToType(d["user"], One, One);
        ChatClock::SetSource([this] { return m_now; });
        return true;
    }

    // Settings as the defaults give them, the account alice.
    void ResetSettings()
    {
        Settings::Write(SettingKey::Username, Value("alice"));
        Settings::Write(SettingKey::ChatTimestamps, Value("activity_based"));
        Settings::Write(SettingKey::ColorChatUsername, Value("#0033ff"));
        Settings::Write(SettingKey::ColorChatTimestamp, Value("#0066ff"));
        Settings::Write(SettingKey::ColorChatStatus, Value("#339933"));
        Settings::Write(SettingKey::LogRoomChat, Value("yes"));
        Settings::Write(SettingKey::LogPrivateChat, Value("yes"));
        m_popups.clear();
    }

    // Logged in for the whole class: the probes after a silence are answered, as a live server does.
    bool LogIn()
    {
        mp_testServer->AnswerSilenceProbes();
        return mp_server->IsConnected() || ServerFixture::LogIn(*mp_server, *mp_testServer);
    }
    void LogOut() { mp_server->Disconnect(); }

    void TearDown()
    {
        ChatClock::SetSource({});
        mp_rooms.reset();
        mp_eventBar.reset();
        mp_actionBar.reset();
        mp_server.reset();
        mp_testServer.reset();
    }
};

// A widget of a form, by its object name in the form's .ui file.
template <typename T>
T* Child(QWidget* ip_form, const char* ip_name)
{
    return ip_form->findChild<T*>(QLatin1String(ip_name));
}

inline QString LastLine(QTextBrowser* ip_view)
{
    return ip_view->document()->lastBlock().text();
}

inline QStringList Lines(QTextBrowser* ip_view)
{
    return ip_view->toPlainText().split(QLatin1Char('\n'));
}

}
