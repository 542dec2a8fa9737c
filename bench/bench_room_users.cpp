// Room tab benchmark: a join reply of 20,000 users, each connected to the room and given his three
// statistics, lands in a shown room tab's user list; then a reconnection's join reply removes and
// rebuilds every row; then the room is left and its tab closes. A reply is handled in one turn of the
// event loop; the turns the tab takes after it (rows built, inserted and sorted, layout and paint)
// are run one by one until the list shows every user, and the longest of all these turns is the
// stall the window shows. Beside it, the store alone taking such replies for rooms without a tab,
// and Qt alone inserting and sorting as many plain rows.
// Run a release build by hand.

#include "server/Server.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "ui/chat/RoomForm.h"
#include "ui/chat/RoomsForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

namespace {

const int g_userCount = 20000;
// Turns run after a reply before the bench gives up on the list showing every user.
const int g_maxTurns = 2000;

// A user with his statistics; another prefix and value offset make users and values the store has not
// seen yet.
void Join(ItemPtr i_room, int i_index, qint64& io_slowest, const char* ip_prefix = "user", int i_offset = 0)
{
    QElapsedTimer l_timer;
    l_timer.start();
    const ItemPtr l_user =
        d["user"]->GetItem(Value(QStringLiteral("%1 %2").arg(QLatin1String(ip_prefix)).arg(i_index)));
    i_room += l_user;
    l_user += d["average_download_speed"]->GetItem(Value((i_index * 7919) % 100000 + i_offset));
    l_user += d["shared_file_count"]->GetItem(Value((i_index * 104729) % 50000 + i_offset));
    l_user += d["country_code"]->GetItem(Value(i_index % 2 ? "DE" : "GB"));
    io_slowest = qMax(io_slowest, l_timer.nsecsElapsed());
}

struct Turns
{
    int m_count = 0;
    qint64 m_total = 0;
    qint64 m_longest = 0;
};

// One turn of the event loop: posted events, timers, then layout and paint of the window.
qint64 Turn(QWidget* ip_window)
{
    QElapsedTimer l_timer;
    l_timer.start();
    QCoreApplication::processEvents();
    ip_window->repaint();
    return l_timer.nsecsElapsed();
}

// The turns that follow a reply, until the list shows the expected rows, and two more for what the
// tab leaves after its last rows.
Turns Settle(QWidget* ip_window, const QTreeWidget* ip_list, int i_rows)
{
    Turns l_turns;
    int l_turnsAfter = 2;
    while (l_turns.m_count < g_maxTurns && l_turnsAfter > 0) {
        const qint64 l_turn = Turn(ip_window);
        ++l_turns.m_count;
        l_turns.m_total += l_turn;
        l_turns.m_longest = std::max(l_turns.m_longest, l_turn);
        if (ip_list == nullptr || ip_list->topLevelItemCount() == i_rows)
            --l_turnsAfter;
    }
    return l_turns;
}

void Report(const char* ip_what, qint64 i_nanoseconds)
{
    std::printf("%-60s %9.1f ms\n", ip_what, i_nanoseconds / 1e6);
}

void ReportTurns(const Turns& i_turns, qint64 i_reply, const char* ip_stall)
{
    std::printf("  then %d turns for rows, layout and paint, in all           %9.1f ms\n", i_turns.m_count,
                i_turns.m_total / 1e6);
    Report("  longest of those turns", i_turns.m_longest);
    Report(ip_stall, std::max(i_reply, i_turns.m_longest));
}

}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication l_application(argc, argv);
    Settings::DeclareTypes(d);
    Server::CreateData();
    d.NewType("user_note", PrimacyPassing, false, true);
    d["user"]->RelateToType(d["user_note"], Many, One);
    RoomsForm l_rooms(nullptr);
    l_rooms.Init();
    l_rooms.resize(1000, 700);
    l_rooms.show();
    QCoreApplication::processEvents();

    ItemPtr l_room = d["room"]->GetItem(Value("bench"));
    l_room += d["in_room"]->GetGlobalNullItem();
    QCoreApplication::processEvents();
    const QPointer<RoomForm> lp_tab = l_rooms.findChild<RoomForm*>();
    const QTreeWidget* lp_list = lp_tab != nullptr ? lp_tab->findChild<QTreeWidget*>("userList") : nullptr;
    if (lp_list == nullptr) {
        std::printf("no room tab opened\n");
        return 1;
    }

    QElapsedTimer l_timer;
    qint64 l_slowest = 0;
    // For comparison: the store's part of the first join reply alone, as many users and statistics
    // the store has not seen yet joining a room without a tab. Run first, as the join reply, on memory
    // the program has not used yet.
    {
        const ItemPtr l_elsewhere = d["room"]->GetItem(Value("first, no tab"));
        l_timer.start();
        for (int l_index = 0; l_index < g_userCount; ++l_index)
            Join(l_elsewhere, l_index, l_slowest, "newcomer", 1000000);
        Report("store alone: 20,000 new users joining a room without a tab", l_timer.nsecsElapsed());
    }

    l_slowest = 0;
    l_timer.restart();
    for (int l_index = 0; l_index < g_userCount; ++l_index)
        Join(l_room, l_index, l_slowest);
    qint64 l_reply = l_timer.nsecsElapsed();
    Report("join reply of 20,000 users (one turn)", l_reply);
    Report("  slowest single user", l_slowest);
    ReportTurns(Settle(&l_rooms, lp_list, g_userCount), l_reply, "  longest turn: the stall of the join");
    std::printf("rows shown %d, room count %s\n", lp_list->topLevelItemCount(),
                qPrintable(l_room["user_count"].AsString()));

    // A reconnection: every user leaves, then joins again with the same statistics, in one reply.
    l_slowest = 0;
    l_timer.restart();
    l_room.Disconnect("user");
    for (int l_index = 0; l_index < g_userCount; ++l_index)
        Join(l_room, l_index, l_slowest);
    l_reply = l_timer.nsecsElapsed();
    Report("rejoin after a reconnection (one turn)", l_reply);
    ReportTurns(Settle(&l_rooms, lp_list, g_userCount), l_reply, "  longest turn: the stall of the rejoin");
    std::printf("rows shown %d, room count %s\n", lp_list->topLevelItemCount(),
                qPrintable(l_room["user_count"].AsString()));

    // Leaving, as the leave reply does it: the flag goes, which closes the tab, then the users.
    l_timer.restart();
    l_room -= d["in_room"]->GetGlobalNullItem();
    l_room.Disconnect("user");
    l_reply = l_timer.nsecsElapsed();
    Report("leave of the room (one turn)", l_reply);
    ReportTurns(Settle(&l_rooms, nullptr, 0), l_reply, "  longest turn: the stall of the leave");
    std::printf("tab closed %s\n", lp_tab.isNull() ? "yes" : "no");

    // For comparison: the same users joining a room that has no tab, which is the store's part of
    // the rejoin alone.
    {
        const ItemPtr l_elsewhere = d["room"]->GetItem(Value("no tab"));
        l_slowest = 0;
        l_timer.restart();
        for (int l_index = 0; l_index < g_userCount; ++l_index)
            Join(l_elsewhere, l_index, l_slowest);
        Report("store alone: the same users joining a room without a tab", l_timer.nsecsElapsed());
    }

    // For comparison: Qt alone, as many plain rows inserted with one call and sorted once.
    {
        QTreeWidget l_plain;
        l_plain.setColumnCount(6);
        l_plain.resize(1000, 700);
        l_plain.show();
        QCoreApplication::processEvents();
        l_timer.restart();
        QList<QTreeWidgetItem*> l_rows;
        for (int l_index = 0; l_index < g_userCount; ++l_index)
            l_rows.append(new QTreeWidgetItem(QStringList({QString(), QString(), QStringLiteral("user %1").arg(l_index),
                                                           QString(), QString::number(l_index), QString()})));
        l_plain.addTopLevelItems(l_rows);
        l_plain.setSortingEnabled(true);
        l_plain.sortByColumn(2, Qt::AscendingOrder);
        Report("Qt alone: 20,000 plain rows, one call, one sort", l_timer.nsecsElapsed());
        Report("  then layout and paint", Turn(&l_plain));
    }
    return 0;
}
