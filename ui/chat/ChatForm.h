#pragma once

#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QWidget>

class QTabWidget;
class Ui_ChatForm;

// One private chat tab with a user: the exchanged lines, the user's away and
// available changes, the chat periods, the chat log and the alerts.
class ChatForm final : public QWidget, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(ChatForm)

public:
    // Built by ChatsForm::GetChatForm only.
    ChatForm(QString i_user, QTabWidget* ip_tabWidget, QWidget* ip_parent);
    ~ChatForm() override;

    Ui_ChatForm* Ui() const { return mp_ui; }
    QString User() const { return m_userName; }

    // Shows and logs one line of the writer (the other user, or the own user
    // for an echo).
    void AddChat(QString i_user, QString i_chat);
    void AddStatusMessage(QString i_text);
    // Appends a composed line to the user's log file and to an open log viewer.
    void LogChat(QString i_line);
    // Brings the tab to the user with the focus in the entry line.
    void Focus();

    void OnUserAway(ItemPtr i_user);
    void OnUserAvailable(ItemPtr i_user);
    void OnUserOnline(ItemPtr i_user);
    // Not told while we are off the server, which forgets everyone's status at once.
    void OnUserOffline(ItemPtr i_user);
    // What a message to a user who is offline becomes.
    static QString OfflineText(const QString& i_user);

public slots:
    void OnEnter();
    void CheckChatInactivity();
    void OnContextMenuRequested(QPoint i_point);
    void OnURLClicked(QUrl i_url);
    void OnActionTriggered(QWidget* ip_widget, QString i_action);

protected:
    void showEvent(QShowEvent* ip_event) override;

private:
    Ui_ChatForm* mp_ui = nullptr;
    QString m_userName;
    bool m_chatActive = false;
    QDateTime m_lastChatTime;
    QTabWidget* mp_tabWidget = nullptr;
};
