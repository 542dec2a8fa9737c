#pragma once

#include <QWidget>

// The browse tab: other users' shares.
class SharesForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(SharesForm)

public:
    explicit SharesForm(QWidget* ip_parent);
    ~SharesForm() override;

    void Init();
};

// The one SharesForm, null while none exists.
extern SharesForm* sharesForm;
