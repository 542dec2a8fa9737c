#pragma once

#include <QString>

#include <functional>

class QMenu;

// What the chat views ask of the users interface, which is built on top of
// them: the user context menu and the note dialog. The users interface installs
// the callbacks; while one is missing its gesture does nothing.
struct ChatUserHooks
{
    void FillUserMenu(QMenu* ip_menu, const QString& i_user) const
    {
        if (m_fillUserMenu)
            m_fillUserMenu(ip_menu, i_user);
    }
    void ShowUserNote(const QString& i_user) const
    {
        if (m_showUserNote)
            m_showUserNote(i_user);
    }

    // UserMenuOptions filling the menu for the user.
    std::function<void(QMenu*, const QString&)> m_fillUserMenu;
    // Shows UserNoteDialog::GetDialog(user).
    std::function<void(const QString&)> m_showUserNote;
};

extern ChatUserHooks chatUserHooks;
