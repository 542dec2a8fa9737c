/*
 * Runs the tab of a private chat with one user. Typed text goes through OnEnter, which shows it
 * with AddChat and hands it to the server; AddChat passes LogChat to ChatLine as the log callback
 * and raises a tool bar event for lines that are not one's own. The constructor ties the widget to
 * the user's item in d and registers handlers there, which turn away and online changes into
 * status lines. ShowChat and EndQuietChat are given the same m_chatActive and m_lastChatTime.
 */
#include "ui/chat/ChatForm.h"

#include "server/Server.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "store/base/TimerManager.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/EventToolBar.h"
#include "toolkit/WidgetFocus.h"
#include "ui/chat/ChatClock.h"
#include "ui/chat/ChatLine.h"
#include "ui/chat/ChatLogFile.h"
#include "ui/chat/ChatLogForm.h"
#include "ui/chat/ChatUserHooks.h"
#include "ui_ChatForm.h"

#include <QDesktopServices>
#include <QMenu>
#include <QTabWidget>

namespace {

constexpr int kPreviewLength = 100;

}

ChatForm::ChatForm(QString i_user, QTabWidget* ip_tabWidget, QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui_ChatForm)
    , m_userName(i_user)
    , mp_tabWidget(ip_tabWidget)
{
    mp_ui->setupUi(this);
    const ItemPtr l_user = d["user"]->GetItem(Value(m_userName));
    l_user += d["user_chat_widget"]->GetItem(Value(this));
    RegisterWidgetForTabFocus(mp_ui->chatEdit, 1);
    m_lastChatTime = ChatClock::Now();
    // The timer and the tool bars may be null; the form then works without them.
    if (timerManager != nullptr)
        connect(timerManager->everyHalfMinute(), &QTimer::timeout, this, &ChatForm::CheckChatInactivity);
    if (actionBar != nullptr) {
        actionBar->RegisterWidget(this, "user_chat");
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &ChatForm::OnActionTriggered);
    }

    if (d.HasType("sent_empty_share_warning_message") != nullptr) {
        const ItemPtr l_warning = l_user["sent_empty_share_warning_message"];
        // Shown under one's own name, so AddChat raises no event for it.
        if (l_warning.IsNotNull())
            AddChat(Settings::Read(SettingKey::Username), l_warning.AsString());
    }

    // Being away is the presence of an is_away link on the user's item, so it takes a pair of
    // handlers, one for the link being there and one for it being gone. The same holds for
    // is_online below.
    PathNode* lp_away = new PathNode(l_user);
    new PathNode(lp_away, "is_away", ConnectedExclusiveTrigger);
    d.AddPathEventHandler(lp_away, new EventHandler<ChatForm, ItemPtr>(this, &ChatForm::OnUserAway));
    PathNode* lp_available = new PathNode(l_user);
    new PathNode(lp_available, "is_away", NotConnectedExclusiveTrigger);
    d.AddPathEventHandler(lp_available, new EventHandler<ChatForm, ItemPtr>(this, &ChatForm::OnUserAvailable));
    // Covers a user who was already away before the tab opened.
    if (l_user.IsConnected("is_away"))
        AddStatusMessage(m_userName + QStringLiteral(" is away."));

    PathNode* lp_online = new PathNode(l_user);
    new PathNode(lp_online, "is_online", ConnectedExclusiveTrigger);
    d.AddPathEventHandler(lp_online, new EventHandler<ChatForm, ItemPtr>(this, &ChatForm::OnUserOnline));
    PathNode* lp_offline = new PathNode(l_user);
    new PathNode(lp_offline, "is_online", NotConnectedExclusiveTrigger);
    d.AddPathEventHandler(lp_offline, new EventHandler<ChatForm, ItemPtr>(this, &ChatForm::OnUserOffline));
}

ChatForm::~ChatForm()
{
    // The record is keyed by this widget's pointer, so it must not outlive the widget.
    const ItemPtr l_record = d["user_chat_widget"]->HasItem(Value(this));
    if (l_record.IsNotNull())
        l_record.Remove();
    delete mp_ui;
}

void ChatForm::AddChat(QString i_user, QString i_chat)
{
    // The callback lets ChatLine decide what text reaches the log. A false result skips the event
    // as well.
    if (!ChatLine::ShowChat(
            mp_ui->chatView, [this](const QString& i_line) { LogChat(i_line); }, m_chatActive, m_lastChatTime, i_user,
            i_chat))
        return;

    // One's own lines are no news.
    if (eventToolBar == nullptr || i_user == Settings::Read(SettingKey::Username))
        return;
    // A text of 150 characters is cut to its first 100 and gets the dots; one of exactly 100 stays
    // whole.
    const QString l_preview =
        i_chat.size() > kPreviewLength ? i_chat.left(kPreviewLength) + QStringLiteral(" ...") : i_chat;
    // Tied to chatEdit, the widget that showEvent passes to RemoveEvents, so showing the tab takes
    // the event away again.
    eventToolBar->AddEvent(m_userName, QStringLiteral(":/icons/chat_icon"), mp_ui->chatEdit,
                           QStringLiteral("[%1] %2").arg(i_user, l_preview), QStringLiteral("private_chat"), false);
}

void ChatForm::AddStatusMessage(QString i_text)
{
    // Bypasses LogChat and the event tool bar, so status lines are neither written to the chat log
    // nor announced.
    ChatLine::Append(mp_ui->chatView, ChatLine::StatusLine(i_text));
}

void ChatForm::LogChat(QString i_line)
{
    // Read for each line, so a changed setting applies without reopening the tab.
    if (!Settings::IsYes(SettingKey::LogPrivateChat))
        return;
    ChatLogFile::AppendOrTell(ChatLogFile::Kind::User, m_userName, i_line);
    if (d.HasType("chat_log_form") == nullptr)
        return;
    const ItemPtr l_user = d["user"]->GetItem(Value(m_userName));
    // A log viewer already open for this user gets the line directly.
    if (ChatLogForm* lp_viewer = l_user["chat_log_form"].AsPtr<ChatLogForm>())
        lp_viewer->AddLine(i_line);
}

void ChatForm::Focus()
{
    FocusWidget(mp_ui->chatEdit);
}

void ChatForm::OnUserAway(ItemPtr)
{
    AddStatusMessage(m_userName + QStringLiteral(" is away."));
}

void ChatForm::OnUserAvailable(ItemPtr)
{
    AddStatusMessage(m_userName + QStringLiteral(" is available."));
}

void ChatForm::OnUserOnline(ItemPtr)
{
    AddStatusMessage(m_userName + QStringLiteral(" is online."));
}

void ChatForm::OnUserOffline(ItemPtr)
{
    // Losing the server forgets everyone's status at once: that says nothing about this user.
    if (gp_server == nullptr || !gp_server->IsConnected())
        return;
    AddStatusMessage(m_userName + QStringLiteral(" went offline."));
}

QString ChatForm::OfflineText(const QString& i_user)
{
    // A single arg call fills both places marked %1.
    return QStringLiteral("%1 is offline: the server keeps your message and delivers it when %1 next logs in, "
                          "stamped with the time it arrives.")
        .arg(i_user);
}

void ChatForm::OnEnter()
{
    const QString l_text = mp_ui->chatEdit->text();
    if (l_text.isEmpty())
        return;
    if (gp_server == nullptr || !gp_server->IsConnected()) {
        // Echoing it would tell of a message that never left: keep it to send later.
        AddStatusMessage(QStringLiteral("Not connected to the server; the message was not sent."));
        return;
    }
    AddChat(Settings::Read(SettingKey::Username), l_text);
    gp_server->SendPrivateChat(m_userName, l_text);
    mp_ui->chatEdit->clear();
    // The server watches every user with a chat tab; until its first answer his status is unknown.
    const ItemPtr l_user = d["user"]->GetItem(Value(m_userName));
    // Only the two together mean offline: a status has come in, and is_online is not among the
    // user's links.
    if (l_user.IsConnected("last_online_status_change") && !l_user.IsConnected("is_online"))
        AddStatusMessage(OfflineText(m_userName));
}

void ChatForm::CheckChatInactivity()
{
    // Called every half minute, so the end of a quiet chat may be noticed up to about 30 seconds
    // late.
    ChatLine::EndQuietChat(mp_ui->chatView, m_chatActive, m_lastChatTime);
}

void ChatForm::OnContextMenuRequested(QPoint i_point)
{
    // exec blocks until the menu closes, so the menu can live on the stack.
    QMenu l_menu;
    chatUserHooks.FillUserMenu(&l_menu, m_userName);
    if (!l_menu.isEmpty())
        l_menu.exec(mp_ui->chatView->viewport()->mapToGlobal(i_point));
}

void ChatForm::OnURLClicked(QUrl i_url)
{
    // Links come out of chat text, so only those ChatLine accepts are handed to the desktop.
    if (ChatLine::IsOpenableLink(i_url))
        QDesktopServices::openUrl(i_url);
    mp_ui->chatEdit->setFocus();
}

void ChatForm::OnActionTriggered(QWidget* ip_widget, QString i_action)
{
    // Every chat form is connected to the same tool bar and receives its signal, so actions meant
    // for another widget are dropped here.
    if (ip_widget != this || i_action != QLatin1String("user_chat_log"))
        return;
    const ItemPtr l_user = d["user"]->GetItem(Value(m_userName));
    ChatLogForm* lp_viewer = l_user["chat_log_form"].AsPtr<ChatLogForm>();
    if (lp_viewer == nullptr) {
        // The form is the first parent; addTab then hands the viewer over to the tab widget.
        // Without a tab widget it stays a child of this form.
        lp_viewer = new ChatLogForm(ChatLogFile::PathFor(ChatLogFile::Kind::User, m_userName), this);
        if (mp_tabWidget != nullptr)
            mp_tabWidget->addTab(lp_viewer, QIcon(QStringLiteral(":/icons/note_icon")), ChatLine::TabTitle(m_userName));
        // This link is what LogChat and the next click look up, so a second viewer is not made
        // while it exists.
        l_user += d["chat_log_form"]->GetItem(Value(lp_viewer));
    }
    FocusWidgetAndParents(lp_viewer);
}

void ChatForm::showEvent(QShowEvent* ip_event)
{
    QWidget::showEvent(ip_event);
    if (eventToolBar != nullptr)
        eventToolBar->RemoveEvents(mp_ui->chatEdit);
}
