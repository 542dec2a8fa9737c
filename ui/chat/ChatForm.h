#pragma once

#include "store/DataHandler.h"

#include <QString>
#include <QWidget>

class QTextBrowser;

// One private chat tab with a user.
class ChatForm final : public QWidget, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(ChatForm)

public:
    ChatForm(const QString& i_user, QWidget* ip_parent);
    ~ChatForm() override;

    QString User() const { return m_user; }

    // Appends one received line; "/me " lines read as status lines.
    void AddChat(const QString& i_user, const QString& i_chat);

    QTextBrowser* chatView = nullptr;

private:
    QString m_user;
};
