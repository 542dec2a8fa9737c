#pragma once

class QDialog;
class QDialogButtonBox;
class QPlainTextEdit;

// The rescan report's widgets; they belong to the dialog.
class Ui_SharedFilesRescannedDialog final
{
public:
    QPlainTextEdit* plainTextEdit = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* ip_dialog);
    void retranslateUi(QDialog* ip_dialog);
};
