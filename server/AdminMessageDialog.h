#pragma once

#include <QDialog>

class QLineEdit;
class QTextEdit;

// Shows one administrator message with the time it arrived.
class AdminMessageDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(AdminMessageDialog)

public:
    AdminMessageDialog(const QString& i_message, QWidget* ip_parent);

    QLineEdit* timeEdit = nullptr;
    QTextEdit* textEdit = nullptr;
};
