/*
 * Shows the stored settings in the page's widgets and writes the user's changes back.
 * PrepareForLoad hooks up what must be listening while the data is read, and Fill then copies the
 * loaded settings into the widgets and connects most of the remaining slots. From there control
 * runs both ways: a click or edit reaches a slot that stores the setting, while data events
 * refresh the username, the ports, the excluded extensions and the shared-folder rows. Work that
 * belongs to the window around the page, such as the tray icon or the diagnostics, is asked for
 * through signals.
 */
#include "shell/OptionsForm.h"

#include "server/PortForwarder.h"
#include "server/WebHost.h"
#include "shares/AddSharedFolderDialog.h"
#include "shares/SharedFoldersManager.h"
#include "store/ConfigurationImporter.h"
#include "store/ExtendedAsciiTranslator.h"
#include "store/graph/PathNode.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "toolkit/ColumnFit.h"
#include "toolkit/EmptyListHint.h"
#include "toolkit/ColorSelectionDialog.h"
#include "toolkit/UserPrompt.h"
#include "toolkit/WidgetFocus.h"
#include "ui/transfers/ExcludedExtensionsDialog.h"
#include "ui_OptionsForm.h"

#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QDir>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTextCodec>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <iterator>

namespace {

const char kBrowseIcon[] = ":/icons/browse_icon";
// A shared folder missing on disk: red, as the transfers' failures are.
constexpr QRgb kMissingFolderColor = 0xb01c1c;

// The words the option combos store, in the combos' order.
const char* const kChatTimestampWords[] = {"activity_based", "per_message_short", "per_message_long", "no_timestamps"};
// Entry n here pairs with entry n of kMainTabOfFirstOpenTab, so the two arrays must change
// together, along with the combo's entries in the form.
const char* const kFirstOpenTabWords[] = {"transfers", "rooms", "search", "users"};
// The main window's tab of each first-open-tab entry.
const int kMainTabOfFirstOpenTab[] = {0, 1, 3, 4};

// The combo index of the word, or -1 for an unknown word.
template <size_t N>
int IndexOfWord(const char* const (&i_words)[N], const QString& i_word)
{
    // Compares whole words with case, so "Rooms" is not found while "rooms" gives 1.
    const auto lp_found = std::find_if(std::begin(i_words), std::end(i_words),
                                       [&i_word](const char* ip_word) { return i_word == QLatin1String(ip_word); });
    return lp_found == std::end(i_words) ? -1 : int(lp_found - std::begin(i_words));
}

// The word of the combo index; any index out of range stands for the last entry.
template <size_t N>
const char* WordAt(const char* const (&i_words)[N], int i_index)
{
    // A combo reports -1 when nothing is selected, and this keeps such an index from reading
    // outside the array: for the timestamp words -1 gives "no_timestamps", for the first-open tabs
    // it gives "users".
    return i_index >= 0 && i_index < int(N) ? i_words[i_index] : i_words[N - 1];
}

}

OptionsForm::OptionsForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui_OptionsForm)
{
    mp_ui->setupUi(this);
    // Has to follow setupUi, which creates the widgets and gives them the sizes that are corrected
    // here.
    FitFixedPlaces(*mp_ui);
    // Shared folders often lie side by side, alike but for their last folder: the path takes the room
    // the access column leaves and is cut in its middle, so that both its start and its end show.
    ColumnFit::SetDefaultWidths(
        mp_ui->sharedFoldersList,
        {{400, ColumnFit::Content::Text}, {100, ColumnFit::Content::Sample, {"Everyone", "User List", "Nobody"}}});
    ColumnFit::SetNameColumns(mp_ui->sharedFoldersList, 0, {0});
    EmptyListHint::Follow(mp_ui->sharedFoldersList, mp_ui->sharedFoldersHintLabel);
}

OptionsForm::~OptionsForm()
{
    // The data handlers write into the widgets through mp_ui, so they are taken off while it still
    // exists.
    RemoveDataHandlers();
    delete mp_ui;
}

QWidget* OptionsForm::LoginPage() const
{
    return mp_ui->loginOptionsTab;
}

QWidget* OptionsForm::FileSharingPage() const
{
    return mp_ui->fileSharingOptionsTab;
}

// Widgets placed at fixed positions have no outer layout to enlarge them when their text needs
// more room. Each is grown to its size hint and never shrunk: one of 200x50 with a hint of 240x40
// becomes 240x50. Calling it again is harmless, so it also runs after a label's text has changed.
void OptionsForm::FitFixedPlaces(const Ui_OptionsForm& i_ui)
{
    QWidget* const l_fixed[] = {i_ui.loginLayoutWidget, i_ui.uiLayoutWidget, i_ui.generalLayoutWidget,
                                i_ui.importUserListButton};
    for (QWidget* lp_widget : l_fixed)
        lp_widget->resize(lp_widget->size().expandedTo(lp_widget->sizeHint()));
}

int OptionsForm::ChatTimestampsIndex(const QString& i_word)
{
    return IndexOfWord(kChatTimestampWords, i_word);
}

QString OptionsForm::ChatTimestampsWord(int i_index)
{
    return QString::fromLatin1(WordAt(kChatTimestampWords, i_index));
}

// Gives -1 for a word not in the list, including an empty setting. The callers rely on that to
// leave their present choice alone.
int OptionsForm::FirstOpenTabIndex(const QString& i_word)
{
    return IndexOfWord(kFirstOpenTabWords, i_word);
}

QString OptionsForm::FirstOpenTabWord(int i_index)
{
    return QString::fromLatin1(WordAt(kFirstOpenTabWords, i_index));
}

// The combo's order is not the main window's tab order, since main tab 2 is not offered. "search"
// is combo entry 2 but main tab 3, and "users" is entry 3 but tab 4. An unknown word gives -1,
// which is no tab.
int OptionsForm::FirstOpenMainTab(const QString& i_word)
{
    const int l_index = FirstOpenTabIndex(i_word);
    return l_index >= 0 ? kMainTabOfFirstOpenTab[l_index] : -1;
}

// Checks from the widest access to the narrowest and stops at the first match, so a folder
// connected to both shared_public and a group reads "Everyone". Group names are listed only when
// neither of the wider connections exists.
QString OptionsForm::AccessibleToText(ItemPtr i_folder)
{
    if (i_folder.IsConnected(std::string("shared_public")))
        return QStringLiteral("Everyone");
    if (i_folder.IsConnected(std::string("shared_userlist")))
        return QStringLiteral("User List");
    QStringList l_groups;
    for (ItemPtr l_group : i_folder.GetItems("user_list_group").SortAlphabetic(true))
        l_groups << l_group.AsString();
    // Not in the answers of anyone: said, since a blank reads as if the folder were shared.
    return l_groups.isEmpty() ? QStringLiteral("Nobody") : l_groups.join(QStringLiteral(", "));
}

// Builds a two-step path, from the setting's key item to its value, and has the handler run on the
// event that i_relation selects. The handlers are given the key item, not the value, and therefore
// read the value themselves through Settings::ValueType.
void OptionsForm::WatchSetting(const char* i_key, int i_relation, void (OptionsForm::*ip_handler)(ItemPtr))
{
    PathNode* lp_root = new PathNode(Settings::KeyItem(i_key));
    new PathNode(lp_root, Settings::ValueType, PathNodeRelation(i_relation));
    d.AddPathEventHandler(lp_root, new EventHandler<OptionsForm, ItemPtr>(this, ip_handler));
}

// Rows are created only by the added event, so a folder added before this call gets no row.
// Connections and disconnections share one handler because it works the access text out afresh
// from the folder instead of adjusting the old text.
void OptionsForm::WatchSharedFolders()
{
    Type* lp_sharedFolder = d["shared_folder"];
    lp_sharedFolder->ItemAddedEvent().AddHandler(
        new EventHandler<OptionsForm, ItemPtr>(this, &OptionsForm::OnSharedFolderAdded));
    lp_sharedFolder->ItemRemovedEvent().AddHandler(
        new EventHandler<OptionsForm, ItemPtr>(this, &OptionsForm::OnSharedFolderRemoved));
    lp_sharedFolder->ConnectedEvent().AddHandler(
        new EventHandler<OptionsForm, ConnectionInfo>(this, &OptionsForm::OnSharedFolderChange));
    lp_sharedFolder->DisconnectedEvent().AddHandler(
        new EventHandler<OptionsForm, ConnectionInfo>(this, &OptionsForm::OnSharedFolderChange));
    // The manager has to exist by the time this runs: without it the list still works, but no row
    // is ever marked as missing.
    if (sharedFoldersManager)
        connect(sharedFoldersManager, &SharedFoldersManager::SharedFolderMissingChanged, this,
                &OptionsForm::OnSharedFolderMissingChanged);
}

// Call this before the data is loaded. The username box is filled only by the handler set here,
// not by Fill, so a username loaded earlier would not appear in it.
void OptionsForm::PrepareForLoad()
{
    WatchSetting(SettingKey::Username, ConnectedTrigger, &OptionsForm::OnUsernameChanged);
    // The check boxes use clicked rather than toggled. Qt does not emit clicked for setChecked, so
    // when Fill shows a stored setting it isn't written back as if the user had changed it.
    connect(mp_ui->logRoomChatCheckBox, &QCheckBox::clicked, this, &OptionsForm::OnLogRoomChatCheckBoxClicked);
    connect(mp_ui->logPrivateChatCheckBox, &QCheckBox::clicked, this, &OptionsForm::OnLogPrivateChatCheckBoxClicked);
    connect(mp_ui->emptyShareWarningCheckBox, &QCheckBox::clicked, this,
            &OptionsForm::OnEmptyShareWarningMessageCheckBoxClicked);
    // The label naming this port has no line of its own in Fill, so it too depends on being
    // watched before the load.
    WatchSetting(SettingKey::ObfuscatedListeningPort, ConnectedExclusiveTrigger, &OptionsForm::OnObfuscatedPortSet);
    connect(mp_ui->maxUploadsPerUserSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &OptionsForm::OnMaxUploadsPerUserSpinBoxValueChanged);
    // Must stay the first entry, since OnCodePageSelected takes index 0 to mean no code page.
    mp_ui->codePageBox->addItem(QStringLiteral("[None]"));
    // The codec list repeats some names (aliases that several codecs claim): one entry each.
    QSet<QByteArray> l_listedCodecs;
    for (const QByteArray& l_codecName : QTextCodec::availableCodecs()) {
        if (!l_listedCodecs.contains(l_codecName))
            mp_ui->codePageBox->addItem(QString::fromLatin1(l_codecName));
        l_listedCodecs.insert(l_codecName);
    }
    // Connected only after the box is filled. Adding the first entry to an empty combo selects it
    // and emits currentIndexChanged, which would run the slot and set an empty code page before
    // the stored one was read.
    connect(mp_ui->codePageBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OptionsForm::OnCodePageSelected);
}

// Needs PrepareForLoad to have filled the box. Selecting the entry also runs OnCodePageSelected,
// which hands the name to the translator if there is one. With no stored name, or one that this
// system's codecs do not include, the box stays on its present entry.
void OptionsForm::ShowLoadedCodePage()
{
    const QString l_codePage = Settings::Read(SettingKey::ExtendedAsciiCodepage);
    if (l_codePage.isEmpty())
        return;
    const int l_index = mp_ui->codePageBox->findText(l_codePage, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (l_index >= 0)
        mp_ui->codePageBox->setCurrentIndex(l_index);
}

// Meant to run once, after the data is loaded: each run connects the slots and adds the data
// handlers again, so a second one would make every click act twice. Where a widget's signal also
// fires on changes made by code, it matters whether its connect comes before or after the value is
// set.
void OptionsForm::Fill()
{
    Ui_OptionsForm& l_ui = *mp_ui;
    l_ui.downloadFolderEdit->setText(Settings::Read(SettingKey::DownloadFolder));
    l_ui.uPnPCheckBox->setChecked(Settings::IsYes(SettingKey::UseUpnp));
    l_ui.autoExpandSharesCheckBox->setChecked(Settings::IsYes(SettingKey::ExpandNewShares));
    l_ui.useOldStyleSearchResultsCheckBox->setChecked(Settings::IsYes(SettingKey::UseOldStyleSearchResults));
    l_ui.showDiagnosticsCheckBox->setChecked(Settings::IsYes(SettingKey::ShowDiagnostics));
    l_ui.dontDownloadSingleFilesIntoSubfolders->setChecked(
        Settings::IsYes(SettingKey::DontCreateSubfoldersForSingleDownloads));
    connect(l_ui.useOldStyleSearchResultsCheckBox, &QCheckBox::clicked, this,
            &OptionsForm::OnUseOldStyleSearchResultsCheckboxToggled);
    connect(l_ui.showDiagnosticsCheckBox, &QCheckBox::clicked, this, &OptionsForm::OnShowDiagnosticsCheckboxToggled);
    connect(l_ui.dontDownloadSingleFilesIntoSubfolders, &QCheckBox::clicked, this,
            &OptionsForm::OnDontCreateSubfoldersForSingleDownloads);
    connect(l_ui.minimizeToTrayCheckBox, &QCheckBox::clicked, this, &OptionsForm::OnMinimizeToTrayCheckboxToggled);
    connect(l_ui.autoExpandSharesCheckBox, &QCheckBox::clicked, this, &OptionsForm::OnExpandNewSharesCheckboxToggled);
    connect(l_ui.chatTimestampsBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OptionsForm::OnChatTimestampsBoxIndexChanged);
    connect(l_ui.showAwayStatusCheckBox, &QCheckBox::clicked, this, &OptionsForm::OnShowAwayStatusClicked);
    connect(l_ui.selectColorsButton, &QPushButton::clicked, this, &OptionsForm::OnSelectColors);
#ifndef Q_OS_WIN
    // The box's own words promise a Windows-only feature; here the tray works and the box only
    // shows its icon, from which alerts pop up and a click brings the window back.
    l_ui.minimizeToTrayCheckBox->setText(QStringLiteral("Show an icon in the system tray"));
    l_ui.minimizeToTrayCheckBox->setToolTip(
        QStringLiteral("Alerts pop up from the icon, and a click on it brings this window back."));
#endif
    // setChecked does not emit clicked, so the slot that normally asks for the tray icon won't run
    // and the signal is sent from here.
    if (Settings::IsYes(SettingKey::MinimizeToTray)) {
        l_ui.minimizeToTrayCheckBox->setChecked(true);
        emit TrayIconWanted(true);
    }
    l_ui.listeningPortEdit->setText(Settings::Read(SettingKey::ListeningPort));
    WatchSetting(SettingKey::NewListeningPort, ConnectedTrigger, &OptionsForm::OnNewListeningPortChanged);

    const int l_timestampIndex = ChatTimestampsIndex(Settings::Read(SettingKey::ChatTimestamps));
    // Runs the slot when the index changes, so an unknown word is rewritten as "no_timestamps".
    l_ui.chatTimestampsBox->setCurrentIndex(l_timestampIndex >= 0 ? l_timestampIndex
                                                                  : int(std::size(kChatTimestampWords)) - 1);

    // Unlike the timestamps box, this one is set before its slot is connected. A word that is not
    // known leaves the box on its initial entry and the stored setting untouched until the user
    // picks a tab.
    const int l_firstTabIndex = FirstOpenTabIndex(Settings::Read(SettingKey::FirstOpenTab));
    if (l_firstTabIndex >= 0)
        l_ui.firstOpenTabBox->setCurrentIndex(l_firstTabIndex);
    connect(l_ui.firstOpenTabBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OptionsForm::OnFirstOpenTabBoxIndexChanged);

    l_ui.logRoomChatCheckBox->setChecked(Settings::IsYes(SettingKey::LogRoomChat));
    l_ui.logPrivateChatCheckBox->setChecked(Settings::IsYes(SettingKey::LogPrivateChat));
    l_ui.emptyShareWarningCheckBox->setChecked(Settings::IsYes(SettingKey::CheckForEmptyShares));
    l_ui.acceptUserListUploadsCheckBox->setChecked(Settings::IsYes(SettingKey::AcceptUserlistUploads));
    l_ui.emptyShareWarningEdit->setText(Settings::Read(SettingKey::EmptyShareMessage));
    // setText leaves the cursor at the end, which scrolls a long message so that its beginning is
    // hidden; moving it to 0 shows the start.
    l_ui.emptyShareWarningEdit->setCursorPosition(0);
    // textEdited reports only the user's typing, so putting the stored message in the box above
    // does not enable the save button.
    connect(l_ui.emptyShareWarningEdit, &QLineEdit::textEdited, this, &OptionsForm::OnEmptyShareWarningEditEdited);
    connect(l_ui.saveEmptyShareWarningMessageButton, &QPushButton::clicked, this,
            &OptionsForm::OnSaveEmptyShareWarningMessageButtonClicked);

    // The slot is already connected and valueChanged also fires for setValue, so a stored value
    // under 10 is raised to 10 and saved at this point.
    l_ui.maxUploadsPerUserSpinBox->setValue(Settings::ReadInt(SettingKey::MaxQueuedUploadsPerUser));
    l_ui.sharedFoldersList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(l_ui.sharedFoldersList, &QWidget::customContextMenuRequested, this,
            &OptionsForm::OnSharedFoldersListContextMenuRequested);
    l_ui.userPictureFilenameEdit->setText(Settings::Read(SettingKey::UserPictureFile));
    l_ui.userDescriptionEdit->setPlainText(Settings::Read(SettingKey::UserDescription));

    // These four boxes are only ever switched on here; when the setting is not yes they keep the
    // state the form gives them.
    if (Settings::IsYes(SettingKey::ShowAwayStatusInApplicationIcon))
        l_ui.showAwayStatusCheckBox->setChecked(true);
    if (Settings::IsYes(SettingKey::UserLevelLogging))
        l_ui.userLevelLoggingCheckBox->setChecked(true);
    if (Settings::IsYes(SettingKey::OpenGroupsOnUserAdd))
        l_ui.openGroupsOnUserAddCheckBox->setChecked(true);
    if (Settings::IsYes(SettingKey::ShowEventButtons))
        l_ui.showEventButtonsCheckBox->setChecked(true);
    connect(l_ui.openGroupsOnUserAddCheckBox, &QCheckBox::clicked, this, &OptionsForm::OnOpenGroupsOnUserAddClicked);
    connect(l_ui.showEventButtonsCheckBox, &QCheckBox::clicked, this, &OptionsForm::OnShowEventButtonsClicked);

    Type* lp_excluded = d["excluded_download_extension"];
    lp_excluded->ItemAddedEvent().AddHandler(
        new EventHandler<OptionsForm, ItemPtr>(this, &OptionsForm::OnExcludedDownloadExtensionAddedOrRemoved));
    lp_excluded->ItemRemovedEvent().AddHandler(
        new EventHandler<OptionsForm, ItemPtr>(this, &OptionsForm::OnExcludedDownloadExtensionAddedOrRemoved));
    // The handler ignores its argument and rebuilds the whole line, so an empty item is enough to
    // show the extensions that are already there.
    OnExcludedDownloadExtensionAddedOrRemoved(ItemPtr());
    FillSoundFields();
    RegisterWidgetForTabFocus(l_ui.usernameEdit, 1);
    RegisterWidgetForTabFocus(l_ui.sharedFoldersList, 1);
}

// Each row ties a sound kind to its edit and two buttons, so a new sound needs one more row here
// plus its widgets in the form. The kind is the stored name of the event_sound item: changing one
// detaches it from the file saved under the old name.
void OptionsForm::FillSoundFields()
{
    struct SoundRow
    {
        const char* m_kind;
        QLineEdit* mp_edit;
        QPushButton* mp_select;
        QPushButton* mp_clear;
    };
    Ui_OptionsForm& l_ui = *mp_ui;
    const SoundRow l_rows[] = {
        {"default", l_ui.defaultSoundEdit, l_ui.defaultSoundSelectFileButton, l_ui.defaultSoundClearButton},
        {"private_chat", l_ui.privateChatSoundEdit, l_ui.privateChatSoundSelectFileButton,
         l_ui.privateChatSoundClearButton},
        {"room_chat", l_ui.roomChatSoundEdit, l_ui.roomChatSoundSelectFileButton, l_ui.roomChatSoundClearButton},
        {"wishlist", l_ui.wishlistResultsSoundEdit, l_ui.wishlistResultsSoundSelectFileButton,
         l_ui.wishlistResultsSoundClearButton},
        {"browse", l_ui.shareBrowseSoundEdit, l_ui.shareBrowseSoundSelectFileButton, l_ui.shareBrowseSoundClearButton},
        {"download", l_ui.downloadAlertSoundEdit, l_ui.downloadAlertSoundSelectFileButton,
         l_ui.downloadAlertSoundClearButton},
        {"user_online", l_ui.userOnlineAlertSoundEdit, l_ui.userOnlineAlertSoundSelectFileButton,
         l_ui.userOnlineAlertSoundClearButton},
        {"user_info", l_ui.userInfoSoundEdit, l_ui.userInfoSoundSelectFileButton, l_ui.userInfoSoundClearButton},
    };
    for (const SoundRow& l_row : l_rows) {
        l_row.mp_edit->setText(d["event_sound"]->GetItem(Value(l_row.m_kind))["event_sound_file"].AsString());
        // The lambdas outlive l_rows, which is gone when this method returns. They therefore
        // capture copies of the pointers and not the row; the kinds are string literals and the
        // widgets belong to the form, so both stay valid.
        const char* const l_kind = l_row.m_kind;
        QLineEdit* const lp_edit = l_row.mp_edit;
        connect(l_row.mp_select, &QPushButton::clicked, this,
                [this, l_kind, lp_edit] { SelectSoundFile(l_kind, lp_edit); });
        connect(l_row.mp_clear, &QPushButton::clicked, this, [l_kind, lp_edit] { ClearSoundFile(l_kind, lp_edit); });
    }
}

// i_failure identifies the problem and i_told is the full line shown. A repeated failure is
// recognised by finding i_failure in the label's text, so i_told has to contain it or the same
// line would be added on every retry. Two different failures end up as two lines.
void OptionsForm::ShowListeningFailure(const QString& i_failure, const QString& i_told)
{
    // Both ports may fail: the Login page lists each.
    QLabel* lp_label = mp_ui->listeningPortFailureLabel;
    if (!lp_label->text().contains(i_failure))
        lp_label->setText(lp_label->text().isEmpty() ? i_told : lp_label->text() + QLatin1Char('\n') + i_told);
    // Shown before the refit because a layout leaves hidden widgets out of its size hint, and the
    // room for the new text would not be counted.
    lp_label->show();
    FitFixedPlaces(*mp_ui);
}

void OptionsForm::ShowDownloadFolder(const QString& i_folder)
{
    mp_ui->downloadFolderEdit->setText(i_folder);
}

// ---- Settings' boxes ----

void OptionsForm::OnUPnPCheckboxToggled(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::UseUpnp, i_checked);
    if (!i_checked) {
        // Only a forwarder that already exists can have mappings to remove, so none is created
        // just to be switched off.
        if (portForwarder != nullptr)
            portForwarder->RemoveAllPortMappings();
        return;
    }
    // The forwarder is initialised before the signal goes out, so whoever answers by asking for a
    // port mapping finds it ready.
    PortForwarder::Instance()->Init();
    emit UpnpTurnedOn();
}

// The setting is stored before the signal is sent, so a receiver that reads the setting instead of
// the argument sees the new state.
void OptionsForm::OnMinimizeToTrayCheckboxToggled(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::MinimizeToTray, i_checked);
    emit TrayIconWanted(i_checked);
}

void OptionsForm::OnShowAwayStatusClicked(bool i_checked)
{
    // AwayIconSettingChanged carries no value, which makes the order matter here: the receiver can
    // learn the new choice only from the setting, so it must already be written.
    Settings::WriteYesNo(SettingKey::ShowAwayStatusInApplicationIcon, i_checked);
    emit AwayIconSettingChanged();
}

void OptionsForm::OnShowDiagnosticsCheckboxToggled(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::ShowDiagnostics, i_checked);
    emit DiagnosticsWanted(i_checked);
}

void OptionsForm::OnExpandNewSharesCheckboxToggled(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::ExpandNewShares, i_checked);
}

void OptionsForm::OnUseOldStyleSearchResultsCheckboxToggled(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::UseOldStyleSearchResults, i_checked);
}

void OptionsForm::OnDontCreateSubfoldersForSingleDownloads(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::DontCreateSubfoldersForSingleDownloads, i_checked);
}

void OptionsForm::OnLogRoomChatCheckBoxClicked(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::LogRoomChat, i_checked);
}

void OptionsForm::OnLogPrivateChatCheckBoxClicked(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::LogPrivateChat, i_checked);
}

void OptionsForm::OnEmptyShareWarningMessageCheckBoxClicked(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::CheckForEmptyShares, i_checked);
}

void OptionsForm::OnAcceptUserlistUploadsCheckboxToggled(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::AcceptUserlistUploads, i_checked);
}

void OptionsForm::OnUserLevelLoggingClicked(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::UserLevelLogging, i_checked);
}

void OptionsForm::OnOpenGroupsOnUserAddClicked(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::OpenGroupsOnUserAdd, i_checked);
}

void OptionsForm::OnShowEventButtonsClicked(bool i_checked)
{
    Settings::WriteYesNo(SettingKey::ShowEventButtons, i_checked);
}

// Stores the word and not the index, so index 1 is saved as "per_message_short". Settings already
// saved keep their meaning if the entries are reordered, provided the word array is reordered with
// them.
void OptionsForm::OnChatTimestampsBoxIndexChanged(int i_index)
{
    Settings::Write(SettingKey::ChatTimestamps, Value(ChatTimestampsWord(i_index)));
}

void OptionsForm::OnFirstOpenTabBoxIndexChanged(int i_index)
{
    Settings::Write(SettingKey::FirstOpenTab, Value(FirstOpenTabWord(i_index)));
}

void OptionsForm::OnCodePageSelected(int i_index)
{
    // Without a translator the choice has nowhere to go and is dropped, though the box still shows
    // it.
    if (extendedAsciiTranslator == nullptr)
        return;
    // The "[None]" entry is passed on as an empty name instead of its caption. Other names go back
    // through Latin-1, the encoding they were read with when the box was filled.
    const std::string l_name =
        i_index == 0 ? std::string() : mp_ui->codePageBox->itemText(i_index).toLatin1().toStdString();
    extendedAsciiTranslator->SetCodePage(l_name);
}

void OptionsForm::OnMaxUploadsPerUserSpinBoxValueChanged(int i_value)
{
    // Ten is the lowest value stored. For 4 the box is set to 10, the nested run of this slot
    // writes 10, and the return keeps the outer run from writing 4 over it.
    if (i_value < 10) {
        // Setting the box runs this slot again with 10, which stores it.
        mp_ui->maxUploadsPerUserSpinBox->setValue(10);
        return;
    }
    Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value(i_value));
}

void OptionsForm::OnEmptyShareWarningEditEdited(QString i_text)
{
    // A message of nothing but spaces can't be saved. The trimming is for this test alone; the
    // text is stored as typed.
    mp_ui->saveEmptyShareWarningMessageButton->setEnabled(!i_text.trimmed().isEmpty());
}

void OptionsForm::OnSaveEmptyShareWarningMessageButtonClicked()
{
    Settings::Write(SettingKey::EmptyShareMessage, Value(mp_ui->emptyShareWarningEdit->text()));
    mp_ui->emptyShareWarningEdit->setCursorPosition(0);
    // Nothing is left to save until the next edit, which enables the button again.
    mp_ui->saveEmptyShareWarningMessageButton->setEnabled(false);
}

void OptionsForm::OnCheckPortsClicked()
{
    QStringList l_unopened;
    // Each port has its own test page. A page that fails to open is noted and the loop goes on, so
    // the message below can list one address or both.
    for (const char* l_key : {SettingKey::ListeningPort, SettingKey::ObfuscatedListeningPort}) {
        const QUrl l_page = WebHost::PageUrl(QStringLiteral("/porttest.php?port=%1").arg(Settings::ReadInt(l_key)));
        if (!QDesktopServices::openUrl(l_page))
            l_unopened << l_page.toString();
    }
    // Without a browser nothing would appear: the user can open the pages himself.
    if (!l_unopened.isEmpty())
        UserPrompt::Information(window(), QStringLiteral("Check Ports"),
                                QStringLiteral("No web browser could be opened. To test your ports, open these "
                                               "addresses in a web browser:\n\n%1")
                                    .arg(l_unopened.join(QLatin1Char('\n'))));
}

void OptionsForm::OnEditExcludedDownloadExtensionsClicked()
{
    // The new dialog's pointer is not kept here: the code counts on the constructor to set
    // excludedExtensionsDialog, which the next lines use. Later clicks find it set and bring the
    // same dialog forward.
    if (excludedExtensionsDialog == nullptr)
        new ExcludedExtensionsDialog(window());
    excludedExtensionsDialog->show();
    excludedExtensionsDialog->activateWindow();
    excludedExtensionsDialog->setFocus(Qt::OtherFocusReason);
}

void OptionsForm::OnSelectColors()
{
    (new ColorSelectionDialog(window()))->show();
}

void OptionsForm::OnOptionsTabSelectionChanged(int i_index)
{
    // A tab widget reports -1 when it has no current tab.
    if (i_index == -1)
        return;
    // The page is recognised by its caption, so tabs may be moved freely, but renaming this one in
    // the form also means changing the text here.
    if (mp_ui->optionsTabControl->tabText(i_index) == QLatin1String("File Sharing"))
        mp_ui->sharedFoldersList->setFocus(Qt::OtherFocusReason);
}

void OptionsForm::OnUsernameChanged(ItemPtr i_key)
{
    mp_ui->usernameEdit->setText(i_key[Settings::ValueType].AsString());
}

void OptionsForm::ShowObfuscatedPort(qint64 i_port)
{
    mp_ui->obfuscatedPortLabel->setText(QStringLiteral("Obfuscated port is %1, if you're manually forwarding\nyour "
                                                       "ports be sure to open it as well.")
                                            .arg(i_port));
    // The label's box has a fixed size fitted to the placeholder: grow it to the real text.
    QWidget* const lp_box = mp_ui->obfuscatedPortLabel->parentWidget();
    lp_box->resize(lp_box->size().expandedTo(lp_box->sizeHint()));
}

void OptionsForm::OnNewListeningPortChanged(ItemPtr i_key)
{
    const ItemPtr l_value = i_key[Settings::ValueType];
    mp_ui->listeningPortEdit->setText(l_value.AsString());
    ShowObfuscatedPort(l_value.AsInt64() + 1);
}

void OptionsForm::OnObfuscatedPortSet(ItemPtr i_key)
{
    ShowObfuscatedPort(i_key[Settings::ValueType].AsInt64());
}

void OptionsForm::OnExcludedDownloadExtensionAddedOrRemoved(ItemPtr)
{
    // Built from the whole set each time, so one method serves additions, removals and the first
    // fill. Extensions jpg and txt give "jpg txt", and an empty set clears the box.
    QStringList l_endings;
    for (ItemPtr l_extension : g("excluded_download_extension"))
        l_endings << l_extension.AsString();
    mp_ui->excludedExtensionsEdit->setText(l_endings.join(QLatin1Char(' ')));
}

// ---- Shared folders list ----

QTreeWidgetItem* OptionsForm::FindSharedFolderRow(ItemPtr i_folder) const
{
    // Compares the raw bytes kept in the row and not its visible text, which may carry the
    // "Missing" prefix or have lost characters that are not valid UTF-8. Gives null when the
    // folder has no row, so callers must allow for that.
    const QByteArray l_raw = QByteArray::fromStdString(i_folder.AsStdString());
    for (int l_row = 0; l_row < mp_ui->sharedFoldersList->topLevelItemCount(); ++l_row) {
        QTreeWidgetItem* lp_row = mp_ui->sharedFoldersList->topLevelItem(l_row);
        if (lp_row->data(0, Qt::UserRole).toByteArray() == l_raw)
            return lp_row;
    }
    return nullptr;
}

void OptionsForm::OnSharedFolderAdded(ItemPtr i_folder)
{
    // Its access is said at once: a folder given to no one is never connected to anything after.
    QTreeWidgetItem* lp_row =
        new QTreeWidgetItem(mp_ui->sharedFoldersList, {i_folder.AsString(), AccessibleToText(i_folder)});
    // The row keeps the item's raw value, so a path that is not UTF-8 is still found again.
    lp_row->setData(0, Qt::UserRole, QByteArray::fromStdString(i_folder.AsStdString()));
    // Not marked missing yet: only a walk after the folder is added can find it gone.
}

// Changes only what is displayed. The raw path under Qt::UserRole stays as it was, so
// FindSharedFolderRow still finds a marked row. When the folder is back, the plain path, an empty
// tooltip and a default brush undo all three marks.
void OptionsForm::ShowSharedFolderMissing(QTreeWidgetItem& io_row, const QString& i_path, bool i_missing)
{
    // First, so that a long path cut short at the column's end still shows it.
    io_row.setText(0, i_missing ? QStringLiteral("Missing, not shared: %1").arg(i_path) : i_path);
    io_row.setToolTip(0, i_missing ? QStringLiteral("The folder is not there (renamed, moved, or on a drive not "
                                                    "plugged in). Its files are offered to nobody until it is back "
                                                    "and you rescan your shares; right-click and Unshare Folder to "
                                                    "stop sharing it.")
                                   : QString());
    io_row.setForeground(0, i_missing ? QBrush(QColor(kMissingFolderColor)) : QBrush());
}

void OptionsForm::OnSharedFolderMissingChanged(QString i_root, bool i_missing)
{
    // HasItem looks the folder up without adding it, so late news about a folder that is no longer
    // shared ends at the null check.
    const ItemPtr l_folder = d["shared_folder"]->HasItem(Value(i_root));
    if (l_folder.IsNull())
        return;
    if (QTreeWidgetItem* lp_row = FindSharedFolderRow(l_folder))
        ShowSharedFolderMissing(*lp_row, l_folder.AsString(), i_missing);
}

void OptionsForm::OnSharedFolderRemoved(ItemPtr i_folder)
{
    // Destroying a QTreeWidgetItem also takes it out of its tree, and deleting null does nothing,
    // so a folder without a row needs no check.
    delete FindSharedFolderRow(i_folder);
}

void OptionsForm::OnSharedFolderChange(ConnectionInfo i_connection)
{
    // Shared folders can be connected to other types of item too; only these three decide what
    // AccessibleToText answers, so the rest are passed over.
    const std::string& l_partnerType = i_connection.m_connectedItem.GetType()->Name();
    if (l_partnerType != "shared_public" && l_partnerType != "shared_userlist" && l_partnerType != "user_list_group")
        return;
    if (QTreeWidgetItem* lp_row = FindSharedFolderRow(i_connection.m_item))
        lp_row->setText(1, AccessibleToText(i_connection.m_item));
}

// Only the first selected row counts. The folder is looked up by its raw bytes, and the result is
// null both when nothing is selected and when the folder is gone from the data.
ItemPtr OptionsForm::SelectedSharedFolder() const
{
    const QList<QTreeWidgetItem*> l_selected = mp_ui->sharedFoldersList->selectedItems();
    if (l_selected.isEmpty())
        return ItemPtr();
    const QByteArray l_raw = l_selected.first()->data(0, Qt::UserRole).toByteArray();
    return d["shared_folder"]->HasItem(Value(l_raw.toStdString()));
}

void OptionsForm::OnSharedFoldersListContextMenuRequested(QPoint i_point)
{
    // A click on the empty part of the list gets no menu. The menu's actions work on the selected
    // row, not on i_point.
    if (mp_ui->sharedFoldersList->itemAt(i_point) == nullptr)
        return;
    QMenu l_menu(this);
    l_menu.addAction(QIcon(kBrowseIcon), QStringLiteral("Set Folder Permissions"), this,
                     &OptionsForm::OnSetFolderPermissions);
    l_menu.addAction(QIcon(kBrowseIcon), QStringLiteral("Unshare Folder"), this, &OptionsForm::OnUnshareFolder);
    // The point arrives in the viewport's coordinates, as Qt reports it for scrolling views, so
    // the viewport has to map it. exec returns only once the menu is closed, which is why the menu
    // can live on the stack.
    l_menu.exec(mp_ui->sharedFoldersList->viewport()->mapToGlobal(i_point));
}

// The dialog is shown without waiting for an answer. The row is not updated here; if the folder's
// connections change, OnSharedFolderChange rewrites its access text.
void OptionsForm::OnSetFolderPermissions()
{
    const ItemPtr l_folder = SelectedSharedFolder();
    if (l_folder.IsNull())
        return;
    (new AddSharedFolderDialog(l_folder, window()))->show();
}

void OptionsForm::OnUnshareFolder()
{
    const ItemPtr l_folder = SelectedSharedFolder();
    if (l_folder.IsNull())
        return;
    // The row is left to OnSharedFolderRemoved, which deletes it when the folder's item is
    // removed, so the list follows the data and not the click.
    sharedFoldersManager->UnshareFolder(l_folder);
}

// ---- Sounds, picture and description ----

QString OptionsForm::ChooserStart(const QString& i_current)
{
    const QFileInfo l_current(i_current);
    // The file itself may be gone as long as its folder exists: /music/ding.wav opens /music. An
    // empty path is tested first because QFileInfo would resolve it to the current directory,
    // which exists, and the home folder would never be used.
    return !i_current.isEmpty() && l_current.dir().exists() ? l_current.absolutePath() : QDir::homePath();
}

void OptionsForm::SelectSoundFile(const char* i_kind, QLineEdit* ip_edit)
{
    const QString l_path =
        UserPrompt::OpenFileName(window(), QStringLiteral("Select Wave File"), ChooserStart(ip_edit->text()),
                                 QStringLiteral("Wave Files (*.wav)"));
    // A cancelled chooser returns an empty path, and the present sound is kept.
    if (l_path.isEmpty())
        return;
    // The choice is stored as a link from the sound kind's item to an item for the path, the same
    // link FillSoundFields reads at start-up.
    d["event_sound"]->GetItem(Value(i_kind)) += d["event_sound_file"]->GetItem(Value(l_path));
    ip_edit->setText(l_path);
}

void OptionsForm::ClearSoundFile(const char* i_kind, QLineEdit* ip_edit)
{
    // Only the link is cut here; the item holding the path is not removed, and other kinds that
    // use the same file keep it.
    d["event_sound"]->GetItem(Value(i_kind)).Disconnect("event_sound_file");
    ip_edit->clear();
}

// Two semicolons separate the chooser's filters and the first is the one preselected, so pictures
// are offered until the user switches to all files.
const char OptionsForm::kPictureFilter[] = "Pictures (*.png *.jpg *.jpeg *.gif *.bmp);;All Files (*)";

void OptionsForm::OnSelectPictureClicked()
{
    // Opens where the present picture is, or at home, and offers the pictures the client sends.
    const QString l_start = ChooserStart(Settings::Read(SettingKey::UserPictureFile));
    const QString l_path = UserPrompt::OpenFileName(window(), QStringLiteral("Select Picture"), l_start,
                                                    QString::fromLatin1(kPictureFilter));
    if (l_path.isEmpty())
        return;
    // Only the path is stored, not the picture, so the setting points at the user's own file
    // wherever it lies.
    Settings::Write(SettingKey::UserPictureFile, Value(l_path));
    mp_ui->userPictureFilenameEdit->setText(l_path);
}

void OptionsForm::OnClearPictureClicked()
{
    Settings::Clear(SettingKey::UserPictureFile);
    mp_ui->userPictureFilenameEdit->clear();
}

void OptionsForm::OnUserInfoTextChanged()
{
    // Writes the whole text each time the slot runs, so there is no separate save step to forget.
    Settings::Write(SettingKey::UserDescription, Value(mp_ui->userDescriptionEdit->toPlainText()));
}

// ---- User-list import ----

void OptionsForm::OnImportUserListClicked()
{
    const QString l_title = QStringLiteral("Importing user list from original Quillfen client");
    UserPrompt::Information(
        window(), l_title,
        QStringLiteral("To import your user list, your original Quillfen client must be set not to save configuration "
                       "data to the registry (under Options->General), and the hotlist.cfg file must then be located "
                       "on your computer. The next dialog will ask you to navigate to the exact location of the "
                       "hotlist.cfg file."));
    // The filter is the exact file name and not a pattern, so the chooser offers only files called
    // hotlist.cfg.
    const QString l_path = UserPrompt::OpenFileName(window(), QStringLiteral("Find User List Configuration File"),
                                                    QDir::homePath(), QStringLiteral("hotlist.cfg"));
    // Cancelling ends the import without a message; the result box appears only after an import
    // was tried.
    if (l_path.isEmpty())
        return;
    const bool l_imported = ConfigurationImporter::ImportUserList(l_path);
    UserPrompt::Information(window(), l_title,
                            l_imported ? QStringLiteral("Import successful.")
                                       : QStringLiteral("Import could not be completed successfully."));
}
