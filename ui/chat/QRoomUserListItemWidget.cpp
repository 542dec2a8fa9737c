#include "ui/chat/QRoomUserListItemWidget.h"

#include "store/base/GeneralFunctions.h"
#include "toolkit/IconCache.h"
#include "toolkit/NameOrder.h"

namespace {

const char kNoteIcon[] = ":/icons/note_icon";

}

QRoomUserListItemWidget::QRoomUserListItemWidget(QTreeWidget* ip_view)
    : QTreeWidgetItem(ip_view, Type)
{
    // The row tells its view of a change only for the columns it holds data in.
    setData(ColumnSpeed, Qt::UserRole, QVariant());
}

void QRoomUserListItemWidget::SetName(const QString& i_name)
{
    m_name = i_name;
    m_nameKey.emplace(NameOrder::Key(i_name));
}

void QRoomUserListItemWidget::SetStatistics(const QString& i_countryCode, const QIcon& i_flag, qint64 i_files,
                                            qint64 i_speed)
{
    m_countryCode = i_countryCode;
    m_flag = i_flag;
    m_files = i_files;
    m_speed = i_speed;
    // Shown rows repaint, and move when the list is sorted by what changed.
    emitDataChanged();
}

void QRoomUserListItemWidget::SetNote(bool i_noted)
{
    if (m_noted == i_noted)
        return;
    m_noted = i_noted;
    emitDataChanged();
}

QVariant QRoomUserListItemWidget::data(int i_column, int i_role) const
{
    if (i_role == Qt::DisplayRole || i_role == Qt::EditRole) {
        switch (i_column) {
        case ColumnName: return m_name;
        case ColumnFiles: return CommafyNumber(m_files);
        case ColumnSpeed: return m_speed != 0 ? QStringLiteral("%1").arg(m_speed / 1024.0, 0, 'f', 1) : QString();
        default: break;
        }
    } else if (i_role == Qt::DecorationRole) {
        // The flag column is hidden: the flag shows before the name.
        if (i_column == ColumnFlag || i_column == ColumnName)
            return m_flag.isNull() ? QVariant() : QVariant(m_flag);
        if (i_column == ColumnNote)
            return m_noted ? QVariant(IconCache::Icon(kNoteIcon)) : QVariant();
    }
    return QTreeWidgetItem::data(i_column, i_role);
}

bool QRoomUserListItemWidget::operator<(const QTreeWidgetItem& i_other) const
{
    if (i_other.type() != Type)
        return QTreeWidgetItem::operator<(i_other);
    const QRoomUserListItemWidget& l_other = static_cast<const QRoomUserListItemWidget&>(i_other);
    // While a row is being inserted only the other one knows its tree.
    const QTreeWidget* lp_tree = treeWidget() != nullptr ? treeWidget() : i_other.treeWidget();
    const int l_column = lp_tree != nullptr ? lp_tree->sortColumn() : ColumnName;
    switch (l_column) {
    case ColumnFlag: return m_countryCode.compare(l_other.m_countryCode, Qt::CaseInsensitive) < 0;
    case ColumnNote: return m_noted && !l_other.m_noted;
    case ColumnFiles: return m_files > l_other.m_files;
    case ColumnSpeed: return m_speed > l_other.m_speed;
    default:
        if (m_nameKey.has_value() && l_other.m_nameKey.has_value())
            return m_nameKey->compare(*l_other.m_nameKey) < 0;
        return NameOrder::Less(m_name, l_other.m_name);
    }
}
