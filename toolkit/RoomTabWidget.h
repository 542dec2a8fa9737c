#pragma once

#include "toolkit/TabWidget.h"

// The chat tabs' own kind of TabWidget.
class RoomTabWidget final : public TabWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RoomTabWidget)

public:
    explicit RoomTabWidget(QWidget* ip_parent = nullptr);
};
