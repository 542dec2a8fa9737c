#include "shell/MainWindow.h"

#include "peers/DNetManager.h"
#include "peers/PeerMessenger.h"
#include "peers/WishListSearcher.h"
#include "server/AdminMessageDialog.h"
#include "server/ChangeListeningPortDialog.h"
#include "server/ChangeUsernamePasswordDialog.h"
#include "server/NewVersionDialog.h"
#include "server/PortForwarder.h"
#include "server/Server.h"
#include "server/UpdateChecker.h"
#include "server/WebHost.h"
#include "shares/AddSharedFolderDialog.h"
#include "shares/SharedFilesRescannedDialog.h"
#include "shares/SharedFoldersManager.h"
#include "shell/MainWindowSizeProxy.h"
#include "store/ConfigurationImporter.h"
#include "store/DataSaver.h"
#include "store/DelayedInvoker.h"
#include "store/ExtendedAsciiTranslator.h"
#include "store/FailureReporter.h"
#include "store/Log.h"
#include "store/PathNode.h"
#include "store/RunState.h"
#include "store/SaveScheduler.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "store/TimerManager.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/ColorSelectionDialog.h"
#include "toolkit/DefaultPalette.h"
#include "toolkit/EventToolBar.h"
#include "toolkit/ShellHooks.h"
#include "toolkit/SizeManager.h"
#include "toolkit/DiagnosticsForm.h"
#include "toolkit/TabWidget.h"
#include "toolkit/UserPrompt.h"
#include "toolkit/WidgetFocus.h"
#include "transfers/TransferQueueManager.h"
#include "ui_MainWindow.h"
#include "ui/chat/ChatForm.h"
#include "ui/chat/ChatLogFile.h"
#include "ui/chat/ChatsForm.h"
#include "ui/chat/RoomsForm.h"
#include "ui/search/SearchForm.h"
#include "ui/transfers/ExcludedExtensionsDialog.h"
#include "ui/transfers/TransfersForm.h"
#include "ui/users/SharesForm.h"
#include "ui/users/UserListForm.h"
#include "ui/users/UserNoteDialog.h"

#include <QApplication>
#include <QStatusBar>
#include <QComboBox>
#include <QLabel>
#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QSpinBox>
#include <QResizeEvent>
#include <QSet>
#include <QTextCodec>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <iterator>

MainWindow* mainWindow = nullptr;

namespace {

const char kConfigurationArea[] = "Configuration Data";
// How long the word that a failure is over stays in the status bar.
constexpr int kRecoveredNoticeMs = 20000;
const char kOfflineIcon[] = ":/icons/offline_icon";
// The notices of a connection failure, closed once a retry logs in.
const char kNotReachableTitle[] = "Server Not Reachable";
const char kLoginInterruptedTitle[] = "Login Interrupted";
const char kOnlineIcon[] = ":/icons/online_icon";
const char kAwayIcon[] = ":/icons/away_icon";
const char kBrowseIcon[] = ":/icons/browse_icon";

// The words the option combos store, in the combos' order.
const char* const kChatTimestampWords[] = {"activity_based", "per_message_short", "per_message_long", "no_timestamps"};
const char* const kFirstOpenTabWords[] = {"transfers", "rooms", "search", "users"};

// The combo index of the word, or -1 for an unknown word.
template <size_t N>
int IndexOfWord(const char* const (&i_words)[N], const QString& i_word)
{
    const auto lp_found = std::find_if(std::begin(i_words), std::end(i_words),
                                       [&i_word](const char* ip_word) { return i_word == QLatin1String(ip_word); });
    return lp_found == std::end(i_words) ? -1 : int(lp_found - std::begin(i_words));
}

// The word of the combo index; any index out of range stands for the last entry.
template <size_t N>
const char* WordAt(const char* const (&i_words)[N], int i_index)
{
    return i_index >= 0 && i_index < int(N) ? i_words[i_index] : i_words[N - 1];
}

}

void SetApplicationIcon(const QString& i_resourcePath)
{
    if (mainWindow != nullptr)
        mainWindow->SetApplicationIcon(i_resourcePath);
}

MainWindow::MainWindow(QWidget* ip_parent)
    : QMainWindow(ip_parent)
{
    mp_ui = new Ui_MainWindow;
    mp_sizeProxy = new MainWindowSizeProxy(this);
    mp_trayIcon = new QSystemTrayIcon;
    mainWindow = this;

    mp_ui->setupUi(this);
    FitFixedPlaces(*mp_ui);
    shellHooks.m_setApplicationIcon = [this](const QString& i_path) { SetApplicationIcon(i_path); };
    shellHooks.m_resetApplicationIcon = [this] { ResetApplicationIcon(); };
    shellHooks.m_popupAlert = [this](const QString& i_text) { PopupAlert(i_text); };
    SetApplicationIcon(kOfflineIcon);
    mp_ui->sharedFoldersList->setColumnWidth(0, 400);
}

void MainWindow::FitFixedPlaces(const Ui_MainWindow& i_ui)
{
    QWidget* const l_fixed[] = {i_ui.loginLayoutWidget, i_ui.uiLayoutWidget, i_ui.generalLayoutWidget,
                                i_ui.importUserListButton};
    for (QWidget* lp_widget : l_fixed)
        lp_widget->resize(lp_widget->size().expandedTo(lp_widget->sizeHint()));
}

QString MainWindow::DataFilePath()
{
    return QDir::homePath() + QStringLiteral("/.Quillfen");
}

void MainWindow::Init()
{
    // Window title and core services
    setWindowTitle(QStringLiteral("Quillfen build %1/%2/%3")
                       .arg(g_currentVersion / 100 % 100)
                       .arg(g_currentVersion % 100)
                       .arg(g_currentVersion / 10000));
    new TimerManager;
    new DataSaver;
    auto* lp_reporter = new FailureReporter(this);
    connect(lp_reporter, &FailureReporter::Notice, this, &MainWindow::OnFailureNotice);
    connect(lp_reporter, &FailureReporter::Recovered, this, &MainWindow::OnFailureRecovered);
    mp_server = new Server;

    // Configuration schema
    Settings::DeclareSavedTypes(d, *dataSaver);

    // Server schema and signals
    Server::CreateData();
    qRegisterMetaType<ItemPtr>("ItemPtr");
    connect(mp_server, &Server::Connected, this, &MainWindow::OnConnected);
    connect(mp_server, &Server::Connecting, this, &MainWindow::OnConnecting);
    connect(mp_server, &Server::Disconnected, this, &MainWindow::OnDisconnected);
    UpdateChecker* lp_updateChecker = new UpdateChecker(this);
    lp_updateChecker->Init();
    connect(lp_updateChecker, &UpdateChecker::NewVersion, this,
            [this](qint64 i_version, const QString& i_link, const QStringList& i_description) {
                NewVersionDialog* lp_dialog = new NewVersionDialog(i_version, i_link, i_description, this);
                lp_dialog->setWindowFlags(lp_dialog->windowFlags() | Qt::WindowStaysOnTopHint);
                lp_dialog->show();
            });

    // Context tool bar
    actionBar->Init();
    DeclareActionSets();
    connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &MainWindow::OnToolBarActionTriggered);

    // Managers and the window's own types
    new PeerMessenger;
    // A listening port another program holds: the user is told where the port is chosen.
    connect(peerMessenger, &PeerMessenger::ListeningFailed, this, [this](QString i_text) {
        const QString l_told = i_text + QStringLiteral(". Other users cannot reach you there; choose another port with "
                                                       "\"Change Listening Port\" on the tool bar of Options, Login "
                                                       "(it is used from the next start).");
        if (eventToolBar)
            eventToolBar->AddEvent(QStringLiteral("Listening port"), QStringLiteral(":/icons/alert_icon"),
                                   mp_ui->loginOptionsTab, l_told, QString(), true);
        statusBar()->showMessage(l_told);
        // Both ports may fail: the Login page lists each.
        QLabel* lp_label = mp_ui->listeningPortFailureLabel;
        if (!lp_label->text().contains(i_text))
            lp_label->setText(lp_label->text().isEmpty() ? l_told : lp_label->text() + QLatin1Char('\n') + l_told);
        lp_label->show();
        FitFixedPlaces(*mp_ui);
    });
    DeclareOwnTypes();
    new DelayedInvoker;
    new DNetManager;
    new SharedFoldersManager(this);
    Type* lp_userChatWidget = d.NewType("user_chat_widget", PrimacyRoot, false, true);
    d["user"]->RelateToType(lp_userChatWidget, One, One);
    connect(mp_server, &Server::PrivateChat, this, &MainWindow::OnPrivateChat);
    Type* lp_sharedFolder = d["shared_folder"];
    lp_sharedFolder->ItemAddedEvent().AddHandler(
        new EventHandler<MainWindow, ItemPtr>(this, &MainWindow::OnSharedFolderAdded));
    lp_sharedFolder->ItemRemovedEvent().AddHandler(
        new EventHandler<MainWindow, ItemPtr>(this, &MainWindow::OnSharedFolderRemoved));
    lp_sharedFolder->ConnectedEvent().AddHandler(
        new EventHandler<MainWindow, ConnectionInfo>(this, &MainWindow::OnSharedFolderChange));
    lp_sharedFolder->DisconnectedEvent().AddHandler(
        new EventHandler<MainWindow, ConnectionInfo>(this, &MainWindow::OnSharedFolderChange));
    new SizeManager;
    (new DiagnosticsForm(nullptr))->Init();
    diagnosticsForm->RegisterLoggableItemType("user");
    new TransferQueueManager;
    // Search answers tell whether an upload slot is free and how many uploads wait.
    sharedFoldersManager->SetUploadState(
        [] { return transferQueueManager != nullptr && transferQueueManager->IsFreeToUpload(); },
        [] { return transferQueueManager != nullptr ? transferQueueManager->QueuedUploadCount() : 0; });
    transfersForm->Init();
    shellHooks.m_recolorTransferEntries = [] {
        if (transfersForm != nullptr)
            transfersForm->RecolorEntries();
    };
    sharesForm->Init();
    searchForm->Init();
    new WishListSearcher(this);
    setContextMenuPolicy(Qt::NoContextMenu);
    EventToolBar* lp_eventToolBar = new EventToolBar;
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, lp_eventToolBar);
    WatchSetting(SettingKey::Username, ConnectedTrigger, &MainWindow::OnUsernameChanged);
    connect(mp_server, &Server::ConnectionFailed, this, &MainWindow::OnConnectionFailed);
    connect(mp_server, &Server::LoggedInElsewhere, this, &MainWindow::OnLoggedInElsewhere);

    // Defaults before the load
    WriteDefaultsBeforeLoad();
    connect(mp_ui->logRoomChatCheckBox, &QCheckBox::clicked, this, &MainWindow::OnLogRoomChatCheckBoxClicked);
    connect(mp_ui->logPrivateChatCheckBox, &QCheckBox::clicked, this, &MainWindow::OnLogPrivateChatCheckBoxClicked);
    connect(mp_ui->emptyShareWarningCheckBox, &QCheckBox::clicked, this,
            &MainWindow::OnEmptyShareWarningMessageCheckBoxClicked);
    WatchSetting(SettingKey::ObfuscatedListeningPort, ConnectedExclusiveTrigger, &MainWindow::OnObfuscatedPortSet);
    connect(mp_ui->maxUploadsPerUserSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &MainWindow::OnMaxUploadsPerUserSpinBoxValueChanged);
    new ExtendedAsciiTranslator;
    mp_ui->codePageBox->addItem(QStringLiteral("[None]"));
    // The codec list repeats some names (aliases that several codecs claim): one entry each.
    QSet<QByteArray> l_listedCodecs;
    for (const QByteArray& l_codecName : QTextCodec::availableCodecs()) {
        if (!l_listedCodecs.contains(l_codecName))
            mp_ui->codePageBox->addItem(QString::fromLatin1(l_codecName));
        l_listedCodecs.insert(l_codecName);
    }
    connect(mp_ui->codePageBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::OnCodePageSelected);
    userListForm->Init();

    LoadData();

    // After the load
    if (Settings::IsYes(SettingKey::ShowDiagnostics))
        mp_ui->tabControl->addTab(diagnosticsForm, QStringLiteral("Diagnostics"));
    mp_ui->roomsForm->Init();
    connect(mp_ui->roomsForm, &RoomsForm::Notice, this, &MainWindow::OnNotice);
    const QString l_codePage = Settings::Read(SettingKey::ExtendedAsciiCodepage);
    if (!l_codePage.isEmpty()) {
        const int l_index = mp_ui->codePageBox->findText(l_codePage, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (l_index >= 0)
            mp_ui->codePageBox->setCurrentIndex(l_index);
    }
    ApplyPalette();
    Settings::Write(SettingKey::DataVersion, Value("1"));
    if (!Settings::HasValue(SettingKey::Username))
        AskFirstRunQuestions();
    if (Settings::HasValue(SettingKey::Username))
        mp_server->Connect();

    FillOptionsTab();
}

void MainWindow::DeclareActionSets()
{
    actionBar->AddSetAction("shared_folders", "set_download_folder", "Set Download Folder", kBrowseIcon, false);
    actionBar->AddSetAction("shared_folders", "share_folder", "Share Folder", kBrowseIcon, false);
    actionBar->AddSetAction("shared_folders", "rescan_shares", "Rescan Shares", kBrowseIcon, false);
    actionBar->RegisterWidget(mp_ui->fileSharingOptionsTab, "shared_folders");
    actionBar->AddSetAction("login_options", "connect_disconnect", "Connect", ":icons/online_icon", false);
    actionBar->AddSetAction("login_options", "set_user_pass", "Change Username/Password", ":icons/online_icon", false);
    actionBar->AddSetAction("login_options", "set_listening_port", "Change Listening Port", ":icons/online_icon",
                            false);
    actionBar->RegisterWidget(mp_ui->loginOptionsTab, "login_options");
}

void MainWindow::DeclareOwnTypes()
{
    WishListSearcher::DeclareTypes();

    Type* lp_userNote = d.NewType("user_note", PrimacyPassing, false, true);
    d["user"]->RelateToType(lp_userNote, Many, One);
    dataSaver->AddSavedType("user_note");
    dataSaver->AddSavedByConnectionType("user", "user_note");
}

void MainWindow::WatchSetting(const char* i_key, int i_relation, void (MainWindow::*ip_handler)(ItemPtr))
{
    PathNode* lp_root = new PathNode(Settings::KeyItem(i_key));
    new PathNode(lp_root, Settings::ValueType, PathNodeRelation(i_relation));
    d.AddPathEventHandler(lp_root, new EventHandler<MainWindow, ItemPtr>(this, ip_handler));
}

void MainWindow::WriteDefaultsBeforeLoad()
{
    Settings::Write(SettingKey::MinimizeToTray, Value("yes"));
    Settings::Write(SettingKey::ExpandNewShares, Value("yes"));
    Settings::Write(SettingKey::ChatTimestamps, Value("activity_based"));
    Settings::Write(SettingKey::FirstOpenTab, Value("rooms"));

    defaultPalette = QApplication::palette();
    for (const PaletteColorKey& l_entry : kPaletteColorKeys)
        Settings::Write(l_entry.mp_key, Value(defaultPalette.color(l_entry.m_role).name()));
    for (const FixedColorDefault& l_colour : kFixedColorDefaults)
        Settings::Write(l_colour.mp_key, Value(QColor(l_colour.m_default).name()));

    Settings::Write(SettingKey::LogRoomChat, Value("yes"));
    Settings::Write(SettingKey::LogPrivateChat, Value("yes"));
}

void MainWindow::LoadData()
{
    const QString l_path = DataFilePath();
    // No save has run yet in this run: any numbered file is what a killed run left.
    dataSaver->RemoveLeftoverTemporaryFiles(l_path);
    Log(kConfigurationArea, 1, QStringLiteral("Loading configuration data from %1").arg(l_path));
    try {
        dataSaver->Load(l_path);
        Log(kConfigurationArea, 1, QStringLiteral("Data loaded successfully."));
    } catch (const DataLoadFailure&) {
        Log(kConfigurationArea, 1, QStringLiteral("Failure to load configuration data."));
        UserPrompt::Information(this, QStringLiteral("Error loading configuration data"),
                                QStringLiteral("Your client configuration data could not be loaded. Starting from "
                                               "scratch..."));
    }
    g_dataLoaded = true;
    // From here on a change to what the file holds is saved soon, not only at the hour or at exit.
    // These saves skip the garbage collection: on a large store it costs as much as the write, and the
    // five-minute, hourly and exit collections keep the file clean.
    mp_saveScheduler = new SaveScheduler([this] { WriteDataFile(false); }, SaveScheduler::DelayFromEnvironment(), this);
    // Written in the background, so that a large store does not freeze the window at each change.
    mp_saveScheduler->SetBackgroundSave([this](std::function<void()> i_finished) {
        if (g_showIsOver || dataSaver == nullptr ||
            !dataSaver->SaveInBackground(DataFilePath(), [this, i_finished](bool i_saved) {
                ReportDataFileSave(i_saved);
                i_finished();
            }))
            i_finished();
    });
    dataSaver->SetChangeListener([this] { mp_saveScheduler->OnChange(); });
}

void MainWindow::ApplyPalette()
{
    QPalette l_palette = defaultPalette;
    for (const PaletteColorKey& l_entry : kPaletteColorKeys) {
        const QColor l_colour(Settings::Read(l_entry.mp_key));
        // A key without a usable colour keeps the start-up colour rather than painting black.
        if (!l_colour.isValid())
            continue;
        l_palette.setBrush(QPalette::All, l_entry.m_role, QBrush(l_colour));
    }
    QApplication::setPalette(l_palette);
    TabWidget::SetOpenedTitleColorSource([] { return QColor(Settings::Read(SettingKey::ColorButtonText)); });
}

void MainWindow::AskFirstRunQuestions()
{
    {
        ChangeUsernamePasswordDialog l_accountDialog(true, nullptr);
        UserPrompt::RunDialog(&l_accountDialog);
    }
    const bool l_share = UserPrompt::Question(
        nullptr, QStringLiteral("Share a folder?"),
        QStringLiteral("Many Quillfen users require that you share something before downloading from them. Would you "
                       "like to share a folder now?"),
        true);
    if (l_share) {
        AddSharedFolderDialog* lp_dialog = new AddSharedFolderDialog(ItemPtr(), this);
        UserPrompt::RunDialog(lp_dialog);
    }
    UserPrompt::Information(nullptr, QStringLiteral("In the future"),
                            QStringLiteral("You can always share additional folders by clicking the Share Folder "
                                           "button when viewing the Options->File Sharing tab."));
}

void MainWindow::FillOptionsTab()
{
    Ui_MainWindow& l_ui = *mp_ui;
    l_ui.downloadFolderEdit->setText(Settings::Read(SettingKey::DownloadFolder));
    l_ui.uPnPCheckBox->setChecked(Settings::IsYes(SettingKey::UseUpnp));
    l_ui.autoExpandSharesCheckBox->setChecked(Settings::IsYes(SettingKey::ExpandNewShares));
    l_ui.useOldStyleSearchResultsCheckBox->setChecked(Settings::IsYes(SettingKey::UseOldStyleSearchResults));
    l_ui.showDiagnosticsCheckBox->setChecked(Settings::IsYes(SettingKey::ShowDiagnostics));
    l_ui.dontDownloadSingleFilesIntoSubfolders->setChecked(
        Settings::IsYes(SettingKey::DontCreateSubfoldersForSingleDownloads));
    connect(l_ui.useOldStyleSearchResultsCheckBox, &QCheckBox::clicked, this,
            &MainWindow::OnUseOldStyleSearchResultsCheckboxToggled);
    connect(l_ui.showDiagnosticsCheckBox, &QCheckBox::clicked, this, &MainWindow::OnShowDiagnosticsCheckboxToggled);
    connect(l_ui.dontDownloadSingleFilesIntoSubfolders, &QCheckBox::clicked, this,
            &MainWindow::OnDontCreateSubfoldersForSingleDownloads);
    connect(l_ui.minimizeToTrayCheckBox, &QCheckBox::clicked, this, &MainWindow::OnMinimizeToTrayCheckboxToggled);
    connect(l_ui.autoExpandSharesCheckBox, &QCheckBox::clicked, this, &MainWindow::OnExpandNewSharesCheckboxToggled);
    connect(l_ui.chatTimestampsBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::OnChatTimestampsBoxIndexChanged);
    connect(l_ui.showAwayStatusCheckBox, &QCheckBox::clicked, this, &MainWindow::OnShowAwayStatusClicked);
    connect(l_ui.selectColorsButton, &QPushButton::clicked, this, &MainWindow::OnSelectColors);
#ifndef Q_OS_WIN
    // The box's own words promise a Windows-only feature; here the tray works and the box only
    // shows its icon, from which alerts pop up and a click brings the window back.
    l_ui.minimizeToTrayCheckBox->setText(QStringLiteral("Show an icon in the system tray"));
    l_ui.minimizeToTrayCheckBox->setToolTip(
        QStringLiteral("Alerts pop up from the icon, and a click on it brings this window back."));
#endif
    if (Settings::IsYes(SettingKey::MinimizeToTray)) {
        l_ui.minimizeToTrayCheckBox->setChecked(true);
        // Without a system tray the icon is not given one by SetApplicationIcon; a tray entry
        // shown without an icon only earns a warning.
        if (mp_trayIcon->icon().isNull())
            mp_trayIcon->setIcon(windowIcon());
        mp_trayIcon->show();
    }
    l_ui.listeningPortEdit->setText(Settings::Read(SettingKey::ListeningPort));
    WatchSetting(SettingKey::NewListeningPort, ConnectedTrigger, &MainWindow::OnNewListeningPortChanged);

    const int l_timestampIndex = IndexOfWord(kChatTimestampWords, Settings::Read(SettingKey::ChatTimestamps));
    // Runs the slot when the index changes, so an unknown word is rewritten as "no_timestamps".
    l_ui.chatTimestampsBox->setCurrentIndex(l_timestampIndex >= 0 ? l_timestampIndex
                                                                  : int(std::size(kChatTimestampWords)) - 1);

    const int l_firstTabIndex = IndexOfWord(kFirstOpenTabWords, Settings::Read(SettingKey::FirstOpenTab));
    if (l_firstTabIndex >= 0) {
        const int l_mainTabOfEntry[] = {0, 1, 3, 4};
        l_ui.firstOpenTabBox->setCurrentIndex(l_firstTabIndex);
        l_ui.tabControl->setCurrentIndex(l_mainTabOfEntry[l_firstTabIndex]);
    }
    connect(l_ui.firstOpenTabBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::OnFirstOpenTabBoxIndexChanged);

    sizeManager->RegisterResizableWindow(QStringLiteral("main_window"), mp_sizeProxy);
    connect(timerManager->everyHalfMinute(), &QTimer::timeout, this, &MainWindow::EveryHalfMinute);
    connect(timerManager->everyFiveMinutes(), &QTimer::timeout, this, &MainWindow::EveryFiveMinutes);
    connect(timerManager->everyHour(), &QTimer::timeout, this, &MainWindow::EveryHour);
    connect(mp_trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::OnTrayIconActivated);
    UserNoteDialog::Init();
    activateWindow();
    sharedFoldersManager->Init();
    connect(sharedFoldersManager, &SharedFoldersManager::SharedFilesRescanned, this,
            &MainWindow::OnSharedFilesRescanned);
    mp_scanProgressLabel = new QLabel(this);
    mp_scanProgressLabel->setObjectName(QStringLiteral("scanProgressLabel"));
    mp_scanProgressLabel->hide();
    statusBar()->addPermanentWidget(mp_scanProgressLabel);
    connect(sharedFoldersManager, &SharedFoldersManager::SharesScanning, this, &MainWindow::OnSharesScanning);
    connect(sharedFoldersManager, &SharedFoldersManager::SharesScanned, this, &MainWindow::OnSharesScanned);
    RegisterWidgetForTabFocus(l_ui.usernameEdit, 1);
    RegisterWidgetForTabFocus(l_ui.sharedFoldersList, 1);
    chatsForm->Init();

    Type* lp_chatLogForm = d.NewType("chat_log_form", PrimacyRoot, false, true);
    lp_chatLogForm->RelateToType(d["room"], One, One);
    lp_chatLogForm->RelateToType(d["user"], One, One);
    actionBar->AddSetAction("chat_log", "clear_chat_log", "Clear Log", ":/icons/empty_note_icon", false);
    actionBar->AddSetAction("chat_log", "open_log_folder", "Open Log Folder", kBrowseIcon, false);
    actionBar->AddSetAction("user_chat", "user_chat_log", "Chat Log", ":/icons/note_icon", false);

    l_ui.logRoomChatCheckBox->setChecked(Settings::IsYes(SettingKey::LogRoomChat));
    l_ui.logPrivateChatCheckBox->setChecked(Settings::IsYes(SettingKey::LogPrivateChat));
    l_ui.emptyShareWarningCheckBox->setChecked(Settings::IsYes(SettingKey::CheckForEmptyShares));
    l_ui.acceptUserListUploadsCheckBox->setChecked(Settings::IsYes(SettingKey::AcceptUserlistUploads));
    l_ui.emptyShareWarningEdit->setText(Settings::Read(SettingKey::EmptyShareMessage));
    l_ui.emptyShareWarningEdit->setCursorPosition(0);
    connect(l_ui.emptyShareWarningEdit, &QLineEdit::textEdited, this, &MainWindow::OnEmptyShareWarningEditEdited);
    connect(l_ui.saveEmptyShareWarningMessageButton, &QPushButton::clicked, this,
            &MainWindow::OnSaveEmptyShareWarningMessageButtonClicked);

    l_ui.maxUploadsPerUserSpinBox->setValue(Settings::ReadInt(SettingKey::MaxQueuedUploadsPerUser));
    l_ui.sharedFoldersList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(l_ui.sharedFoldersList, &QWidget::customContextMenuRequested, this,
            &MainWindow::OnSharedFoldersListContextMenuRequested);
    l_ui.userPictureFilenameEdit->setText(Settings::Read(SettingKey::UserPictureFile));
    l_ui.userDescriptionEdit->setPlainText(Settings::Read(SettingKey::UserDescription));

    if (Settings::IsYes(SettingKey::ShowAwayStatusInApplicationIcon))
        l_ui.showAwayStatusCheckBox->setChecked(true);
    if (Settings::IsYes(SettingKey::UserLevelLogging))
        l_ui.userLevelLoggingCheckBox->setChecked(true);
    if (Settings::IsYes(SettingKey::OpenGroupsOnUserAdd))
        l_ui.openGroupsOnUserAddCheckBox->setChecked(true);
    if (Settings::IsYes(SettingKey::ShowEventButtons))
        l_ui.showEventButtonsCheckBox->setChecked(true);
    connect(l_ui.openGroupsOnUserAddCheckBox, &QCheckBox::clicked, this, &MainWindow::OnOpenGroupsOnUserAddClicked);
    connect(l_ui.showEventButtonsCheckBox, &QCheckBox::clicked, this, &MainWindow::OnShowEventButtonsClicked);
    connect(mp_server, &Server::AdminMessage, this, &MainWindow::OnAdminMessage);

    Type* lp_excluded = d["excluded_download_extension"];
    lp_excluded->ItemAddedEvent().AddHandler(
        new EventHandler<MainWindow, ItemPtr>(this, &MainWindow::OnExcludedDownloadExtensionAddedOrRemoved));
    lp_excluded->ItemRemovedEvent().AddHandler(
        new EventHandler<MainWindow, ItemPtr>(this, &MainWindow::OnExcludedDownloadExtensionAddedOrRemoved));
    OnExcludedDownloadExtensionAddedOrRemoved(ItemPtr());
    FillSoundFields();
}

void MainWindow::FillSoundFields()
{
    struct SoundRow
    {
        const char* m_kind;
        QLineEdit* mp_edit;
        QPushButton* mp_select;
        void (MainWindow::*mp_onSelect)();
        QPushButton* mp_clear;
        void (MainWindow::*mp_onClear)();
    };
    Ui_MainWindow& l_ui = *mp_ui;
    const SoundRow l_rows[] = {
        {"default", l_ui.defaultSoundEdit, l_ui.defaultSoundSelectFileButton, &MainWindow::OnSelectDefaultSoundFile,
         l_ui.defaultSoundClearButton, &MainWindow::OnClearDefaultSoundFile},
        {"private_chat", l_ui.privateChatSoundEdit, l_ui.privateChatSoundSelectFileButton,
         &MainWindow::OnSelectPrivateChatSoundFile, l_ui.privateChatSoundClearButton,
         &MainWindow::OnClearPrivateChatSoundFile},
        {"room_chat", l_ui.roomChatSoundEdit, l_ui.roomChatSoundSelectFileButton,
         &MainWindow::OnSelectRoomChatSoundFile, l_ui.roomChatSoundClearButton, &MainWindow::OnClearRoomChatSoundFile},
        {"wishlist", l_ui.wishlistResultsSoundEdit, l_ui.wishlistResultsSoundSelectFileButton,
         &MainWindow::OnSelectWishlistSoundFile, l_ui.wishlistResultsSoundClearButton,
         &MainWindow::OnClearWishlistSoundFile},
        {"browse", l_ui.shareBrowseSoundEdit, l_ui.shareBrowseSoundSelectFileButton,
         &MainWindow::OnSelectShareBrowseSoundFile, l_ui.shareBrowseSoundClearButton,
         &MainWindow::OnClearShareBrowseSoundFile},
        {"download", l_ui.downloadAlertSoundEdit, l_ui.downloadAlertSoundSelectFileButton,
         &MainWindow::OnSelectDownloadAlertSoundFile, l_ui.downloadAlertSoundClearButton,
         &MainWindow::OnClearDownloadAlertSoundFile},
        {"user_online", l_ui.userOnlineAlertSoundEdit, l_ui.userOnlineAlertSoundSelectFileButton,
         &MainWindow::OnSelectUserOnlineAlertSoundFile, l_ui.userOnlineAlertSoundClearButton,
         &MainWindow::OnClearUserOnlineAlertSoundFile},
        {"user_info", l_ui.userInfoSoundEdit, l_ui.userInfoSoundSelectFileButton,
         &MainWindow::OnSelectUserInfoSoundFile, l_ui.userInfoSoundClearButton, &MainWindow::OnClearUserInfoSoundFile},
    };
    for (const SoundRow& l_row : l_rows) {
        l_row.mp_edit->setText(d["event_sound"]->GetItem(Value(l_row.m_kind))["event_sound_file"].AsString());
        connect(l_row.mp_select, &QPushButton::clicked, this, l_row.mp_onSelect);
        connect(l_row.mp_clear, &QPushButton::clicked, this, l_row.mp_onClear);
    }
}

MainWindow::~MainWindow()
{
    SaveData();
    ChatLogFile::WriteHeldLines();
    ReportUnwrittenAtExit();
    g_showIsOver = true;
    if (mp_server != nullptr)
        mp_server->Disconnect();
    // The router forgets this run's mappings before the ports close.
    PortForwarder::RemoveMappingsBeforeExit();

    // The tab forms and their views go before the managers they talk to.
    for (QWidget* lp_form : std::initializer_list<QWidget*>{mp_ui->transfersForm, mp_ui->roomsForm, mp_ui->chatsForm,
                                                            mp_ui->searchForm, mp_ui->userListForm, mp_ui->sharesForm})
        delete lp_form;

    delete transferQueueManager;
    delete sharedFoldersManager;
    delete delayedInvoker;
    delete dnetManager;
    delete peerMessenger;
    delete mp_server;
    mp_server = nullptr;
    if (dataSaver != nullptr)
        dataSaver->SetChangeListener(nullptr);
    delete mp_saveScheduler;
    mp_saveScheduler = nullptr;
    delete dataSaver;
    delete timerManager;
    delete mp_ui;
    mp_ui = nullptr;
    delete sizeManager;

    delete mp_trayIcon;
    delete mp_sizeProxy;
    mp_sizeProxy = nullptr;
    RemoveDataHandlers();
    shellHooks = ShellHooks();
    if (mainWindow == this)
        mainWindow = nullptr;
}

void MainWindow::SaveData()
{
    if (g_showIsOver || dataSaver == nullptr)
        return;
    if (mp_saveScheduler != nullptr)
        mp_saveScheduler->SaveNow([this] { WriteDataFile(true); });
    else
        WriteDataFile(true);
}

void MainWindow::WriteDataFile(bool i_collectGarbage)
{
    if (g_showIsOver || dataSaver == nullptr)
        return;
    if (i_collectGarbage)
        d.RemoveDisconnectedItems();
    try {
        dataSaver->Save(DataFilePath());
    } catch (const DataSaveFailure&) {
        Log(kConfigurationArea, 1, QStringLiteral("Failure to save configuration data to %1.").arg(DataFilePath()));
        ReportDataFileSave(false);
        return;
    }
    ReportDataFileSave(true);
}

void MainWindow::ReportDataFileSave(bool i_saved)
{
    if (failureReporter == nullptr || dataSaver == nullptr)
        return;
    if (i_saved) {
        failureReporter->SaveSucceeded(DataFilePath());
        return;
    }
    failureReporter->SaveFailed(DataFilePath(), dataSaver->LastFailure());
    if (mp_saveScheduler != nullptr)
        mp_saveScheduler->OnSaveFailed();
}

void MainWindow::ReportUnwrittenAtExit()
{
    if (failureReporter == nullptr || g_showIsOver)
        return;
    g_exitSaveFailed = failureReporter->IsSaveFailing(DataFilePath());
    for (const QString& l_line : failureReporter->Unwritten())
        std::fprintf(stderr, "Quillfen: %s\n", l_line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void MainWindow::OnFailureNotice(QString i_text)
{
    Log(kConfigurationArea, 1, i_text);
    statusBar()->showMessage(i_text);
}

void MainWindow::OnNotice(QString i_text)
{
    Log(kConfigurationArea, 1, i_text);
    statusBar()->showMessage(i_text, kRecoveredNoticeMs);
}

void MainWindow::OnFailureRecovered(QString i_text)
{
    Log(kConfigurationArea, 1, i_text);
    statusBar()->showMessage(i_text, kRecoveredNoticeMs);
}

void MainWindow::EveryHalfMinute()
{
    // Chat log lines held on a full disk get there once it has room, even in a quiet room and
    // however far their retries have backed off; a few files per turn of the loop.
    ChatLogFile::RetryHeldLinesSoon();
}

void MainWindow::EveryFiveMinutes()
{
    // In slices: at a million shared files a whole collection would hold the window for seconds.
    d.RemoveDisconnectedItemsInSlices([](int) { d.Audit(); });
}

void MainWindow::EveryHour()
{
    // Collected in slices, then written as the saves soon after a change are: at a million shared
    // files a whole collection and write would hold the window for seconds.
    if (mp_saveScheduler != nullptr)
        mp_saveScheduler->CollectThenSave(d);
    else
        SaveData();
}

void MainWindow::moveEvent(QMoveEvent* ip_event)
{
    QMainWindow::moveEvent(ip_event);
    // A maximised window keeps the records of its normal geometry. The position is the client
    // area's, as the proxy reports and restores it; a top-level's event carries its frame's.
    if (mp_sizeProxy != nullptr && !isMaximized())
        emit mp_sizeProxy->WindowMoved(geometry().x(), geometry().y());
}

void MainWindow::resizeEvent(QResizeEvent* ip_event)
{
    QMainWindow::resizeEvent(ip_event);
    if (mp_sizeProxy != nullptr && !isMaximized())
        emit mp_sizeProxy->WindowResized(ip_event->size().width(), ip_event->size().height());
}

// ---- Connection status, icon and tray ----

void MainWindow::SetApplicationIcon(const QString& i_resourcePath)
{
    const QIcon l_icon(i_resourcePath);
    QApplication::setWindowIcon(l_icon);
    setWindowIcon(l_icon);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        mp_trayIcon->setIcon(l_icon);
}

void MainWindow::ResetApplicationIcon()
{
    if (mp_server == nullptr || !mp_server->IsConnected())
        SetApplicationIcon(kOfflineIcon);
    else if (Settings::ReadBytes(SettingKey::AvailabilityStatus) != "available" &&
             Settings::IsYes(SettingKey::ShowAwayStatusInApplicationIcon))
        SetApplicationIcon(kAwayIcon);
    else
        SetApplicationIcon(kOnlineIcon);
}

void MainWindow::PopupAlert(const QString& i_text)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    mp_trayIcon->showMessage(QString(), i_text, QSystemTrayIcon::Information, 10000);
}

void MainWindow::OnConnecting()
{
    actionBar->SetWidgetActionText(mp_ui->loginOptionsTab, "connect_disconnect", "Connecting...");
}

void MainWindow::OnConnected()
{
    // A notice that the server could not be reached is out of date now.
    UserPrompt::CloseInformation(kNotReachableTitle);
    UserPrompt::CloseInformation(kLoginInterruptedTitle);
    actionBar->SetWidgetActionText(mp_ui->loginOptionsTab, "connect_disconnect", "Disconnect");
    ResetApplicationIcon();
    mp_server->GetOwnPrivilegesStatus();
}

void MainWindow::OnDisconnected()
{
    if (mp_ui != nullptr && actionBar != nullptr)
        actionBar->SetWidgetActionText(mp_ui->loginOptionsTab, "connect_disconnect", "Connect");
    SetApplicationIcon(kOfflineIcon);
}

void MainWindow::OnConnectionFailed(QString i_reason)
{
    const QString l_retry =
        QStringLiteral(" Please change your login settings in the Options tab and try reconnecting.");
    if (i_reason == QLatin1String("INVALIDPASS")) {
        UserPrompt::Information(
            this, QStringLiteral("Login Failure: Wrong Password"),
            QStringLiteral("Login failed. The password you supplied does not match your username.") + l_retry);
    } else if (i_reason == QLatin1String("INVALIDUSERNAME")) {
        UserPrompt::Information(this, QStringLiteral("Login Failure: Username is Invalid"),
                                QStringLiteral("Login failed. The username you supplied is invalid.") + l_retry);
    } else if (!mp_server->IsAbruptlyDisconnected()) {
        // Only the server's own refusal stops the retries; its reason is the server's words.
        UserPrompt::Information(this, QStringLiteral("Login Failure"),
                                QStringLiteral("Login failed. Reported failure reason: %1.").arg(i_reason) + l_retry);
    } else if (mp_server->IsRetryAttempt()) {
        // A retry of the connection fails quietly: the loss or the first failure was told already.
    } else if (mp_server->WasServerUnreachable()) {
        ShowConnectionNotice(kNotReachableTitle, QStringLiteral("Quillfen could not reach the server. It will try "
                                                                "again by itself every half minute."));
    } else {
        ShowConnectionNotice(kLoginInterruptedTitle,
                             QStringLiteral("The connection to the server broke off during the login; your login "
                                            "settings are not at fault. Quillfen will try again by itself every "
                                            "half minute."));
    }
    // A retry may have logged in while the box was open.
    actionBar->SetWidgetActionText(mp_ui->loginOptionsTab, "connect_disconnect",
                                   mp_server->IsConnected() ? "Disconnect" : "Connect");
}

void MainWindow::ShowConnectionNotice(const QString& i_title, const QString& i_text)
{
    // The retries go on while the box is open and a login closes it. Shown from the event loop, not
    // from inside the socket's failure signal: a retry under the box reuses that socket.
    QMetaObject::invokeMethod(
        this,
        [this, i_title, i_text] {
            if (mp_server != nullptr && !mp_server->IsConnected())
                UserPrompt::Information(this, i_title, i_text);
        },
        Qt::QueuedConnection);
}

void MainWindow::OnLoggedInElsewhere()
{
    UserPrompt::Information(this, QStringLiteral("Logged In Elsewhere"),
                            QStringLiteral("You have been disconnected because your account \"%1\" logged in from "
                                           "another place. Quillfen will not reconnect by itself; to log in here "
                                           "again, click Connect on the tool bar of the Login page in the Options "
                                           "tab.")
                                .arg(Settings::Read(SettingKey::Username)));
}

void MainWindow::OnPrivateChat(QString i_user, QString i_chat, time_t, bool)
{
    if (chatsForm == nullptr)
        return;
    if (ChatForm* lp_chat = chatsForm->GetChatForm(i_user))
        lp_chat->AddChat(i_user, i_chat);
}

void MainWindow::OnAdminMessage(QString i_message)
{
    AdminMessageDialog* lp_dialog = new AdminMessageDialog(i_message, this);
    lp_dialog->setWindowFlags(lp_dialog->windowFlags() | Qt::WindowStaysOnTopHint);
    lp_dialog->show();
}

void MainWindow::OnTrayIconActivated(QSystemTrayIcon::ActivationReason i_reason)
{
    if (i_reason != QSystemTrayIcon::Trigger)
        return;
    showNormal();
    activateWindow();
}

// ---- Tool-bar actions ----

void MainWindow::OnToolBarActionTriggered(QWidget*, QString i_action)
{
    if (i_action == QLatin1String("connect_disconnect")) {
        if (mp_server->IsConnected())
            mp_server->Disconnect();
        else
            mp_server->Connect();
    } else if (i_action == QLatin1String("set_user_pass")) {
        if (mp_server->IsConnected()) {
            UserPrompt::Information(
                this, QStringLiteral("Cannot change username while online"),
                QStringLiteral("You must be disconnected from the Quillfen server to change your username."));
            return;
        }
        // Deleted when closed, cancelled or not; the first-run dialog lives on the stack instead.
        auto* lp_dialog = new ChangeUsernamePasswordDialog(false, this);
        lp_dialog->setAttribute(Qt::WA_DeleteOnClose);
        lp_dialog->show();
    } else if (i_action == QLatin1String("set_listening_port")) {
        auto* lp_dialog = new ChangeListeningPortDialog(this);
        lp_dialog->setAttribute(Qt::WA_DeleteOnClose);
        lp_dialog->show();
    } else if (i_action == QLatin1String("set_download_folder")) {
        const QString l_folder = UserPrompt::ExistingDirectory(this, QStringLiteral("Set Download Folder"), QString());
        if (l_folder.isEmpty())
            return;
        Settings::Write(SettingKey::DownloadFolder, Value(l_folder));
        mp_ui->downloadFolderEdit->setText(l_folder);
    } else if (i_action == QLatin1String("share_folder")) {
        (new AddSharedFolderDialog(ItemPtr(), this))->show();
    } else if (i_action == QLatin1String("rescan_shares")) {
        sharedFoldersManager->RescanShares();
    }
}

// ---- Options tab ----

void MainWindow::OnUPnPCheckboxToggled(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::UseUpnp, i_checked);
    if (!i_checked) {
        if (portForwarder != nullptr)
            portForwarder->RemoveAllPortMappings();
        return;
    }
    PortForwarder::Instance()->Init();
    // After the first login nothing else would map the ports until the next hour.
    if (mp_server != nullptr && mp_server->IsConnected())
        mp_server->RenewPortMapping();
}

void MainWindow::OnMinimizeToTrayCheckboxToggled(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::MinimizeToTray, i_checked);
    if (i_checked && mp_trayIcon->icon().isNull())
        mp_trayIcon->setIcon(windowIcon());
    mp_trayIcon->setVisible(i_checked);
}

void MainWindow::OnShowAwayStatusClicked(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::ShowAwayStatusInApplicationIcon, i_checked);
    ResetApplicationIcon();
}

void MainWindow::OnShowDiagnosticsCheckboxToggled(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::ShowDiagnostics, i_checked);
    if (diagnosticsForm == nullptr)
        return;
    if (i_checked) {
        mp_ui->tabControl->addTab(diagnosticsForm, QStringLiteral("Diagnostics"));
        return;
    }
    const int l_index = mp_ui->tabControl->indexOf(diagnosticsForm);
    if (l_index >= 0)
        mp_ui->tabControl->removeTab(l_index);
}

void MainWindow::OnExpandNewSharesCheckboxToggled(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::ExpandNewShares, i_checked);
}

void MainWindow::OnUseOldStyleSearchResultsCheckboxToggled(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::UseOldStyleSearchResults, i_checked);
}

void MainWindow::OnDontCreateSubfoldersForSingleDownloads(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::DontCreateSubfoldersForSingleDownloads, i_checked);
}

void MainWindow::OnLogRoomChatCheckBoxClicked(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::LogRoomChat, i_checked);
}

void MainWindow::OnLogPrivateChatCheckBoxClicked(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::LogPrivateChat, i_checked);
}

void MainWindow::OnEmptyShareWarningMessageCheckBoxClicked(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::CheckForEmptyShares, i_checked);
}

void MainWindow::OnAcceptUserlistUploadsCheckboxToggled(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::AcceptUserlistUploads, i_checked);
}

void MainWindow::OnUserLevelLoggingClicked(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::UserLevelLogging, i_checked);
}

void MainWindow::OnOpenGroupsOnUserAddClicked(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::OpenGroupsOnUserAdd, i_checked);
}

void MainWindow::OnShowEventButtonsClicked(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::ShowEventButtons, i_checked);
}

void MainWindow::OnChatTimestampsBoxIndexChanged(int i_index)
{
    Settings::Write(SettingKey::ChatTimestamps, Value(WordAt(kChatTimestampWords, i_index)));
}

void MainWindow::OnFirstOpenTabBoxIndexChanged(int i_index)
{
    Settings::Write(SettingKey::FirstOpenTab, Value(WordAt(kFirstOpenTabWords, i_index)));
}

void MainWindow::OnCodePageSelected(int i_index)
{
    if (extendedAsciiTranslator == nullptr)
        return;
    const std::string l_name =
        i_index == 0 ? std::string() : mp_ui->codePageBox->itemText(i_index).toLatin1().toStdString();
    extendedAsciiTranslator->SetCodePage(l_name);
}

void MainWindow::OnMaxUploadsPerUserSpinBoxValueChanged(int i_value)
{
    if (i_value < 10) {
        // Setting the box runs this slot again with 10, which stores it.
        mp_ui->maxUploadsPerUserSpinBox->setValue(10);
        return;
    }
    Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value(i_value));
}

void MainWindow::OnEmptyShareWarningEditEdited(QString i_text)
{
    mp_ui->saveEmptyShareWarningMessageButton->setEnabled(!i_text.trimmed().isEmpty());
}

void MainWindow::OnSaveEmptyShareWarningMessageButtonClicked()
{
    Settings::Write(SettingKey::EmptyShareMessage, Value(mp_ui->emptyShareWarningEdit->text()));
    mp_ui->emptyShareWarningEdit->setCursorPosition(0);
    mp_ui->saveEmptyShareWarningMessageButton->setEnabled(false);
}

void MainWindow::OnCheckPortsClicked()
{
    QStringList l_unopened;
    for (const char* l_key : {SettingKey::ListeningPort, SettingKey::ObfuscatedListeningPort}) {
        const QUrl l_page = WebHost::PageUrl(QStringLiteral("/porttest.php?port=%1").arg(Settings::ReadInt(l_key)));
        if (!QDesktopServices::openUrl(l_page))
            l_unopened << l_page.toString();
    }
    // Without a browser nothing would appear: the user can open the pages himself.
    if (!l_unopened.isEmpty())
        UserPrompt::Information(this, QStringLiteral("Check Ports"),
                                QStringLiteral("No web browser could be opened. To test your ports, open these "
                                               "addresses in a web browser:\n\n%1")
                                    .arg(l_unopened.join(QLatin1Char('\n'))));
}

void MainWindow::OnEditExcludedDownloadExtensionsClicked()
{
    if (excludedExtensionsDialog == nullptr)
        new ExcludedExtensionsDialog(this);
    excludedExtensionsDialog->show();
    excludedExtensionsDialog->activateWindow();
    excludedExtensionsDialog->setFocus(Qt::OtherFocusReason);
}

void MainWindow::OnSelectColors()
{
    (new ColorSelectionDialog(this))->show();
}

void MainWindow::OnOptionsTabSelectionChanged(int i_index)
{
    if (i_index == -1)
        return;
    if (mp_ui->optionsTabControl->tabText(i_index) == QLatin1String("File Sharing"))
        mp_ui->sharedFoldersList->setFocus(Qt::OtherFocusReason);
}

void MainWindow::OnUsernameChanged(ItemPtr i_key)
{
    mp_ui->usernameEdit->setText(i_key[Settings::ValueType].AsString());
}

void MainWindow::ShowObfuscatedPort(qint64 i_port)
{
    mp_ui->obfuscatedPortLabel->setText(QStringLiteral("Obfuscated port is %1, if you're manually forwarding\nyour "
                                                       "ports be sure to open it as well.")
                                            .arg(i_port));
    // The label's box has a fixed size fitted to the placeholder: grow it to the real text.
    QWidget* const lp_box = mp_ui->obfuscatedPortLabel->parentWidget();
    lp_box->resize(lp_box->size().expandedTo(lp_box->sizeHint()));
}

void MainWindow::OnNewListeningPortChanged(ItemPtr i_key)
{
    const ItemPtr l_value = i_key[Settings::ValueType];
    mp_ui->listeningPortEdit->setText(l_value.AsString());
    ShowObfuscatedPort(l_value.AsInt64() + 1);
}

void MainWindow::OnObfuscatedPortSet(ItemPtr i_key)
{
    ShowObfuscatedPort(i_key[Settings::ValueType].AsInt64());
}

void MainWindow::OnExcludedDownloadExtensionAddedOrRemoved(ItemPtr)
{
    QStringList l_endings;
    for (ItemPtr l_extension : g("excluded_download_extension"))
        l_endings << l_extension.AsString();
    mp_ui->excludedExtensionsEdit->setText(l_endings.join(QLatin1Char(' ')));
}

// ---- Shared folders list ----

QTreeWidgetItem* MainWindow::FindSharedFolderRow(ItemPtr i_folder) const
{
    const QByteArray l_raw = QByteArray::fromStdString(i_folder.AsStdString());
    for (int l_row = 0; l_row < mp_ui->sharedFoldersList->topLevelItemCount(); ++l_row) {
        QTreeWidgetItem* lp_row = mp_ui->sharedFoldersList->topLevelItem(l_row);
        if (lp_row->data(0, Qt::UserRole).toByteArray() == l_raw)
            return lp_row;
    }
    return nullptr;
}

void MainWindow::OnSharedFolderAdded(ItemPtr i_folder)
{
    QTreeWidgetItem* lp_row = new QTreeWidgetItem(mp_ui->sharedFoldersList, {i_folder.AsString(), QString()});
    // The row keeps the item's raw value, so a path that is not UTF-8 is still found again.
    lp_row->setData(0, Qt::UserRole, QByteArray::fromStdString(i_folder.AsStdString()));
}

void MainWindow::OnSharedFolderRemoved(ItemPtr i_folder)
{
    delete FindSharedFolderRow(i_folder);
}

void MainWindow::OnSharedFolderChange(ConnectionInfo i_connection)
{
    const std::string& l_partnerType = i_connection.m_connectedItem.GetType()->Name();
    if (l_partnerType != "shared_public" && l_partnerType != "shared_userlist" && l_partnerType != "user_list_group")
        return;
    const ItemPtr l_folder = i_connection.m_item;
    QString l_text;
    if (l_folder.IsConnected(std::string("shared_public")))
        l_text = QStringLiteral("Everyone");
    else if (l_folder.IsConnected(std::string("shared_userlist")))
        l_text = QStringLiteral("User List");
    else {
        QStringList l_groups;
        for (ItemPtr l_group : l_folder.GetItems("user_list_group").SortAlphabetic(true))
            l_groups << l_group.AsString();
        l_text = l_groups.join(QStringLiteral(", "));
    }
    if (QTreeWidgetItem* lp_row = FindSharedFolderRow(l_folder))
        lp_row->setText(1, l_text);
}

ItemPtr MainWindow::SelectedSharedFolder() const
{
    const QList<QTreeWidgetItem*> l_selected = mp_ui->sharedFoldersList->selectedItems();
    if (l_selected.isEmpty())
        return ItemPtr();
    const QByteArray l_raw = l_selected.first()->data(0, Qt::UserRole).toByteArray();
    return d["shared_folder"]->HasItem(Value(l_raw.toStdString()));
}

void MainWindow::OnSharedFoldersListContextMenuRequested(QPoint i_point)
{
    if (mp_ui->sharedFoldersList->itemAt(i_point) == nullptr)
        return;
    QMenu l_menu(this);
    l_menu.addAction(QIcon(kBrowseIcon), QStringLiteral("Set Folder Permissions"), this,
                     &MainWindow::OnSetFolderPermissions);
    l_menu.addAction(QIcon(kBrowseIcon), QStringLiteral("Unshare Folder"), this, &MainWindow::OnUnshareFolder);
    l_menu.exec(mp_ui->sharedFoldersList->viewport()->mapToGlobal(i_point));
}

void MainWindow::OnSetFolderPermissions()
{
    const ItemPtr l_folder = SelectedSharedFolder();
    if (l_folder.IsNull())
        return;
    (new AddSharedFolderDialog(l_folder, this))->show();
}

void MainWindow::OnUnshareFolder()
{
    const ItemPtr l_folder = SelectedSharedFolder();
    if (l_folder.IsNull())
        return;
    sharedFoldersManager->UnshareFolder(l_folder);
}

void MainWindow::OnSharedFilesRescanned(int i_filesAdded, int i_filesRemoved)
{
    SharedFilesRescannedDialog* lp_report = new SharedFilesRescannedDialog(this);
    lp_report->Append(QStringLiteral("%1 files added.").arg(i_filesAdded));
    lp_report->Append(QStringLiteral("%1 files removed.").arg(i_filesRemoved));
    lp_report->setWindowTitle(QStringLiteral("Shared Files Rescanned"));
    lp_report->show();
}

void MainWindow::OnSharesScanning(int i_filesFound, int i_filesIndexed)
{
    QString l_text = QStringLiteral("Scanning shared folders… %1 files found").arg(i_filesFound);
    if (i_filesIndexed > 0)
        l_text += QStringLiteral(", %1 indexed").arg(i_filesIndexed);
    mp_scanProgressLabel->setText(l_text);
    mp_scanProgressLabel->show();
}

void MainWindow::OnSharesScanned()
{
    mp_scanProgressLabel->hide();
    mp_scanProgressLabel->clear();
}

// ---- Sounds, picture and description ----

void MainWindow::SelectSoundFile(const char* i_kind, QLineEdit* ip_edit)
{
    const QString l_path = UserPrompt::OpenFileName(this, QStringLiteral("Select Wave File"), QString(),
                                                    QStringLiteral("Wave Files (*.wav)"));
    if (l_path.isEmpty())
        return;
    d["event_sound"]->GetItem(Value(i_kind)) += d["event_sound_file"]->GetItem(Value(l_path));
    ip_edit->setText(l_path);
}

void MainWindow::ClearSoundFile(const char* i_kind, QLineEdit* ip_edit)
{
    d["event_sound"]->GetItem(Value(i_kind)).Disconnect("event_sound_file");
    ip_edit->clear();
}

void MainWindow::OnSelectDefaultSoundFile()
{
    SelectSoundFile("default", mp_ui->defaultSoundEdit);
}
void MainWindow::OnClearDefaultSoundFile()
{
    ClearSoundFile("default", mp_ui->defaultSoundEdit);
}
void MainWindow::OnSelectPrivateChatSoundFile()
{
    SelectSoundFile("private_chat", mp_ui->privateChatSoundEdit);
}
void MainWindow::OnClearPrivateChatSoundFile()
{
    ClearSoundFile("private_chat", mp_ui->privateChatSoundEdit);
}
void MainWindow::OnSelectRoomChatSoundFile()
{
    SelectSoundFile("room_chat", mp_ui->roomChatSoundEdit);
}
void MainWindow::OnClearRoomChatSoundFile()
{
    ClearSoundFile("room_chat", mp_ui->roomChatSoundEdit);
}
void MainWindow::OnSelectWishlistSoundFile()
{
    SelectSoundFile("wishlist", mp_ui->wishlistResultsSoundEdit);
}
void MainWindow::OnClearWishlistSoundFile()
{
    ClearSoundFile("wishlist", mp_ui->wishlistResultsSoundEdit);
}
void MainWindow::OnSelectShareBrowseSoundFile()
{
    SelectSoundFile("browse", mp_ui->shareBrowseSoundEdit);
}
void MainWindow::OnClearShareBrowseSoundFile()
{
    ClearSoundFile("browse", mp_ui->shareBrowseSoundEdit);
}
void MainWindow::OnSelectDownloadAlertSoundFile()
{
    SelectSoundFile("download", mp_ui->downloadAlertSoundEdit);
}
void MainWindow::OnClearDownloadAlertSoundFile()
{
    ClearSoundFile("download", mp_ui->downloadAlertSoundEdit);
}
void MainWindow::OnSelectUserOnlineAlertSoundFile()
{
    SelectSoundFile("user_online", mp_ui->userOnlineAlertSoundEdit);
}
void MainWindow::OnClearUserOnlineAlertSoundFile()
{
    ClearSoundFile("user_online", mp_ui->userOnlineAlertSoundEdit);
}
void MainWindow::OnSelectUserInfoSoundFile()
{
    SelectSoundFile("user_info", mp_ui->userInfoSoundEdit);
}
void MainWindow::OnClearUserInfoSoundFile()
{
    ClearSoundFile("user_info", mp_ui->userInfoSoundEdit);
}

void MainWindow::OnSelectPictureClicked()
{
    const QString l_path = UserPrompt::OpenFileName(this, QStringLiteral("Select Picture"), QString(), QString());
    if (l_path.isEmpty())
        return;
    Settings::Write(SettingKey::UserPictureFile, Value(l_path));
    mp_ui->userPictureFilenameEdit->setText(l_path);
}

void MainWindow::OnClearPictureClicked()
{
    Settings::Clear(SettingKey::UserPictureFile);
    mp_ui->userPictureFilenameEdit->clear();
}

void MainWindow::OnUserInfoTextChanged()
{
    Settings::Write(SettingKey::UserDescription, Value(mp_ui->userDescriptionEdit->toPlainText()));
}

// ---- User-list import ----

void MainWindow::OnImportUserListClicked()
{
    const QString l_title = QStringLiteral("Importing user list from original Quillfen client");
    UserPrompt::Information(
        this, l_title,
        QStringLiteral("To import your user list, your original Quillfen client must be set not to save configuration "
                       "data to the registry (under Options->General), and the hotlist.cfg file must then be located "
                       "on your computer. The next dialog will ask you to navigate to the exact location of the "
                       "hotlist.cfg file."));
    const QString l_path = UserPrompt::OpenFileName(this, QStringLiteral("Find User List Configuration File"),
                                                    QString(), QStringLiteral("hotlist.cfg"));
    if (l_path.isEmpty())
        return;
    const bool l_imported = ConfigurationImporter::ImportUserList(l_path);
    UserPrompt::Information(this, l_title,
                            l_imported ? QStringLiteral("Import successful.")
                                       : QStringLiteral("Import could not be completed successfully."));
}
