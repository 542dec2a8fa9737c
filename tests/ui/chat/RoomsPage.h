#pragma once

#include "store/Store.h"
#include "tests/support/CutNames.h"
#include "tests/ui/chat/ChatTesting.h"
#include "ui/chat/QRoomUserListItemWidget.h"
#include "ui/chat/RoomForm.h"
#include "ui/chat/RoomsForm.h"

#include <QCoreApplication>
#include <QObject>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

namespace ChatTesting {

// The rooms page over the chat views' fixture, with the room list, the room tabs and the users of a
// room as the rooms' tests read them. A test class derives from RoomsPageTest, which sets it up.
class RoomsPage
{
protected:
    ChatTesting::Fixture m_fixture;

    RoomsForm* Rooms() { return m_fixture.mp_rooms.get(); }
    QTreeWidget* RoomList() { return ChatTesting::Child<QTreeWidget>(Rooms(), "roomList"); }
    QTabWidget* Tabs() { return ChatTesting::Child<QTabWidget>(Rooms(), "roomsTabControl"); }
    static ItemPtr Room(const QString& i_name) { return d["room"]->GetItem(Value(i_name)); }
    static ItemPtr User(const QString& i_name) { return d["user"]->GetItem(Value(i_name)); }
    static void Flag(ItemPtr i_item, const char* ip_flag, bool i_on)
    {
        if (i_on)
            i_item += d[ip_flag]->GetGlobalNullItem();
        else
            i_item -= d[ip_flag]->GetGlobalNullItem();
    }
    QStringList RoomNames()
    {
        QStringList l_names;
        for (int l_row = 0; l_row < RoomList()->topLevelItemCount(); ++l_row)
            l_names << RoomList()->topLevelItem(l_row)->text(0);
        return l_names;
    }
    QTreeWidgetItem* RoomRow(const QString& i_name)
    {
        const QList<QTreeWidgetItem*> l_rows = RoomList()->findItems(i_name, Qt::MatchExactly, 0);
        return l_rows.isEmpty() ? nullptr : l_rows.first();
    }
    RoomForm* TabOf(const QString& i_room)
    {
        for (int l_index = 0; l_index < Tabs()->count(); ++l_index)
            if (RoomForm* lp_tab = qobject_cast<RoomForm*>(Tabs()->widget(l_index)))
                if (lp_tab->RoomName() == i_room)
                    return lp_tab;
        return nullptr;
    }
    // The rows of a turn reach the list when the turn is over.
    static void FinishTurn() { QCoreApplication::sendPostedEvents(); }
    static QStringList UserNames(RoomForm* ip_tab)
    {
        FinishTurn();
        QTreeWidget* lp_list = ChatTesting::Child<QTreeWidget>(ip_tab, "userList");
        QStringList l_names;
        for (int l_row = 0; l_row < lp_list->topLevelItemCount(); ++l_row)
            l_names << lp_list->topLevelItem(l_row)->text(QRoomUserListItemWidget::ColumnName);
        return l_names;
    }
    // A user as the join reply writes him: connected to the room, then his statistics.
    static void Join(ItemPtr i_room, const QString& i_user, int i_files, int i_speed, const QString& i_country)
    {
        const ItemPtr l_user = User(i_user);
        i_room += l_user;
        l_user += d["average_download_speed"]->GetItem(Value(i_speed));
        l_user += d["shared_file_count"]->GetItem(Value(i_files));
        l_user += d["country_code"]->GetItem(Value(i_country));
    }
    void CloseTabs()
    {
        while (Tabs()->count() > 0)
            Rooms()->OnRoomTabClosed(0);
    }

    void SetUpRooms()
    {
        CutNames::UseDesktopFont();
        QVERIFY(m_fixture.SetUp());
        m_fixture.mp_actionBar->Init();
    }
};

// The rooms' tests: the page made once, the settings as new before each test, the tabs closed after it.
class RoomsPageTest : public QObject, protected RoomsPage
{
    Q_OBJECT

private slots:
    void initTestCase() { SetUpRooms(); }
    void init() { m_fixture.ResetSettings(); }
    void cleanup() { CloseTabs(); }
    void cleanupTestCase() { m_fixture.TearDown(); }
};

}
