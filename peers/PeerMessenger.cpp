#include "peers/PeerMessenger.h"


#include "server/Server.h"
#include "store/SchemaDeclaration.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"

#include <QHostAddress>
#include <QTcpSocket>

PeerMessenger* peerMessenger = nullptr;

namespace {

// The obfuscated port is the plain one plus 1, so the plain port must leave room for it.
constexpr int kHighestPlainPort = 65534;
constexpr int kHighestPort = 65535;

bool IsUsablePlainPort(qint64 i_port)
{
    return i_port >= 1 && i_port <= kHighestPlainPort;
}

bool IsUsablePort(qint64 i_port)
{
    return i_port >= 1 && i_port <= kHighestPort;
}

constexpr TypeDeclaration kTypes[] = {
    {"uninitialized_socket", PrimacyRoot, false, false},
    {"peer_socket", PrimacyRoot, false, false},
    {"connection_open_time", PrimacyLeaf, false, true},
    {"last_activity_time", PrimacyRoot, false, true},
    {"is_obfuscated", PrimacyLeaf, true, true},
    {"peer_connection_request", PrimacyRoot, true, false},
    {"peer_connection_request_id", PrimacyLeaf, false, true},
    {"peer_connection_type", PrimacyLeaf, false, true},
    {"peer_connection_request_socket", PrimacyRoot, false, false},
    {"user_address", PrimacyLeaf, false, true},
    {"user_port", PrimacyLeaf, false, true},
    {"user_obfuscated_port", PrimacyLeaf, false, true},
    {"socket_creation_time", PrimacyLeaf, false, true},
    {"search_request", PrimacyRoot, false, false},
    {"search_request_text", PrimacyRoot, false, true},
    {"wishlist_search", PrimacyLeaf, true, true},
    {"search_results", PrimacyRoot, true, true},
    {"search_result", PrimacyPassing, true, true},
    {"search_results_user_available", PrimacyLeaf, false, true},
    {"search_results_user_speed", PrimacyLeaf, false, true},
    {"search_results_uploads_in_queue", PrimacyLeaf, false, true},
    {"search_result_file_name", PrimacyLeaf, false, true},
    {"search_result_file_folder", PrimacyLeaf, false, true},
    {"file_size", PrimacyLeaf, false, true},
    {"search_stopped", PrimacyLeaf, true, true},
    {"search_correlation", PrimacyPassing, true, true},
    {"correlation_text", PrimacyLeaf, false, true},
    {"correlation_rank", PrimacyLeaf, false, true},
    {"mpeg_version", PrimacyLeaf, false, true},
    {"channel_mode", PrimacyLeaf, false, true},
    {"audio_frequency", PrimacyLeaf, false, true},
    {"bitrate_mode", PrimacyLeaf, false, true},
    {"bitrate", PrimacyLeaf, false, true},
    {"length_seconds", PrimacyLeaf, false, true},
    {"unsent_message", PrimacyRoot, false, true},
    {"send_order", PrimacyLeaf, false, true},
    {"send_time", PrimacyLeaf, false, true},
    {"connect_to_peer_request", PrimacyRoot, true, true},
    {"connect_to_peer_request_status", PrimacyLeaf, false, true},
    {"connect_to_peer_request_socket", PrimacyRoot, false, true},
    {"indirect_connect_to_peer_request", PrimacyRoot, false, true},
};

// Most links give an item of the first type at most one partner of the second, shared by many.
constexpr RelationDeclaration kRelations[] = {
    {"peer_socket", "user", Many, One, false},
    {"peer_socket", "connection_open_time", Many, One, false},
    {"peer_socket", "last_activity_time", Many, One, false},
    {"peer_socket", "is_obfuscated", Many, One, false},
    {"uninitialized_socket", "is_obfuscated", Many, One, false},
    {"peer_connection_request", "peer_connection_request_id", Many, One, false},
    {"peer_connection_request", "peer_connection_request_socket", One, One, false},
    {"peer_connection_request", "user", Many, One, false},
    {"peer_connection_request", "peer_connection_type", Many, One, false},
    {"peer_connection_request", "is_obfuscated", Many, One, false},
    {"peer_connection_request_socket", "socket_creation_time", Many, One, false},
    {"user", "user_address", Many, One, false},
    {"user", "user_port", Many, One, false},
    {"user", "user_obfuscated_port", Many, One, false},
    {"search_request", "search_request_text", Many, One, false},
    {"search_request", "wishlist_search", Many, One, false},
    // An answer belongs to one search and a result to one answer; the owner takes them along.
    {"search_request", "search_results", One, Many, true},
    {"search_results", "search_result", One, Many, true},
    {"search_results", "user", Many, One, false},
    {"search_results", "search_results_user_available", Many, One, false},
    {"search_results", "search_results_user_speed", Many, One, false},
    {"search_results", "search_results_uploads_in_queue", Many, One, false},
    {"search_result", "search_result_file_name", Many, One, false},
    {"search_result", "search_result_file_folder", Many, One, false},
    {"search_result", "file_size", Many, One, false},
    {"search_request", "search_stopped", Many, One, false},
    {"search_request_text", "search_correlation", One, Many, false},
    {"search_correlation", "correlation_text", Many, One, false},
    {"search_correlation", "correlation_rank", Many, One, false},
    {"search_result", "bitrate_mode", Many, One, false},
    {"search_result", "bitrate", Many, One, false},
    {"search_result", "length_seconds", Many, One, false},
    {"unsent_message", "user", Many, One, false},
    {"unsent_message", "send_order", One, One, false},
    {"unsent_message", "send_time", Many, One, false},
    {"connect_to_peer_request", "connect_to_peer_request_status", Many, One, false},
    {"connect_to_peer_request", "connect_to_peer_request_socket", One, One, false},
    {"connect_to_peer_request", "user", Many, One, false},
    {"connect_to_peer_request", "peer_connection_type", Many, One, false},
    {"connect_to_peer_request", "indirect_connect_to_peer_request", One, One, false},
    {"connect_to_peer_request_socket", "socket_creation_time", Many, One, false},
    {"indirect_connect_to_peer_request", "send_time", Many, One, false},
    {"connect_to_peer_request_socket", "user", Many, One, false},
    {"connect_to_peer_request_socket", "peer_connection_type", Many, One, false},
    {"connect_to_peer_request_socket", "is_obfuscated", Many, One, false},
    {"indirect_connect_to_peer_request", "user", Many, One, false},
    {"indirect_connect_to_peer_request", "peer_connection_type", Many, One, false},
};

}

PeerMessenger::PeerMessenger()
{
    peerMessenger = this;
    if (gp_server)
        connect(gp_server, &Server::Connected, this, &PeerMessenger::OnConnectedToServer);
    CreateData();
    dataSaver->AddDataLoadedEventHandler(this);
    connect(&m_listeningServer, &QTcpServer::newConnection, this, &PeerMessenger::OnNewConnection);
    connect(&m_obfuscatedListeningServer, &QTcpServer::newConnection, this, &PeerMessenger::OnNewObfuscatedConnection);
}

PeerMessenger::~PeerMessenger()
{
    if (peerMessenger == this)
        peerMessenger = nullptr;
}

void PeerMessenger::CreateData()
{
    DeclareTypes(d, kTypes);
    DeclareRelations(d, kRelations);
}

void PeerMessenger::DataLoaded()
{
    FixListeningPorts();
    StartListening();
}

void PeerMessenger::FixListeningPorts()
{
    // A port chosen in the listening-port dialog takes effect at the next start, which is now.
    if (Settings::KeyExists(SettingKey::NewListeningPort)) {
        const ItemPtr l_pending = Settings::ValueItem(SettingKey::NewListeningPort);
        if (l_pending.IsNotNull()) {
            if (IsUsablePlainPort(l_pending.AsInt64())) {
                Settings::KeyItem(SettingKey::ListeningPort) += l_pending;
                Settings::Write(SettingKey::ObfuscatedListeningPort, Value(l_pending.AsInt64() + 1));
            } else {
                Log(kLogArea, 1, QStringLiteral("Ignoring the unusable new listening port %1").arg(l_pending.AsString()));
            }
            Settings::KeyItem(SettingKey::NewListeningPort).Remove();
        }
    }

    const qint64 l_port = Settings::ReadInt64(SettingKey::ListeningPort);
    if (!IsUsablePlainPort(l_port)) {
        if (Settings::HasValue(SettingKey::ListeningPort) && l_port != 0)
            Log(kLogArea, 1, QStringLiteral("Listening port %1 is unusable, using the default").arg(l_port));
        Settings::Write(SettingKey::ListeningPort, Value(kDefaultListeningPort));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(kDefaultListeningPort + 1));
        return;
    }
    if (!IsUsablePort(Settings::ReadInt64(SettingKey::ObfuscatedListeningPort)))
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(l_port + 1));
}

void PeerMessenger::OnNewConnection()
{
    CloseIncoming(m_listeningServer);
}

void PeerMessenger::OnNewObfuscatedConnection()
{
    CloseIncoming(m_obfuscatedListeningServer);
}

void PeerMessenger::CloseIncoming(QTcpServer& io_server)
{
    while (QTcpSocket* lp_socket = io_server.nextPendingConnection())
    {
        Log(kLogArea, 2,
            QStringLiteral("Closed a connection from %1: peer messaging is not available yet")
                .arg(lp_socket->peerAddress().toString()));
        lp_socket->abort();
        lp_socket->deleteLater();
    }
}

void PeerMessenger::StartListening()
{
    Listen(m_listeningServer, Settings::ReadInt(SettingKey::ListeningPort), "plain");
    Listen(m_obfuscatedListeningServer, Settings::ReadInt(SettingKey::ObfuscatedListeningPort), "obfuscated");
}

bool PeerMessenger::Listen(QTcpServer& io_server, int i_port, const char* ip_what)
{
    io_server.close();
    if (!IsUsablePort(i_port)) {
        Log(kLogArea, 1, QStringLiteral("Not listening on the %1 port: %2 is not a port").arg(ip_what).arg(i_port));
        return false;
    }
    if (!io_server.listen(QHostAddress::Any, static_cast<quint16>(i_port))) {
        // Another program may hold the port; outgoing connections still work without it.
        Log(kLogArea, 1,
            QStringLiteral("Cannot listen on the %1 port %2: %3").arg(ip_what).arg(i_port).arg(io_server.errorString()));
        return false;
    }
    Log(kLogArea, 1, QStringLiteral("Listening on the %1 port %2").arg(ip_what).arg(i_port));
    return true;
}

quint16 PeerMessenger::ListeningPort() const
{
    return m_listeningServer.isListening() ? m_listeningServer.serverPort() : 0;
}

quint16 PeerMessenger::ObfuscatedListeningPort() const
{
    return m_obfuscatedListeningServer.isListening() ? m_obfuscatedListeningServer.serverPort() : 0;
}

void PeerMessenger::OnConnectedToServer()
{
    if (gp_server)
        gp_server->SetWaitPort(Settings::ReadInt(SettingKey::ListeningPort),
                               Settings::ReadInt(SettingKey::ObfuscatedListeningPort));
}
