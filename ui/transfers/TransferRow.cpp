/*
 * Keeps the fast-changing cells of a row as plain numbers and formats them inside data(), when the
 * view or a caller asks. A bit in m_parts says which of the three parts currently live as numbers:
 * the setters turn it on, setData turns it off, and data() picks the numbers or the stored value
 * by it. Cells outside those parts go straight to QTreeWidgetItem.
 */
#include "ui/transfers/TransferRow.h"

#include "ui/transfers/TransferProgressDelegate.h"
#include "ui/transfers/TransferText.h"
#include "ui/transfers/TransfersForm.h"

void TransferRow::SetProgress(qint64 i_done, double i_percent)
{
    m_done = i_done;
    m_percent = i_percent;
    m_parts |= PartProgress;
}

bool TransferRow::HasProgress() const
{
    // Asked through data(), so a bar kept as numbers and one stored by hand both count.
    return data(TransfersForm::ColumnProgress, TransferProgressDelegate::ProgressTextRole).isValid();
}

void TransferRow::SetTimeLeft(qint64 i_seconds)
{
    m_secondsLeft = i_seconds;
    m_parts |= PartTimeLeft;
}

void TransferRow::SetSpeed(qint64 i_bytesPerSecond)
{
    m_bytesPerSecond = i_bytesPerSecond;
    m_parts |= PartSpeed;
}

TransferRow::Part TransferRow::PartOf(int i_column, int i_role)
{
    const bool l_text = i_role == Qt::DisplayRole || i_role == Qt::EditRole;
    if (i_column == TransfersForm::ColumnProgress &&
        (i_role == TransferProgressDelegate::ProgressValueRole || i_role == TransferProgressDelegate::ProgressTextRole))
        return PartProgress;
    if (i_column == TransfersForm::ColumnTimeLeft && l_text)
        return PartTimeLeft;
    if (i_column == TransfersForm::ColumnSpeed && l_text)
        return PartSpeed;
    return PartNone;
}

QVariant TransferRow::NumbersData(int i_column, int i_role) const
{
    switch (PartOf(i_column, i_role)) {
    case PartProgress:
        // The bar's value is cut to a whole number while the text is rounded to a tenth: 99.96
        // fills to 99 and reads 100.0%.
        if (i_role == TransferProgressDelegate::ProgressValueRole)
            return static_cast<int>(m_percent);
        return TransferText::ProgressText(m_done, m_percent);
    case PartTimeLeft: return TransferText::TimeLeftText(m_secondsLeft);
    case PartSpeed: return TransferText::SpeedText(m_bytesPerSecond);
    case PartNone: break;
    }
    return QVariant();
}

QVariant TransferRow::data(int i_column, int i_role) const
{
    // PartNone is 0, so the test fails for every other cell.
    if ((m_parts & PartOf(i_column, i_role)) != 0)
        return NumbersData(i_column, i_role);
    return QTreeWidgetItem::data(i_column, i_role);
}

void TransferRow::setData(int i_column, int i_role, const QVariant& i_value)
{
    const Part l_part = PartOf(i_column, i_role);
    if ((m_parts & l_part) == 0) {
        QTreeWidgetItem::setData(i_column, i_role, i_value);
        return;
    }
    if (l_part == PartProgress) {
        // The bar's other role keeps what it showed.
        const int l_other = i_role == TransferProgressDelegate::ProgressValueRole
                                ? TransferProgressDelegate::ProgressTextRole
                                : TransferProgressDelegate::ProgressValueRole;
        const QVariant l_kept = NumbersData(i_column, l_other);
        // Cleared before storing, so that whoever reads the cell on the change signal gets the
        // stored value, not the numbers.
        m_parts &= ~l_part;
        QTreeWidgetItem::setData(i_column, l_other, l_kept);
    }
    m_parts &= ~l_part;
    QTreeWidgetItem::setData(i_column, i_role, i_value);
    // The value set may be the one stored from before the numbers, which tells the view nothing.
    emitDataChanged();
}
