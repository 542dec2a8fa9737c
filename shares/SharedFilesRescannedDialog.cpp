#include "shares/SharedFilesRescannedDialog.h"

#include "shares/Ui_SharedFilesRescannedDialog.h"

#include <QPlainTextEdit>

SharedFilesRescannedDialog::SharedFilesRescannedDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(std::make_unique<Ui_SharedFilesRescannedDialog>())
{
    mp_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
}

SharedFilesRescannedDialog::~SharedFilesRescannedDialog() = default;

void SharedFilesRescannedDialog::Append(const QString& i_text)
{
    mp_ui->plainTextEdit->appendPlainText(i_text);
}
