/*
 * Drives an EventToolBar through its public calls and checks what it does about the user's
 * attention: tab marks, icon blinking, popups, sounds and buttons. Most tests build an
 * AlertFixture, whose bar talks to a FakeDesktop instead of the real one. The fake reads its
 * answers from a DesktopLog and writes the bar's requests back into it, so a test sets the flags
 * first, raises an alert and then compares the lists. Sounds and settings live in the global store
 * d and outlast a test, so init() puts the common ones back before each test, and cleanup() checks
 * that no button records remain.
 */
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/TestSupport.h"
#include "toolkit/AlertEnvironment.h"
#include "toolkit/EventToolBar.h"
#include "toolkit/TabWidget.h"

#include <QAction>
#include <QDataStream>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// What the bar told the desktop, and the answers it gets about the user's attention.
struct DesktopLog
{
    // With both flags false a plain Alert() gets the full reaction: blinking, popup, sound and a
    // button. Tests that need less set the flags before alerting.
    bool m_mainWindowActive = false;
    bool m_widgetVisible = false;
    QStringList m_icons;  // icon paths, "normal" for a reset
    QStringList m_popups;
    QStringList m_sounds;
};

// The bar takes ownership of its environment, so the fake keeps no results itself. It works on a
// log owned by the fixture, which the test can read and change at any time.
class FakeDesktop final : public AlertEnvironment
{
public:
    explicit FakeDesktop(DesktopLog* ip_log)
        : mp_log(ip_log)
    {}

    bool IsMainWindowActive() const override { return mp_log->m_mainWindowActive; }
    bool IsWidgetVisible(const QWidget*) const override { return mp_log->m_widgetVisible; }
    void SetApplicationIcon(const QString& i_resourcePath) override { mp_log->m_icons << i_resourcePath; }
    void ResetApplicationIcon() override { mp_log->m_icons << "normal"; }
    void PopupAlert(const QString& i_text) override { mp_log->m_popups << i_text; }
    void PlaySound(const QString& i_file) override { mp_log->m_sounds << i_file; }

private:
    // Not owned. The log must live longer than the bar that holds this object.
    DesktopLog* mp_log;
};

// A window with the bar on top and a tab widget whose second, non-current page holds the target
// inside a nested tab widget, also on its second page.
struct AlertFixture
{
    // Before the window: the bar reports to it while the window closes.
    DesktopLog m_desktop;
    QWidget m_window;
    // The window is the parent and deletes the bar and the tabs, so these plain pointers are never
    // deleted by the fixture.
    EventToolBar* mp_bar = new EventToolBar(&m_window);
    TabWidget* mp_outer = new TabWidget(&m_window);
    TabWidget* mp_inner = nullptr;
    QLineEdit* mp_target = nullptr;

    // The fake goes in before any event is added, so no alert of a fixture reaches the real
    // desktop. The first tab added to each tab widget becomes current, which leaves the target on
    // page 1 of both, hidden behind the fillers.
    AlertFixture()
    {
        mp_bar->SetEnvironment(std::make_unique<FakeDesktop>(&m_desktop));
        auto* lp_layout = new QVBoxLayout(&m_window);
        lp_layout->addWidget(mp_bar);
        lp_layout->addWidget(mp_outer);
        mp_outer->addTab(new QWidget, "filler");
        auto* lp_page = new QWidget;
        mp_outer->addTab(lp_page, "page");
        mp_inner = new TabWidget(lp_page);
        (new QVBoxLayout(lp_page))->addWidget(mp_inner);
        mp_inner->addTab(new QWidget, "inner filler");
        auto* lp_innerPage = new QWidget;
        mp_inner->addTab(lp_innerPage, "inner");
        mp_target = new QLineEdit(lp_innerPage);
        (new QVBoxLayout(lp_innerPage))->addWidget(mp_target);
    }

    // Every call uses the same button text, popup text and target. Tests vary the icon, the kind
    // of sound and whether one widget may have several buttons.
    void Alert(const QString& i_icon = ":/icons/a", const QString& i_sound = "private_chat", bool i_several = false)
    {
        mp_bar->AddEvent("event", i_icon, mp_target, "popup", i_sound, i_several);
    }

    // Index 1 is the outer page that holds the target two levels down, so a mark here shows that
    // the alert reached the outermost tab widget.
    bool OuterTabMarked() const { return mp_outer->tabBar()->tabTextColor(1) == QColor(Qt::blue); }
};

// Gives a kind of event exactly one sound file. The old link is cut first, or the kind would end
// up with two files. An empty i_file stops after that and leaves the kind without a sound of its
// own.
void SetSound(const QString& i_kind, const QString& i_file)
{
    const ItemPtr l_kind = d["event_sound"]->GetItem(Value(i_kind));
    l_kind.Disconnect("event_sound_file");
    if (!i_file.isEmpty())
        l_kind += d["event_sound_file"]->GetItem(Value(i_file));
}

size_t RecordCount(const char* ip_type)
{
    return d[ip_type]->ItemCount();
}

// A short silent mono 8-bit WAV file.
bool WriteSilentWave(const QString& i_path)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::WriteOnly))
        return false;
    // 800 samples at 8000 per second last a tenth of a second.
    const quint32 l_samples = 800;
    QDataStream l_out(&l_file);
    l_out.setByteOrder(QDataStream::LittleEndian);
    l_out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes of "WAVE", 24 of format chunk, 8 of
    // data header and 800 samples make 836, in a file of 844 bytes.
    l_out << quint32(36 + l_samples);
    l_out.writeRawData("WAVEfmt ", 8);
    // In order: format chunk length 16, PCM, one channel, 8000 samples per second, 8000 bytes per
    // second, 1 byte per frame, 8 bits per sample. The explicit integer types matter, as
    // QDataStream writes as many bytes as the type has.
    l_out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(8000) << quint16(1) << quint16(8);
    l_out.writeRawData("data", 4);
    l_out << l_samples;
    // 8-bit WAV samples are unsigned, so silence is the midpoint 128 and not 0.
    for (quint32 l_index = 0; l_index < l_samples; ++l_index)
        l_out << quint8(128);
    return l_out.status() == QDataStream::Ok;
}

}

class TestEventToolBar final : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests. The store's setting types must exist before the first bar is
    // made, and this bar is gone again when the function returns.
    void initTestCase()
    {
        Settings::DeclareTypes(d);
        // The bar declares its types; later bars find them in place.
        EventToolBar l_declaring;
        QCOMPARE(eventToolBar, &l_declaring);
    }

    // Runs before every test and every data row. It undoes what earlier ones left in the store,
    // such as a default sound or a path into a deleted temporary folder.
    void init()
    {
        Settings::Write(SettingKey::ShowEventButtons, "yes");
        SetSound("default", "");
        SetSound("private_chat", "/sounds/chat.wav");
    }

    // Runs after the test function has returned, when its local fixture and widgets are already
    // destroyed.
    void cleanup()
    {
        // Every bar and target of a test is gone: no record may outlive them.
        QCOMPARE(RecordCount("event_toolbar_action"), size_t(0));
        QCOMPARE(RecordCount("event_toolbar_widget"), size_t(0));
    }

    // The rows follow three rules. The icon blinks when the main window is inactive. Popup and
    // sound come unless the window is active and the widget visible. A button needs a hidden
    // widget and the setting at "yes", so an unset value counts as off.
    void AddEventAlertsByAttention_data()
    {
        // clang-format off
        QTest::addColumn<bool>("mainWindowActive");
        QTest::addColumn<bool>("widgetVisible");
        QTest::addColumn<QString>("showButtons");
        QTest::addColumn<bool>("blinks");
        QTest::addColumn<bool>("popsUpAndPlays");
        QTest::addColumn<bool>("addsButton");

        QTest::newRow("active, visible") << true << true << "yes" << false << false << false;
        QTest::newRow("active, hidden") << true << false << "yes" << false << true << true;
        QTest::newRow("inactive, visible") << false << true << "yes" << true << true << false;
        QTest::newRow("inactive, hidden") << false << false << "yes" << true << true << true;
        QTest::newRow("active, hidden, buttons off") << true << false << "no" << false << true << false;
        QTest::newRow("inactive, hidden, buttons unset") << false << false << "" << true << true << false;
        // clang-format on
    }

    void AddEventAlertsByAttention()
    {
        QFETCH(bool, mainWindowActive);
        QFETCH(bool, widgetVisible);
        QFETCH(QString, showButtons);
        QFETCH(bool, blinks);
        QFETCH(bool, popsUpAndPlays);
        QFETCH(bool, addsButton);

        // An empty string in the table means the setting is absent, which is a different case from
        // a stored "no".
        if (showButtons.isEmpty())
            Settings::Clear(SettingKey::ShowEventButtons);
        else
            Settings::Write(SettingKey::ShowEventButtons, showButtons);
        AlertFixture l_fixture;
        l_fixture.m_desktop.m_mainWindowActive = mainWindowActive;
        l_fixture.m_desktop.m_widgetVisible = widgetVisible;

        l_fixture.Alert();

        // The mark is expected in every row, even when the fake reports the widget as visible.
        QVERIFY(l_fixture.OuterTabMarked());
        QCOMPARE(l_fixture.mp_bar->IsBlinking(), blinks);
        QCOMPARE(l_fixture.m_desktop.m_popups, popsUpAndPlays ? QStringList{"popup"} : QStringList());
        QCOMPARE(l_fixture.m_desktop.m_sounds, popsUpAndPlays ? QStringList{"/sounds/chat.wav"} : QStringList());
        QCOMPARE(l_fixture.mp_bar->EventActions().size(), addsButton ? 1 : 0);
        // isHidden() tells the bar's own state. isVisible() would be false in every row, since the
        // window is never shown here.
        QCOMPARE(l_fixture.mp_bar->isHidden(), !addsButton);
        if (addsButton) {
            QAction* lp_button = l_fixture.mp_bar->EventActions().first();
            QCOMPARE(lp_button->text(), QString("event"));
        }
    }

    // A kind with its own file plays that, and one without plays the file of "default". An empty
    // kind plays nothing, even though a default file is set.
    void SoundOfKind_data()
    {
        // clang-format off
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("kindFile");
        QTest::addColumn<QString>("defaultFile");
        QTest::addColumn<QStringList>("played");

        QTest::newRow("own file") << "room_chat" << "/s/room.wav" << "/s/default.wav" << QStringList{"/s/room.wav"};
        QTest::newRow("falls back to default") << "room_chat" << "" << "/s/default.wav"
                                                << QStringList{"/s/default.wav"};
        QTest::newRow("no file anywhere") << "room_chat" << "" << "" << QStringList();
        QTest::newRow("empty kind") << "" << "" << "/s/default.wav" << QStringList();
        // clang-format on
    }

    void SoundOfKind()
    {
        QFETCH(QString, kind);
        QFETCH(QString, kindFile);
        QFETCH(QString, defaultFile);
        QFETCH(QStringList, played);

        SetSound("default", defaultFile);
        // SetSound would itself create the item of the empty name and spoil the last check of this
        // test.
        if (!kind.isEmpty())
            SetSound(kind, kindFile);
        AlertFixture l_fixture;

        l_fixture.Alert(":/icons/a", kind);

        QCOMPARE(l_fixture.m_desktop.m_sounds, played);
        // An empty kind is no kind: it must not make an item of the empty name.
        QVERIFY(d["event_sound"]->HasItem(Value("")).IsNull());
    }

    // Both alerts are for the same target. Without permission for several, the second adds no
    // button, so one remains instead of two.
    void AllowSeveral_data()
    {
        // clang-format off
        QTest::addColumn<bool>("allowSeveral");
        QTest::addColumn<int>("buttons");
        QTest::newRow("one per widget") << false << 1;
        QTest::newRow("several") << true << 2;
        // clang-format on
    }

    void AllowSeveral()
    {
        QFETCH(bool, allowSeveral);
        QFETCH(int, buttons);
        AlertFixture l_fixture;

        l_fixture.Alert(":/icons/a", "private_chat", allowSeveral);
        l_fixture.Alert(":/icons/a", "private_chat", allowSeveral);

        QCOMPARE(l_fixture.mp_bar->EventActions().size(), buttons);
        // Popup and sound come with each alert, whether or not it added a button.
        QCOMPARE(l_fixture.m_desktop.m_popups.size(), 2);
        QCOMPARE(l_fixture.m_desktop.m_sounds.size(), 2);
    }

    // One round shows each different icon once, sorted by path, and then the normal icon. Alerts
    // for ":/b" and ":/a" therefore give a, b, normal, and two alerts with ":/a" give just a,
    // normal. Each row lists six ticks, enough to see the round start again.
    void BlinkCyclesIconsInTextOrder_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("alerts");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("B then A") << QStringList{":/b", ":/a"}
                                  << QStringList{":/a", ":/b", "normal", ":/a", ":/b", "normal"};
        QTest::newRow("same icon twice") << QStringList{":/a", ":/a"}
                                         << QStringList{":/a", "normal", ":/a", "normal", ":/a", "normal"};
        // clang-format on
    }

    void BlinkCyclesIconsInTextOrder()
    {
        QFETCH(QStringList, alerts);
        QFETCH(QStringList, shown);
        AlertFixture l_fixture;
        for (const QString& l_icon : qAsConst(alerts))
            l_fixture.Alert(l_icon, "", true);
        // Drops what the alerts themselves may have shown, so that the list holds the output of
        // the ticks alone.
        l_fixture.m_desktop.m_icons.clear();

        // The timer's slot is called directly, so the test neither waits nor depends on the blink
        // interval.
        for (int l_tick = 0; l_tick < shown.size(); ++l_tick)
            l_fixture.mp_bar->OnIconAlertTimeout();

        QCOMPARE(l_fixture.m_desktop.m_icons, shown);
    }

    void FocusChangeEndsBlinkingButKeepsButtons()
    {
        AlertFixture l_fixture;
        l_fixture.Alert();
        QVERIFY(l_fixture.mp_bar->IsBlinking());
        l_fixture.m_desktop.m_icons.clear();

        // Passes the target as the widget that gains focus. This stands for the user coming back
        // to the application.
        l_fixture.mp_bar->OnApplicationFocusChanged(nullptr, l_fixture.mp_target);

        QVERIFY(!l_fixture.mp_bar->IsBlinking());
        QCOMPARE(l_fixture.m_desktop.m_icons, QStringList{"normal"});
        // A late tick after blinking has ended must change nothing, so the list still holds the
        // single reset.
        l_fixture.mp_bar->OnIconAlertTimeout();
        QCOMPARE(l_fixture.m_desktop.m_icons, QStringList{"normal"});
        QCOMPARE(l_fixture.mp_bar->EventActions().size(), 1);
    }

    // Uses a window that is really shown, because a mouse click needs a laid out button and
    // isVisible() needs visible parents.
    void ClickingTheOnlyButtonLeadsToTheWidget()
    {
        AlertFixture l_fixture;
        l_fixture.m_desktop.m_mainWindowActive = true;
        l_fixture.m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_fixture.m_window));
        l_fixture.Alert();
        // The alert alone must not switch pages. Only the click may do that.
        QCOMPARE(l_fixture.mp_outer->currentIndex(), 0);
        QAction* lp_button = l_fixture.mp_bar->EventActions().value(0);
        QVERIFY(lp_button);
        // A QPointer turns null when its widget is deleted, which the last check waits for.
        QPointer<QWidget> lp_toolButton = l_fixture.mp_bar->widgetForAction(lp_button);
        QVERIFY(lp_toolButton);

        QTest::mouseClick(lp_toolButton, Qt::LeftButton);

        QVERIFY(l_fixture.mp_bar->isHidden());
        QVERIFY(l_fixture.mp_bar->EventActions().isEmpty());
        QCOMPARE(l_fixture.mp_outer->currentIndex(), 1);
        QCOMPARE(l_fixture.mp_inner->currentIndex(), 1);
        // True only if both tab widgets have switched, as either filler page would still hide the
        // target.
        QVERIFY(l_fixture.mp_target->isVisible());
        // The records must be gone at once, while the tool button itself may live until its click
        // has been handled.
        QCOMPARE(RecordCount("event_toolbar_action"), size_t(0));
        QCOMPARE(RecordCount("event_toolbar_widget"), size_t(0));
        // The clicked button and its action go once the click is over.
        QTRY_VERIFY_WITH_TIMEOUT(lp_toolButton.isNull(), TestSupport::kSlowMachineWaitMs);
    }

    void ClickKeepsTheOtherWidgetsButtons()
    {
        AlertFixture l_fixture;
        // Has no parent and is declared after the fixture, so it is destroyed while the bar still
        // exists.
        QLineEdit l_other;
        l_fixture.Alert();
        l_fixture.mp_bar->AddEvent("other", ":/icons/b", &l_other, "", "", false);
        QCOMPARE(l_fixture.mp_bar->EventActions().size(), 2);

        // trigger() fires the action without a mouse, so the window need not be shown.
        l_fixture.mp_bar->EventActions().first()->trigger();

        QCOMPARE(l_fixture.mp_bar->EventActions().size(), 1);
        QCOMPARE(l_fixture.mp_bar->EventActions().first()->text(), QString("other"));
        QVERIFY(!l_fixture.mp_bar->isHidden());
        l_fixture.mp_bar->RemoveEvents(&l_other);
    }

    void RemoveEventsTakesOnlyThatWidgetsButtons()
    {
        AlertFixture l_fixture;
        QLineEdit l_other;
        l_fixture.Alert(":/icons/a", "", true);
        l_fixture.Alert(":/icons/a", "", true);
        l_fixture.mp_bar->AddEvent("other", ":/icons/b", &l_other, "", "", false);

        l_fixture.mp_bar->RemoveEvents(l_fixture.mp_target);

        QCOMPARE(l_fixture.mp_bar->EventActions().size(), 1);
        // Two of the three records went with the target's buttons, so the store and the bar agree
        // on one.
        QCOMPARE(RecordCount("event_toolbar_action"), size_t(1));
        l_fixture.mp_bar->RemoveEvents(&l_other);
        QVERIFY(l_fixture.mp_bar->isHidden());
        // EventActions() leaves the placeholder out, while actions() counts it.
        QVERIFY(l_fixture.mp_bar->EventActions().isEmpty());
        // The placeholder is back.
        QCOMPARE(l_fixture.mp_bar->actions().size(), 1);
        // A widget without buttons is no error.
        l_fixture.mp_bar->RemoveEvents(&l_other);
    }

    void DestroyedWidgetTakesItsButtons()
    {
        AlertFixture l_fixture;
        l_fixture.Alert(":/icons/a", "", true);
        l_fixture.Alert(":/icons/a", "", true);

        // Deleted without RemoveEvents(), so the bar has to notice the end of the widget by
        // itself.
        delete l_fixture.mp_target;
        l_fixture.mp_target = nullptr;

        QVERIFY(l_fixture.mp_bar->EventActions().isEmpty());
        QVERIFY(l_fixture.mp_bar->isHidden());
    }

    // No SetEnvironment() here, so the bar works with the environment it has by default. The
    // checks cover just the buttons, as the effects on a real desktop can't be read back.
    void RealDesktopNeitherFailsNorHangs()
    {
        QTemporaryDir l_folder;
        QVERIFY(l_folder.isValid());
        const QString l_wave = l_folder.filePath("ding.wav");
        QVERIFY(WriteSilentWave(l_wave));
        SetSound("private_chat", l_wave);
        SetSound("default", l_folder.filePath("missing.wav"));
        QWidget l_window;
        EventToolBar* lp_bar = new EventToolBar(&l_window);
        QLineEdit* lp_target = new QLineEdit(&l_window);

        lp_bar->AddEvent("event", ":/icons/a", lp_target, "popup", "private_chat", false);
        // "room_chat" has no file of its own at this point, so it falls back to the default, which
        // names a file that doesn't exist.
        lp_bar->AddEvent("event", ":/icons/a", lp_target, "popup", "room_chat", true);
        // Lets the event loop run, so that work queued by the popup and the sound gets its turn.
        QTest::qWait(50);

        QCOMPARE(lp_bar->EventActions().size(), 2);
        lp_bar->OnIconAlertTimeout();
        lp_bar->OnIconAlertTimeout();
        lp_bar->RemoveEvents(lp_target);
    }

    void SoundsAreSavedButButtonsAreNot()
    {
        QTemporaryDir l_folder;
        QVERIFY(l_folder.isValid());
        // Made before the fixture, so it exists for the whole life of the bar.
        DataSaver l_saver;
        AlertFixture l_fixture;
        SetSound("wishlist", "/sounds/wish.wav");
        l_fixture.Alert();
        // Makes sure there is a button that could have been saved. Otherwise its absence from the
        // file would prove nothing.
        QCOMPARE(l_fixture.mp_bar->EventActions().size(), 1);

        const QString l_path = l_folder.filePath("data");
        l_saver.Save(l_path);
        QFile l_file(l_path);
        QVERIFY(l_file.open(QIODevice::ReadOnly));
        const QByteArray l_bytes = l_file.readAll();

        QVERIFY(l_bytes.contains("event_sound_file"));
        QVERIFY(l_bytes.contains("wishlist"));
        QVERIFY(l_bytes.contains("/sounds/wish.wav"));
        // The common prefix covers both record types, event_toolbar_action and
        // event_toolbar_widget.
        QVERIFY(!l_bytes.contains("event_toolbar"));
        // The bar is a load listener that needs nothing from the load.
        l_saver.Load(l_folder.filePath("no such file"));
        // Loading from a path without a file must leave the present buttons alone.
        QCOMPARE(l_fixture.mp_bar->EventActions().size(), 1);
    }
};

QTEST_MAIN(TestEventToolBar)
#include "tst_EventToolBar.moc"
