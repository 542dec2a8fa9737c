#pragma once

#include "store/ConnectionInfo.h"
#include "store/DataHandler.h"
#include "store/ItemPtr.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <ctime>

class QLabel;
class QLineEdit;
class QMoveEvent;
class QResizeEvent;
class QTreeWidgetItem;
class MainWindowSizeProxy;
class SaveScheduler;
class Server;
class Ui_MainWindow;

// The main window: builds the running program in Init, owns the managers'
// lifetime, saves the store, and edits the settings on its options pages.
class MainWindow final : public QMainWindow, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(MainWindow)

public:
    explicit MainWindow(QWidget* ip_parent = nullptr);
    ~MainWindow() override;

    // The start-up sequence; called once, with the window shown.
    void Init();

    // Collects garbage and writes the data file; ignored once the run is over. Changes to saved
    // data are saved by this soon after they are made, besides the hourly and the exit save.
    void SaveData();
    SaveScheduler* DataSaveScheduler() const { return mp_saveScheduler; }

    void SetApplicationIcon(const QString& i_resourcePath);
    void ResetApplicationIcon();
    void PopupAlert(const QString& i_text);

    // The data file: the home path followed by "/.Quillfen".
    static QString DataFilePath();

    // The options pages' fixed boxes keep their place and size unless the desktop's font needs more
    // room for their texts; then they grow rather than clip. A form cannot say this; the window does
    // it after setupUi.
    static void FitFixedPlaces(const Ui_MainWindow& i_ui);

    Ui_MainWindow* Ui() const { return mp_ui; }
    QSystemTrayIcon* TrayIcon() const { return mp_trayIcon; }

public slots:
    void EveryHalfMinute();
    void EveryFiveMinutes();
    void EveryHour();

    // Server connection
    void OnConnecting();
    void OnConnected();
    void OnDisconnected();
    void OnConnectionFailed(QString i_reason);
    void OnLoggedInElsewhere();
    void OnPrivateChat(QString i_user, QString i_chat, time_t i_time, bool i_spontaneous);
    void OnAdminMessage(QString i_message);
    void OnTrayIconActivated(QSystemTrayIcon::ActivationReason i_reason);

    // Tool-bar actions
    void OnToolBarActionTriggered(QWidget* ip_widget, QString i_action);

    // Options tab
    void OnUPnPCheckboxToggled(bool i_checked);
    void OnMinimizeToTrayCheckboxToggled(bool i_checked);
    void OnShowAwayStatusClicked(bool i_checked);
    void OnShowDiagnosticsCheckboxToggled(bool i_checked);
    void OnExpandNewSharesCheckboxToggled(bool i_checked);
    void OnUseOldStyleSearchResultsCheckboxToggled(bool i_checked);
    void OnDontCreateSubfoldersForSingleDownloads(bool i_checked);
    void OnLogRoomChatCheckBoxClicked(bool i_checked);
    void OnLogPrivateChatCheckBoxClicked(bool i_checked);
    void OnEmptyShareWarningMessageCheckBoxClicked(bool i_checked);
    void OnAcceptUserlistUploadsCheckboxToggled(bool i_checked);
    void OnUserLevelLoggingClicked(bool i_checked);
    void OnOpenGroupsOnUserAddClicked(bool i_checked);
    void OnShowEventButtonsClicked(bool i_checked);
    void OnChatTimestampsBoxIndexChanged(int i_index);
    void OnFirstOpenTabBoxIndexChanged(int i_index);
    void OnCodePageSelected(int i_index);
    void OnMaxUploadsPerUserSpinBoxValueChanged(int i_value);
    void OnEmptyShareWarningEditEdited(QString i_text);
    void OnSaveEmptyShareWarningMessageButtonClicked();
    void OnCheckPortsClicked();
    void OnEditExcludedDownloadExtensionsClicked();
    void OnSelectColors();
    void OnOptionsTabSelectionChanged(int i_index);

    // Shared folders list
    void OnSharedFoldersListContextMenuRequested(QPoint i_point);
    void OnSetFolderPermissions();
    void OnUnshareFolder();
    void OnSharedFilesRescanned(int i_filesAdded, int i_filesRemoved);
    // A scan the user asked for shows in the status bar while it runs.
    void OnSharesScanning(int i_filesFound, int i_filesIndexed);
    void OnSharesScanned();

    // Sounds, picture and description
    void OnSelectDefaultSoundFile();
    void OnClearDefaultSoundFile();
    void OnSelectPrivateChatSoundFile();
    void OnClearPrivateChatSoundFile();
    void OnSelectRoomChatSoundFile();
    void OnClearRoomChatSoundFile();
    void OnSelectWishlistSoundFile();
    void OnClearWishlistSoundFile();
    void OnSelectShareBrowseSoundFile();
    void OnClearShareBrowseSoundFile();
    void OnSelectDownloadAlertSoundFile();
    void OnClearDownloadAlertSoundFile();
    void OnSelectUserOnlineAlertSoundFile();
    void OnClearUserOnlineAlertSoundFile();
    void OnSelectUserInfoSoundFile();
    void OnClearUserInfoSoundFile();
    void OnSelectPictureClicked();
    void OnClearPictureClicked();
    void OnUserInfoTextChanged();

    // User-list import
    void OnImportUserListClicked();

protected:
    void moveEvent(QMoveEvent* ip_event) override;
    void resizeEvent(QResizeEvent* ip_event) override;

private slots:
    // A file of the user's could not be written: shown in the status bar until the next notice.
    void OnFailureNotice(QString i_text);
    // A failure told is over: said for a while in place of its notice.
    void OnFailureRecovered(QString i_text);
    // News from a page that the user may not be looking at, said for a while.
    void OnNotice(QString i_text);

private:
    // The box that says a connection failed and will be tried again.
    void ShowConnectionNotice(const QString& i_title, const QString& i_text);
    // Tells the reporter how a save of the data file ended; a failed one is tried again soon.
    void ReportDataFileSave(bool i_saved);
    // The files still unwritten, on standard error, as the run ends.
    void ReportUnwrittenAtExit();

    // Store handlers
    void OnUsernameChanged(ItemPtr i_key);
    void OnNewListeningPortChanged(ItemPtr i_key);
    void OnObfuscatedPortSet(ItemPtr i_key);
    void OnExcludedDownloadExtensionAddedOrRemoved(ItemPtr i_item);
    void OnSharedFolderAdded(ItemPtr i_folder);
    void OnSharedFolderRemoved(ItemPtr i_folder);
    void OnSharedFolderChange(ConnectionInfo i_connection);

    void DeclareActionSets();
    void DeclareOwnTypes();
    void WriteDefaultsBeforeLoad();
    void LoadData();
    void WriteDataFile(bool i_collectGarbage);
    void ApplyPalette();
    void AskFirstRunQuestions();
    void FillOptionsTab();
    void FillSoundFields();
    void WatchSetting(const char* i_key, int i_relation, void (MainWindow::*ip_handler)(ItemPtr));
    void ShowObfuscatedPort(qint64 i_port);
    void SelectSoundFile(const char* i_kind, QLineEdit* ip_edit);
    void ClearSoundFile(const char* i_kind, QLineEdit* ip_edit);
    ItemPtr SelectedSharedFolder() const;
    QTreeWidgetItem* FindSharedFolderRow(ItemPtr i_folder) const;

    Ui_MainWindow* mp_ui = nullptr;
    Server* mp_server = nullptr;
    MainWindowSizeProxy* mp_sizeProxy = nullptr;
    QSystemTrayIcon* mp_trayIcon = nullptr;
    // In the status bar while a scan the user asked for runs.
    QLabel* mp_scanProgressLabel = nullptr;
    SaveScheduler* mp_saveScheduler = nullptr;
};

extern MainWindow* mainWindow;

// Forwards to the one main window; used by the tool bars.
void SetApplicationIcon(const QString& i_resourcePath);
