// The wish list of SearchForm: one row per standing search term, with a check box that enables it,
// editable in place, kept in step with the store's terms.
#include "ui/search/SearchForm.h"

#include "toolkit/EmptyListHint.h"
#include "toolkit/ObjectAddress.h"
#include "toolkit/ColumnFit.h"
#include "ui/search/WishListCheckDelegate.h"
#include "ui_SearchForm.h"

#include <QCheckBox>
#include <QIcon>
#include <QMenu>

namespace {

// A term links to a row record, and the row record to a check box record. The tick is stored as a
// link from the term to the enabled type's global null item, not as a value of its own.
constexpr char kTermType[] = "wish_list_item";
constexpr char kEnabledType[] = "wish_list_item_enabled";
constexpr char kRowType[] = "wish_list_node";
constexpr char kCheckBoxType[] = "wish_list_node_checkbox";
constexpr char kWishListIcon[] = ":/icons/wishlist_icon";
constexpr int kCheckColumn = 0;
constexpr int kTermColumn = 1;

QTreeWidgetItem* RowOf(ItemPtr i_rowRecord)
{
    return i_rowRecord.AsPtr<QTreeWidgetItem>();
}

ItemPtr RowRecordOf(const QTreeWidgetItem* ip_row)
{
    // The record is keyed by the row's address, so it has to be removed along with its row: a
    // later row could be allocated at the same address and would find the old record.
    return d[kRowType]->HasItem(Value(ip_row));
}

QCheckBox* CheckBoxOf(ItemPtr i_rowRecord)
{
    return qobject_cast<QCheckBox*>(i_rowRecord[kCheckBoxType].AsPtr<QObject>());
}

}

QTreeWidget* SearchForm::WishList() const
{
    return mp_ui->wishList;
}

void SearchForm::InitWishList()
{
    d[kTermType]->ItemRemovedEvent().AddHandler(
        new EventHandler<SearchForm, ItemPtr>(this, &SearchForm::OnWishListItemRemoved));
    QTreeWidget* const lp_wishList = mp_ui->wishList;
    lp_wishList->setRootIsDecorated(false);
    lp_wishList->setItemDelegateForColumn(kCheckColumn, new WishListCheckDelegate(lp_wishList));
    // Wishes alike but for their end are cut where they differ.
    ColumnFit::SetStartReadColumns(lp_wishList, {kTermColumn});
    lp_wishList->setContextMenuPolicy(Qt::CustomContextMenu);
    lp_wishList->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                                 QAbstractItemView::EditKeyPressed);
    connect(lp_wishList, &QTreeWidget::itemChanged, this, &SearchForm::OnWishListItemChanged);
    connect(lp_wishList, &QWidget::customContextMenuRequested, this, &SearchForm::OnWishListContextMenuRequested);
    EmptyListHint::Follow(lp_wishList, mp_ui->wishListHintLabel);
}

void SearchForm::LoadWishList()
{
    for (const ItemPtr& l_term : d[kTermType]->GetItems()) {
        // A term that already has a row is passed over, so a second load adds no duplicate rows.
        if (l_term[kRowType].IsNull())
            OnWishListItemAdded(l_term);
    }
}

void SearchForm::OnWishListItemAdded(ItemPtr i_term)
{
    // Filling the row in makes the tree emit itemChanged; the flag keeps OnWishListItemChanged
    // from treating that as an edit while the row still has no record.
    m_addingWishListItem = true;
    auto* const lp_row = new QTreeWidgetItem(mp_ui->wishList);
    lp_row->setText(kTermColumn, i_term.AsString());
    lp_row->setFlags(lp_row->flags() | Qt::ItemIsEditable);
    auto* const lp_checkBox = new QCheckBox;
    // The tree takes ownership of the check box, so the box goes with the row and only its record
    // needs removing by hand.
    mp_ui->wishList->setItemWidget(lp_row, kCheckColumn, lp_checkBox);
    lp_row->setTextAlignment(kCheckColumn, Qt::AlignHCenter);
    if (i_term.IsConnected(kEnabledType)) {
        lp_row->setText(kCheckColumn, QStringLiteral("Y"));
        lp_checkBox->setChecked(true);
    } else {
        lp_row->setText(kCheckColumn, QString());
    }
    const ItemPtr l_rowRecord = d[kRowType]->NewItem(Value(lp_row));
    i_term += l_rowRecord;
    l_rowRecord += d[kCheckBoxType]->NewItem(ObjectAddress(lp_checkBox));
    // Connected last: the initial setChecked must not reach the handler, which finds the row
    // through the records made just above.
    connect(lp_checkBox, &QCheckBox::stateChanged, this, &SearchForm::OnWishListItemCheckStateChanged);
    m_addingWishListItem = false;
}

void SearchForm::OnWishListItemCheckStateChanged(int i_state)
{
    // The sender's address leads to the check box record, that to the row record, and that to the
    // term which keeps the tick.
    const ItemPtr l_rowRecord = d[kCheckBoxType]->HasItem(ObjectAddress(sender()))[kRowType];
    const ItemPtr l_term = l_rowRecord[kTermType];
    QTreeWidgetItem* const lp_row = RowOf(l_rowRecord);
    if (l_term.IsNull() || lp_row == nullptr)
        return;
    if (i_state == Qt::Checked) {
        l_term += d[kEnabledType]->GetGlobalNullItem();
        lp_row->setText(kCheckColumn, QStringLiteral("Y"));
    } else if (i_state == Qt::Unchecked) {
        l_term.Disconnect(kEnabledType);
        lp_row->setText(kCheckColumn, QString());
    }
}

// Brings terms and rows back in step after an edit, in three passes. Editing "jazz" to "blues": no
// row shows "jazz", so that term is removed; "blues" is no term yet, so the row's record is linked
// to a new one. Editing "jazz" to an existing "rock" also removes "jazz" but makes no second
// "rock"; the edited row is left without a term and the last pass deletes it.
void SearchForm::OnWishListItemChanged(QTreeWidgetItem*, int i_column)
{
    if (i_column != kTermColumn || m_addingWishListItem)
        return;
    QTreeWidget* const lp_wishList = mp_ui->wishList;

    // Terms whose text no row shows any more: the edit took their row.
    const ItemSet l_terms = d[kTermType]->GetItems();
    for (const ItemPtr& l_term : l_terms) {
        if (!lp_wishList->findItems(l_term.AsString(), Qt::MatchExactly | Qt::MatchCaseSensitive, kTermColumn)
                 .isEmpty())
            continue;
        // Disconnected first, so that the removal handler leaves the edited row alone.
        l_term.Disconnect(kRowType);
        l_term.Remove();
    }

    // Rows whose text is no term yet take a new one, with the row's tick.
    for (int l_index = 0; l_index < lp_wishList->topLevelItemCount(); ++l_index) {
        QTreeWidgetItem* const lp_row = lp_wishList->topLevelItem(l_index);
        const QString l_text = lp_row->text(kTermColumn).trimmed();
        if (l_text.isEmpty()) {
            PostRowDeletion(lp_row);
            return;
        }
        if (d[kTermType]->HasItem(Value(l_text)).IsNotNull())
            continue;
        const ItemPtr l_rowRecord = RowRecordOf(lp_row);
        if (l_rowRecord.IsNull())
            continue;
        const ItemPtr l_term = d[kTermType]->NewItem(Value(l_text));
        l_term += l_rowRecord;
        // The old term took its enabled link with it, so the tick is read from the check box.
        const QCheckBox* const lp_checkBox = CheckBoxOf(l_rowRecord);
        if (lp_checkBox != nullptr && lp_checkBox->isChecked())
            l_term += d[kEnabledType]->GetGlobalNullItem();
    }

    // Rows left without a term.
    for (const ItemPtr& l_rowRecord : d[kRowType]->GetItems()) {
        if (!l_rowRecord.IsConnected(kTermType))
            PostRowDeletion(RowOf(l_rowRecord));
    }
}

// Defers the deletion to the event loop, because the caller runs inside the tree's itemChanged
// signal for what may be the same row. The set keeps a row from being posted twice. DeleteNode is
// called by name, so it must stay invokable under that name.
void SearchForm::PostRowDeletion(QTreeWidgetItem* ip_row)
{
    if (ip_row == nullptr || m_rowsAwaitingDeletion.contains(ip_row))
        return;
    m_rowsAwaitingDeletion.insert(ip_row);
    QMetaObject::invokeMethod(this, "DeleteNode", Qt::QueuedConnection, Q_ARG(QTreeWidgetItem*, ip_row));
}

void SearchForm::DeleteNode(QTreeWidgetItem* ip_item)
{
    // A row deleted since the call was posted is gone from the set and is not touched again.
    if (!m_rowsAwaitingDeletion.remove(ip_item))
        return;
    const ItemPtr l_rowRecord = RowRecordOf(ip_item);
    DeleteRow(ip_item);
    if (l_rowRecord.IsNull())
        return;
    const ItemPtr l_checkBoxRecord = l_rowRecord[kCheckBoxType];
    if (l_checkBoxRecord.IsNotNull())
        l_checkBoxRecord.Remove();
    l_rowRecord.Remove();
}

void SearchForm::DeleteRow(QTreeWidgetItem* ip_row)
{
    // Forgetting the address makes a deletion still queued for it do nothing.
    m_rowsAwaitingDeletion.remove(ip_row);
    // Only a row the list still holds; the index lookup compares addresses and reads nothing.
    if (mp_ui->wishList->indexOfTopLevelItem(ip_row) < 0)
        return;
    delete ip_row;
}

void SearchForm::OnWishListItemRemoved(ItemPtr i_term)
{
    // After an edit the old term no longer has a row record, so the handler ends here and the
    // edited row stays.
    const ItemPtr l_rowRecord = i_term[kRowType];
    if (l_rowRecord.IsNull())
        return;
    DeleteRow(RowOf(l_rowRecord));
    const ItemPtr l_checkBoxRecord = l_rowRecord[kCheckBoxType];
    if (l_checkBoxRecord.IsNotNull())
        l_checkBoxRecord.Remove();
    l_rowRecord.Remove();
}

void SearchForm::OnWishListContextMenuRequested(QPoint i_point)
{
    if (mp_ui->wishList->itemAt(i_point) == nullptr)
        return;
    // The menu acts on the selected rows; the row under the pointer only decides whether a menu is
    // shown.
    QMenu l_menu;
    l_menu.addAction(QIcon(QString::fromLatin1(kWishListIcon)), QStringLiteral("Remove Wish List Search"), this,
                     &SearchForm::OnRemoveWishListItemRequested);
    l_menu.exec(mp_ui->wishList->viewport()->mapToGlobal(i_point));
}

void SearchForm::OnRemoveWishListItemRequested()
{
    const QList<QTreeWidgetItem*> l_selected = mp_ui->wishList->selectedItems();
    // Each row's term is looked up before any removal deletes rows.
    ItemSet l_terms;
    for (QTreeWidgetItem* const lp_row : l_selected)
        l_terms.Insert(RowRecordOf(lp_row)[kTermType]);
    // Each removal raises the store's event, and OnWishListItemRemoved then deletes the row and
    // its records.
    for (const ItemPtr& l_term : l_terms)
        l_term.Remove();
}

void SearchForm::SetAllWishListItemsEnabled(bool i_enabled)
{
    const ItemSet l_terms = d[kTermType]->GetItems();
    for (const ItemPtr& l_term : l_terms) {
        // Setting the box is enough: a box whose state changes emits stateChanged, and that
        // handler updates the term. A box already in the wanted state emits nothing.
        if (QCheckBox* const lp_checkBox = CheckBoxOf(l_term[kRowType]))
            lp_checkBox->setChecked(i_enabled);
    }
}
