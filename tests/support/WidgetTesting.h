#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

// Shows the window, makes it the active one and waits until it is: focus
// only moves inside an active window. Header-only: the test support library
// does not link the widgets.
inline bool ShowActive(QWidget& io_window)
{
    io_window.show();
    QApplication::setActiveWindow(&io_window);
    return QTest::qWaitForWindowActive(&io_window);
}
