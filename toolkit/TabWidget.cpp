/*
 * Colours tab titles by activity: MarkTabActivity turns them blue, and opening a tab through
 * currentChanged sets the opened colour.
 */
#include "toolkit/TabWidget.h"

#include "toolkit/WidgetFocus.h"

#include <QTabBar>

#include <utility>

std::function<QColor()> TabWidget::s_openedTitleColorSource;

TabWidget::TabWidget(QWidget* ip_parent)
    : QTabWidget(ip_parent)
{
    connect(this, &QTabWidget::currentChanged, this, &TabWidget::OnTabChanged);
}

void TabWidget::MarkTabActivity(QWidget* ip_widget)
{
    // A window of its own has no enclosing tab to mark.
    if (!ip_widget || ip_widget->isWindow())
        return;

    ForEachEnclosingTab(
        ip_widget,
        [](QTabWidget* ip_tabWidget, int i_index) {
            // Only our own tab widgets show activity.
            auto* lp_tabWidget = qobject_cast<TabWidget*>(ip_tabWidget);
            if (lp_tabWidget && i_index != lp_tabWidget->currentIndex())
                lp_tabWidget->tabBar()->setTabTextColor(i_index, QColor(Qt::blue));
            // Going on outwards marks the outer tab as well when tab widgets are nested.
            return true;
        },
        TabWalk::ToWindow);
}

void TabWidget::SetOpenedTitleColorSource(std::function<QColor()> i_source)
{
    s_openedTitleColorSource = std::move(i_source);
}

void TabWidget::OnTabChanged(int i_index)
{
    // Qt reports -1 when no tab is left.
    if (i_index < 0)
        return;

    FindWidgetFocusProperty(widget(i_index), 0);

    // The source is asked at each opening, so a changed setting applies from the next one.
    const QColor l_color = s_openedTitleColorSource ? s_openedTitleColorSource() : QColor(Qt::black);
    tabBar()->setTabTextColor(i_index, l_color);
}
