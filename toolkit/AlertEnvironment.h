#pragma once

#include <QString>

class QWidget;

// What the event tool bar asks of the desktop and tells it: whether the user is looking, the
// application icon, tray balloons and sounds. Tests give a double.
class AlertEnvironment
{
public:
    virtual ~AlertEnvironment() = default;

    virtual bool IsMainWindowActive() const = 0;
    virtual bool IsWidgetVisible(const QWidget* ip_widget) const = 0;
    virtual void SetApplicationIcon(const QString& i_resourcePath) = 0;
    virtual void ResetApplicationIcon() = 0;
    virtual void PopupAlert(const QString& i_text) = 0;
    // Fire and forget: a file that cannot be played is silent.
    virtual void PlaySound(const QString& i_file) = 0;
};
