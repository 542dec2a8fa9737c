#pragma once

#include "toolkit/AlertEnvironment.h"

#include <QStringList>

namespace TestSupport {

// The event tool bar's desktop in the view tests: the window is never active, and every balloon
// (and, when asked, every sound) is written down in order. Header-only and for widget tests only:
// the test support library does not link the toolkit.
class RecordingAlerts final : public AlertEnvironment
{
public:
    explicit RecordingAlerts(QStringList* op_popups, QStringList* op_sounds = nullptr)
        : mp_popups(op_popups)
        , mp_sounds(op_sounds)
    {}
    bool IsMainWindowActive() const override { return false; }
    bool IsWidgetVisible(const QWidget*) const override { return false; }
    void SetApplicationIcon(const QString&) override {}
    void ResetApplicationIcon() override {}
    void PopupAlert(const QString& i_text) override { mp_popups->append(i_text); }
    void PlaySound(const QString& i_file) override
    {
        if (mp_sounds != nullptr)
            mp_sounds->append(i_file);
    }

private:
    QStringList* mp_popups;
    QStringList* mp_sounds;
};

}
