/*
 * Builds the colour dialog's widgets, arranges them, sets their texts and connects their buttons.
 * setupUi makes the group boxes and fills them through AddColorRow, which hands each new label,
 * swatch and button back into the class's pointers. Only then does it call retranslateUi, which
 * writes through those pointers, and last it connects the buttons to slots of the dialog. No
 * colour is read or set here. A new colour needs a row, a label text, a place in the list of
 * "Change" buttons and a connection.
 */
#include "toolkit/Ui_ColorSelectionDialog.h"

#include "toolkit/ColorSelectionDialog.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int s_swatchMaximumWidth = 50;

// One colour row: label, free space, swatch, "Change".
void AddColorRow(QWidget* ip_box, QVBoxLayout* ip_layout, const QString& i_name, QLabel*& o_label,
                 QLineEdit*& o_swatch, QPushButton*& o_button)
{
    auto* lp_row = new QHBoxLayout;
    o_label = new QLabel(ip_box);
    // The suffixes give each widget the name of its pointer in the class: "windowText" yields
    // windowTextLabel, windowTextColor and windowTextButton, so a lookup by object name matches
    // the member name.
    o_label->setObjectName(i_name + "Label");
    o_swatch = new QLineEdit(ip_box);
    o_swatch->setObjectName(i_name + "Color");
    o_swatch->setReadOnly(true);
    o_swatch->setMaximumWidth(s_swatchMaximumWidth);
    o_button = new QPushButton(ip_box);
    o_button->setObjectName(i_name + "Button");
    lp_row->addWidget(o_label);
    // Pushes swatch and button to the right edge, so they line up from row to row whatever the
    // label's length.
    lp_row->addStretch();
    lp_row->addWidget(o_swatch);
    lp_row->addWidget(o_button);
    // The row was made without a parent; this hands it to the group's layout, which then owns it.
    ip_layout->addLayout(lp_row);
}

// Makes an empty group box and, through o_layout, the layout its rows go into. The title stays
// unset until retranslateUi.
QGroupBox* NewGroup(QWidget* ip_parent, const char* ip_name, QVBoxLayout*& o_layout)
{
    auto* lp_box = new QGroupBox(ip_parent);
    lp_box->setObjectName(ip_name);
    // Passing the box installs the layout on it, so rows added later belong to the box without
    // another call.
    o_layout = new QVBoxLayout(lp_box);
    return lp_box;
}

}

// Expects a dialog that has no layout yet, since it installs its own. The widgets get the dialog
// or one of its group boxes as parent, so Qt deletes them with the dialog and this class frees
// nothing.
void Ui_ColorSelectionDialog::setupUi(ColorSelectionDialog* ip_dialog)
{
    // A name the caller gave the dialog earlier is kept.
    if (ip_dialog->objectName().isEmpty())
        ip_dialog->setObjectName("ColorSelectionDialog");
    ip_dialog->resize(659, 557);

    // Only this layout is given the dialog and so becomes its top one; the next three have no
    // parent until they are added below.
    verticalLayout = new QVBoxLayout(ip_dialog);
    columnsLayout = new QHBoxLayout;
    leftColumnLayout = new QVBoxLayout;
    rightColumnLayout = new QVBoxLayout;

    // NewGroup must run before the rows: it sets mainUiLayout, which AddColorRow receives by
    // value.
    groupBox = NewGroup(ip_dialog, "groupBox", mainUiLayout);
    AddColorRow(groupBox, mainUiLayout, "windowBackground", windowBackgroundLabel, windowBackgroundColor,
                windowBackgroundButton);
    AddColorRow(groupBox, mainUiLayout, "windowText", windowTextLabel, windowTextColor, windowTextButton);
    AddColorRow(groupBox, mainUiLayout, "inputBackground", inputBackgroundLabel, inputBackgroundColor,
                inputBackgroundButton);
    AddColorRow(groupBox, mainUiLayout, "inputText", inputTextLabel, inputTextColor, inputTextButton);
    AddColorRow(groupBox, mainUiLayout, "buttonBackground", buttonBackgroundLabel, buttonBackgroundColor,
                buttonBackgroundButton);
    AddColorRow(groupBox, mainUiLayout, "buttonText", buttonTextLabel, buttonTextColor, buttonTextButton);

    chatGroupBox = NewGroup(ip_dialog, "chatGroupBox", chatLayout);
    AddColorRow(chatGroupBox, chatLayout, "chatUsername", chatUsernameLabel, chatUsernameColor, chatUsernameButton);
    AddColorRow(chatGroupBox, chatLayout, "chatTimestamp", chatTimestampLabel, chatTimestampColor,
                chatTimestampButton);
    AddColorRow(chatGroupBox, chatLayout, "chatStatus", chatStatusLabel, chatStatusColor, chatStatusButton);

    groupBox_2 = NewGroup(ip_dialog, "groupBox_2", transfersLayout);
    AddColorRow(groupBox_2, transfersLayout, "transferQueued", transferQueuedLabel, transferQueuedColor,
                transferQueuedButton);
    AddColorRow(groupBox_2, transfersLayout, "transferInProgress", transferInProgressLabel,
                transferInProgressColor, transferInProgressButton);
    AddColorRow(groupBox_2, transfersLayout, "transferComplete", transferCompleteLabel, transferCompleteColor,
                transferCompleteButton);
    AddColorRow(groupBox_2, transfersLayout, "transferFailed", transferFailedLabel, transferFailedColor,
                transferFailedButton);
    AddColorRow(groupBox_2, transfersLayout, "transferOther", transferOtherLabel, transferOtherColor,
                transferOtherButton);

    // The stretch under the groups takes up spare height, so the groups stay at the top instead of
    // being spread out.
    leftColumnLayout->addWidget(groupBox);
    leftColumnLayout->addWidget(chatGroupBox);
    leftColumnLayout->addStretch();
    rightColumnLayout->addWidget(groupBox_2);
    rightColumnLayout->addStretch();
    columnsLayout->addLayout(leftColumnLayout);
    columnsLayout->addLayout(rightColumnLayout);
    verticalLayout->addLayout(columnsLayout);

    buttonsLayout = new QHBoxLayout;
    buttonsLayout->addStretch();
    saveColorsButton = new QPushButton(ip_dialog);
    saveColorsButton->setObjectName("saveColorsButton");
    resetToDefaultsButton = new QPushButton(ip_dialog);
    resetToDefaultsButton->setObjectName("resetToDefaultsButton");
    buttonsLayout->addWidget(saveColorsButton);
    buttonsLayout->addWidget(resetToDefaultsButton);
    verticalLayout->addLayout(buttonsLayout);

    // Must follow the creation of all labels, boxes and buttons, as it uses their pointers
    // unchecked.
    retranslateUi(ip_dialog);

    using D = ColorSelectionDialog;
    // With the dialog as receiver, Qt drops these connections when either end is destroyed.
    // Nothing else ties a button to its slot, so the two names in a line must be kept in step by
    // hand.
    QObject::connect(windowBackgroundButton, &QPushButton::clicked, ip_dialog, &D::OnChangeWindowBackground);
    QObject::connect(windowTextButton, &QPushButton::clicked, ip_dialog, &D::OnChangeWindowText);
    QObject::connect(inputBackgroundButton, &QPushButton::clicked, ip_dialog, &D::OnChangeInputBackground);
    QObject::connect(inputTextButton, &QPushButton::clicked, ip_dialog, &D::OnChangeInputText);
    QObject::connect(buttonBackgroundButton, &QPushButton::clicked, ip_dialog, &D::OnChangeButtonBackground);
    QObject::connect(buttonTextButton, &QPushButton::clicked, ip_dialog, &D::OnChangeButtonText);
    QObject::connect(saveColorsButton, &QPushButton::clicked, ip_dialog, &D::OnSaveColors);
    QObject::connect(resetToDefaultsButton, &QPushButton::clicked, ip_dialog, &D::OnResetToDefaults);
    QObject::connect(transferCompleteButton, &QPushButton::clicked, ip_dialog, &D::OnChangeTransferComplete);
    QObject::connect(transferQueuedButton, &QPushButton::clicked, ip_dialog, &D::OnChangeTransferQueued);
    QObject::connect(transferInProgressButton, &QPushButton::clicked, ip_dialog, &D::OnChangeTransferInProgress);
    QObject::connect(transferFailedButton, &QPushButton::clicked, ip_dialog, &D::OnChangeTransferFailed);
    QObject::connect(transferOtherButton, &QPushButton::clicked, ip_dialog, &D::OnChangeTransferOther);
    QObject::connect(chatUsernameButton, &QPushButton::clicked, ip_dialog, &D::OnChangeChatUsername);
    QObject::connect(chatTimestampButton, &QPushButton::clicked, ip_dialog, &D::OnChangeChatTimestamp);
    QObject::connect(chatStatusButton, &QPushButton::clicked, ip_dialog, &D::OnChangeChatStatus);
}

// Sets texts only and leaves layouts and connections alone, so it can run again after a language
// change, but not before setupUi.
void Ui_ColorSelectionDialog::retranslateUi(ColorSelectionDialog* ip_dialog)
{
    // The class name is the context under which translations are looked up; a text without a
    // translation comes back as written here.
    const auto l_tr = [](const char* ip_text) { return QCoreApplication::translate("ColorSelectionDialog", ip_text); };
    ip_dialog->setWindowTitle(l_tr("Select Colors"));
    groupBox->setTitle(l_tr("Main UI"));
    windowBackgroundLabel->setText(l_tr("Window Background"));
    windowTextLabel->setText(l_tr("Window Text"));
    inputBackgroundLabel->setText(l_tr("Input Background"));
    inputTextLabel->setText(l_tr("Input Text"));
    buttonBackgroundLabel->setText(l_tr("Button Background"));
    buttonTextLabel->setText(l_tr("Button Text"));
    chatGroupBox->setTitle(l_tr("Chat"));
    chatUsernameLabel->setText(l_tr("User Names"));
    chatTimestampLabel->setText(l_tr("Timestamps"));
    chatStatusLabel->setText(l_tr("Status Messages"));
    groupBox_2->setTitle(l_tr("Transfers"));
    transferQueuedLabel->setText(l_tr("Queued"));
    transferInProgressLabel->setText(l_tr("In Progress"));
    transferCompleteLabel->setText(l_tr("Complete"));
    transferFailedLabel->setText(l_tr("Failed"));
    transferOtherLabel->setText(l_tr("Other"));
    // These buttons share one text. A button left out of the list would show none.
    for (QPushButton* lp_button :
         {windowBackgroundButton, windowTextButton, inputBackgroundButton, inputTextButton, buttonBackgroundButton,
          buttonTextButton, chatUsernameButton, chatTimestampButton, chatStatusButton, transferQueuedButton,
          transferInProgressButton, transferCompleteButton, transferFailedButton, transferOtherButton})
        lp_button->setText(l_tr("Change"));
    saveColorsButton->setText(l_tr("Save Colors"));
    resetToDefaultsButton->setText(l_tr("Reset to Defaults"));
}
