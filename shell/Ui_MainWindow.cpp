/*
 * Builds the main window's widget tree by hand and stores the widgets in members of Ui_MainWindow.
 * setupUi makes an outer tab control with six form pages and an options page, whose inner tab
 * control is filled by the Setup...Page methods. Widgets are made without texts; retranslateUi
 * then writes the texts, and FitFixedPlaces enlarges the boxes that have a fixed geometry to suit
 * them. Signals are connected to the window's slots last, once the widgets exist and have their
 * texts. Qt's parent and child ownership frees the widgets along with the window.
 */
#include "shell/Ui_MainWindow.h"

#include "toolkit/ActionSetToolBar.h"
#include "toolkit/TabWidget.h"
#include "ui/chat/ChatsForm.h"
#include "ui/chat/RoomsForm.h"
#include "ui/search/SearchForm.h"
#include "ui/transfers/TransfersForm.h"
#include "ui/users/SharesForm.h"
#include "ui/users/UserListForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Looks the text up in the "MainWindow" translation context and returns it unchanged when no
// translation is installed. The context is part of the lookup key, so another name here would miss
// entries stored under this one.
QString Translated(const char* ip_text)
{
    return QCoreApplication::translate("MainWindow", ip_text);
}

// A page holding one widget that fills it.
template <typename Form>
Form* AddFormPage(TabWidget* ip_tabs, const char* ip_pageName, const char* ip_layoutName, const char* ip_formName,
                  QWidget*& op_page, QGridLayout*& op_layout)
{
    // The page starts without a parent; addTab below puts it into the tab control, which then owns
    // it. The page and layout go back through the reference parameters because retranslateUi later
    // needs the page pointer to find its tab.
    op_page = new QWidget();
    op_page->setObjectName(QString::fromLatin1(ip_pageName));
    op_layout = new QGridLayout(op_page);
    op_layout->setObjectName(QString::fromLatin1(ip_layoutName));
    // Without this the style's default margins would leave a border around the form.
    op_layout->setContentsMargins(0, 0, 0, 0);
    // The page is the form's parent, so both are deleted together. The object name is set after
    // construction, so a form's constructor cannot rely on its own name.
    Form* lp_form = new Form(op_page);
    lp_form->setObjectName(QString::fromLatin1(ip_formName));
    op_layout->addWidget(lp_form, 0, 0);
    // The title stays empty until retranslateUi finds the tab by its page pointer. A new page
    // therefore needs a line there too, or its tab shows no text.
    ip_tabs->addTab(op_page, QString());
    return lp_form;
}

// Returns the pointer with its own type, so that creating, naming and storing a widget or layout
// fit in one statement. The names matter beyond debugging: the steps of UiScript address widgets
// by object name, so renaming one breaks scripts that use it.
template <typename Widget>
Widget* Named(Widget* ip_widget, const char* ip_name)
{
    ip_widget->setObjectName(QString::fromLatin1(ip_name));
    return ip_widget;
}

// For values that the user may select and copy but not type over; setText from code still works.
QLineEdit* ReadOnlyEdit(QWidget* ip_parent, const char* ip_name)
{
    QLineEdit* lp_edit = Named(new QLineEdit(ip_parent), ip_name);
    lp_edit->setReadOnly(true);
    return lp_edit;
}

// Makes an empty page of the options tab control. The caller has to fill it, either with a layout
// of its own or with a box at a fixed place. As in AddFormPage, the tab gets its title in
// retranslateUi.
QWidget* OptionsPage(TabWidget* ip_tabs, const char* ip_name)
{
    QWidget* lp_page = Named(new QWidget(), ip_name);
    ip_tabs->addTab(lp_page, QString());
    return lp_page;
}

// A box at a fixed place on its page; the caller gives it a layout without margins.
QWidget* FixedLayoutWidget(QWidget* ip_page, const char* ip_name, const QRect& i_geometry)
{
    QWidget* lp_widget = Named(new QWidget(ip_page), ip_name);
    // The rectangle is relative to the page. No layout manages the box, so it does not follow the
    // window's size; FitFixedPlaces is what adapts it to its contents.
    lp_widget->setGeometry(i_geometry);
    return lp_widget;
}

}

// Meant to run once per window, since a second call would build a second set of widgets and
// overwrite the members. The order inside matters: pages first, then texts, then the fitting, then
// the connections and the starting tabs.
void Ui_MainWindow::setupUi(QMainWindow* ip_mainWindow)
{
    // A name the caller has already given the window is kept.
    if (ip_mainWindow->objectName().isEmpty())
        ip_mainWindow->setObjectName(QStringLiteral("MainWindow"));
    ip_mainWindow->resize(1000, 600);
    ip_mainWindow->setWindowIcon(QIcon(QStringLiteral(":/icons/offline_icon")));

    centralWidget = Named(new QWidget(ip_mainWindow), "centralWidget");
    gridLayout = Named(new QGridLayout(centralWidget), "gridLayout");
    tabControl = Named(new TabWidget(centralWidget), "tabControl");
    gridLayout->addWidget(tabControl, 0, 0);

    // The forms are made in tab order: each constructor runs before the
    // later forms exist.
    transfersForm = AddFormPage<TransfersForm>(tabControl, "transfersTab", "transfersTabLayout", "transfersForm",
                                               transfersTab, transfersTabLayout);
    // The order of these calls fixes the tab indexes: Transfers 0, Rooms 1, Chat 2, Search 3,
    // Users 4, Browse 5, and Options 6 from the block below. setCurrentIndex at the end of this
    // method depends on them.
    roomsForm = AddFormPage<RoomsForm>(tabControl, "roomsTab", "roomsTabLayout", "roomsForm", roomsTab, roomsTabLayout);
    chatsForm = AddFormPage<ChatsForm>(tabControl, "chatTab", "chatTabLayout", "chatsForm", chatTab, chatTabLayout);
    searchForm = AddFormPage<SearchForm>(tabControl, "searchTab", "searchTabLayout", "searchForm", searchTab,
                                         searchTabLayout);
    userListForm = AddFormPage<UserListForm>(tabControl, "tab_2", "usersTabLayout", "userListForm", tab_2,
                                             usersTabLayout);
    sharesForm = AddFormPage<SharesForm>(tabControl, "sharesTab", "sharesTabLayout", "sharesForm", sharesTab,
                                         sharesTabLayout);

    // Built without AddFormPage, so this page keeps the default layout margins around the inner
    // tab control, while the form pages have none.
    optionsTab = Named(new QWidget(), "optionsTab");
    optionsTabLayout = Named(new QGridLayout(optionsTab), "optionsTabLayout");
    optionsTabControl = Named(new TabWidget(optionsTab), "optionsTabControl");
    optionsTabControl->setTabShape(QTabWidget::Triangular);
    optionsTabLayout->addWidget(optionsTabControl, 0, 0);
    tabControl->addTab(optionsTab, QString());

    // These methods add their pages to optionsTabControl, so it must exist by now. Their order is
    // the order of the inner tabs, with Login at index 0, and thus also decides the index passed
    // to OnOptionsTabSelectionChanged.
    SetupLoginPage();
    SetupFileSharingPage();
    SetupUiPage();
    SetupGeneralPage();
    SetupUserInfoPage();
    SetupSoundsPage();
    SetupExtrasPage();

    // The window takes ownership of the central widget and stretches it over the area the bars
    // leave free.
    ip_mainWindow->setCentralWidget(centralWidget);

    mainToolBar = Named(new ActionSetToolBar(ip_mainWindow), "mainToolBar");
    mainToolBar->setMovable(false);
    // The bar does not handle a right click itself; Qt passes the event on to its parent, the
    // window.
    mainToolBar->setContextMenuPolicy(Qt::NoContextMenu);
    mainToolBar->setIconSize(QSize(16, 16));
    mainToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ip_mainWindow->addToolBar(Qt::TopToolBarArea, mainToolBar);

    // Writes to widgets from the pages above, so it can run only after they have been created.
    retranslateUi(ip_mainWindow);
    // Size hints depend on the texts just set. Called before retranslateUi, this would measure
    // empty labels and buttons, and the boxes could end up too small.
    FitFixedPlaces();

    // The window's slots, found by name at run time.
    QObject::connect(checkPortsButton, SIGNAL(clicked()), ip_mainWindow, SLOT(OnCheckPortsClicked()));
    // A slot that is missing or has another signature still compiles here; connect then fails at
    // run time with a warning and the signal has no effect. Note that toggled also fires when code
    // changes the box with setChecked, so the slot runs for that too, not just for a click.
    QObject::connect(uPnPCheckBox, SIGNAL(toggled(bool)), ip_mainWindow, SLOT(OnUPnPCheckboxToggled(bool)));
    QObject::connect(acceptUserListUploadsCheckBox, SIGNAL(toggled(bool)), ip_mainWindow,
                     SLOT(OnAcceptUserlistUploadsCheckboxToggled(bool)));
    QObject::connect(editExcludedExtensionsButton, SIGNAL(clicked()), ip_mainWindow,
                     SLOT(OnEditExcludedDownloadExtensionsClicked()));
    // Unlike toggled, clicked is not emitted by setChecked, so setting this box from code does not
    // call the slot.
    QObject::connect(userLevelLoggingCheckBox, SIGNAL(clicked(bool)), ip_mainWindow,
                     SLOT(OnUserLevelLoggingClicked(bool)));
    QObject::connect(selectPictureButton, SIGNAL(clicked()), ip_mainWindow, SLOT(OnSelectPictureClicked()));
    QObject::connect(clearPictureButton, SIGNAL(clicked()), ip_mainWindow, SLOT(OnClearPictureClicked()));
    // textChanged also fires when code replaces the text, so filling the edit from stored data
    // calls the slot as well.
    QObject::connect(userDescriptionEdit, SIGNAL(textChanged()), ip_mainWindow, SLOT(OnUserInfoTextChanged()));
    QObject::connect(importUserListButton, SIGNAL(clicked()), ip_mainWindow, SLOT(OnImportUserListClicked()));
    // Connected after the pages are in place because adding the first page to a tab widget makes
    // it current and emits currentChanged. Connected earlier, the slot would run in the middle of
    // the setup.
    QObject::connect(optionsTabControl, SIGNAL(currentChanged(int)), ip_mainWindow,
                     SLOT(OnOptionsTabSelectionChanged(int)));

    // Index 1 is the Rooms page. Inserting a page before it would change which tab is open at the
    // start.
    tabControl->setCurrentIndex(1);
    optionsTabControl->setCurrentIndex(0);
}

// Lays the page out as a grid of four columns: labels, fields, the button, and a free column that
// takes the surplus width.
void Ui_MainWindow::SetupLoginPage()
{
    loginOptionsTab = OptionsPage(optionsTabControl, "loginOptionsTab");
    loginLayoutWidget = FixedLayoutWidget(loginOptionsTab, "loginLayoutWidget", QRect(20, 20, 450, 180));
    loginLayout = Named(new QGridLayout(loginLayoutWidget), "loginLayout");
    loginLayout->setContentsMargins(0, 0, 0, 0);

    label_2 = Named(new QLabel(loginLayoutWidget), "label_2");
    usernameEdit = ReadOnlyEdit(loginLayoutWidget, "usernameEdit");
    usernameEdit->setFixedWidth(200);
    loginLayout->addWidget(label_2, 0, 0);
    // The field spans the columns of the port field and its button. Those are 100 wide each, so
    // together they hold its 200 without widening column 1, and the button stays right beside the
    // port field.
    loginLayout->addWidget(usernameEdit, 0, 1, 1, 2, Qt::AlignLeft);

    label_4 = Named(new QLabel(loginLayoutWidget), "label_4");
    listeningPortEdit = ReadOnlyEdit(loginLayoutWidget, "listeningPortEdit");
    listeningPortEdit->setFixedWidth(100);
    checkPortsButton = Named(new QPushButton(loginLayoutWidget), "checkPortsButton");
    checkPortsButton->setFixedWidth(100);
    loginLayout->addWidget(label_4, 1, 0);
    loginLayout->addWidget(listeningPortEdit, 1, 1);
    loginLayout->addWidget(checkPortsButton, 1, 2);

    obfuscatedPortLabel = Named(new QLabel(loginLayoutWidget), "obfuscatedPortLabel");
    // Starts in column 1, so the text stands under the port field, and spans to the free column to
    // leave room for a long line.
    loginLayout->addWidget(obfuscatedPortLabel, 2, 1, 1, 3);

    uPnPCheckBox = Named(new QCheckBox(loginLayoutWidget), "uPnPCheckBox");
    loginLayout->addWidget(uPnPCheckBox, 3, 0, 1, 4);

    // The free fourth column takes what the fixed fields leave.
    loginLayout->setColumnStretch(3, 1);
}

// Unlike the login page, this one has a layout directly on the page, so its contents follow the
// window's size. The rows sit from top to bottom in the order they are added here.
void Ui_MainWindow::SetupFileSharingPage()
{
    fileSharingOptionsTab = OptionsPage(optionsTabControl, "fileSharingOptionsTab");
    QWidget* lp_page = fileSharingOptionsTab;
    fileSharingLayout = Named(new QVBoxLayout(lp_page), "fileSharingLayout");

    downloadFolderLayout = Named(new QHBoxLayout(), "downloadFolderLayout");
    label_3 = Named(new QLabel(lp_page), "label_3");
    downloadFolderEdit = ReadOnlyEdit(lp_page, "downloadFolderEdit");
    downloadFolderEdit->setMaximumWidth(500);
    // An empty label serves as a stretchable gap. It shares the row's stretch equally with the
    // edit until the edit reaches its maximum of 500. With 1200 to share, for example, the edit
    // stops at 500 and the label takes the other 700.
    downloadFolderSpacer = Named(new QLabel(lp_page), "downloadFolderSpacer");
    downloadFolderLayout->addWidget(label_3);
    downloadFolderLayout->addWidget(downloadFolderEdit, 1);
    downloadFolderLayout->addWidget(downloadFolderSpacer, 1);
    fileSharingLayout->addLayout(downloadFolderLayout);

    label = Named(new QLabel(lp_page), "label");
    fileSharingLayout->addWidget(label);
    sharedFoldersList = Named(new QTreeWidget(lp_page), "sharedFoldersList");
    // Must agree with the two header labels set in retranslateUi.
    sharedFoldersList->setColumnCount(2);
    // The only row with a stretch factor, so extra height goes to the tree while the rows around
    // it stay compact.
    fileSharingLayout->addWidget(sharedFoldersList, 1);

    acceptUserListUploadsCheckBox = Named(new QCheckBox(lp_page), "acceptUserListUploadsCheckBox");
    fileSharingLayout->addWidget(acceptUserListUploadsCheckBox);
    emptyShareWarningCheckBox = Named(new QCheckBox(lp_page), "emptyShareWarningCheckBox");
    fileSharingLayout->addWidget(emptyShareWarningCheckBox);

    emptyShareWarningLayout = Named(new QHBoxLayout(), "emptyShareWarningLayout");
    emptyShareWarningEdit = Named(new QLineEdit(lp_page), "emptyShareWarningEdit");
    saveEmptyShareWarningMessageButton = Named(new QPushButton(lp_page), "saveEmptyShareWarningMessageButton");
    // Starts disabled, so the button cannot be clicked until other code enables it.
    saveEmptyShareWarningMessageButton->setEnabled(false);
    emptyShareWarningLayout->addWidget(emptyShareWarningEdit);
    emptyShareWarningLayout->addWidget(saveEmptyShareWarningMessageButton);
    fileSharingLayout->addLayout(emptyShareWarningLayout);

    maxUploadsPerUserLayout = Named(new QHBoxLayout(), "maxUploadsPerUserLayout");
    label_6 = Named(new QLabel(lp_page), "label_6");
    maxUploadsPerUserSpinBox = Named(new QSpinBox(lp_page), "maxUploadsPerUserSpinBox");
    // QSpinBox stops at 99 by default, so the range has to be set before larger values are stored.
    // Values outside it are clamped: setValue(100000) gives 99999.
    maxUploadsPerUserSpinBox->setRange(0, 99999);
    // A spacer item is no QObject, so it has neither a name nor a parent; the layout owns it once
    // addItem is called. It takes the spare width and thereby keeps the label and the spin box
    // together on the left.
    maxUploadsPerUserSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    maxUploadsPerUserLayout->addWidget(label_6);
    maxUploadsPerUserLayout->addWidget(maxUploadsPerUserSpinBox);
    maxUploadsPerUserLayout->addItem(maxUploadsPerUserSpacer);
    fileSharingLayout->addLayout(maxUploadsPerUserLayout);

    label_8 = Named(new QLabel(lp_page), "label_8");
    fileSharingLayout->addWidget(label_8);
    excludedExtensionsLayout = Named(new QHBoxLayout(), "excludedExtensionsLayout");
    // Read-only, so the list is not typed here; the Edit button beside it calls the window's
    // OnEditExcludedDownloadExtensionsClicked.
    excludedExtensionsEdit = ReadOnlyEdit(lp_page, "excludedExtensionsEdit");
    editExcludedExtensionsButton = Named(new QPushButton(lp_page), "editExcludedExtensionsButton");
    excludedExtensionsLayout->addWidget(excludedExtensionsEdit);
    excludedExtensionsLayout->addWidget(editExcludedExtensionsButton);
    fileSharingLayout->addLayout(excludedExtensionsLayout);

    dontDownloadSingleFilesIntoSubfolders = Named(new QCheckBox(lp_page), "dontDownloadSingleFilesIntoSubfolders");
    fileSharingLayout->addWidget(dontDownloadSingleFilesIntoSubfolders);
}

// Stacks the rows in a box of fixed size. A row added here raises the box's size hint, and
// FitFixedPlaces then makes the box taller if 340 is no longer enough.
void Ui_MainWindow::SetupUiPage()
{
    tab = OptionsPage(optionsTabControl, "tab");
    uiLayoutWidget = FixedLayoutWidget(tab, "uiLayoutWidget", QRect(20, 20, 469, 340));
    QWidget* lp_box = uiLayoutWidget;
    uiLayout = Named(new QVBoxLayout(lp_box), "uiLayout");
    uiLayout->setContentsMargins(0, 0, 0, 0);

    minimizeToTrayCheckBox = Named(new QCheckBox(lp_box), "minimizeToTrayCheckBox");
    uiLayout->addWidget(minimizeToTrayCheckBox);
    useOldStyleSearchResultsCheckBox = Named(new QCheckBox(lp_box), "useOldStyleSearchResultsCheckBox");
    uiLayout->addWidget(useOldStyleSearchResultsCheckBox);
    autoExpandSharesCheckBox = Named(new QCheckBox(lp_box), "autoExpandSharesCheckBox");
    uiLayout->addWidget(autoExpandSharesCheckBox);

    firstOpenTabLayout = Named(new QHBoxLayout(), "firstOpenTabLayout");
    label_13 = Named(new QLabel(lp_box), "label_13");
    // Left empty here; retranslateUi fills in the entries because they are translated.
    firstOpenTabBox = Named(new QComboBox(lp_box), "firstOpenTabBox");
    firstOpenTabBox->setFixedWidth(100);
    firstOpenTabSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    firstOpenTabLayout->addWidget(label_13);
    firstOpenTabLayout->addWidget(firstOpenTabBox);
    firstOpenTabLayout->addItem(firstOpenTabSpacer);
    uiLayout->addLayout(firstOpenTabLayout);

    chatTimestampsLayout = Named(new QHBoxLayout(), "chatTimestampsLayout");
    label_5 = Named(new QLabel(lp_box), "label_5");
    chatTimestampsBox = Named(new QComboBox(lp_box), "chatTimestampsBox");
    // Lets the box follow the width of its entries whenever they change. That matters because it
    // is still empty now and gets its entries in retranslateUi.
    chatTimestampsBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    chatTimestampsSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    chatTimestampsLayout->addWidget(label_5);
    chatTimestampsLayout->addWidget(chatTimestampsBox);
    chatTimestampsLayout->addItem(chatTimestampsSpacer);
    uiLayout->addLayout(chatTimestampsLayout);

    showAwayStatusCheckBox = Named(new QCheckBox(lp_box), "showAwayStatusCheckBox");
    uiLayout->addWidget(showAwayStatusCheckBox);
    openGroupsOnUserAddCheckBox = Named(new QCheckBox(lp_box), "openGroupsOnUserAddCheckBox");
    uiLayout->addWidget(openGroupsOnUserAddCheckBox);
    showDiagnosticsCheckBox = Named(new QCheckBox(lp_box), "showDiagnosticsCheckBox");
    uiLayout->addWidget(showDiagnosticsCheckBox);
    showEventButtonsCheckBox = Named(new QCheckBox(lp_box), "showEventButtonsCheckBox");
    uiLayout->addWidget(showEventButtonsCheckBox);
    selectColorsButton = Named(new QPushButton(lp_box), "selectColorsButton");
    uiLayout->addWidget(selectColorsButton);
}

void Ui_MainWindow::SetupGeneralPage()
{
    tab_3 = OptionsPage(optionsTabControl, "tab_3");
    generalLayoutWidget = FixedLayoutWidget(tab_3, "generalLayoutWidget", QRect(20, 20, 540, 170));
    QWidget* lp_box = generalLayoutWidget;
    generalLayout = Named(new QVBoxLayout(lp_box), "generalLayout");
    generalLayout->setContentsMargins(0, 0, 0, 0);

    logRoomChatCheckBox = Named(new QCheckBox(lp_box), "logRoomChatCheckBox");
    generalLayout->addWidget(logRoomChatCheckBox);
    logPrivateChatCheckBox = Named(new QCheckBox(lp_box), "logPrivateChatCheckBox");
    generalLayout->addWidget(logPrivateChatCheckBox);

    codePageLayout = Named(new QHBoxLayout(), "codePageLayout");
    label_7 = Named(new QLabel(lp_box), "label_7");
    // Neither this method nor retranslateUi adds entries, so the box is still empty when setupUi
    // returns. Its fixed width keeps the row unchanged when it is filled.
    codePageBox = Named(new QComboBox(lp_box), "codePageBox");
    codePageBox->setFixedWidth(150);
    codePageSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    codePageLayout->addWidget(label_7);
    codePageLayout->addWidget(codePageBox);
    codePageLayout->addItem(codePageSpacer);
    generalLayout->addLayout(codePageLayout);

    userLevelLoggingCheckBox = Named(new QCheckBox(lp_box), "userLevelLoggingCheckBox");
    generalLayout->addWidget(userLevelLoggingCheckBox);
}

void Ui_MainWindow::SetupUserInfoPage()
{
    tab_4 = OptionsPage(optionsTabControl, "tab_4");
    userInfoLayout = Named(new QGridLayout(tab_4), "userInfoLayout");

    selectPictureButton = Named(new QPushButton(tab_4), "selectPictureButton");
    userPictureFilenameEdit = ReadOnlyEdit(tab_4, "userPictureFilenameEdit");
    clearPictureButton = Named(new QPushButton(tab_4), "clearPictureButton");
    userDescriptionEdit = Named(new QPlainTextEdit(tab_4), "userDescriptionEdit");
    userInfoLayout->addWidget(selectPictureButton, 0, 0);
    userInfoLayout->addWidget(userPictureFilenameEdit, 0, 1);
    userInfoLayout->addWidget(clearPictureButton, 0, 2);
    // Spans the three columns of the row above. The text edit can grow in height and the buttons
    // cannot, so it takes the page's spare height.
    userInfoLayout->addWidget(userDescriptionEdit, 1, 0, 1, 3);
}

// Builds eight rows of the same shape from a table. A new sound needs a row in l_rows and, in
// retranslateUi, its label text and entries in both button lists; without those its label and
// buttons stay blank.
void Ui_MainWindow::SetupSoundsPage()
{
    tab_5 = OptionsPage(optionsTabControl, "tab_5");
    soundsPageLayout = Named(new QVBoxLayout(tab_5), "soundsPageLayout");
    soundsLayout = Named(new QGridLayout(), "soundsLayout");
    soundsPageLayout->addLayout(soundsLayout);
    // Takes the height left under the grid, so the rows stay close together at the top.
    soundsSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    soundsPageLayout->addItem(soundsSpacer);

    // One line of the page: four object names, then the addresses of the four members that receive
    // the widgets. Names and addresses must be in the same order, as the compiler cannot tell two
    // names or two buttons apart.
    struct SoundRow
    {
        const char* m_label;
        const char* m_edit;
        const char* m_select;
        const char* m_clear;
        QLabel** mpp_label;
        QLineEdit** mpp_edit;
        QPushButton** mpp_select;
        QPushButton** mpp_clear;
    };
    // The order here is the order on the screen, not that of the label numbers: label_17 stands in
    // the third row.
    const SoundRow l_rows[] = {
        {"label_9", "defaultSoundEdit", "defaultSoundSelectFileButton", "defaultSoundClearButton", &label_9,
         &defaultSoundEdit, &defaultSoundSelectFileButton, &defaultSoundClearButton},
        {"label_10", "privateChatSoundEdit", "privateChatSoundSelectFileButton", "privateChatSoundClearButton",
         &label_10, &privateChatSoundEdit, &privateChatSoundSelectFileButton, &privateChatSoundClearButton},
        {"label_17", "roomChatSoundEdit", "roomChatSoundSelectFileButton", "roomChatSoundClearButton", &label_17,
         &roomChatSoundEdit, &roomChatSoundSelectFileButton, &roomChatSoundClearButton},
        {"label_11", "wishlistResultsSoundEdit", "wishlistResultsSoundSelectFileButton",
         "wishlistResultsSoundClearButton", &label_11, &wishlistResultsSoundEdit,
         &wishlistResultsSoundSelectFileButton, &wishlistResultsSoundClearButton},
        {"label_12", "shareBrowseSoundEdit", "shareBrowseSoundSelectFileButton", "shareBrowseSoundClearButton",
         &label_12, &shareBrowseSoundEdit, &shareBrowseSoundSelectFileButton, &shareBrowseSoundClearButton},
        {"label_14", "downloadAlertSoundEdit", "downloadAlertSoundSelectFileButton", "downloadAlertSoundClearButton",
         &label_14, &downloadAlertSoundEdit, &downloadAlertSoundSelectFileButton, &downloadAlertSoundClearButton},
        {"label_15", "userOnlineAlertSoundEdit", "userOnlineAlertSoundSelectFileButton",
         "userOnlineAlertSoundClearButton", &label_15, &userOnlineAlertSoundEdit,
         &userOnlineAlertSoundSelectFileButton, &userOnlineAlertSoundClearButton},
        {"label_16", "userInfoSoundEdit", "userInfoSoundSelectFileButton", "userInfoSoundClearButton", &label_16,
         &userInfoSoundEdit, &userInfoSoundSelectFileButton, &userInfoSoundClearButton},
    };

    int l_row = 0;
    for (const SoundRow& l_sound : l_rows) {
        QLabel* lp_label = Named(new QLabel(tab_5), l_sound.m_label);
        lp_label->setMinimumWidth(120);
        // The path may be long; the buttons matter more than showing all of it.
        QLineEdit* lp_edit = ReadOnlyEdit(tab_5, l_sound.m_edit);
        // Ignored makes the layout disregard the edit's width hint: it takes the width the label
        // and buttons leave and may shrink well below its usual size.
        lp_edit->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        QPushButton* lp_select = Named(new QPushButton(tab_5), l_sound.m_select);
        QPushButton* lp_clear = Named(new QPushButton(tab_5), l_sound.m_clear);
        soundsLayout->addWidget(lp_label, l_row, 0);
        soundsLayout->addWidget(lp_edit, l_row, 1);
        soundsLayout->addWidget(lp_select, l_row, 2);
        soundsLayout->addWidget(lp_clear, l_row, 3);
        *l_sound.mpp_label = lp_label;
        *l_sound.mpp_edit = lp_edit;
        *l_sound.mpp_select = lp_select;
        *l_sound.mpp_clear = lp_clear;
        ++l_row;
    }
}

void Ui_MainWindow::SetupExtrasPage()
{
    extrasTab = OptionsPage(optionsTabControl, "extrasTab");
    importUserListButton = Named(new QPushButton(extrasTab), "importUserListButton");
    // The button sits on the page without a layout, so its place is set by hand. FitFixedPlaces
    // includes it and enlarges it if its text needs more.
    importUserListButton->setGeometry(QRect(10, 30, 290, 52));
}

// Relies on the boxes' layouts being filled and their texts set, since the size hints come from
// these. retranslateUi does not call it, so longer texts set later do not enlarge the boxes by
// themselves.
void Ui_MainWindow::FitFixedPlaces()
{
    // The fixed boxes keep their place and size unless the desktop's font
    // needs more room for their texts; then they grow rather than clip.
    QWidget* const l_fixed[] = {loginLayoutWidget, uiLayoutWidget, generalLayoutWidget, importUserListButton};
    // expandedTo takes the larger value for width and height separately, and the top left corner
    // stays put. The login box of 450 by 180 with a hint of 470 by 150, for example, becomes 470
    // by 180.
    for (QWidget* lp_widget : l_fixed)
        lp_widget->resize(lp_widget->size().expandedTo(lp_widget->sizeHint()));
}

// Sets the visible texts in the current language and can run again after a change of language.
// Repeating it replaces the texts, but it also resets the two combo boxes it refills.
void Ui_MainWindow::retranslateUi(QMainWindow* ip_mainWindow)
{
    ip_mainWindow->setWindowTitle(Translated("HxlkakrmAx"));

    // Tabs are found by page and not by number, so changing their order leaves the titles right.
    tabControl->setTabText(tabControl->indexOf(transfersTab), Translated("Transfers"));
    tabControl->setTabText(tabControl->indexOf(roomsTab), Translated("Rooms"));
    tabControl->setTabText(tabControl->indexOf(chatTab), Translated("Chat"));
    tabControl->setTabText(tabControl->indexOf(searchTab), Translated("Search"));
    tabControl->setTabText(tabControl->indexOf(tab_2), Translated("Users"));
    tabControl->setTabText(tabControl->indexOf(sharesTab), Translated("Browse"));
    tabControl->setTabText(tabControl->indexOf(optionsTab), Translated("Options"));

    optionsTabControl->setTabText(optionsTabControl->indexOf(loginOptionsTab), Translated("Login"));
    optionsTabControl->setTabText(optionsTabControl->indexOf(fileSharingOptionsTab), Translated("File Sharing"));
    optionsTabControl->setTabText(optionsTabControl->indexOf(tab), Translated("UI"));
    optionsTabControl->setTabText(optionsTabControl->indexOf(tab_3), Translated("General"));
    optionsTabControl->setTabText(optionsTabControl->indexOf(tab_4), Translated("User Info"));
    optionsTabControl->setTabText(optionsTabControl->indexOf(tab_5), Translated("Notification Sounds"));
    optionsTabControl->setTabText(optionsTabControl->indexOf(extrasTab), Translated("Extras"));

    label_2->setText(Translated("Username"));
    label_4->setText(Translated("Listening port"));
    checkPortsButton->setText(Translated("Check Ports"));
    obfuscatedPortLabel->setText(Translated("Obfuscated port is..."));
    uPnPCheckBox->setText(Translated("use UPnP"));

    label_3->setText(Translated("Download Folder"));
    downloadFolderSpacer->setText(QString());
    label->setText(Translated("Shared Folders"));
    sharedFoldersList->setHeaderLabels({Translated("Shared folder"), Translated("Accessible to")});
    acceptUserListUploadsCheckBox->setText(Translated("Accept uploads from all user list users"));
    emptyShareWarningCheckBox->setText(Translated("Send warning message to downloading users with empty shares"));
    saveEmptyShareWarningMessageButton->setText(Translated("Save"));
    label_6->setText(Translated("Maximum number of queued uploads per user"));
    label_8->setText(Translated("Filename extensions excluded from folder downloads:"));
    editExcludedExtensionsButton->setText(Translated("Edit"));
    dontDownloadSingleFilesIntoSubfolders->setText(Translated("Don't create subfolders for single downloads"));

    minimizeToTrayCheckBox->setText(Translated("Minimize to tray [Windows only]"));
    useOldStyleSearchResultsCheckBox->setText(Translated("Use old-style search results"));
    autoExpandSharesCheckBox->setText(Translated("Auto-expand newly browsed shares"));
    label_13->setText(Translated("First open tab when starting:"));
    // Without clearing, a second call would add the entries again. Clearing also drops the
    // selection, and the first entry becomes current after the insert, so a caller who
    // retranslates later has to restore the choice.
    firstOpenTabBox->clear();
    // The index in this box is not a tab index, as Chat, Browse and Options are left out: Search
    // is 2 here but 3 in tabControl, and Users is 3 here but 4 there.
    firstOpenTabBox->insertItems(0, {Translated("Transfers"), Translated("Rooms"), Translated("Search"),
                                     Translated("Users")});
    label_5->setText(Translated("Chat timestamps:"));
    chatTimestampsBox->clear();
    // Code that reads the box by index depends on this order, from 0 for "Activity based" to 3 for
    // "No timestamps". The selection is reset here in the same way as above.
    chatTimestampsBox->insertItems(0, {Translated("Activity based"), Translated("Per message (short)"),
                                       Translated("Per message (long)"), Translated("No timestamps")});
    showAwayStatusCheckBox->setText(Translated("Show Away status in application icon"));
    openGroupsOnUserAddCheckBox->setText(Translated("Open groups dialog when a user is added to the list"));
    showDiagnosticsCheckBox->setText(Translated("Show diagnostics"));
    showEventButtonsCheckBox->setText(Translated("Show event buttons"));
    selectColorsButton->setText(Translated("Select Application Colors"));

    logRoomChatCheckBox->setText(Translated("Log room chat"));
    logPrivateChatCheckBox->setText(Translated("Log private chat"));
    label_7->setText(Translated("Code Page to use to translate non-Unicode characters "));
    userLevelLoggingCheckBox->setText(Translated("Enable user-level logging (only for special debugging purposes)"));

    selectPictureButton->setText(Translated("Select Picture"));
    clearPictureButton->setText(Translated("Clear"));

    label_9->setText(Translated("Default Sound:"));
    label_10->setText(Translated("Private Chat:"));
    label_17->setText(Translated("Room Chat:"));
    label_11->setText(Translated("Wishlist Results:"));
    label_12->setText(Translated("Browsed Share:"));
    label_14->setText(Translated("Download Alert:"));
    label_15->setText(Translated("User Online Alert:"));
    label_16->setText(Translated("User Info:"));
    // Must list the select button of each row in SetupSoundsPage; one left out would show no text.
    QPushButton* const l_selectButtons[] = {
        defaultSoundSelectFileButton,     privateChatSoundSelectFileButton,    roomChatSoundSelectFileButton,
        wishlistResultsSoundSelectFileButton, shareBrowseSoundSelectFileButton, downloadAlertSoundSelectFileButton,
        userOnlineAlertSoundSelectFileButton, userInfoSoundSelectFileButton};
    for (QPushButton* lp_button : l_selectButtons)
        lp_button->setText(Translated("Select File"));
    // Covers the clear buttons of the sound rows. The one for the user picture is not among them
    // and gets its text further up.
    QPushButton* const l_clearButtons[] = {
        defaultSoundClearButton,     privateChatSoundClearButton,    roomChatSoundClearButton,
        wishlistResultsSoundClearButton, shareBrowseSoundClearButton, downloadAlertSoundClearButton,
        userOnlineAlertSoundClearButton, userInfoSoundClearButton};
    for (QPushButton* lp_button : l_clearButtons)
        lp_button->setText(Translated("Clear"));

    importUserListButton->setText(Translated("Import User List from original Quillfen client"));
}
