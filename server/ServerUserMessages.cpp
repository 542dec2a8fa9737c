// Received messages on users, their addresses, and the connection requests
// other users send us through the server.
#include "server/Server.h"

#include "server/ServerMessageReader.h"
#include "server/ServerStore.h"
#include "store/graph/Data.h"
#include "store/graph/Type.h"

namespace {

constexpr qint32 kStatusAway = 1;
constexpr qint32 kObfuscationTypeOne = 1;

// A listening port anyone could connect to; 0 and anything past 65535 is not.
bool IsPort(qint64 i_port)
{
    return i_port >= 1 && i_port <= 65535;
}

}

void Server::HandlePeerAddress(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_name = l_reader.Text();
    const quint32 l_address = l_reader.UInt32();
    const qint32 l_port = l_reader.Int32();
    const qint32 l_obfuscationType = l_reader.Int32();
    const quint16 l_obfuscatedPort = l_reader.UInt16();

    ItemPtr l_user = ServerStore::User(l_name);
    // The answer came, so the request is no longer pending; an address without
    // a usable port (the user is offline, or the reply was cut short) is not
    // stored, so nobody tries to connect to it.
    if (IsPort(l_port)) {
        ServerStore::GiveValue(l_user, "user_address", Value(l_address));
        ServerStore::GiveValue(l_user, "user_port", Value(l_port));
        ServerStore::GiveValue(l_user, "user_obfuscated_port",
                               Value(l_obfuscationType == kObfuscationTypeOne ? l_obfuscatedPort : 0u));
    }
    ServerStore::ClearFlag(l_user, "user_address_request");
}

void Server::HandleAddUserReply(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_name = l_reader.Text();
    const bool l_exists = l_reader.Byte();
    emit AddUserResponse(l_name, l_exists);
    if (!l_exists)
        return;

    const qint32 l_status = l_reader.Int32();
    l_reader.Stats();  // not stored
    ItemPtr l_user = ServerStore::User(l_name);
    if (l_status <= 0) {
        ServerStore::ClearFlag(l_user, "is_online");
    } else {
        const QString l_country = l_reader.Text();
        ServerStore::SetFlag(l_user, "is_online");
        ServerStore::GiveValue(l_user, "country_code", Value(l_country));
    }
    ServerStore::GiveValue(l_user, "last_online_status_change", Value(Now()));
}

void Server::HandleUserStatus(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_name = l_reader.Text();
    const qint32 l_status = l_reader.Int32();
    const bool l_privileged = l_reader.Byte();

    ItemPtr l_user = ServerStore::User(l_name);
    const bool l_wasOnline = l_user.IsConnected("is_online");
    if (l_status <= 0 && l_wasOnline) {
        ServerStore::ClearFlag(l_user, "is_online");
        ServerStore::GiveValue(l_user, "last_online_status_change", Value(Now()));
    } else if (l_status > 0 && !l_wasOnline) {
        ServerStore::SetFlag(l_user, "is_online");
        ServerStore::GiveValue(l_user, "last_online_status_change", Value(Now()));
    }

    if (l_status == kStatusAway)
        ServerStore::SetFlag(l_user, "is_away");
    else
        ServerStore::ClearFlag(l_user, "is_away");
    // Privileges are only ever added for the run.
    if (l_privileged)
        ServerStore::SetFlag(l_user, "is_privileged");
}

void Server::HandleConnectToPeer(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_name = l_reader.Text();
    const QString l_connectionType = l_reader.Text();
    const quint32 l_address = l_reader.UInt32();
    const qint32 l_port = l_reader.Int32();
    const quint32 l_token = l_reader.UInt32();
    const bool l_privileged = l_reader.Byte();
    const qint32 l_obfuscationType = l_reader.Int32();
    // Four bytes, and only there for type 1.
    qint32 l_obfuscatedPort = l_obfuscationType == kObfuscationTypeOne ? l_reader.Int32() : 0;

    // A request we could never answer: the peer messenger would connect to port 0.
    if (!IsPort(l_port))
        return;
    if (!IsPort(l_obfuscatedPort))
        l_obfuscatedPort = 0;

    // The peer messenger answers the request as soon as the request, its user and the user's address
    // are all connected. The address known so far goes first, so that the answer dials the one the
    // message carries, not one the peer has left.
    ItemPtr l_user = ServerStore::User(l_name);
    for (const char* lp_type : {"user_address", "user_port", "user_obfuscated_port"})
        l_user.Disconnect(std::string(lp_type));

    ItemPtr l_request = d.GetType("peer_connection_request")->NewItem();
    l_request += d.GetType("peer_connection_request_id")->GetItem(Value(l_token));
    l_request += d.GetType("peer_connection_type")->GetItem(Value(l_connectionType));
    l_request += l_user;

    ServerStore::GiveValue(l_user, "user_address", Value(l_address));
    ServerStore::GiveValue(l_user, "user_port", Value(l_port));
    ServerStore::GiveValue(l_user, "user_obfuscated_port", Value(l_obfuscatedPort));
    if (l_privileged)
        ServerStore::SetFlag(l_user, "is_privileged");
}

void Server::HandleUserStats(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_name = l_reader.Text();
    const UserStats l_stats = l_reader.Stats();

    ItemPtr l_user = ServerStore::User(l_name);
    ServerStore::GiveValue(l_user, "average_download_speed", Value(l_stats.m_averageSpeed));
    ServerStore::GiveValue(l_user, "shared_file_count", Value(l_stats.m_sharedFileCount));
    emit ReceivedUserStats(l_name, l_stats);
}

void Server::HandlePrivilegedList(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    // Users missing from the list keep their flag.
    for (const QString& l_name : l_reader.TextSet())
        ServerStore::SetFlag(ServerStore::User(l_name), "is_privileged");
}

void Server::HandleCantConnectToPeer(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    emit IndirectPeerConnectionFailure(l_reader.UInt32());
}
