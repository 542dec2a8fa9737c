/*
 * Drives a real ColorSelectionDialog through its form buttons and checks what reaches three
 * places: the swatches, the settings store and the application palette. Before each test, a known
 * live palette and different stored colors are put in place, so a result shows which source it
 * came from. A lambda replaces the color picker and returns a preset answer, and a hook counts
 * recolor requests. Tests compare snapshots of the whole store to show that edits stay in the
 * dialog until Save.
 */
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/TestSupport.h"
#include "toolkit/ColorSelectionDialog.h"
#include "toolkit/DefaultPalette.h"
#include "toolkit/ShellHooks.h"
#include "ui_ColorSelectionDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <map>

namespace {

// Parallel to s_roles and to both color tables below: one index names the same color in all four.
// Index 3, for example, is ColorInputText, QPalette::Text, "#404040" at start-up and "#a4a4a4"
// live. Reordering one table alone would pair keys with the wrong roles.
const char* const s_paletteKeys[] = {
    SettingKey::ColorWindowBackground, SettingKey::ColorWindowText,       SettingKey::ColorInputBackground,
    SettingKey::ColorInputText,        SettingKey::ColorButtonBackground, SettingKey::ColorButtonText,
};
const QPalette::ColorRole s_roles[] = {QPalette::Window, QPalette::WindowText, QPalette::Base,
                                       QPalette::Text,   QPalette::Button,     QPalette::ButtonText};

// Every saved setting by key, to see what a dialog wrote.
std::map<std::string, std::string> AllSettings()
{
    // A map compares by keys and values together, so one QCOMPARE of two snapshots catches an
    // added, removed or altered setting.
    std::map<std::string, std::string> l_settings;
    for (const ItemPtr l_key : g(Settings::KeyType))
        l_settings[l_key.AsStdString()] = l_key[Settings::ValueType].AsStdString();
    return l_settings;
}

// Taking a reference to an array of exactly six makes a color table of another length fail to
// compile instead of being read past its end.
QPalette PaletteOf(const char* const (&i_names)[6])
{
    // Starts from the application palette so that roles outside s_roles keep usable colors.
    // setColor without a group then sets the active, inactive and disabled groups alike.
    QPalette l_palette = QApplication::palette();
    for (int l_index = 0; l_index < 6; ++l_index)
        l_palette.setColor(s_roles[l_index], QColor(i_names[l_index]));
    return l_palette;
}

const char* const s_startUpColors[] = {"#101010", "#202020", "#303030", "#404040", "#505050", "#606060"};
const char* const s_currentColors[] = {"#a1a1a1", "#a2a2a2", "#a3a3a3", "#a4a4a4", "#a5a5a5", "#a6a6a6"};

}

// Qt Test finds the tests as private slots. It runs initTestCase once, then init before each test
// function and again before each data row, so no test depends on what an earlier one saved.
class TestColorSelectionDialog final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Settings::DeclareTypes(d);
        // This is the palette that Reset to Defaults is expected to bring back. Its colors appear
        // in neither the live palette nor the stored values, so finding them after a save proves
        // the reset took effect.
        defaultPalette = PaletteOf(s_startUpColors);
        shellHooks.m_recolorTransferEntries = [this] { ++m_recolors; };
    }

    void init()
    {
        // The test object lives for the whole run, so the counter and picker values must be
        // cleared or they would carry over into the next test.
        m_recolors = 0;
        // A default QColor is invalid, which the dialog has to treat as a cancelled pick. Tests
        // that want a choice set a real color before clicking.
        m_pickerAnswer = QColor();
        m_pickerStart = QColor();
        // The answer is read when the picker is called, not when it is installed, so a test can
        // change m_pickerAnswer between two clicks on the same dialog.
        ColorSelectionDialog::SetColorPicker([this](const QColor& i_initial, QWidget* ip_parent) {
            m_pickerStart = i_initial;
            m_pickerParent = ip_parent;
            return m_pickerAnswer;
        });
        // Needed before every test because saving replaces the application-wide palette.
        QApplication::setPalette(PaletteOf(s_currentColors));
        // The stored palette colours differ from the live palette on purpose.
        for (const char* lp_key : s_paletteKeys)
            Settings::Write(lp_key, "#777777");
        Settings::Write(SettingKey::ColorTransferQueued, "#111111");
        Settings::Write(SettingKey::ColorTransferComplete, "#222222");
        Settings::Write(SettingKey::ColorTransferInProgress, "#333333");
        Settings::Write(SettingKey::ColorTransferFailed, "#444444");
        Settings::Write(SettingKey::ColorTransferOther, "#555555");
        Settings::Write(SettingKey::ColorChatUsername, "#666666");
        Settings::Write(SettingKey::ColorChatTimestamp, "#888888");
        Settings::Write(SettingKey::ColorChatStatus, "#999999");
        // A setting that is not a color, there so that the snapshots also show a save leaving
        // unrelated settings alone.
        Settings::Write(SettingKey::Username, "someone");
    }

    void TheWindow()
    {
        QPointer<ColorSelectionDialog> lp_dialog = new ColorSelectionDialog;
        QCOMPARE(colorSelectionDialog, lp_dialog.data());
        QCOMPARE(lp_dialog->objectName(), QString("ColorSelectionDialog"));
        QCOMPARE(lp_dialog->windowTitle(), QString("Select Colors"));
        QCOMPARE(lp_dialog->size(), QSize(659, 557));
        QVERIFY(lp_dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(lp_dialog->Form()->transferQueuedColor->isReadOnly());
        // The swatch shows its color without any text, which is why the other tests read it
        // through SwatchColor.
        QVERIFY(lp_dialog->Form()->transferQueuedColor->text().isEmpty());
        delete lp_dialog;
        QCOMPARE(colorSelectionDialog, nullptr);
    }

    void SwatchesShowLivePaletteAndStoredColors()
    {
        auto* lp_dialog = new ColorSelectionDialog;
        const Ui_ColorSelectionDialog* lp_form = lp_dialog->Form();

        // The live "#a1a1a1" is expected here rather than the stored "#777777", while the transfer
        // and chat swatches below must show their stored values.
        QCOMPARE(ColorSelectionDialog::SwatchColor(lp_form->windowBackgroundColor), QColor("#a1a1a1"));
        QCOMPARE(ColorSelectionDialog::SwatchColor(lp_form->buttonTextColor), QColor("#a6a6a6"));
        QCOMPARE(ColorSelectionDialog::SwatchColor(lp_form->transferFailedColor), QColor("#444444"));
        QCOMPARE(ColorSelectionDialog::SwatchColor(lp_form->chatStatusColor), QColor("#999999"));
        delete lp_dialog;
    }

    void ResetThenSaveStoresDefaults()
    {
        QPointer<ColorSelectionDialog> lp_dialog = new ColorSelectionDialog;
        // Created before the save, so the later check covers a widget that already existed when
        // the palette changed.
        QWidget l_someWidget;

        lp_dialog->Form()->resetToDefaultsButton->click();
        lp_dialog->Form()->saveColorsButton->click();

        for (int l_index = 0; l_index < 6; ++l_index) {
            QCOMPARE(Settings::Read(s_paletteKeys[l_index]), QString(s_startUpColors[l_index]));
            // All three groups are checked because a palette can hold a different color for each,
            // and setting only the active one would leave disabled widgets with the old colors.
            for (QPalette::ColorGroup l_group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                QCOMPARE(QApplication::palette().color(l_group, s_roles[l_index]), QColor(s_startUpColors[l_index]));
        }
        // Widgets repaint with the new palette.
        QCOMPARE(l_someWidget.palette().color(QPalette::Window), QColor(s_startUpColors[0]));
        QCOMPARE(Settings::Read(SettingKey::ColorTransferQueued), QString("#3366ff"));
        QCOMPARE(Settings::Read(SettingKey::ColorTransferComplete), QString("#006400"));
        QCOMPARE(Settings::Read(SettingKey::ColorTransferInProgress), QString("#0000ff"));
        QCOMPARE(Settings::Read(SettingKey::ColorTransferFailed), QString("#ff0a47"));
        QCOMPARE(Settings::Read(SettingKey::ColorTransferOther), QString("#000000"));
        QCOMPARE(Settings::Read(SettingKey::ColorChatUsername), QString("#0033ff"));
        QCOMPARE(Settings::Read(SettingKey::ColorChatTimestamp), QString("#0066ff"));
        QCOMPARE(Settings::Read(SettingKey::ColorChatStatus), QString("#339933"));
        QCOMPARE(m_recolors, 1);
        // Deletion on close is deferred to the event loop. This macro keeps processing events
        // until the QPointer turns null or the time runs out; a plain check could run too early.
        QTRY_VERIFY_WITH_TIMEOUT(lp_dialog.isNull(), TestSupport::kSlowMachineWaitMs);
    }

    void ClosingWithoutSaveChangesNothing()
    {
        // Taken before the dialog exists, so a write made merely by opening it would show up as
        // well.
        const auto l_before = AllSettings();
        QPointer<ColorSelectionDialog> lp_dialog = new ColorSelectionDialog;
        // A valid answer makes the chat status click a real edit, so there are two kinds of
        // pending change to discard: the reset and the pick.
        m_pickerAnswer = QColor("#abcdef");
        lp_dialog->Form()->resetToDefaultsButton->click();
        lp_dialog->Form()->chatStatusButton->click();

        lp_dialog->close();

        QCOMPARE(AllSettings(), l_before);
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#a1a1a1"));
        QCOMPARE(m_recolors, 0);
        QTRY_VERIFY_WITH_TIMEOUT(lp_dialog.isNull(), TestSupport::kSlowMachineWaitMs);
    }

    void SavingWithoutChangeRewritesOnlyTheColors()
    {
        // Even an untouched dialog stores what its swatches show. The six palette keys therefore
        // move from "#777777" to the live colors, such as "#a1a1a1" for the window background, and
        // everything else must stay equal.
        auto l_expected = AllSettings();
        for (int l_index = 0; l_index < 6; ++l_index)
            l_expected[s_paletteKeys[l_index]] = s_currentColors[l_index];
        auto* lp_dialog = new ColorSelectionDialog;

        lp_dialog->OnSaveColors();

        QCOMPARE(AllSettings(), l_expected);
        QCOMPARE(m_recolors, 1);
    }

    void ChangeButtonSetsItsSwatchOnly_data()
    {
        // The button column leaves out the "Button" suffix, which the test appends, while the
        // swatch column holds the full object name. Both must match the form, since the widgets
        // are looked up by name at run time.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("swatch");
        QTest::addColumn<QString>("key");

        QTest::newRow("window background") << "windowBackground"
                                           << "windowBackgroundColor" << SettingKey::ColorWindowBackground;
        QTest::newRow("window text") << "windowText"
                                     << "windowTextColor" << SettingKey::ColorWindowText;
        QTest::newRow("input background") << "inputBackground"
                                          << "inputBackgroundColor" << SettingKey::ColorInputBackground;
        QTest::newRow("input text") << "inputText"
                                    << "inputTextColor" << SettingKey::ColorInputText;
        QTest::newRow("button background") << "buttonBackground"
                                           << "buttonBackgroundColor" << SettingKey::ColorButtonBackground;
        QTest::newRow("button text") << "buttonText"
                                     << "buttonTextColor" << SettingKey::ColorButtonText;
        QTest::newRow("chat user names") << "chatUsername"
                                         << "chatUsernameColor" << SettingKey::ColorChatUsername;
        QTest::newRow("chat timestamps") << "chatTimestamp"
                                         << "chatTimestampColor" << SettingKey::ColorChatTimestamp;
        QTest::newRow("chat status") << "chatStatus"
                                     << "chatStatusColor" << SettingKey::ColorChatStatus;
        QTest::newRow("queued") << "transferQueued"
                                << "transferQueuedColor" << SettingKey::ColorTransferQueued;
        QTest::newRow("in progress") << "transferInProgress"
                                     << "transferInProgressColor" << SettingKey::ColorTransferInProgress;
        QTest::newRow("complete") << "transferComplete"
                                  << "transferCompleteColor" << SettingKey::ColorTransferComplete;
        QTest::newRow("failed") << "transferFailed"
                                << "transferFailedColor" << SettingKey::ColorTransferFailed;
        QTest::newRow("other") << "transferOther"
                               << "transferOtherColor" << SettingKey::ColorTransferOther;
    }

    void ChangeButtonSetsItsSwatchOnly()
    {
        QFETCH(QString, button);
        QFETCH(QString, swatch);
        QFETCH(QString, key);
        auto* lp_dialog = new ColorSelectionDialog;
        auto* lp_button = lp_dialog->findChild<QPushButton*>(button + "Button");
        auto* lp_swatch = lp_dialog->findChild<QLineEdit*>(swatch);
        // QVERIFY returns from the test on failure, so a misspelled name in a row is reported here
        // instead of dereferencing a null pointer.
        QVERIFY(lp_button && lp_swatch);
        const QColor l_start = ColorSelectionDialog::SwatchColor(lp_swatch);
        const auto l_before = AllSettings();

        // Cancelled: nothing changes.
        lp_button->click();
        // The picker must open on the color the swatch currently shows. init left m_pickerStart
        // invalid, so a click that never reached the picker would fail here.
        QCOMPARE(m_pickerStart, l_start);
        QCOMPARE(m_pickerParent, lp_dialog);
        QCOMPARE(ColorSelectionDialog::SwatchColor(lp_swatch), l_start);

        // Chosen: the swatch takes it, the store only at Save.
        m_pickerAnswer = QColor("#123456");
        lp_button->click();
        QCOMPARE(ColorSelectionDialog::SwatchColor(lp_swatch), QColor("#123456"));
        QCOMPARE(AllSettings(), l_before);

        lp_dialog->OnSaveColors();
        QCOMPARE(Settings::Read(key.toStdString()), QString("#123456"));
        auto l_after = AllSettings();
        l_after.erase(key.toStdString());
        // The other thirteen kept their colours; the palette keys now hold the live palette.
        for (const ItemPtr l_key : g(Settings::KeyType)) {
            const std::string l_name = l_key.AsStdString();
            // rfind with position 0 can match only at the very start, so this is a prefix test
            // that skips settings which are not colors. The key under test is skipped because its
            // new value was checked above.
            if (l_name == key.toStdString() || l_name.rfind("color_", 0) != 0)
                continue;
            // Comparing a const char* element with a std::string compares the characters, not the
            // addresses, so the lookup works on names built at run time.
            const bool l_isPalette =
                std::find(std::begin(s_paletteKeys), std::end(s_paletteKeys), l_name) != std::end(s_paletteKeys);
            if (!l_isPalette)
                QCOMPARE(l_after[l_name], l_before.at(l_name));
        }
    }

    void StoredNameThatIsNoColorShowsTheDefault()
    {
        // Replaces the valid "#444444" from init, so the expected "#ff0a47" can only be the
        // default, the same value that a reset followed by a save stores for this key.
        Settings::Write(SettingKey::ColorTransferFailed, "not a colour");
        auto* lp_dialog = new ColorSelectionDialog;
        QCOMPARE(ColorSelectionDialog::SwatchColor(lp_dialog->Form()->transferFailedColor), QColor("#ff0a47"));
        delete lp_dialog;
    }

private:
    int m_recolors = 0;
    QColor m_pickerAnswer;
    QColor m_pickerStart;
    QWidget* m_pickerParent = nullptr;
};

// Supplies main with the application object that widgets and palettes need. The .moc include after
// it is required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestColorSelectionDialog)
#include "tst_ColorSelectionDialog.moc"
