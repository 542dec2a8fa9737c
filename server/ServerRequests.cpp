// Every request the client sends to the central server, side by side. Only a
// text can fail its write (longer than the wire allows); the request is then
// refused whole, logged, and none of its other effects take place.
#include "server/Server.h"

#include "server/ServerMessageCode.h"
#include "server/ServerStore.h"
#include "store/graph/Data.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/streams/StreamOperations.h"

void Server::SetWaitPort(int i_port, int i_obfuscatedPort)
{
    Send(SM_SET_WAIT_PORT, static_cast<qint32>(i_port),
         static_cast<qint32>(1),  // the obfuscation type
         static_cast<qint32>(i_obfuscatedPort));
}

void Server::GetUserAddress(QString i_user)
{
    MemStream l_message;
    if (!Build(l_message, SM_GET_PEER_ADDRESS, i_user))
        return;
    ItemPtr l_user = ServerStore::User(i_user);
    if (l_user.IsConnected("user_address_request"))
        return;
    SendMessage(l_message, false);
    // Recorded even when the message was dropped: the next login asks again.
    ItemPtr l_request = d.GetType("user_address_request")->NewItem();
    l_request += l_user;
}

void Server::AddUser(QString i_user)
{
    Send(SM_ADD_USER, i_user);
}

void Server::TrackUser(QString i_user)
{
    TrackUser(i_user, ServerStore::ExistingUser(i_user));
}

void Server::TrackUser(const QString& i_user, ItemPtr i_record)
{
    // The user list tracks every listed user again at each start: look before building anything.
    ItemPtr l_user = i_record;
    if (l_user.IsConnected("is_tracked"))
        return;
    MemStream l_message;
    // Offline nothing goes out, and the login asks for every marked user: the mark alone will do. A
    // name the wire could not carry is still refused; only a long one needs the building to tell, as
    // a UTF-16 unit takes three UTF-8 bytes at most.
    const bool l_build = IsConnected() || quint32(i_user.size()) > StreamOperations::kMaxLength / 3;
    if (l_build && !Build(l_message, SM_ADD_USER, i_user))
        return;
    if (l_user.IsNull())
        l_user = ServerStore::User(i_user);
    l_user.NewItem("is_tracked");
    if (IsConnected())
        SendMessage(l_message, false);
}

void Server::SendRoomChat(QString i_room, QString i_text)
{
    Send(SM_SAY_CHATROOM, i_room, i_text);
}

void Server::EnterRoom(QString i_room, bool i_isPrivate)
{
    Send(SM_JOIN_ROOM, i_room, static_cast<qint32>(i_isPrivate ? 1 : 0));  // four bytes, not one
}

void Server::LeaveRoom(QString i_room)
{
    MemStream l_message;
    if (!Build(l_message, SM_LEAVE_ROOM, i_room))
        return;
    if (!ServerStore::Room(i_room).IsConnected("in_room"))
        return;
    SendMessage(l_message, false);
}

unsigned int Server::SendIndirectConnectionRequest(QString i_user, QString i_connectionType)
{
    // A refused request takes no token: 0, which no request ever has.
    const unsigned int l_token = m_nextConnectionToken;
    if (!Send(SM_CONNECT_TO_PEER, static_cast<quint32>(l_token), i_user, i_connectionType))
        return 0;
    ++m_nextConnectionToken;
    return l_token;
}

void Server::SendPrivateChat(QString i_user, QString i_text)
{
    // A line break would end the line on the other side: line feeds first, then
    // carriage returns, so CR LF becomes two blanks.
    QString l_text = i_text;
    l_text.replace(QChar(10), QChar(32));
    l_text.replace(QChar(13), QChar(32));
    if (!Send(SM_MESSAGE_USER, i_user, l_text))
        return;
    emit PrivateChatSent(i_user, l_text);
}

unsigned int Server::FileSearch(QString i_query, bool i_wishList)
{
    // A refused search takes no token (0 is never one) and leaves no record.
    const unsigned int l_token = m_nextSearchToken;
    if (!Send(i_wishList ? SM_LOW_PRIORITY_FILE_SEARCH : SM_FILE_SEARCH, static_cast<quint32>(l_token), i_query))
        return 0;
    TakeSearchToken();
    RecordSearchRequest(l_token, i_query, i_wishList);
    emit SearchRequested(l_token, i_query, i_wishList);
    return l_token;
}

void Server::SetAvailabilityStatus(bool i_available)
{
    Settings::Write(SettingKey::AvailabilityStatus, Value(i_available ? "available" : "away"));
    Send(SM_SET_STATUS, static_cast<qint32>(i_available ? 2 : 1));
}

void Server::SendFilesFolders(int i_folders, int i_files)
{
    Send(SM_SHARED_FOLDERS_FILES, static_cast<qint32>(i_folders), static_cast<qint32>(i_files));
}

void Server::GetUserStats(QString i_user)
{
    Send(SM_GET_USER_STATS, i_user);
}

unsigned int Server::SearchUserList(QString i_query)
{
    // Every message carries the query: one that cannot go out refuses the search.
    MemStream l_probe;
    if (!Build(l_probe, SM_SEARCH_USER_FILES, QString(), static_cast<quint32>(m_nextSearchToken), i_query))
        return 0;
    const unsigned int l_token = TakeSearchToken();
    RecordSearchRequest(l_token, i_query, false);
    for (ItemPtr l_user : d.GetType("in_user_list")->GetItems().GetItems("user")) {
        if (!l_user.IsConnected("is_online"))
            continue;
        Send(SM_SEARCH_USER_FILES, l_user.AsString(), static_cast<quint32>(l_token), i_query);
    }
    return l_token;
}

void Server::GetRoomList()
{
    Send(SM_ROOM_LIST);
    Settings::Write(SettingKey::AcceptRoomList, Value("yes"));
}

void Server::SendDNetHasParent(bool i_hasParent)
{
    Send(SM_SEND_DISTRIBUTIONS, static_cast<quint8>(i_hasParent ? 0 : 1));
}

void Server::GetOwnPrivilegesStatus()
{
    Send(SM_GET_OWN_PRIVILEGES_STATUS);
}

void Server::SendDNetCanParent(bool i_canParent)
{
    Send(SM_CAN_PARENT, static_cast<quint8>(i_canParent ? 1 : 0));
}

void Server::SetRoomTicker(QString i_room, QString i_text)
{
    Send(SM_SET_TICKER, i_room, i_text);
}

unsigned int Server::SearchRoom(QString i_room, QString i_query)
{
    MemStream l_message;
    if (!Build(l_message, SM_SEARCH_ROOM, i_room, static_cast<quint32>(m_nextSearchToken), i_query))
        return 0;
    const unsigned int l_token = TakeSearchToken();
    RecordSearchRequest(l_token, i_query, false);
    SendMessage(l_message, false);
    return l_token;
}

void Server::SendUploadSpeed(int i_speed)
{
    Send(SM_UPLOAD_SPEED, static_cast<qint32>(i_speed));
}

void Server::GiftPrivileges(QString i_user, int i_days)
{
    Send(SM_GIVE_PRIVILEGE, i_user, static_cast<qint32>(i_days));
}

void Server::SendDNetLevel(int i_level)
{
    Send(SM_DNET_LEVEL, static_cast<qint32>(i_level));
}

void Server::SendDNetGroupLeader(QString i_user)
{
    Send(SM_DNET_GROUP_LEADER, i_user);
}

void Server::SendChildDepth(bool i_childDepth)
{
    Send(SM_DNET_CHILD_DEPTH, static_cast<quint8>(i_childDepth ? 1 : 0));
}

void Server::AddPrivateRoomMember(QString i_room, QString i_user)
{
    Send(SM_ADD_ROOM_MEMBER, i_room, i_user);
}

void Server::RemovePrivateRoomMember(QString i_room, QString i_user)
{
    Send(SM_REMOVE_ROOM_MEMBER, i_room, i_user);
}

void Server::GiveUpPrivateRoomMembership(QString i_room)
{
    Send(SM_REMOVE_OWN_ROOM_MEMBERSHIP, i_room);
}

void Server::GiveUpPrivateRoom(QString i_room)
{
    Send(SM_GIVE_UP_ROOM, i_room);
}

void Server::EnablePrivateRoomAdd(bool i_enable)
{
    Send(SM_ENABLE_PRIVATE_ROOM_ADD, static_cast<quint8>(i_enable ? 1 : 0));
}

void Server::AddPrivateRoomOperator(QString i_room, QString i_user)
{
    Send(SM_ADD_ROOM_OPERATOR, i_room, i_user);
}

void Server::RemovePrivateRoomOperator(QString i_room, QString i_user)
{
    Send(SM_REMOVE_ROOM_OPERATOR, i_room, i_user);
}

void Server::GetSearchCorrelations(QString i_text)
{
    Send(SM_SEARCH_CORRELATIONS, i_text);
}

void Server::SendCantConnectToPeer(unsigned int i_token, QString i_user)
{
    Send(SE_CANT_CONNECT_TO_PEER, static_cast<quint32>(i_token), i_user);
}

void Server::RecordSearchRequest(unsigned int i_token, const QString& i_query, bool i_wishList)
{
    // The search records belong to the peer messenger's schema; without it
    // there is nothing to record them in.
    if (!d.HasType("search_request") || !d.HasType("search_request_text") || !d.HasType("wishlist_search")) {
        Log(kLogArea, 2, QString("Search %1 not recorded: no search records in the store").arg(i_token));
        return;
    }
    ItemPtr l_request = d.GetType("search_request")->NewItem(Value(i_token));
    l_request += d.GetType("search_request_text")->GetItem(Value(i_query));
    if (i_wishList)
        l_request.NewItem("wishlist_search");
}

void Server::LogRefusedRequest(ServerMessageCode i_code)
{
    Log(kLogArea, 1,
        QString("Not sending %1: a text in it is longer than the server accepts").arg(MessageCodeToString(i_code)));
}
