#include "ui/users/SharesForm.h"

#include "toolkit/TabWidget.h"
#include "toolkit/WidgetFocus.h"
#include "ui/users/ShareForm.h"

#include <QVBoxLayout>

SharesForm* sharesForm = nullptr;

SharesForm::SharesForm(QWidget* ip_parent)
    : QWidget(ip_parent)
{
    sharesForm = this;
}

SharesForm::~SharesForm()
{
    if (sharesForm == this)
        sharesForm = nullptr;
}

void SharesForm::Init()
{
}

ShareForm* SharesForm::OpenShareBrowse(QString i_user)
{
    ShareForm* lp_page = m_shareForms.value(i_user);
    if (lp_page == nullptr) {
        if (mp_shareTabs == nullptr) {
            auto* lp_layout = new QVBoxLayout(this);
            lp_layout->setContentsMargins(0, 0, 0, 0);
            mp_shareTabs = new TabWidget(this);
            mp_shareTabs->setObjectName(QStringLiteral("shareTabs"));
            lp_layout->addWidget(mp_shareTabs);
        }
        lp_page = new ShareForm(i_user, mp_shareTabs);
        mp_shareTabs->addTab(lp_page, i_user);
        m_shareForms.insert(i_user, lp_page);
    }
    FocusWidget(lp_page);
    return lp_page;
}
