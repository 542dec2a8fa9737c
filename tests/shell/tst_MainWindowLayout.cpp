/*
 * Checks the widget tree that Ui_MainWindow and Ui_OptionsForm build: names, texts, sizes,
 * starting states, signal connections and the globals that the forms set. Qt Test runs init()
 * before and cleanup() after each test function and each data row, so every row starts from a
 * newly built window. A function whose name ends in _data fills a table, and the function of the
 * same name without that ending runs once per row. Widgets are reached by object name through
 * Find() or by member through ShellWidgets. RecordingWindow serves as the host window, so slot
 * calls made by the form end up as strings in m_calls.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>

#include "shell/MainWindow.h"
#include "tests/shell/ShellWidgets.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/TabWidget.h"
#include "ui/chat/ChatsForm.h"
#include "ui/chat/RoomsForm.h"
#include "ui/search/SearchForm.h"
#include "ui/transfers/TransfersForm.h"
#include "ui/users/SharesForm.h"
#include "ui/users/UserListForm.h"

// Stands in for the Options page: records which of its slots the form drives.
class RecordingWindow final : public QMainWindow
{
    Q_OBJECT

public:
    // Entries are kept in call order, so comparing the whole list also catches a missing, repeated
    // or misplaced call.
    QStringList m_calls;

public slots:
    void OnCheckPortsClicked() { m_calls << "OnCheckPortsClicked"; }
    // arg() takes the bool as an integer, so ticking the box is stored as "OnUPnPCheckboxToggled
    // 1" and clearing it as "OnUPnPCheckboxToggled 0".
    void OnUPnPCheckboxToggled(bool i_on) { m_calls << QString("OnUPnPCheckboxToggled %1").arg(i_on); }
    void OnAcceptUserlistUploadsCheckboxToggled(bool i_on)
    {
        m_calls << QString("OnAcceptUserlistUploadsCheckboxToggled %1").arg(i_on);
    }
    void OnEditExcludedDownloadExtensionsClicked() { m_calls << "OnEditExcludedDownloadExtensionsClicked"; }
    void OnUserLevelLoggingClicked(bool i_on) { m_calls << QString("OnUserLevelLoggingClicked %1").arg(i_on); }
    void OnSelectPictureClicked() { m_calls << "OnSelectPictureClicked"; }
    void OnClearPictureClicked() { m_calls << "OnClearPictureClicked"; }
    void OnUserInfoTextChanged() { m_calls << "OnUserInfoTextChanged"; }
    void OnImportUserListClicked() { m_calls << "OnImportUserListClicked"; }
    void OnOptionsTabSelectionChanged(int i_index)
    {
        m_calls << QString("OnOptionsTabSelectionChanged %1").arg(i_index);
    }
    // Connected later by start-up, never by the form.
    void OnEmptyShareWarningMessageCheckBoxClicked(bool) { m_calls << "OnEmptyShareWarningMessageCheckBoxClicked"; }
    void OnSelectDefaultSoundFile() { m_calls << "OnSelectDefaultSoundFile"; }
    void OnMaxUploadsPerUserSpinBoxValueChanged(int) { m_calls << "OnMaxUploadsPerUserSpinBoxValueChanged"; }
};

class TestMainWindowLayout final : public QObject
{
    Q_OBJECT

    RecordingWindow* mp_window = nullptr;
    // Its members point at widgets owned by mp_window, so they may be used only while that window
    // lives.
    ShellWidgets* mp_ui = nullptr;

    // Searches the whole tree below the window. The result is null both when the name is absent
    // and when the widget of that name is not a Widget; asking for a base such as QWidget accepts
    // its subclasses.
    template <typename Widget>
    Widget* Find(const QString& i_name)
    {
        return mp_window->findChild<Widget*>(i_name);
    }

private slots:
    void init()
    {
        mp_window = new RecordingWindow;
        Ui_MainWindow l_ui;
        l_ui.setupUi(mp_window);
        mp_ui = new ShellWidgets(l_ui);
    }

    // Deleting the window also deletes its child widgets. The pointer can already be null, because
    // FormsSetAndClearTheirGlobals() deletes the window itself; delete then does nothing.
    void cleanup()
    {
        delete mp_window;
        delete mp_ui;
        mp_window = nullptr;
        mp_ui = nullptr;
    }

    void Window()
    {
        QCOMPARE(mp_window->objectName(), QString("MainWindow"));
        QCOMPARE(mp_window->size(), QSize(1000, 600));
        QCOMPARE(mp_window->windowTitle(), QString("Quillfen"));
        // findChild() is used because QMainWindow::menuBar() and statusBar() create the bar when
        // there is none, so asking through them would make the very thing whose absence is
        // checked.
        QVERIFY(!mp_window->findChild<QMenuBar*>());
        QVERIFY(!mp_window->findChild<QStatusBar*>());
        QCOMPARE(mp_window->centralWidget(), Find<QWidget>("centralWidget"));
        QVERIFY(Find<TabWidget>("tabControl"));
        QCOMPARE(mp_ui->tabControl->parentWidget(), mp_ui->centralWidget);
    }

    // The set-up may give its default name only to a window without one. Window() covers the
    // unnamed case and gets "MainWindow"; here a name set beforehand has to survive.
    void GivenNameIsKept()
    {
        QMainWindow l_window;
        l_window.setObjectName("AnotherWindow");
        Ui_MainWindow l_ui;
        l_ui.setupUi(&l_window);
        QCOMPARE(l_window.objectName(), QString("AnotherWindow"));
    }

    void ContextToolBar()
    {
        // The bar is looked up as a plain QToolBar and then cast, so a bar that has the right name
        // but the wrong class fails at the next check.
        auto* lp_bar = qobject_cast<ActionSetToolBar*>(Find<QToolBar>("mainToolBar"));
        QVERIFY(lp_bar);
        QCOMPARE(lp_bar, mp_ui->mainToolBar);
        // actionBar is a global. Building the window must leave it pointing at this bar, since
        // code elsewhere, such as Trigger() in the options test, emits the bar's signals through
        // it.
        QCOMPARE(actionBar, lp_bar);
        QCOMPARE(mp_window->toolBarArea(lp_bar), Qt::TopToolBarArea);
        QVERIFY(!lp_bar->isMovable());
        QCOMPARE(lp_bar->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(lp_bar->iconSize(), QSize(16, 16));
        QCOMPARE(lp_bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    }

    // Ties each tab's position to its page name, title and content, so reordering tabs means
    // changing this table. The content column is the object name of the widget on the page, and
    // contentClass is its exact runtime class.
    void MainTabs_data()
    {
        // clang-format off
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("contentClass");

        QTest::newRow("0") << 0 << "transfersTab" << "Transfers" << "transfersForm" << "TransfersForm";
        QTest::newRow("1") << 1 << "roomsTab" << "Rooms" << "roomsForm" << "RoomsForm";
        QTest::newRow("2") << 2 << "chatTab" << "Chat" << "chatsForm" << "ChatsForm";
        QTest::newRow("3") << 3 << "searchTab" << "Search" << "searchForm" << "SearchForm";
        QTest::newRow("4") << 4 << "tab_2" << "Users" << "userListForm" << "UserListForm";
        QTest::newRow("5") << 5 << "sharesTab" << "Browse" << "sharesForm" << "SharesForm";
        QTest::newRow("6") << 6 << "optionsTab" << "Options" << "optionsTabControl" << "TabWidget";
        // clang-format on
    }

    void MainTabs()
    {
        QFETCH(int, index);
        QFETCH(QString, page);
        QFETCH(QString, title);
        QFETCH(QString, content);
        QFETCH(QString, contentClass);

        QTabWidget* lp_tabs = mp_ui->tabControl;
        // Repeated in each row so that an added eighth tab fails, although no row describes it.
        QCOMPARE(lp_tabs->count(), 7);
        QCOMPARE(lp_tabs->widget(index)->objectName(), page);
        QCOMPARE(lp_tabs->tabText(index), title);
        // Only direct children count: a form nested inside some extra container on the page would
        // not be found.
        QWidget* lp_content = lp_tabs->widget(index)->findChild<QWidget*>(content, Qt::FindDirectChildrenOnly);
        QVERIFY(lp_content);
        // The meta-object names the actual class, so a plain QTabWidget in place of a TabWidget is
        // noticed; a cast to the base class would accept both.
        QCOMPARE(QString(lp_content->metaObject()->className()), contentClass);
    }

    // The page names given here, including "tab" and "tab_3", are the ones that Texts_data() uses
    // to say where a widget sits. Renaming a page therefore affects both tables.
    void OptionsPages_data()
    {
        // clang-format off
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");

        QTest::newRow("0") << 0 << "loginOptionsTab" << "Login";
        QTest::newRow("1") << 1 << "fileSharingOptionsTab" << "File Sharing";
        QTest::newRow("2") << 2 << "tab" << "UI";
        QTest::newRow("3") << 3 << "tab_3" << "General";
        QTest::newRow("4") << 4 << "tab_4" << "User Info";
        QTest::newRow("5") << 5 << "tab_5" << "Notification Sounds";
        QTest::newRow("6") << 6 << "extrasTab" << "Extras";
        // clang-format on
    }

    void OptionsPages()
    {
        QFETCH(int, index);
        QFETCH(QString, page);
        QFETCH(QString, title);

        QTabWidget* lp_options = mp_ui->optionsTabControl;
        QCOMPARE(lp_options->count(), 7);
        QCOMPARE(lp_options->tabShape(), QTabWidget::Triangular);
        QCOMPARE(lp_options->widget(index)->objectName(), page);
        QCOMPARE(lp_options->tabText(index), title);
    }

    // By the two tables above, index 1 is roomsTab and index 0 is loginOptionsTab. Inserting a tab
    // in front of either one shifts the number expected here.
    void StartsOnRoomsAndLogin()
    {
        QCOMPARE(mp_ui->tabControl->currentIndex(), 1);
        QCOMPARE(mp_ui->optionsTabControl->currentIndex(), 0);
    }

    void Texts_data()
    {
        // clang-format off
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("text");

        // Each entry is object|page|text. Neighbouring literals without a comma between them join
        // into one entry, as for emptyShareWarningCheckBox, so a lost comma silently merges two
        // rows. A text must not contain '|', because only the first three fields are read.
        const QStringList l_rows = {
            "label_2|loginOptionsTab|Username",
            "label_4|loginOptionsTab|Listening port",
            "checkPortsButton|loginOptionsTab|Check Ports",
            "obfuscatedPortLabel|loginOptionsTab|Obfuscated port is...",
            "uPnPCheckBox|loginOptionsTab|use UPnP",
            "label_3|fileSharingOptionsTab|Download Folder",
            "downloadFolderSpacer|fileSharingOptionsTab|",
            "label|fileSharingOptionsTab|Shared Folders",
            "acceptUserListUploadsCheckBox|fileSharingOptionsTab|Accept uploads from all user list users",
            "emptyShareWarningCheckBox|fileSharingOptionsTab|"
            "Send warning message to downloading users with empty shares",
            "saveEmptyShareWarningMessageButton|fileSharingOptionsTab|Save",
            "label_6|fileSharingOptionsTab|Maximum number of queued uploads per user",
            "label_8|fileSharingOptionsTab|Filename extensions excluded from folder downloads:",
            "editExcludedExtensionsButton|fileSharingOptionsTab|Edit",
            "dontDownloadSingleFilesIntoSubfolders|fileSharingOptionsTab|"
            "Don't create subfolders for single downloads",
            "minimizeToTrayCheckBox|tab|Minimize to tray [Windows only]",
            "useOldStyleSearchResultsCheckBox|tab|Use old-style search results",
            "autoExpandSharesCheckBox|tab|Auto-expand newly browsed shares",
            "label_13|tab|First open tab when starting:",
            "label_5|tab|Chat timestamps:",
            "showAwayStatusCheckBox|tab|Show Away status in application icon",
            "openGroupsOnUserAddCheckBox|tab|Open groups dialog when a user is added to the list",
            "showDiagnosticsCheckBox|tab|Show diagnostics",
            "showEventButtonsCheckBox|tab|Show event buttons",
            "selectColorsButton|tab|Select Application Colors",
            "logRoomChatCheckBox|tab_3|Log room chat",
            "logPrivateChatCheckBox|tab_3|Log private chat",
            "label_7|tab_3|Code Page to use to translate non-Unicode characters ",
            "userLevelLoggingCheckBox|tab_3|Enable user-level logging (only for special debugging purposes)",
            "selectPictureButton|tab_4|Select Picture",
            "clearPictureButton|tab_4|Clear",
            "label_9|tab_5|Default Sound:",
            "label_10|tab_5|Private Chat:",
            "label_17|tab_5|Room Chat:",
            "label_11|tab_5|Wishlist Results:",
            "label_12|tab_5|Browsed Share:",
            "label_14|tab_5|Download Alert:",
            "label_15|tab_5|User Online Alert:",
            "label_16|tab_5|User Info:",
            "importUserListButton|extrasTab|Import User List from original Quillfen client",
        };
        for (const QString& l_row : l_rows) {
            // split() keeps empty parts, so "downloadFolderSpacer|fileSharingOptionsTab|" still
            // gives three fields, the last one empty, and at(2) stays in range.
            const QStringList l_fields = l_row.split('|');
            QTest::newRow(qPrintable(l_fields.at(0))) << l_fields.at(0) << l_fields.at(1) << l_fields.at(2);
        }
        // The button names follow one pattern per sound: "defaultSound" gives
        // "defaultSoundSelectFileButton" and "defaultSoundClearButton". Eight sounds thus add
        // sixteen rows.
        const QStringList l_sounds = {"defaultSound",  "privateChatSound",  "roomChatSound",
                                      "wishlistResultsSound", "shareBrowseSound", "downloadAlertSound",
                                      "userOnlineAlertSound", "userInfoSound"};
        for (const QString& l_sound : l_sounds) {
            const QString l_select = l_sound + "SelectFileButton";
            const QString l_clear = l_sound + "ClearButton";
            QTest::newRow(qPrintable(l_select)) << l_select << "tab_5" << "Select File";
            QTest::newRow(qPrintable(l_clear)) << l_clear << "tab_5" << "Clear";
        }
        // clang-format on
    }

    // Every text sits on the widget of that name, on the right options page.
    void Texts()
    {
        QFETCH(QString, object);
        QFETCH(QString, page);
        QFETCH(QString, text);

        QWidget* lp_page = Find<QWidget>(page);
        QVERIFY(lp_page);
        // The whole subtree of the page is searched and must hold exactly one match. A widget
        // moved to another page gives 0, a name used twice on this page gives 2.
        QList<QWidget*> l_found = lp_page->findChildren<QWidget*>(object);
        QCOMPARE(l_found.size(), 1);
        // Reading the property by name lets one check serve labels, buttons and check boxes
        // without a cast. A widget that has no such property yields an empty string.
        QCOMPARE(l_found.first()->property("text").toString(), text);
    }

    void SharedFoldersListColumns()
    {
        // The order of the columns matters as well: the rescan test reads the folder's path and
        // its missing mark from column 0.
        QTreeWidget* lp_list = Find<QTreeWidget>("sharedFoldersList");
        QVERIFY(lp_list);
        QCOMPARE(lp_list->columnCount(), 2);
        QCOMPARE(lp_list->headerItem()->text(0), QString("Shared folder"));
        QCOMPARE(lp_list->headerItem()->text(1), QString("Accessible to"));
    }

    void FieldsRejectTyping_data()
    {
        // clang-format off
        QTest::addColumn<QString>("object");
        QTest::addColumn<bool>("readOnly");

        const QStringList l_readOnly = {
            "usernameEdit", "listeningPortEdit", "downloadFolderEdit", "excludedExtensionsEdit",
            "userPictureFilenameEdit", "defaultSoundEdit", "privateChatSoundEdit", "roomChatSoundEdit",
            "wishlistResultsSoundEdit", "shareBrowseSoundEdit", "downloadAlertSoundEdit",
            "userOnlineAlertSoundEdit", "userInfoSoundEdit"};
        for (const QString& l_name : l_readOnly)
            QTest::newRow(qPrintable(l_name)) << l_name << true;
        // The one writable field shows that the simulated typing arrives at all. Without this row,
        // empty fields would pass even if no key press were delivered.
        QTest::newRow("emptyShareWarningEdit") << "emptyShareWarningEdit" << false;
        // clang-format on
    }

    void FieldsRejectTyping()
    {
        QFETCH(QString, object);
        QFETCH(bool, readOnly);

        QLineEdit* lp_edit = Find<QLineEdit>(object);
        QVERIFY(lp_edit);
        // A read-only field ignores these keys and stays empty, while a writable one ends up
        // holding "typed". One flag can therefore answer both comparisons below, provided that the
        // field starts out empty.
        QTest::keyClicks(lp_edit, "typed");
        QCOMPARE(lp_edit->isReadOnly(), readOnly);
        QCOMPARE(lp_edit->text().isEmpty(), readOnly);
    }

    void FixedWidths_data()
    {
        // clang-format off
        QTest::addColumn<QString>("object");
        QTest::addColumn<int>("width");

        QTest::newRow("usernameEdit") << "usernameEdit" << 200;
        QTest::newRow("listeningPortEdit") << "listeningPortEdit" << 100;
        QTest::newRow("checkPortsButton") << "checkPortsButton" << 100;
        QTest::newRow("firstOpenTabBox") << "firstOpenTabBox" << 100;
        QTest::newRow("codePageBox") << "codePageBox" << 150;
        // clang-format on
    }

    void FixedWidths()
    {
        QFETCH(QString, object);
        QFETCH(int, width);

        QWidget* lp_widget = Find<QWidget>(object);
        QVERIFY(lp_widget);
        // Equal minimum and maximum widths are what pin a widget to one width inside a layout, so
        // both have to be checked.
        QCOMPARE(lp_widget->minimumWidth(), width);
        QCOMPARE(lp_widget->maximumWidth(), width);
    }

    // Stated place and size, grown only when the font needs more room.
    void FixedPlaces_data()
    {
        // clang-format off
        QTest::addColumn<QString>("object");
        QTest::addColumn<QRect>("place");

        QTest::newRow("Login") << "usernameEdit" << QRect(20, 20, 450, 180);
        QTest::newRow("UI") << "minimizeToTrayCheckBox" << QRect(20, 20, 469, 340);
        QTest::newRow("General") << "logRoomChatCheckBox" << QRect(20, 20, 540, 170);
        // clang-format on
    }

    void FixedPlaces()
    {
        QFETCH(QString, object);
        QFETCH(QRect, place);

        // The named widget only serves to find its box: the position and size belong to its
        // parent. For "Login", the parent of usernameEdit must be at (20, 20) and at least 450 by
        // 180.
        QWidget* lp_box = Find<QWidget>(object)->parentWidget();
        QCOMPARE(lp_box->pos(), place.topLeft());
        QVERIFY(lp_box->width() >= place.width());
        QVERIFY(lp_box->height() >= place.height());
        // The stated width alone is not enough: with a wide font the contents may ask for more
        // than 450, and the box then has to be at least that wide.
        QVERIFY(lp_box->width() >= lp_box->sizeHint().width());
    }

    // Only the width may grow with the font. It has 290 as its lower bound and must also cover the
    // size hint, whereas position and height are exact.
    void ImportButtonPlace()
    {
        QPushButton* lp_button = mp_ui->importUserListButton;
        QCOMPARE(lp_button->pos(), QPoint(10, 30));
        QVERIFY(lp_button->width() >= 290);
        QVERIFY(lp_button->width() >= lp_button->sizeHint().width());
        QCOMPARE(lp_button->height(), 52);
    }

    void RowSizes()
    {
        QVERIFY(mp_ui->downloadFolderEdit->maximumWidth() <= 500);
        QVERIFY(mp_ui->label_9->minimumWidth() >= 120);
        // With the Ignored policy the field's own size hint plays no part, so the layout gives it
        // whatever width is left beside its neighbours.
        QCOMPARE(mp_ui->defaultSoundEdit->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    }

    void SaveButtonStartsDisabled() { QVERIFY(!mp_ui->saveEmptyShareWarningMessageButton->isEnabled()); }

    // The values are typed, not set, so the spin box judges each key. For "100000" the first five
    // keys give 10000; the sixth would give 100000, above the maximum of 99999, and is refused,
    // leaving 10000. For "-1" the minus is refused because the minimum is 0, which leaves 1.
    void SpinBoxRange_data()
    {
        // clang-format off
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("value");

        QTest::newRow("lowest") << "0" << 0;
        QTest::newRow("highest") << "99999" << 99999;
        QTest::newRow("above") << "100000" << 10000;
        QTest::newRow("negative") << "-1" << 1;
        // clang-format on
    }

    void SpinBoxRange()
    {
        QFETCH(QString, typed);
        QFETCH(int, value);

        QSpinBox* lp_spinBox = mp_ui->maxUploadsPerUserSpinBox;
        QCOMPARE(lp_spinBox->minimum(), 0);
        QCOMPARE(lp_spinBox->maximum(), 99999);
        // With everything selected, the first accepted digit replaces the starting value;
        // otherwise the digits would be added to it.
        lp_spinBox->selectAll();
        QTest::keyClicks(lp_spinBox, typed);
        // Enter makes the spin box interpret its text before the value is read.
        QTest::keyClick(lp_spinBox, Qt::Key_Enter);
        QCOMPARE(lp_spinBox->value(), value);
    }

    void ComboItems_data()
    {
        // clang-format off
        QTest::addColumn<QString>("object");
        QTest::addColumn<QStringList>("items");

        QTest::newRow("firstOpenTabBox") << "firstOpenTabBox"
                                         << QStringList{"Transfers", "Rooms", "Search", "Users"};
        QTest::newRow("chatTimestampsBox")
            << "chatTimestampsBox"
            << QStringList{"Activity based", "Per message (short)", "Per message (long)", "No timestamps"};
        // The form leaves this list empty. The options test finds it filled with codec names once
        // a MainWindow has started.
        QTest::newRow("codePageBox") << "codePageBox" << QStringList{};
        // clang-format on
    }

    void ComboItems()
    {
        QFETCH(QString, object);
        QFETCH(QStringList, items);

        QComboBox* lp_box = Find<QComboBox>(object);
        QVERIFY(lp_box);
        QStringList l_items;
        for (int l_index = 0; l_index < lp_box->count(); ++l_index)
            l_items << lp_box->itemText(l_index);
        QCOMPARE(l_items, items);
        // Qt selects the first item when an empty box is filled and reports -1 while there is
        // none, so the empty code-page list expects -1 and the other two expect 0.
        QCOMPARE(lp_box->currentIndex(), items.isEmpty() ? -1 : 0);
    }

    // The set-up has already filled both lists once, so this is a second fill. It has to replace
    // the items: appending them would give 8 in each box where 4 are expected.
    void RetranslateRefillsCombos()
    {
        // The qualified name picks the version for the Options form, which takes the Options page
        // as its argument.
        mp_ui->Ui_OptionsForm::retranslateUi(mp_ui->optionsTab);
        QCOMPARE(mp_ui->firstOpenTabBox->count(), 4);
        QCOMPARE(mp_ui->chatTimestampsBox->count(), 4);
    }

    void FormConnections()
    {
        // The Options page's form drives the page's slots: set up on the stand-in, it records them.
        RecordingWindow l_page;
        Ui_OptionsForm l_form;
        l_form.setupUi(&l_page);
        l_form.checkPortsButton->click();
        // toggled is emitted only when the state changes, so this call is recorded only because
        // the box starts out cleared. The same holds for the next one.
        l_form.uPnPCheckBox->setChecked(true);
        l_form.acceptUserListUploadsCheckBox->setChecked(true);
        l_form.editExcludedExtensionsButton->click();
        // click() emits clicked as well as toggled, while setChecked() emits only toggled.
        l_form.userLevelLoggingCheckBox->click();
        l_form.selectPictureButton->click();
        l_form.clearPictureButton->click();
        l_form.userDescriptionEdit->setPlainText("about me");
        l_form.importUserListButton->click();
        // The options tabs start at index 0, so moving to 2 is a real change and is recorded with
        // the new index.
        l_form.optionsTabControl->setCurrentIndex(2);
        // Start-up connects these; the form must not.
        l_form.emptyShareWarningCheckBox->click();
        l_form.defaultSoundSelectFileButton->click();
        l_form.maxUploadsPerUserSpinBox->setValue(5);

        const QStringList l_expected = {
            "OnCheckPortsClicked",
            "OnUPnPCheckboxToggled 1",
            "OnAcceptUserlistUploadsCheckboxToggled 1",
            "OnEditExcludedDownloadExtensionsClicked",
            "OnUserLevelLoggingClicked 1",
            "OnSelectPictureClicked",
            "OnClearPictureClicked",
            "OnUserInfoTextChanged",
            "OnImportUserListClicked",
            "OnOptionsTabSelectionChanged 2",
        };
        // The whole list is compared, so the three actions after the tab change must add nothing,
        // and neither may the set-up itself.
        QCOMPARE(l_page.m_calls, l_expected);
    }

    // Each global must point at the form inside the current window and become null when that form
    // is destroyed, so that nobody follows a pointer to a deleted form.
    void FormsSetAndClearTheirGlobals()
    {
        QCOMPARE(transfersForm, mp_ui->transfersForm);
        QCOMPARE(chatsForm, mp_ui->chatsForm);
        QCOMPARE(searchForm, mp_ui->searchForm);
        QCOMPARE(userListForm, mp_ui->userListForm);
        QCOMPARE(sharesForm, mp_ui->sharesForm);

        // The window is deleted here in order to look at the globals afterwards. The pointer must
        // be cleared, or cleanup() would delete the window a second time. From here on the widget
        // pointers in mp_ui dangle, so only the globals are read.
        delete mp_window;
        mp_window = nullptr;
        QCOMPARE(transfersForm, static_cast<TransfersForm*>(nullptr));
        QCOMPARE(chatsForm, static_cast<ChatsForm*>(nullptr));
        QCOMPARE(searchForm, static_cast<SearchForm*>(nullptr));
        QCOMPARE(userListForm, static_cast<UserListForm*>(nullptr));
        QCOMPARE(sharesForm, static_cast<SharesForm*>(nullptr));
    }
};

// Supplies main() with the application object that widgets need. The moc output is included after
// it because both Q_OBJECT classes are defined in a source file and must be complete at that
// point.
QTEST_MAIN(TestMainWindowLayout)
#include "tst_MainWindowLayout.moc"
