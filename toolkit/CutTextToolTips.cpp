/*
 * Filters the events of a view's viewport and answers tooltip requests for the cell under the
 * mouse. To tell whether a cell is cut, it asks the cell's own delegate how wide it would like to
 * be and compares that with the cell's rectangle, so delegates that draw differently are judged by
 * their own size hint.
 */
#include "toolkit/CutTextToolTips.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QToolTip>

namespace {

// Marks the view itself, so that a second Install adds no second filter.
constexpr char kInstalledProperty[] = "quillfen_cut_text_tooltips";

QStyleOptionViewItem CellOption(const QAbstractItemView* ip_view, const QModelIndex& i_index)
{
    QStyleOptionViewItem l_option;
    l_option.initFrom(ip_view->viewport());
    l_option.font = ip_view->font();
    l_option.fontMetrics = QFontMetrics(l_option.font);
    const QSize l_iconSize = ip_view->iconSize();
    const int l_small = ip_view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, ip_view);
    l_option.decorationSize = l_iconSize.isValid() ? l_iconSize : QSize(l_small, l_small);
    l_option.rect = ip_view->visualRect(i_index);
    return l_option;
}

}

CutTextToolTips::CutTextToolTips(QAbstractItemView* ip_view)
    : QObject(ip_view)
    , mp_view(ip_view)
    , mp_viewport(ip_view->viewport())
{}

void CutTextToolTips::Install(QAbstractItemView* ip_view)
{
    if (ip_view == nullptr || ip_view->property(kInstalledProperty).toBool())
        return;
    ip_view->setProperty(kInstalledProperty, true);
    ip_view->viewport()->installEventFilter(new CutTextToolTips(ip_view));
}

bool CutTextToolTips::IsCut(const QAbstractItemView* ip_view, const QModelIndex& i_index)
{
    // A cell without text never counts as cut, even if its icon does not fit.
    if (!i_index.isValid() || i_index.data(Qt::DisplayRole).toString().isEmpty())
        return false;
    const QAbstractItemDelegate* lp_delegate = ip_view->itemDelegate(i_index);
    if (lp_delegate == nullptr)
        return false;
    const QStyleOptionViewItem l_option = CellOption(ip_view, i_index);
    // A hint of 140 in a cell 100 wide is cut; a hint of exactly 100 is not.
    return lp_delegate->sizeHint(l_option, i_index).width() > l_option.rect.width();
}

QString CutTextToolTips::ToolTip(const QAbstractItemView* ip_view, const QModelIndex& i_index)
{
    const QString l_own = i_index.data(Qt::ToolTipRole).toString();
    if (!l_own.isEmpty())
        return l_own;
    return IsCut(ip_view, i_index) ? i_index.data(Qt::DisplayRole).toString() : QString();
}

bool CutTextToolTips::eventFilter(QObject* ip_watched, QEvent* ip_event)
{
    if (ip_event->type() != QEvent::ToolTip || ip_watched != mp_viewport)
        return false;
    auto* lp_help = static_cast<QHelpEvent*>(ip_event);
    const QModelIndex l_index = mp_view->indexAt(lp_help->pos());
    const QString l_text = ToolTip(mp_view, l_index);
    // Also reached over the empty area, where the index is invalid. The old tooltip is hidden, and
    // returning true keeps the view from handling the event again.
    if (l_text.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    // The cell's rectangle makes the tooltip go away once the mouse leaves that cell.
    QToolTip::showText(lp_help->globalPos(), l_text, mp_view->viewport(), mp_view->visualRect(l_index));
    return true;
}
