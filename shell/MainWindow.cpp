/*
 * Builds the running client around its main window and takes it down again. The constructor makes
 * only the widgets and the shell hooks. Init then creates the services, declares the store's types
 * and defaults, loads the data file and logs in, and its order carries the dependencies between
 * them. From then on the window mostly reacts: signals of the server, the shares manager, the
 * timers and the tool bar reach handlers that update the status bar, the icon, a dialog or the
 * store. The destructor saves first, then raises g_showIsOver and deletes the forms before the
 * managers.
 */
#include "shell/MainWindow.h"

#include "peers/dnet/DNetManager.h"
#include "peers/PeerMessenger.h"
#include "peers/WishListSearcher.h"
#include "server/AdminMessageDialog.h"
#include "server/ChangeListeningPortDialog.h"
#include "server/ChangeUsernamePasswordDialog.h"
#include "server/NewVersionDialog.h"
#include "server/PortForwarder.h"
#include "server/Server.h"
#include "server/UpdateChecker.h"
#include "shares/AddSharedFolderDialog.h"
#include "shares/SharedFilesRescannedDialog.h"
#include "shares/SharedFoldersManager.h"
#include "shell/DataFileKeeper.h"
#include "store/save/SaveScheduler.h"
#include "shell/MainWindowSizeProxy.h"
#include "shell/OptionsForm.h"
#include "store/save/DataSaver.h"
#include "store/base/DelayedInvoker.h"
#include "store/ExtendedAsciiTranslator.h"
#include "store/FailureReporter.h"
#include "store/Log.h"
#include "store/base/RunState.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "store/base/TimerManager.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/DefaultPalette.h"
#include "toolkit/EventToolBar.h"
#include "toolkit/ShellHooks.h"
#include "toolkit/SizeManager.h"
#include "toolkit/DiagnosticsForm.h"
#include "toolkit/TabWidget.h"
#include "toolkit/UserPrompt.h"
#include "transfers/TransferQueueManager.h"
#include "ui_MainWindow.h"
#include "ui/chat/ChatForm.h"
#include "ui/chat/ChatLogFile.h"
#include "ui/chat/ChatsForm.h"
#include "ui/chat/RoomsForm.h"
#include "ui/search/SearchForm.h"
#include "ui/transfers/TransfersForm.h"
#include "ui/users/SharesForm.h"
#include "ui/users/UserListForm.h"
#include "ui/users/UserNoteDialog.h"

#include <QApplication>
#include <QDir>
#include <QStatusBar>
#include <QLabel>
#include <QResizeEvent>

// Set by the constructor and cleared by the destructor, so it is null before and after the
// window's life; callers test it first.
MainWindow* mainWindow = nullptr;

namespace {

// The same area name that the data file's keeper logs under, so the notices of failed and
// recovered saves land beside its own lines.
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

}

// Reaches the window's icon from code that holds no window; the call is dropped while there is
// none.
void SetApplicationIcon(const QString& i_resourcePath)
{
    if (mainWindow != nullptr)
        mainWindow->SetApplicationIcon(i_resourcePath);
}

// Leaves the services uncreated: Init must follow before the server, the store's file or the
// managers can be used.
MainWindow::MainWindow(QWidget* ip_parent)
    : QMainWindow(ip_parent)
{
    mp_ui = new Ui_MainWindow;
    mp_sizeProxy = new MainWindowSizeProxy(this);
    // Has no parent, so the destructor deletes it by hand. It must exist before the first
    // SetApplicationIcon below, which may hand it an icon.
    mp_trayIcon = new QSystemTrayIcon;
    mainWindow = this;

    mp_ui->setupUi(this);
    // The window has no menu to hold it: its own actions keep Quit's keys alive.
    addAction(mp_ui->quitAction);
    // These hooks hold this window's pointer, so the destructor resets the whole ShellHooks before
    // the window is gone.
    shellHooks.m_setApplicationIcon = [this](const QString& i_path) { SetApplicationIcon(i_path); };
    shellHooks.m_resetApplicationIcon = [this] { ResetApplicationIcon(); };
    shellHooks.m_popupAlert = [this](const QString& i_text) { PopupAlert(i_text); };
    // Offline until a login: OnConnected calls ResetApplicationIcon, which picks the icon anew.
    SetApplicationIcon(kOfflineIcon);
    OptionsForm* lp_options = Options();
    // Connected before Init runs, so whatever the Options form emits while the settings are loaded
    // and shown already reaches the window.
    connect(lp_options, &OptionsForm::TrayIconWanted, this, &MainWindow::ShowTrayIcon);
    connect(lp_options, &OptionsForm::DiagnosticsWanted, this, &MainWindow::ShowDiagnostics);
    connect(lp_options, &OptionsForm::AwayIconSettingChanged, this, &MainWindow::ResetApplicationIcon);
    connect(lp_options, &OptionsForm::UpnpTurnedOn, this, &MainWindow::RenewPortMappingWhenConnected);
}

// Valid from setupUi until the destructor deletes mp_ui; a handler that can run later than that
// must test mp_ui first, as OnDisconnected does.
OptionsForm* MainWindow::Options() const
{
    return mp_ui->optionsTab;
}

// Null until LoadData has made the keeper and its Load has set up the scheduler; EveryHour falls
// back to SaveData in that case.
SaveScheduler* MainWindow::DataSaveScheduler() const
{
    return mp_dataFile != nullptr ? mp_dataFile->Scheduler() : nullptr;
}

// Call it once, after the constructor. The title takes the version number apart by its decimal
// digits: 12345678 gives 12345678 / 100 % 100 = 56, then 12345678 % 100 = 78, then 12345678 /
// 10000 = 1234, shown as 56/78/1234.
void MainWindow::Init()
{
    // Window title and core services
    setWindowTitle(QStringLiteral("Quillfen build %1/%2/%3")
                       .arg(g_currentVersion / 100 % 100)
                       .arg(g_currentVersion % 100)
                       .arg(g_currentVersion / 10000));
    // The results of these bare new expressions are not kept: the objects are reached through
    // globals such as timerManager and dataSaver, which the lines below use and the destructor
    // deletes. Each must therefore be created before the first line that uses its global.
    new TimerManager;
    new DataSaver;
    // A child of the window, so it outlives the destructor's body, where the last save and
    // ReportUnwrittenAtExit still need it.
    auto* lp_reporter = new FailureReporter(this);
    connect(lp_reporter, &FailureReporter::Notice, this, &MainWindow::OnFailureNotice);
    connect(lp_reporter, &FailureReporter::Recovered, this, &MainWindow::OnFailureRecovered);
    mp_server = new Server;

    // Configuration schema
    Settings::DeclareSavedTypes(d, *dataSaver);

    // Server schema and signals
    Server::CreateData();
    // Qt can carry an ItemPtr through a queued connection only once the type is registered under
    // its name.
    qRegisterMetaType<ItemPtr>("ItemPtr");
    // Connected well before the first Connect near the end of Init, so the tool bar and the icon
    // follow that login from its first signal.
    connect(mp_server, &Server::Connected, this, &MainWindow::OnConnected);
    connect(mp_server, &Server::Connecting, this, &MainWindow::OnConnecting);
    connect(mp_server, &Server::Disconnected, this, &MainWindow::OnDisconnected);
    UpdateChecker* lp_updateChecker = new UpdateChecker(this);
    lp_updateChecker->Init();
    connect(lp_updateChecker, &UpdateChecker::NewVersion, this,
            [this](qint64 i_version, const QString& i_link, const QStringList& i_description) {
                NewVersionDialog* lp_dialog = new NewVersionDialog(i_version, i_link, i_description, this);
                // Changing the flags of a visible window hides it, so they are set before show.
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
        // The event tool bar is made only further down in Init; a failure told before then still
        // reaches the status bar and the Login page.
        if (eventToolBar)
            eventToolBar->AddEvent(QStringLiteral("Listening port"), QStringLiteral(":/icons/alert_icon"),
                                   Options()->LoginPage(), l_told, QString(), true);
        // The status bar says it short enough to stay whole at the default size; the Login page and the
        // event say which port and why.
        statusBar()->showMessage(
            QStringLiteral("Other users cannot reach you: see \"Change Listening Port\" in Options, Login."));
        Options()->ShowListeningFailure(i_text, l_told);
    });
    // Out of descriptors nobody can reach the user, and only he can close something or raise the limit.
    connect(peerMessenger, &PeerMessenger::DescriptorsRanOut, this, [this](QString i_text) {
        if (eventToolBar)
            eventToolBar->AddEvent(QStringLiteral("Out of descriptors"), QStringLiteral(":/icons/alert_icon"), nullptr,
                                   i_text + QStringLiteral(". Closing transfers or raising the limit on open files "
                                                           "(ulimit -n) helps."),
                                   QString(), true);
        // Shown without a timeout, so it stays until another message takes its place.
        statusBar()->showMessage(QStringLiteral("Other users cannot reach you: no descriptors left for connections."));
    });
    DeclareOwnTypes();
    new DelayedInvoker;
    new DNetManager;
    new SharedFoldersManager(this);
    Type* lp_userChatWidget = d.NewType("user_chat_widget", PrimacyRoot, false, true);
    d["user"]->RelateToType(lp_userChatWidget, One, One);
    connect(mp_server, &Server::PrivateChat, this, &MainWindow::OnPrivateChat);
    Options()->WatchSharedFolders();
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
    // QMainWindow would otherwise offer its own right-click menu, with which the user can hide the
    // tool bars.
    setContextMenuPolicy(Qt::NoContextMenu);
    EventToolBar* lp_eventToolBar = new EventToolBar;
    // The break starts a new row, so the event tool bar goes below the bars already at the top
    // instead of beside them.
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, lp_eventToolBar);
    connect(mp_server, &Server::ConnectionFailed, this, &MainWindow::OnConnectionFailed);
    connect(mp_server, &Server::LoggedInElsewhere, this, &MainWindow::OnLoggedInElsewhere);

    // Defaults before the load
    WriteDefaultsBeforeLoad();
    new ExtendedAsciiTranslator;
    Options()->PrepareForLoad();
    userListForm->Init();

    // The turning point of Init: the saved types and the defaults must be in place before it, and
    // what shows or uses the user's settings, down to the first Connect, comes after it.
    LoadData();

    // After the load
    actionBar->ShowLoadedSettings();
    // The form exists whatever the setting says; only its tab depends on it, and ShowDiagnostics
    // adds or removes that tab later.
    if (Settings::IsYes(SettingKey::ShowDiagnostics))
        mp_ui->tabControl->addTab(diagnosticsForm, QStringLiteral("Diagnostics"));
    mp_ui->roomsForm->Init();
    connect(mp_ui->roomsForm, &RoomsForm::Notice, this, &MainWindow::OnNotice);
    Options()->ShowLoadedCodePage();
    ApplyPalette();
    // Written after the load, so this value stands whatever the file held.
    Settings::Write(SettingKey::DataVersion, Value("1"));
    if (!Settings::HasValue(SettingKey::Username))
        AskFirstRunQuestions();
    // Asked again because the first-run dialog can be cancelled. Nothing is tried then, and the
    // Connect button leads to OfferLoginSettings.
    if (Settings::HasValue(SettingKey::Username))
        mp_server->Connect();

    FinishStartUp();
}

// Two sets of names must agree here. The set name given to an action must be the one its page is
// registered under, and the action names are the strings OnToolBarActionTriggered compares, so a
// renamed action does nothing until it is renamed there too.
void MainWindow::DeclareActionSets()
{
    actionBar->AddSetAction("shared_folders", "set_download_folder", "Set Download Folder", kBrowseIcon, false);
    actionBar->AddSetAction("shared_folders", "share_folder", "Share Folder", kBrowseIcon, false);
    actionBar->AddSetAction("shared_folders", "rescan_shares", "Rescan Shares", kBrowseIcon, false);
    actionBar->RegisterWidget(Options()->FileSharingPage(), "shared_folders");
    // "Connect" is only the first caption: the connection handlers change it to "Connecting...",
    // "Disconnect" and back, finding the action by its page and name.
    actionBar->AddSetAction("login_options", "connect_disconnect", "Connect", ":icons/online_icon", false);
    actionBar->AddSetAction("login_options", "set_user_pass", "Change Username/Password", ":icons/online_icon", false);
    actionBar->AddSetAction("login_options", "set_listening_port", "Change Listening Port", ":icons/online_icon",
                            false);
    actionBar->RegisterWidget(Options()->LoginPage(), "login_options");
    // Logging in and sharing are wanted from anywhere, not only from the Options pages.
    using Reach = ActionSetToolBar::ShortcutReach;
    actionBar->SetActionShortcut("connect_disconnect", QKeySequence(Qt::CTRL | Qt::Key_L), Reach::Anywhere);
    actionBar->SetActionShortcut("share_folder", QKeySequence(Qt::CTRL | Qt::Key_O), Reach::Anywhere);
    actionBar->SetActionShortcut("rescan_shares", QKeySequence(Qt::Key_F5));
}

// Runs after dataSaver is made, since it registers a saved type there, and before LoadData, so
// that the notes' type is known when the file is read.
void MainWindow::DeclareOwnTypes()
{
    WishListSearcher::DeclareTypes();

    Type* lp_userNote = d.NewType("user_note", PrimacyPassing, false, true);
    d["user"]->RelateToType(lp_userNote, Many, One);
    dataSaver->AddSavedType("user_note");
    dataSaver->AddSavedByConnectionType("user", "user_note");
}

// On a first run no file replaces these values, so they are the settings the client starts with.
void MainWindow::WriteDefaultsBeforeLoad()
{
    Settings::Write(SettingKey::MinimizeToTray, Value("yes"));
    Settings::Write(SettingKey::ExpandNewShares, Value("yes"));
    Settings::Write(SettingKey::ChatTimestamps, Value("activity_based"));
    Settings::Write(SettingKey::FirstOpenTab, Value("rooms"));

    // Taken before ApplyPalette changes the application's palette. ApplyPalette starts from this
    // copy each time, so a colour that cannot be used falls back to the start-up one and not to
    // one applied earlier.
    defaultPalette = QApplication::palette();
    // Colours are stored as text, which ApplyPalette turns back into a QColor: red 255, green 128,
    // blue 0 is written as "#ff8000". The transparency is not part of that text.
    for (const PaletteColorKey& l_entry : kPaletteColorKeys)
        Settings::Write(l_entry.mp_key, Value(defaultPalette.color(l_entry.m_role).name()));
    for (const FixedColorDefault& l_colour : kFixedColorDefaults)
        Settings::Write(l_colour.mp_key, Value(QColor(l_colour.m_default).name()));

    Settings::Write(SettingKey::LogRoomChat, Value("yes"));
    Settings::Write(SettingKey::LogPrivateChat, Value("yes"));
}

void MainWindow::LoadData()
{
    mp_dataFile = new DataFileKeeper(DataFileKeeper::DefaultPath(), this);
    // Called from inside Load, and only when the file could not be read; the save scheduler and
    // the store's change listener are not set up yet at that point.
    mp_dataFile->Load([this] {
        UserPrompt::Information(this, QStringLiteral("Error loading configuration data"),
                                QStringLiteral("Your client configuration data could not be loaded. Starting from "
                                               "scratch..."));
    });
}

void MainWindow::ApplyPalette()
{
    QPalette l_palette = defaultPalette;
    for (const PaletteColorKey& l_entry : kPaletteColorKeys) {
        const QColor l_colour(Settings::Read(l_entry.mp_key));
        // A key without a usable colour keeps the start-up colour rather than painting black.
        if (!l_colour.isValid())
            continue;
        // All the colour groups get the one stored colour, since a setting holds no separate shade
        // for inactive or disabled widgets.
        l_palette.setBrush(QPalette::All, l_entry.m_role, QBrush(l_colour));
    }
    QApplication::setPalette(l_palette);
    // Handed over as a function and not as a colour, so each call reads the setting as it stands
    // then.
    TabWidget::SetOpenedTitleColorSource([] { return QColor(Settings::Read(SettingKey::ColorButtonText)); });
}

void MainWindow::AskFirstRunQuestions()
{
    {
        // The enclosing block destroys this dialog before the next question comes up. When it is
        // cancelled the username stays unset, and Init checks for that once this method returns.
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

void MainWindow::FinishStartUp()
{
    Options()->Fill();
    // A negative answer leaves the tab that is already open. The default written before the load
    // is "rooms".
    const int l_firstTab = OptionsForm::FirstOpenMainTab(Settings::Read(SettingKey::FirstOpenTab));
    if (l_firstTab >= 0)
        mp_ui->tabControl->setCurrentIndex(l_firstTab);

    // The size manager is given the proxy and not the window: moveEvent and resizeEvent report
    // through it, and leave out what happens while the window is maximised.
    sizeManager->RegisterResizableWindow(QStringLiteral("main_window"), mp_sizeProxy);
    // The periodic work starts only here, after the load, so no timed collection or hourly save
    // runs on a store that is not filled yet.
    connect(timerManager->everyHalfMinute(), &QTimer::timeout, this, &MainWindow::EveryHalfMinute);
    connect(timerManager->everyFiveMinutes(), &QTimer::timeout, this, &MainWindow::EveryFiveMinutes);
    connect(timerManager->everyHour(), &QTimer::timeout, this, &MainWindow::EveryHour);
    connect(mp_trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::OnTrayIconActivated);
    UserNoteDialog::Init();
    activateWindow();
    sharedFoldersManager->Init();
    connect(sharedFoldersManager, &SharedFoldersManager::SharedFilesRescanned, this,
            &MainWindow::OnSharedFilesRescanned);
    // Made before the two scan signals are connected below, because their handlers use the label
    // without testing it.
    mp_scanProgressLabel = new QLabel(this);
    mp_scanProgressLabel->setObjectName(QStringLiteral("scanProgressLabel"));
    mp_scanProgressLabel->hide();
    // A permanent widget is not covered by the messages shown in the status bar, so the progress
    // stays readable beside a notice.
    statusBar()->addPermanentWidget(mp_scanProgressLabel);
    connect(sharedFoldersManager, &SharedFoldersManager::SharesScanning, this, &MainWindow::OnSharesScanning);
    connect(sharedFoldersManager, &SharedFoldersManager::SharesScanned, this, &MainWindow::OnSharesScanned);
    chatsForm->Init();

    Type* lp_chatLogForm = d.NewType("chat_log_form", PrimacyRoot, false, true);
    lp_chatLogForm->RelateToType(d["room"], One, One);
    lp_chatLogForm->RelateToType(d["user"], One, One);
    // No page is registered here for these two sets, and OnToolBarActionTriggered lets their three
    // action names pass without acting.
    actionBar->AddSetAction("chat_log", "clear_chat_log", "Clear Log", ":/icons/empty_note_icon", false);
    actionBar->AddSetAction("chat_log", "open_log_folder", "Open Log Folder", kBrowseIcon, false);
    actionBar->AddSetAction("user_chat", "user_chat_log", "Chat Log", ":/icons/note_icon", false);
    connect(mp_server, &Server::AdminMessage, this, &MainWindow::OnAdminMessage);
}

void MainWindow::ShowTrayIcon(bool i_shown)
{
    // Without a system tray the icon is not given one by SetApplicationIcon; a tray entry
    // shown without an icon only earns a warning.
    if (i_shown && mp_trayIcon->icon().isNull())
        mp_trayIcon->setIcon(windowIcon());
    mp_trayIcon->setVisible(i_shown);
}

void MainWindow::ShowDiagnostics(bool i_shown)
{
    if (diagnosticsForm == nullptr)
        return;
    if (i_shown) {
        mp_ui->tabControl->addTab(diagnosticsForm, QStringLiteral("Diagnostics"));
        return;
    }
    // The index is -1 when the form is not a tab. removeTab takes the page out without deleting
    // it, so the same form can be added again later.
    const int l_index = mp_ui->tabControl->indexOf(diagnosticsForm);
    if (l_index >= 0)
        mp_ui->tabControl->removeTab(l_index);
}

void MainWindow::RenewPortMappingWhenConnected()
{
    // After the first login nothing else would map the ports until the next hour.
    if (mp_server != nullptr && mp_server->IsConnected())
        mp_server->RenewPortMapping();
}

MainWindow::~MainWindow()
{
    // The save, the held chat lines and the report come before g_showIsOver is raised, in that
    // order: SaveNow and ReportUnwrittenAtExit both return at once when the flag is set, and the
    // report must know how this last save ended.
    SaveData();
    ChatLogFile::WriteHeldLines();
    if (mp_dataFile != nullptr)
        mp_dataFile->ReportUnwrittenAtExit();
    g_showIsOver = true;
    // Done while the widgets and the tray icon still exist, so that a Disconnected signal sent
    // from here finds them when OnDisconnected runs.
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
    // ResetApplicationIcon, the queued connection notices and the port renewal test this pointer,
    // so it must not be left pointing at the deleted server.
    mp_server = nullptr;
    // Goes before dataSaver: the keeper's destructor takes its change listener off the saver, and
    // that listener calls into the keeper.
    delete mp_dataFile;
    mp_dataFile = nullptr;
    delete dataSaver;
    delete timerManager;
    // Frees only the object that holds the pointers. The widgets still standing are children of
    // the window and go with it after this body; Options() can no longer be called.
    delete mp_ui;
    mp_ui = nullptr;
    delete sizeManager;

    delete mp_trayIcon;
    delete mp_sizeProxy;
    // A move or resize event that comes after this finds no proxy and reports nothing.
    mp_sizeProxy = nullptr;
    shellHooks = ShellHooks();
    // Left alone when the global no longer points at this window.
    if (mainWindow == this)
        mainWindow = nullptr;
}

// With a keeper the save goes through its scheduler, once there is one. Without a keeper a
// temporary one writes straight to the default path, as it has no scheduler of its own.
void MainWindow::SaveData()
{
    if (mp_dataFile != nullptr)
        mp_dataFile->SaveNow();
    else if (!g_showIsOver && dataSaver != nullptr)
        DataFileKeeper(DataFileKeeper::DefaultPath()).SaveNow();
}

void MainWindow::OnFailureNotice(QString i_text)
{
    Log(kConfigurationArea, 1, i_text);
    // No timeout, unlike the two handlers below: the word of a failure stays until something
    // replaces it, while good news and plain notices leave after 20 seconds.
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

// Without a scheduler SaveData does the work instead, collecting and writing in one go.
void MainWindow::EveryHour()
{
    // Collected in slices, then written as the saves soon after a change are: at a million shared
    // files a whole collection and write would hold the window for seconds.
    if (SaveScheduler* l_scheduler = DataSaveScheduler())
        l_scheduler->CollectThenSave(d);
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
    // The application's icon serves the windows that set none of their own; this window is given
    // the same one directly.
    QApplication::setWindowIcon(l_icon);
    setWindowIcon(l_icon);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        mp_trayIcon->setIcon(l_icon);
}

// Being offline wins over the status. Online, a status other than "available", an unset one
// included, counts as away, but only if the user wants that shown: away with the setting off still
// gives the online icon.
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
    // The ten seconds are only a hint: the desktop may show the message for a shorter or longer
    // time.
    mp_trayIcon->showMessage(QString(), i_text, QSystemTrayIcon::Information, 10000);
}

void MainWindow::OnConnecting()
{
    actionBar->SetWidgetActionText(Options()->LoginPage(), "connect_disconnect", "Connecting...");
}

void MainWindow::OnConnected()
{
    // A notice that the server could not be reached is out of date now.
    UserPrompt::CloseInformation(kNotReachableTitle);
    // The notices are found by title, so the constants used here must be those given to
    // ShowConnectionNotice.
    UserPrompt::CloseInformation(kLoginInterruptedTitle);
    actionBar->SetWidgetActionText(Options()->LoginPage(), "connect_disconnect", "Disconnect");
    ResetApplicationIcon();
    // Asked at each login, not once per run.
    mp_server->GetOwnPrivilegesStatus();
}

void MainWindow::OnDisconnected()
{
    // The signal can also come while the window is being taken down. Options() reads mp_ui, so the
    // caption is left alone once that is gone.
    if (mp_ui != nullptr && actionBar != nullptr)
        actionBar->SetWidgetActionText(Options()->LoginPage(), "connect_disconnect", "Connect");
    SetApplicationIcon(kOfflineIcon);
}

// The order of the cases matters. The two known reasons and any other refusal by the server are
// told even on a retry; only a connection that broke off gets as far as the retry test, which
// keeps it quiet. So a retry that cannot reach the server opens no box, while one answered with
// INVALIDPASS does.
void MainWindow::OnConnectionFailed(QString i_reason)
{
    const QString l_retry =
        QStringLiteral(" Please change your login settings in the Options tab and try reconnecting.");
    // The server answers a name someone else registered as it answers a mistyped password: a new
    // user who picked a taken name learns it only from these words.
    const QString l_nameTaken = QStringLiteral(
        "\n\nIf you have not logged in with this username before, it probably belongs to someone else. Choose "
        "another username: on the Options tab's Login page, press Change Username/Password, then Connect.");
    if (i_reason == QLatin1String("INVALIDPASS")) {
        UserPrompt::Information(
            this, QStringLiteral("Login Failure: Wrong Password"),
            QStringLiteral("Login failed. The password you supplied does not match your username.") + l_retry +
                l_nameTaken);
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
    actionBar->SetWidgetActionText(Options()->LoginPage(), "connect_disconnect",
                                   mp_server->IsConnected() ? "Disconnect" : "Connect");
}

void MainWindow::OfferLoginSettings()
{
    // The first-run dialog was cancelled: nothing to log in with, and the server is never asked.
    const bool l_set = UserPrompt::Question(this, QStringLiteral("No Username"),
                                            QStringLiteral("Quillfen cannot connect: no username is set. Set your "
                                                           "username and password now?"),
                                            true);
    // Declining changes nothing, and the next press of Connect asks again.
    if (l_set)
        OpenLoginSettings();
}

// Returns while the dialog is still open, and nothing here connects when it closes.
void MainWindow::OpenLoginSettings()
{
    // Deleted when closed, cancelled or not; the first-run dialog lives on the stack instead.
    auto* lp_dialog = new ChangeUsernamePasswordDialog(false, this);
    lp_dialog->setAttribute(Qt::WA_DeleteOnClose);
    lp_dialog->show();
}

// The title and text are captured by value because the caller's strings may be gone when the event
// loop gets to the call. With the window as its context, the call is dropped if the window is
// destroyed first.
void MainWindow::ShowConnectionNotice(const QString& i_title, const QString& i_text)
{
    // The retries go on while the box is open and a login closes it. Shown from the event loop, not
    // from inside the socket's failure signal: a retry under the box reuses that socket.
    QMetaObject::invokeMethod(
        this,
        [this, i_title, i_text] {
            // Tested when the call runs, not when it was queued: a login may have succeeded in
            // between, and the notice would then be out of date.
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
    // When no chat form is given for the user, the message is not shown here.
    if (ChatForm* lp_chat = chatsForm->GetChatForm(i_user))
        lp_chat->AddChat(i_user, i_chat);
}

void MainWindow::OnAdminMessage(QString i_message)
{
    // Each message gets a dialog of its own, so a second one does not replace the first.
    AdminMessageDialog* lp_dialog = new AdminMessageDialog(i_message, this);
    lp_dialog->setWindowFlags(lp_dialog->windowFlags() | Qt::WindowStaysOnTopHint);
    lp_dialog->show();
}

void MainWindow::OnTrayIconActivated(QSystemTrayIcon::ActivationReason i_reason)
{
    // Only a plain click on the icon brings the window back; a double click, a middle click or the
    // request for a menu is ignored.
    if (i_reason != QSystemTrayIcon::Trigger)
        return;
    showNormal();
    activateWindow();
}

// ---- Tool-bar actions ----

void MainWindow::OnToolBarActionTriggered(QWidget*, QString i_action)
{
    // The names are those given in DeclareActionSets; an unknown one falls through the whole chain
    // and does nothing.
    if (i_action == QLatin1String("connect_disconnect")) {
        // The server's state at the click decides what the button does, not the caption it shows.
        if (mp_server->IsConnected())
            mp_server->Disconnect();
        else if (!Settings::HasValue(SettingKey::Username))
            OfferLoginSettings();
        else
            mp_server->Connect();
    } else if (i_action == QLatin1String("set_user_pass")) {
        if (mp_server->IsConnected()) {
            UserPrompt::Information(
                this, QStringLiteral("Cannot change username while online"),
                QStringLiteral("You must be disconnected from the Quillfen server to change your username."));
            return;
        }
        OpenLoginSettings();
    } else if (i_action == QLatin1String("set_listening_port")) {
        auto* lp_dialog = new ChangeListeningPortDialog(this);
        lp_dialog->setAttribute(Qt::WA_DeleteOnClose);
        lp_dialog->show();
    } else if (i_action == QLatin1String("set_download_folder")) {
        // Opens where downloads go now, or at home: the working folder means nothing to the user.
        const QString l_current = Settings::Read(SettingKey::DownloadFolder);
        const QString l_folder = UserPrompt::ExistingDirectory(
            this, QStringLiteral("Set Download Folder"),
            !l_current.isEmpty() && QDir(l_current).exists() ? l_current : QDir::homePath());
        // An empty path means that the user cancelled: the setting and the Options page keep the
        // old folder.
        if (l_folder.isEmpty())
            return;
        Settings::Write(SettingKey::DownloadFolder, Value(l_folder));
        Options()->ShowDownloadFolder(l_folder);
    } else if (i_action == QLatin1String("share_folder")) {
        (new AddSharedFolderDialog(ItemPtr(), this))->show();
    } else if (i_action == QLatin1String("rescan_shares")) {
        // The counts come back through SharedFilesRescanned, whose handler opens the report.
        sharedFoldersManager->RescanShares();
    }
}

// ---- Shared-folder scans ----

QString MainWindow::FilesCountText(int i_files, const char* ip_what)
{
    // One file is "1 file added.", while 0 and 2 give "0 files added." and "2 files added.". The
    // three parts are put in by a single call, so a percent sign in one of them is not taken for a
    // place to fill.
    return QStringLiteral("%1 %2 %3.")
        .arg(QString::number(i_files), i_files == 1 ? QStringLiteral("file") : QStringLiteral("files"),
             QLatin1String(ip_what));
}

// The report opens even when nothing changed, with "0 files added." and "0 files removed.".
void MainWindow::OnSharedFilesRescanned(int i_filesAdded, int i_filesRemoved)
{
    SharedFilesRescannedDialog* lp_report = new SharedFilesRescannedDialog(this);
    lp_report->Append(FilesCountText(i_filesAdded, "added"));
    lp_report->Append(FilesCountText(i_filesRemoved, "removed"));
    // Its files went at this rescan: the report says why, not only the diagnostics log.
    for (const QString& l_missing : sharedFoldersManager->MissingSharedFolders())
        lp_report->Append(
            QStringLiteral("%1 is missing: its files are not shared until it is back and you rescan.").arg(l_missing));
    lp_report->setWindowTitle(QStringLiteral("Shared Files Rescanned"));
    lp_report->show();
}

void MainWindow::OnSharesScanning(int i_filesFound, int i_filesIndexed)
{
    // The indexed count is left out while it is zero: 1200 found and 0 indexed ends in "1200 files
    // found", and 300 indexed adds ", 300 indexed".
    QString l_text = QStringLiteral("Scanning shared folders… %1 files found").arg(i_filesFound);
    if (i_filesIndexed > 0)
        l_text += QStringLiteral(", %1 indexed").arg(i_filesIndexed);
    mp_scanProgressLabel->setText(l_text);
    mp_scanProgressLabel->show();
}

void MainWindow::OnSharesScanned()
{
    // The label is only hidden and emptied, not deleted, as the next scan shows it again.
    mp_scanProgressLabel->hide();
    mp_scanProgressLabel->clear();
}
