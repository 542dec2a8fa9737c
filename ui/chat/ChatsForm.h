#pragma once

#include <QWidget>

// The private chat tab.
class ChatsForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ChatsForm)

public:
    explicit ChatsForm(QWidget* ip_parent);
    ~ChatsForm() override;

    void Init();
};

// The one ChatsForm, null while none exists.
extern ChatsForm* chatsForm;
