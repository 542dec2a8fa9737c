/*
 * Paints a cell through the widget's style with its text blanked, and centres the widget laid over
 * the cell.
 */
#include "ui/search/WishListCheckDelegate.h"

#include <QApplication>
#include <QStyle>

void WishListCheckDelegate::paint(QPainter* ip_painter, const QStyleOptionViewItem& i_option,
                                  const QModelIndex& i_index) const
{
    QStyleOptionViewItem l_option = i_option;
    initStyleOption(&l_option, i_index);
    // Must follow initStyleOption, which fills in the text from the model.
    l_option.text.clear();
    const QWidget* lp_widget = l_option.widget;
    QStyle* lp_style = lp_widget != nullptr ? lp_widget->style() : QApplication::style();
    lp_style->drawControl(QStyle::CE_ItemViewItem, &l_option, ip_painter, lp_widget);
}

void WishListCheckDelegate::updateEditorGeometry(QWidget* ip_editor, const QStyleOptionViewItem& i_option,
                                                 const QModelIndex&) const
{
    // Index widgets are placed through the delegate too, so this is where the box is centred.
    const QSize l_size = ip_editor->sizeHint().boundedTo(i_option.rect.size());
    // A 20x20 hint in a 60x16 cell is first cut to 20x16, then placed 20 pixels in from either
    // side.
    ip_editor->setGeometry(QStyle::alignedRect(i_option.direction, Qt::AlignCenter, l_size, i_option.rect));
}
