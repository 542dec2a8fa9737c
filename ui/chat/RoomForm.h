#pragma once

#include "store/DataHandler.h"
#include "store/ItemPtr.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <vector>

class QRoomUserListItemWidget;
class QTreeWidgetItem;
class Ui_RoomForm;

// The tab of one joined room: its chat with an entry line, and the users
// present with their statistics. Everything it shows follows the store; it
// sends the user's lines, leaves the room when closed and re-enters it after a
// reconnection.
class RoomForm final : public QWidget, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(RoomForm)

public:
    RoomForm(QString i_room, QWidget* ip_parent);
    ~RoomForm() override;

    // Sizes and focus, once the tab is in its tab widget.
    void Init();

    Ui_RoomForm* Ui() const { return mp_ui; }
    QString RoomName() const { return m_roomName; }

    void AddStatusMessage(QString i_text);
    // Appends a composed line to the room's log file and to an open log viewer.
    void LogChat(QString i_line);

    // Store handlers, each given the root item of its pattern.
    void OnUserAdded(ItemPtr i_user);
    void OnUserRemoved(ItemPtr i_user);
    void OnUserStatisticsChanged(ItemPtr i_user);
    void OnOperatorAdded(ItemPtr i_user);
    void OnOperatorRemoved(ItemPtr i_user);
    void OnLeftRoom(ItemPtr i_room);
    void OnRoomAutojoinOn(ItemPtr i_room);
    void OnRoomAutojoinOff(ItemPtr i_room);
    void OnRoomActivityAlertOn(ItemPtr i_room);
    void OnRoomActivityAlertOff(ItemPtr i_room);
    void OnUserNoteChanged(ItemPtr i_user);
    void OnUserNoteRemoved(ItemPtr i_user);

public slots:
    void OnRoomChat(QString i_room, QString i_user, QString i_chat);
    void OnUserItemClicked(QTreeWidgetItem* ip_item, int i_column);
    void OnEnterPressed();
    void OnConnected();
    void OnDisconnected();
    void OnUserListContextMenuRequested(QPoint i_point);
    void CheckChatInactivity();
    void OnURLClicked(QUrl i_url);
    void OnUserItemDoubleClicked(QTreeWidgetItem* ip_item, int i_column);

private:
    void RegisterPatterns();
    QRoomUserListItemWidget* RowOf(ItemPtr i_user) const;
    // Flag, files and speed cells from the user's present statistics.
    void FillStatistics(QRoomUserListItemWidget* ip_row, ItemPtr i_user);
    // The room's user count from the users connected to it.
    void WriteUserCount();
    // The rows made and deleted since the last turn of the event loop go into the list at once.
    void RequestRowsFlush();
    void FlushRows();

    // Up to this many rows changed in a turn are put in their place one by one; more are inserted
    // with one call and sorted once.
    static constexpr size_t kRowsInsertedOneByOne = 32;

    Ui_RoomForm* mp_ui = nullptr;
    QString m_roomName;
    bool m_chatActive = false;
    QDateTime m_lastChatTime;
    bool m_leftRoom = false;
    ItemPtr m_room;
    // Rows by user name, so that a user's row is found without walking the list.
    QHash<QString, QRoomUserListItemWidget*> m_rows;
    // Rows made in this turn and not yet in the list, and rows of users who left in it.
    std::vector<QRoomUserListItemWidget*> m_pendingRows;
    QSet<QTreeWidgetItem*> m_doomedRows;
    bool m_flushRequested = false;
};
