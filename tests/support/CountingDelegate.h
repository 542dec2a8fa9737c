#pragma once

#include <QStyledItemDelegate>

namespace TestSupport {

// Counts what a view measures of a column whose rows are alike in height: it asks a cell's size only
// to measure the column.
class CountingDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& i_option, const QModelIndex& i_index) const override
    {
        ++m_measured;
        return QStyledItemDelegate::sizeHint(i_option, i_index);
    }

    mutable int m_measured = 0;
};

}
