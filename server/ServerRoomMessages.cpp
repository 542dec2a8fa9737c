// Received messages on rooms: chat lines, joins and leaves, the room list with
// its counts and our private rooms, and the room tickers.
#include "server/Server.h"

#include <set>
#include <string>
#include <vector>

#include "server/ServerMessageReader.h"
#include "server/ServerStore.h"
#include "store/graph/Data.h"
#include "store/graph/ItemSet.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/graph/Type.h"

namespace {

// The rooms carrying a flag, copied: clearing it changes the set being walked.
std::vector<ItemPtr> RoomsFlagged(const char* ip_flag)
{
    std::vector<ItemPtr> l_rooms;
    for (ItemPtr l_room : d.GetType(ip_flag)->GetItems().GetItems("room"))
        l_rooms.push_back(l_room);
    return l_rooms;
}

// Shared by HandleJoinRoom and HandleUserJoinedRoom, so a user gets the same two values by either
// way into a room.
void GiveStatistics(ItemPtr i_user, const UserStats& i_stats)
{
    ServerStore::GiveValue(i_user, "average_download_speed", Value(i_stats.m_averageSpeed));
    ServerStore::GiveValue(i_user, "shared_file_count", Value(i_stats.m_sharedFileCount));
}

}

// A chat line is not stored; it only becomes a signal, and a line from an ignored user is dropped
// without one.
void Server::HandleRoomChat(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_room = l_reader.Text();
    const QString l_user = l_reader.Text();
    const QString l_text = l_reader.Text();
    if (ServerStore::IsIgnored(l_user))
        return;
    emit RoomChat(l_room, l_user, l_text);
}

// Reads the whole reply first, then rebuilds the room from it. Names, statistics and countries
// come as separate lists that belong together by position, so their order must be kept until they
// are paired at the end.
void Server::HandleJoinRoom(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_roomName = l_reader.Text();
    const std::list<QString> l_users = l_reader.TextList();
    // Still has to be read, to move the reader on to the statistics.
    l_reader.Int32List();  // statuses, not used
    // Whole records only; a count above the limit, or a record cut short,
    // leaves this and every later field empty, so nothing after it is read
    // from the wrong bytes.
    std::vector<UserStats> l_stats;
    const quint32 l_statsCount = l_reader.Count();
    // The test of Ok() ends the loop at the first failed read, whatever the count promised. With a
    // count of 3 and a payload that ends inside the second record, l_stats holds one entry.
    for (quint32 l_index = 0; l_index < l_statsCount && l_reader.Ok(); ++l_index) {
        const UserStats l_record = l_reader.Stats();
        if (l_reader.Ok())
            l_stats.push_back(l_record);
    }
    l_reader.Int32List();  // not used
    const std::list<QString> l_countries = l_reader.TextList();
    // A public room's reply ends before this text, so the read fails and Ok() turns false; that is
    // how the two kinds of room are told apart. A reply cut short earlier is therefore also
    // treated as public, and its owner and operators are left alone.
    const QString l_owner = l_reader.Text();
    // Only a private room's reply names an owner.
    const bool l_private = l_reader.Ok();
    const std::set<QString> l_operators = l_reader.TextSet();

    ItemPtr l_room = ServerStore::Room(l_roomName);
    if (l_private) {
        l_room.NewItem("room_owner") += ServerStore::User(l_owner);
        ServerStore::ReplaceUsers(l_room.NewItem("room_operators"), l_operators);
    }
    ServerStore::SetFlag(l_room, "in_room");
    // The reply lists everyone present, so the earlier links go first; otherwise users who left
    // while we were away would still appear in the room. Only the links are cut here, not the
    // users themselves.
    l_room.Disconnect(std::string("user"));

    std::vector<ItemPtr> l_members;
    for (const QString& l_name : l_users) {
        ItemPtr l_user = ServerStore::User(l_name);
        l_room += l_user;
        l_members.push_back(l_user);
    }
    auto l_country = l_countries.begin();
    // l_members has the order of the names, so one index serves both lists. With three users, one
    // statistics record and two countries, the first user gets both, the second only a country and
    // the third neither.
    for (size_t l_index = 0; l_index < l_members.size(); ++l_index) {
        if (l_index < l_stats.size())
            GiveStatistics(l_members[l_index], l_stats[l_index]);
        if (l_country != l_countries.end())
            ServerStore::GiveValue(l_members[l_index], "country_code", Value(*l_country++));
    }
}

// LeaveRoom only sends the request; the store changes here, when the server's message arrives. A
// room we are not in is left untouched.
void Server::HandleLeaveRoom(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    ItemPtr l_room = ServerStore::Room(l_reader.Text());
    if (!l_room.IsConnected("in_room"))
        return;
    ServerStore::ClearFlag(l_room, "in_room");
    // The user list is dropped with the flag; HandleJoinRoom fills it again on the next entry.
    l_room.Disconnect(std::string("user"));
}

void Server::HandleUserJoinedRoom(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_roomName = l_reader.Text();
    const QString l_name = l_reader.Text();
    // The unused numbers here and below are read only so that the following fields start at the
    // right bytes.
    l_reader.Int32();  // status, not used
    const UserStats l_stats = l_reader.Stats();
    l_reader.Int32();  // not used
    const QString l_country = l_reader.Text();

    ItemPtr l_user = ServerStore::User(l_name);
    ServerStore::Room(l_roomName) += l_user;
    GiveStatistics(l_user, l_stats);
    ServerStore::GiveValue(l_user, "country_code", Value(l_country));
}

void Server::HandleUserLeftRoom(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_roomName = l_reader.Text();
    const QString l_name = l_reader.Text();
    // Cuts the link between this room and this user only; the user's statistics and links to other
    // rooms remain.
    ServerStore::Room(l_roomName).Disconnect(ServerStore::User(l_name));
}

// The payload holds names and counts for public, owned and member rooms, then the names of the
// rooms we operate. Public rooms only bring counts, while the owned and member lists also set our
// role flags and clear those the server no longer confirms.
void Server::HandleRoomList(MemStream& i_payload)
{
    // One list per request: the switch goes off before anything is read.
    const bool l_accepting = Settings::Read(SettingKey::AcceptRoomList) == QLatin1String("yes");
    // GetRoomList writes "yes" with each request. A further list that comes without a new request
    // finds "no" and adds no public rooms.
    Settings::Write(SettingKey::AcceptRoomList, Value("no"));

    ServerMessageReader l_reader(i_payload);
    const std::list<QString> l_publicRooms = l_reader.TextList();
    const std::list<qint32> l_publicCounts = l_reader.Int32List();
    const std::list<QString> l_ownedRooms = l_reader.TextList();
    const std::list<qint32> l_ownedCounts = l_reader.Int32List();
    const std::list<QString> l_memberRooms = l_reader.TextList();
    const std::list<qint32> l_memberCounts = l_reader.Int32List();
    const std::set<QString> l_operatorRooms = l_reader.TextSet();

    // Counts pair with names by position; a name without one gets no count.
    auto l_count = l_publicCounts.begin();
    for (const QString& l_name : l_publicRooms) {
        const bool l_hasCount = l_count != l_publicCounts.end();
        // The count is taken before a room may be skipped, or the following rooms would get the
        // wrong ones. With rooms A and B, counts 5 and 9 and A skipped, B still gets 9.
        const qint32 l_users = l_hasCount ? *l_count++ : 0;
        // Not asked for: only rooms we know already get their new count.
        if (!l_accepting && ServerStore::ExistingRoom(l_name).IsNull())
            continue;
        ItemPtr l_room = ServerStore::Room(l_name);
        if (l_hasCount)
            ServerStore::GiveValue(l_room, "user_count", Value(l_users));
    }

    // Collects the owned rooms for two later checks: which "is_owner" flags are out of date, and
    // which rooms keep "is_member" without being in the member list.
    std::set<std::string> l_owned;
    l_count = l_ownedCounts.begin();
    // Our own rooms are taken in even when no list was asked for, unlike the public ones.
    for (const QString& l_name : l_ownedRooms) {
        ItemPtr l_room = ServerStore::Room(l_name);
        if (l_count != l_ownedCounts.end())
            ServerStore::GiveValue(l_room, "user_count", Value(*l_count++));
        ServerStore::SetFlag(l_room, "is_owner");
        ServerStore::SetFlag(l_room, "is_private");
        ServerStore::SetFlag(l_room, "is_member");
        l_owned.insert(l_room.AsStdString());
    }
    // Any room flagged earlier but not named this time loses the flag. A list without owned rooms
    // clears it everywhere.
    for (ItemPtr l_room : RoomsFlagged("is_owner")) {
        if (l_owned.count(l_room.AsStdString()) == 0)
            ServerStore::ClearFlag(l_room, "is_owner");
    }

    std::set<std::string> l_member;
    l_count = l_memberCounts.begin();
    for (const QString& l_name : l_memberRooms) {
        ItemPtr l_room = ServerStore::Room(l_name);
        if (l_count != l_memberCounts.end())
            ServerStore::GiveValue(l_room, "user_count", Value(*l_count++));
        // The operator list is only looked up for rooms in the member list, so a name found there
        // alone creates no room.
        if (l_operatorRooms.count(l_name) > 0)
            ServerStore::SetFlag(l_room, "is_operator");
        ServerStore::SetFlag(l_room, "is_private");
        ServerStore::SetFlag(l_room, "is_member");
        l_member.insert(l_room.AsStdString());
    }
    for (ItemPtr l_room : RoomsFlagged("is_member")) {
        const std::string l_name = l_room.AsStdString();
        // Owned rooms were flagged as member rooms above and must keep that flag. With A owned, B
        // in the member list and A, B and C flagged, only C loses it.
        if (l_member.count(l_name) == 0 && l_owned.count(l_name) == 0)
            ServerStore::ClearFlag(l_room, "is_member");
    }
}

void Server::HandleRoomTickers(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_roomName = l_reader.Text();
    // All entries are read before the store is changed; one cut short is left out along with
    // everything after it.
    std::vector<std::pair<QString, QString>> l_entries;
    const quint32 l_entryCount = l_reader.Count();
    for (quint32 l_index = 0; l_index < l_entryCount && l_reader.Ok(); ++l_index) {
        const QString l_user = l_reader.Text();
        const QString l_text = l_reader.Text();
        if (l_reader.Ok())
            l_entries.emplace_back(l_user, l_text);
    }

    ItemPtr l_room = ServerStore::Room(l_roomName);
    // The full list replaces the room's entries. The old ones go from the store
    // too: nothing shows them any more, and a long run would pile them up.
    const ItemSet l_oldEntries = l_room.GetItems("room_ticker");
    // The old entries were collected first, because after this the room no longer leads to them.
    l_room.Disconnect(std::string("room_ticker"));
    for (ItemPtr l_entry : l_oldEntries)
        l_entry.Remove();
    for (ItemPtr l_counter : l_room.GetItems("ticker_order_counter"))
        l_counter.Remove();

    for (const auto& l_entry : l_entries) {
        ItemPtr l_ticker = d.GetType("room_ticker")->NewItem();
        l_ticker += ServerStore::User(l_entry.first);
        ServerStore::GiveValue(l_ticker, "room_ticker_text", Value(l_entry.second));
        // Taken once per entry while walking the list, so the order values follow the server's
        // order.
        ServerStore::GiveValue(l_ticker, "room_ticker_order", TakeTickerOrder());
        l_ticker += l_room;
    }
}

void Server::HandleRoomTickerAdded(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_roomName = l_reader.Text();
    const QString l_name = l_reader.Text();
    const QString l_text = l_reader.Text();
    ItemPtr l_room = ServerStore::Room(l_roomName);
    ItemPtr l_user = ServerStore::User(l_name);

    // One entry per user and room: a new one replaces the user's earlier one.
    const ItemPtr l_earlier = l_room.GetItems("room_ticker").Connected(l_user);
    // Removed from the store, not just unlinked, so replaced entries do not pile up.
    if (l_earlier.IsNotNull())
        l_earlier.Remove();

    ItemPtr l_ticker = d.GetType("room_ticker")->NewItem();
    // The links to room and user are what the lookup above finds an entry by the next time.
    l_ticker += l_room;
    l_ticker += l_user;
    ServerStore::GiveValue(l_ticker, "room_ticker_text", Value(l_text));
    ServerStore::GiveValue(l_ticker, "room_ticker_order", TakeTickerOrder());
}
