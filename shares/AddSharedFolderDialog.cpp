#include "shares/AddSharedFolderDialog.h"

#include "shares/SharedFoldersManager.h"
#include "ui_AddSharedFolderDialog.h"
#include "store/Log.h"
#include "store/Store.h"
#include "toolkit/UserPrompt.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

namespace {

constexpr char kRootType[] = "shared_folder";
constexpr char kPublicFlag[] = "shared_public";
constexpr char kUserListFlag[] = "shared_userlist";
constexpr char kGroupType[] = "user_list_group";
constexpr char kLogArea[] = "Shared";

}

AddSharedFolderDialog::AddSharedFolderDialog(ItemPtr i_root, QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(std::make_unique<Ui_AddSharedFolderDialog>())
    , m_editing(i_root.IsNotNull())
    , m_rootPath(i_root.AsString())
{
    mp_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // OK shares the folder chosen: with none chosen yet it would do nothing, so it waits, and the
    // empty field says what to do.
    mp_ui->selectedFolderEdit->setPlaceholderText(tr("Use Select Folder to choose one"));
    QPushButton* const lp_ok = mp_ui->buttonBox->button(QDialogButtonBox::Ok);
    connect(mp_ui->selectedFolderEdit, &QLineEdit::textChanged, lp_ok,
            [lp_ok](const QString& i_path) { lp_ok->setEnabled(!i_path.isEmpty()); });
    lp_ok->setEnabled(false);

    if (m_editing) {
        mp_ui->selectFolderButton->setEnabled(false);
        mp_ui->selectedFolderEdit->setEnabled(false);
        mp_ui->selectedFolderEdit->setText(m_rootPath);
        const bool l_public = i_root.IsConnected(kPublicFlag);
        // The everyone box first: its slot decides the user-list box's state, which the second line
        // then settles.
        mp_ui->everyoneCheckBox->setChecked(l_public);
        mp_ui->userListCheckBox->setChecked(l_public || i_root.IsConnected(kUserListFlag));
    }

    for (const ItemPtr l_group : g(kGroupType)) {
        auto* lp_row = new QListWidgetItem(l_group.AsString(), mp_ui->groupsListWidget);
        lp_row->setFlags(lp_row->flags() | Qt::ItemIsUserCheckable);
        const bool l_ticked = m_editing && i_root.IsConnected(l_group);
        lp_row->setCheckState(l_ticked ? Qt::Checked : Qt::Unchecked);
    }
}

AddSharedFolderDialog::~AddSharedFolderDialog() = default;

void AddSharedFolderDialog::OnSelectFolderClicked()
{
    // The chooser starts at the folder chosen before, else in the user's home, not wherever the
    // program was started from.
    const QString l_chosen = mp_ui->selectedFolderEdit->text();
    const QString l_start = l_chosen.isEmpty() ? QDir::homePath() : l_chosen;
    const QString l_folder = UserPrompt::ExistingDirectory(this, tr("Select Folder to Share"), l_start);
    if (l_folder.isEmpty())
        return;
    mp_ui->selectedFolderEdit->setText(l_folder);
    // With a folder chosen, Return means OK: left on the button that opened the chooser, it would
    // open the chooser again.
    QPushButton* const lp_ok = mp_ui->buttonBox->button(QDialogButtonBox::Ok);
    lp_ok->setDefault(true);
    lp_ok->setFocus();
}

void AddSharedFolderDialog::accept()
{
    const QString l_path = mp_ui->selectedFolderEdit->text();
    if (l_path.isEmpty())
        return;

    ItemPtr l_root;
    if (m_editing) {
        l_root = d[kRootType]->HasItem(Value(m_rootPath));
        if (l_root.IsNull()) {
            Log(kLogArea, 1, QStringLiteral("%1 is no longer shared; its access is left as it was").arg(m_rootPath));
            QDialog::reject();
            return;
        }
    } else {
        if (!sharedFoldersManager)
            return;
        // The scan turns the event loop: the dialog may be gone when it returns, or the root with it.
        const QPointer<AddSharedFolderDialog> l_alive(this);
        l_root = sharedFoldersManager->AddSharedFolder(l_path);
        if (!l_alive)
            return;
        if (l_root.IsNull()) {
            Log(kLogArea, 1, QStringLiteral("%1 was unshared while it was being added").arg(l_path));
            QDialog::reject();
            return;
        }
    }

    if (mp_ui->everyoneCheckBox->isChecked()) {
        l_root += d[kPublicFlag]->GetGlobalNullItem();
        QDialog::accept();
        return;
    }
    l_root.Disconnect(kPublicFlag);

    if (mp_ui->userListCheckBox->isChecked()) {
        l_root += d[kUserListFlag]->GetGlobalNullItem();
        QDialog::accept();
        return;
    }
    l_root.Disconnect(kUserListFlag);

    for (int l_row = 0; l_row < mp_ui->groupsListWidget->count(); ++l_row) {
        const QListWidgetItem* const lp_row = mp_ui->groupsListWidget->item(l_row);
        // A group deleted while the dialog was open is neither made again nor linked.
        const ItemPtr l_group = d[kGroupType]->HasItem(Value(lp_row->text()));
        if (l_group.IsNull())
            continue;
        if (lp_row->checkState() == Qt::Checked)
            l_root += l_group;
        else
            l_root -= l_group;
    }
    QDialog::accept();
}

void AddSharedFolderDialog::OnAccessibleToEveryoneCheckStateChanged(int i_checkState)
{
    if (i_checkState == Qt::Checked) {
        mp_ui->userListCheckBox->setEnabled(false);
        mp_ui->userListCheckBox->setChecked(true);
        mp_ui->groupsListWidget->setEnabled(false);
    } else if (i_checkState == Qt::Unchecked) {
        mp_ui->userListCheckBox->setEnabled(true);
        mp_ui->groupsListWidget->setEnabled(!mp_ui->userListCheckBox->isChecked());
    }
}

void AddSharedFolderDialog::OnAccessibleToUserListCheckStateChanged(int i_checkState)
{
    if (i_checkState == Qt::Checked)
        mp_ui->groupsListWidget->setEnabled(false);
    else if (i_checkState == Qt::Unchecked)
        mp_ui->groupsListWidget->setEnabled(true);
}
