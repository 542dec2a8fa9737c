#include "toolkit/DesktopAlertEnvironment.h"

#include "toolkit/ShellHooks.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>
#include <QWidget>

DesktopAlertEnvironment::DesktopAlertEnvironment(const QWidget* ip_mainWindowPart)
    : mp_mainWindowPart(ip_mainWindowPart)
{}

DesktopAlertEnvironment::~DesktopAlertEnvironment() = default;

bool DesktopAlertEnvironment::IsMainWindowActive() const
{
    return mp_mainWindowPart && mp_mainWindowPart->window()->isActiveWindow();
}

bool DesktopAlertEnvironment::IsWidgetVisible(const QWidget* ip_widget) const
{
    return ip_widget && ip_widget->isVisible();
}

void DesktopAlertEnvironment::SetApplicationIcon(const QString& i_resourcePath)
{
    shellHooks.SetApplicationIcon(i_resourcePath);
}

void DesktopAlertEnvironment::ResetApplicationIcon()
{
    shellHooks.ResetApplicationIcon();
}

void DesktopAlertEnvironment::PopupAlert(const QString& i_text)
{
    shellHooks.PopupAlert(i_text);
}

void DesktopAlertEnvironment::PlaySound(const QString& i_file)
{
    // A missing file would only make the audio back end complain; stay silent instead.
    if (!QFileInfo(i_file).isFile())
        return;
    if (!mp_sound)
        mp_sound = std::make_unique<QSoundEffect>();
    const QUrl l_source = QUrl::fromLocalFile(i_file);
    if (mp_sound->source() != l_source)
        mp_sound->setSource(l_source);
    // Loading is asynchronous; a sound asked for before it is loaded plays once it is.
    mp_sound->play();
}
