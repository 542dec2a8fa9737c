/*
 * Gives the item log dialog a single empty tab widget that fills it, and sets its size and
 * translated title.
 */
#include "toolkit/Ui_ItemLogDialog.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QTabWidget>

void Ui_ItemLogDialog::setupUi(QDialog* ip_dialog)
{
    // Keeps a name the caller has already set.
    if (ip_dialog->objectName().isEmpty())
        ip_dialog->setObjectName("ItemLogDialog");
    ip_dialog->resize(721, 425);
    // Constructed with the dialog, so it becomes its layout.
    horizontalLayout = new QHBoxLayout(ip_dialog);
    horizontalLayout->setObjectName("horizontalLayout");
    logTabWidget = new QTabWidget(ip_dialog);
    logTabWidget->setObjectName("logTabWidget");
    horizontalLayout->addWidget(logTabWidget);
    retranslateUi(ip_dialog);
}

void Ui_ItemLogDialog::retranslateUi(QDialog* ip_dialog)
{
    ip_dialog->setWindowTitle(QCoreApplication::translate("ItemLogDialog", "Item Log"));
}
