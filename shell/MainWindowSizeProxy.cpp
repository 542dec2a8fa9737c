#include "shell/MainWindowSizeProxy.h"

#include <QWidget>

MainWindowSizeProxy::MainWindowSizeProxy(QWidget* ip_window) : mp_window(ip_window)
{
}

int MainWindowSizeProxy::GetX()
{
    return mp_window->x();
}

int MainWindowSizeProxy::GetY()
{
    return mp_window->y();
}

int MainWindowSizeProxy::GetWidth()
{
    return mp_window->width();
}

int MainWindowSizeProxy::GetHeight()
{
    return mp_window->height();
}

void MainWindowSizeProxy::SetPosition(int i_x, int i_y)
{
    mp_window->move(i_x, i_y);
}

void MainWindowSizeProxy::SetSize(int i_width, int i_height)
{
    mp_window->resize(i_width, i_height);
}
