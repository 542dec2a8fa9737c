#pragma once

#include "store/graph/ConnectionInfo.h"
#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"

#include <QWidget>

class QLineEdit;
class QTreeWidgetItem;
class Ui_OptionsForm;

// The Options page: the settings' boxes and fields, the shared-folders list, the sounds, the
// picture and description. It keeps what it shows in step with the store, writes what the user
// changes, and tells the window through signals what only the window can do.
class OptionsForm final : public QWidget, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(OptionsForm)

public:
    // The files Select Picture offers first: the formats another client's User Info shows.
    static const char kPictureFilter[];

    explicit OptionsForm(QWidget* ip_parent = nullptr);
    ~OptionsForm() override;

    Ui_OptionsForm* Ui() const { return mp_ui; }

    // The pages whose tool-bar actions the window declares.
    QWidget* LoginPage() const;
    QWidget* FileSharingPage() const;

    // The fixed boxes keep their place and size unless the desktop's font needs more room for their
    // texts; then they grow rather than clip. A form cannot say this; the constructor does it.
    static void FitFixedPlaces(const Ui_OptionsForm& i_ui);

    // The words the option combos store, in the combos' order; an unknown word is -1.
    static int ChatTimestampsIndex(const QString& i_word);
    static QString ChatTimestampsWord(int i_index);
    static int FirstOpenTabIndex(const QString& i_word);
    static QString FirstOpenTabWord(int i_index);
    // The main window's tab that the first-open-tab setting names, or -1.
    static int FirstOpenMainTab(const QString& i_word);
    // Who may see a shared folder, as its row says it.
    static QString AccessibleToText(ItemPtr i_folder);
    // Where a file chooser opens: the folder of the file chosen now when it is still there, else the
    // user's home, never the folder the program was started from.
    static QString ChooserStart(const QString& i_current);

    // Start-up, in the window's order: the shared folders' rows follow the store from the manager's
    // creation on; the watches and boxes that the load fills are set before it; the code page once
    // the settings are loaded; the rest of the page at the end of start-up.
    void WatchSharedFolders();
    void PrepareForLoad();
    void ShowLoadedCodePage();
    void Fill();

    // A listening port another program holds: the Login page lists each failed port.
    void ShowListeningFailure(const QString& i_failure, const QString& i_told);
    void ShowDownloadFolder(const QString& i_folder);

signals:
    void TrayIconWanted(bool i_shown);
    void DiagnosticsWanted(bool i_shown);
    // The away-status icon setting changed: the application icon follows it.
    void AwayIconSettingChanged();
    // UPnP was turned on: the window renews the mapping when logged in.
    void UpnpTurnedOn();

public slots:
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

    // Sounds, picture and description
    void OnSelectPictureClicked();
    void OnClearPictureClicked();
    void OnUserInfoTextChanged();

    // User-list import
    void OnImportUserListClicked();

private:
    // Store handlers
    void OnUsernameChanged(ItemPtr i_key);
    void OnNewListeningPortChanged(ItemPtr i_key);
    void OnObfuscatedPortSet(ItemPtr i_key);
    void OnExcludedDownloadExtensionAddedOrRemoved(ItemPtr i_item);
    void OnSharedFolderAdded(ItemPtr i_folder);
    void OnSharedFolderRemoved(ItemPtr i_folder);
    void OnSharedFolderChange(ConnectionInfo i_connection);
    // A shared folder found missing on disk, or back: its row says so.
    void OnSharedFolderMissingChanged(QString i_root, bool i_missing);
    static void ShowSharedFolderMissing(QTreeWidgetItem& io_row, const QString& i_path, bool i_missing);

    void FillSoundFields();
    void WatchSetting(const char* i_key, int i_relation, void (OptionsForm::*ip_handler)(ItemPtr));
    void ShowObfuscatedPort(qint64 i_port);
    void SelectSoundFile(const char* i_kind, QLineEdit* ip_edit);
    static void ClearSoundFile(const char* i_kind, QLineEdit* ip_edit);
    ItemPtr SelectedSharedFolder() const;
    QTreeWidgetItem* FindSharedFolderRow(ItemPtr i_folder) const;

    Ui_OptionsForm* mp_ui = nullptr;
};
