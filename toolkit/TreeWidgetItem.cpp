#include "toolkit/TreeWidgetItem.h"

#include "toolkit/ColumnSortingModel.h"

namespace {

// The first number written in a cell: an optional minus sign right before
// the digits (at the start or after a blank), digits with comma grouping,
// then an optional decimal fraction. Kept as digit strings so that numbers
// of any length compare exactly.
struct CellNumber
{
    bool m_found = false;
    bool m_negative = false;
    QString m_integerDigits;  // no leading zeros
    QString m_fractionDigits; // no trailing zeros
};

CellNumber ParseCellNumber(const QString& i_text)
{
    CellNumber l_number;
    const int l_length = i_text.size();
    auto l_isAsciiDigit = [&i_text, l_length](int i_at) {
        return i_at < l_length && i_text.at(i_at) >= QLatin1Char('0') && i_text.at(i_at) <= QLatin1Char('9');
    };

    int l_position = 0;
    while (l_position < l_length && !l_isAsciiDigit(l_position))
        ++l_position;
    if (l_position == l_length)
        return l_number;

    l_number.m_found = true;
    if (l_position > 0 && i_text.at(l_position - 1) == QLatin1Char('-')
        && (l_position == 1 || i_text.at(l_position - 2).isSpace()))
        l_number.m_negative = true;

    while (l_position < l_length) {
        if (l_isAsciiDigit(l_position)) {
            l_number.m_integerDigits.append(i_text.at(l_position));
            ++l_position;
        } else if (i_text.at(l_position) == QLatin1Char(',') && l_isAsciiDigit(l_position + 1)) {
            ++l_position;
        } else {
            break;
        }
    }
    if (l_position < l_length && i_text.at(l_position) == QLatin1Char('.') && l_isAsciiDigit(l_position + 1)) {
        ++l_position;
        while (l_isAsciiDigit(l_position)) {
            l_number.m_fractionDigits.append(i_text.at(l_position));
            ++l_position;
        }
    }

    int l_leadingZeros = 0;
    while (l_leadingZeros < l_number.m_integerDigits.size()
           && l_number.m_integerDigits.at(l_leadingZeros) == QLatin1Char('0'))
        ++l_leadingZeros;
    l_number.m_integerDigits.remove(0, l_leadingZeros);
    while (l_number.m_fractionDigits.endsWith(QLatin1Char('0')))
        l_number.m_fractionDigits.chop(1);
    if (l_number.m_integerDigits.isEmpty() && l_number.m_fractionDigits.isEmpty())
        l_number.m_negative = false; // -0 is 0
    return l_number;
}

// Compares the magnitudes: <0, 0 or >0.
int CompareMagnitude(const CellNumber& i_left, const CellNumber& i_right)
{
    if (i_left.m_integerDigits.size() != i_right.m_integerDigits.size())
        return i_left.m_integerDigits.size() < i_right.m_integerDigits.size() ? -1 : 1;
    const int l_integer = QString::compare(i_left.m_integerDigits, i_right.m_integerDigits);
    if (l_integer != 0)
        return l_integer;
    return QString::compare(i_left.m_fractionDigits, i_right.m_fractionDigits);
}

// Cells without a number come first and tie among themselves.
bool IsNumberLess(const QString& i_left, const QString& i_right)
{
    const CellNumber l_left = ParseCellNumber(i_left);
    const CellNumber l_right = ParseCellNumber(i_right);
    if (!l_left.m_found || !l_right.m_found)
        return !l_left.m_found && l_right.m_found;
    if (l_left.m_negative != l_right.m_negative)
        return l_left.m_negative;
    const int l_magnitude = CompareMagnitude(l_left, l_right);
    return l_left.m_negative ? l_magnitude > 0 : l_magnitude < 0;
}

}

TreeWidgetItem::TreeWidgetItem(QTreeWidget* ip_tree)
    : QTreeWidgetItem(ip_tree)
{
}

void TreeWidgetItem::SetSortingModel(ColumnSortingModel* ip_model)
{
    mp_sortingModel = ip_model;
}

bool TreeWidgetItem::operator<(const QTreeWidgetItem& i_other) const
{
    const QTreeWidget* lp_tree = treeWidget();
    const int l_column = lp_tree ? lp_tree->sortColumn() : 0;
    const QString l_text = text(l_column);
    const QString l_otherText = i_other.text(l_column);

    if (mp_sortingModel && mp_sortingModel->IsSortingNumeric(l_column))
        return IsNumberLess(l_text, l_otherText);
    return QString::compare(l_text, l_otherText, Qt::CaseSensitive) < 0;
}
