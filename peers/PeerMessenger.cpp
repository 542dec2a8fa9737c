#include "peers/PeerMessenger.h"

#include "peers/ClaimedNameCheck.h"
#include "peers/PeerSocket.h"
#include "server/Server.h"
#include "store/Clock.h"
#include "store/FrameObfuscation.h"
#include "store/Log.h"
#include "store/SchemaDeclaration.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/TimerManager.h"

#include <QHostAddress>
#include <QMetaMethod>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

PeerMessenger* peerMessenger = nullptr;
bool g_peerMessengerDeleted = false;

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

namespace {

const char* const kSocketTypes[] = {"peer_connection_request_socket", "uninitialized_socket", "peer_socket",
                                    "connect_to_peer_request_socket"};

constexpr qint64 kUnsentMessageTimeoutMs = 299999;
constexpr qint64 kAttemptTimeoutMs = 59999;
constexpr qint64 kIdleTimeoutMs = 119999;
// Below this many bytes waiting on one connection, the total over all of them is not looked at: the
// cap on connections keeps the sum of such backlogs under the total limit.
constexpr qint64 kUnsentCheckThreshold = PeerMessenger::kMaxUnsentBytes / PeerMessenger::kMaxPeerConnections;
// Bytes Qt holds for a socket before it stops reading it and lets the peer wait.
constexpr qint64 kReadBufferSize = 1024 * 1024;

// The statuses of an attempt of ours; the last two after its first direct dial failed.
constexpr char kGettingAddress[] = "getting_address";
constexpr char kConnecting[] = "connecting";
constexpr char kGettingAddressAgain[] = "getting_address_again";
constexpr char kConnectingAgain[] = "connecting_again";

// The bytes of the text in UTF-8, counted without making them: a claimed name may be 131,072
// characters long, and most claims are judged without it.
qint64 Utf8Length(const QString& i_text)
{
    qint64 l_bytes = 0;
    for (const QChar l_char : i_text) {
        const ushort l_unit = l_char.unicode();
        // A surrogate pair is four bytes, two for each half.
        l_bytes += l_unit < 0x80 ? 1 : l_unit < 0x800 ? 2 : l_char.isSurrogate() ? 2 : 3;
    }
    return l_bytes;
}

ItemPtr UserItem(const QString& i_name)
{
    return d["user"]->GetItem(Value(i_name));
}

ItemPtr SocketItem(const char* ip_type, QTcpSocket* ip_socket)
{
    return d[ip_type]->HasItem(Value(ip_socket));
}

ItemPtr ObfuscatedFlag()
{
    return d["is_obfuscated"]->GetGlobalNullItem();
}

QString ObfuscatedPrefix(bool i_obfuscated)
{
    return i_obfuscated ? QStringLiteral("obfuscated ") : QString();
}

ItemPtr TimeItem(const char* ip_type, const QDateTime& i_time)
{
    return d[ip_type]->GetItem(Value(Clock::ToText(i_time)));
}

// Milliseconds from a stamp written by Clock::ToText to i_now; a stamp that cannot be read counts
// as expired, so that nothing waits for ever on it.
qint64 AgeOf(ItemPtr i_stamp, const QDateTime& i_now)
{
    const QDateTime l_stamp = Clock::FromText(i_stamp.AsString());
    if (!l_stamp.isValid())
        return std::numeric_limits<qint64>::max();
    return l_stamp.msecsTo(i_now);
}

bool IsUsableAddress(quint32 i_address, int i_port)
{
    return i_address != 0 && i_port >= 1 && i_port <= 65535;
}

// Whether the process could open this many more descriptors now; true when it cannot tell.
bool HasSpareDescriptors(int i_count)
{
#ifdef Q_OS_UNIX
    std::vector<int> l_taken;
    bool l_spare = true;
    for (int l_index = 0; l_index < i_count; ++l_index) {
        const int l_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (l_descriptor < 0) {
            l_spare = errno != EMFILE && errno != ENFILE;
            break;
        }
        l_taken.push_back(l_descriptor);
    }
    for (int l_descriptor : l_taken)
        ::close(l_descriptor);
    return l_spare;
#else
    Q_UNUSED(i_count)
    return true;
#endif
}

// Whether bytes wait in the system for the socket that Qt has not taken yet.
bool HasUnreadBytes(QTcpSocket* ip_socket)
{
#ifdef Q_OS_UNIX
    int l_waiting = 0;
    const qintptr l_descriptor = ip_socket->socketDescriptor();
    return l_descriptor >= 0 && ::ioctl(int(l_descriptor), FIONREAD, &l_waiting) == 0 && l_waiting > 0;
#else
    Q_UNUSED(ip_socket)
    return false;
#endif
}

// The process's soft limit on open descriptors; 0 when unknown.
qint64 DescriptorLimit()
{
#ifdef Q_OS_UNIX
    rlimit l_limit = {};
    if (getrlimit(RLIMIT_NOFILE, &l_limit) == 0 && l_limit.rlim_cur != RLIM_INFINITY)
        return static_cast<qint64>(l_limit.rlim_cur);
#endif
    return 0;
}

quint32 DrawKey()
{
    const quint32 l_r1 = static_cast<quint32>(std::rand()) % 256;
    const quint32 l_r2 = static_cast<quint32>(std::rand()) % 256;
    const quint32 l_r3 = static_cast<quint32>(std::rand()) % 256;
    const quint32 l_r4 = static_cast<quint32>(std::rand()) % 256;
    return l_r1 << 24 | l_r2 << 16 | l_r3 << 8 | l_r4;
}

}

PeerMessenger::PeerMessenger()
{
    peerMessenger = this;
    g_peerMessengerDeleted = false;
    if (gp_server)
        connect(gp_server, &Server::Connected, this, &PeerMessenger::OnConnectedToServer);
    CreateData();
    if (gp_server)
        connect(gp_server, &Server::IndirectPeerConnectionFailure, this,
                &PeerMessenger::OnIndirectPeerConnectionFailure);
    if (timerManager)
        connect(timerManager->everyHalfMinute(), &QTimer::timeout, this, &PeerMessenger::EveryHalfMinute);
    dataSaver->AddDataLoadedEventHandler(this);
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    // A port stops taking connections from the system while one waits for the next accept turn.
    m_listeningServer.setMaxPendingConnections(1);
    m_obfuscatedListeningServer.setMaxPendingConnections(1);
    connect(&m_listeningServer, &QTcpServer::newConnection, this, &PeerMessenger::OnNewConnection);
    connect(&m_obfuscatedListeningServer, &QTcpServer::newConnection, this, &PeerMessenger::OnNewObfuscatedConnection);
    connect(&m_listeningServer, &QTcpServer::acceptError, this,
            [this](QAbstractSocket::SocketError i_error) { OnAcceptError(m_listeningServer, i_error); });
    connect(&m_obfuscatedListeningServer, &QTcpServer::acceptError, this,
            [this](QAbstractSocket::SocketError i_error) { OnAcceptError(m_obfuscatedListeningServer, i_error); });
    m_admission.SetCap(PeerConnectionCapFor(DescriptorLimit()));
    connect(&m_descriptorCheck, &QTimer::timeout, this, &PeerMessenger::CheckDescriptors);
    m_descriptorCheck.start(kDescriptorCheckMs);
    connect(&m_deferredAnswerCheck, &QTimer::timeout, this, &PeerMessenger::AnswerDeferredRequests);
    connect(&m_waitingClaimCheck, &QTimer::timeout, this, &PeerMessenger::AskWaitingClaims);
}

PeerMessenger::~PeerMessenger()
{
    // From here on the close signals of sockets torn down with us touch nothing.
    g_peerMessengerDeleted = true;
    m_socketBuffers.clear();
    m_unfinishedBytesByUser.clear();
    m_unfinishedBytes = 0;
    const std::set<QTcpSocket*> l_ownSockets = std::move(m_ownSockets);
    m_ownSockets.clear();
    for (QTcpSocket* lp_socket : l_ownSockets) {
        lp_socket->disconnect(this);
        delete lp_socket;
    }
    m_obfuscatedListeningServer.close();
    m_listeningServer.close();
    if (peerMessenger == this)
        peerMessenger = nullptr;
}

void PeerMessenger::CreateData()
{
    DeclareTypes(d, kTypes);
    DeclareRelations(d, kRelations);

    d["peer_socket"]->ItemAddedEvent().AddHandler(
        new EventHandler<PeerMessenger, ItemPtr>(this, &PeerMessenger::OnPeerSocketItemAdded));
    d["peer_socket"]->ItemRemovedEvent().AddHandler(
        new EventHandler<PeerMessenger, ItemPtr>(this, &PeerMessenger::OnPeerSocketItemRemoved));
    // The objects these items name are freed however the items go.
    d["last_activity_time"]->ItemRemovedEvent().AddHandler(
        new EventHandler<PeerMessenger, ItemPtr>(this, &PeerMessenger::OnLastActivityTimeRemoved));
    for (const char* lp_dial : {"connect_to_peer_request", "peer_connection_request_socket"})
        d[lp_dial]->ItemRemovedEvent().AddHandler(
            new EventHandler<PeerMessenger, ItemPtr>(this, &PeerMessenger::OnDialEnded));
    d["unsent_message"]->ItemRemovedEvent().AddHandler(
        new EventHandler<PeerMessenger, ItemPtr>(this, &PeerMessenger::OnUnsentMessageRemoved));

    PathNode* lp_request = new PathNode(&d, "peer_connection_request");
    new PathNode(lp_request, "peer_connection_request_id", ConnectedTrigger);
    new PathNode(lp_request, "peer_connection_type", ConnectedTrigger);
    PathNode* lp_requestUser = new PathNode(lp_request, "user", ConnectedTrigger);
    for (const char* lp_type : {"user_address", "user_port", "user_obfuscated_port"})
        new PathNode(lp_requestUser, lp_type, ConnectedTrigger);
    d.AddPathEventHandler(lp_request,
                          new EventHandler<PeerMessenger, ItemPtr>(this, &PeerMessenger::OnPeerConnectionRequest));

    // An answer without a usable address stores nothing; the end of the request says it came.
    if (Type* const lp_requests = d.HasType("user_address_request"))
        d.AddDisconnectionEventHandler(
            d["user"], lp_requests,
            new EventHandler<PeerMessenger, ConnectionInfo&>(this, &PeerMessenger::OnAddressRequestEnded));

    PathNode* lp_user = new PathNode(&d, "user");
    for (const char* lp_type : {"user_address", "user_port", "user_obfuscated_port"})
        new PathNode(lp_user, lp_type, ConnectedTrigger);
    d.AddPathEventHandler(lp_user, new EventHandler<PeerMessenger, ItemPtr>(this, &PeerMessenger::OnUserAddress));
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
                Log(kLogArea, 1,
                    QStringLiteral("Ignoring the unusable new listening port %1").arg(l_pending.AsString()));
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

QString PeerMessenger::MessageCodeToString(int i_code)
{
    switch (i_code) {
    case 1: return QStringLiteral("PM_SAY");
    case 4: return QStringLiteral("PM_GET_SHARED_FILE_LIST");
    case 5: return QStringLiteral("PM_SHARED_FILE_LIST");
    case 8: return QStringLiteral("PM_FILE_SEARCH_REQUEST");
    case 9: return QStringLiteral("PM_FILE_SEARCH_RESULT");
    case 10: return QStringLiteral("PM_INVITE_USER_TO_ROOM");
    case 14: return QStringLiteral("PM_CANCELLED_QUEUED_TRANSFER");
    case 15: return QStringLiteral("PM_USER_INFO_REQUEST");
    case 16: return QStringLiteral("PM_USER_INFO_REPLY");
    case 33: return QStringLiteral("PM_SEND_CONNECT_TOKEN");
    case 34: return QStringLiteral("PM_MOVE_DOWNLOAD_TO_TOP");
    case 36: return QStringLiteral("PM_GET_SHARED_FILES_IN_FOLDER");
    case 37: return QStringLiteral("PM_SHARED_FILES_IN_FOLDER");
    case 40: return QStringLiteral("PM_TRANSFER_REQUEST");
    case 41: return QStringLiteral("PM_TRANSFER_RESPONSE");
    case 42: return QStringLiteral("PM_PLACEHOLD_UPLOAD");
    case 43: return QStringLiteral("PM_QUEUE_UPLOAD");
    case 44: return QStringLiteral("PM_UPLOAD_PLACE_IN_LINE");
    case 46: return QStringLiteral("PM_UPLOAD_FAILED");
    case 47: return QStringLiteral("PM_EXACT_FILE_SEARCH_REQUEST");
    case 48: return QStringLiteral("PM_QUEUED_DOWNLOADS");
    case 49: return QStringLiteral("PM_INDIRECT_FILE_SEARCH_REQUEST");
    case 50: return QStringLiteral("PM_UPLOAD_DENIED");
    case 51: return QStringLiteral("PM_UPLOAD_PLACE_IN_LINE_REQUEST");
    case 52: return QStringLiteral("PM_NOTHING");
    default: return QStringLiteral("%1 (unknown)").arg(i_code);
    }
}

// ---------------------------------------------------------------------------
// Listening and accepting

void PeerMessenger::StartListening()
{
    Listen(m_listeningServer, Settings::ReadInt(SettingKey::ListeningPort), "plain");
    Listen(m_obfuscatedListeningServer, Settings::ReadInt(SettingKey::ObfuscatedListeningPort), "obfuscated");
}

bool PeerMessenger::Listen(QTcpServer& io_server, int i_port, const char* ip_what)
{
    io_server.close();
    QString l_failure;
    if (!IsUsablePort(i_port))
        l_failure = QStringLiteral("Not listening on the %1 port: %2 is not a port").arg(ip_what).arg(i_port);
    else if (!io_server.listen(QHostAddress::AnyIPv4, static_cast<quint16>(i_port)))
        // Another program may hold the port; outgoing connections still work without it.
        l_failure =
            QStringLiteral("Cannot listen on the %1 port %2: %3").arg(ip_what).arg(i_port).arg(io_server.errorString());
    if (!l_failure.isEmpty()) {
        Log(kLogArea, 1, l_failure);
        emit ListeningFailed(l_failure);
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

qint64 PeerMessenger::ReceiveBufferBytes() const
{
    qint64 l_bytes = 0;
    for (const auto& l_entry : m_socketBuffers)
        l_bytes += l_entry.second.m_splitter.Frame().GetBufferSize();
    return l_bytes;
}

qint64 PeerMessenger::UnfinishedBytesOf(const QString& i_user) const
{
    const auto l_found = m_unfinishedBytesByUser.find(i_user);
    return l_found == m_unfinishedBytesByUser.end() ? 0 : l_found->second;
}

void PeerMessenger::SetUnfinishedByteLimits(qint64 i_total, qint64 i_perUser)
{
    m_maxUnfinishedBytes = i_total;
    m_maxUnfinishedBytesPerUser = i_perUser;
}

void PeerMessenger::OnConnectedToServer()
{
    if (!gp_server)
        return;
    // A port we could not open is not offered: others would only meet a refusal there.
    const int l_port = m_listeningServer.isListening() ? Settings::ReadInt(SettingKey::ListeningPort) : 0;
    const int l_obfuscatedPort =
        m_obfuscatedListeningServer.isListening() ? Settings::ReadInt(SettingKey::ObfuscatedListeningPort) : 0;
    if (l_port == 0 && l_obfuscatedPort == 0) {
        Log(kLogArea, 1, QStringLiteral("Not listening on any port, none announced to the server"));
        return;
    }
    gp_server->SetWaitPort(l_port, l_obfuscatedPort);
}

void PeerMessenger::OnNewConnection()
{
    Accept(m_listeningServer, false);
}

void PeerMessenger::OnNewObfuscatedConnection()
{
    Accept(m_obfuscatedListeningServer, true);
}

int PeerMessenger::PeerConnectionCapFor(qint64 i_descriptorLimit)
{
    if (i_descriptorLimit <= 0)
        return kMaxPeerConnections;
    const qint64 l_cap = std::max(i_descriptorLimit / 4, i_descriptorLimit - kReservedDescriptors);
    return static_cast<int>(std::clamp<qint64>(l_cap, kMaxUnidentifiedSockets, kMaxPeerConnections));
}

void PeerMessenger::SetUnsentByteLimits(qint64 i_perConnection, qint64 i_total)
{
    m_maxUnsentBytesPerConnection = i_perConnection;
    m_maxUnsentBytes = i_total;
}

int PeerMessenger::UnidentifiedConnectionCount() const
{
    return static_cast<int>(std::count_if(m_socketBuffers.begin(), m_socketBuffers.end(),
                                          [](const auto& i_entry) { return IsUnidentified(i_entry.second); }));
}

bool PeerMessenger::IsUnidentified(const SocketBufferInfo& i_buffer)
{
    return i_buffer.m_handshakeAwaited || i_buffer.m_fileConnection;
}

bool PeerMessenger::IsSilent(QTcpSocket* ip_socket, const SocketBufferInfo& i_buffer)
{
    // Bytes that came but were not read yet: its handshake may be among them, so it is not silent.
    return IsUnidentified(i_buffer) && ip_socket->bytesAvailable() == 0 && !HasUnreadBytes(ip_socket);
}

void PeerMessenger::Accept(QTcpServer& io_server, bool i_obfuscated)
{
    // Connections taken in at one turn are judged before the loop has read any of them: only a few a
    // turn, so that the next turn reads them before many newer ones come to push them out.
    while (m_acceptedThisTurn < kMaxAcceptsPerTurn && io_server.hasPendingConnections()) {
        QTcpSocket* const lp_socket = io_server.nextPendingConnection();
        CountAccepted();
        if (!MakeRoomFor(lp_socket->peerAddress().toIPv4Address())) {
            Log(kLogArea, 1,
                QStringLiteral("No room for another connection from %1, refusing it")
                    .arg(lp_socket->peerAddress().toString()));
            lp_socket->abort();
            lp_socket->deleteLater();
            continue;
        }
        AcceptSocket(lp_socket, i_obfuscated);
    }
    // Taking a waiting connection lets the port accept again.
    if (m_acceptingPaused)
        io_server.pauseAccepting();
    CheckDescriptors();
}

void PeerMessenger::CountAccepted()
{
    if (m_acceptedThisTurn++ == 0)
        QTimer::singleShot(0, this, &PeerMessenger::EndAcceptTurn);
}

void PeerMessenger::EndAcceptTurn()
{
    m_acceptedThisTurn = 0;
    ++m_acceptTurn;
    // A port holding a connection for this turn takes no more from the system until it is taken.
    if (m_listeningServer.hasPendingConnections())
        Accept(m_listeningServer, false);
    if (m_obfuscatedListeningServer.hasPendingConnections())
        Accept(m_obfuscatedListeningServer, true);
}

void PeerMessenger::OnAcceptError(QTcpServer& io_server, QAbstractSocket::SocketError)
{
    // The server has stopped accepting; the descriptor check starts it again once it can.
    PauseAccepting(QStringLiteral("Accepting a connection failed (%1)").arg(io_server.errorString()));
}

void PeerMessenger::PauseAccepting(const QString& i_why)
{
    m_obfuscatedListeningServer.pauseAccepting();
    m_listeningServer.pauseAccepting();
    if (m_acceptingPaused)
        return;
    m_acceptingPaused = true;
    Log(kLogArea, 1, QStringLiteral("%1: accepting no connections until descriptors are free").arg(i_why));
}

void PeerMessenger::CheckDescriptors()
{
    // A listening port whose accept fails for want of a descriptor would otherwise be woken again at
    // once, for as long as none is free.
    if (!m_acceptingPaused) {
        if (!HasSpareDescriptors(kSpareDescriptorsToAccept))
            PauseAccepting(QStringLiteral("Fewer than %1 descriptors free").arg(kSpareDescriptorsToAccept));
        return;
    }
    if (!HasSpareDescriptors(kSpareDescriptorsToResume))
        return;
    m_acceptingPaused = false;
    Log(kLogArea, 1, QStringLiteral("Descriptors free again, accepting connections"));
    if (m_listeningServer.isListening())
        m_listeningServer.resumeAccepting();
    if (m_obfuscatedListeningServer.isListening())
        m_obfuscatedListeningServer.resumeAccepting();
}

bool PeerMessenger::MakeRoomFor(quint32 i_address)
{
    const auto l_closable = [this](ConnectionAdmission::Connection i_connection) {
        return IsClosableForRoom(static_cast<QTcpSocket*>(const_cast<void*>(i_connection)));
    };
    // Each decision closes at most one connection; a few suffice, since every cap is checked each time.
    for (int l_closed = 0; l_closed < 4;) {
        const ConnectionAdmission::Decision l_decision = m_admission.RoomFor(i_address, l_closable);
        if (l_decision.m_admit)
            return true;
        if (l_decision.m_close == nullptr)
            return false;
        QTcpSocket* const lp_victim = static_cast<QTcpSocket*>(const_cast<void*>(l_decision.m_close));
        // Connections taken in together are judged before the loop has read them: one named here that
        // has sent bytes is read first, at every cap, since it may have said who it is in them.
        if (ReadBeforeJudging(lp_victim))
            continue;
        const QString l_address = QHostAddress(l_decision.m_address).toString();
        QString l_why;
        switch (l_decision.m_rule) {
        case ConnectionAdmission::Rule::UnidentifiedFromAddress:
            l_why =
                QStringLiteral("%1 connections from one address have not identified themselves").arg(l_decision.m_held);
            break;
        case ConnectionAdmission::Rule::Unidentified:
            // The closing line names the address, which holds the most of them.
            l_why =
                QStringLiteral("%1 connections have not identified themselves").arg(m_admission.UnidentifiedCount());
            break;
        case ConnectionAdmission::Rule::Total:
        case ConnectionAdmission::Rule::None:
            l_why = QStringLiteral("%1 connections, the most the client holds; %2 holds the most of them, %3")
                        .arg(m_admission.Count())
                        .arg(l_address)
                        .arg(l_decision.m_held);
            break;
        }
        Evict(lp_victim, l_why);
        ++l_closed;
        // Only while tearing down does a closed connection keep its entry.
        if (m_socketBuffers.count(lp_victim) != 0)
            return false;
    }
    return false;
}

bool PeerMessenger::ReadBeforeJudging(QTcpSocket* ip_socket)
{
    const auto l_found = m_socketBuffers.find(ip_socket);
    // Once a turn each, so that the accept's reads stay within the connections not identified.
    if (l_found == m_socketBuffers.end() || !IsUnidentified(l_found->second) || IsSilent(ip_socket, l_found->second) ||
        l_found->second.m_readForRoomTurn == m_acceptTurn)
        return false;
    l_found->second.m_readForRoomTurn = m_acceptTurn;
    ReadWaitingBytes(ip_socket);
    return true;
}

void PeerMessenger::ReadWaitingBytes(QTcpSocket* ip_socket)
{
    if (ip_socket->bytesAvailable() > 0) {
        ReadSocket(ip_socket);
        return;
    }
    // Bytes still with the kernel come into the socket's buffer, announced at once by readyRead.
    ip_socket->waitForReadyRead(0);
}

void PeerMessenger::UpdateAdmission(QTcpSocket* ip_socket, const SocketBufferInfo& i_buffer)
{
    m_admission.Set(ip_socket, {i_buffer.m_address, !i_buffer.m_accepted, IsUnidentified(i_buffer),
                                i_buffer.m_lastActivity, i_buffer.m_heard});
}

bool PeerMessenger::IsClosableForRoom(QTcpSocket* ip_socket) const
{
    const auto l_found = m_socketBuffers.find(ip_socket);
    if (l_found == m_socketBuffers.end())
        return false;
    // One that has not said who it is, or whose name waits for the server, has earned nothing yet: at
    // the cap it gives way to a newcomer from an address holding fewer, once what it sent is read.
    // Otherwise a crowd the client has not read yet would shut every newcomer out.
    if (IsUnidentified(l_found->second) || l_found->second.m_claimHeld)
        return true;
    return !IsConnectionNeeded(ip_socket, l_found->second.m_user);
}

bool PeerMessenger::IsConnectionNeeded(QTcpSocket* ip_socket, const QString& i_user) const
{
    if (i_user.isEmpty() || !IsUserWaitedOn(i_user))
        return false;
    // The newest messaging connection, the one sending picks: a name claimed by many protects one.
    const auto l_found = m_messagingByUser.find(i_user);
    return l_found != m_messagingByUser.end() && !l_found->second.empty() &&
           l_found->second.rbegin()->second == ip_socket;
}

bool PeerMessenger::IsUserWaitedOn(const QString& i_user) const
{
    if (i_user.isEmpty())
        return false;
    if (IsShareListAwaited(i_user))
        return true;
    const auto l_info = m_awaitedUserInfo.find(i_user);
    if (l_info != m_awaitedUserInfo.end() && l_info->second.msecsTo(Clock::Now()) <= kUserInfoWaitMs)
        return true;
    // A transfer under way negotiates over the messaging connection.
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    if (l_user.IsNull())
        return false;
    for (const auto& l_kind : {std::make_pair("download_entry", "download_entry_status"),
                               std::make_pair("upload_entry", "upload_entry_status")}) {
        if (!d.HasType(l_kind.first) || !d.HasType(l_kind.second))
            continue;
        for (ItemPtr l_entry : l_user.GetItems(l_kind.first)) {
            const ItemPtr l_status = l_entry[l_kind.second];
            if (l_status.IsNotNull() && l_status.IsConnected("is_active"))
                return true;
        }
    }
    return false;
}

void PeerMessenger::Evict(QTcpSocket* ip_socket, const QString& i_why)
{
    const auto l_found = m_socketBuffers.find(ip_socket);
    const QString l_user = l_found == m_socketBuffers.end() ? QString() : l_found->second.m_user;
    const QString l_address = ip_socket->peerAddress().toString();
    Log(kLogArea, 1,
        QStringLiteral("%1: closing the connection of %2 from %3")
            .arg(i_why, l_user.isEmpty() ? QStringLiteral("a stranger") : l_user, l_address),
        l_user.isEmpty() ? ItemPtr() : UserItem(l_user));
    ip_socket->disconnect();
    // Whatever waits to be written is dropped with it.
    ip_socket->abort();
    DisposeOfSocket(ip_socket);
}

void PeerMessenger::EnforceUnsentLimits(QTcpSocket* ip_socket)
{
    const qint64 l_unsent = ip_socket->bytesToWrite();
    if (l_unsent > m_maxUnsentBytesPerConnection && m_socketBuffers.count(ip_socket)) {
        Evict(ip_socket, QStringLiteral("%1 bytes wait to be taken by one connection, above the limit of %2")
                             .arg(l_unsent)
                             .arg(m_maxUnsentBytesPerConnection));
        return;
    }
    if (l_unsent <= kUnsentCheckThreshold)
        return;
    for (;;) {
        qint64 l_total = 0;
        QTcpSocket* lp_largest = nullptr;
        qint64 l_largest = 0;
        for (const auto& l_entry : m_socketBuffers) {
            const qint64 l_held = l_entry.first->bytesToWrite();
            l_total += l_held;
            if (l_held > l_largest) {
                l_largest = l_held;
                lp_largest = l_entry.first;
            }
        }
        if (l_total <= m_maxUnsentBytes || lp_largest == nullptr)
            return;
        Evict(lp_largest, QStringLiteral("%1 bytes wait to be taken by all connections, above the limit of %2")
                              .arg(l_total)
                              .arg(m_maxUnsentBytes));
        if (m_socketBuffers.count(lp_largest) != 0)
            return;
    }
}

bool PeerMessenger::IsAnsweredNow(QTcpSocket* ip_socket, const QString& i_user, quint32 i_code,
                                  const MemStream& i_message)
{
    const QByteArray l_request = RepeatedRequestThrottle::RequestOf(i_code, i_message);
    if (l_request.isEmpty())
        return true;
    const qint64 l_droppedBefore = m_requestThrottle.DroppedAnswers();
    const RepeatedRequestThrottle::Verdict l_verdict = m_requestThrottle.Admit(ip_socket, l_request, Clock::Now());
    if (m_requestThrottle.DroppedAnswers() != l_droppedBefore)
        Log(kLogArea, 1,
            QStringLiteral("Repeated requests hold %1 bytes: the oldest held back are forgotten unanswered")
                .arg(m_requestThrottle.Bytes()));
    switch (l_verdict) {
    case RepeatedRequestThrottle::Verdict::Answer: return true;
    case RepeatedRequestThrottle::Verdict::Deferred:
        Log(kLogArea, 2,
            QStringLiteral("Same request from user %1 again this soon, answered when %2 ms have passed")
                .arg(i_user)
                .arg(kRepeatedRequestIntervalMs),
            UserItem(i_user));
        if (!m_deferredAnswerCheck.isActive())
            m_deferredAnswerCheck.start(kDeferredAnswerCheckMs);
        return false;
    case RepeatedRequestThrottle::Verdict::Covered:
        Log(kLogArea, 2, QStringLiteral("Same request from user %1 again, its answer already waits").arg(i_user),
            UserItem(i_user));
        return false;
    }
    return true;
}

void PeerMessenger::AnswerDeferredRequests()
{
    for (auto& l_due : m_requestThrottle.TakeDue(Clock::Now())) {
        // Forgotten with its buffer, so a socket still named here is alive and ours.
        QTcpSocket* const lp_socket = static_cast<QTcpSocket*>(const_cast<void*>(l_due.first));
        const ItemPtr l_peer = SocketItem("peer_socket", lp_socket);
        if (m_socketBuffers.count(lp_socket) == 0 || l_peer.IsNull())
            continue;
        MemStream l_message;
        l_message.WriteBuffer(l_due.second.constData(), static_cast<size_t>(l_due.second.size()));
        quint32 l_code = 0;
        l_message.Read(l_code);
        const QPointer<QTcpSocket> l_alive(lp_socket);
        if (!DispatchRegularMessage(lp_socket, l_peer["user"], l_code, l_message) && l_alive &&
            m_socketBuffers.count(lp_socket) != 0) {
            lp_socket->disconnect();
            DisposeOfSocket(lp_socket);
        }
    }
    AnswerOwedShareLists();
    if (!m_requestThrottle.HasDeferred() && m_owedShareLists.empty())
        m_deferredAnswerCheck.stop();
}

void PeerMessenger::AcceptSocket(QTcpSocket* ip_socket, bool i_obfuscated)
{
    ip_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    connect(ip_socket, &QTcpSocket::readyRead, this, &PeerMessenger::OnSocketReadyToRead);
    connect(ip_socket, &QAbstractSocket::errorOccurred, this, &PeerMessenger::OnSocketError);
    connect(ip_socket, &QTcpSocket::disconnected, this, &PeerMessenger::OnSocketClosed);
    const ItemPtr l_item = d["uninitialized_socket"]->NewItem(Value(ip_socket));
    if (i_obfuscated)
        l_item.Connect(ObfuscatedFlag());
    // A stranger that sends faster than it is read waits in its own kernel buffers, not in ours.
    ip_socket->setReadBufferSize(kReadBufferSize);
    SocketBufferInfo& l_buffer = BufferFor(ip_socket);
    l_buffer.m_accepted = true;
    l_buffer.m_address = ip_socket->peerAddress().toIPv4Address();
    l_buffer.m_handshakeAwaited = true;
    UpdateAdmission(ip_socket, l_buffer);
}

// ---------------------------------------------------------------------------
// Activity stamps and queued-message buffers

void PeerMessenger::OnPeerSocketItemAdded(ItemPtr i_socket)
{
    auto lp_stamp = std::make_unique<QDateTime>(Clock::Now());
    QDateTime* const lp_address = lp_stamp.get();
    m_activityStamps.emplace(lp_address, std::move(lp_stamp));
    i_socket.Connect(d["last_activity_time"]->GetItem(Value(lp_address)));
}

void PeerMessenger::OnPeerSocketItemRemoved(ItemPtr i_socket)
{
    const auto l_ranked = m_messagingRanks.find(i_socket.AsPtr<QTcpSocket>());
    if (l_ranked != m_messagingRanks.end()) {
        const auto l_user = m_messagingByUser.find(l_ranked->second.first);
        if (l_user != m_messagingByUser.end()) {
            l_user->second.erase(l_ranked->second.second);
            if (l_user->second.empty())
                m_messagingByUser.erase(l_user);
        }
        m_messagingRanks.erase(l_ranked);
    }
    const ItemPtr l_stamp = i_socket["last_activity_time"];
    if (l_stamp.IsNotNull())
        l_stamp.Remove();
}

void PeerMessenger::OnLastActivityTimeRemoved(ItemPtr i_stamp)
{
    m_activityStamps.erase(i_stamp.AsPtr<QDateTime>());
}

void PeerMessenger::OnUnsentMessageRemoved(ItemPtr i_message)
{
    const auto l_found = m_unsentMessages.find(i_message.AsPtr<MemStream>());
    if (l_found == m_unsentMessages.end())
        return;
    if (m_queuedDeliveries.erase(l_found->first) != 0)
        m_queuedDeliveryBytes -= l_found->first->GetWriteIndex();
    else
        m_queuedBytes -= l_found->first->GetWriteIndex();
    m_unsentMessages.erase(l_found);
}

void PeerMessenger::Touch(QTcpSocket* ip_socket)
{
    const ItemPtr l_peer = SocketItem("peer_socket", ip_socket);
    if (l_peer.IsNull())
        return;
    const auto l_found = m_activityStamps.find(l_peer["last_activity_time"].AsPtr<QDateTime>());
    if (l_found != m_activityStamps.end())
        *l_found->second = Clock::Now();
}

// ---------------------------------------------------------------------------
// Connecting to users

void PeerMessenger::RequestDNetConnection(QString i_user)
{
    ConnectToUser(i_user, "D");
}

void PeerMessenger::RequestFileConnectionToUser(QString i_user)
{
    ConnectToUser(i_user, "F");
}

int PeerMessenger::GetUserPort(ItemPtr i_user, bool& o_obfuscated)
{
    const int l_obfuscatedPort = i_user["user_obfuscated_port"].AsInt();
    o_obfuscated = l_obfuscatedPort != 0;
    return o_obfuscated ? l_obfuscatedPort : i_user["user_port"].AsInt();
}

PeerSocket* PeerMessenger::NewPeerSocket()
{
    PeerSocket* const lp_socket = new PeerSocket;
    m_ownSockets.insert(lp_socket);
    return lp_socket;
}

void PeerMessenger::ConnectToUser(QString i_user, const char* ip_type, DialBudget::Purpose i_purpose)
{
    const ItemPtr l_user = UserItem(i_user);
    const ItemPtr l_type = d["peer_connection_type"]->GetItem(Value(ip_type));
    const QString l_typeText = QString::fromLatin1(ip_type);
    // Only a messaging connection carries search results.
    const bool l_delivery = i_purpose == DialBudget::Purpose::Delivery && l_typeText == QLatin1String("P");
    const DialBudget::Purpose l_purpose = l_delivery ? DialBudget::Purpose::Delivery : DialBudget::Purpose::Own;
    Log(kLogArea, 1,
        QStringLiteral("Attempting peer connection of type %1 to user %2%3")
            .arg(ip_type, i_user, l_delivery ? QStringLiteral(" to deliver search results") : QString()),
        l_user);
    if (!l_user.GetItems("connect_to_peer_request").Connected(l_type).Empty()) {
        Log(kLogArea, 2,
            QStringLiteral("Connection attempt to same user of same type already in progress, not re-attempting."),
            l_user);
        // The user's own work now waits on it too: it no longer gives up early.
        if (!l_delivery && l_typeText == QLatin1String("P"))
            m_deliveryDials.erase(i_user);
        return;
    }

    std::optional<DialBudget::Attempt> l_dropped;
    if (m_dialBudget.IsWaiting(i_user, l_typeText)) {
        Log(kLogArea, 2, QStringLiteral("Connection attempt to same user of same type already waiting."), l_user);
        // The user's own work takes over a waiting delivery to the same user, and may start now.
        if (!l_delivery && m_dialBudget.Enqueue({i_user, l_typeText, l_purpose}, l_dropped))
            StartWaitingAttempts();
        return;
    }
    if (!DialBudget::MayStart(DialBudget::KindOf(l_typeText), l_purpose, DialFacts())) {
        Log(kLogArea, 2, QStringLiteral("Too many connections on their way, the attempt waits for a place."), l_user);
        m_dialBudget.Enqueue({i_user, l_typeText, l_purpose}, l_dropped);
        if (l_dropped) {
            CountRefusedDial(false);
            if (l_dropped->m_purpose == DialBudget::Purpose::Delivery)
                DropQueuedDeliveries(d["user"]->HasItem(Value(l_dropped->m_user)));
            emit ConnectionToUserFailed(l_dropped->m_user, l_dropped->m_type);
        }
        return;
    }
    if (l_delivery) {
        const quint64 l_serial = ++m_deliverySerial;
        m_deliveryDials[i_user] = l_serial;
        QTimer::singleShot(kDeliveryTimeoutMs, this, [this, i_user, l_serial]() { ExpireDelivery(i_user, l_serial); });
    } else if (DialBudget::IsAtCap(DialFacts())) {
        MakeRoomForOwnDial();
    }

    const ItemPtr l_request = d["connect_to_peer_request"]->NewItem();
    l_request.Connect(l_user);
    l_request.Connect(l_type);

    Log(kLogArea, 2, QStringLiteral("Also sending indirect connection request."), l_user);
    if (gp_server) {
        const unsigned int l_token = gp_server->SendIndirectConnectionRequest(i_user, QString::fromLatin1(ip_type));
        const ItemPtr l_indirect = d["indirect_connect_to_peer_request"]->NewItem(Value(l_token));
        l_indirect.Connect(l_request);
        l_indirect.Connect(TimeItem("send_time", Clock::Now()));
        l_indirect.Connect(l_user);
        l_indirect.Connect(l_type);
    }

    if (l_user.IsConnected("user_address")) {
        OpenDirectSocket(l_request, kConnecting);
        return;
    }
    Log(kLogArea, 2, QStringLiteral("User address not found, requesting address"), l_user);
    if (gp_server)
        gp_server->GetUserAddress(i_user);
    l_request.Connect(d["connect_to_peer_request_status"]->GetItem(Value(kGettingAddress)));
}

int PeerMessenger::DialsInFlight() const
{
    const DialBudget::Counts l_counts = DialFacts().m_inFlight;
    return std::accumulate(l_counts.begin(), l_counts.end(), 0);
}

DialBudget::Facts PeerMessenger::DialFacts() const
{
    DialBudget::Facts l_facts;
    const auto Count = [&l_facts](ItemPtr i_type) {
        ++l_facts.m_inFlight[static_cast<size_t>(DialBudget::KindOf(i_type.AsString()))];
    };
    for (ItemPtr l_attempt : d["connect_to_peer_request"]->GetItems()) {
        const ItemPtr l_type = l_attempt["peer_connection_type"];
        if (!m_deliveryDials.empty() && l_type.AsString() == QLatin1String("P") &&
            m_deliveryDials.count(l_attempt["user"].AsString()) != 0)
            ++l_facts.m_deliveriesInFlight;
        else
            Count(l_type);
    }
    for (ItemPtr l_answer : d["peer_connection_request_socket"]->GetItems())
        Count(l_answer["peer_connection_request"]["peer_connection_type"]);
    l_facts.m_openConnections = static_cast<int>(m_socketBuffers.size());
    l_facts.m_strangerConnections = m_admission.StrangerCount();
    l_facts.m_connectionCap = m_admission.Cap();
    l_facts.m_spareDescriptors = !m_acceptingPaused && HasSpareDescriptors(kSpareDescriptorsToResume);
    return l_facts;
}

void PeerMessenger::MakeRoomForOwnDial()
{
    const auto l_closable = [this](ConnectionAdmission::Connection i_connection) {
        return IsClosableForRoom(static_cast<QTcpSocket*>(const_cast<void*>(i_connection)));
    };
    // Our own connections belong to no address, so only the caps on strangers' connections decide.
    const ConnectionAdmission::Decision l_decision = m_admission.RoomFor(0, l_closable);
    if (l_decision.m_admit || l_decision.m_close == nullptr)
        return;
    Evict(static_cast<QTcpSocket*>(const_cast<void*>(l_decision.m_close)),
          QStringLiteral("%1 connections, the most the client holds, and one of the user's own is on its way; %2 "
                         "holds the most of them, %3")
              .arg(m_admission.Count())
              .arg(QHostAddress(l_decision.m_address).toString())
              .arg(l_decision.m_held));
}

void PeerMessenger::ExpireDelivery(const QString& i_user, quint64 i_serial)
{
    const auto l_found = m_deliveryDials.find(i_user);
    if (l_found == m_deliveryDials.end() || l_found->second != i_serial)
        return;
    m_deliveryDials.erase(l_found);
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    const ItemPtr l_request =
        l_user.GetItems("connect_to_peer_request").Connected(d["peer_connection_type"]->HasItem(Value("P")));
    if (l_request.IsNull())
        return;
    Log(kLogArea, 1,
        QStringLiteral("Search results for %1 could not be delivered within %2 ms, giving up")
            .arg(i_user)
            .arg(kDeliveryTimeoutMs),
        l_user);
    DropQueuedDeliveries(l_user);
    // Each half goes; the last to go ends the attempt.
    const ItemPtr l_direct = l_request["connect_to_peer_request_socket"];
    const ItemPtr l_indirect = l_request["indirect_connect_to_peer_request"];
    if (l_direct.IsNotNull())
        ForgetFailedAttempt(l_direct, QStringLiteral("Direct connection of type %1 to user %2 given up"),
                            l_direct.AsPtr<QTcpSocket>());
    if (l_indirect.IsNotNull())
        ForgetFailedAttempt(l_indirect, QStringLiteral("Indirect connection of type %1 to user %2 given up"));
    const ItemPtr l_left =
        l_user.GetItems("connect_to_peer_request").Connected(d["peer_connection_type"]->HasItem(Value("P")));
    if (l_left.IsNotNull())
        InspectPeerConnectionRequest(l_left);
}

void PeerMessenger::DropQueuedDeliveries(const ItemPtr& i_user)
{
    if (i_user.IsNull() || m_queuedDeliveries.empty())
        return;
    for (ItemPtr l_message : i_user.GetItems("unsent_message")) {
        if (m_queuedDeliveries.count(l_message.AsPtr<MemStream>()) != 0)
            l_message.Remove();
    }
}

void PeerMessenger::OnDialEnded(ItemPtr i_item)
{
    if (!m_deliveryDials.empty() && i_item.GetType() == d["connect_to_peer_request"] &&
        i_item["peer_connection_type"].AsString() == QLatin1String("P"))
        m_deliveryDials.erase(i_item["user"].AsString());
    if (m_waitingAttemptsScheduled || m_dialBudget.WaitingCount() == 0)
        return;
    m_waitingAttemptsScheduled = true;
    QTimer::singleShot(0, this, &PeerMessenger::StartWaitingAttempts);
}

void PeerMessenger::StartWaitingAttempts()
{
    m_waitingAttemptsScheduled = false;
    while (std::optional<DialBudget::Attempt> l_attempt = m_dialBudget.TakeStartable(DialFacts())) {
        const QByteArray l_type = l_attempt->m_type.toLatin1();
        ConnectToUser(l_attempt->m_user, l_type.constData(), l_attempt->m_purpose);
    }
}

void PeerMessenger::CountRefusedDial(bool i_relayed)
{
    if (m_droppedAttempts == 0 && m_declinedRelayedRequests == 0)
        QTimer::singleShot(1000, this, &PeerMessenger::LogRefusedDials);
    ++(i_relayed ? m_declinedRelayedRequests : m_droppedAttempts);
}

void PeerMessenger::LogRefusedDials()
{
    Log(kLogArea, 1,
        QStringLiteral("Too many connections on their way: %1 waiting attempts given up (the oldest first), %2 "
                       "relayed requests declined")
            .arg(m_droppedAttempts)
            .arg(m_declinedRelayedRequests));
    m_droppedAttempts = 0;
    m_declinedRelayedRequests = 0;
}

void PeerMessenger::OpenDirectSocket(ItemPtr i_request, const char* ip_status)
{
    const ItemPtr l_user = i_request["user"];
    bool l_obfuscated = false;
    const int l_port = GetUserPort(l_user, l_obfuscated);
    const quint32 l_address = l_user["user_address"].AsUInt();

    PeerSocket* const lp_socket = NewPeerSocket();
    QTcpSocket* const lp_tcpSocket = lp_socket;
    connect(lp_socket, &QTcpSocket::connected, this, &PeerMessenger::OnConnectToPeerSocketConnected);
    connect(lp_socket, &QAbstractSocket::errorOccurred, this, &PeerMessenger::OnConnectToPeerSocketError);

    const ItemPtr l_direct = d["connect_to_peer_request_socket"]->NewItem(Value(lp_tcpSocket));
    l_direct.Connect(TimeItem("socket_creation_time", Clock::Now()));
    l_direct.Connect(l_user);
    l_direct.Connect(i_request["peer_connection_type"]);
    if (l_obfuscated)
        l_direct.Connect(ObfuscatedFlag());
    i_request.Connect(l_direct);
    i_request.Connect(d["connect_to_peer_request_status"]->GetItem(Value(ip_status)));

    if (!IsUsableAddress(l_address, l_port)) {
        // Address 0 would reach this very machine; such an address fails like a refusal, later.
        QTimer::singleShot(0, lp_socket,
                           [lp_socket]() { emit lp_socket->errorOccurred(QAbstractSocket::HostNotFoundError); });
        return;
    }
    lp_socket->connectToHost(QHostAddress(l_address), static_cast<quint16>(l_port), QIODevice::ReadWrite);
}

void PeerMessenger::OnUserAddress(ItemPtr i_user)
{
    ResumeHeldClaims(i_user);
    const ItemSet l_requests = i_user.GetItems("connect_to_peer_request");
    if (l_requests.Empty())
        return;
    Log(kLogArea, 1, QStringLiteral("User %1 address arrived").arg(i_user.AsString()), i_user);
    for (ItemPtr l_request : l_requests) {
        const std::string l_status = l_request["connect_to_peer_request_status"].AsStdString();
        if (l_status != kGettingAddress && l_status != kGettingAddressAgain)
            continue;
        Log(kLogArea, 2,
            QStringLiteral("Attempting direct connection of type %1").arg(l_request["peer_connection_type"].AsString()),
            i_user);
        OpenDirectSocket(l_request, l_status == kGettingAddress ? kConnecting : kConnectingAgain);
    }
}

void PeerMessenger::OnConnectToPeerSocketConnected()
{
    QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket)
        return;
    lp_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const ItemPtr l_direct = SocketItem("connect_to_peer_request_socket", lp_socket);
    if (l_direct.IsNull()) {
        CloseAndDelete(lp_socket);
        return;
    }

    const bool l_obfuscated = l_direct.IsConnected("is_obfuscated");
    const ItemPtr l_user = l_direct["user"];
    const QString l_userName = l_user.AsString();
    const QString l_type = l_direct["peer_connection_type"].AsString();
    const ItemPtr l_request = l_direct["connect_to_peer_request"];
    Log(kLogArea, 1,
        QStringLiteral("Direct %1connection of type %2 to user %3 successful")
            .arg(ObfuscatedPrefix(l_obfuscated), l_type, l_userName),
        l_user);

    // The indirect half won already: a second file or distributed connection would be taken for
    // another one.
    if (l_request.IsNull() && l_type != QLatin1String("P")) {
        Log(kLogArea, 1,
            QStringLiteral("Connection of type %1 to user %2 already made, closing the second").arg(l_type, l_userName),
            l_user);
        l_direct.Remove();
        CloseAndDelete(lp_socket);
        return;
    }

    MemStream l_handshake;
    l_handshake.Write(static_cast<quint8>(1));
    l_handshake.Write(Settings::Read(SettingKey::Username));
    l_handshake.Write(l_type);
    l_handshake.Write(static_cast<quint32>(0));
    SendMessage(lp_socket, l_handshake, l_obfuscated);

    disconnect(lp_socket, &QAbstractSocket::errorOccurred, nullptr, nullptr);
    l_direct.Remove();
    if (l_request.IsNotNull())
        DisposeOfPeerConnectionRequest(l_request);

    if (l_type == QLatin1String("P")) {
        connect(lp_socket, &QTcpSocket::readyRead, this, &PeerMessenger::OnSocketReadyToRead);
        connect(lp_socket, &QAbstractSocket::errorOccurred, this, &PeerMessenger::OnSocketError);
        connect(lp_socket, &QTcpSocket::disconnected, this, &PeerMessenger::OnSocketClosed);
        MakeMessagingConnection(lp_socket, l_user, l_obfuscated);
    } else if (l_type == QLatin1String("F") &&
               IsTaken(QMetaMethod::fromSignal(&PeerMessenger::FileConnectionAccepted), l_user)) {
        HandOver(lp_socket);
        emit FileConnectionAccepted(l_userName, lp_socket);
    } else if (l_type == QLatin1String("D") &&
               IsTaken(QMetaMethod::fromSignal(&PeerMessenger::DNetConnectionAccepted), l_user)) {
        HandOver(lp_socket);
        emit DNetConnectionAccepted(l_userName, lp_socket);
    } else {
        CloseAndDelete(lp_socket);
    }
}

void PeerMessenger::OnConnectToPeerSocketError(QAbstractSocket::SocketError)
{
    QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket)
        return;
    const ItemPtr l_direct = SocketItem("connect_to_peer_request_socket", lp_socket);
    lp_socket->disconnect();
    CloseAndDelete(lp_socket);
    if (l_direct.IsNotNull())
        ForgetFailedDirectAttempt(l_direct, QStringLiteral("Direct connection of type %1 to user %2 failed"));
}

void PeerMessenger::ForgetFailedDirectAttempt(ItemPtr i_direct, const QString& i_logFormat, QTcpSocket* ip_socket)
{
    const ItemPtr l_user = i_direct["user"];
    const ItemPtr l_request = i_direct["connect_to_peer_request"];
    // An attempt dials again at most once, so a peer that cannot be reached directly costs one more
    // address request, not a loop.
    if (l_request.IsNull() || l_request["connect_to_peer_request_status"].AsStdString() != kConnectingAgain) {
        // While its indirect half waits, the attempt dials the address the server gives now.
        if (l_request.IsConnected("indirect_connect_to_peer_request"))
            l_request.Connect(d["connect_to_peer_request_status"]->GetItem(Value(kGettingAddressAgain)));
        RequestAddressAgain(l_user);
    }
    ForgetFailedAttempt(i_direct, i_logFormat, ip_socket);
}

void PeerMessenger::RequestAddressAgain(ItemPtr i_user)
{
    Log(kLogArea, 2, QStringLiteral("Asking the server again for the address of user %1").arg(i_user.AsString()),
        i_user);
    // Forgotten, so that the answer is taken whole, even when it repeats what was known.
    for (const char* lp_type : {"user_address", "user_port", "user_obfuscated_port"})
        i_user.Disconnect(std::string(lp_type));
    if (gp_server)
        gp_server->GetUserAddress(i_user.AsString());
}

void PeerMessenger::OnIndirectPeerConnectionFailure(uint i_token)
{
    const ItemPtr l_indirect = d["indirect_connect_to_peer_request"]->HasItem(Value(i_token));
    if (l_indirect.IsNotNull())
        ForgetFailedAttempt(l_indirect, QStringLiteral("Indirect connection of type %1 to user %2 failed"));
}

// A direct or indirect attempt has failed or timed out: logged (%1 the connection type, %2 the user),
// dropped with the socket it still owns, and its request decides whether any other attempt remains.
void PeerMessenger::ForgetFailedAttempt(ItemPtr i_attempt, const QString& i_logFormat, QTcpSocket* ip_socket)
{
    const ItemPtr l_user = i_attempt["user"];
    Log(kLogArea, 1, i_logFormat.arg(i_attempt["peer_connection_type"].AsString(), l_user.AsString()), l_user);
    const ItemPtr l_request = i_attempt["connect_to_peer_request"];
    i_attempt.Remove();
    if (ip_socket != nullptr && m_ownSockets.count(ip_socket)) {
        ip_socket->disconnect();
        CloseAndDelete(ip_socket);
    }
    if (l_request.IsNotNull())
        InspectPeerConnectionRequest(l_request);
}

void PeerMessenger::InspectPeerConnectionRequest(ItemPtr i_request)
{
    const ItemPtr l_user = i_request["user"];
    const QString l_userName = l_user.AsString();
    const QString l_type = i_request["peer_connection_type"].AsString();
    Log(kLogArea, 1,
        QStringLiteral("Inspecting peer connection request of type %1 to user %2 for possible removal.")
            .arg(l_type, l_userName),
        l_user);
    if (i_request.IsConnected("connect_to_peer_request_socket")) {
        Log(kLogArea, 2, QStringLiteral("Socket found. Not removing request."), l_user);
        return;
    }
    if (i_request.IsConnected("indirect_connect_to_peer_request")) {
        Log(kLogArea, 2, QStringLiteral("Indirect request found. Not removing request."), l_user);
        return;
    }
    Log(kLogArea, 2, QStringLiteral("Neither socket nor indirect request found. Removing."), l_user);
    // Gone before the signal, so that a receiver may try again at once.
    i_request.Remove();
    emit ConnectionToUserFailed(l_userName, l_type);
}

void PeerMessenger::DisposeOfPeerConnectionRequest(ItemPtr i_request)
{
    const ItemPtr l_user = i_request["user"];
    Log(kLogArea, 1,
        QStringLiteral("Disposing of peer connection request of type %1 to user %2")
            .arg(i_request["peer_connection_type"].AsString(), l_user.AsString()),
        l_user);
    i_request.Remove();
}

void PeerMessenger::OnPeerConnectionRequest(ItemPtr i_request)
{
    if (i_request.IsConnected("peer_connection_request_socket"))
        return;
    const ItemPtr l_user = i_request["user"];
    // A peer we have work with, or are dialling for the user's own, is reached as our own dial is.
    const ItemSet l_attempts = l_user.GetItems("connect_to_peer_request");
    const bool l_ours =
        IsUserWaitedOn(l_user.AsString()) || (!l_attempts.Empty() && m_deliveryDials.count(l_user.AsString()) == 0);
    const DialBudget::Purpose l_purpose = l_ours ? DialBudget::Purpose::Own : DialBudget::Purpose::Relayed;
    if (!DialBudget::MayStart(DialBudget::KindOf(i_request["peer_connection_type"].AsString()), l_purpose,
                              DialFacts())) {
        // Said at once, so that the user's client tries another way rather than wait for us.
        CountRefusedDial(true);
        if (gp_server)
            gp_server->SendCantConnectToPeer(i_request["peer_connection_request_id"].AsUInt(), l_user.AsString());
        i_request.Remove();
        return;
    }
    if (l_ours && DialBudget::IsAtCap(DialFacts()))
        MakeRoomForOwnDial();
    bool l_obfuscated = false;
    const int l_port = GetUserPort(l_user, l_obfuscated);
    const quint32 l_address = l_user["user_address"].AsUInt();

    PeerSocket* const lp_socket = NewPeerSocket();
    QTcpSocket* const lp_tcpSocket = lp_socket;
    if (l_obfuscated)
        i_request.Connect(ObfuscatedFlag());
    connect(lp_socket, &QTcpSocket::connected, this, &PeerMessenger::OnIndirectResponseSocketConnected);
    connect(lp_socket, &QAbstractSocket::errorOccurred, this, &PeerMessenger::OnSocketError);
    connect(lp_socket, &QTcpSocket::disconnected, this, &PeerMessenger::OnSocketClosed);
    const ItemPtr l_answer = d["peer_connection_request_socket"]->NewItem(Value(lp_tcpSocket));
    i_request.Connect(l_answer);
    l_answer.Connect(TimeItem("socket_creation_time", Clock::Now()));
    Log(kLogArea, 1,
        QStringLiteral("Indirect %1peer connection requested from user %2")
            .arg(ObfuscatedPrefix(l_obfuscated), l_user.AsString()),
        l_user);

    if (!IsUsableAddress(l_address, l_port)) {
        QTimer::singleShot(0, lp_socket,
                           [lp_socket]() { emit lp_socket->errorOccurred(QAbstractSocket::HostNotFoundError); });
        return;
    }
    lp_socket->connectToHost(QHostAddress(l_address), static_cast<quint16>(l_port), QIODevice::ReadWrite);
}

void PeerMessenger::OnIndirectResponseSocketConnected()
{
    QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket)
        return;
    lp_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const ItemPtr l_answer = SocketItem("peer_connection_request_socket", lp_socket);
    const ItemPtr l_request = l_answer["peer_connection_request"];
    if (l_request.IsNull()) {
        DisposeOfSocket(lp_socket);
        return;
    }
    const bool l_obfuscated = l_request.IsConnected("is_obfuscated");
    const ItemPtr l_user = l_request["user"];
    const QString l_userName = l_user.AsString();
    const QString l_type = l_request["peer_connection_type"].AsString();

    MemStream l_reply;
    l_reply.Write(static_cast<quint8>(0));
    l_reply.Write(static_cast<quint32>(l_request["peer_connection_request_id"].AsUInt()));
    SendMessage(lp_socket, l_reply, l_obfuscated);

    l_answer.Remove();
    Log(kLogArea, 1,
        QStringLiteral("Response %1connection to indirect request from %2, type %3 opened")
            .arg(ObfuscatedPrefix(l_obfuscated), l_userName, l_type),
        l_user);
    l_request.Remove();

    if (l_type == QLatin1String("P")) {
        connect(lp_socket, &QTcpSocket::readyRead, this, &PeerMessenger::OnSocketReadyToRead);
        MakeMessagingConnection(lp_socket, l_user, l_obfuscated);
    } else if (l_type == QLatin1String("F")) {
        connect(lp_socket, &QTcpSocket::readyRead, this, &PeerMessenger::OnSocketReadyToRead);
        SocketBufferInfo& l_buffer = BufferFor(lp_socket);
        l_buffer.m_fileConnection = true;
        l_buffer.m_user = l_userName;
        UpdateAdmission(lp_socket, l_buffer);
        // The token may have come with the connection already.
        if (lp_socket->bytesAvailable() > 0)
            ReadSocket(lp_socket);
    } else if (l_type == QLatin1String("D") &&
               IsTaken(QMetaMethod::fromSignal(&PeerMessenger::DNetConnectionRequested), l_user)) {
        HandOver(lp_socket);
        emit DNetConnectionRequested(l_userName, lp_socket);
    } else {
        DisposeOfSocket(lp_socket);
    }
}

void PeerMessenger::MakeMessagingConnection(QTcpSocket* ip_socket, ItemPtr i_user, bool i_obfuscated)
{
    const ItemPtr l_peer = d["peer_socket"]->NewItem(Value(ip_socket));
    l_peer.Connect(i_user);
    const QDateTime l_opened = Clock::Now();
    l_peer.Connect(TimeItem("connection_open_time", l_opened));
    // Ranked as sending compares them: by the stored second of opening, then first made first.
    const MessagingRank l_rank{Clock::FromText(Clock::ToText(l_opened)).toMSecsSinceEpoch(), -++m_messagingMade};
    m_messagingByUser[i_user.AsString()][l_rank] = ip_socket;
    m_messagingRanks[ip_socket] = {i_user.AsString(), l_rank};
    if (i_obfuscated)
        l_peer.Connect(ObfuscatedFlag());
    // Identified: from now on it may carry messages of any size. Every messaging connection has its
    // entry, so that the caps on connections see it.
    const bool l_known = m_socketBuffers.count(ip_socket) != 0;
    SocketBufferInfo& l_info = BufferFor(ip_socket);
    if (l_known) {
        l_info.m_splitter.SetLengthLimits(0, FrameSplitter::kMaxFrameLength);
        // What it holds from now on counts against the user's share.
        const qint64 l_counted = l_info.m_counted;
        CountUnfinished(l_info, 0);
        l_info.m_user = i_user.AsString();
        CountUnfinished(l_info, l_counted);
    }
    SendUnsentMessages(i_user.AsString());
}

bool PeerMessenger::IsTaken(const QMetaMethod& i_signal, ItemPtr i_user) const
{
    // A socket given to nobody would be neither read nor ever deleted.
    if (isSignalConnected(i_signal))
        return true;
    Log(kLogArea, 1,
        QStringLiteral("Nothing takes %1 connections, closing the one of user %2")
            .arg(QString::fromLatin1(i_signal.name()), i_user.AsString()),
        i_user);
    return false;
}

void PeerMessenger::HandOver(QTcpSocket* ip_socket)
{
    // The new owner may move it to a thread of its own, which a socket with a parent cannot go to.
    m_ownSockets.erase(ip_socket);
    ForgetBuffer(ip_socket);
    ip_socket->disconnect(this);
    ip_socket->setParent(nullptr);
    ip_socket->setReadBufferSize(0);
}

void PeerMessenger::CloseAndDelete(QTcpSocket* ip_socket)
{
    m_ownSockets.erase(ip_socket);
    ForgetBuffer(ip_socket);
    ip_socket->disconnect(this);
    ip_socket->close();
    ip_socket->deleteLater();
}

// ---------------------------------------------------------------------------
// Socket disposal

void PeerMessenger::OnSocketClosed()
{
    QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (lp_socket != nullptr && !ReadRestAfterClose(lp_socket))
        DisposeOfSocket(lp_socket);
}

void PeerMessenger::OnSocketError(QAbstractSocket::SocketError i_error)
{
    QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (lp_socket == nullptr)
        return;
    if (i_error == QAbstractSocket::RemoteHostClosedError && ReadRestAfterClose(lp_socket))
        return;
    DisposeOfSocket(lp_socket);
}

bool PeerMessenger::ReadRestAfterClose(QTcpSocket* ip_socket)
{
    const auto l_found = m_socketBuffers.find(ip_socket);
    if (l_found == m_socketBuffers.end() || l_found->second.m_fileConnection)
        return false;
    if (l_found->second.m_peerClosed)
        return true;
    if (ip_socket->bytesAvailable() <= 0)
        return false;
    // The socket keeps what it received until it is closed; the per-turn limit still applies.
    l_found->second.m_peerClosed = true;
    ScheduleRead(ip_socket);
    return true;
}

void PeerMessenger::DisposeOfSocket(QTcpSocket* ip_socket)
{
    if (g_peerMessengerDeleted)
        return;
    DisposeOfSocketInner(ip_socket);
    for (const char* lp_type : kSocketTypes) {
        const ItemPtr l_item = SocketItem(lp_type, ip_socket);
        if (l_item.IsNotNull())
            l_item.Remove();
    }
}

void PeerMessenger::DisposeOfSocketInner(QTcpSocket* ip_socket)
{
    ip_socket->disconnect(this);
    ip_socket->close();
    m_ownSockets.erase(ip_socket);
    ip_socket->deleteLater();
    Log(kLogArea, 1, QStringLiteral("Disposing of socket"));

    const ItemPtr l_answer = SocketItem("peer_connection_request_socket", ip_socket);
    const ItemPtr l_uninitialized = SocketItem("uninitialized_socket", ip_socket);
    const ItemPtr l_peer = SocketItem("peer_socket", ip_socket);
    if (l_answer.IsNotNull()) {
        Log(kLogArea, 2, QStringLiteral("Identified as peer connection request socket"));
        const ItemPtr l_request = l_answer["peer_connection_request"];
        if (l_request.IsNotNull()) {
            Log(kLogArea, 2, QStringLiteral("Request found, removing"));
            if (gp_server)
                gp_server->SendCantConnectToPeer(l_request["peer_connection_request_id"].AsUInt(),
                                                 l_request["user"].AsString());
            l_request.Remove();
            l_answer.Remove();
        } else {
            Log(kLogArea, 2, QStringLiteral("Request not found"));
        }
    } else if (l_uninitialized.IsNotNull()) {
        Log(kLogArea, 2, QStringLiteral("Identified as uninitialized socket"));
        l_uninitialized.Remove();
    } else if (l_peer.IsNotNull()) {
        Log(kLogArea, 2, QStringLiteral("Identified as peer socket"));
        l_peer.Remove();
    } else {
        Log(kLogArea, 2, QStringLiteral("Socket not identified"));
    }
    ForgetBuffer(ip_socket);
}

// ---------------------------------------------------------------------------
// Frames

QByteArray PeerMessenger::FrameMessage(const MemStream& i_message, bool i_obfuscate, quint32 i_key)
{
    const qint64 l_length = i_message.GetWriteIndex();
    QByteArray l_frame(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(static_cast<quint32>(l_length), l_frame.data());
    l_frame.append(i_message.GetBuffer(), static_cast<int>(l_length));
    return i_obfuscate ? FrameObfuscation::Obfuscate(l_frame, i_key) : l_frame;
}

bool PeerMessenger::SendMessage(QTcpSocket* ip_socket, MemStream& i_message, bool i_obfuscate)
{
    const QByteArray l_frame = FrameMessage(i_message, i_obfuscate, i_obfuscate ? DrawKey() : 0);
    if (ip_socket->write(l_frame) == -1) {
        Log(kLogArea, 1, QStringLiteral("Error writing message to socket: %1").arg(ip_socket->errorString()));
        return false;
    }
    return true;
}

PeerMessenger::SocketBufferInfo& PeerMessenger::BufferFor(QTcpSocket* ip_socket)
{
    const auto l_found = m_socketBuffers.find(ip_socket);
    if (l_found != m_socketBuffers.end())
        return l_found->second;
    SocketBufferInfo& l_buffer = m_socketBuffers[ip_socket];
    l_buffer.m_openedAt = Clock::Now();
    l_buffer.m_lastActivity = ++m_activitySerial;
    const ItemPtr l_uninitialized = SocketItem("uninitialized_socket", ip_socket);
    const ItemPtr l_peer = SocketItem("peer_socket", ip_socket);
    l_buffer.m_splitter.SetObfuscated(l_uninitialized.IsConnected("is_obfuscated") ||
                                      l_peer.IsConnected("is_obfuscated"));
    // Until a stranger has said who it is, its frame is a handshake and small.
    l_buffer.m_splitter.SetLengthLimits(0, l_uninitialized.IsNotNull() ? kMaxHandshakeLength
                                                                       : FrameSplitter::kMaxFrameLength);
    if (l_peer.IsNotNull())
        l_buffer.m_user = l_peer["user"].AsString();
    UpdateAdmission(ip_socket, l_buffer);
    return l_buffer;
}

void PeerMessenger::ForgetBuffer(QTcpSocket* ip_socket)
{
    const auto l_found = m_socketBuffers.find(ip_socket);
    if (l_found == m_socketBuffers.end())
        return;
    CountUnfinished(l_found->second, 0);
    if (l_found->second.m_claimHeld) {
        m_heldClaims.remove(l_found->second.m_claimedUser, ip_socket);
        ReleaseHeldClaim(l_found->second);
    }
    m_socketBuffers.erase(l_found);
    m_admission.Remove(ip_socket);
    m_requestThrottle.Forget(ip_socket);
}

void PeerMessenger::CountUnfinished(SocketBufferInfo& io_buffer, qint64 i_bytes)
{
    const qint64 l_change = i_bytes - io_buffer.m_counted;
    if (l_change == 0)
        return;
    io_buffer.m_counted = i_bytes;
    m_unfinishedBytes += l_change;
    // A stranger that has not said who it is has no share of its own; the handshake limit bounds it.
    if (io_buffer.m_user.isEmpty())
        return;
    qint64& l_userBytes = m_unfinishedBytesByUser[io_buffer.m_user];
    l_userBytes += l_change;
    if (l_userBytes == 0)
        m_unfinishedBytesByUser.erase(io_buffer.m_user);
}

QTcpSocket* PeerMessenger::LargestHolder(const QString* ip_user) const
{
    QTcpSocket* lp_largest = nullptr;
    qint64 l_largest = 0;
    for (const auto& l_entry : m_socketBuffers) {
        if (ip_user != nullptr && l_entry.second.m_user != *ip_user)
            continue;
        if (l_entry.second.m_counted > l_largest) {
            l_largest = l_entry.second.m_counted;
            lp_largest = l_entry.first;
        }
    }
    return lp_largest;
}

void PeerMessenger::EnforceUnfinishedLimits(QTcpSocket* ip_socket)
{
    const auto l_found = m_socketBuffers.find(ip_socket);
    const QString l_user = l_found == m_socketBuffers.end() ? QString() : l_found->second.m_user;
    const auto Close = [this](QTcpSocket* ip_holder, const QString& i_over) {
        const SocketBufferInfo& l_holder = m_socketBuffers.at(ip_holder);
        const QString l_holderUser = l_holder.m_user.isEmpty() ? ip_holder->peerAddress().toString() : l_holder.m_user;
        Log(kLogArea, 1,
            QStringLiteral("%1: closing the connection of %2, which holds %3 bytes of an unfinished message")
                .arg(i_over, l_holderUser)
                .arg(l_holder.m_counted),
            l_holder.m_user.isEmpty() ? ItemPtr() : UserItem(l_holder.m_user));
        ip_holder->disconnect();
        DisposeOfSocket(ip_holder);
    };
    while (!l_user.isEmpty() && UnfinishedBytesOf(l_user) > m_maxUnfinishedBytesPerUser) {
        QTcpSocket* const lp_holder = LargestHolder(&l_user);
        if (lp_holder == nullptr)
            break;
        Close(lp_holder, QStringLiteral("Unfinished messages of user %1 hold %2 bytes, above the share of %3")
                             .arg(l_user)
                             .arg(UnfinishedBytesOf(l_user))
                             .arg(m_maxUnfinishedBytesPerUser));
    }
    while (m_unfinishedBytes > m_maxUnfinishedBytes) {
        QTcpSocket* const lp_holder = LargestHolder(nullptr);
        if (lp_holder == nullptr)
            break;
        Close(lp_holder, QStringLiteral("Unfinished messages of all connections hold %1 bytes, above the limit of %2")
                             .arg(m_unfinishedBytes)
                             .arg(m_maxUnfinishedBytes));
    }
}

void PeerMessenger::OnSocketReadyToRead()
{
    if (QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender()))
        ReadSocket(lp_socket);
}

void PeerMessenger::ReadSocket(QTcpSocket* ip_socket)
{
    const QPointer<QTcpSocket> l_alive(ip_socket);
    BufferFor(ip_socket);
    int l_handled = 0;
    for (;;) {
        const auto l_found = m_socketBuffers.find(ip_socket);
        // Disposed of or handed over by the message just handled.
        if (l_found == m_socketBuffers.end() || !l_alive)
            return;
        SocketBufferInfo& l_buffer = l_found->second;
        if (l_buffer.m_claimHeld)
            return;

        // A peer that has closed sends nothing more: once what it sent is read, the connection goes.
        const auto CloseIfPeerClosed = [this, ip_socket, &l_buffer]() {
            if (l_buffer.m_peerClosed)
                DisposeOfSocket(ip_socket);
        };

        if (l_buffer.m_fileConnection) {
            if (ip_socket->bytesAvailable() < 4)
                return CloseIfPeerClosed();
            char l_tokenBytes[4];
            if (ip_socket->read(l_tokenBytes, 4) != 4) {
                DisposeOfSocket(ip_socket);
                return;
            }
            const quint32 l_token = qFromLittleEndian<quint32>(l_tokenBytes);
            const QString l_user = l_buffer.m_user;
            if (!IsTaken(QMetaMethod::fromSignal(&PeerMessenger::FileConnectionRequested), UserItem(l_user))) {
                DisposeOfSocket(ip_socket);
                return;
            }
            ip_socket->disconnect();
            HandOver(ip_socket);
            emit FileConnectionRequested(l_user, ip_socket, l_token);
            return;
        }

        if (ip_socket->bytesAvailable() <= 0)
            return CloseIfPeerClosed();
        if (l_handled >= kMaxMessagesPerTurn) {
            // The rest waits for the next turn of the event loop, after the other connections.
            ScheduleRead(ip_socket);
            return;
        }
        const qint64 l_before = l_buffer.m_splitter.ReceivedBytes();
        const qint64 l_taken = l_buffer.m_splitter.ReadFrom(*ip_socket);
        if (l_taken < 0) {
            DisposeOfSocket(ip_socket);
            return;
        }
        if (l_taken > 0) {
            l_buffer.m_lastActivity = ++m_activitySerial;
            l_buffer.m_heard = true;
            UpdateAdmission(ip_socket, l_buffer);
        }
        CountUnfinished(l_buffer, l_buffer.m_splitter.HasFrame() ? 0 : l_buffer.m_splitter.ReceivedBytes());
        if (l_buffer.m_splitter.GetStatus() == FrameSplitter::Status::LengthOutOfRange) {
            Log(kLogArea, 1,
                QStringLiteral("Frame length %1 refused from %2")
                    .arg(l_buffer.m_splitter.AnnouncedLength())
                    .arg(ip_socket->peerAddress().toString()));
            ip_socket->disconnect();
            DisposeOfSocket(ip_socket);
            return;
        }
        if (!l_buffer.m_splitter.HasFrame()) {
            if (l_buffer.m_splitter.ReceivedBytes() / kActivityStep > l_before / kActivityStep)
                Touch(ip_socket);
            if (l_taken > 0) {
                EnforceUnfinishedLimits(ip_socket);
                // This connection may have been the one closed.
                if (!l_alive || m_socketBuffers.count(ip_socket) == 0)
                    return;
            }
            if (l_taken == 0)
                return CloseIfPeerClosed();
            continue;
        }

        Touch(ip_socket);
        ++l_handled;
        MemStream l_message = l_buffer.m_splitter.TakeFrame();
        if (!HandleMessage(ip_socket, l_message)) {
            if (!l_alive)
                return;
            ip_socket->disconnect();
            DisposeOfSocket(ip_socket);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Handshake

void PeerMessenger::ScheduleRead(QTcpSocket* ip_socket)
{
    const auto l_found = m_socketBuffers.find(ip_socket);
    if (l_found == m_socketBuffers.end() || l_found->second.m_readScheduled)
        return;
    l_found->second.m_readScheduled = true;
    QTimer::singleShot(0, this, [this, l_alive = QPointer<QTcpSocket>(ip_socket)]() {
        if (!l_alive)
            return;
        const auto l_buffer = m_socketBuffers.find(l_alive.data());
        if (l_buffer == m_socketBuffers.end())
            return;
        l_buffer->second.m_readScheduled = false;
        ReadSocket(l_alive.data());
    });
}

bool PeerMessenger::HandleMessage(QTcpSocket* ip_socket, MemStream i_message)
{
    const ItemPtr l_uninitialized = SocketItem("uninitialized_socket", ip_socket);
    if (l_uninitialized.IsNotNull()) {
        const bool l_obfuscated = l_uninitialized.IsConnected("is_obfuscated");
        l_uninitialized.Remove();
        const auto l_buffer = m_socketBuffers.find(ip_socket);
        if (l_buffer != m_socketBuffers.end()) {
            l_buffer->second.m_handshakeAwaited = false;
            UpdateAdmission(ip_socket, l_buffer->second);
        }
        return HandleHandshake(ip_socket, i_message, l_obfuscated);
    }
    return HandleRegularMessage(ip_socket, i_message);
}

bool PeerMessenger::HandleHandshake(QTcpSocket* ip_socket, MemStream& i_message, bool i_obfuscated)
{
    const QString l_prefix = ObfuscatedPrefix(i_obfuscated);
    const auto Fail = [&l_prefix](ItemPtr i_user) {
        Log(kLogArea, 1, QStringLiteral("Failure initializing %1peer connection, disposing of socket").arg(l_prefix),
            i_user);
        return false;
    };
    // Kept whole, for a handshake held until the server says where its user is.
    const QByteArray l_handshake(i_message.GetBuffer(), static_cast<int>(i_message.GetBufferLength()));

    quint8 l_direction = 0;
    if (!i_message.Read(l_direction)) {
        Log(kLogArea, 1, QStringLiteral("Failed to read direction from new %1peer connection").arg(l_prefix));
        return Fail(ItemPtr());
    }

    if (l_direction != 0) {
        QString l_userName;
        QString l_type;
        quint32 l_token = 0;
        if (!i_message.Read(l_userName) || !i_message.Read(l_type) || !i_message.Read(l_token))
            return Fail(ItemPtr());
        // Messages and file connections act for the user they name; distributed ones do not. A name
        // the server has not placed makes no record: a stranger's names would stay for good.
        const bool l_claims = l_type == QLatin1String("P") || l_type == QLatin1String("F");
        ItemPtr l_user = l_claims ? d["user"]->HasItem(Value(l_userName)) : UserItem(l_userName);
        if (l_claims) {
            const Claim l_claim = CheckClaim(ip_socket, l_userName, l_user, l_handshake, i_obfuscated);
            // A file connection counts among those not yet identified until its token, held or not.
            if (l_claim == Claim::Held && l_type == QLatin1String("F"))
                BufferFor(ip_socket).m_fileConnection = true;
            if (l_claim == Claim::Held)
                return true;
            if (l_claim == Claim::Refused)
                return Fail(l_user.IsNotNull() && l_user.IsConnected("user_address") ? l_user : ItemPtr());
            l_user = UserItem(l_userName);
        }
        bool l_known = true;
        if (l_type == QLatin1String("P")) {
            Log(kLogArea, 1,
                QStringLiteral("Accepted %1messaging connection to user %2").arg(l_prefix, LoggedName(l_userName)),
                l_user);
            MakeMessagingConnection(ip_socket, l_user, i_obfuscated);
        } else if (l_type == QLatin1String("F")) {
            Log(kLogArea, 1,
                QStringLiteral("Accepted %1file connection to user %2").arg(l_prefix, LoggedName(l_userName)), l_user);
            SocketBufferInfo& l_buffer = BufferFor(ip_socket);
            l_buffer.m_fileConnection = true;
            l_buffer.m_user = l_userName;
            UpdateAdmission(ip_socket, l_buffer);
        } else if (l_type == QLatin1String("D")) {
            Log(kLogArea, 1,
                QStringLiteral("Accepted %1DNet connection to user %2").arg(l_prefix, LoggedName(l_userName)), l_user);
            l_known = IsTaken(QMetaMethod::fromSignal(&PeerMessenger::DNetConnectionRequested), l_user);
            if (l_known) {
                HandOver(ip_socket);
                emit DNetConnectionRequested(l_userName, ip_socket);
            }
        } else {
            l_known = false;
        }
        Log(kLogArea, 1,
            QStringLiteral("Peer %1connection of type %2 opened from user %3")
                .arg(l_prefix, LoggedName(l_type), LoggedName(l_userName)),
            l_user);
        return l_known ? true : Fail(l_user);
    }

    quint32 l_token = 0;
    if (!i_message.Read(l_token)) {
        Log(kLogArea, 1, QStringLiteral("Failed to read req from %1indirect peer connection").arg(l_prefix));
        return Fail(ItemPtr());
    }
    const ItemPtr l_indirect = d["indirect_connect_to_peer_request"]->HasItem(Value(l_token));
    if (l_indirect.IsNull()) {
        Log(kLogArea, 1, QStringLiteral("Req sent on %1indirect peer connection not found").arg(l_prefix));
        return Fail(ItemPtr());
    }
    const ItemPtr l_user = l_indirect["user"];
    const QString l_userName = l_user.AsString();
    const QString l_type = l_indirect["peer_connection_type"].AsString();
    // Tokens follow one another: a stranger may guess one, but not answer from the user's address.
    if (l_type != QLatin1String("D")) {
        const Claim l_claim = CheckClaim(ip_socket, l_userName, l_user, l_handshake, i_obfuscated);
        if (l_claim == Claim::Held)
            return true;
        if (l_claim == Claim::Refused)
            return Fail(l_user);
    }
    const ItemPtr l_request = l_indirect["connect_to_peer_request"];
    l_indirect.Remove();
    if (l_request.IsNotNull())
        DisposeOfPeerConnectionRequest(l_request);
    Log(kLogArea, 1,
        QStringLiteral("Found req, accepted %1indirect connection to user %2, connection type %3")
            .arg(l_prefix, l_userName, l_type),
        l_user);

    if (l_type == QLatin1String("P")) {
        MakeMessagingConnection(ip_socket, l_user, i_obfuscated);
        return true;
    }
    if (l_type != QLatin1String("F") && l_type != QLatin1String("D"))
        return Fail(l_user);
    // The direct half won already: a second file or distributed connection would be taken for
    // another one.
    if (l_request.IsNull()) {
        Log(kLogArea, 1,
            QStringLiteral("Connection of type %1 to user %2 already made, closing the second").arg(l_type, l_userName),
            l_user);
        return Fail(l_user);
    }
    const bool l_file = l_type == QLatin1String("F");
    if (!IsTaken(l_file ? QMetaMethod::fromSignal(&PeerMessenger::FileConnectionAccepted)
                        : QMetaMethod::fromSignal(&PeerMessenger::DNetConnectionAccepted),
                 l_user))
        return Fail(l_user);
    HandOver(ip_socket);
    if (l_file)
        emit FileConnectionAccepted(l_userName, ip_socket);
    else
        emit DNetConnectionAccepted(l_userName, ip_socket);
    return true;
}

PeerMessenger::Claim PeerMessenger::CheckClaim(QTcpSocket* ip_socket, const QString& i_userName, ItemPtr i_user,
                                               const QByteArray& i_handshake, bool i_obfuscated)
{
    const auto l_buffer = m_socketBuffers.find(ip_socket);
    // A peer that closed after sending is still judged by the address it came from.
    const quint32 l_remote = ip_socket->peerAddress().isNull() && l_buffer != m_socketBuffers.end()
                                 ? l_buffer->second.m_address
                                 : ip_socket->peerAddress().toIPv4Address();
    const ItemPtr l_known = i_user.IsNull() ? ItemPtr() : i_user["user_address"];
    std::optional<quint32> l_serverAddress = l_known.IsNull() ? std::nullopt : std::optional<quint32>(l_known.AsUInt());
    const bool l_answered = l_buffer != m_socketBuffers.end() && l_buffer->second.m_claimAnswered;
    if (!l_serverAddress && l_answered)
        l_serverAddress = 0;
    const QString l_from = ip_socket->peerAddress().toString();
    switch (ClaimedNameCheck::Check(l_remote, l_serverAddress, gp_server != nullptr)) {
    case ClaimedNameCheck::Verdict::Trusted: return Claim::Trusted;
    case ClaimedNameCheck::Verdict::Refused:
        // The user may have moved since the server placed him: it is asked again before he is refused,
        // once per interval.
        if (!l_answered && l_known.IsNotNull() && l_remote != 0 && gp_server != nullptr &&
            m_claimCheck.MayAskAgain(i_userName, Clock::Now().toMSecsSinceEpoch())) {
            Log(kLogArea, 1,
                QStringLiteral("Connection from %1 says it is user %2, whom the server placed at %3, asking it again")
                    .arg(l_from, LoggedName(i_userName), QHostAddress(*l_serverAddress).toString()),
                i_user);
            return HoldClaim(ip_socket, i_userName, i_handshake, i_obfuscated, true) ? Claim::Held : Claim::Refused;
        }
        Log(kLogArea, 1,
            QStringLiteral("Connection from %1 says it is user %2, whom the server places at %3, refusing it")
                .arg(l_from, LoggedName(i_userName), QHostAddress(l_serverAddress.value_or(0)).toString()),
            l_known.IsNotNull() ? i_user : ItemPtr());
        return Claim::Refused;
    case ClaimedNameCheck::Verdict::AskServer: break;
    }
    return HoldClaim(ip_socket, i_userName, i_handshake, i_obfuscated, false) ? Claim::Held : Claim::Refused;
}

bool PeerMessenger::HoldClaim(QTcpSocket* ip_socket, const QString& i_userName, const QByteArray& i_handshake,
                              bool i_obfuscated, bool i_askAgain)
{
    const quint32 l_remote = ip_socket->peerAddress().toIPv4Address();
    const QString l_from = ip_socket->peerAddress().toString();
    // Nothing of an unplaced name is handed to the log's records of a user: they would keep it.
    const auto Refuse = [&](const QString& i_why) {
        Log(kLogArea, 1,
            QStringLiteral("Connection from %1 says it is user %2, but %3, refusing it")
                .arg(l_from, LoggedName(i_userName), i_why));
        return false;
    };
    const qint64 l_nameBytes = Utf8Length(i_userName);
    const bool l_asked = m_questions.count(i_userName) != 0;
    const qint64 l_now = Clock::Now().toMSecsSinceEpoch();
    const ClaimedNameCheck::Turn l_turn =
        l_asked ? ClaimedNameCheck::Turn::Ask : m_claimCheck.TurnOf(l_remote, l_nameBytes, l_now);
    if (l_turn == ClaimedNameCheck::Turn::Refuse)
        return Refuse(QStringLiteral("the server has not borne out the last claims from there"));
    // The handshake, the name held beside it, and the record and question asking about it make.
    const qint64 l_cost = i_handshake.size() + qint64(i_userName.size()) * qint64(sizeof(QChar)) + 2 * l_nameBytes;
    const quint32 l_holder = BufferFor(ip_socket).m_address;
    const auto l_holding = m_heldClaimBytesByAddress.find(l_holder);
    if ((l_holding == m_heldClaimBytesByAddress.end() ? 0 : l_holding->second) + l_cost > kMaxHeldClaimBytesPerAddress)
        return Refuse(QStringLiteral("the connections from there waiting for the server hold too much"));
    while (m_heldClaims.size() >= kMaxHeldClaims || m_heldClaimBytes + l_cost > kMaxHeldClaimBytes) {
        if (!MakeRoomForHeldClaim(l_remote))
            return Refuse(
                QStringLiteral("%1 connections from there already wait for the server").arg(m_heldClaims.size()));
    }
    SocketBufferInfo& l_buffer = BufferFor(ip_socket);
    l_buffer.m_claimHeld = true;
    l_buffer.m_claimedUser = i_userName;
    l_buffer.m_heldHandshake = i_handshake;
    l_buffer.m_heldObfuscated = i_obfuscated;
    l_buffer.m_claimAsked = false;
    l_buffer.m_claimNameBytes = l_nameBytes;
    l_buffer.m_heldBytes = l_cost;
    l_buffer.m_claimOrder = ++m_claimSerial;
    m_heldClaimBytes += l_cost;
    m_heldClaimBytesByAddress[l_holder] += l_cost;
    m_heldClaims.insert(i_userName, ip_socket);
    if (l_turn == ClaimedNameCheck::Turn::Wait) {
        Log(kLogArea, 1,
            QStringLiteral("Connection from %1 says it is user %2, holding it until the server can be asked")
                .arg(l_from, LoggedName(i_userName)));
        if (!m_waitingClaimCheck.isActive())
            m_waitingClaimCheck.start(kWaitingClaimCheckMs);
        return true;
    }
    return AskAboutClaim(ip_socket, l_buffer, i_askAgain);
}

bool PeerMessenger::AskAboutClaim(QTcpSocket* ip_socket, SocketBufferInfo& io_buffer, bool i_askAgain)
{
    const QString l_userName = io_buffer.m_claimedUser;
    io_buffer.m_claimAsked = true;
    Log(kLogArea, 1,
        QStringLiteral("Connection from %1 says it is user %2, asking the server where that user is")
            .arg(ip_socket->peerAddress().toString(), LoggedName(l_userName)));
    if (m_questions.count(l_userName) != 0)
        return true;
    const ItemPtr l_existing = d["user"]->HasItem(Value(l_userName));
    // Our own dial has asked already: its answer will do.
    if (!i_askAgain && l_existing.IsNotNull() && l_existing.IsConnected("user_address_request"))
        return true;
    const quint32 l_remote = ip_socket->peerAddress().toIPv4Address();
    const qint64 l_now = Clock::Now().toMSecsSinceEpoch();
    m_claimCheck.Asked(l_remote, io_buffer.m_claimNameBytes, l_now);
    m_questions[l_userName] = Question{l_remote, l_now, l_existing.IsNull()};
    // Looked at while questions are open, to give up those left unanswered.
    if (!m_waitingClaimCheck.isActive())
        m_waitingClaimCheck.start(kWaitingClaimCheckMs);
    gp_server->GetUserAddress(l_userName);
    const ItemPtr l_record = d["user"]->HasItem(Value(l_userName));
    if (l_record.IsNotNull() && l_record.IsConnected("user_address_request"))
        return true;
    // The wire could not carry the name: nobody can vouch for it.
    m_heldClaims.remove(l_userName, ip_socket);
    ReleaseHeldClaim(io_buffer);
    EndQuestion(l_userName, false);
    Log(kLogArea, 1,
        QStringLiteral("Connection from %1 says it is user %2, whom the server cannot be asked about, refusing it")
            .arg(ip_socket->peerAddress().toString(), LoggedName(l_userName)));
    return false;
}

void PeerMessenger::AskWaitingClaims()
{
    const qint64 l_now = Clock::Now().toMSecsSinceEpoch();
    std::vector<QString> l_unanswered;
    for (const auto& l_question : m_questions)
        if (l_now - l_question.second.m_askedMs > kQuestionTimeoutMs)
            l_unanswered.push_back(l_question.first);
    for (const QString& l_userName : l_unanswered)
        EndQuestion(l_userName, false);

    std::vector<std::pair<quint64, QTcpSocket*>> l_waiting;
    for (QTcpSocket* const lp_socket : std::as_const(m_heldClaims)) {
        const auto l_found = m_socketBuffers.find(lp_socket);
        if (l_found != m_socketBuffers.end() && !l_found->second.m_claimAsked)
            l_waiting.emplace_back(l_found->second.m_claimOrder, lp_socket);
    }
    std::sort(l_waiting.begin(), l_waiting.end());
    int l_left = 0;
    for (const auto& l_entry : l_waiting) {
        QTcpSocket* const lp_socket = l_entry.second;
        const auto l_found = m_socketBuffers.find(lp_socket);
        if (l_found == m_socketBuffers.end() || !l_found->second.m_claimHeld)
            continue;
        SocketBufferInfo& l_buffer = l_found->second;
        const ClaimedNameCheck::Turn l_turn =
            m_questions.count(l_buffer.m_claimedUser) != 0
                ? ClaimedNameCheck::Turn::Ask
                : m_claimCheck.TurnOf(lp_socket->peerAddress().toIPv4Address(), l_buffer.m_claimNameBytes, l_now);
        if (l_turn == ClaimedNameCheck::Turn::Wait) {
            ++l_left;
            continue;
        }
        if (l_turn == ClaimedNameCheck::Turn::Ask && AskAboutClaim(lp_socket, l_buffer, false))
            continue;
        if (l_turn == ClaimedNameCheck::Turn::Refuse)
            Log(kLogArea, 1,
                QStringLiteral("Connection from %1 says it is user %2, but the server has not borne out the last "
                               "claims from there, refusing it")
                    .arg(lp_socket->peerAddress().toString(), LoggedName(l_buffer.m_claimedUser)));
        lp_socket->disconnect();
        DisposeOfSocket(lp_socket);
    }
    if (l_left == 0 && m_questions.empty())
        m_waitingClaimCheck.stop();
    else if (!m_waitingClaimCheck.isActive())
        m_waitingClaimCheck.start(kWaitingClaimCheckMs);
}

void PeerMessenger::EndQuestion(const QString& i_userName, bool i_answered)
{
    const auto l_found = m_questions.find(i_userName);
    if (l_found == m_questions.end())
        return;
    const Question l_question = l_found->second;
    m_questions.erase(l_found);
    const ItemPtr l_user = d["user"]->HasItem(Value(i_userName));
    const ItemPtr l_placed = l_user.IsNull() ? ItemPtr() : l_user["user_address"];
    // A record removed meanwhile (the store cleared) has no answer to judge.
    if (i_answered && l_user.IsNotNull())
        m_claimCheck.Answered(l_question.m_address, l_placed.IsNotNull() && l_placed.AsUInt() == l_question.m_address,
                              Clock::Now().toMSecsSinceEpoch());
    else
        m_claimCheck.Abandoned(l_question.m_address);
    if (!l_question.m_madeRecord || l_user.IsNull() || l_placed.IsNotNull())
        return;
    // Later, out of the store's handling of the answer.
    QTimer::singleShot(0, this, [this, i_userName, i_answered]() { ForgetUnplacedRecord(i_userName, !i_answered); });
}

void PeerMessenger::ForgetUnplacedRecord(const QString& i_userName, bool i_givenUp)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_userName));
    if (l_user.IsNull() || m_questions.count(i_userName) != 0 || m_heldClaims.contains(i_userName))
        return;
    // A question left pending is asked again at the next login: one given up is not. One asked
    // again since the answer (by a dial of ours) keeps the record.
    if (i_givenUp)
        l_user.Disconnect(std::string("user_address_request"));
    if (l_user.IsDisconnectedFromAll())
        l_user.Remove();
}

void PeerMessenger::ReleaseHeldClaim(SocketBufferInfo& io_buffer)
{
    if (io_buffer.m_heldBytes == 0)
        return;
    m_heldClaimBytes -= io_buffer.m_heldBytes;
    const auto l_address = m_heldClaimBytesByAddress.find(io_buffer.m_address);
    if (l_address != m_heldClaimBytesByAddress.end()) {
        l_address->second -= io_buffer.m_heldBytes;
        if (l_address->second <= 0)
            m_heldClaimBytesByAddress.erase(l_address);
    }
    io_buffer.m_heldBytes = 0;
}

QString PeerMessenger::LoggedName(const QString& i_name)
{
    constexpr int kShown = 32;
    if (i_name.size() <= 2 * kShown)
        return i_name;
    return i_name.left(kShown) + QStringLiteral("... (%1 characters)").arg(i_name.size());
}

bool PeerMessenger::MakeRoomForHeldClaim(quint32 i_address)
{
    // Few are held, so counting them each time costs little.
    std::map<quint32, int> l_byAddress;
    for (QTcpSocket* const lp_socket : std::as_const(m_heldClaims))
        ++l_byAddress[lp_socket->peerAddress().toIPv4Address()];
    int l_most = 0;
    for (const auto& l_count : l_byAddress)
        l_most = std::max(l_most, l_count.second);
    // An address already holding the most waits its turn; one holding fewer makes room.
    const auto l_own = l_byAddress.find(i_address);
    if (l_own != l_byAddress.end() && l_own->second >= l_most)
        return false;
    // Of the addresses holding the most, one whose claims the server has not borne out gives way
    // first, then one with the most connections in all: a crowd from many addresses, each holding one,
    // must not push out a peer who holds his one alone. Of those, the connection that has waited
    // longest goes.
    QTcpSocket* lp_oldest = nullptr;
    int l_oldestFailures = -1;
    int l_oldestConnections = -1;
    QDateTime l_oldestOpened;
    for (QTcpSocket* const lp_socket : std::as_const(m_heldClaims)) {
        const quint32 l_address = lp_socket->peerAddress().toIPv4Address();
        if (l_byAddress[l_address] != l_most)
            continue;
        const auto l_buffer = m_socketBuffers.find(lp_socket);
        if (l_buffer == m_socketBuffers.end())
            continue;
        const int l_failures = m_claimCheck.FailuresOf(l_address);
        const int l_connections = m_admission.CountFrom(l_address);
        const QDateTime& l_opened = l_buffer->second.m_openedAt;
        if (std::tie(l_failures, l_connections) > std::tie(l_oldestFailures, l_oldestConnections) ||
            (l_failures == l_oldestFailures && l_connections == l_oldestConnections && l_opened < l_oldestOpened)) {
            lp_oldest = lp_socket;
            l_oldestFailures = l_failures;
            l_oldestConnections = l_connections;
            l_oldestOpened = l_opened;
        }
    }
    // An address whose claims keep failing waits rather than push out one whose claims have not.
    if (lp_oldest == nullptr || l_oldestFailures < m_claimCheck.FailuresOf(i_address))
        return false;
    Log(kLogArea, 1,
        QStringLiteral("%1 connections from %2 wait for the server, closing the oldest to hold one from elsewhere")
            .arg(l_most)
            .arg(lp_oldest->peerAddress().toString()));
    lp_oldest->disconnect();
    DisposeOfSocket(lp_oldest);
    return true;
}

void PeerMessenger::OnAddressRequestEnded(ConnectionInfo& i_connection)
{
    for (ItemPtr l_item : {i_connection.m_item, i_connection.m_connectedItem}) {
        if (l_item.IsNull() || l_item.GetType() != d["user"])
            continue;
        const QString l_userName = l_item.AsString();
        EndQuestion(l_userName, true);
        ResumeHeldClaims(l_item, true);
        // An answer frees a place in the budget.
        if (!m_heldClaims.isEmpty())
            QTimer::singleShot(0, this, &PeerMessenger::AskWaitingClaims);
    }
}

void PeerMessenger::ResumeHeldClaims(ItemPtr i_user, bool i_answered)
{
    const QString l_userName = i_user.AsString();
    // In the order they came.
    QList<QTcpSocket*> l_held = m_heldClaims.values(l_userName);
    std::reverse(l_held.begin(), l_held.end());
    m_heldClaims.remove(l_userName);
    for (QTcpSocket* lp_socket : l_held) {
        const auto l_found = m_socketBuffers.find(lp_socket);
        if (l_found == m_socketBuffers.end() || !l_found->second.m_claimHeld ||
            l_found->second.m_claimedUser != l_userName)
            continue;
        SocketBufferInfo& l_buffer = l_found->second;
        MemStream l_handshake;
        l_handshake.WriteBuffer(l_buffer.m_heldHandshake.constData(), size_t(l_buffer.m_heldHandshake.size()));
        const bool l_obfuscated = l_buffer.m_heldObfuscated;
        ReleaseHeldClaim(l_buffer);
        l_buffer.m_claimHeld = false;
        l_buffer.m_claimAnswered = i_answered;
        l_buffer.m_claimedUser.clear();
        l_buffer.m_heldHandshake.clear();
        const QPointer<QTcpSocket> l_alive(lp_socket);
        if (!HandleHandshake(lp_socket, l_handshake, l_obfuscated)) {
            if (!l_alive)
                continue;
            lp_socket->disconnect();
            DisposeOfSocket(lp_socket);
            continue;
        }
        // What came after the handshake waited in the socket.
        if (l_alive && m_socketBuffers.count(lp_socket) && lp_socket->bytesAvailable() > 0)
            ReadSocket(lp_socket);
    }
}

// ---------------------------------------------------------------------------
// Sending to users

void PeerMessenger::SendMessageToUser(QString i_user, MemStream& i_message)
{
    SendMessage(i_user, i_message);
}

void PeerMessenger::SendSearchResults(QString i_user, MemStream& i_message)
{
    SendOrQueue(i_user, i_message, DialBudget::Purpose::Delivery);
}

void PeerMessenger::SendMessage(QString i_user, MemStream& i_message)
{
    SendOrQueue(i_user, i_message, DialBudget::Purpose::Own);
}

void PeerMessenger::SendOrQueue(const QString& i_user, MemStream& i_message, DialBudget::Purpose i_purpose)
{
    const ItemPtr l_user = UserItem(i_user);
    const ItemSet l_sockets = l_user.GetItems("peer_socket");
    qint32 l_code = 0;
    if (i_message.GetWriteIndex() >= 4)
        l_code = qFromLittleEndian<qint32>(i_message.GetBuffer());
    Log(kLogArea, 1, QStringLiteral("Send %1 message to user %2").arg(MessageCodeToString(l_code), i_user), l_user);

    ItemPtr l_choice;
    if (l_sockets.Size() == 1) {
        Log(kLogArea, 2, QStringLiteral("Found one existing messaging connection to user"), l_user);
        l_choice = l_sockets;
    } else if (l_sockets.Size() > 1) {
        Log(kLogArea, 2,
            QStringLiteral("Found %1 existing messaging connections to user, picking latest").arg(l_sockets.Size()),
            l_user);
        QDateTime l_chosenTime;
        for (ItemPtr l_socket : l_sockets) {
            const QString l_openedText = l_socket["connection_open_time"].AsString();
            const QDateTime l_opened = Clock::FromText(l_openedText);
            if (l_choice.IsNull()) {
                Log(kLogArea, 3, QStringLiteral("First connection opened %1").arg(l_openedText), l_user);
                l_choice = l_socket;
                l_chosenTime = l_opened;
            } else if (l_opened > l_chosenTime) {
                Log(kLogArea, 3, QStringLiteral("Found connection opened %1, exchanging").arg(l_openedText), l_user);
                l_choice = l_socket;
                l_chosenTime = l_opened;
            }
        }
    }

    if (l_choice.IsNotNull()) {
        QTcpSocket* const lp_socket = l_choice.AsPtr<QTcpSocket>();
        SendMessage(lp_socket, i_message, l_choice.IsConnected("is_obfuscated"));
        EnforceUnsentLimits(lp_socket);
        return;
    }

    Log(kLogArea, 2, QStringLiteral("Did not find messaging connection to user, queueing unsent message"), l_user);
    const qint64 l_size = i_message.GetWriteIndex();
    const bool l_delivery = i_purpose == DialBudget::Purpose::Delivery;
    // Results for strangers have a budget of their own: they never crowd out the user's messages.
    if (l_delivery ? m_queuedDeliveryBytes + l_size > kMaxQueuedDeliveryBytes
                   : m_queuedBytes + l_size > kMaxQueuedBytes) {
        Log(kLogArea, 1,
            QStringLiteral("Send queue full, dropping %1 message to user %2").arg(MessageCodeToString(l_code), i_user),
            l_user);
        return;
    }
    // A copy of its own: the caller may build its next message in the same stream.
    auto lp_copy = std::make_unique<MemStream>();
    lp_copy->WriteBuffer(i_message.GetBuffer(), static_cast<size_t>(l_size));
    MemStream* const lp_address = lp_copy.get();
    m_unsentMessages.emplace(lp_address, std::move(lp_copy));
    if (l_delivery) {
        m_queuedDeliveries.insert(lp_address);
        m_queuedDeliveryBytes += l_size;
    } else {
        m_queuedBytes += l_size;
    }

    const ItemPtr l_unsent = d["unsent_message"]->GetItem(Value(lp_address));
    l_unsent.Connect(l_user);
    l_unsent.Connect(d["send_order"]->GetItem(Value(m_nextSendOrder++)));
    l_unsent.Connect(TimeItem("send_time", Clock::Now()));
    ConnectToUser(i_user, "P", i_purpose);
}

void PeerMessenger::SendUnsentMessages(QString i_user)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    const ItemSet l_sockets = l_user.GetItems("peer_socket");
    if (l_sockets.Empty())
        return;
    const ItemPtr l_socket = l_sockets;
    const bool l_obfuscated = l_socket.IsConnected("is_obfuscated");
    const ItemSet l_unsent = l_user.GetItems("unsent_message");
    if (l_unsent.Empty())
        return;
    const ItemSet::ItemList l_ordered = l_unsent.SortNumericBy("send_order", true);
    Log(kLogArea, 1, QStringLiteral("Sending %1 pending peer messages to user %2").arg(l_ordered.size()).arg(i_user),
        l_user);
    QTcpSocket* const lp_socket = l_socket.AsPtr<QTcpSocket>();
    for (const ItemPtr& l_message : l_ordered) {
        const auto l_found = m_unsentMessages.find(l_message.AsPtr<MemStream>());
        if (l_found != m_unsentMessages.end() && !SendMessage(lp_socket, *l_found->second, l_obfuscated))
            return;
        l_message.Remove();
    }
    EnforceUnsentLimits(lp_socket);
}

// ---------------------------------------------------------------------------
// Time-outs

void PeerMessenger::EveryHalfMinute()
{
    const QDateTime l_now = Clock::Now();
    ExpireUnsentMessages(l_now);
    ExpireIndirectRequests(l_now);
    ExpireDirectAttempts(l_now);
    ExpireRelayedAnswers(l_now);
    ExpireIdleConnections(l_now);
    ExpireUnidentifiedSockets(l_now);
    // Places may have freed without an attempt ending (descriptors, connections closing).
    StartWaitingAttempts();
}

void PeerMessenger::ExpireUnsentMessages(const QDateTime& i_now)
{
    for (ItemPtr l_message : d["unsent_message"]->GetItems())
        if (AgeOf(l_message["send_time"], i_now) > kUnsentMessageTimeoutMs)
            l_message.Remove();
}

void PeerMessenger::ExpireIndirectRequests(const QDateTime& i_now)
{
    for (ItemPtr l_indirect : d["indirect_connect_to_peer_request"]->GetItems()) {
        if (AgeOf(l_indirect["send_time"], i_now) > kAttemptTimeoutMs)
            ForgetFailedAttempt(l_indirect,
                                QStringLiteral("Indirect connection request of type %1 to %2 expired, removing."));
    }
}

void PeerMessenger::ExpireDirectAttempts(const QDateTime& i_now)
{
    for (ItemPtr l_direct : d["connect_to_peer_request_socket"]->GetItems()) {
        if (AgeOf(l_direct["socket_creation_time"], i_now) > kAttemptTimeoutMs)
            ForgetFailedDirectAttempt(l_direct,
                                      QStringLiteral("Direct connection attempt of type %1 to %2 timed out, closing."),
                                      l_direct.AsPtr<QTcpSocket>());
    }
}

void PeerMessenger::ExpireRelayedAnswers(const QDateTime& i_now)
{
    for (ItemPtr l_answer : d["peer_connection_request_socket"]->GetItems()) {
        if (AgeOf(l_answer["socket_creation_time"], i_now) <= kAttemptTimeoutMs)
            continue;
        const ItemPtr l_request = l_answer["peer_connection_request"];
        const ItemPtr l_user = l_request["user"];
        Log(kLogArea, 1,
            QStringLiteral("Indirect connection attempt of type %1 to %2 timed out, closing.")
                .arg(l_request["peer_connection_type"].AsString(), l_user.AsString()),
            l_user);
        // A socket still connecting sends no close signal when closed: dispose of it now, which
        // also tells the server that the peer cannot be reached.
        QTcpSocket* const lp_socket = l_answer.AsPtr<QTcpSocket>();
        if (m_ownSockets.count(lp_socket))
            DisposeOfSocket(lp_socket);
        else
            l_answer.Remove();
    }
}

void PeerMessenger::ExpireIdleConnections(const QDateTime& i_now)
{
    for (ItemPtr l_peer : d["peer_socket"]->GetItems()) {
        const auto l_stamp = m_activityStamps.find(l_peer["last_activity_time"].AsPtr<QDateTime>());
        if (l_stamp != m_activityStamps.end() && l_stamp->second->msecsTo(i_now) <= kIdleTimeoutMs)
            continue;
        const ItemPtr l_user = l_peer["user"];
        Log(kLogArea, 1, QStringLiteral("Peer connection to user %1 expired, closing.").arg(l_user.AsString()), l_user);
        QTcpSocket* const lp_socket = l_peer.AsPtr<QTcpSocket>();
        if (m_ownSockets.count(lp_socket) || m_socketBuffers.count(lp_socket))
            lp_socket->close();
        else
            l_peer.Remove();
    }
}

void PeerMessenger::ExpireUnidentifiedSockets(const QDateTime& i_now)
{
    std::vector<QTcpSocket*> l_expired;
    for (const auto& l_entry : m_socketBuffers) {
        const bool l_unidentified = l_entry.second.m_fileConnection || l_entry.second.m_claimHeld ||
                                    SocketItem("uninitialized_socket", l_entry.first).IsNotNull();
        if (l_unidentified && l_entry.second.m_openedAt.msecsTo(i_now) > kUnidentifiedTimeoutMs)
            l_expired.push_back(l_entry.first);
    }
    for (QTcpSocket* lp_socket : l_expired) {
        Log(kLogArea, 1,
            QStringLiteral("Connection from %1 did not identify itself in time, closing.")
                .arg(lp_socket->peerAddress().toString()));
        lp_socket->disconnect();
        DisposeOfSocket(lp_socket);
    }
}
