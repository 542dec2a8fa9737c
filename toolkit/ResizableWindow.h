#pragma once

#include <QObject>

// A window whose place and size the size manager remembers. The window
// reports the user's moves and resizes through the two signals.
class ResizableWindow : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ResizableWindow)

public:
    explicit ResizableWindow(QObject* ip_parent = nullptr);
    ~ResizableWindow() override;

    virtual int GetX() = 0;
    virtual int GetY() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual void SetPosition(int i_x, int i_y) = 0;
    virtual void SetSize(int i_width, int i_height) = 0;

signals:
    void WindowMoved(int i_x, int i_y);
    void WindowResized(int i_width, int i_height);
};
