/*
 * Walks up the parents of a widget and switches each tab widget met to the page holding it, so
 * that nested tabs open down to the widget. One walk serves both focusing, whose visitor goes on
 * to the top, and lookup, whose visitor stops at the first match. The claims work the other way: a
 * strength kept as a dynamic property is searched for downwards, from a widget through its visible
 * descendants.
 */
#include "toolkit/WidgetFocus.h"

#include <QTabWidget>
#include <QVariant>
#include <QVector>
#include <QWidget>

namespace {

const char* const s_focusProperty = "get_focus";

}

void ForEachEnclosingTab(QWidget* ip_widget, const std::function<bool(QTabWidget*, int)>& i_visit, TabWalk i_extent)
{
    // QTabWidget keeps its pages in an inner stacked widget, so the widget met just before it is
    // not the page; everything passed is tried instead. The tab widget itself is in the list too
    // and gives -1.
    QVector<QWidget*> l_passed;
    for (QWidget* lp_widget = ip_widget; lp_widget; lp_widget = lp_widget->parentWidget()) {
        l_passed.append(lp_widget);
        if (QTabWidget* lp_tabWidget = qobject_cast<QTabWidget*>(lp_widget)) {
            for (QWidget* lp_candidate : qAsConst(l_passed)) {
                const int l_index = lp_tabWidget->indexOf(lp_candidate);
                if (l_index < 0)
                    continue;
                if (!i_visit(lp_tabWidget, l_index))
                    return;
                break;
            }
        }
        // Tested after the visit, so a window that is itself a tab widget still counts.
        if (i_extent == TabWalk::ToWindow && lp_widget->isWindow())
            return;
    }
}

void FocusWidgetAndParents(QWidget* ip_widget)
{
    if (!ip_widget)
        return;

    // Focus first: a tab change below may move the focus, and it should win.
    ip_widget->window()->activateWindow();
    ip_widget->setFocus(Qt::OtherFocusReason);
    ForEachEnclosingTab(ip_widget, [](QTabWidget* ip_tabWidget, int i_index) {
        ip_tabWidget->setCurrentIndex(i_index);
        return true;
    });
}

void FocusWidget(QWidget* ip_widget)
{
    FocusWidgetAndParents(ip_widget);
}

QTabWidget* GetWidgetTabWidget(QWidget* ip_widget, int& o_index)
{
    QTabWidget* lp_found = nullptr;
    ForEachEnclosingTab(ip_widget, [&](QTabWidget* ip_tabWidget, int i_index) {
        lp_found = ip_tabWidget;
        o_index = i_index;
        return false;
    });
    return lp_found;
}

void RegisterWidgetForTabFocus(QWidget* ip_widget, int i_order)
{
    if (!ip_widget)
        return;
    ip_widget->setProperty(s_focusProperty, i_order);
    if (ip_widget->isVisible())
        ip_widget->setFocus(Qt::OtherFocusReason);
}

int FindWidgetFocusProperty(QWidget* ip_widget, int i_best)
{
    if (!ip_widget || !ip_widget->isVisible())
        return i_best;

    int l_best = i_best;
    const QVariant l_claim = ip_widget->property(s_focusProperty);
    // Strictly greater: from 0, claims of 2, 5 and 5 focus the first, then the second, and leave
    // the third alone.
    if (l_claim.isValid() && l_claim.toInt() > l_best) {
        ip_widget->setFocus(Qt::OtherFocusReason);
        l_best = l_claim.toInt();
    }

    // Each child searches its own subtree, which visits every descendant
    // depth first in the order of children.
    const QObjectList& l_children = ip_widget->children();
    for (QObject* lp_child : l_children) {
        QWidget* lp_childWidget = qobject_cast<QWidget*>(lp_child);
        if (!lp_childWidget || lp_childWidget->isWindow())
            continue;
        l_best = FindWidgetFocusProperty(lp_childWidget, l_best);
    }
    return l_best;
}
