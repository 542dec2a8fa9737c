/*
 * Hands the parent to QObject, which then owns the window object.
 */
#include "toolkit/ResizableWindow.h"

ResizableWindow::ResizableWindow(QObject* ip_parent)
    : QObject(ip_parent)
{}

ResizableWindow::~ResizableWindow() = default;
