#pragma once

#include "store/graph/ItemPtr.h"

#include <QDialog>

#include <memory>

class Ui_AddSharedFolderDialog;

// Shares a new folder, or edits who may see a shared one: everyone, every user of the user list, or
// the users of chosen user-list groups. Deletes itself when closed.
class AddSharedFolderDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(AddSharedFolderDialog)

public:
    // A null root adds a folder chosen in the dialog; a shared_folder item edits that root.
    AddSharedFolderDialog(ItemPtr i_root, QWidget* ip_parent);
    ~AddSharedFolderDialog() override;

    Ui_AddSharedFolderDialog* Form() const { return mp_ui.get(); }

public slots:
    void OnSelectFolderClicked();
    void accept() override;
    void OnAccessibleToEveryoneCheckStateChanged(int i_checkState);
    void OnAccessibleToUserListCheckStateChanged(int i_checkState);

private:
    std::unique_ptr<Ui_AddSharedFolderDialog> mp_ui;
    // The edited root is found again by its path when the dialog is accepted: the root may have been
    // unshared while the dialog was open, and a handle to it would then dangle.
    bool m_editing = false;
    QString m_rootPath;
};
