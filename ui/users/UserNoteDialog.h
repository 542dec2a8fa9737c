#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class UserNoteDialog;
}

// The editor of the note kept on one user; at most one is open per user, and the store records which.
class UserNoteDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(UserNoteDialog)

public:
    // Declares user_note_dialog, the record of an open note window, related one to one to user.
    // Called once at start-up, after the server schema exists.
    static void Init();
    // The user's open note window, or a new one; the caller shows it.
    static UserNoteDialog* GetDialog(QString i_user);

    UserNoteDialog(QString i_user, QWidget* ip_parent);
    ~UserNoteDialog() override;

    Ui::UserNoteDialog& Form() const { return *mp_ui; }

public slots:
    void OnSaveNote();
    void OnClearNote();

private:
    Ui::UserNoteDialog* mp_ui = nullptr;
    QString m_user;
};
