#pragma once

class QCheckBox;
class QDialog;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

// The add-shared-folder dialog's widgets, at fixed positions; they belong to the dialog.
class Ui_AddSharedFolderDialog final
{
public:
    QWidget* layoutWidget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* selectFolderButton = nullptr;
    QLineEdit* selectedFolderEdit = nullptr;
    QCheckBox* everyoneCheckBox = nullptr;
    QCheckBox* userListCheckBox = nullptr;
    QLabel* label = nullptr;
    QListWidget* groupsListWidget = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    // Builds the widgets and connects them to the dialog's slots (accept(), reject(),
    // OnSelectFolderClicked(), OnAccessibleToEveryoneCheckStateChanged(int),
    // OnAccessibleToUserListCheckStateChanged(int)).
    void setupUi(QDialog* ip_dialog);
    void retranslateUi(QDialog* ip_dialog);
};
