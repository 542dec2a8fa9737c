#pragma once

#include <QDialog>

class Ui_CreateRoomDialog;

// Asks the server to enter (and so create) a room by name, public or private.
// At most one exists; closing it only hides it.
class CreateRoomDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(CreateRoomDialog)

public:
    explicit CreateRoomDialog(QWidget* ip_parent);
    ~CreateRoomDialog() override;

    Ui_CreateRoomDialog* Ui() const { return mp_ui; }

public slots:
    void OnButtonClicked();

private:
    Ui_CreateRoomDialog* mp_ui = nullptr;
};

// The open dialog, null while there is none.
extern CreateRoomDialog* createRoomDialog;
