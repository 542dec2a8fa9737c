#pragma once

#include <QString>

#include <functional>

// What the toolkit asks of the main window and the views built on top of it. The toolkit cannot
// depend on them, so the main window installs these callbacks when it is built; an empty callback
// does nothing.
struct ShellHooks
{
    // The calls; each does nothing while its callback is not installed.
    void SetApplicationIcon(const QString& i_resourcePath) const
    {
        if (m_setApplicationIcon)
            m_setApplicationIcon(i_resourcePath);
    }
    void ResetApplicationIcon() const
    {
        if (m_resetApplicationIcon)
            m_resetApplicationIcon();
    }
    void PopupAlert(const QString& i_text) const
    {
        if (m_popupAlert)
            m_popupAlert(i_text);
    }
    void RecolorTransferEntries() const
    {
        if (m_recolorTransferEntries)
            m_recolorTransferEntries();
    }

    // MainWindow::SetApplicationIcon: window, task bar and tray icon from a resource path.
    std::function<void(const QString&)> m_setApplicationIcon;
    // MainWindow::ResetApplicationIcon: the icon of the connection state and own status.
    std::function<void()> m_resetApplicationIcon;
    // MainWindow::PopupAlert: a tray balloon, dropped when the desktop has no tray.
    std::function<void(const QString&)> m_popupAlert;
    // TransfersForm::RecolorEntries on the transfers view.
    std::function<void()> m_recolorTransferEntries;
};

extern ShellHooks shellHooks;
