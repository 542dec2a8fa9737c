#include "server/AdminMessageDialog.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTextEdit>
#include <QVBoxLayout>

AdminMessageDialog::AdminMessageDialog(const QString& i_message, QWidget* ip_parent) : QDialog(ip_parent)
{
    setObjectName(QStringLiteral("AdminMessageDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(337, 166);
    setWindowTitle(QStringLiteral("QuillfenQt Admin Message"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/online_icon")));

    QVBoxLayout* lp_layout = new QVBoxLayout(this);
    QHBoxLayout* lp_timeRow = new QHBoxLayout;
    lp_timeRow->addStretch();
    lp_timeRow->addWidget(new QLabel(QStringLiteral("Sent"), this));
    timeEdit = new QLineEdit(this);
    timeEdit->setObjectName(QStringLiteral("timeEdit"));
    timeEdit->setReadOnly(true);
    timeEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    timeEdit->setMaximumWidth(150);
    lp_timeRow->addWidget(timeEdit);
    lp_layout->addLayout(lp_timeRow);
    textEdit = new QTextEdit(this);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    textEdit->setReadOnly(true);
    textEdit->setFocusPolicy(Qt::NoFocus);
    lp_layout->addWidget(textEdit);

    // The message comes from the network: shown as plain text, never rendered.
    textEdit->setPlainText(i_message);
    timeEdit->setText(QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MMM d h:mm:ss ap")));
}
