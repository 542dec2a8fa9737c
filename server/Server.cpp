#include "server/Server.h"
#include "store/DataSaver.h"

#include <QCryptographicHash>
#include <QProcessEnvironment>
#include <QTimer>
#include <QtEndian>

#include "server/ServerMessageCode.h"
#include "server/ServerServices.h"
#include "store/Data.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/TimerManager.h"

Server* gp_server = nullptr;

namespace {

const char* const c_defaultHost = "server.quillfen.net";
const char* const c_serverEnvironmentVariable = "QUILLFEN_SERVER";

// Filled in at login when the settings hold none.
const char* const c_defaultUsername = "QuillfenQT";
const char* const c_defaultPassword = "BramblePortKestrel";

// The address in QUILLFEN_SERVER ("host:port"), when it is well-formed.
bool EnvironmentAddress(QString& o_host, quint16& o_port)
{
    const QString l_address = QProcessEnvironment::systemEnvironment().value(c_serverEnvironmentVariable);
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
    if (timerManager)
    {
        connect(timerManager->everyHalfMinute(), &QTimer::timeout, this, &Server::AttemptReconnect);
        connect(timerManager->everyHour(), &QTimer::timeout, this, &Server::RenewPortMapping);
        connect(timerManager->everyFiveMinutes(), &QTimer::timeout, this, &Server::EveryFiveMinutes);
    }
    if (dataSaver != nullptr)
        dataSaver->AddDataLoadedEventHandler(this);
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
    return EnvironmentAddress(l_host, l_port) ? l_host : QString(c_defaultHost);
}

quint16 Server::ServerPort()
{
    QString l_host;
    quint16 l_port = 0;
    return EnvironmentAddress(l_host, l_port) ? l_port : c_defaultPort;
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
    emit Connecting();

    const quint16 l_port = ServerPort();
    m_socket.connectToHost(ServerHost(), l_port, QIODevice::ReadWrite);
    Log(c_logArea, 1, QString("Attempting connection on port %1").arg(l_port));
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
    ResetFrameState();
    SendLogin();
}

void Server::SendLogin()
{
    // Fill in only what is missing: a user name the user stored is never replaced.
    Settings::WriteDefault(SettingKey::Username, Value(c_defaultUsername));
    Settings::WriteDefault(SettingKey::Password, Value(c_defaultPassword));

    const QString l_username = Settings::Read(SettingKey::Username);
    const QString l_password = Settings::Read(SettingKey::Password);
    const QByteArray l_digest =
        QCryptographicHash::hash((l_username + l_password).toUtf8(), QCryptographicHash::Md5).toHex();

    MemStream l_message = NewMessage(SM_LOGIN);
    if (l_message.Write(l_username) &&
        l_message.Write(l_password) &&
        l_message.Write(static_cast<quint32>(c_loginVersion)) &&
        l_message.Write(QString::fromLatin1(l_digest)) &&
        l_message.Write(static_cast<quint32>(c_loginMinorVersion)))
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
    // A signal receiver that runs a nested event loop (a message box) must not
    // start a second reader over the frame being handled; the outer loop goes on
    // with whatever arrived meanwhile.
    if (m_readingFrames)
        return;
    m_readingFrames = true;
    const quint64 l_connection = m_connectionSerial;

    while (l_connection == m_connectionSerial && m_socket.bytesAvailable() > 0)
    {
        const qint64 l_taken = m_frameSplitter.ReadFrom(m_socket);
        if (l_taken < 0)
        {
            DropConnection("the socket could not be read");
            break;
        }
        // Checked before anything is taken for the frame.
        if (m_frameSplitter.GetStatus() == FrameSplitter::Status::LengthOutOfRange)
        {
            DropConnection(QString("frame length %1 out of range").arg(static_cast<qint32>(m_frameSplitter.AnnouncedLength())));
            break;
        }
        if (!m_frameSplitter.HasFrame())
        {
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
    if (m_closeRequested)
    {
        m_closeRequested = false;
        return;
    }
    switch (m_state)
    {
    case StateConnecting:
        EndConnection();
        emit ConnectionFailed("socket error");
        break;
    case StateLoggedIn:
        m_abruptlyDisconnected = true;
        OnDisconnected();
        break;
    case StateDisconnected:
        break;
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
    d.GetType("is_online")->GetItems().GetItems("user").Disconnect("is_online");
}

void Server::EndConnection()
{
    m_state = StateDisconnected;
    ++m_connectionSerial;
}

void Server::DropConnection(const QString& i_reason)
{
    Log(c_logArea, 1, QString("Closing the server connection: %1").arg(i_reason));
    const ConnectionState l_state = m_state;
    // State 0 first: the close signals of the abort below then change nothing.
    EndConnection();
    m_abruptlyDisconnected = true;
    m_socket.abort();
    ResetFrameState();

    if (l_state == StateLoggedIn)
        AnnounceDisconnected();
    else if (l_state == StateConnecting)
        emit ConnectionFailed("socket error");
}

void Server::AttemptReconnect()
{
    // A connection attempt or a login that the server never answers counts as a loss.
    if (m_state == StateConnecting && ++m_loginWaitTicks >= c_loginTimeoutTicks)
        DropConnection("no answer to the login");
    if (m_abruptlyDisconnected)
        Connect();
}

void Server::EveryFiveMinutes()
{
    Send(SM_HEARTBEAT);
}

// ---------------------------------------------------------------------------
// Duties after login and port renewal

void Server::OnConnectedToServer()
{
    if (m_firstLoginPending)
    {
        m_firstLoginPending = false;
        for (ItemPtr l_room : d.GetType("room_autojoin")->GetItems().GetItems("room"))
            EnterRoom(l_room.AsString(), false);
        if (Settings::IsYes(SettingKey::UseUpnp))
            MapListeningPorts();
    }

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
    if (m_state != StateLoggedIn)
        return;
    if (!Settings::IsYes(SettingKey::UseUpnp))
        return;
    Log(c_logArea, 1, "Renewing UPnP port mapping.");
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

void Server::HandleMessage(int i_code, MemStream& i_payload)
{
    if (m_state == StateDisconnected)
        return;
    switch (i_code)
    {
    case SM_LOGIN:
        if (m_state == StateConnecting)
            HandleLoginReply(i_payload);
        return;
    case SM_GET_OWN_PRIVILEGES_STATUS:
        HandleOwnPrivilegesStatus(i_payload);
        return;
    case SM_ADMIN_MESSAGE:
        HandleAdminMessage(i_payload);
        return;
    case SM_MESSAGE_USER:
        HandlePrivateMessage(i_payload);
        return;
    default:
        return;
    }
}

namespace {

// Every handler reads all its fields before it writes anything, and drops a
// message that is cut short.
void LogCutMessage(int i_code)
{
    Log(Server::c_logArea, 1,
        QString("Dropped a message cut short from the server: %1 (%2)")
            .arg(Server::MessageCodeToString(i_code))
            .arg(i_code));
}

}

void Server::HandleLoginReply(MemStream& i_payload)
{
    bool l_accepted = false;
    if (!i_payload.Read(l_accepted))
        return LogCutMessage(SM_LOGIN);

    if (!l_accepted)
    {
        QString l_reason;
        if (!i_payload.Read(l_reason))
            return LogCutMessage(SM_LOGIN);
        // Refused: no retry. The state is 0 before the socket closes, so its
        // close signal changes nothing.
        EndConnection();
        m_socket.abort();
        emit ConnectionFailed(l_reason);
        return;
    }

    QString l_greeting;
    quint32 l_number = 0;
    QString l_secondText;
    bool l_supporter = false;
    if (!i_payload.Read(l_greeting) || !i_payload.Read(l_number) || !i_payload.Read(l_secondText) ||
        !i_payload.Read(l_supporter))
        return LogCutMessage(SM_LOGIN);

    if (l_supporter)
        Settings::Write(SettingKey::IsSupporter, Value("yes"));
    else
        Settings::Clear(SettingKey::IsSupporter);
    m_state = StateLoggedIn;
    const quint64 l_connection = m_connectionSerial;
    emit Connected();
    // A receiver may have ended the connection already.
    if (l_connection == m_connectionSerial && m_state == StateLoggedIn)
        OnConnectedToServer();
}

void Server::HandleOwnPrivilegesStatus(MemStream& i_payload)
{
    qint32 l_seconds = 0;
    if (!i_payload.Read(l_seconds))
        return LogCutMessage(SM_GET_OWN_PRIVILEGES_STATUS);
    Settings::Write(SettingKey::PrivilegesTimeLeft, Value(l_seconds));
    if (l_seconds > 0)
        Settings::Write(SettingKey::IsSupporter, Value("yes"));
    emit ReceivedOwnPrivilegesStatus(l_seconds);
}

void Server::HandlePrivateMessage(MemStream& i_payload)
{
    qint32 l_messageId = 0;
    qint32 l_time = 0;
    QString l_user;
    QString l_text;
    bool l_spontaneous = false;
    if (!i_payload.Read(l_messageId) || !i_payload.Read(l_time) || !i_payload.Read(l_user) || !i_payload.Read(l_text)
        || !i_payload.Read(l_spontaneous))
        return LogCutMessage(SM_MESSAGE_USER);

    MemStream l_acknowledgement = NewMessage(SM_MESSAGE_ACKED);
    l_acknowledgement.Write(l_messageId);

    const ItemPtr l_sender = d["user"]->HasItem(Value(l_user));
    if (l_sender.IsNull() || !l_sender.IsConnected(std::string("is_ignored")))
        emit PrivateChat(l_user, l_text, static_cast<time_t>(l_time), l_spontaneous);
    // Every message is acknowledged, also one from an ignored user.
    SendMessage(l_acknowledgement, false);
    if (l_text.contains(QLatin1String("privileges")))
        GetOwnPrivilegesStatus();
}

void Server::HandleAdminMessage(MemStream& i_payload)
{
    QString l_message;
    if (!i_payload.Read(l_message))
        return LogCutMessage(SM_ADMIN_MESSAGE);
    emit AdminMessage(l_message);
}
