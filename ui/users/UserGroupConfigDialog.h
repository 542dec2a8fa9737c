#pragma once

#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"

#include <QDialog>

class QListWidgetItem;

namespace Ui {
class UserGroupConfigDialog;
}

// Per group: accept uploads from its members, its download priority, or delete it; and new groups,
// so that the first one can be made here too. One at a time, userGroupConfigDialog while it exists.
class UserGroupConfigDialog final : public QDialog, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(UserGroupConfigDialog)

public:
    explicit UserGroupConfigDialog(QWidget* ip_parent);
    ~UserGroupConfigDialog() override;

    void OnUserGroupAdded(ItemPtr i_group);
    void OnUserGroupRemoved(ItemPtr i_group);

    Ui::UserGroupConfigDialog& Form() const { return *mp_ui; }

private slots:
    void OnCurrentGroupItemChanged(QListWidgetItem* ip_current, QListWidgetItem* ip_previous);
    void OnPrioritySpinValueChanged(int i_value);
    void OnAcceptUploadsCheckboxToggled(bool i_on);
    void OnDeleteClicked();
    void OnNewGroupButtonClicked();

private:
    ItemPtr CurrentGroup() const;
    void EnableControls(bool i_enabled);

    Ui::UserGroupConfigDialog* mp_ui = nullptr;
};

extern UserGroupConfigDialog* userGroupConfigDialog;
