/*
 * Takes a new listening port from the user and stores it as pending. The field starts with the
 * current port, and accept keeps the dialog open when the entry is out of range or unchanged. A
 * valid port goes to NewListeningPort, while ListeningPort keeps its value.
 */
#include "server/ChangeListeningPortDialog.h"

#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "toolkit/UserPrompt.h"

ChangeListeningPortDialog::ChangeListeningPortDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
{
    setupUi(this);
    portEdit->setText(Settings::Read(SettingKey::ListeningPort));
}

void ChangeListeningPortDialog::accept()
{
    // Anything that is no number reads as 0 and is refused below.
    const int l_port = portEdit->text().toInt();
    if (l_port < 1 || l_port > kHighestPort) {
        UserPrompt::Information(this, QStringLiteral("Invalid Port Number"),
                                QStringLiteral("Port number must be in the range of 1 to %1.").arg(kHighestPort));
        return;
    }
    if (l_port == Settings::ReadInt(SettingKey::ListeningPort)) {
        UserPrompt::Information(this, QStringLiteral("Port Number Not Changed"),
                                QStringLiteral("Port number has not been changed."));
        return;
    }
    QDialog::accept();
    Settings::Write(SettingKey::NewListeningPort, Value(l_port));
    UserPrompt::Information(this, QStringLiteral("Change to Listening Port Pending"),
                            QStringLiteral("Changes to the listening port will take effect after a client restart."));
    // Comes after the message box, which has this dialog as its parent; the deletion itself waits
    // for the event loop.
    deleteLater();
}
