/*
 * Holds one pointer for each widget, layout and spacer of the main window that other code may need
 * to reach, and declares the steps that create them. A new object is empty: setupUi fills the
 * pointers, with a private step for each options page, and retranslateUi works on what they point
 * to. The steps hand each other nothing but these members, so their order matters. No destructor
 * is declared, so this object deletes nothing, and its pointers dangle once the window has
 * destroyed its widgets.
 */
#pragma once

#include <QtGlobal>

// Pointers need no more than these forward declarations. A source file that calls into a member
// has to include that widget's header itself.
class ActionSetToolBar;
class ChatsForm;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QSpacerItem;
class QSpinBox;
class QTreeWidget;
class QVBoxLayout;
class QWidget;
class RoomsForm;
class SearchForm;
class SharesForm;
class TabWidget;
class TransfersForm;
class UserListForm;

// The main window's widget tree: the main tabs with the six forms, the
// options pages and the context tool bar. Each member is named like the
// object it points to; the widgets belong to the window.
class Ui_MainWindow final
{
public:
    // Every pointer starts as null, so a member used before setupUi has run is a null dereference
    // rather than a wild one.
    QWidget* centralWidget = nullptr;
    QGridLayout* gridLayout = nullptr;
    TabWidget* tabControl = nullptr;

    // Each main tab is a page widget and its grid layout, followed by the form shown there, or by
    // the inner tab control for the options.
    QWidget* transfersTab = nullptr;
    QGridLayout* transfersTabLayout = nullptr;
    TransfersForm* transfersForm = nullptr;
    QWidget* roomsTab = nullptr;
    QGridLayout* roomsTabLayout = nullptr;
    RoomsForm* roomsForm = nullptr;
    QWidget* chatTab = nullptr;
    QGridLayout* chatTabLayout = nullptr;
    ChatsForm* chatsForm = nullptr;
    QWidget* searchTab = nullptr;
    QGridLayout* searchTabLayout = nullptr;
    SearchForm* searchForm = nullptr;
    // Despite its plain name, this is the page that goes with usersTabLayout and userListForm.
    // Renaming it also means changing any code that finds the widget by its object name.
    QWidget* tab_2 = nullptr;
    QGridLayout* usersTabLayout = nullptr;
    UserListForm* userListForm = nullptr;
    QWidget* sharesTab = nullptr;
    QGridLayout* sharesTabLayout = nullptr;
    SharesForm* sharesForm = nullptr;
    QWidget* optionsTab = nullptr;
    QGridLayout* optionsTabLayout = nullptr;
    // A second, separate TabWidget inside the options tab. The seven groups of members below are
    // its pages, and each has its own Setup method.
    TabWidget* optionsTabControl = nullptr;

    // Login
    QWidget* loginOptionsTab = nullptr;
    // The login, UI and general pages have a holder widget besides the page itself; the other
    // pages have none.
    QWidget* loginLayoutWidget = nullptr;
    QGridLayout* loginLayout = nullptr;
    // The numbers in the label names follow neither page order nor row order: label_2 and label_4
    // are here, while label_3 and label are on the next page.
    QLabel* label_2 = nullptr;
    QLineEdit* usernameEdit = nullptr;
    QLabel* label_4 = nullptr;
    // A line edit holds free text, so code that reads the port has to convert it and cope with
    // text that is not a number.
    QLineEdit* listeningPortEdit = nullptr;
    QPushButton* checkPortsButton = nullptr;
    QLabel* obfuscatedPortLabel = nullptr;
    QCheckBox* uPnPCheckBox = nullptr;

    // File Sharing
    QWidget* fileSharingOptionsTab = nullptr;
    QVBoxLayout* fileSharingLayout = nullptr;
    QHBoxLayout* downloadFolderLayout = nullptr;
    QLabel* label_3 = nullptr;
    QLineEdit* downloadFolderEdit = nullptr;
    // A QLabel in spite of its name. The other members called spacers are QSpacerItem objects, so
    // code that treats spacers alike must leave this one out.
    QLabel* downloadFolderSpacer = nullptr;
    QLabel* label = nullptr;
    QTreeWidget* sharedFoldersList = nullptr;
    QCheckBox* acceptUserListUploadsCheckBox = nullptr;
    QCheckBox* emptyShareWarningCheckBox = nullptr;
    QHBoxLayout* emptyShareWarningLayout = nullptr;
    QLineEdit* emptyShareWarningEdit = nullptr;
    QPushButton* saveEmptyShareWarningMessageButton = nullptr;
    QHBoxLayout* maxUploadsPerUserLayout = nullptr;
    QLabel* label_6 = nullptr;
    QSpinBox* maxUploadsPerUserSpinBox = nullptr;
    // A QSpacerItem is neither a QWidget nor a QObject: it has no object name, cannot be found
    // with findChild, and belongs to the layout it is added to.
    QSpacerItem* maxUploadsPerUserSpacer = nullptr;
    QLabel* label_8 = nullptr;
    QHBoxLayout* excludedExtensionsLayout = nullptr;
    QLineEdit* excludedExtensionsEdit = nullptr;
    QPushButton* editExcludedExtensionsButton = nullptr;
    QCheckBox* dontDownloadSingleFilesIntoSubfolders = nullptr;

    // UI
    QWidget* tab = nullptr;
    QWidget* uiLayoutWidget = nullptr;
    QVBoxLayout* uiLayout = nullptr;
    QCheckBox* minimizeToTrayCheckBox = nullptr;
    QCheckBox* useOldStyleSearchResultsCheckBox = nullptr;
    QCheckBox* autoExpandSharesCheckBox = nullptr;
    QHBoxLayout* firstOpenTabLayout = nullptr;
    QLabel* label_13 = nullptr;
    QComboBox* firstOpenTabBox = nullptr;
    QSpacerItem* firstOpenTabSpacer = nullptr;
    QHBoxLayout* chatTimestampsLayout = nullptr;
    QLabel* label_5 = nullptr;
    QComboBox* chatTimestampsBox = nullptr;
    QSpacerItem* chatTimestampsSpacer = nullptr;
    QCheckBox* showAwayStatusCheckBox = nullptr;
    QCheckBox* openGroupsOnUserAddCheckBox = nullptr;
    QCheckBox* showDiagnosticsCheckBox = nullptr;
    QCheckBox* showEventButtonsCheckBox = nullptr;
    QPushButton* selectColorsButton = nullptr;

    // General
    QWidget* tab_3 = nullptr;
    QWidget* generalLayoutWidget = nullptr;
    QVBoxLayout* generalLayout = nullptr;
    QCheckBox* logRoomChatCheckBox = nullptr;
    QCheckBox* logPrivateChatCheckBox = nullptr;
    QHBoxLayout* codePageLayout = nullptr;
    QLabel* label_7 = nullptr;
    QComboBox* codePageBox = nullptr;
    QSpacerItem* codePageSpacer = nullptr;
    QCheckBox* userLevelLoggingCheckBox = nullptr;

    // User Info
    QWidget* tab_4 = nullptr;
    QGridLayout* userInfoLayout = nullptr;
    QPushButton* selectPictureButton = nullptr;
    QLineEdit* userPictureFilenameEdit = nullptr;
    QPushButton* clearPictureButton = nullptr;
    QPlainTextEdit* userDescriptionEdit = nullptr;

    // Notification Sounds
    QWidget* tab_5 = nullptr;
    QVBoxLayout* soundsPageLayout = nullptr;
    QGridLayout* soundsLayout = nullptr;
    QSpacerItem* soundsSpacer = nullptr;
    // From here each sound takes four members: label, file name edit, select button and clear
    // button. There are eight such rows, so a ninth sound needs all four, plus its share of the
    // page's setup and texts.
    QLabel* label_9 = nullptr;
    QLineEdit* defaultSoundEdit = nullptr;
    QPushButton* defaultSoundSelectFileButton = nullptr;
    QPushButton* defaultSoundClearButton = nullptr;
    QLabel* label_10 = nullptr;
    QLineEdit* privateChatSoundEdit = nullptr;
    QPushButton* privateChatSoundSelectFileButton = nullptr;
    QPushButton* privateChatSoundClearButton = nullptr;
    // label_17 belongs to the room chat row, between label_10 and label_11; go by position, not by
    // number.
    QLabel* label_17 = nullptr;
    QLineEdit* roomChatSoundEdit = nullptr;
    QPushButton* roomChatSoundSelectFileButton = nullptr;
    QPushButton* roomChatSoundClearButton = nullptr;
    QLabel* label_11 = nullptr;
    QLineEdit* wishlistResultsSoundEdit = nullptr;
    QPushButton* wishlistResultsSoundSelectFileButton = nullptr;
    QPushButton* wishlistResultsSoundClearButton = nullptr;
    QLabel* label_12 = nullptr;
    QLineEdit* shareBrowseSoundEdit = nullptr;
    QPushButton* shareBrowseSoundSelectFileButton = nullptr;
    QPushButton* shareBrowseSoundClearButton = nullptr;
    QLabel* label_14 = nullptr;
    QLineEdit* downloadAlertSoundEdit = nullptr;
    QPushButton* downloadAlertSoundSelectFileButton = nullptr;
    QPushButton* downloadAlertSoundClearButton = nullptr;
    QLabel* label_15 = nullptr;
    QLineEdit* userOnlineAlertSoundEdit = nullptr;
    QPushButton* userOnlineAlertSoundSelectFileButton = nullptr;
    QPushButton* userOnlineAlertSoundClearButton = nullptr;
    QLabel* label_16 = nullptr;
    QLineEdit* userInfoSoundEdit = nullptr;
    QPushButton* userInfoSoundSelectFileButton = nullptr;
    QPushButton* userInfoSoundClearButton = nullptr;

    // Extras
    QWidget* extrasTab = nullptr;
    // The only member kept for this page; unlike the other pages it has no layout here.
    QPushButton* importUserListButton = nullptr;

    ActionSetToolBar* mainToolBar = nullptr;

    Ui_MainWindow() = default;

    // Builds everything into the window, sets the texts, and connects the
    // form's own signals to the window's slots by name.
    void setupUi(QMainWindow* ip_mainWindow);
    // Sets texts on widgets that already exist, so it must not run before setupUi has created
    // them.
    void retranslateUi(QMainWindow* ip_mainWindow);

private:
    // A copy would point at the same widgets as the first object, with nothing to tell it when
    // they are gone.
    Q_DISABLE_COPY(Ui_MainWindow)

    void SetupLoginPage();
    // The page steps take no arguments, so the page widget and everything else they share must
    // already be reachable through the members.
    void SetupFileSharingPage();
    void SetupUiPage();
    void SetupGeneralPage();
    void SetupUserInfoPage();
    void SetupSoundsPage();
    void SetupExtrasPage();
    void FitFixedPlaces();
};
