/*
 * Turns a reported event into alerts: a blinking application icon, a popup, a sound, and a button
 * on the bar that leads to the widget concerned. AddEvent picks among them by whether the main
 * window is active, whether the widget is visible and what the settings allow; the environment
 * object carries out those that reach the desktop. The store links buttons to widgets, both
 * recorded by address, so a click finds its widget and a destroyed widget finds its buttons. While
 * no event is left, the bar is hidden and holds one blank placeholder action.
 */
#include "toolkit/EventToolBar.h"

#include "store/save/DataSaver.h"
#include "store/graph/ItemSet.h"
#include "store/base/RunState.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "toolkit/DesktopAlertEnvironment.h"
#include "toolkit/ObjectAddress.h"
#include "toolkit/TabWidget.h"
#include "toolkit/WidgetFocus.h"

#include <QAction>
#include <QApplication>
#include <QIcon>

EventToolBar* eventToolBar = nullptr;

namespace {

// Buttons and widgets are recorded by address, which means nothing in another run, so only the two
// sound types are given to the data saver.
constexpr char s_actionType[] = "event_toolbar_action";
constexpr char s_widgetType[] = "event_toolbar_widget";
constexpr char s_soundType[] = "event_sound";
constexpr char s_soundFileType[] = "event_sound_file";

constexpr int s_blinkIntervalMs = 1000;

// Takes a QObject because a widget reporting its destruction is no longer a QWidget; only its
// address is needed.
ItemPtr FindWidgetRecord(const QObject* ip_widget)
{
    return d[s_widgetType]->HasItem(ObjectAddress(ip_widget));
}

// Drops a button's record, and its widget's once no other button leads there.
void RemoveActionRecord(ItemPtr i_record)
{
    if (i_record.IsNull())
        return;
    // Read first, since the link goes with the button's record. With two buttons for one widget,
    // removing the first leaves the widget's record connected to the second; removing the second
    // drops both.
    const ItemPtr l_widgetRecord = i_record[s_widgetType];
    i_record.Remove();
    if (l_widgetRecord.IsNotNull() && !l_widgetRecord.IsConnected(s_actionType))
        l_widgetRecord.Remove();
}

}

EventToolBar::EventToolBar(QWidget* ip_parent)
    : QToolBar(ip_parent)
    , mp_environment(std::make_unique<DesktopAlertEnvironment>(this))
{
    eventToolBar = this;
    setMovable(false);
    DeclareTypes();
    setIconSize(QSize(16, 16));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    RestorePlaceholderWhenEmpty();
    connect(&m_blinkTimer, &QTimer::timeout, this, &EventToolBar::OnIconAlertTimeout);
    connect(qApp, &QApplication::focusChanged, this, &EventToolBar::OnApplicationFocusChanged);
    // The bar is made after the data saver at start-up; a bar without one (tools, tests) saves nothing.
    if (dataSaver) {
        dataSaver->AddDataLoadedEventHandler(this);
        dataSaver->AddSavedType(s_soundType);
        dataSaver->AddSavedType(s_soundFileType);
    }
}

EventToolBar::~EventToolBar()
{
    if (eventToolBar == this)
        eventToolBar = nullptr;
    // A button's record lives as long as the button: widgets that outlive the bar are no longer
    // watched, so their records would never go.
    for (QAction* lp_action : actions())
        RemoveActionRecord(d[s_actionType]->HasItem(Value(lp_action)));
}

void EventToolBar::DeclareTypes()
{
    // Declared once per store; a second bar (tests) finds them in place.
    if (!d.HasType(s_actionType)) {
        Type* lp_action = d.NewType(s_actionType, PrimacyRoot, false, true);
        Type* lp_widget = d.NewType(s_widgetType, PrimacyRoot, false, true);
        lp_action->RelateToType(lp_widget, Many, One);
    }
    if (!d.HasType(s_soundType)) {
        Type* lp_sound = d.NewType(s_soundType, PrimacyRoot, false, true);
        Type* lp_file = d.NewType(s_soundFileType, PrimacyLeaf, false, true);
        lp_sound->RelateToType(lp_file, Many, One);
    }
}

void EventToolBar::SetEnvironment(std::unique_ptr<AlertEnvironment> ip_environment)
{
    // A null environment is ignored, so the alert code can use the current one without a check.
    if (ip_environment)
        mp_environment = std::move(ip_environment);
}

QString EventToolBar::SoundFileFor(const QString& i_soundKind)
{
    Type* lp_sound = d[s_soundType];
    const QString l_file = lp_sound->GetItem(Value(i_soundKind))[s_soundFileType].AsString();
    if (!l_file.isEmpty())
        return l_file;
    // A kind with no file of its own falls back to the default sound; the result is still empty
    // when that has none either.
    return lp_sound->GetItem(Value(DefaultSound))[s_soundFileType].AsString();
}

void EventToolBar::AddEvent(const QString& i_text, const QString& i_icon, QWidget* ip_widget,
                            const QString& i_popupText, const QString& i_soundKind, bool i_allowSeveral)
{
    TabWidget::MarkTabActivity(ip_widget);

    const bool l_mainWindowActive = mp_environment->IsMainWindowActive();
    if (!l_mainWindowActive) {
        // Tested before the insert: only the first icon starts the timer, so later ones join the
        // running cycle without delaying its next tick.
        if (m_alertIcons.empty()) {
            m_blinkPosition = 0;
            m_blinkTimer.start(s_blinkIntervalMs);
        }
        m_alertIcons.insert(i_icon);
    }

    const bool l_widgetVisible = mp_environment->IsWidgetVisible(ip_widget);
    // Both are needed to skip the rest: a visible widget in an inactive window still gets the
    // popup and sound, but no button.
    if (l_mainWindowActive && l_widgetVisible)
        return;

    if (!i_popupText.isEmpty())
        mp_environment->PopupAlert(i_popupText);

    if (!i_soundKind.isEmpty()) {
        const QString l_file = SoundFileFor(i_soundKind);
        if (!l_file.isEmpty())
            mp_environment->PlaySound(l_file);
    }

    if (l_widgetVisible || !ip_widget)
        return;

    const ItemPtr l_existing = FindWidgetRecord(ip_widget);
    // Limits only the buttons; the popup and sound have already gone out for a repeated event.
    if (!i_allowSeveral && l_existing.IsConnected(s_actionType))
        return;

    if (!Settings::IsYes(SettingKey::ShowEventButtons))
        return;

    // The placeholder must go before the new button is added, because clear() empties the whole
    // bar.
    if (m_placeholder) {
        clear();
        m_placeholder = false;
    }
    QAction* lp_action = addAction(QIcon(i_icon), i_text);
    connect(lp_action, &QAction::triggered, this, &EventToolBar::OnActionTriggered);
    d[s_actionType]->GetItem(Value(lp_action)) += d[s_widgetType]->GetItem(ObjectAddress(ip_widget));
    // Several buttons may lead to one widget; the unique connection keeps its destruction reported
    // once.
    connect(ip_widget, &QObject::destroyed, this, &EventToolBar::OnWidgetDestroyed, Qt::UniqueConnection);
    show();
}

QList<QAction*> EventToolBar::EventActions() const
{
    if (m_placeholder)
        return {};
    return actions();
}

void EventToolBar::RemoveAction(QAction* ip_action)
{
    removeAction(ip_action);
    // The click that ends here may still be inside the action's own signal.
    ip_action->deleteLater();
}

void EventToolBar::RestorePlaceholderWhenEmpty()
{
    // The placeholder counts as an action, so calling this again while it is in place changes
    // nothing.
    if (!actions().isEmpty())
        return;
    addAction(QString());
    m_placeholder = true;
    hide();
}

void EventToolBar::OnActionTriggered()
{
    if (g_showIsOver)
        return;
    QAction* lp_action = qobject_cast<QAction*>(sender());
    if (!lp_action)
        return;
    const ItemPtr l_record = d[s_actionType]->HasItem(Value(lp_action));
    if (l_record.IsNull())
        return;

    // The target is taken before RemoveActionRecord, which drops the widget's record too when this
    // was its last button.
    const ItemPtr l_widgetRecord = l_record[s_widgetType];
    QObject* lp_target = l_widgetRecord.AsPtr<QObject>();

    RemoveAction(lp_action);
    RestorePlaceholderWhenEmpty();

    RemoveActionRecord(l_record);

    // The record lives only while its widget does (see OnWidgetDestroyed), so the address is live.
    if (QWidget* lp_widget = qobject_cast<QWidget*>(lp_target))
        FocusWidget(lp_widget);
}

void EventToolBar::RemoveEvents(QWidget* ip_widget)
{
    RemoveEventsOf(ip_widget);
}

void EventToolBar::RemoveEventsOf(const QObject* ip_widget)
{
    const ItemPtr l_widgetRecord = FindWidgetRecord(ip_widget);
    if (l_widgetRecord.IsNull())
        return;

    const ItemSet l_records = l_widgetRecord.GetItems(s_actionType);
    // A copy of the list, so removing actions from the bar does not disturb the loops.
    const QList<QAction*> l_actions = actions();
    for (const ItemPtr l_record : l_records) {
        // Match by address against the bar's own actions rather than trusting the stored number.
        for (QAction* lp_action : l_actions) {
            if (Value(lp_action) == l_record.GetValue()) {
                RemoveAction(lp_action);
                break;
            }
        }
    }
    l_records.Remove();
    RestorePlaceholderWhenEmpty();
    l_widgetRecord.Remove();
}

void EventToolBar::OnWidgetDestroyed(QObject* ip_object)
{
    if (g_showIsOver)
        return;
    RemoveEventsOf(ip_object);
}

void EventToolBar::OnIconAlertTimeout()
{
    if (m_alertIcons.empty())
        return;
    const qint32 l_count = static_cast<qint32>(m_alertIcons.size());
    // Each tick shows one icon, then one tick shows the normal icon. With two icons, ticks 1 and 2
    // show them, tick 3 resets the icon and the position, and tick 4 starts over.
    if (m_blinkPosition < l_count) {
        auto l_icon = m_alertIcons.begin();
        std::advance(l_icon, m_blinkPosition);
        mp_environment->SetApplicationIcon(*l_icon);
        ++m_blinkPosition;
        return;
    }
    mp_environment->ResetApplicationIcon();
    m_blinkPosition = 0;
}

void EventToolBar::OnApplicationFocusChanged(QWidget* ip_old, QWidget* ip_now)
{
    if (g_showIsOver)
        return;
    // Any focus change ends the icon alert, whichever widgets are involved. Emptying the set also
    // lets the next event in an inactive window start the timer afresh.
    m_alertIcons.clear();
    m_blinkTimer.stop();
    mp_environment->ResetApplicationIcon();
}
