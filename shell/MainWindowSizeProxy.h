#pragma once

#include "toolkit/ResizableWindow.h"

class QWidget;

// The main window as the size manager sees it: its position and size.
class MainWindowSizeProxy final : public ResizableWindow
{
    Q_OBJECT
    Q_DISABLE_COPY(MainWindowSizeProxy)

public:
    explicit MainWindowSizeProxy(QWidget* ip_window);

    int GetX() override;
    int GetY() override;
    int GetWidth() override;
    int GetHeight() override;
    void SetPosition(int i_x, int i_y) override;
    void SetSize(int i_width, int i_height) override;

private:
    QWidget* mp_window;
};
