#pragma once

#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"

#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVector>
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

    // Whether users who joined still wait for their rows to be made or put into the list.
    bool IsFillingRows() const { return m_fillPosted || !m_usersWaiting.empty(); }
    // How long one turn may spend making rows, and how many it makes before it looks at the time.
    // Tests set a fixed number of rows per turn.
    void SetFillSlice(qint64 i_nanoseconds, int i_rowsBeforeTiming);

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
    void OnRoomRoleChanged(ItemPtr i_room);
    void OnMembershipLost(ItemPtr i_room);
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

protected:
    void resizeEvent(QResizeEvent* ip_event) override;

private:
    void RegisterPatterns();
    // The chat takes at least two thirds of the tab; the user list its fitted width when that leaves
    // the chat enough, until the user moves the splitter or chose its place in an earlier run.
    void FitSplitter();
    // Narrows the note and speed columns to their titles while every row leaves them blank, and
    // gives them their fitted widths back once a row shows one; a width the user chose stays.
    void FitBlankColumns();
    void RequestBlankColumnsFit();
    // The give-up actions that fit our present roles in the room.
    void ShowRoleActions();
    QRoomUserListItemWidget* RowOf(ItemPtr i_user) const;
    QRoomUserListItemWidget* MakeRow(ItemPtr i_user);
    // The name in bold for an operator or the owner, underlined for the owner.
    void MarkRole(QRoomUserListItemWidget* ip_row, ItemPtr i_user);
    // Flag, files and speed from the user's present statistics.
    void FillStatistics(QRoomUserListItemWidget* ip_row, ItemPtr i_user);
    // The room's user count from the users connected to it.
    void WriteUserCount();
    // Rows are made for the users who joined in slices of the turns after the join, apart from the
    // list, and go into it together once all are made.
    void RequestFill();
    void FillSlice();
    void InsertRows();

    // Up to this many rows changed at once are put in their place one by one; more are inserted
    // with one call and sorted once.
    static constexpr size_t kRowsInsertedOneByOne = 32;
    // A small join is filled in the turn after it whatever the machine's load.
    static constexpr int kRowsBeforeTiming = 1024;

    Ui_RoomForm* mp_ui = nullptr;
    QString m_roomName;
    bool m_chatActive = false;
    QDateTime m_lastChatTime;
    bool m_leftRoom = false;
    // Set once the user has moved the splitter in this tab.
    bool m_splitterMoved = false;
    // The width the user list's pane needs for all of its columns, taken before the last one
    // stretches with the pane.
    int m_listPaneWidth = 0;
    // The least width that shows the counts whole beside a short name.
    int m_leastListPaneWidth = 0;
    // The width the name column needs for the longest name shown, its flag included; a wide window
    // gives the pane that much when it can.
    int m_namesNeed = 0;
    ItemPtr m_room;
    struct UserRow
    {
        ItemPtr m_user;
        // Null while the row is still to be made.
        QRoomUserListItemWidget* mp_row = nullptr;
    };
    // Every user present with his row, so that a row is found without walking the list. By item,
    // which needs no text made from the user's name for each of the many events of a join reply; an
    // item leaves the room, and so this table, before the store frees it.
    QHash<const Item*, UserRow> m_rows;
    // Users who joined and wait for their rows, in the order they joined; one who left in the
    // meantime, or already has his row, is passed over.
    std::vector<const Item*> m_usersWaiting;
    size_t m_nextUserWaiting = 0;
    // Rows made and not yet in the list, and rows of users who left since the last insertion.
    std::vector<QRoomUserListItemWidget*> m_pendingRows;
    QSet<QTreeWidgetItem*> m_doomedRows;
    bool m_fillPosted = false;
    bool m_blankFitPosted = false;
    // Per column that may be blank on every row: its fitted width and its title's.
    struct BlankableColumn
    {
        int m_column = 0;
        int m_fitted = 0;
        int m_title = 0;
        // Its title with the sort arrow, while the list is sorted by it.
        int m_sortedTitle = 0;
        // The width the fit gave it last; another is the user's, and stays.
        int m_given = 0;
    };
    QVector<BlankableColumn> m_blankable;
    qint64 m_sliceNanoseconds;
    int m_rowsBeforeTiming = kRowsBeforeTiming;
};
