#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class AddUserDialog;
}

// Adds a user typed by name to the user list once the server confirms the name exists.
class AddUserDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(AddUserDialog)

public:
    explicit AddUserDialog(QWidget* ip_parent);
    ~AddUserDialog() override;

    bool IsWaiting() const { return !m_pendingUser.isEmpty(); }
    Ui::AddUserDialog& Form() const { return *mp_ui; }

public slots:
    void OnAddUserClicked();
    void OnAddUserResponse(QString i_user, bool i_exists);
    // A lost connection will never answer: the dialog is ready for another try.
    void OnDisconnected();

private:
    void EndWait();

    Ui::AddUserDialog* mp_ui = nullptr;
    QString m_pendingUser;
};
