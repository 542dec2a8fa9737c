/*
 * Holds pointers to the widgets and layouts of the colour dialog, so that code can reach them by
 * name. They are null until setupUi has created the objects; after that Qt's parent and child
 * ownership governs their lifetime, and this class has no destructor that deletes them.
 * retranslateUi works on the same pointers and so depends on setupUi having run first.
 */
#pragma once

#include <QtGlobal>

// Declarations are enough, as the class holds and passes only pointers; code that uses a widget
// includes its own Qt header.
class ColorSelectionDialog;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The colour dialog's widget tree: each colour is a label, a swatch (a read-only line edit whose
// background is the colour) and its "Change" button. The widgets belong to the dialog.
class Ui_ColorSelectionDialog final
{
public:
    // The outer frame: verticalLayout stacks the two columns above the button row.
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* columnsLayout = nullptr;
    QVBoxLayout* leftColumnLayout = nullptr;
    QVBoxLayout* rightColumnLayout = nullptr;

    QGroupBox* groupBox = nullptr;
    QVBoxLayout* mainUiLayout = nullptr;
    // A colour's three pointers are filled together by one AddColorRow call.
    QLabel* windowBackgroundLabel = nullptr;
    QLineEdit* windowBackgroundColor = nullptr;
    QPushButton* windowBackgroundButton = nullptr;
    QLabel* windowTextLabel = nullptr;
    QLineEdit* windowTextColor = nullptr;
    QPushButton* windowTextButton = nullptr;
    QLabel* inputBackgroundLabel = nullptr;
    QLineEdit* inputBackgroundColor = nullptr;
    QPushButton* inputBackgroundButton = nullptr;
    QLabel* inputTextLabel = nullptr;
    QLineEdit* inputTextColor = nullptr;
    QPushButton* inputTextButton = nullptr;
    QLabel* buttonBackgroundLabel = nullptr;
    QLineEdit* buttonBackgroundColor = nullptr;
    QPushButton* buttonBackgroundButton = nullptr;
    QLabel* buttonTextLabel = nullptr;
    QLineEdit* buttonTextColor = nullptr;
    QPushButton* buttonTextButton = nullptr;

    QGroupBox* chatGroupBox = nullptr;
    QVBoxLayout* chatLayout = nullptr;
    QLabel* chatUsernameLabel = nullptr;
    QLineEdit* chatUsernameColor = nullptr;
    QPushButton* chatUsernameButton = nullptr;
    QLabel* chatTimestampLabel = nullptr;
    QLineEdit* chatTimestampColor = nullptr;
    QPushButton* chatTimestampButton = nullptr;
    QLabel* chatStatusLabel = nullptr;
    QLineEdit* chatStatusColor = nullptr;
    QPushButton* chatStatusButton = nullptr;

    // Stands alone in the right column; the other two groups share the left one.
    QGroupBox* groupBox_2 = nullptr;
    QVBoxLayout* transfersLayout = nullptr;
    QLabel* transferQueuedLabel = nullptr;
    QLineEdit* transferQueuedColor = nullptr;
    QPushButton* transferQueuedButton = nullptr;
    QLabel* transferInProgressLabel = nullptr;
    QLineEdit* transferInProgressColor = nullptr;
    QPushButton* transferInProgressButton = nullptr;
    QLabel* transferCompleteLabel = nullptr;
    QLineEdit* transferCompleteColor = nullptr;
    QPushButton* transferCompleteButton = nullptr;
    QLabel* transferFailedLabel = nullptr;
    QLineEdit* transferFailedColor = nullptr;
    QPushButton* transferFailedButton = nullptr;
    QLabel* transferOtherLabel = nullptr;
    QLineEdit* transferOtherColor = nullptr;
    QPushButton* transferOtherButton = nullptr;

    QHBoxLayout* buttonsLayout = nullptr;
    QPushButton* saveColorsButton = nullptr;
    QPushButton* resetToDefaultsButton = nullptr;

    // Call once for a dialog, before any member is used.
    void setupUi(ColorSelectionDialog* ip_dialog);
    // Writes the texts again; needs the widgets from setupUi.
    void retranslateUi(ColorSelectionDialog* ip_dialog);
};
