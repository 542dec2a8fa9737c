#pragma once

#include <QColor>
#include <QTabWidget>

#include <functional>

// A tab widget whose titles show activity: a tab that leads to something new
// turns blue until the user opens it.
class TabWidget : public QTabWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(TabWidget)

public:
    explicit TabWidget(QWidget* ip_parent = nullptr);

    // Marks, in every enclosing TabWidget, the tab that leads to the widget,
    // unless that tab is already current.
    static void MarkTabActivity(QWidget* ip_widget);

    // Gives the colour for an opened tab's title. Until one is set (the saved
    // settings are not loaded yet) opened titles are black; an invalid colour
    // leaves the tab bar's normal text colour.
    static void SetOpenedTitleColorSource(std::function<QColor()> i_source);

public slots:
    void OnTabChanged(int i_index);

private:
    static std::function<QColor()> s_openedTitleColorSource;
};
