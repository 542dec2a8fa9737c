#include "toolkit/MiddleElideDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>

namespace {

const QChar kEllipsis(0x2026);

}

MiddleElideDelegate::MiddleElideDelegate(QObject* ip_parent)
    : QStyledItemDelegate(ip_parent)
{}

QString MiddleElideDelegate::Elided(const QString& i_text, const QFontMetrics& i_metrics, int i_room)
{
    if (i_metrics.horizontalAdvance(i_text) <= i_room)
        return i_text;
    const int l_ellipsis = i_metrics.horizontalAdvance(kEllipsis);
    const int l_letters = i_room - l_ellipsis;
    if (l_letters <= 0)
        return i_metrics.elidedText(i_text, Qt::ElideRight, i_room);
    // "…" followed by the end, then the start followed by "…" in what the end leaves.
    const QString l_end = i_metrics.elidedText(i_text, Qt::ElideLeft, l_ellipsis + l_letters * 3 / 4);
    const QString l_start =
        i_metrics.elidedText(i_text, Qt::ElideRight, i_room - i_metrics.horizontalAdvance(l_end) + l_ellipsis);
    if (!l_start.endsWith(kEllipsis) || !l_end.startsWith(kEllipsis))
        return i_metrics.elidedText(i_text, Qt::ElideMiddle, i_room);
    return l_start + l_end.mid(1);
}

void MiddleElideDelegate::paint(QPainter* ip_painter, const QStyleOptionViewItem& i_option,
                                const QModelIndex& i_index) const
{
    QStyleOptionViewItem l_option = i_option;
    initStyleOption(&l_option, i_index);
    const QWidget* lp_widget = l_option.widget;
    QStyle* lp_style = lp_widget != nullptr ? lp_widget->style() : QApplication::style();
    // The style keeps this margin on either side of an item's text.
    const int l_margin = lp_style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lp_widget) + 1;
    const QRect l_text = lp_style->subElementRect(QStyle::SE_ItemViewItemText, &l_option, lp_widget);
    l_option.text = Elided(l_option.text, l_option.fontMetrics, l_text.width() - 2 * l_margin);
    lp_style->drawControl(QStyle::CE_ItemViewItem, &l_option, ip_painter, lp_widget);
}

void MiddleElideDelegate::initStyleOption(QStyleOptionViewItem* op_option, const QModelIndex& i_index) const
{
    QStyledItemDelegate::initStyleOption(op_option, i_index);
    op_option->textElideMode = Qt::ElideMiddle;
}
