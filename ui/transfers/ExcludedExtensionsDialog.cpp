/*
 * Shows the store's excluded endings as list rows and lets the user add and remove them. Adding
 * goes through the store, whose added event creates the row; removing has no such event here, so
 * the slot takes away both the item and its row.
 */
#include "ui/transfers/ExcludedExtensionsDialog.h"

#include "store/Store.h"
#include "ui_ExcludedExtensionsDialog.h"

#include <QMenu>

ExcludedExtensionsDialog* excludedExtensionsDialog = nullptr;

namespace {

constexpr char kExtensionType[] = "excluded_download_extension";

}

ExcludedExtensionsDialog::ExcludedExtensionsDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(new Ui_ExcludedExtensionsDialog)
{
    excludedExtensionsDialog = this;
    mp_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);

    // The event covers only endings added from now on, so those already stored are put through the
    // same handler below. Both need the list widget that setupUi created.
    d[kExtensionType]->ItemAddedEvent().AddHandler(
        new EventHandler<ExcludedExtensionsDialog, ItemPtr>(this, &ExcludedExtensionsDialog::OnExtensionAdded));
    for (ItemPtr l_extension : g(kExtensionType))
        OnExtensionAdded(l_extension);
    connect(mp_ui->extensionListWidget, &QWidget::customContextMenuRequested, this,
            &ExcludedExtensionsDialog::OnExtensionListContextMenuRequested);
}

ExcludedExtensionsDialog::~ExcludedExtensionsDialog()
{
    // Cleared only if it still points here, so that a dialog created later keeps its own entry.
    if (excludedExtensionsDialog == this)
        excludedExtensionsDialog = nullptr;
    delete mp_ui;
}

void ExcludedExtensionsDialog::OnExtensionAdded(ItemPtr i_extension)
{
    auto* const lp_row = new QListWidgetItem(i_extension.AsString(), mp_ui->extensionListWidget);
    // The row keeps the item's bytes, so an ending that is not UTF-8 is still found to remove.
    lp_row->setData(Qt::UserRole, QByteArray::fromStdString(i_extension.AsStdString()));
}

void ExcludedExtensionsDialog::OnNewExtensionButtonClicked()
{
    const QString l_ending = mp_ui->newExtensionEdit->text().trimmed();
    mp_ui->newExtensionEdit->clear();
    if (l_ending.isEmpty())
        return;
    // No row is added here: OnExtensionAdded does it when the store reports the new item.
    d[kExtensionType]->GetItem(Value(l_ending));
}

void ExcludedExtensionsDialog::OnExtensionListContextMenuRequested(QPoint i_point)
{
    if (mp_ui->extensionListWidget->itemAt(i_point) == nullptr)
        return;
    // exec returns only once the menu has closed, so the menu can live on the stack.
    QMenu l_menu(this);
    l_menu.addAction(QStringLiteral("Remove"), this, &ExcludedExtensionsDialog::OnRemoveExcludedExtension);
    l_menu.exec(mp_ui->extensionListWidget->viewport()->mapToGlobal(i_point));
}

void ExcludedExtensionsDialog::OnRemoveExcludedExtension()
{
    // This list is a copy, so deleting rows inside the loop does not disturb it.
    const QList<QListWidgetItem*> l_selected = mp_ui->extensionListWidget->selectedItems();
    for (QListWidgetItem* lp_row : l_selected) {
        const ItemPtr l_extension =
            d[kExtensionType]->HasItem(Value(lp_row->data(Qt::UserRole).toByteArray().toStdString()));
        if (l_extension.IsNotNull())
            l_extension.Remove();
        // Deleting the row also takes it out of the widget, even when the store no longer had the
        // item.
        delete lp_row;
    }
}
