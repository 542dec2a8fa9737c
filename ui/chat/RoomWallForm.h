#pragma once

#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"

#include <QString>
#include <QWidget>

class Ui_RoomWallForm;

// A room's wall: the tickers users set for the room, newest first, and an
// entry that sets the user's own ticker there.
class RoomWallForm final : public QWidget, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(RoomWallForm)

public:
    RoomWallForm(QString i_room, QWidget* ip_parent);
    ~RoomWallForm() override;

    Ui_RoomWallForm* Ui() const { return mp_ui; }

    // Rebuilds the whole view from the store.
    void UpdateText();
    void OnNewTicker(ItemPtr i_ticker);
    // A ticker left the room: rebuilt once the store has finished the change.
    void OnTickerGone(ItemPtr i_room);

public slots:
    void OnEnterPressed();

private:
    Ui_RoomWallForm* mp_ui = nullptr;
    QString m_roomName;
};
