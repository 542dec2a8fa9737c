/*
 * Lays out the dialog for adding a shared folder. setupUi creates the widgets as children of the
 * dialog, sets their starting states, has retranslateUi fill in the texts and makes the
 * connections last. retranslateUi can run again after a language change, but not before setupUi,
 * since it uses the widget pointers set there.
 */
#include "shares/Ui_AddSharedFolderDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

// Translations are looked up by context and source text together, so changing either loses the
// existing translation and the source text is shown.
QString Translated(const char* ip_text)
{
    return QCoreApplication::translate("AddSharedFolderDialog", ip_text);
}

}

void Ui_AddSharedFolderDialog::setupUi(QDialog* ip_dialog)
{
    if (ip_dialog->objectName().isEmpty())
        ip_dialog->setObjectName(QStringLiteral("AddSharedFolderDialog"));
    ip_dialog->resize(359, 414);

    layoutWidget = new QWidget(ip_dialog);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    layoutWidget->setGeometry(QRect(10, 10, 341, 31));
    // Passing layoutWidget makes this its layout, so the button and the line edit share that 341
    // by 31 area. The other widgets have fixed positions, and enlarging the dialog does not move
    // them.
    horizontalLayout = new QHBoxLayout(layoutWidget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    selectFolderButton = new QPushButton(layoutWidget);
    selectFolderButton->setObjectName(QStringLiteral("selectFolderButton"));
    horizontalLayout->addWidget(selectFolderButton);
    selectedFolderEdit = new QLineEdit(layoutWidget);
    selectedFolderEdit->setObjectName(QStringLiteral("selectedFolderEdit"));
    selectedFolderEdit->setReadOnly(true);
    horizontalLayout->addWidget(selectedFolderEdit);

    everyoneCheckBox = new QCheckBox(ip_dialog);
    everyoneCheckBox->setObjectName(QStringLiteral("everyoneCheckBox"));
    everyoneCheckBox->setGeometry(QRect(10, 50, 341, 21));
    // The starting states fit together: with everyone checked, the user list box and the groups
    // list start disabled. They are set before the connections below, so the dialog's slots are
    // not called for them.
    everyoneCheckBox->setChecked(true);

    userListCheckBox = new QCheckBox(ip_dialog);
    userListCheckBox->setObjectName(QStringLiteral("userListCheckBox"));
    userListCheckBox->setGeometry(QRect(10, 80, 341, 21));
    userListCheckBox->setEnabled(false);
    userListCheckBox->setChecked(true);

    label = new QLabel(ip_dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(QRect(10, 110, 341, 21));

    groupsListWidget = new QListWidget(ip_dialog);
    groupsListWidget->setObjectName(QStringLiteral("groupsListWidget"));
    groupsListWidget->setGeometry(QRect(10, 140, 341, 221));
    groupsListWidget->setEnabled(false);
    groupsListWidget->setSortingEnabled(true);

    buttonBox = new QDialogButtonBox(ip_dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setGeometry(QRect(10, 375, 341, 32));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    retranslateUi(ip_dialog);

    // These connections are matched by signature text at run time: after a slot is renamed in the
    // dialog this still compiles, but the connect fails with only a warning.
    QObject::connect(buttonBox, SIGNAL(accepted()), ip_dialog, SLOT(accept()));
    QObject::connect(buttonBox, SIGNAL(rejected()), ip_dialog, SLOT(reject()));
    QObject::connect(selectFolderButton, SIGNAL(clicked()), ip_dialog, SLOT(OnSelectFolderClicked()));
    QObject::connect(everyoneCheckBox, SIGNAL(stateChanged(int)), ip_dialog,
                     SLOT(OnAccessibleToEveryoneCheckStateChanged(int)));
    QObject::connect(userListCheckBox, SIGNAL(stateChanged(int)), ip_dialog,
                     SLOT(OnAccessibleToUserListCheckStateChanged(int)));
}

void Ui_AddSharedFolderDialog::retranslateUi(QDialog* ip_dialog)
{
    ip_dialog->setWindowTitle(Translated("Add Shared Folder"));
    selectFolderButton->setText(Translated("Select &Folder"));
    everyoneCheckBox->setText(Translated("Folder accessible to everyone"));
    userListCheckBox->setText(Translated("Folder accessible to all user list users"));
    label->setText(Translated("Folder accessible to specific user list groups:"));
}
