#include "server/AdminMessageDialog.h"

#include <QDateTime>
#include <QLocale>

AdminMessageDialog::AdminMessageDialog(const QString& i_message, QWidget* ip_parent)
    : QDialog(ip_parent)
{
    setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);

    // The message comes from the network: shown as plain text, never rendered.
    textEdit->setPlainText(i_message);
    timeEdit->setText(QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MMM d h:mm:ss ap")));
}
