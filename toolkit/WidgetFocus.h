#pragma once

#include <functional>

class QTabWidget;
class QWidget;

// Tabs nest inside tabs (main tabs, then room, chat, search and browse tabs);
// these bring a widget to the user wherever it sits and hand the keyboard
// focus to the input that claims it. A widget claims the focus of its tab by
// the integer property "get_focus": the higher the value, the stronger.

// How far ForEachEnclosingTab walks up from the widget.
enum class TabWalk
{
    ToTop,     // through every ancestor
    ToWindow,  // up to the widget's window, itself included
};

// Calls i_visit(tab widget, page index) for every tab widget at or above the
// widget that holds one of the widgets passed on the way as a page, innermost
// first; the walk ends when i_visit returns false.
void ForEachEnclosingTab(QWidget* ip_widget, const std::function<bool(QTabWidget*, int)>& i_visit,
                         TabWalk i_extent = TabWalk::ToTop);

// Gives the widget the focus and makes every enclosing tab show it.
void FocusWidgetAndParents(QWidget* ip_widget);

// Same as FocusWidgetAndParents; both names are in use.
void FocusWidget(QWidget* ip_widget);

// The innermost tab widget holding the widget (or one of its ancestors) as a
// page, with that page's index in o_index; null, index untouched, when none.
QTabWidget* GetWidgetTabWidget(QWidget* ip_widget, int& o_index);

// Marks the widget as claiming the focus with strength i_order and focuses it
// when it is visible now.
void RegisterWidgetForTabFocus(QWidget* ip_widget, int i_order);

// Focuses the visible widget at or below ip_widget with the greatest
// "get_focus" above i_best (the first reached wins a tie); returns the
// greatest value seen, or i_best when nothing beat it.
int FindWidgetFocusProperty(QWidget* ip_widget, int i_best);
