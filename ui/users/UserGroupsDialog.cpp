/*
 * Lists the groups as checkable rows for one user and keeps the ticks in step with the store. A
 * tick connects the group to the user's "in_user_list" record and clearing it disconnects the two,
 * at once. Rows are filled from the store in the constructor and then follow its added and removed
 * events, and a row's text is the key that leads back to its group.
 */
#include "ui/users/UserGroupsDialog.h"

#include "ui_UserGroupsDialog.h"

#include "store/Store.h"

#include <QListWidgetItem>

UserGroupsDialog::UserGroupsDialog(QString i_user, QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(new Ui::UserGroupsDialog)
{
    mp_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    Type* lp_groups = d["user_list_group"];
    lp_groups->ItemAddedEvent().AddHandler(
        new EventHandler<UserGroupsDialog, ItemPtr>(this, &UserGroupsDialog::OnUserGroupAdded));
    // A deleted group's row goes, so that a tick on it cannot bring the group back.
    lp_groups->ItemRemovedEvent().AddHandler(
        new EventHandler<UserGroupsDialog, ItemPtr>(this, &UserGroupsDialog::OnUserGroupRemoved));
    m_user = i_user;
    setWindowTitle(QStringLiteral("User Groups for [") + i_user + QStringLiteral("]"));
    const ItemPtr l_record = d["user"]->GetItem(Value(i_user))["in_user_list"];
    // A user without a record gets every row unticked.
    for (ItemPtr l_group : g("user_list_group"))
        AddRow(l_group.AsString(), l_record.IsNotNull() && l_record.IsConnected(l_group));
    connect(mp_ui->groupListWidget, &QListWidget::itemChanged, this, &UserGroupsDialog::OnGroupItemChanged);
}

UserGroupsDialog::~UserGroupsDialog()
{
    delete mp_ui;
}

void UserGroupsDialog::AddRow(const QString& i_group, bool i_ticked)
{
    // The row is completed before it joins the list. An item that belongs to no list emits no
    // itemChanged, so adding a row never reaches OnGroupItemChanged with a half-set state.
    QListWidgetItem* lp_row = new QListWidgetItem;
    // The text must not be edited in place, since it is the key used to find the group.
    lp_row->setFlags((lp_row->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
    lp_row->setText(i_group);
    lp_row->setCheckState(i_ticked ? Qt::Checked : Qt::Unchecked);
    mp_ui->groupListWidget->addItem(lp_row);
}

// itemChanged comes for any change of a row, not just a tick, so the state is compared with the
// store below and written only when they differ. A ticked row whose group is already connected
// changes nothing.
void UserGroupsDialog::OnGroupItemChanged(QListWidgetItem* ip_row)
{
    const Qt::CheckState l_state = ip_row->checkState();
    if (l_state == Qt::PartiallyChecked)
        return;
    const QString l_name = ip_row->text();
    if (l_name.isEmpty())
        return;
    // A user who left the list meanwhile has no record; the tick then changes nothing.
    const ItemPtr l_record = d["user"]->GetItem(Value(m_user))["in_user_list"];
    // HasItem does not make a missing group, whereas GetItem would bring a deleted one back.
    const ItemPtr l_group = d["user_list_group"]->HasItem(Value(l_name));
    if (l_record.IsNull() || l_group.IsNull())
        return;
    if (l_state == Qt::Checked && !l_record.IsConnected(l_group))
        l_record += l_group;
    else if (l_state == Qt::Unchecked && l_record.IsConnected(l_group))
        l_record -= l_group;
}

void UserGroupsDialog::OnNewGroupButtonClicked()
{
    const QString l_name = mp_ui->newGroupEdit->text().trimmed();
    mp_ui->newGroupEdit->clear();
    if (l_name.isEmpty())
        return;
    // The row comes through OnUserGroupAdded and starts unticked: making a group here does not put
    // the user in it.
    d["user_list_group"]->GetItem(Value(l_name));
}

void UserGroupsDialog::OnUserGroupAdded(ItemPtr i_group)
{
    AddRow(i_group.AsString(), false);
}

void UserGroupsDialog::OnUserGroupRemoved(ItemPtr i_group)
{
    const QString l_name = i_group.AsString();
    // Runs from the last row up, because takeItem moves the later rows down by one index. When row
    // 1 of 3 goes, the old row 2 becomes row 1, and it has already been checked. takeItem also
    // hands the row over to the caller, hence the delete.
    for (int l_row = mp_ui->groupListWidget->count() - 1; l_row >= 0; --l_row) {
        if (mp_ui->groupListWidget->item(l_row)->text() == l_name)
            delete mp_ui->groupListWidget->takeItem(l_row);
    }
}
