/*
 * Orders the rows of a search result tree by the column it is sorted on. The comparison picks a
 * rule per column: free slots fall back on speed and then name, names go through keys cached per
 * row, and sizes and bit rates use the numbers given to SetFileAttributes. Those must therefore be
 * set before such a sort, while setting a cell's text drops its cached key.
 */
#include "ui/search/SearchResultListItem.h"

#include <QTreeWidget>

#include <cmath>
#include <limits>

SearchResultListItem::SearchResultListItem(QTreeWidgetItem* ip_parent)
    : QTreeWidgetItem(ip_parent, QTreeWidgetItem::Type)
{}

SearchResultListItem::SearchResultListItem(QTreeWidget* ip_tree)
    : QTreeWidgetItem(ip_tree, QTreeWidgetItem::Type)
{}

void SearchResultListItem::SetFileAttributes(qint64 i_fileSize, qint32 i_bitrate)
{
    m_isFileRow = true;
    m_fileSize = i_fileSize;
    m_bitrate = i_bitrate;
}

double SearchResultListItem::Speed(const QTreeWidgetItem& i_row)
{
    bool l_ok = false;
    const double l_speed = i_row.text(kSpeedColumn).toDouble(&l_ok);
    return l_ok && std::isfinite(l_speed) ? l_speed : 0.0;
}

qint64 SearchResultListItem::FreeSlotRank(const QTreeWidgetItem& i_row)
{
    const QString l_text = i_row.text(kFreeColumn);
    if (l_text == QLatin1String(kFreeSlotText))
        return std::numeric_limits<qint64>::max();
    bool l_ok = false;
    const qint32 l_queue = l_text.toInt(&l_ok);
    // "3" gives -3 and "10" gives -10, so the shorter queue ranks higher; text that is no number
    // ranks with "0". Widening before the minus keeps the lowest 32-bit value from overflowing.
    return l_ok ? -qint64(l_queue) : 0;
}

// Ranks by free slot, then speed, then file name in reverse. Texts that read as the same queue length
// ("03" and "3", or any two non-numbers) rank equal and go on to the speed, so the order stays
// consistent however the rows meet.
bool SearchResultListItem::IsLessByFreeSlots(const QTreeWidgetItem& i_other) const
{
    const qint64 l_rank = FreeSlotRank(*this);
    const qint64 l_otherRank = FreeSlotRank(i_other);
    if (l_rank != l_otherRank)
        return l_rank < l_otherRank;
    const double l_speed = Speed(*this);
    const double l_otherSpeed = Speed(i_other);
    if (l_speed != l_otherSpeed)
        return l_speed < l_otherSpeed;
    return IsNameLess(i_other, *this, kFileColumn);
}

bool SearchResultListItem::IsNameLess(const QTreeWidgetItem& i_first, const QTreeWidgetItem& i_second, int i_column)
{
    const auto* lp_first = dynamic_cast<const SearchResultListItem*>(&i_first);
    const auto* lp_second = dynamic_cast<const SearchResultListItem*>(&i_second);
    if (lp_first == nullptr || lp_second == nullptr)
        return NameOrder::Less(i_first.text(i_column), i_second.text(i_column));
    // An empty optional means that ranks cannot decide, and the cells' keys are compared instead.
    if (const std::optional<bool> l_ranked =
            NameOrder::RowKeys::RankedLess(lp_first->m_keys, lp_second->m_keys, i_column))
        return *l_ranked;
    return lp_first->m_keys.OfRead(i_column, [&i_first, i_column]() { return i_first.text(i_column); })
               .compare(
                   lp_second->m_keys.OfRead(i_column, [&i_second, i_column]() { return i_second.text(i_column); })) < 0;
}

bool SearchResultListItem::operator<(const QTreeWidgetItem& i_other) const
{
    const QTreeWidget* lp_tree = treeWidget();
    // A row outside any tree has no sort column and is compared by user name.
    const int l_column = lp_tree != nullptr ? lp_tree->sortColumn() : kUserColumn;
    switch (l_column) {
    case kFreeColumn: return IsLessByFreeSlots(i_other);
    case kSpeedColumn: return Speed(*this) < Speed(i_other);
    case kUserColumn:
    case kFolderColumn:
    case kFileColumn: return IsNameLess(*this, i_other, l_column);
    case kSizeColumn:
    case kAttributesColumn: {
        const auto* lp_other = dynamic_cast<const SearchResultListItem*>(&i_other);
        // False both ways round means equal: two rows that are not both file rows have no order
        // between them by size or bit rate.
        if (lp_other == nullptr || !m_isFileRow || !lp_other->m_isFileRow)
            return false;
        // Largest first when ascending.
        if (l_column == kSizeColumn)
            return m_fileSize > lp_other->m_fileSize;
        return m_bitrate > lp_other->m_bitrate;
    }
    default: return false;
    }
}

void SearchResultListItem::setData(int i_column, int i_role, const QVariant& i_value)
{
    QTreeWidgetItem::setData(i_column, i_role, i_value);
    // setText comes through here as well, so a changed text cannot keep the key of the old one.
    if (i_role == Qt::DisplayRole || i_role == Qt::EditRole)
        m_keys.Forget(i_column);
}
