/*
 * Passes the parent on, leaving all behaviour to TabWidget.
 */
#include "toolkit/RoomTabWidget.h"

RoomTabWidget::RoomTabWidget(QWidget* ip_parent)
    : TabWidget(ip_parent)
{}
