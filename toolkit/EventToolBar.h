#pragma once

#include "store/save/DataLoadedEventHandler.h"

#include <QString>
#include <QTimer>
#include <QToolBar>

#include <memory>
#include <set>

class AlertEnvironment;
class QAction;

// Alerts the user to events in parts of the interface he is not looking at: marked tabs, a
// blinking application icon, a tray balloon, the kind's sound and an event button that leads back
// to the widget. Hidden while it holds no event button. Declares the saved sound of each alert kind.
class EventToolBar final : public QToolBar, public DataLoadedEventHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(EventToolBar)

public:
    // The sound kinds the callers pass; "default" is the sound of a kind that has none.
    static constexpr char DefaultSound[] = "default";

    explicit EventToolBar(QWidget* ip_parent = nullptr);
    ~EventToolBar() override;

    // Replaces the desktop (tests); the bar owns it.
    void SetEnvironment(std::unique_ptr<AlertEnvironment> ip_environment);

    // i_icon is a resource path; an empty popup text shows no balloon, an empty sound kind plays
    // nothing; without i_allowSeveral the widget keeps at most one button.
    void AddEvent(const QString& i_text, const QString& i_icon, QWidget* ip_widget, const QString& i_popupText,
                  const QString& i_soundKind, bool i_allowSeveral);
    // Removes every event button that leads to the widget.
    void RemoveEvents(QWidget* ip_widget);

    bool IsBlinking() const { return m_blinkTimer.isActive(); }
    // The event buttons, placeholder left out.
    QList<QAction*> EventActions() const;

    // The bar reads its state when it needs it; nothing to do at load.
    void DataLoaded() override {}
    void NoData() override {}

    // The file the kind plays: its own, else the default one; empty when none.
    static QString SoundFileFor(const QString& i_soundKind);

public slots:
    void OnActionTriggered();
    void OnWidgetDestroyed(QObject* ip_object);
    void OnIconAlertTimeout();
    void OnApplicationFocusChanged(QWidget* ip_old, QWidget* ip_now);

private:
    static void DeclareTypes();
    void RemoveEventsOf(const QObject* ip_widget);
    void RestorePlaceholderWhenEmpty();
    void RemoveAction(QAction* ip_action);

    bool m_placeholder = false;
    std::set<QString> m_alertIcons;
    qint32 m_blinkPosition = 0;
    QTimer m_blinkTimer;
    std::unique_ptr<AlertEnvironment> mp_environment;
};

extern EventToolBar* eventToolBar;
