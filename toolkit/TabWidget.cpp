#include "toolkit/TabWidget.h"

#include "toolkit/WidgetFocus.h"

#include <QTabBar>
#include <QVector>

#include <utility>

std::function<QColor()> TabWidget::s_openedTitleColorSource;

TabWidget::TabWidget(QWidget* ip_parent)
    : QTabWidget(ip_parent)
{
    connect(this, &QTabWidget::currentChanged, this, &TabWidget::OnTabChanged);
}

void TabWidget::MarkTabActivity(QWidget* ip_widget)
{
    if (!ip_widget || ip_widget->isWindow())
        return;

    QVector<QWidget*> l_passed{ip_widget};
    for (QWidget* lp_widget = ip_widget->parentWidget(); lp_widget; lp_widget = lp_widget->parentWidget()) {
        TabWidget* lp_tabWidget = qobject_cast<TabWidget*>(lp_widget);
        if (lp_tabWidget) {
            // The page is among the widgets passed; the latest passed is the
            // likeliest, so search from the back.
            for (int l_position = l_passed.size() - 1; l_position >= 0; --l_position) {
                const int l_index = lp_tabWidget->indexOf(l_passed.at(l_position));
                if (l_index < 0)
                    continue;
                if (l_index != lp_tabWidget->currentIndex())
                    lp_tabWidget->tabBar()->setTabTextColor(l_index, QColor(Qt::blue));
                break;
            }
        }
        l_passed.append(lp_widget);
        if (lp_widget->isWindow())
            break;
    }
}

void TabWidget::SetOpenedTitleColorSource(std::function<QColor()> i_source)
{
    s_openedTitleColorSource = std::move(i_source);
}

void TabWidget::OnTabChanged(int i_index)
{
    if (i_index < 0)
        return;

    FindWidgetFocusProperty(widget(i_index), 0);

    const QColor l_color = s_openedTitleColorSource ? s_openedTitleColorSource() : QColor(Qt::black);
    tabBar()->setTabTextColor(i_index, l_color);
}
