/*
 * Orders rows by the tree's sort column, trying ranks first, then numbers if the sorting model
 * asks for them, then names. The keys used for this are kept in m_keys and forgotten when a cell's
 * text changes.
 */
#include "toolkit/TreeWidgetItem.h"

#include "toolkit/ColumnSortingModel.h"

TreeWidgetItem::TreeWidgetItem(QTreeWidget* ip_tree)
    : QTreeWidgetItem(ip_tree)
{}

void TreeWidgetItem::SetSortingModel(ColumnSortingModel* ip_model)
{
    mp_sortingModel = ip_model;
}

// Joins the digits and ignores the rest, so "1,234 KB" gives 1234.
qint64 TreeWidgetItem::CellNumber(const QString& i_text)
{
    // Comparisons run often while a view sorts, so no pattern is built for this.
    QString l_digits;
    l_digits.reserve(i_text.size());
    for (const QChar l_character : i_text) {
        if (l_character >= QLatin1Char('0') && l_character <= QLatin1Char('9'))
            l_digits.append(l_character);
    }
    bool l_ok = false;
    const qint64 l_number = l_digits.toLongLong(&l_ok);
    // Text without digits, or with too many for a qint64, counts as 0.
    return l_ok ? l_number : 0;
}

bool TreeWidgetItem::operator<(const QTreeWidgetItem& i_other) const
{
    const QTreeWidget* lp_tree = treeWidget();
    const int l_column = lp_tree ? lp_tree->sortColumn() : 0;
    const auto* lp_other = dynamic_cast<const TreeWidgetItem*>(&i_other);
    // Ranks order as the column's own comparison does, names or numbers.
    if (lp_other != nullptr) {
        // An empty result means that ranks do not decide, and the comparison goes on.
        if (const std::optional<bool> l_ranked = NameOrder::RowKeys::RankedLess(m_keys, lp_other->m_keys, l_column))
            return *l_ranked;
    }
    if (mp_sortingModel && mp_sortingModel->IsSortingNumeric(l_column))
        return CellNumber(text(l_column)) < CellNumber(i_other.text(l_column));
    if (lp_other != nullptr)
        return SortKey(l_column).compare(lp_other->SortKey(l_column)) < 0;
    // A plain QTreeWidgetItem has no kept keys, so the texts are compared directly.
    return NameOrder::Less(text(l_column), i_other.text(l_column));
}

const QCollatorSortKey& TreeWidgetItem::SortKey(int i_column) const
{
    return m_keys.OfRead(i_column, [this, i_column]() { return text(i_column); });
}

void TreeWidgetItem::setData(int i_column, int i_role, const QVariant& i_value)
{
    QTreeWidgetItem::setData(i_column, i_role, i_value);
    // A kept key would go on sorting the row by its old text.
    if (i_role == Qt::DisplayRole || i_role == Qt::EditRole)
        m_keys.Forget(i_column);
}
