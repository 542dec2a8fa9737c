#pragma once

#include "store/graph/ConnectionInfo.h"
#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"

#include <QPoint>
#include <QString>
#include <QWidget>

class QRoomListItemWidget;
class ValueColumnFit;
class QTreeWidgetItem;
class Ui_RoomsForm;

// The "Rooms" page: the list of every known room with its user count and the
// user's role, and the tabs of the joined rooms, their walls and chat logs.
// Carries the actions of the sets "room_list" and "room".
class RoomsForm final : public QWidget, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(RoomsForm)

public:
    explicit RoomsForm(QWidget* ip_parent);
    ~RoomsForm() override;

    // The wiring that needs the loaded store.
    void Init();

    Ui_RoomsForm* Ui() const { return mp_ui; }

    void OnRoomAdded(ItemPtr i_room);
    void OnRoomUserCountChanged(ItemPtr i_room);
    void OnBecomingRoomOwner(ItemPtr i_room);
    void OnBecomingRoomOperator(ItemPtr i_room);
    void OnBecomingRoomMember(ItemPtr i_room);
    void OnLosingRoomRole(ItemPtr i_room);
    void OnEnteredRoom(ConnectionInfo& i_connection);

public slots:
    void OnRoomListContextMenuRequested(QPoint i_point);
    void OnRoomListItemDoubleClicked(QTreeWidgetItem* ip_item, int i_column);
    void OnEnterRoom();
    void OnRoomTabClosed(int i_index);
    void OnToolBarActionTriggered(QWidget* ip_widget, QString i_action);
    void OnConnected();
    void OnPrivateRoomAddEnabled(bool i_enabled);

protected:
    void resizeEvent(QResizeEvent* ip_event) override;

signals:
    // Something the user should hear of wherever he is in the window, such as a private room lost.
    void Notice(QString i_text);

private:
    static QRoomListItemWidget* RowOf(ItemPtr i_room);
    // Changes the name column's font and re-sorts, since the order follows the roles.
    void SetRoleFont(ItemPtr i_room, bool i_italic, bool i_underline, bool i_bold);
    void AddRoomTab(QWidget* ip_page, const char* ip_icon, const QString& i_title);
    void OpenChatLog(ItemPtr i_room);
    void OpenWall(ItemPtr i_room);
    void GiveUpMembership(ItemPtr i_room);
    void GiveUpOwnership(ItemPtr i_room);
    // The room list's pane keeps a small part of the page, so that a room's chat gets the most,
    // until the user moves the splitter or chose its place in an earlier run.
    void FitListPane();
    // Widens the pane's wish for a room name wider than any before; the fit follows on the next turn,
    // once for a whole room list.
    void NoteRoomName(const QString& i_name);
    // Fits the count column again to the counts shown, on the next turn and once for a whole room
    // list: a count that shrinks or a row that goes may have been the widest.
    void RequestCountFit();
    void FitCountColumn();

    Ui_RoomsForm* mp_ui = nullptr;
    // The user count column, as wide as the widest count shown.
    ValueColumnFit* mp_countFit = nullptr;
    bool m_splitterMoved = false;
    // The width the room list's pane needs for its fitted columns and its widest room name.
    int m_listPaneWidth = 0;
    // The pane's width beside the name column's.
    int m_besideNames = 0;
    int m_widestName = 0;
    bool m_listFitPosted = false;
    bool m_countFitPosted = false;
};
