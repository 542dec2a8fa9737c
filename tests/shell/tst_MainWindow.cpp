#include <QAbstractItemView>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QMessageBox>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "shares/AddSharedFolderDialog.h"
#include "server/ChangeUsernamePasswordDialog.h"
#include "server/Server.h"
#include "shell/MainWindow.h"
#include "tests/shell/ShellWidgets.h"
#include "store/save/DataSaver.h"
#include "store/base/RunState.h"
#include "store/save/SaveScheduler.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/CutNames.h"
#include "tests/support/SavedSettings.h"
#include "tests/support/TestSupport.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/TabWidget.h"
#include "toolkit/UserPrompt.h"
#include "ui/chat/ChatsForm.h"
#include "ui/users/UserInfoForm.h"
#include "ui/search/ReceivedSearchesForm.h"
#include "ui/search/SearchResultsForm.h"
#include "ui_ReceivedSearchesForm.h"
#include "shares/SharedFoldersManager.h"
#include "transfers/TransferQueueManager.h"
#include "ui/chat/RoomForm.h"
#include "ui/chat/ChatForm.h"
#include "toolkit/WidgetFocus.h"
#include "ui/transfers/TransfersForm.h"
#include "ui_TransfersForm.h"
#include "ui/chat/RoomsForm.h"
#include "ui/search/SearchForm.h"
#include "ui/users/SharesForm.h"
#include "ui/users/UserListForm.h"
#include "ui_RoomsForm.h"
#include "ui/transfers/ExcludedExtensionsDialog.h"

// Catches the pages the window opens in the browser.
class UrlCatcher final : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> m_urls;

public slots:
    void OnUrl(const QUrl& i_url) { m_urls << i_url; }
};

// One whole run of the main window in this process: start-up on an empty
// home folder, the options, the periodic saves and the shutdown.
class TestMainWindow final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    MainWindow* mp_window = nullptr;
    QStringList m_prompts;
    QStringList m_promptTexts;

    ShellWidgets Ui() { return ShellWidgets(*mp_window); }

    // What a user of some weeks sees, for the full pictures: names of more than 80 characters that
    // differ only at their end, files of 40 GB, thousands of rows, transfers running.
    static QString LongName(const QString& i_start, int i_number)
    {
        return QStringLiteral("%1 - field recordings from the marsh at dawn, spring migration, north shore, take %2")
            .arg(i_start)
            .arg(i_number, 4, 10, QLatin1Char('0'));
    }

    void AddRealisticValues()
    {
        constexpr qint64 kFortyGigabytes = 40LL * 1024 * 1024 * 1024;
        // Searches other users sent: more than the list keeps, long ones among them, some answered.
        for (int l_search = 0; l_search < ReceivedSearchesForm::kMaximumRows + 20; ++l_search)
            emit sharedFoldersManager->SearchProcessed(l_search % 5 == 0
                                                           ? LongName("dawn chorus", l_search)
                                                           : QStringLiteral("birdsong %1 flac").arg(l_search),
                                                       l_search % 3 == 0);
        QCOMPARE(receivedSearchesForm->Ui()->searchList->topLevelItemCount(), ReceivedSearchesForm::kMaximumRows);
        for (int l_wish = 1; l_wish <= 3; ++l_wish)
            searchForm->OnWishListItemAdded(d["wish_list_item"]->GetItem(Value(LongName("wish", l_wish))));
        // A thousand users in each side list, named alike but for their end.
        for (int l_user = 0; l_user < 1000; ++l_user) {
            const ItemPtr l_named = d["user"]->GetItem(Value(LongName("birder", l_user)));
            l_named += d["unshared"]->GetGlobalNullItem();
            l_named += d["is_ignored"]->GetGlobalNullItem();
            l_named.NewItem("user_online_alert");
        }
        // Two thousand downloads from twenty users: albums of long track names, a 40 GB recording
        // running, others queued, finished or refused; uploads running.
        const auto l_progress = [](ItemPtr i_entry, const char* ip_position, qint64 i_done, qint32 i_speed) {
            i_entry += d[ip_position]->GetItem(Value(new qint64(i_done)));
            i_entry += d["bytes_per_second"]->GetItem(Value(new qint32(i_speed)));
        };
        const char* const lp_states[] = {"queued", "queued", "queued", "complete", "denied", "aborted"};
        for (int l_file = 0; l_file < 2000; ++l_file) {
            const ItemPtr l_entry = d["download_entry"]->NewItem();
            l_entry += d["user"]->GetItem(Value(QStringLiteral("marsh_birder_%1").arg(l_file % 20)));
            l_entry += d["file_name"]->GetItem(Value(LongName("track", l_file) + ".flac"));
            l_entry += d["remote_folder"]->GetItem(
                Value(QStringLiteral("Music\\Field recordings\\%1").arg(LongName("album", l_file / 100))));
            const bool l_large = l_file % 100 == 0;
            l_entry += d["file_size"]->GetItem(Value(l_large ? kFortyGigabytes : 52428800LL + l_file));
            l_entry += d["download_order"]->GetItem(Value(static_cast<long long>(l_file + 1)));
            const char* lp_status = l_file < 3 ? "downloading" : lp_states[l_file % 6];
            if (QByteArray(lp_status) == "denied")
                d["denial_reason"]->GetItem(Value("Too many files")) += l_entry;
            l_entry += d["download_entry_status"]->GetItem(Value(lp_status));
            if (l_file < 3) {
                l_progress(l_entry, "write_position", l_large ? kFortyGigabytes / 100 * 37 : 20971520,
                           2400000 - l_file);
                emit transferQueueManager->DownloadProgressed(l_entry);
            }
        }
        // Two shared folders of long names, one of them for everyone.
        ItemPtr l_public;
        for (int l_folder = 1; l_folder <= 2; ++l_folder) {
            const QString l_path =
                QDir::tempPath() + QStringLiteral("/Music/") + LongName("Field recordings", l_folder);
            QVERIFY(QDir().mkpath(l_path));
            const ItemPtr l_shared = d["shared_folder"]->GetItem(Value(l_path));
            if (l_folder == 1) {
                l_shared.NewItem("shared_public");
                l_public = l_shared;
            }
        }
        // Uploads of files in the folder shared with everyone, to users who are not unshared: an
        // upload of a file the user may not see is dropped, as a request for it would be refused.
        const ItemPtr l_uploadFolder = d["shared_file_folder"]->GetItem(Value(l_public.AsString() + "/dawn"));
        l_uploadFolder += l_public;
        for (int l_upload = 0; l_upload < 40; ++l_upload) {
            const ItemPtr l_file = d["shared_file"]->NewItem();
            l_file += d["shared_file_name"]->GetItem(Value(LongName("upload", l_upload) + ".flac"));
            l_file += l_uploadFolder;
            l_file += d["shared_file_size"]->GetItem(Value(l_upload == 0 ? kFortyGigabytes : 52428800LL));
            const ItemPtr l_entry = d["upload_entry"]->NewItem();
            l_entry += d["user"]->GetItem(Value(LongName("listener", l_upload % 8)));
            l_entry += l_file;
            l_entry += d["upload_entry_status"]->GetItem(Value(l_upload < 2 ? "uploading" : "queued"));
            if (l_upload < 2) {
                l_progress(l_entry, "read_position", l_upload == 0 ? kFortyGigabytes / 10 : 10485760, 1800000);
                emit transferQueueManager->UploadProgressed(l_entry);
            }
        }
        // A room of ours with a long name and thousands of users.
        const ItemPtr l_birders = d["room"]->GetItem(Value("Marsh Birders"));
        l_birders += d["is_member"]->GetGlobalNullItem();
        l_birders += d["is_owner"]->GetGlobalNullItem();
        d["room"]->GetItem(Value("Field recordists of the northern marshes and coasts"));
        for (int l_user = 0; l_user < 2000; ++l_user) {
            const ItemPtr l_member = d["user"]->GetItem(Value(LongName("member", l_user)));
            l_birders += l_member;
            l_member += d["average_download_speed"]->GetItem(Value(100000 + l_user));
            l_member += d["shared_file_count"]->GetItem(Value(20000 + l_user));
            l_member += d["country_code"]->GetItem(Value("GB"));
        }
        l_birders += d["user_count"]->GetItem(Value(2000));
    }
    QString DataFile() const { return m_home.path() + "/.Quillfen"; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("QUILLFEN_WEB_HOST", "127.0.0.1:9");
        UserPrompt::SetAnswerer([this](const UserPrompt::Request& i_request) {
            m_prompts << i_request.m_title;
            m_promptTexts << i_request.m_text;
            return UserPrompt::Answer();
        });
        mp_window = new MainWindow;
        mp_window->show();
        mp_window->Init();
    }

    void StartUpOnAnEmptyHome()
    {
        QCOMPARE(mp_window->windowTitle(), QString("Quillfen build 1/14/2013"));
        QCOMPARE(m_prompts, QStringList({"Set Username/Password", "Share a folder?", "In the future"}));
        QVERIFY(g_dataLoaded);
        // "rooms" is the first tab by default.
        QCOMPARE(Ui().tabControl->currentIndex(), 1);
        QCOMPARE(Ui().firstOpenTabBox->currentIndex(), 1);
        QCOMPARE(Settings::Read(SettingKey::ListeningPort), QString("2235"));
        QCOMPARE(Settings::Read(SettingKey::ObfuscatedListeningPort), QString("2236"));
        QCOMPARE(Ui().listeningPortEdit->text(), QString("2235"));
        QCOMPARE(Settings::Read(SettingKey::DataVersion), QString("1"));
        QVERIFY(Ui().uPnPCheckBox->isChecked());
        QVERIFY(Ui().minimizeToTrayCheckBox->isChecked());
        QCOMPARE(Ui().codePageBox->itemText(0), QString("[None]"));
        QCOMPARE(Ui().codePageBox->currentIndex(), 0);
        // The tool bar is built before the settings: once they are loaded its buttons read them,
        // whether or not the focus has moved since.
        QCOMPARE(actionBar->StatusButton()->text(), QString("Offline · Available at login"));
        QCOMPARE(actionBar->SupporterButton()->text(), QString("Support Quillfen!"));
        QCOMPARE(Ui().maxUploadsPerUserSpinBox->value(), 200);
        QCOMPARE(Ui().excludedExtensionsEdit->text(), QString(".ini"));
        QVERIFY(!gp_server->IsConnected());
        QVERIFY(!QFile::exists(DataFile()));
    }

    void CheckBoxesWriteTheirSetting_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("key");
        QTest::newRow("tray") << "minimizeToTrayCheckBox" << SettingKey::MinimizeToTray;
        QTest::newRow("away icon") << "showAwayStatusCheckBox" << SettingKey::ShowAwayStatusInApplicationIcon;
        QTest::newRow("diagnostics") << "showDiagnosticsCheckBox" << SettingKey::ShowDiagnostics;
        QTest::newRow("expand shares") << "autoExpandSharesCheckBox" << SettingKey::ExpandNewShares;
        QTest::newRow("old style results")
            << "useOldStyleSearchResultsCheckBox" << SettingKey::UseOldStyleSearchResults;
        QTest::newRow("single downloads")
            << "dontDownloadSingleFilesIntoSubfolders" << SettingKey::DontCreateSubfoldersForSingleDownloads;
        QTest::newRow("room logs") << "logRoomChatCheckBox" << SettingKey::LogRoomChat;
        QTest::newRow("private logs") << "logPrivateChatCheckBox" << SettingKey::LogPrivateChat;
        QTest::newRow("empty shares") << "emptyShareWarningCheckBox" << SettingKey::CheckForEmptyShares;
        QTest::newRow("user list uploads") << "acceptUserListUploadsCheckBox" << SettingKey::AcceptUserlistUploads;
        QTest::newRow("user level logging") << "userLevelLoggingCheckBox" << SettingKey::UserLevelLogging;
        QTest::newRow("open groups") << "openGroupsOnUserAddCheckBox" << SettingKey::OpenGroupsOnUserAdd;
        QTest::newRow("event buttons") << "showEventButtonsCheckBox" << SettingKey::ShowEventButtons;
        QTest::newRow("upnp") << "uPnPCheckBox" << SettingKey::UseUpnp;
    }

    void CheckBoxesWriteTheirSetting()
    {
        QFETCH(QString, box);
        QFETCH(QString, key);
        QCheckBox* lp_box = mp_window->findChild<QCheckBox*>(box);
        QVERIFY(lp_box != nullptr);
        const bool l_before = lp_box->isChecked();
        lp_box->click();
        QCOMPARE(Settings::Read(key.toStdString()), QString(l_before ? "no" : "yes"));
        lp_box->click();
        QCOMPARE(Settings::Read(key.toStdString()), QString(l_before ? "yes" : "no"));
    }

    void DiagnosticsTabFollowsItsSwitch()
    {
        const int l_tabs = Ui().tabControl->count();
        Settings::WriteYesNo(SettingKey::ShowDiagnostics, false);
        Ui().showDiagnosticsCheckBox->setChecked(false);
        Ui().showDiagnosticsCheckBox->click();
        QCOMPARE(Ui().tabControl->count(), l_tabs + 1);
        QCOMPARE(Ui().tabControl->tabText(l_tabs), QString("Diagnostics"));
        Ui().showDiagnosticsCheckBox->click();
        QCOMPARE(Ui().tabControl->count(), l_tabs);
    }

    void CombosWriteTheirWord_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("word");
        QTest::newRow("short stamps") << "chatTimestampsBox" << 1 << SettingKey::ChatTimestamps << "per_message_short";
        QTest::newRow("no stamps") << "chatTimestampsBox" << 3 << SettingKey::ChatTimestamps << "no_timestamps";
        QTest::newRow("activity") << "chatTimestampsBox" << 0 << SettingKey::ChatTimestamps << "activity_based";
        QTest::newRow("search tab") << "firstOpenTabBox" << 2 << SettingKey::FirstOpenTab << "search";
        QTest::newRow("users tab") << "firstOpenTabBox" << 3 << SettingKey::FirstOpenTab << "users";
        QTest::newRow("transfers tab") << "firstOpenTabBox" << 0 << SettingKey::FirstOpenTab << "transfers";
    }

    void CombosWriteTheirWord()
    {
        QFETCH(QString, box);
        QFETCH(int, index);
        QFETCH(QString, key);
        QFETCH(QString, word);
        mp_window->findChild<QComboBox*>(box)->setCurrentIndex(index);
        QCOMPARE(Settings::Read(key.toStdString()), word);
    }

    void CodePageBoxSetsTheTranslator()
    {
        const int l_index = Ui().codePageBox->findText("windows-1251");
        QVERIFY(l_index > 0);
        Ui().codePageBox->setCurrentIndex(l_index);
        QCOMPARE(Settings::Read(SettingKey::ExtendedAsciiCodepage), QString("windows-1251"));
        Ui().codePageBox->setCurrentIndex(0);
        QCOMPARE(Settings::Read(SettingKey::ExtendedAsciiCodepage), QString());
    }

    void QueuedUploadsStoreAtLeastTen_data()
    {
        QTest::addColumn<int>("typed");
        QTest::addColumn<int>("stored");
        QTest::newRow("five") << 5 << 10;
        QTest::newRow("ten") << 10 << 10;
        QTest::newRow("fifty") << 50 << 50;
    }

    void QueuedUploadsStoreAtLeastTen()
    {
        QFETCH(int, typed);
        QFETCH(int, stored);
        Ui().maxUploadsPerUserSpinBox->setValue(typed);
        QCOMPARE(Ui().maxUploadsPerUserSpinBox->value(), stored);
        QCOMPARE(Settings::ReadInt(SettingKey::MaxQueuedUploadsPerUser), stored);
    }

    void EmptyShareMessageSavesUntrimmed()
    {
        QLineEdit* lp_edit = Ui().emptyShareWarningEdit;
        QPushButton* lp_save = Ui().saveEmptyShareWarningMessageButton;
        lp_edit->clear();
        QTest::keyClicks(lp_edit, "   ");
        QVERIFY(!lp_save->isEnabled());
        lp_edit->clear();
        QTest::keyClicks(lp_edit, " a ");
        QVERIFY(lp_save->isEnabled());
        lp_save->click();
        QCOMPARE(Settings::Read(SettingKey::EmptyShareMessage), QString(" a "));
        QVERIFY(!lp_save->isEnabled());
    }

    void PortFieldsFollowTheSettings()
    {
        Settings::Write(SettingKey::NewListeningPort, Value(3000));
        QCOMPARE(Ui().listeningPortEdit->text(), QString("3000"));
        QVERIFY(Ui().obfuscatedPortLabel->text().startsWith("Obfuscated port is 3001,"));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(4242));
        QVERIFY(Ui().obfuscatedPortLabel->text().startsWith("Obfuscated port is 4242,"));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(2236));
        d[Settings::KeyType]->HasItem(Value(SettingKey::NewListeningPort)).Remove();
    }

    void CheckPortsOpensBothTestPages()
    {
        UrlCatcher l_catcher;
        QDesktopServices::setUrlHandler("http", &l_catcher, "OnUrl");
        Ui().checkPortsButton->click();
        QDesktopServices::unsetUrlHandler("http");
        QCOMPARE(l_catcher.m_urls, QList<QUrl>({QUrl("http://127.0.0.1:9/porttest.php?port=2235"),
                                                QUrl("http://127.0.0.1:9/porttest.php?port=2236")}));
    }

    // Without a web browser nothing would open: the window shows the addresses to open instead.
    void CheckPortsWithoutABrowserShowsTheAddresses()
    {
        UrlCatcher l_catcher;
        m_prompts.clear();
        m_promptTexts.clear();
        // No handler and no desktop here: the pages cannot be opened.
        Ui().checkPortsButton->click();
        QCOMPARE(m_prompts, QStringList{"Check Ports"});
        QVERIFY2(m_promptTexts.first().contains("http://127.0.0.1:9/porttest.php?port=2235") &&
                     m_promptTexts.first().contains("http://127.0.0.1:9/porttest.php?port=2236"),
                 qPrintable(m_promptTexts.first()));
    }

    // A listening port another program holds is told in the window: which port, and where to
    // choose another.
    void ATakenListeningPortIsToldInTheWindow()
    {
        // The warning message a user has: the one the program starts with, not an earlier test's.
        auto* const lp_warning = mp_window->findChild<QLineEdit*>("emptyShareWarningEdit");
        lp_warning->setText(QString::fromLatin1(TransferQueueManager::kEmptyShareMessage));
        lp_warning->setCursorPosition(0);
        QTcpServer l_occupant;
        QVERIFY(l_occupant.listen(QHostAddress::AnyIPv4, 0));
        const QString l_port = QString::number(l_occupant.serverPort());
        Settings::Write(SettingKey::ListeningPort, Value(int(l_occupant.serverPort())));
        QSignalSpy l_failed(peerMessenger, &PeerMessenger::ListeningFailed);
        peerMessenger->DataLoaded();
        const QString l_status = mp_window->statusBar()->currentMessage();
        const QString l_login = Ui().listeningPortFailureLabel->text();
        Settings::Write(SettingKey::ListeningPort, Value(2235));
        QVERIFY(l_failed.count() >= 1);
        QVERIFY2(l_login.contains("Cannot listen on the plain port " + l_port), qPrintable(l_login));
        QVERIFY2(l_login.contains("Change Listening Port"), qPrintable(l_login));
        // The status bar tells it short, to stay whole at the default size; the Login page has the words.
        QVERIFY2(l_status.startsWith("Other users cannot reach you"), qPrintable(l_status));
        QVERIFY2(l_status.contains("Change Listening Port"), qPrintable(l_status));
        QVERIFY(!Ui().listeningPortFailureLabel->isHidden());
    }

    // Out of descriptors for connections, the user is told in the window: nobody can reach him until
    // some close.
    void RunningOutOfDescriptorsIsToldInTheWindow()
    {
        emit peerMessenger->DescriptorsRanOut(QStringLiteral("The program may open no more files or connections now"));
        const QString l_status = mp_window->statusBar()->currentMessage();
        QVERIFY2(l_status.startsWith("Other users cannot reach you") && l_status.contains("no descriptors left"),
                 qPrintable(l_status));
    }

    // At the window's default size the status bar holds the port failure whole: the failure, and
    // where to choose another port; the Login page has the rest.
    void APortFailureIsWholeInTheStatusBar()
    {
        mp_window->showNormal();
        mp_window->resize(1000, 600);
        QTcpServer l_occupant;
        QVERIFY(l_occupant.listen(QHostAddress::AnyIPv4, 0));
        Settings::Write(SettingKey::ListeningPort, Value(int(l_occupant.serverPort())));
        peerMessenger->DataLoaded();
        Settings::Write(SettingKey::ListeningPort, Value(2235));
        QStatusBar* const lp_bar = mp_window->statusBar();
        QTRY_VERIFY_WITH_TIMEOUT(lp_bar->width() > 900, TestSupport::kSlowMachineWaitMs);
        const QString l_status = lp_bar->currentMessage();
        QVERIFY2(l_status.contains("Change Listening Port"), qPrintable(l_status));
        // The bar draws its message within a few pixels of its edges, beside the size grip.
        const int l_room = lp_bar->width() - 2 * lp_bar->style()->pixelMetric(QStyle::PM_LayoutLeftMargin) - 20;
        QVERIFY2(lp_bar->fontMetrics().horizontalAdvance(l_status) <= l_room,
                 qPrintable(QString("%1 px for %2 px: %3")
                                .arg(lp_bar->fontMetrics().horizontalAdvance(l_status))
                                .arg(l_room)
                                .arg(l_status)));
    }

    // Without a user name Connect has nothing to log in with: the window says so and offers the
    // login settings, rather than doing nothing.
    void ConnectWithoutAUserNameOffersTheLoginSettings()
    {
        QVERIFY(!Settings::HasValue(SettingKey::Username));
        m_prompts.clear();
        m_promptTexts.clear();
        emit actionBar->ActionTriggered(Ui().tabControl, "connect_disconnect");
        QCOMPARE(m_prompts, QStringList{"No Username"});
        QVERIFY2(m_promptTexts.first().contains("username"), qPrintable(m_promptTexts.first()));
        QVERIFY(mp_window->findChild<ChangeUsernamePasswordDialog*>() == nullptr);

        // Yes opens the login settings.
        UserPrompt::SetAnswerer([this](const UserPrompt::Request& i_request) {
            m_prompts << i_request.m_title;
            UserPrompt::Answer l_yes;
            l_yes.m_accepted = true;
            return l_yes;
        });
        emit actionBar->ActionTriggered(Ui().tabControl, "connect_disconnect");
        UserPrompt::SetAnswerer([this](const UserPrompt::Request& i_request) {
            m_prompts << i_request.m_title;
            m_promptTexts << i_request.m_text;
            return UserPrompt::Answer();
        });
        auto* lp_dialog = mp_window->findChild<ChangeUsernamePasswordDialog*>();
        QVERIFY(lp_dialog != nullptr);
        QVERIFY(lp_dialog->isVisible());
        lp_dialog->reject();
    }

    // Without a web browser the supporter page would not open: the window shows its address.
    void SupportWithoutABrowserShowsTheAddress()
    {
        m_prompts.clear();
        m_promptTexts.clear();
        actionBar->SupporterButton()->click();
        QCOMPARE(m_prompts, QStringList{"Support Quillfen!"});
        QVERIFY2(m_promptTexts.first().contains("http://127.0.0.1:9/qtlogin.php?username="),
                 qPrintable(m_promptTexts.first()));

        UrlCatcher l_catcher;
        QDesktopServices::setUrlHandler("http", &l_catcher, "OnUrl");
        m_prompts.clear();
        actionBar->SupporterButton()->click();
        QDesktopServices::unsetUrlHandler("http");
        QCOMPARE(l_catcher.m_urls.size(), 1);
        QVERIFY(m_prompts.isEmpty());
    }

    void EditExtensionsShowsOneDialogAtATime()
    {
        QVERIFY(excludedExtensionsDialog == nullptr);
        QPushButton* lp_edit = mp_window->findChild<QPushButton*>("editExcludedExtensionsButton");
        lp_edit->click();
        ExcludedExtensionsDialog* lp_first = excludedExtensionsDialog;
        QVERIFY(lp_first != nullptr);
        lp_edit->click();
        QCOMPARE(excludedExtensionsDialog, lp_first);
        // The options field follows what the dialog adds.
        lp_first->findChild<QLineEdit*>("newExtensionEdit")->setText(".nfo");
        lp_first->findChild<QPushButton*>("newExtensionButton")->click();
        QCOMPARE(Ui().excludedExtensionsEdit->text(), QString(".ini .nfo"));
        lp_first->close();
        QTRY_VERIFY_WITH_TIMEOUT(excludedExtensionsDialog == nullptr, TestSupport::kSlowMachineWaitMs);
        lp_edit->click();
        QVERIFY(excludedExtensionsDialog != nullptr);
        excludedExtensionsDialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(excludedExtensionsDialog == nullptr, TestSupport::kSlowMachineWaitMs);
    }

    void SharedFoldersListFollowsTheStore()
    {
        const ItemPtr l_folder = d["shared_folder"]->GetItem(Value("/music"));
        QTreeWidget* lp_list = Ui().sharedFoldersList;
        QCOMPARE(lp_list->topLevelItemCount(), 1);
        QCOMPARE(lp_list->topLevelItem(0)->text(0), QString("/music"));
        l_folder += d["user_list_group"]->GetItem(Value("b"));
        l_folder += d["user_list_group"]->GetItem(Value("A"));
        QCOMPARE(lp_list->topLevelItem(0)->text(1), QString("A, b"));
        l_folder.NewItem("shared_public");
        QCOMPARE(lp_list->topLevelItem(0)->text(1), QString("Everyone"));
        lp_list->topLevelItem(0)->setSelected(true);
        mp_window->Options()->OnUnshareFolder();
        QCOMPARE(lp_list->topLevelItemCount(), 0);
        QVERIFY(d["shared_folder"]->HasItem(Value("/music")).IsNull());
    }

    void PeriodicSlotsCollectAndSave()
    {
        Settings::Write(SettingKey::UserDescription, Value("first"));
        Settings::Write(SettingKey::UserDescription, Value("second"));
        QVERIFY(d[Settings::ValueType]->HasItem(Value("first")).IsNotNull());
        mp_window->EveryFiveMinutes();
        // Collected in slices, over turns of the event loop.
        QVERIFY(d.IsCollecting());
        QTRY_VERIFY_WITH_TIMEOUT(!d.IsCollecting(), TestSupport::kSlowMachineWaitMs);
        QVERIFY(d[Settings::ValueType]->HasItem(Value("first")).IsNull());

        // The changes started the save-soon delay, and that save may run whenever the loop turns:
        // once it is over, nothing but the slots below can write the file before the checks.
        SaveScheduler* lp_scheduler = mp_window->DataSaveScheduler();
        QTRY_VERIFY_WITH_TIMEOUT(!lp_scheduler->IsPending() && !lp_scheduler->IsSavingInBackground(),
                                 TestSupport::kSlowMachineWaitMs);
        QVERIFY(!QFile::exists(DataFile()) || QFile::remove(DataFile()));
        mp_window->EveryHalfMinute();
        QVERIFY(!QFile::exists(DataFile()));
        mp_window->EveryHour();
        // Collected in slices first, then written in the background, over turns of the event loop.
        QVERIFY(d.IsCollecting());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(DataFile()), TestSupport::kSlowMachineWaitMs);
    }

    // A save that fails is shown in the window, naming the file and the reason, and is tried again
    // soon without another change.
    void AFailedSaveIsShownAndTriedAgain()
    {
        // A directory where the data file goes: the finished file cannot take its place.
        QFile::remove(DataFile());
        QVERIFY(QDir().mkpath(DataFile() + "/in the way"));
        Settings::Write(SettingKey::UserDescription, Value("kept for later"));
        mp_window->EveryHour();
        // The hourly save is collected and written over turns of the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(mp_window->statusBar()->currentMessage().contains(DataFile()),
                                 TestSupport::kSlowMachineWaitMs);
        const QString l_notice = mp_window->statusBar()->currentMessage();
        QVERIFY2(l_notice.contains(DataFile()) && l_notice.contains("Is a directory"), qPrintable(l_notice));
        QVERIFY(mp_window->DataSaveScheduler()->IsPending());

        QVERIFY(QDir(DataFile()).removeRecursively());
        // Read as bytes: a second saver would take the window's place as the program's one.
        const auto l_saved = [this] {
            QFile l_file(DataFile());
            return l_file.open(QIODevice::ReadOnly) && l_file.readAll().contains("kept for later");
        };
        // Tried again at the end of a delay of up to half a minute.
        QTRY_VERIFY_WITH_TIMEOUT(l_saved(), TestSupport::kSlowMachineWaitMs);
        // The notice of the failure does not outlive it.
        QTRY_COMPARE_WITH_TIMEOUT(mp_window->statusBar()->currentMessage(),
                                  QString("Your changes are saved now (%1).").arg(DataFile()),
                                  TestSupport::kSlowMachineWaitMs);
    }

    // A private room lost while the user is on another page is told in the window.
    void ALostPrivateRoomIsToldInTheWindow()
    {
        const ItemPtr l_room = d["room"]->GetItem(Value("club"));
        l_room += d["is_private"]->GetGlobalNullItem();
        l_room += d["is_member"]->GetGlobalNullItem();
        QCOMPARE(Ui().roomsForm->Ui()->roomList->findItems("club", Qt::MatchExactly).size(), 1);
        l_room -= d["is_member"]->GetGlobalNullItem();
        QCOMPARE(mp_window->statusBar()->currentMessage(),
                 QStringLiteral("You are no longer a member of the private room \"club\"."));
    }

    // Tab from the downloads list reaches the tool bar's buttons before it comes back, and the bar keeps
    // the list's buttons while the focus is on the page's other controls, as on the Users and Search tabs.
    void TabReachesTheTransfersToolBar()
    {
        Ui().tabControl->setCurrentWidget(Ui().transfersTab);
        mp_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(mp_window));
        Ui_TransfersForm* const lp_transfers = Ui().transfersForm->Ui();
        lp_transfers->transfersTabControl->setCurrentWidget(lp_transfers->downloadsTab);
        lp_transfers->downloadsList->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(actionBar->ShownSetName(), QString("downloads"));
        // The bar lays its new buttons out on a later turn.
        const auto l_shownButton = [] {
            const QList<QToolButton*> l_buttons = actionBar->findChildren<QToolButton*>();
            return std::any_of(l_buttons.begin(), l_buttons.end(),
                               [](QToolButton* ip_button) { return ip_button->isVisible(); });
        };
        QTRY_VERIFY(l_shownButton());
        bool l_reachedBar = false;
        QStringList l_path;
        for (int l_press = 0; l_press < 20 && !l_reachedBar; ++l_press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* const lp_focus = QApplication::focusWidget();
            l_path << (lp_focus != nullptr ? lp_focus->objectName() + ":" + actionBar->ShownSetName() : "none");
            if (lp_focus == lp_transfers->clearDownloadsCheckBox)
                QCOMPARE(actionBar->ShownSetName(), QString("downloads"));
            l_reachedBar = lp_focus != nullptr && actionBar->isAncestorOf(lp_focus);
            if (lp_focus == lp_transfers->downloadsList)
                break;
        }
        QVERIFY2(l_reachedBar, qPrintable(l_path.join(" -> ")));
        QCOMPARE(actionBar->ShownSetName(), QString("downloads"));
    }

    // At 1000 x 600, every page with its widest content leaves the window within the screen: a page that
    // asks for more width grows the window past the screen's edge, and the next start restores it so.
    void NoPageAsksForMoreWidthThanTheScreen()
    {
        mp_window->showNormal();
        mp_window->resize(1000, 600);
        QTRY_COMPARE_WITH_TIMEOUT(mp_window->size(), QSize(1000, 600), TestSupport::kSlowMachineWaitMs);
        const QString l_long = QString("a_rather_long_name_of_someone_%1").arg(QString(40, QChar('x')));
        searchForm->CreateSearchForm(881, "wished for words that are long enough to fill a tab", WishListSearch);
        searchForm->CreateSearchForm(882, "searched for words that are long enough to fill a tab", GlobalSearch);
        d["wish_list_item"]->GetItem(Value("a wish of many words that goes on and on and on"));
        chatsForm->GetChatForm(l_long);
        sharesForm->OpenShareBrowse(l_long);
        userListForm->GetUserInfoForm(l_long);
        d["room"]->GetItem(Value(l_long)) += d["in_room"]->GetGlobalNullItem();
        const auto l_pages = Ui().tabControl->findChildren<QTabWidget*>();
        QStringList l_over;
        for (int l_tab = 0; l_tab < Ui().tabControl->count(); ++l_tab) {
            Ui().tabControl->setCurrentIndex(l_tab);
            for (QTabWidget* lp_inner : l_pages) {
                if (!Ui().tabControl->widget(l_tab)->isAncestorOf(lp_inner))
                    continue;
                for (int l_page = 0; l_page < lp_inner->count(); ++l_page) {
                    lp_inner->setCurrentIndex(l_page);
                    QCoreApplication::processEvents();
                    const int l_least = mp_window->minimumSizeHint().width();
                    if (l_least > 1000 || mp_window->width() > 1000)
                        l_over << QString("%1 / %2: needs %3, window %4")
                                      .arg(Ui().tabControl->tabText(l_tab), lp_inner->tabText(l_page))
                                      .arg(l_least)
                                      .arg(mp_window->width());
                }
            }
        }
        QVERIFY2(l_over.isEmpty(), qPrintable(l_over.join('\n')));
        d["room"]->GetItem(Value(l_long)) -= d["in_room"]->GetGlobalNullItem();
        d["wish_list_item"]->GetItem(Value("a wish of many words that goes on and on and on")).Remove();
    }

    // At 1000 x 600 the tool bar shows every button of the set of whatever has the focus, on every
    // page: a bar that overflows hides the buttons behind a "»" that a new user does not read as more.
    void EveryToolBarFitsTheDefaultWindow()
    {
        // In the font a desktop gives the window, not the off-screen platform's larger one.
        const QFont l_font = QApplication::font();
        CutNames::UseDesktopFont();
        mp_window->showNormal();
        mp_window->resize(1000, 600);
        QTRY_COMPARE_WITH_TIMEOUT(mp_window->size(), QSize(1000, 600), TestSupport::kSlowMachineWaitMs);
        mp_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(mp_window));
        const QString l_long = QString("a_rather_long_name_of_someone_%1").arg(QString(40, QChar('x')));
        const ItemPtr l_wish = d["wish_list_item"]->GetItem(Value("a wish of many words that goes on and on"));
        searchForm->OnWishListItemAdded(l_wish);
        SearchResultsForm* const lp_wished =
            searchForm->CreateSearchForm(883, "a wish of many words that goes on and on", WishListSearch);
        SearchResultsForm* const lp_searched = searchForm->CreateSearchForm(884, "searched for words", GlobalSearch);
        chatsForm->GetChatForm(l_long);
        sharesForm->OpenShareBrowse(l_long);
        d["room"]->GetItem(Value(l_long)) += d["in_room"]->GetGlobalNullItem();
        QToolButton* const lp_more = actionBar->findChild<QToolButton*>("qt_toolbar_ext_button");
        QVERIFY(lp_more != nullptr);
        QStringList l_over;
        QSet<QString> l_sets;
        const QList<QWidget*> l_inputs = Ui().tabControl->findChildren<QWidget*>();
        for (QWidget* lp_input : l_inputs) {
            if (qobject_cast<QAbstractItemView*>(lp_input) == nullptr && qobject_cast<QLineEdit*>(lp_input) == nullptr)
                continue;
            if (lp_input->focusPolicy() == Qt::NoFocus || !lp_input->isEnabled())
                continue;
            FocusWidgetAndParents(lp_input);
            lp_input->setFocus(Qt::OtherFocusReason);
            QCoreApplication::processEvents();
            const QString l_set = actionBar->ShownSetName();
            if (l_set.isEmpty() || l_sets.contains(l_set))
                continue;
            l_sets.insert(l_set);
            // The bar lays its new buttons out on a later turn.
            QTest::qWait(20);
            if (lp_more->isVisible())
                l_over << QString("%1 (%2)").arg(l_set, lp_input->objectName());
        }
        d["room"]->GetItem(Value(l_long)) -= d["in_room"]->GetGlobalNullItem();
        // The pictures drawn later show the pages as they were.
        int l_index = -1;
        GetWidgetTabWidget(lp_wished, l_index);
        searchForm->OnWishTabCloseRequested(l_index);
        GetWidgetTabWidget(lp_searched, l_index);
        searchForm->OnTabCloseRequested(l_index);
        l_wish.Remove();
        QApplication::setFont(l_font);
        QVERIFY2(l_sets.size() >= 8, qPrintable(QStringList(l_sets.values()).join(", ")));
        QVERIFY2(l_over.isEmpty(), qPrintable(l_over.join('\n')));
    }

    // With QUILLFEN_DEAD_END_SCREENSHOTS=<prefix>, draws the window in the states these tests look
    // at, at the default size and filling the screen: <prefix>-<state>-<size>.png. Prompts are drawn
    // as the program shows them, then answered no. Run by tools/screenshot-dead-ends.sh.
    void DrawTheDeadEnds()
    {
        const QString l_prefix = qEnvironmentVariable("QUILLFEN_DEAD_END_SCREENSHOTS");
        if (l_prefix.isEmpty())
            QSKIP("Draws only for the screenshot script");
        QString l_size;
        const auto l_save = [&l_prefix, &l_size](QWidget* ip_widget, const QString& i_state) {
            QVERIFY(ip_widget->grab().save(QString("%1-%2-%3.png").arg(l_prefix, i_state, l_size), "PNG"));
        };
        UserPrompt::SetAnswerer([&l_save](const UserPrompt::Request& i_request) {
            QMessageBox l_box(
                i_request.m_kind == UserPrompt::Kind::Question ? QMessageBox::Question : QMessageBox::Information,
                i_request.m_title, i_request.m_text,
                i_request.m_kind == UserPrompt::Kind::Question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                i_request.mp_parent);
            l_box.setTextFormat(Qt::PlainText);
            l_box.show();
            QTest::qWait(50);
            l_save(&l_box, i_request.m_title == "No Username" ? "connect" : "support");
            return UserPrompt::Answer();
        });
        QTcpServer l_occupant;
        QVERIFY(l_occupant.listen(QHostAddress::AnyIPv4, 0));
        const QRect l_screen = mp_window->screen()->availableGeometry();
        for (const QSize& l_window : {QSize(1000, 600), l_screen.size()}) {
            l_size = QString("%1x%2").arg(l_window.width()).arg(l_window.height());
            mp_window->showNormal();
            mp_window->setGeometry(QRect(l_screen.topLeft(), l_window));
            QTRY_COMPARE_WITH_TIMEOUT(mp_window->size(), l_window, TestSupport::kSlowMachineWaitMs);
            Settings::Write(SettingKey::ListeningPort, Value(int(l_occupant.serverPort())));
            peerMessenger->DataLoaded();
            Settings::Write(SettingKey::ListeningPort, Value(2235));
            Ui().tabControl->setCurrentIndex(1);
            QTest::qWait(100);
            l_save(mp_window, "status-bar");
            Ui().tabControl->setCurrentWidget(Ui().optionsTab);
            Ui().optionsTabControl->setCurrentWidget(Ui().loginOptionsTab);
            QTest::qWait(100);
            l_save(mp_window, "login-page");
            // The user list itself, whichever of the Users tab's pages an earlier test left shown.
            FocusWidgetAndParents(userListForm->findChild<QWidget*>("userListTab"));
            QCOMPARE(Ui().tabControl->currentIndex(), 4);
            QTest::qWait(100);
            l_save(mp_window, "user-list");
            emit actionBar->ActionTriggered(Ui().tabControl, "connect_disconnect");
            actionBar->SupporterButton()->click();
        }
        // The pages that say what they are for while empty, then the same pages with content.
        const auto l_pages = [this]() -> QList<QPair<QString, QWidget*>> {
            return {{"wish-list", searchForm->findChild<QWidget*>("wishListSearchesTab")},
                    {"received-searches", searchForm->findChild<QWidget*>("receivedSearchesForm")},
                    {"unshared", userListForm->findChild<QWidget*>("unsharedListTab")},
                    {"ignored", userListForm->findChild<QWidget*>("ignoredList")},
                    {"online-alerts", userListForm->findChild<QWidget*>("onlineAlertsTab")},
                    {"user-info", userListForm->findChild<QWidget*>("userInfoPage")},
                    {"shared-folders", Ui().fileSharingOptionsTab},
                    {"transfers-downloads", Ui().transfersForm->findChild<QWidget*>("downloadsTab")},
                    {"transfers-uploads", Ui().transfersForm->findChild<QWidget*>("uploadsTab")}};
        };
        const auto l_drawPages = [&](const QString& i_state) {
            for (const QSize& l_window : {QSize(1000, 600), l_screen.size()}) {
                l_size = QString("%1x%2").arg(l_window.width()).arg(l_window.height());
                mp_window->showNormal();
                mp_window->setGeometry(QRect(l_screen.topLeft(), l_window));
                QTRY_COMPARE_WITH_TIMEOUT(mp_window->size(), l_window, TestSupport::kSlowMachineWaitMs);
                for (const auto& l_page : l_pages()) {
                    FocusWidgetAndParents(l_page.second);
                    QTest::qWait(100);
                    l_save(mp_window, l_page.first + i_state);
                }
                for (QWidget* lp_extra : mp_window->findChildren<QWidget*>("drawnExtra")) {
                    FocusWidgetAndParents(lp_extra);
                    QTest::qWait(100);
                    l_save(mp_window, lp_extra->property("drawnName").toString() + i_state);
                }
            }
        };
        // Earlier tests leave user info pages open, which the empty page's picture would show in place
        // of its hint, and the full one in place of the page drawn below.
        auto* lp_infoTabs = userListForm->findChild<QTabWidget*>("userInfoTabs");
        while (lp_infoTabs->count() > 0)
            userListForm->OnUserInfoTabCloseRequested(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!userListForm->findChild<QWidget*>("userInfoHintLabel")->isHidden());
        l_drawPages("-empty");
        // As "Add to Wishlist" adds it: the term and its row in the wish list.
        searchForm->OnWishListItemAdded(d["wish_list_item"]->GetItem(Value("birdsong field recordings")));
        QCOMPARE(searchForm->WishList()->topLevelItemCount(), 1);
        SearchResultsForm* lp_wish = searchForm->CreateSearchForm(991, "birdsong field recordings", WishListSearch);
        d["user"]->GetItem(Value("lea")) += d["unshared"]->GetGlobalNullItem();
        d["user"]->GetItem(Value("lea")) += d["is_ignored"]->GetGlobalNullItem();
        d["user"]->GetItem(Value("lea")).NewItem("user_online_alert");
        UserInfoForm* lp_info = userListForm->GetUserInfoForm("lea");
        QImage l_photo(4000, 3000, QImage::Format_RGB32);
        l_photo.fill(QColor("#4a7a5a"));
        QByteArray l_jpeg;
        QBuffer l_buffer(&l_jpeg);
        l_buffer.open(QIODevice::WriteOnly);
        l_photo.save(&l_buffer, "JPEG");
        emit peerMessenger->UserInfoReceived("lea", "Birdsong, mostly: dawn choruses from the marshes.", true,
                                             l_jpeg.data(), l_jpeg.size(), 2, 0, true);
        QTRY_VERIFY(!lp_info->IsDecodingPicture());
        QCOMPARE(lp_infoTabs->currentWidget(), lp_info);
        ChatForm* lp_chat = chatsForm->GetChatForm("lea");
        // Said by the user as a user with a name says it: this run never logs in under one.
        lp_chat->AddChat(QStringLiteral("wren"), "are you there?");
        lp_chat->AddStatusMessage(ChatForm::OfflineText("lea"));
        d["room"]->GetItem(Value("Marsh Birders")) += d["in_room"]->GetGlobalNullItem();
        AddRealisticValues();
        for (const auto& l_extra : QList<QPair<QString, QWidget*>>{{"wish-result", lp_wish},
                                                                   {"private-chat", lp_chat},
                                                                   {"room", Ui().roomsForm->findChild<RoomForm*>()}}) {
            l_extra.second->setObjectName("drawnExtra");
            l_extra.second->setProperty("drawnName", l_extra.first);
        }
        // The uploads the drawing shows are there to be drawn, not dropped as files the users may not see.
        QCoreApplication::processEvents();
        QCOMPARE(d["upload_entry"]->GetItems().Size(), size_t(40));
        l_drawPages("-full");

        auto* lp_share = new AddSharedFolderDialog(ItemPtr(), mp_window);
        lp_share->show();
        QTest::qWait(100);
        l_save(lp_share, "share-folder");
        lp_share->reject();
        UserPrompt::SetAnswerer([this](const UserPrompt::Request& i_request) {
            m_prompts << i_request.m_title;
            m_promptTexts << i_request.m_text;
            return UserPrompt::Answer();
        });
    }

    void cleanupTestCase()
    {
        Settings::Write(SettingKey::UserDescription, Value("at exit"));
        delete mp_window;
        mp_window = nullptr;
        QVERIFY(g_showIsOver);
        QVERIFY(dataSaver == nullptr);
        QVERIFY(gp_server == nullptr);

        // The exit save holds the last change of the run.
        QCOMPARE(SavedSettings(DataFile()).Read(SettingKey::UserDescription), QString("at exit"));

        // Once the run is over, a late save request changes nothing.
        QFile l_file(DataFile());
        QVERIFY(l_file.open(QIODevice::ReadOnly));
        const QByteArray l_saved = l_file.readAll();
        l_file.close();
        Settings::Write(SettingKey::UserDescription, Value("too late"));
        MainWindow* lp_late = new MainWindow;
        lp_late->SaveData();
        delete lp_late;
        QVERIFY(l_file.open(QIODevice::ReadOnly));
        QCOMPARE(l_file.readAll(), l_saved);
        UserPrompt::SetAnswerer(nullptr);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_MainWindow.moc"
