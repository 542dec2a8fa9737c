/*
 * Takes a typed user name, asks the server about it and puts the user in the list if the answer is
 * yes. m_pendingUser holds the name while an answer is awaited and is empty otherwise. The click
 * handler sets it, and a matching response or a lost connection clears it through EndWait.
 */
#include "ui/users/AddUserDialog.h"

#include "ui_AddUserDialog.h"

#include "server/Server.h"
#include "store/Store.h"

AddUserDialog::AddUserDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(new Ui::AddUserDialog)
{
    mp_ui->setupUi(this);
    // Closing the dialog deletes it, so a pointer kept by its opener does not outlive the close.
    setAttribute(Qt::WA_DeleteOnClose);
    if (gp_server != nullptr) {
        connect(gp_server, &Server::AddUserResponse, this, &AddUserDialog::OnAddUserResponse);
        connect(gp_server, &Server::Disconnected, this, &AddUserDialog::OnDisconnected);
    }
}

AddUserDialog::~AddUserDialog()
{
    delete mp_ui;
}

void AddUserDialog::OnAddUserClicked()
{
    const QString l_name = mp_ui->userNameEdit->text().trimmed();
    if (l_name.isEmpty()) {
        mp_ui->statusEdit->setText(QStringLiteral("User name must not be empty."));
        return;
    }
    if (gp_server == nullptr || !gp_server->IsConnected()) {
        mp_ui->statusEdit->setText(QStringLiteral("Must be online to add a user to your list."));
        return;
    }
    if (d["user"]->HasItem(Value(l_name)).IsConnected("in_user_list")) {
        mp_ui->statusEdit->setText(QStringLiteral("User already in list."));
        return;
    }
    mp_ui->statusEdit->setText(QStringLiteral("Adding user..."));
    mp_ui->userNameEdit->setReadOnly(true);
    mp_ui->addFriendButton->setEnabled(false);
    // The name is noted before the request goes out, because OnAddUserResponse drops answers that
    // do not match it.
    m_pendingUser = l_name;
    gp_server->AddUser(l_name);
}

void AddUserDialog::EndWait()
{
    mp_ui->userNameEdit->setReadOnly(false);
    mp_ui->addFriendButton->setEnabled(true);
    m_pendingUser.clear();
}

void AddUserDialog::OnAddUserResponse(QString i_user, bool i_exists)
{
    // The signal reaches this dialog for other requests too, so an answer for another name, or
    // with nothing pending, is ignored.
    if (m_pendingUser.isEmpty() || i_user != m_pendingUser)
        return;
    EndWait();
    if (!i_exists) {
        mp_ui->statusEdit->setText(QStringLiteral("User name does not exist."));
        return;
    }
    d["user"]->GetItem(Value(i_user)).NewItem("in_user_list");
    mp_ui->statusEdit->setText(QStringLiteral("User added to list."));
}

void AddUserDialog::OnDisconnected()
{
    // With no request pending, the last result stays on display.
    if (m_pendingUser.isEmpty())
        return;
    EndWait();
    mp_ui->statusEdit->setText(QStringLiteral("Must be online to add a user to your list."));
}
