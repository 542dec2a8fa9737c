#pragma once

#include "toolkit/AlertEnvironment.h"

#include <QtGlobal>

#include <memory>

class QSoundEffect;

// The real desktop: the main window is the window that holds the event tool bar; icons and tray
// balloons go through the shell's hooks; sounds through one lazily made QSoundEffect, so that a
// run that never plays a sound never opens the audio system.
class DesktopAlertEnvironment final : public AlertEnvironment
{
    Q_DISABLE_COPY(DesktopAlertEnvironment)

public:
    explicit DesktopAlertEnvironment(const QWidget* ip_mainWindowPart);
    ~DesktopAlertEnvironment() override;

    bool IsMainWindowActive() const override;
    bool IsWidgetVisible(const QWidget* ip_widget) const override;
    void SetApplicationIcon(const QString& i_resourcePath) override;
    void ResetApplicationIcon() override;
    void PopupAlert(const QString& i_text) override;
    void PlaySound(const QString& i_file) override;

private:
    const QWidget* mp_mainWindowPart;
    std::unique_ptr<QSoundEffect> mp_sound;
};
