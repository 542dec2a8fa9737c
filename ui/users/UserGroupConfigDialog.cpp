/*
 * Edits the user groups kept in the store. The text of a row is the group's key: CurrentGroup
 * turns the selected row back into the store item, and the priority and upload controls write to
 * that item at once, without a confirming step. Rows are added and removed by the handlers of the
 * store's events, so a group made or deleted here takes the same path as one changed elsewhere.
 */
#include "ui/users/UserGroupConfigDialog.h"

#include "ui_UserGroupConfigDialog.h"

#include "store/Store.h"
#include "toolkit/UserPrompt.h"

#include <QListWidgetItem>

UserGroupConfigDialog* userGroupConfigDialog = nullptr;

UserGroupConfigDialog::UserGroupConfigDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(new Ui::UserGroupConfigDialog)
{
    userGroupConfigDialog = this;
    mp_ui->setupUi(this);
    // Closing deletes the dialog, and its destructor clears userGroupConfigDialog, so the pointer
    // does not outlive the window.
    setAttribute(Qt::WA_DeleteOnClose);
    Type* lp_groups = d["user_list_group"];
    lp_groups->ItemAddedEvent().AddHandler(
        new EventHandler<UserGroupConfigDialog, ItemPtr>(this, &UserGroupConfigDialog::OnUserGroupAdded));
    lp_groups->ItemRemovedEvent().AddHandler(
        new EventHandler<UserGroupConfigDialog, ItemPtr>(this, &UserGroupConfigDialog::OnUserGroupRemoved));
    // The events report later changes only, so groups that already exist are passed to the same
    // handler by hand.
    for (ItemPtr l_group : g("user_list_group"))
        OnUserGroupAdded(l_group);
    EnableControls(false);
}

UserGroupConfigDialog::~UserGroupConfigDialog()
{
    if (userGroupConfigDialog == this)
        userGroupConfigDialog = nullptr;
    delete mp_ui;
}

// The label and the controls are opposites: it shows exactly while no group can be edited.
void UserGroupConfigDialog::EnableControls(bool i_enabled)
{
    mp_ui->noGroupLabel->setVisible(!i_enabled);
    mp_ui->prioritySpinBox->setEnabled(i_enabled);
    mp_ui->acceptUploadsCheckBox->setEnabled(i_enabled);
    mp_ui->deleteButton->setEnabled(i_enabled);
}

// Null when no row is current; the slots check for that before they write.
ItemPtr UserGroupConfigDialog::CurrentGroup() const
{
    const QListWidgetItem* lp_row = mp_ui->groupList->currentItem();
    if (lp_row == nullptr)
        return ItemPtr();
    return d["user_list_group"]->GetItem(Value(lp_row->text()));
}

void UserGroupConfigDialog::OnCurrentGroupItemChanged(QListWidgetItem* ip_current, QListWidgetItem* ip_previous)
{
    Q_UNUSED(ip_previous);
    if (ip_current == nullptr) {
        EnableControls(false);
        mp_ui->groupBox->setTitle(QString());
        return;
    }
    EnableControls(true);
    mp_ui->groupBox->setTitle(ip_current->text());
    const ItemPtr l_group = d["user_list_group"]->GetItem(Value(ip_current->text()));
    // setValue and setChecked emit their change signals when the value differs, so the slots for
    // these controls may run from here. They then write back what was just read, to the same
    // group, since the new row is already the current one.
    mp_ui->prioritySpinBox->setValue(l_group["group_download_priority"].AsInt());
    mp_ui->acceptUploadsCheckBox->setChecked(l_group.IsConnected("accept_uploads"));
}

void UserGroupConfigDialog::OnPrioritySpinValueChanged(int i_value)
{
    const ItemPtr l_group = CurrentGroup();
    if (l_group.IsNull())
        return;
    // A priority below 1 is stored as no connection at all. Going from 5 to 0 disconnects the
    // group from its priority, while 5 connects it to the item whose value is the text "5".
    if (i_value < 1)
        l_group.Disconnect("group_download_priority");
    else
        l_group += d["group_download_priority"]->GetItem(Value(QString::number(i_value)));
}

void UserGroupConfigDialog::OnAcceptUploadsCheckboxToggled(bool i_on)
{
    const ItemPtr l_group = CurrentGroup();
    if (l_group.IsNull())
        return;
    // The flag is the connection itself, which OnCurrentGroupItemChanged reads with IsConnected;
    // the connected item carries no value of its own.
    if (i_on)
        l_group += d["accept_uploads"]->GetGlobalNullItem();
    else
        l_group.Disconnect("accept_uploads");
}

void UserGroupConfigDialog::OnDeleteClicked()
{
    if (!UserPrompt::Question(nullptr, QStringLiteral("Delete group?"),
                              QStringLiteral("Are you sure you want to delete this user group?"), false))
        return;
    const ItemPtr l_group = CurrentGroup();
    // The row is not touched here: the store's removed event brings OnUserGroupRemoved, which
    // deletes it.
    if (l_group.IsNotNull())
        l_group.Remove();
}

void UserGroupConfigDialog::OnNewGroupButtonClicked()
{
    // Blanks alone make no group, though the field is emptied all the same.
    const QString l_name = mp_ui->newGroupEdit->text().trimmed();
    mp_ui->newGroupEdit->clear();
    if (l_name.isEmpty())
        return;
    // An existing name is only chosen again; a new one reaches every open groups dialog through
    // the store, this one too.
    d["user_list_group"]->GetItem(Value(l_name));
    // A new group has its row by now, added by OnUserGroupAdded during the call above, so one
    // search serves new and existing names. The match is by case: "Friends" does not find
    // "friends".
    const QList<QListWidgetItem*> l_rows =
        mp_ui->groupList->findItems(l_name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!l_rows.isEmpty())
        mp_ui->groupList->setCurrentItem(l_rows.first());
}

void UserGroupConfigDialog::OnUserGroupAdded(ItemPtr i_group)
{
    mp_ui->groupList->addItem(i_group.AsString());
}

void UserGroupConfigDialog::OnUserGroupRemoved(ItemPtr i_group)
{
    const QList<QListWidgetItem*> l_rows =
        mp_ui->groupList->findItems(i_group.AsString(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Deleting a QListWidgetItem also takes it out of its list. If it was the current row,
    // OnCurrentGroupItemChanged follows with the next row, or with null once the list is empty,
    // which turns the controls off.
    if (!l_rows.isEmpty())
        delete l_rows.first();
}
