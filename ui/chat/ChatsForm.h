#pragma once

#include <QString>
#include <QWidget>

class ChatForm;
class TabWidget;

// The private chat tab.
class ChatsForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ChatsForm)

public:
    explicit ChatsForm(QWidget* ip_parent);
    ~ChatsForm() override;

    void Init();

    // The user's open chat tab, or a new one; never null.
    ChatForm* GetChatForm(const QString& i_user);

private:
    TabWidget* mp_tabs = nullptr;
};

// The one ChatsForm, null while none exists.
extern ChatsForm* chatsForm;
