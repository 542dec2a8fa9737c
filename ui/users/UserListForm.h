#pragma once

#include <QWidget>

// The user-list tab.
class UserListForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(UserListForm)

public:
    explicit UserListForm(QWidget* ip_parent);
    ~UserListForm() override;

    void Init();
};

// The one UserListForm, null while none exists.
extern UserListForm* userListForm;
