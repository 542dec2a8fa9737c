// Room tab benchmark: a join reply of 20,000 users, each connected to the room and given his three
// statistics, lands in a room tab's user list; then a reconnection's join reply removes and rebuilds
// every row. Each reply is handled in one turn of the event loop, so its time is the window's stall.
// Prints both times and the slowest single row. Run a release build by hand.

#include "server/Server.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "ui/chat/RoomForm.h"
#include "ui/chat/RoomsForm.h"

#include <QApplication>
#include <QElapsedTimer>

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

void Report(const char* ip_what, qint64 i_nanoseconds, qint64 i_slowest)
{
    std::printf("%-34s %8.3f s, slowest row %8.3f ms\n", ip_what, i_nanoseconds / 1e9, i_slowest / 1e6);
}

}

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication l_application(argc, argv);
    Settings::DeclareTypes(d);
    Server::CreateData();
    d.NewType("user_note", PrimacyPassing, false, true);
    d["user"]->RelateToType(d["user_note"], Many, One);
    RoomsForm l_rooms(nullptr);
    l_rooms.Init();

    const ItemPtr l_room = d["room"]->GetItem(Value("bench"));
    l_room += d["in_room"]->GetGlobalNullItem();

    QElapsedTimer l_timer;
    qint64 l_slowest = 0;
    l_timer.start();
    for (int l_index = 0; l_index < g_userCount; ++l_index)
        Join(l_room, l_index, l_slowest);
    Report("join reply of 20,000 users", l_timer.nsecsElapsed(), l_slowest);

    // A reconnection: every user leaves, then joins again with the same statistics.
    l_slowest = 0;
    l_timer.restart();
    l_room.Disconnect("user");
    for (int l_index = 0; l_index < g_userCount; ++l_index)
        Join(l_room, l_index, l_slowest);
    Report("rejoin after a reconnection", l_timer.nsecsElapsed(), l_slowest);
    std::printf("room count now %s\n", qPrintable(l_room["user_count"].AsString()));
    return 0;
}
