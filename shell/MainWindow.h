#pragma once

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <ctime>

class QLabel;
class QMoveEvent;
class QResizeEvent;
class DataFileKeeper;
class MainWindowSizeProxy;
class OptionsForm;
class SaveScheduler;
class Server;
class Ui_MainWindow;

// The main window: builds the running program in Init, owns the managers' lifetime, keeps the
// data file through its keeper, and tells the user about the connection, failures and scans. The
// settings are edited on the Options page, a form of its own.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY(MainWindow)

public:
    explicit MainWindow(QWidget* ip_parent = nullptr);
    ~MainWindow() override;

    // The start-up sequence; called once, with the window shown.
    void Init();

    // Collects garbage and writes the data file; ignored once the run is over. Changes to saved
    // data are saved soon after they are made, besides the hourly and the exit save.
    void SaveData();
    SaveScheduler* DataSaveScheduler() const;

    void SetApplicationIcon(const QString& i_resourcePath);
    void ResetApplicationIcon();
    void PopupAlert(const QString& i_text);

    Ui_MainWindow* Ui() const { return mp_ui; }
    OptionsForm* Options() const;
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

    // Shared-folder scans
    void OnSharedFilesRescanned(int i_filesAdded, int i_filesRemoved);
    // "1 file added.", "2 files removed.": a count of files and what became of them.
    static QString FilesCountText(int i_files, const char* ip_what);
    // A scan the user asked for shows in the status bar while it runs.
    void OnSharesScanning(int i_filesFound, int i_filesIndexed);
    void OnSharesScanned();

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

    // Asked by the Options page.
    void ShowTrayIcon(bool i_shown);
    void ShowDiagnostics(bool i_shown);
    void RenewPortMappingWhenConnected();

private:
    // Connect without a username: says what is missing and offers the login settings.
    void OfferLoginSettings();
    void OpenLoginSettings();
    // The box that says a connection failed and will be tried again.
    void ShowConnectionNotice(const QString& i_title, const QString& i_text);

    void DeclareActionSets();
    void DeclareOwnTypes();
    void WriteDefaultsBeforeLoad();
    void LoadData();
    void ApplyPalette();
    void AskFirstRunQuestions();
    // The end of start-up: the options filled, the timers, the tray and the scans' word.
    void FinishStartUp();

    Ui_MainWindow* mp_ui = nullptr;
    Server* mp_server = nullptr;
    MainWindowSizeProxy* mp_sizeProxy = nullptr;
    QSystemTrayIcon* mp_trayIcon = nullptr;
    // In the status bar while a scan the user asked for runs.
    QLabel* mp_scanProgressLabel = nullptr;
    DataFileKeeper* mp_dataFile = nullptr;
};

extern MainWindow* mainWindow;

// Forwards to the one main window; used by the tool bars.
void SetApplicationIcon(const QString& i_resourcePath);
