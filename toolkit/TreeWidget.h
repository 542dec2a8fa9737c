#pragma once

#include <QTreeWidget>

class QKeyEvent;

// A tree that tells its form about key presses before handling them itself.
class TreeWidget final : public QTreeWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(TreeWidget)

public:
    explicit TreeWidget(QWidget* ip_parent = nullptr);

signals:
    void KeyPressed(QKeyEvent* ip_event);

protected:
    void keyPressEvent(QKeyEvent* ip_event) override;
};
