#include "ui/users/UserNoteDialog.h"

#include "store/Store.h"

void UserNoteDialog::Init()
{
    // Its value is the open window's address; a root, so the record lives exactly as long as the window.
    d.NewType("user_note_dialog", PrimacyRoot, false, true);
    d["user_note_dialog"]->RelateToType(d["user"], One, One);
}
