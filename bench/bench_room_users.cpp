// Room tab benchmark: a join reply of 20,000 users, each connected to the room and given his three
// statistics, lands in a shown room tab's user list; then a reconnection's join reply removes and
// rebuilds every row. A reply is handled in one turn of the event loop; what the tab leaves for the
// turns after it (rows inserted and sorted, layout and paint) is timed too, and the longest of these
// turns is the stall the window shows. Beside it, the store alone taking the same reply for a room
// without a tab, and Qt alone inserting and sorting as many plain rows.
// Run a release build by hand.

#include "server/Server.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "ui/chat/RoomForm.h"
#include "ui/chat/RoomsForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

namespace {

const int g_userCount = 20000;

void Join(ItemPtr i_room, int i_index, qint64& io_slowest)
{
    QElapsedTimer l_timer;
    l_timer.start();
    const ItemPtr l_user = d["user"]->GetItem(Value(QStringLiteral("user %1").arg(i_index)));
    i_room += l_user;
    l_user += d["average_download_speed"]->GetItem(Value((i_index * 7919) % 100000));
    l_user += d["shared_file_count"]->GetItem(Value((i_index * 104729) % 50000));
    l_user += d["country_code"]->GetItem(Value(i_index % 2 ? "DE" : "GB"));
    io_slowest = qMax(io_slowest, l_timer.nsecsElapsed());
}

// The turns that follow a reply: the deferred work of the tab, then layout and paint.
qint64 Settle(QWidget* ip_window, qint64& io_longestTurn)
{
    QElapsedTimer l_timer;
    l_timer.start();
    QCoreApplication::sendPostedEvents();
    const qint64 l_deferred = l_timer.nsecsElapsed();
    l_timer.restart();
    ip_window->repaint();
    QCoreApplication::processEvents();
    const qint64 l_paint = l_timer.nsecsElapsed();
    io_longestTurn = std::max({io_longestTurn, l_deferred, l_paint});
    return l_deferred + l_paint;
}

void Report(const char* ip_what, qint64 i_nanoseconds)
{
    std::printf("%-52s %9.1f ms\n", ip_what, i_nanoseconds / 1e6);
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

    const ItemPtr l_room = d["room"]->GetItem(Value("bench"));
    l_room += d["in_room"]->GetGlobalNullItem();
    QCoreApplication::processEvents();

    QElapsedTimer l_timer;
    qint64 l_slowest = 0;
    qint64 l_longestTurn = 0;
    l_timer.start();
    for (int l_index = 0; l_index < g_userCount; ++l_index)
        Join(l_room, l_index, l_slowest);
    qint64 l_reply = l_timer.nsecsElapsed();
    l_longestTurn = l_reply;
    Report("join reply of 20,000 users (one turn)", l_reply);
    Report("  slowest single user", l_slowest);
    Report("  then rows, layout and paint", Settle(&l_rooms, l_longestTurn));
    Report("  longest turn: the stall of the join", l_longestTurn);

    // A reconnection: every user leaves, then joins again with the same statistics, in one reply.
    l_slowest = 0;
    l_timer.restart();
    l_room.Disconnect("user");
    for (int l_index = 0; l_index < g_userCount; ++l_index)
        Join(l_room, l_index, l_slowest);
    l_reply = l_timer.nsecsElapsed();
    l_longestTurn = l_reply;
    Report("rejoin after a reconnection (one turn)", l_reply);
    Report("  then rows, layout and paint", Settle(&l_rooms, l_longestTurn));
    Report("  longest turn: the stall of the rejoin", l_longestTurn);
    std::printf("room count now %s\n", qPrintable(l_room["user_count"].AsString()));

    // For comparison: the same users joining a room that has no tab, which is the store's part of a
    // join reply alone.
    {
        const ItemPtr l_elsewhere = d["room"]->GetItem(Value("no tab"));
        l_slowest = 0;
        l_timer.restart();
        for (int l_index = 0; l_index < g_userCount; ++l_index)
            Join(l_elsewhere, l_index, l_slowest);
        Report("store alone: the same reply to a room without a tab", l_timer.nsecsElapsed());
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
        qint64 l_unused = 0;
        Report("  then layout and paint", Settle(&l_plain, l_unused));
    }
    return 0;
}
