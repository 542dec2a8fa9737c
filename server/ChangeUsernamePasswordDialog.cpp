#include "server/ChangeUsernamePasswordDialog.h"

#include "store/SettingKeys.h"
#include "store/Settings.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

ChangeUsernamePasswordDialog::ChangeUsernamePasswordDialog(bool i_firstTime, QWidget* ip_parent)
    : QDialog(ip_parent), m_firstTime(i_firstTime)
{
    setObjectName(QStringLiteral("ChangeUsernamePasswordDialog"));
    resize(312, 120);
    setWindowTitle(QStringLiteral("Change Username/Password"));

    QGridLayout* lp_layout = new QGridLayout(this);
    usernameEdit = new QLineEdit(this);
    usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    passwordEdit = new QLineEdit(this);
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    lp_layout->addWidget(new QLabel(QStringLiteral("Username"), this), 0, 0);
    lp_layout->addWidget(usernameEdit, 0, 1);
    lp_layout->addWidget(new QLabel(QStringLiteral("Password"), this), 1, 0);
    lp_layout->addWidget(passwordEdit, 1, 1);
    lp_layout->addWidget(buttonBox, 2, 0, 1, 2, Qt::AlignRight);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &ChangeUsernamePasswordDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &ChangeUsernamePasswordDialog::reject);

    usernameEdit->setText(Settings::Read(SettingKey::Username));
    passwordEdit->setText(Settings::Read(SettingKey::Password));
    if (m_firstTime)
        setWindowTitle(QStringLiteral("Set Username/Password"));
    activateWindow();
}

void ChangeUsernamePasswordDialog::accept()
{
    const QString l_username = usernameEdit->text().trimmed();
    const QString l_password = passwordEdit->text().trimmed();
    if (l_username.isEmpty() || l_password.isEmpty())
        return;
    QDialog::accept();
    Settings::Write(SettingKey::Username, Value(l_username));
    Settings::Write(SettingKey::Password, Value(l_password));
    if (!m_firstTime)
        deleteLater();
}
