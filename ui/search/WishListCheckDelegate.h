#pragma once

#include <QStyledItemDelegate>

// The wish list's check column: the cell's text ("Y" or "") only orders the rows, so it is not
// painted, and the check box placed in the cell sits centred at its own size rather than at the
// left of the whole cell.
class WishListCheckDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* ip_painter, const QStyleOptionViewItem& i_option, const QModelIndex& i_index) const override;
    void updateEditorGeometry(QWidget* ip_editor, const QStyleOptionViewItem& i_option,
                              const QModelIndex& i_index) const override;
};
