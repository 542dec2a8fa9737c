#pragma once

#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"

#include <QString>
#include <QWidget>

class ChatForm;
class Ui_ChatsForm;

// The "Chat" page: one tab per user the client chats with privately, and the
// chat-log viewers opened from them.
class ChatsForm final : public QWidget, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(ChatsForm)

public:
    explicit ChatsForm(QWidget* ip_parent);
    ~ChatsForm() override;

    // Follows the users' online state; after the data file is loaded.
    void Init();

    Ui_ChatsForm* Ui() const { return mp_ui; }

    // The user's chat tab, made (not current) when there is none; never null.
    ChatForm* GetChatForm(QString i_user);
    // The same, then brought to the user with the focus in its entry line.
    void OpenChatForm(QString i_user);

    void OnUserOnline(ItemPtr i_user);
    void OnUserOffline(ItemPtr i_user);

public slots:
    void OnChatTabClosed(int i_index);

private:
    void SetTabIcon(ItemPtr i_user, const QString& i_icon);

    Ui_ChatsForm* mp_ui = nullptr;
};

// The one ChatsForm, null while none exists.
extern ChatsForm* chatsForm;
