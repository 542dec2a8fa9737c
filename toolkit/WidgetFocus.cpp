#include "toolkit/WidgetFocus.h"

#include <QTabWidget>
#include <QVariant>
#include <QVector>
#include <QWidget>

namespace {

const char* const s_focusProperty = "get_focus";

}

void FocusWidgetAndParents(QWidget* ip_widget)
{
    if (!ip_widget)
        return;

    // Focus first: a tab change below may move the focus, and it should win.
    ip_widget->window()->activateWindow();
    ip_widget->setFocus(Qt::OtherFocusReason);

    QVector<QWidget*> l_passed;
    for (QWidget* lp_widget = ip_widget; lp_widget; lp_widget = lp_widget->parentWidget()) {
        l_passed.append(lp_widget);
        QTabWidget* lp_tabWidget = qobject_cast<QTabWidget*>(lp_widget);
        if (!lp_tabWidget)
            continue;
        for (QWidget* lp_candidate : qAsConst(l_passed)) {
            const int l_index = lp_tabWidget->indexOf(lp_candidate);
            if (l_index >= 0) {
                lp_tabWidget->setCurrentIndex(l_index);
                break;
            }
        }
    }
}

void FocusWidget(QWidget* ip_widget)
{
    FocusWidgetAndParents(ip_widget);
}

QTabWidget* GetWidgetTabWidget(QWidget* ip_widget, int& o_index)
{
    QVector<QWidget*> l_passed;
    for (QWidget* lp_widget = ip_widget; lp_widget; lp_widget = lp_widget->parentWidget()) {
        l_passed.append(lp_widget);
        QTabWidget* lp_tabWidget = qobject_cast<QTabWidget*>(lp_widget);
        if (!lp_tabWidget)
            continue;
        for (QWidget* lp_candidate : qAsConst(l_passed)) {
            const int l_index = lp_tabWidget->indexOf(lp_candidate);
            if (l_index >= 0) {
                o_index = l_index;
                return lp_tabWidget;
            }
        }
    }
    return nullptr;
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
        l_best = qMax(l_best, FindWidgetFocusProperty(lp_childWidget, l_best));
    }
    return l_best;
}
