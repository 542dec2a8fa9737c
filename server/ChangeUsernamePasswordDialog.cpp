/*
 * Shows the stored user name and password and writes both back when accepted. An incomplete entry
 * leaves the settings untouched and the dialog open, with the focus on the first empty field.
 */
#include "server/ChangeUsernamePasswordDialog.h"

#include "store/SettingKeys.h"
#include "store/Settings.h"

ChangeUsernamePasswordDialog::ChangeUsernamePasswordDialog(bool i_firstTime, QWidget* ip_parent)
    : QDialog(ip_parent)
    , m_firstTime(i_firstTime)
{
    setupUi(this);
    usernameEdit->setText(Settings::Read(SettingKey::Username));
    passwordEdit->setText(Settings::Read(SettingKey::Password));
    if (m_firstTime)
        setWindowTitle(QStringLiteral("Set Username/Password"));
    activateWindow();
}

void ChangeUsernamePasswordDialog::accept()
{
    // Trimming comes before the checks, so a field of spaces counts as empty and " ann " is stored
    // as "ann".
    const QString l_username = usernameEdit->text().trimmed();
    const QString l_password = passwordEdit->text().trimmed();
    // The dialog stays open and says what is missing, rather than seeming to ignore the click.
    if (l_username.isEmpty() || l_password.isEmpty()) {
        if (l_username.isEmpty() && l_password.isEmpty())
            missingLabel->setText(QStringLiteral("Enter a user name and a password to log in."));
        else if (l_username.isEmpty())
            missingLabel->setText(QStringLiteral("Enter a user name to log in."));
        else
            missingLabel->setText(QStringLiteral("Enter a password to log in."));
        missingLabel->show();
        (l_username.isEmpty() ? usernameEdit : passwordEdit)->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Hides the dialog and sets its result, but a caller waiting in exec() resumes only after this
    // method returns, with both settings written.
    QDialog::accept();
    Settings::Write(SettingKey::Username, Value(l_username));
    Settings::Write(SettingKey::Password, Value(l_password));
    if (!m_firstTime)
        deleteLater();
}
