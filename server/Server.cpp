#include "server/Server.h"
#include "store/save/DataSaver.h"

#include <QCryptographicHash>
#include <QProcessEnvironment>
#include <QTimer>
#include <QtEndian>

#include "server/ServerMessageCode.h"
#include "server/ServerMessageReader.h"
#include "server/ServerServices.h"
#include "store/graph/Data.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/base/TimerManager.h"

Server* gp_server = nullptr;

namespace {

const char* const kDefaultHost = "server.quillfen.net";
const char* const kServerEnvironmentVariable = "QUILLFEN_SERVER";

// Filled in at login when the settings hold none.
const char* const kDefaultUsername = "QuillfenQT";
const char* const kDefaultPassword = "BramblePortKestrel";

// The address in QUILLFEN_SERVER ("host:port"), when it is well-formed.
bool EnvironmentAddress(QString& o_host, quint16& o_port)
{
    const QString l_address = QProcessEnvironment::systemEnvironment().value(kServerEnvironmentVariable);
    const int l_colon = l_address.lastIndexOf(':');
    if (l_colon <= 0)
        return false;
    bool l_ok = false;
    const uint l_port = l_address.mid(l_colon + 1).toUInt(&l_ok);
    if (!l_ok || l_port == 0 || l_port > 65535)
        return false;
    o_host = l_address.left(l_colon);
    o_port = static_cast<quint16>(l_port);
    return true;
}

}

Server::Server()
{
    gp_server = this;
    connect(&m_socket, &QTcpSocket::connected, this, &Server::OnConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &Server::OnSocketReadyToRead);
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, &Server::OnSocketError);
    connect(&m_socket, &QTcpSocket::disconnected, this, &Server::OnSocketClosed);
    if (timerManager) {
        connect(timerManager->everyHalfMinute(), &QTimer::timeout, this, &Server::AttemptReconnect);
        connect(timerManager->everyHour(), &QTimer::timeout, this, &Server::RenewPortMapping);
        connect(timerManager->everyFiveMinutes(), &QTimer::timeout, this, &Server::EveryFiveMinutes);
    }
    if (dataSaver != nullptr)
        dataSaver->AddDataLoadedEventHandler(this);
    // Any request the server answers will do as the probe; this one is small and changes nothing.
    connect(&m_silenceWatch, &ServerSilenceWatch::ProbeDue, this, &Server::GetOwnPrivilegesStatus);
    connect(&m_silenceWatch, &ServerSilenceWatch::Silent, this,
            [this] { DropConnection("the server stopped answering"); });
}

Server::~Server()
{
    // The socket goes with us; its last signals must not reach a half-destroyed object.
    m_socket.disconnect(this);
    m_socket.abort();
    if (gp_server == this)
        gp_server = nullptr;
}

QString Server::ServerHost()
{
    QString l_host;
    quint16 l_port = 0;
    return EnvironmentAddress(l_host, l_port) ? l_host : QString(kDefaultHost);
}

quint16 Server::ServerPort()
{
    QString l_host;
    quint16 l_port = 0;
    return EnvironmentAddress(l_host, l_port) ? l_port : kDefaultPort;
}

QString Server::MessageCodeToString(int i_code)
{
    return ServerMessageCodeName(i_code);
}

void Server::DataLoaded()
{
    if (!Settings::KeyExists(SettingKey::UseUpnp))
        Settings::Write(SettingKey::UseUpnp, Value("yes"));
}

// ---------------------------------------------------------------------------
// Connection

void Server::Connect()
{
    if (m_state != StateDisconnected)
        return;
    if (!Settings::HasValue(SettingKey::Username))
        return;

    // A socket still closing from the last connection is finished off first;
    // its close must not be taken for this connection's.
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();
    m_closeRequested = false;
    ResetFrameState();

    m_state = StateConnecting;
    ++m_connectionSerial;
    m_loginWaitTicks = 0;
    m_serverUnreachable = true;
    m_attemptIsRetry = m_abruptlyDisconnected;
    emit Connecting();

    const quint16 l_port = ServerPort();
    m_socket.connectToHost(ServerHost(), l_port, QIODevice::ReadWrite);
    Log(kLogArea, 1, QString("Attempting connection on port %1").arg(l_port));
    if (Settings::IsYes(SettingKey::UseUpnp))
        ServerServices::StartPortForwarding();
}

void Server::Disconnect()
{
    if (m_state != StateLoggedIn)
        return;
    OnDisconnected();
    m_closeRequested = true;
    m_abruptlyDisconnected = false;
    m_socket.close();
    // A socket that closed at once has told us already; nothing is left to ignore.
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        m_closeRequested = false;
}

void Server::OnConnected()
{
    if (m_state != StateConnecting)
        return;
    m_serverUnreachable = false;
    ResetFrameState();
    SendLogin();
}

void Server::SendLogin()
{
    // Fill in only what is missing: a user name the user stored is never replaced.
    Settings::WriteDefault(SettingKey::Username, Value(kDefaultUsername));
    Settings::WriteDefault(SettingKey::Password, Value(kDefaultPassword));

    const QString l_username = Settings::Read(SettingKey::Username);
    const QString l_password = Settings::Read(SettingKey::Password);
    const QByteArray l_digest =
        QCryptographicHash::hash((l_username + l_password).toUtf8(), QCryptographicHash::Md5).toHex();

    MemStream l_message = NewMessage(SM_LOGIN);
    if (l_message.Write(l_username) && l_message.Write(l_password) &&
        l_message.Write(static_cast<quint32>(kLoginVersion)) && l_message.Write(QString::fromLatin1(l_digest)) &&
        l_message.Write(static_cast<quint32>(kLoginMinorVersion)))
        SendMessage(l_message, true);

    m_abruptlyDisconnected = false;
    m_loginWaitTicks = 0;
}

void Server::SendMessage(MemStream& i_message, bool i_force)
{
    const bool l_allowed = m_state == StateLoggedIn || (i_force && m_state == StateConnecting);
    if (!l_allowed || m_socket.state() != QAbstractSocket::ConnectedState)
        return;

    const qint64 l_length = i_message.GetWriteIndex();
    QByteArray l_frame(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(static_cast<qint32>(l_length), l_frame.data());
    l_frame.append(reinterpret_cast<const char*>(i_message.GetBuffer()), static_cast<int>(l_length));
    m_socket.write(l_frame);
}

void Server::OnSocketReadyToRead()
{
    m_silenceWatch.OnHeard();
    ReadFrames(m_socket);
}

void Server::ReadFrames(QIODevice& io_device)
{
    // A signal receiver that runs a nested event loop (a message box) must not
    // start a second reader over the frame being handled; the outer loop goes on
    // with whatever arrived meanwhile.
    if (m_readingFrames)
        return;
    m_readingFrames = true;
    const quint64 l_connection = m_connectionSerial;

    while (l_connection == m_connectionSerial && io_device.bytesAvailable() > 0) {
        const qint64 l_taken = m_frameSplitter.ReadFrom(io_device);
        if (l_taken < 0) {
            DropConnection("the socket could not be read");
            break;
        }
        // Checked before anything is taken for the frame.
        if (m_frameSplitter.GetStatus() == FrameSplitter::Status::LengthOutOfRange) {
            DropConnection(
                QString("frame length %1 out of range").arg(static_cast<qint32>(m_frameSplitter.AnnouncedLength())));
            break;
        }
        if (!m_frameSplitter.HasFrame()) {
            if (l_taken == 0)
                break;
            continue;
        }

        MemStream& l_frame = m_frameSplitter.Frame();
        qint32 l_code = 0;
        l_frame.Read(l_code);  // the length is at least 4, so the code is there
        HandleMessage(l_code, l_frame);
        // A receiver may have ended this connection or started the next one,
        // which clears the frame state itself.
        if (l_connection != m_connectionSerial)
            break;
        ResetFrameState();
    }
    m_readingFrames = false;
}

void Server::ResetFrameState()
{
    m_frameSplitter.Reset();
}

void Server::OnSocketError(QAbstractSocket::SocketError)
{
    HandleSocketGone();
}

void Server::OnSocketClosed()
{
    HandleSocketGone();
}

void Server::HandleSocketGone()
{
    if (m_reportingRefusal)
        return;
    if (m_closeRequested) {
        m_closeRequested = false;
        return;
    }
    switch (m_state) {
    case StateConnecting:
        // Out of reach, or gone in the middle of the login: either way nothing in the user's
        // settings is at fault, and the server may be back in a while. Tried again like a lost
        // login, decided before the report so that the retries go on while the user reads it.
        EndConnection();
        m_abruptlyDisconnected = true;
        ForgetOnlineUsers();
        emit ConnectionFailed("socket error");
        break;
    case StateLoggedIn:
        m_abruptlyDisconnected = true;
        OnDisconnected();
        break;
    case StateDisconnected: break;
    }
}

void Server::OnDisconnected()
{
    EndConnection();
    AnnounceDisconnected();
}

void Server::AnnounceDisconnected()
{
    emit Disconnected();
    ForgetOnlineUsers();
}

void Server::ForgetOnlineUsers()
{
    d.GetType("is_online")->GetItems().GetItems("user").Disconnect("is_online");
}

void Server::EndConnection()
{
    m_silenceWatch.Stop();
    m_state = StateDisconnected;
    ++m_connectionSerial;
}

void Server::DropConnection(const QString& i_reason)
{
    Log(kLogArea, 1, QString("Closing the server connection: %1").arg(i_reason));
    const ConnectionState l_state = m_state;
    // State 0 first: the close signals of the abort below then change nothing.
    EndConnection();
    m_abruptlyDisconnected = true;
    m_socket.abort();
    ResetFrameState();

    if (l_state == StateLoggedIn) {
        AnnounceDisconnected();
    } else if (l_state == StateConnecting) {
        ForgetOnlineUsers();
        emit ConnectionFailed("socket error");
    }
}

void Server::AttemptReconnect()
{
    if (m_state == StateConnecting && !m_reportingRefusal && ++m_loginWaitTicks >= kLoginTimeoutTicks)
        GiveUpUnansweredLogin();
    if (m_abruptlyDisconnected)
        Connect();
}

void Server::GiveUpUnansweredLogin()
{
    // Ends like a server that closes during the login: a connection failure,
    // tried again like one refused at once.
    Log(kLogArea, 1, "Closing the server connection: no answer to the login");
    EndConnection();
    m_abruptlyDisconnected = true;
    m_socket.abort();
    ResetFrameState();
    ForgetOnlineUsers();
    emit ConnectionFailed("socket error");
}

void Server::EveryFiveMinutes()
{
    Send(SM_HEARTBEAT);
}

// ---------------------------------------------------------------------------
// Duties after login and port renewal

void Server::OnConnectedToServer()
{
    const bool l_firstLogin = m_firstLoginPending;
    if (m_firstLoginPending) {
        m_firstLoginPending = false;
        for (ItemPtr l_room : d.GetType("room_autojoin")->GetItems().GetItems("room"))
            EnterRoom(l_room.AsString(), false);
    }
    // After a long time offline or a suspend the router may have let the lease run out.
    if (Settings::IsYes(SettingKey::UseUpnp) && (l_firstLogin || ServerServices::IsPortMappingOutdated()))
        MapListeningPorts();

    if (Settings::Read(SettingKey::AvailabilityStatus) == "away")
        Send(SM_SET_STATUS, static_cast<qint32>(1));

    for (ItemPtr l_user : d.GetType("is_tracked")->GetItems().GetItems("user"))
        AddUser(l_user.AsString());

    // GetUserAddress would skip these: they are recorded already.
    for (ItemPtr l_user : d.GetType("user_address_request")->GetItems().GetItems("user"))
        Send(SM_GET_PEER_ADDRESS, l_user.AsString());

    Settings::Write(SettingKey::AcceptRoomList, Value("yes"));
}

void Server::RenewPortMapping()
{
    // Offline too: peers may still reach us through the mapping, and a lapsed one would otherwise
    // wait for the next login.
    if (!Settings::IsYes(SettingKey::UseUpnp))
        return;
    Log(kLogArea, 1, "Renewing UPnP port mapping.");
    MapListeningPorts();
}

void Server::MapListeningPorts()
{
    ServerServices::AddPortMapping(&m_socket, Settings::ReadInt(SettingKey::ListeningPort));
    const int l_obfuscatedPort = Settings::ReadInt(SettingKey::ObfuscatedListeningPort);
    if (l_obfuscatedPort != 0)
        ServerServices::AddPortMapping(&m_socket, l_obfuscatedPort);
}

// ---------------------------------------------------------------------------
// Received messages

namespace {

using MessageHandler = void (Server::*)(MemStream&);

struct HandledCode
{
    ServerMessageCode m_code;
    MessageHandler mp_handler;
};

}

void Server::HandleMessage(int i_code, MemStream& i_payload)
{
    // Every code the client acts on; any other frame is dropped unread.
    static const HandledCode kHandlers[] = {
        {SM_GET_PEER_ADDRESS, &Server::HandlePeerAddress},
        {SM_ADD_USER, &Server::HandleAddUserReply},
        {SM_GET_USER_STATUS, &Server::HandleUserStatus},
        {SM_SAY_CHATROOM, &Server::HandleRoomChat},
        {SM_JOIN_ROOM, &Server::HandleJoinRoom},
        {SM_LEAVE_ROOM, &Server::HandleLeaveRoom},
        {SM_USER_JOINED_ROOM, &Server::HandleUserJoinedRoom},
        {SM_USER_LEFT_ROOM, &Server::HandleUserLeftRoom},
        {SM_CONNECT_TO_PEER, &Server::HandleConnectToPeer},
        {SM_MESSAGE_USER, &Server::HandlePrivateMessage},
        {SM_FILE_SEARCH, &Server::HandleFileSearch},
        {SM_GET_USER_STATS, &Server::HandleUserStats},
        {SM_ROOM_LIST, &Server::HandleRoomList},
        {SM_ADMIN_MESSAGE, &Server::HandleAdminMessage},
        {SM_RELOGGED, &Server::HandleRelogged},
        {SM_PRIVILEGED_LIST, &Server::HandlePrivilegedList},
        {SM_SET_PARENT_MIN_SPEED, &Server::HandleParentMinSpeed},
        {SM_SET_PARENT_SPEED_CONNECTION_RATIO, &Server::HandleParentSpeedConnectionRatio},
        {SM_GET_OWN_PRIVILEGES_STATUS, &Server::HandleOwnPrivilegesStatus},
        {SM_DNET_MESSAGE, &Server::HandleDNetMessage},
        {SM_POSSIBLE_PARENTS, &Server::HandlePossibleParents},
        {SM_WISHLIST_WAIT, &Server::HandleWishListWait},
        {SM_GET_ROOM_TICKER, &Server::HandleRoomTickers},
        {SM_ROOM_TICKER_USER_ADDED, &Server::HandleRoomTickerAdded},
        {SM_DNET_DELIVERY_REPORT, &Server::HandleDNetDeliveryReport},
        {SM_DNET_RESET, &Server::HandleDNetReset},
        {SM_ROOM_MEMBERS, &Server::HandleRoomMembers},
        {SM_ADD_ROOM_MEMBER, &Server::HandleAddRoomMember},
        {SM_REMOVE_ROOM_MEMBER, &Server::HandleRemoveRoomMember},
        {SM_ADD_ROOM_MEMBERSHIP, &Server::HandleAddRoomMembership},
        {SM_REMOVE_ROOM_MEMBERSHIP, &Server::HandleRemoveRoomMembership},
        {SM_ENABLE_PRIVATE_ROOM_ADD, &Server::HandleEnablePrivateRoomAdd},
        {SM_ADD_ROOM_OPERATOR, &Server::HandleAddRoomOperator},
        {SM_REMOVE_ROOM_OPERATOR, &Server::HandleRemoveRoomOperator},
        {SM_ADD_ROOM_OPERATORSHIP, &Server::HandleAddRoomOperatorship},
        {SM_REMOVE_ROOM_OPERATORSHIP, &Server::HandleRemoveRoomOperatorship},
        {SM_ROOM_OPERATORS, &Server::HandleRoomOperators},
        {SM_SEARCH_CORRELATIONS, &Server::HandleSearchCorrelations},
        {SE_CANT_CONNECT_TO_PEER, &Server::HandleCantConnectToPeer},
    };

    if (m_state == StateDisconnected)
        return;
    if (i_code == SM_LOGIN) {
        if (m_state == StateConnecting)
            HandleLoginReply(i_payload);
        return;
    }
    for (const HandledCode& l_handled : kHandlers) {
        if (l_handled.m_code == i_code) {
            // Items a handler or the receivers of its store events remove stay
            // allocated until it returns, so its walks over copied sets stay safe.
            Data::Operation l_operation(&d);
            (this->*l_handled.mp_handler)(i_payload);
            return;
        }
    }
}

void Server::HandleRelogged(MemStream&)
{
    if (m_state != StateLoggedIn)
        return;
    // Another copy of this account has logged in. Coming back on our own would log that one out,
    // which would then come back in turn, for ever: this one stays out until the user asks.
    Log(kLogArea, 1, "The server ended the session: this account logged in elsewhere. Not reconnecting.");
    Disconnect();
    emit LoggedInElsewhere();
}

QString Server::Now() const
{
    return m_now().toString(Qt::TextDate);
}

void Server::HandleLoginReply(MemStream& i_payload)
{
    // A reply of zero bytes reads as a refusal with an empty reason.
    ServerMessageReader l_reader(i_payload);
    const bool l_accepted = l_reader.Byte();

    if (!l_accepted) {
        const QString l_reason = l_reader.Text();
        // Reported while still connecting; the socket may close while a receiver
        // shows its box, and that close is this refusal, not another failure.
        const quint64 l_connection = m_connectionSerial;
        ForgetOnlineUsers();
        m_reportingRefusal = true;
        emit ConnectionFailed(l_reason);
        m_reportingRefusal = false;
        if (l_connection != m_connectionSerial)
            return;
        // No retry: the state is 0 before the socket closes, so its close signal
        // changes nothing.
        EndConnection();
        m_socket.abort();
        return;
    }

    l_reader.Text();    // greeting, not used
    l_reader.UInt32();  // not used
    l_reader.Text();    // not used
    const bool l_supporter = l_reader.Byte();

    if (l_supporter)
        Settings::Write(SettingKey::IsSupporter, Value("yes"));
    else
        Settings::Clear(SettingKey::IsSupporter);
    m_state = StateLoggedIn;
    m_silenceWatch.Start();
    const quint64 l_connection = m_connectionSerial;
    emit Connected();
    // A receiver may have ended the connection already.
    if (l_connection == m_connectionSerial && m_state == StateLoggedIn)
        OnConnectedToServer();
}

void Server::HandleOwnPrivilegesStatus(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const qint32 l_seconds = l_reader.Int32();
    Settings::Write(SettingKey::PrivilegesTimeLeft, Value(l_seconds));
    if (l_seconds > 0)
        Settings::Write(SettingKey::IsSupporter, Value("yes"));
    emit ReceivedOwnPrivilegesStatus(l_seconds);
}

void Server::HandleAdminMessage(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    emit AdminMessage(l_reader.Text());
}
