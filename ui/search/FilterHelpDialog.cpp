#include "ui/search/FilterHelpDialog.h"

#include "ui_FilterHelpDialog.h"

FilterHelpDialog* filterHelpDialog = nullptr;

FilterHelpDialog::FilterHelpDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(std::make_unique<Ui::FilterHelpDialog>())
{
    mp_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    filterHelpDialog = this;
}

FilterHelpDialog::~FilterHelpDialog()
{
    if (filterHelpDialog == this)
        filterHelpDialog = nullptr;
}

FilterHelpDialog* FilterHelpDialog::ShowHelp(QWidget* ip_parent)
{
    if (filterHelpDialog == nullptr)
        new FilterHelpDialog(ip_parent);
    filterHelpDialog->show();
    return filterHelpDialog;
}
