#pragma once

#include <QObject>

class QAbstractItemView;
class QEvent;
class QLabel;
class QTabWidget;
class QWidget;

// The words a page shows while its list is empty: what the list is for and how to fill it. The hint,
// a label the form declares, is drawn inside the list's empty area (or the tab widget's, while it has
// no pages), so that it asks the window for no room of its own; it goes with the first row and comes
// back with the last one gone. An empty list shows no sideways scroll bar over nothing.
class EmptyListHint final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(EmptyListHint)

public:
    // What the hint does to the list's sideways scroll bar.
    enum class ScrollBar
    {
        // None over nothing while the list is empty.
        HiddenWhileEmpty,
        // The list's own: a list that measures its columns at its first paint is measured once.
        AsTheListSets,
    };

    // Follows the list's rows from now on; the hint moves into the list and goes with it.
    static void Follow(QAbstractItemView* ip_list, QLabel* ip_hint,
                       ScrollBar i_scrollBar = ScrollBar::HiddenWhileEmpty);
    // The same for the pages of a tab widget.
    static void Follow(QTabWidget* ip_tabs, QLabel* ip_hint);

protected:
    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override;

private:
    EmptyListHint(QWidget* ip_area, QLabel* ip_hint);
    void Update();
    void Place();

    QWidget* mp_area = nullptr;
    QAbstractItemView* mp_list = nullptr;
    QTabWidget* mp_tabs = nullptr;
    QLabel* mp_hint = nullptr;
    ScrollBar m_scrollBar = ScrollBar::HiddenWhileEmpty;
};
