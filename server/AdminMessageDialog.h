#pragma once

#include "ui_AdminMessageDialog.h"

#include <QDialog>

// Shows one administrator message with the time it arrived. Deletes itself when closed.
class AdminMessageDialog final : public QDialog, public Ui_AdminMessageDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(AdminMessageDialog)

public:
    AdminMessageDialog(const QString& i_message, QWidget* ip_parent);
};
