#include "ui/users/UserNoteDialog.h"

#include "ui_UserNoteDialog.h"

#include "store/Store.h"

#include <QIcon>

void UserNoteDialog::Init()
{
    // Its value is the open window's address; a root, so the record lives exactly as long as the window.
    d.NewType("user_note_dialog", PrimacyRoot, false, true);
    d["user_note_dialog"]->RelateToType(d["user"], One, One);
}

UserNoteDialog* UserNoteDialog::GetDialog(QString i_user)
{
    const ItemPtr l_user = d["user"]->GetItem(Value(i_user));
    const ItemPtr l_record = l_user["user_note_dialog"];
    if (l_record.IsNotNull()) {
        UserNoteDialog* lp_dialog = l_record.AsPtr<UserNoteDialog>();
        lp_dialog->activateWindow();
        return lp_dialog;
    }
    UserNoteDialog* lp_dialog = new UserNoteDialog(i_user, nullptr);
    l_user += d["user_note_dialog"]->GetItem(Value(lp_dialog));
    return lp_dialog;
}

UserNoteDialog::UserNoteDialog(QString i_user, QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(new Ui::UserNoteDialog)
    , m_user(i_user)
{
    mp_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    const ItemPtr l_note = d["user"]->GetItem(Value(i_user))["user_note"];
    // A note is plain text: one that looks like markup is shown, and saved, as it was typed.
    if (l_note.IsNotNull())
        mp_ui->noteEdit->setPlainText(l_note.AsString());
    setWindowIcon(QIcon(QStringLiteral(":/icons/note_icon")));
    setWindowTitle(i_user);
}

UserNoteDialog::~UserNoteDialog()
{
    const ItemPtr l_record = d["user_note_dialog"]->HasItem(Value(this));
    if (l_record.IsNotNull())
        l_record.Remove();
    delete mp_ui;
}

void UserNoteDialog::OnSaveNote()
{
    const QString l_text = mp_ui->noteEdit->toPlainText().trimmed();
    const ItemPtr l_user = d["user"]->GetItem(Value(m_user));
    if (l_text.isEmpty())
        l_user.Disconnect("user_note");
    else
        l_user += d["user_note"]->GetItem(Value(l_text));
    accept();
}

void UserNoteDialog::OnClearNote()
{
    mp_ui->noteEdit->clear();
}
