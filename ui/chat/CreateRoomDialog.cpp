#include "ui/chat/CreateRoomDialog.h"

#include "server/Server.h"
#include "ui_CreateRoomDialog.h"

CreateRoomDialog* createRoomDialog = nullptr;

CreateRoomDialog::CreateRoomDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(new Ui_CreateRoomDialog)
{
    mp_ui->setupUi(this);
    createRoomDialog = this;
}

CreateRoomDialog::~CreateRoomDialog()
{
    if (createRoomDialog == this)
        createRoomDialog = nullptr;
    delete mp_ui;
}

void CreateRoomDialog::OnButtonClicked()
{
    const QString l_name = mp_ui->roomNameEdit->text().trimmed();
    if (l_name.isEmpty())
        return;
    if (gp_server != nullptr)
        gp_server->EnterRoom(l_name, mp_ui->createPrivateCheckBox->isChecked());
    // Gone for good: the next "Create Room" builds an empty one. The button that
    // called us is still running, so the deletion waits for the event loop.
    createRoomDialog = nullptr;
    hide();
    deleteLater();
}
