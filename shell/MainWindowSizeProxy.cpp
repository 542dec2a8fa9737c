/*
 * Lets code that knows only ResizableWindow read and change a window's place and size, by passing
 * each call on to the wrapped QWidget.
 */
#include "shell/MainWindowSizeProxy.h"

#include <QWidget>

MainWindowSizeProxy::MainWindowSizeProxy(QWidget* ip_window)
    : mp_window(ip_window)
{}

// The client area, without the frame: what the move and resize events report.
int MainWindowSizeProxy::GetX()
{
    return mp_window->geometry().x();
}

int MainWindowSizeProxy::GetY()
{
    return mp_window->geometry().y();
}

int MainWindowSizeProxy::GetWidth()
{
    return mp_window->width();
}

int MainWindowSizeProxy::GetHeight()
{
    return mp_window->height();
}

// setGeometry leaves the frame out just as the getters do, so a position read earlier can be set
// again without the window shifting.
void MainWindowSizeProxy::SetPosition(int i_x, int i_y)
{
    mp_window->setGeometry(i_x, i_y, mp_window->width(), mp_window->height());
}

void MainWindowSizeProxy::SetSize(int i_width, int i_height)
{
    const QRect l_geometry = mp_window->geometry();
    mp_window->setGeometry(l_geometry.x(), l_geometry.y(), i_width, i_height);
}
