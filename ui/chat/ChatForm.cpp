#include "ui/chat/ChatForm.h"

#include "store/Store.h"
#include "toolkit/EventToolBar.h"

#include <QDateTime>
#include <QTextBrowser>
#include <QVBoxLayout>

ChatForm::ChatForm(const QString& i_user, QWidget* ip_parent) : QWidget(ip_parent), m_user(i_user)
{
    QVBoxLayout* lp_layout = new QVBoxLayout(this);
    chatView = new QTextBrowser(this);
    chatView->setObjectName(QStringLiteral("chatView"));
    chatView->setOpenLinks(false);
    lp_layout->addWidget(chatView);
    d["user_chat_widget"]->GetItem(Value(this)) += d["user"]->GetItem(Value(i_user));
}

ChatForm::~ChatForm()
{
    const ItemPtr l_record = d["user_chat_widget"]->HasItem(Value(this));
    if (l_record.IsNotNull())
        l_record.Remove();
}

void ChatForm::AddChat(const QString& i_user, const QString& i_chat)
{
    const QString l_time = QDateTime::currentDateTime().toString(QStringLiteral("hh:mm"));
    // Text from the network is escaped: a peer cannot inject markup into the view.
    const QString l_line = i_chat.startsWith(QLatin1String("/me "))
                               ? QStringLiteral("[%1] * %2 %3").arg(l_time, i_user.toHtmlEscaped(), i_chat.mid(4).toHtmlEscaped())
                               : QStringLiteral("[%1] [%2] %3").arg(l_time, i_user.toHtmlEscaped(), i_chat.toHtmlEscaped());
    chatView->append(l_line);
    if (eventToolBar == nullptr)
        return;
    const QString l_preview = i_chat.length() > 100 ? i_chat.left(100) + QStringLiteral(" ...") : i_chat;
    eventToolBar->AddEvent(m_user, QStringLiteral(":/icons/chat_icon"), chatView,
                           QStringLiteral("[%1] %2").arg(i_user, l_preview), QStringLiteral("private_chat"), false);
}
