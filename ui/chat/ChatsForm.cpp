#include "ui/chat/ChatsForm.h"

#include "store/Store.h"
#include "toolkit/TabWidget.h"
#include "ui/chat/ChatForm.h"

#include <QVBoxLayout>

ChatsForm* chatsForm = nullptr;

ChatsForm::ChatsForm(QWidget* ip_parent)
    : QWidget(ip_parent)
{
    chatsForm = this;
    QVBoxLayout* lp_layout = new QVBoxLayout(this);
    lp_layout->setContentsMargins(0, 0, 0, 0);
    mp_tabs = new TabWidget(this);
    mp_tabs->setObjectName(QStringLiteral("chatTabs"));
    lp_layout->addWidget(mp_tabs);
}

ChatsForm::~ChatsForm()
{
    if (chatsForm == this)
        chatsForm = nullptr;
}

void ChatsForm::Init()
{
}

ChatForm* ChatsForm::GetChatForm(const QString& i_user)
{
    const ItemPtr l_user = d["user"]->GetItem(Value(i_user));
    const ItemPtr l_record = l_user["user_chat_widget"];
    if (ChatForm* lp_open = l_record.AsPtr<ChatForm>())
        return lp_open;
    ChatForm* lp_chat = new ChatForm(i_user, mp_tabs);
    mp_tabs->addTab(lp_chat, i_user);
    return lp_chat;
}
