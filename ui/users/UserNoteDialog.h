#pragma once

#include <QDialog>

// The editor of the note kept on one user; at most one is open per user, and the store records which.
class UserNoteDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(UserNoteDialog)

public:
    // Declares user_note_dialog, the record of an open note window, related one to one to user.
    // Called once at start-up, after the server schema exists.
    static void Init();
};
