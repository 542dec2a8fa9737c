#pragma once

#include "ui_GiftPrivilegesDialog.h"

#include <QDialog>
#include <QString>

// Gives another user a number of days of privileges through the server. Deletes itself when closed.
class GiftPrivilegesDialog final : public QDialog, public Ui_GiftPrivilegesDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(GiftPrivilegesDialog)

public:
    GiftPrivilegesDialog(const QString& i_user, QWidget* ip_parent);

public slots:
    void OnGiftClicked();

private:
    QString m_user;
};
