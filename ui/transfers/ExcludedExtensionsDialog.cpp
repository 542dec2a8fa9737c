#include "ui/transfers/ExcludedExtensionsDialog.h"

#include "store/Store.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

ExcludedExtensionsDialog* excludedExtensionsDialog = nullptr;

namespace {

constexpr char kExtensionType[] = "excluded_download_extension";

}

ExcludedExtensionsDialog::ExcludedExtensionsDialog(QWidget* ip_parent) : QDialog(ip_parent)
{
    excludedExtensionsDialog = this;
    setObjectName(QStringLiteral("ExcludedExtensionsDialog"));
    setWindowTitle(QStringLiteral("Excluded Download Extensions"));
    resize(259, 271);
    setAttribute(Qt::WA_DeleteOnClose);

    QHBoxLayout* lp_outer = new QHBoxLayout(this);
    lp_outer->setObjectName(QStringLiteral("horizontalLayout_2"));
    QVBoxLayout* lp_column = new QVBoxLayout;
    lp_column->setObjectName(QStringLiteral("verticalLayout"));
    lp_outer->addLayout(lp_column);
    extensionListWidget = new QListWidget(this);
    extensionListWidget->setObjectName(QStringLiteral("extensionListWidget"));
    extensionListWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    extensionListWidget->setSortingEnabled(true);
    lp_column->addWidget(extensionListWidget);
    newExtensionEdit = new QLineEdit(this);
    newExtensionEdit->setObjectName(QStringLiteral("newExtensionEdit"));
    lp_column->addWidget(newExtensionEdit);
    QHBoxLayout* lp_buttonRow = new QHBoxLayout;
    lp_buttonRow->setObjectName(QStringLiteral("horizontalLayout"));
    lp_buttonRow->addStretch();
    newExtensionButton = new QPushButton(QStringLiteral("New Excluded Extension"), this);
    newExtensionButton->setObjectName(QStringLiteral("newExtensionButton"));
    lp_buttonRow->addWidget(newExtensionButton);
    lp_column->addLayout(lp_buttonRow);
    connect(newExtensionButton, &QPushButton::clicked, this, &ExcludedExtensionsDialog::OnNewExtensionButtonClicked);

    d[kExtensionType]->ItemAddedEvent().AddHandler(
        new EventHandler<ExcludedExtensionsDialog, ItemPtr>(this, &ExcludedExtensionsDialog::OnExtensionAdded));
    for (ItemPtr l_extension : g(kExtensionType))
        OnExtensionAdded(l_extension);
    connect(extensionListWidget, &QWidget::customContextMenuRequested, this,
            &ExcludedExtensionsDialog::OnExtensionListContextMenuRequested);
}

ExcludedExtensionsDialog::~ExcludedExtensionsDialog()
{
    if (excludedExtensionsDialog == this)
        excludedExtensionsDialog = nullptr;
}

void ExcludedExtensionsDialog::OnExtensionAdded(ItemPtr i_extension)
{
    QListWidgetItem* lp_row = new QListWidgetItem(i_extension.AsString(), extensionListWidget);
    // The row keeps the item's bytes, so an ending that is not UTF-8 is still found to remove.
    lp_row->setData(Qt::UserRole, QByteArray::fromStdString(i_extension.AsStdString()));
}

void ExcludedExtensionsDialog::OnNewExtensionButtonClicked()
{
    const QString l_ending = newExtensionEdit->text().trimmed();
    newExtensionEdit->clear();
    if (l_ending.isEmpty())
        return;
    d[kExtensionType]->GetItem(Value(l_ending));
}

void ExcludedExtensionsDialog::OnExtensionListContextMenuRequested(QPoint i_point)
{
    if (extensionListWidget->itemAt(i_point) == nullptr)
        return;
    QMenu l_menu(this);
    l_menu.addAction(QStringLiteral("Remove"), this, &ExcludedExtensionsDialog::OnRemoveExcludedExtension);
    l_menu.exec(extensionListWidget->viewport()->mapToGlobal(i_point));
}

void ExcludedExtensionsDialog::OnRemoveExcludedExtension()
{
    const QList<QListWidgetItem*> l_selected = extensionListWidget->selectedItems();
    for (QListWidgetItem* lp_row : l_selected)
    {
        const ItemPtr l_extension =
            d[kExtensionType]->HasItem(Value(lp_row->data(Qt::UserRole).toByteArray().toStdString()));
        if (l_extension.IsNotNull())
            l_extension.Remove();
        delete lp_row;
    }
}
