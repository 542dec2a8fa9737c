#pragma once

#include "ui_ChangeUsernamePasswordDialog.h"

#include <QDialog>

// Edits the user name and password sent at the next login.
class ChangeUsernamePasswordDialog final : public QDialog, public Ui_ChangeUsernamePasswordDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ChangeUsernamePasswordDialog)

public:
    // The first-run dialog is run and disposed of by the start-up code; the
    // others delete themselves once accepted.
    ChangeUsernamePasswordDialog(bool i_firstTime, QWidget* ip_parent);

public slots:
    void accept() override;

private:
    bool m_firstTime = false;
};
