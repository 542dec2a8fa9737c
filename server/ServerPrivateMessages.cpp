// Received private messages, always acknowledged, and the messages that keep
// our private rooms' members, operators and our own roles.
#include "server/Server.h"

#include <set>
#include <string>

#include "server/ServerMessageReader.h"
#include "server/ServerStore.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"

namespace {

// The member or operator record of the named room, made on first use.
ItemPtr RoomRecord(const QString& i_room, const char* ip_record)
{
    // Both kinds of record hang on the room under their own type name, so "room_members" and
    // "room_operators" never mix.
    return ServerStore::Room(i_room).NewItem(ip_record);
}

// A room and a user read from the payload; the user joins or leaves the room's record.
void ChangeRoomRecord(MemStream& i_payload, const char* ip_record, bool i_add)
{
    // The room comes before the user on the wire, and both are read before the store is touched.
    ServerMessageReader l_reader(i_payload);
    const QString l_room = l_reader.Text();
    const QString l_user = l_reader.Text();
    if (i_add)
        RoomRecord(l_room, ip_record) += ServerStore::User(l_user);
    else
        RoomRecord(l_room, ip_record).Disconnect(ServerStore::User(l_user));
}

}

// Reads the five fields in wire order, passes the message on as a signal unless its sender is
// ignored, and then answers the server. Nothing is stored here.
void Server::HandlePrivateMessage(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const qint32 l_messageId = l_reader.Int32();
    const qint32 l_time = l_reader.Int32();
    const QString l_user = l_reader.Text();
    const QString l_text = l_reader.Text();
    const bool l_spontaneous = l_reader.Byte();

    // The answer carries only the message's id, which tells the server which message has arrived.
    MemStream l_acknowledgement = NewMessage(SM_MESSAGE_ACKED);
    l_acknowledgement.Write(l_messageId);

    if (!ServerStore::IsIgnored(l_user))
        emit PrivateChat(l_user, l_text, static_cast<time_t>(l_time), l_spontaneous);
    // Every message is acknowledged, also one from an ignored user.
    SendMessage(l_acknowledgement, false);
    // A message with this word may mean our privileges have changed, so the server is asked for
    // their state. The match is case-sensitive: "2 days of privileges" asks, "Privileges" alone
    // does not.
    if (l_text.contains(QLatin1String("privileges")))
        GetOwnPrivilegesStatus();
}

void Server::HandleRoomMembers(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_room = l_reader.Text();
    const std::set<QString> l_members = l_reader.TextSet();
    // This is the complete list, so it goes in as one set, with repeated names already merged.
    // Single changes come through HandleAddRoomMember and HandleRemoveRoomMember.
    ServerStore::ReplaceUsers(RoomRecord(l_room, "room_members"), l_members);
}

void Server::HandleAddRoomMember(MemStream& i_payload)
{
    ChangeRoomRecord(i_payload, "room_members", true);
}

void Server::HandleRemoveRoomMember(MemStream& i_payload)
{
    ChangeRoomRecord(i_payload, "room_members", false);
}

// We have become a member ourselves. Only the two flags are set here; "in_room" waits for
// HandleJoinRoom, which handles the reply to the request sent below.
void Server::HandleAddRoomMembership(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_roomName = l_reader.Text();
    ItemPtr l_room = ServerStore::Room(l_roomName);
    ServerStore::SetFlag(l_room, "is_private");
    ServerStore::SetFlag(l_room, "is_member");
    // Entered at once; the join reply fills the room in.
    EnterRoom(l_roomName, false);
}

// The roles of operator and owner end with the membership. "is_private" and "in_room" stay as they
// are; HandleLeaveRoom clears the latter.
void Server::HandleRemoveRoomMembership(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    ItemPtr l_room = ServerStore::Room(l_reader.Text());
    ServerStore::ClearFlag(l_room, "is_member");
    ServerStore::ClearFlag(l_room, "is_operator");
    ServerStore::ClearFlag(l_room, "is_owner");
}

void Server::HandleEnablePrivateRoomAdd(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const bool l_enabled = l_reader.Byte();
    // Written before the signal goes out, so a receiver that reads the setting finds the new
    // value.
    Settings::WriteYesNo(SettingKey::AcceptPrivateRoomAdd, l_enabled);
    emit PrivateRoomAddEnabled(l_enabled);
}

void Server::HandleAddRoomOperator(MemStream& i_payload)
{
    ChangeRoomRecord(i_payload, "room_operators", true);
}

void Server::HandleRemoveRoomOperator(MemStream& i_payload)
{
    ChangeRoomRecord(i_payload, "room_operators", false);
}

// Our own role is a flag on the room. Other users' roles are kept in the "room_operators" record,
// which this leaves alone.
void Server::HandleAddRoomOperatorship(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    ServerStore::SetFlag(ServerStore::Room(l_reader.Text()), "is_operator");
}

void Server::HandleRemoveRoomOperatorship(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    // Only the operator role ends; "is_member" stays set.
    ServerStore::ClearFlag(ServerStore::Room(l_reader.Text()), "is_operator");
}

void Server::HandleRoomOperators(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_room = l_reader.Text();
    const std::set<QString> l_operators = l_reader.TextSet();
    // Replaces the operators as a whole, as HandleJoinRoom does when it enters a private room.
    ServerStore::ReplaceUsers(RoomRecord(l_room, "room_operators"), l_operators);
}
