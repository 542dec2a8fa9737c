#pragma once

#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"

#include <QDialog>
#include <QString>

class QListWidgetItem;

namespace Ui {
class UserGroupsDialog;
}

// Ticks the groups of one listed user; every tick changes the store at once. Follows groups made and
// deleted elsewhere while it is open.
class UserGroupsDialog final : public QDialog, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(UserGroupsDialog)

public:
    UserGroupsDialog(QString i_user, QWidget* ip_parent);
    ~UserGroupsDialog() override;

    void OnUserGroupAdded(ItemPtr i_group);
    void OnUserGroupRemoved(ItemPtr i_group);

    Ui::UserGroupsDialog& Form() const { return *mp_ui; }

public slots:
    void OnNewGroupButtonClicked();
    void OnGroupItemChanged(QListWidgetItem* ip_row);

private:
    void AddRow(const QString& i_group, bool i_ticked);

    Ui::UserGroupsDialog* mp_ui = nullptr;
    QString m_user;
};
