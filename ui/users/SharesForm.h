#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

class QTabWidget;
class ShareForm;

// The browse tab: other users' shares.
class SharesForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(SharesForm)

public:
    explicit SharesForm(QWidget* ip_parent);
    ~SharesForm() override;

    void Init();

    // The user's browse page, opened when there is none, brought to the front.
    ShareForm* OpenShareBrowse(QString i_user);

private:
    QTabWidget* mp_shareTabs = nullptr;
    QHash<QString, QPointer<ShareForm>> m_shareForms;
};

// The one SharesForm, null while none exists.
extern SharesForm* sharesForm;
