#include "server/GiftPrivilegesDialog.h"

#include "server/Server.h"
#include "toolkit/UserPrompt.h"

GiftPrivilegesDialog::GiftPrivilegesDialog(const QString& i_user, QWidget* ip_parent)
    : QDialog(ip_parent)
    , m_user(i_user)
{
    setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Gift Privileges to ") + m_user);
}

void GiftPrivilegesDialog::OnGiftClicked()
{
    // The mask allows digits only, so anything else is an empty field: 0.
    const int l_days = daysEdit->text().toInt();
    if (l_days == 0)
        return;
    // The server connection drops requests while logged out; closing as if the gift went out would
    // tell the user it did. The dialog stays open so the gift can be sent once logged in.
    if (gp_server == nullptr || !gp_server->IsConnected()) {
        UserPrompt::Information(this, QStringLiteral("Not Logged In"),
                                QStringLiteral("Privileges can only be gifted while logged in."));
        return;
    }
    gp_server->GiftPrivileges(m_user, l_days);
    deleteLater();
}
