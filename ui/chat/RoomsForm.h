#pragma once

#include <QWidget>

// The rooms tab: room list and room views.
class RoomsForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RoomsForm)

public:
    explicit RoomsForm(QWidget* ip_parent);
    ~RoomsForm() override;

    void Init();
};
