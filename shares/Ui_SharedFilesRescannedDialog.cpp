/*
 * Lays out a small dialog with a text box above an Ok button and connects the button box to the
 * dialog's accept() and reject().
 */
#include "shares/Ui_SharedFilesRescannedDialog.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>

void Ui_SharedFilesRescannedDialog::setupUi(QDialog* ip_dialog)
{
    if (ip_dialog->objectName().isEmpty())
        ip_dialog->setObjectName(QStringLiteral("SharedFilesRescannedDialog"));
    ip_dialog->resize(337, 88);

    plainTextEdit = new QPlainTextEdit(ip_dialog);
    plainTextEdit->setObjectName(QStringLiteral("plainTextEdit"));
    // The text box ends at 51 and the button box runs from 55 to 82, within the height of 88.
    plainTextEdit->setGeometry(QRect(10, 10, 317, 41));

    buttonBox = new QDialogButtonBox(ip_dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setGeometry(QRect(10, 55, 317, 27));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);

    retranslateUi(ip_dialog);

    QObject::connect(buttonBox, SIGNAL(accepted()), ip_dialog, SLOT(accept()));
    QObject::connect(buttonBox, SIGNAL(rejected()), ip_dialog, SLOT(reject()));
}

void Ui_SharedFilesRescannedDialog::retranslateUi(QDialog* ip_dialog)
{
    // Only the title needs a text here, as the Ok button is a standard one labelled by Qt.
    ip_dialog->setWindowTitle(QCoreApplication::translate("SharedFilesRescannedDialog", "Dialog"));
}
