// Every request the client sends to the central server, side by side. Only a
// text can fail its write (too long for the wire, logged by the stream); the
// half-built message is then dropped.
#include "server/Server.h"

#include "server/ServerMessageCode.h"
#include "server/ServerServices.h"
#include "store/Data.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"

namespace {

ItemPtr UserItem(const QString& i_name)
{
    return d.GetType("user")->GetItem(Value(i_name));
}

ItemPtr RoomItem(const QString& i_name)
{
    return d.GetType("room")->GetItem(Value(i_name));
}

}

void Server::SetWaitPort(int i_port, int i_obfuscatedPort)
{
    MemStream l_message = NewMessage(SM_SET_WAIT_PORT);
    if (l_message.Write(static_cast<qint32>(i_port)) &&
        l_message.Write(static_cast<qint32>(1)) &&  // the obfuscation type
        l_message.Write(static_cast<qint32>(i_obfuscatedPort)))
        SendMessage(l_message, false);
}

void Server::GetUserAddress(QString i_user)
{
    ItemPtr l_user = UserItem(i_user);
    if (l_user.IsConnected("user_address_request"))
        return;
    MemStream l_message = NewMessage(SM_GET_PEER_ADDRESS);
    if (l_message.Write(i_user))
        SendMessage(l_message, false);
    // Recorded even when the message was dropped: the next login asks again.
    ItemPtr l_request = d.GetType("user_address_request")->NewItem();
    l_request += l_user;
}

void Server::AddUser(QString i_user)
{
    MemStream l_message = NewMessage(SM_ADD_USER);
    if (l_message.Write(i_user))
        SendMessage(l_message, false);
}

void Server::TrackUser(QString i_user)
{
    ItemPtr l_user = UserItem(i_user);
    if (l_user.IsConnected("is_tracked"))
        return;
    l_user.NewItem("is_tracked");
    AddUser(i_user);
}

void Server::SendRoomChat(QString i_room, QString i_text)
{
    MemStream l_message = NewMessage(SM_SAY_CHATROOM);
    if (l_message.Write(i_room) &&
        l_message.Write(i_text))
        SendMessage(l_message, false);
}

void Server::EnterRoom(QString i_room, bool i_isPrivate)
{
    MemStream l_message = NewMessage(SM_JOIN_ROOM);
    if (l_message.Write(i_room) &&
        l_message.Write(static_cast<qint32>(i_isPrivate ? 1 : 0)))  // four bytes, not one
        SendMessage(l_message, false);
}

void Server::LeaveRoom(QString i_room)
{
    if (!RoomItem(i_room).IsConnected("in_room"))
        return;
    MemStream l_message = NewMessage(SM_LEAVE_ROOM);
    if (l_message.Write(i_room))
        SendMessage(l_message, false);
}

unsigned int Server::SendIndirectConnectionRequest(QString i_user, QString i_connectionType)
{
    const unsigned int l_token = m_nextConnectionToken++;
    MemStream l_message = NewMessage(SM_CONNECT_TO_PEER);
    if (l_message.Write(static_cast<quint32>(l_token)) &&
        l_message.Write(i_user) &&
        l_message.Write(i_connectionType))
        SendMessage(l_message, false);
    return l_token;
}

void Server::SendPrivateChat(QString i_user, QString i_text)
{
    // A line break would end the line on the other side: line feeds first, then
    // carriage returns, so CR LF becomes two blanks.
    QString l_text = i_text;
    l_text.replace(QChar(10), QChar(32));
    l_text.replace(QChar(13), QChar(32));
    MemStream l_message = NewMessage(SM_MESSAGE_USER);
    if (l_message.Write(i_user) &&
        l_message.Write(l_text))
        SendMessage(l_message, false);
    emit PrivateChatSent(i_user, l_text);
}

unsigned int Server::FileSearch(QString i_query, bool i_wishList)
{
    const unsigned int l_token = TakeSearchToken();
    MemStream l_message = NewMessage(i_wishList ? SM_LOW_PRIORITY_FILE_SEARCH : SM_FILE_SEARCH);
    if (l_message.Write(static_cast<quint32>(l_token)) &&
        l_message.Write(i_query))
        SendMessage(l_message, false);
    RecordSearchRequest(l_token, i_query, i_wishList);
    emit SearchRequested(l_token, i_query, i_wishList);
    return l_token;
}

void Server::SetAvailabilityStatus(bool i_available)
{
    Settings::Write(SettingKey::AvailabilityStatus, Value(i_available ? "available" : "away"));
    MemStream l_message = NewMessage(SM_SET_STATUS);
    if (l_message.Write(static_cast<qint32>(i_available ? 2 : 1)))
        SendMessage(l_message, false);
}

void Server::SendFilesFolders(int i_folders, int i_files)
{
    MemStream l_message = NewMessage(SM_SHARED_FOLDERS_FILES);
    if (l_message.Write(static_cast<qint32>(i_folders)) &&
        l_message.Write(static_cast<qint32>(i_files)))
        SendMessage(l_message, false);
}

void Server::GetUserStats(QString i_user)
{
    MemStream l_message = NewMessage(SM_GET_USER_STATS);
    if (l_message.Write(i_user))
        SendMessage(l_message, false);
}

unsigned int Server::SearchUserList(QString i_query)
{
    const unsigned int l_token = TakeSearchToken();
    RecordSearchRequest(l_token, i_query, false);
    for (ItemPtr l_user : d.GetType("in_user_list")->GetItems().GetItems("user"))
    {
        if (!l_user.IsConnected("is_online"))
            continue;
        MemStream l_message = NewMessage(SM_SEARCH_USER_FILES);
        if (l_message.Write(l_user.AsString()) &&
            l_message.Write(static_cast<quint32>(l_token)) &&
            l_message.Write(i_query))
            SendMessage(l_message, false);
    }
    return l_token;
}

void Server::GetRoomList()
{
    MemStream l_message = NewMessage(SM_ROOM_LIST);
    SendMessage(l_message, false);
    Settings::Write(SettingKey::AcceptRoomList, Value("yes"));
}

void Server::SendDNetHasParent(bool i_hasParent)
{
    MemStream l_message = NewMessage(SM_SEND_DISTRIBUTIONS);
    if (l_message.Write(static_cast<quint8>(i_hasParent ? 0 : 1)))
        SendMessage(l_message, false);
}

void Server::GetOwnPrivilegesStatus()
{
    MemStream l_message = NewMessage(SM_GET_OWN_PRIVILEGES_STATUS);
    SendMessage(l_message, false);
}

void Server::SendDNetCanParent(bool i_canParent)
{
    MemStream l_message = NewMessage(SM_CAN_PARENT);
    if (l_message.Write(static_cast<quint8>(i_canParent ? 1 : 0)))
        SendMessage(l_message, false);
}

void Server::SetRoomTicker(QString i_room, QString i_text)
{
    MemStream l_message = NewMessage(SM_SET_TICKER);
    if (l_message.Write(i_room) &&
        l_message.Write(i_text))
        SendMessage(l_message, false);
}

unsigned int Server::SearchRoom(QString i_room, QString i_query)
{
    const unsigned int l_token = TakeSearchToken();
    RecordSearchRequest(l_token, i_query, false);
    MemStream l_message = NewMessage(SM_SEARCH_ROOM);
    if (l_message.Write(i_room) &&
        l_message.Write(static_cast<quint32>(l_token)) &&
        l_message.Write(i_query))
        SendMessage(l_message, false);
    return l_token;
}

void Server::SendUploadSpeed(int i_speed)
{
    MemStream l_message = NewMessage(SM_UPLOAD_SPEED);
    if (l_message.Write(static_cast<qint32>(i_speed)))
        SendMessage(l_message, false);
}

void Server::GiftPrivileges(QString i_user, int i_days)
{
    MemStream l_message = NewMessage(SM_GIVE_PRIVILEGE);
    if (l_message.Write(i_user) &&
        l_message.Write(static_cast<qint32>(i_days)))
        SendMessage(l_message, false);
}

void Server::SendDNetLevel(int i_level)
{
    MemStream l_message = NewMessage(SM_DNET_LEVEL);
    if (l_message.Write(static_cast<qint32>(i_level)))
        SendMessage(l_message, false);
}

void Server::SendDNetGroupLeader(QString i_user)
{
    MemStream l_message = NewMessage(SM_DNET_GROUP_LEADER);
    if (l_message.Write(i_user))
        SendMessage(l_message, false);
}

void Server::SendChildDepth(bool i_childDepth)
{
    MemStream l_message = NewMessage(SM_DNET_CHILD_DEPTH);
    if (l_message.Write(static_cast<quint8>(i_childDepth ? 1 : 0)))
        SendMessage(l_message, false);
}

void Server::AddPrivateRoomMember(QString i_room, QString i_user)
{
    MemStream l_message = NewMessage(SM_ADD_ROOM_MEMBER);
    if (l_message.Write(i_room) &&
        l_message.Write(i_user))
        SendMessage(l_message, false);
}

void Server::RemovePrivateRoomMember(QString i_room, QString i_user)
{
    MemStream l_message = NewMessage(SM_REMOVE_ROOM_MEMBER);
    if (l_message.Write(i_room) &&
        l_message.Write(i_user))
        SendMessage(l_message, false);
}

void Server::GiveUpPrivateRoomMembership(QString i_room)
{
    MemStream l_message = NewMessage(SM_REMOVE_OWN_ROOM_MEMBERSHIP);
    if (l_message.Write(i_room))
        SendMessage(l_message, false);
}

void Server::GiveUpPrivateRoom(QString i_room)
{
    MemStream l_message = NewMessage(SM_GIVE_UP_ROOM);
    if (l_message.Write(i_room))
        SendMessage(l_message, false);
}

void Server::EnablePrivateRoomAdd(bool i_enable)
{
    MemStream l_message = NewMessage(SM_ENABLE_PRIVATE_ROOM_ADD);
    if (l_message.Write(static_cast<quint8>(i_enable ? 1 : 0)))
        SendMessage(l_message, false);
}

void Server::AddPrivateRoomOperator(QString i_room, QString i_user)
{
    MemStream l_message = NewMessage(SM_ADD_ROOM_OPERATOR);
    if (l_message.Write(i_room) &&
        l_message.Write(i_user))
        SendMessage(l_message, false);
}

void Server::RemovePrivateRoomOperator(QString i_room, QString i_user)
{
    MemStream l_message = NewMessage(SM_REMOVE_ROOM_OPERATOR);
    if (l_message.Write(i_room) &&
        l_message.Write(i_user))
        SendMessage(l_message, false);
}

void Server::GetSearchCorrelations(QString i_text)
{
    MemStream l_message = NewMessage(SM_SEARCH_CORRELATIONS);
    if (l_message.Write(i_text))
        SendMessage(l_message, false);
}

void Server::SendCantConnectToPeer(unsigned int i_token, QString i_user)
{
    MemStream l_message = NewMessage(SE_CANT_CONNECT_TO_PEER);
    if (l_message.Write(static_cast<quint32>(i_token)) &&
        l_message.Write(i_user))
        SendMessage(l_message, false);
}

void Server::RecordSearchRequest(unsigned int i_token, const QString& i_query, bool i_wishList)
{
    // The search records belong to the peer messenger's schema; without it
    // there is nothing to record them in.
    if (!d.HasType("search_request") || !d.HasType("search_request_text") || !d.HasType("wishlist_search"))
    {
        Log("server", 2, QString("Search %1 not recorded: no search records in the store").arg(i_token));
        return;
    }
    ItemPtr l_request = d.GetType("search_request")->NewItem(Value(i_token));
    l_request += d.GetType("search_request_text")->GetItem(Value(i_query));
    if (i_wishList)
        l_request.NewItem("wishlist_search");
}
