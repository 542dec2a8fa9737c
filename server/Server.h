#pragma once

#include <QAbstractSocket>
#include "store/save/DataLoadedEventHandler.h"

#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <QDateTime>

#include <ctime>
#include <functional>
#include <list>
#include <utility>

#include "server/ServerMessageCode.h"
#include "server/ServerSilenceWatch.h"
#include "server/TCPAddress.h"
#include "store/streams/FrameSplitter.h"
#include "store/streams/MemStream.h"
#include "store/UserStats.h"
#include "store/graph/Value.h"

class ItemPtr;
class Server;

// The one connection to the central server, set by its constructor.
extern Server* gp_server;

// The client's single TCP connection to the central server: login, framing,
// reconnection, keep-alive, every request, and the store schema it writes to.
class Server final : public QObject, public DataLoadedEventHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(Server)

public:
    enum ConnectionState
    {
        StateDisconnected = 0,
        StateConnecting = 1,  // TCP connection under way, or login sent and not yet answered
        StateLoggedIn = 2
    };

    // The area of every log line about the server connection.
    static constexpr char kLogArea[] = "server";
    static constexpr quint16 kDefaultPort = 2242;
    static constexpr qint32 kMinFrameLength = 4;         // room for the code
    static constexpr qint32 kMaxFrameLength = 10485760;  // the same cap as for peer frames
    static constexpr quint32 kLoginVersion = 157;
    static constexpr quint32 kLoginMinorVersion = 100;
    // Half-minute ticks a connection attempt or login may stay unanswered
    // before it is given up.
    static constexpr int kLoginTimeoutTicks = 2;

    Server();
    ~Server() override;

    // The server's host and port: "server.quillfen.net":2242 unless the
    // environment variable QUILLFEN_SERVER gives "host:port".
    static QString ServerHost();
    static quint16 ServerPort();

    // Declares the server's store types and relations, the saved types, and
    // the default "availability_status". Once per run, after the settings types.
    static void CreateData();
    // Name of a server message code, empty for an unknown number.
    static QString MessageCodeToString(int i_code);

    void DataLoaded() override;

    void Connect();
    void Disconnect();
    bool IsConnected() const { return m_state == StateLoggedIn; }
    bool IsAbruptlyDisconnected() const { return m_abruptlyDisconnected; }
    // Whether the last connection attempt failed before the server answered the connection at
    // all; such an attempt is retried every half minute like a lost login.
    bool WasServerUnreachable() const { return m_serverUnreachable; }
    // Whether the attempt that ends now was made by the retries after an earlier failure or loss;
    // the main window tells only the first failure of a series.
    bool IsRetryAttempt() const { return m_attemptIsRetry; }
    ConnectionState State() const { return m_state; }

    // Where the time written as a user's last status change comes from; the
    // local clock unless a test sets another.
    void SetClock(std::function<QDateTime()> i_now) { m_now = std::move(i_now); }

    // Frames and writes one built message (code and fields). Only the login
    // passes i_force; everything else goes out only while logged in.
    void SendMessage(MemStream& i_message, bool i_force);
    // Handles one received frame; i_payload is positioned after the code.
    void HandleMessage(int i_code, MemStream& i_payload);
    // Cuts what the device holds into frames and handles them, keeping a partial frame for the next
    // arrival; the socket's reads come here.
    void ReadFrames(QIODevice& io_device);

    // Requests to the server.
    void SetWaitPort(int i_port, int i_obfuscatedPort);
    void GetUserAddress(QString i_user);
    void AddUser(QString i_user);
    void TrackUser(QString i_user);
    // The same, given the user's record when it exists (null otherwise): a caller holding it spares the
    // look-up.
    void TrackUser(const QString& i_user, ItemPtr i_record);
    void SendRoomChat(QString i_room, QString i_text);
    void EnterRoom(QString i_room, bool i_isPrivate);
    void LeaveRoom(QString i_room);
    unsigned int SendIndirectConnectionRequest(QString i_user, QString i_connectionType);
    void SendPrivateChat(QString i_user, QString i_text);
    unsigned int FileSearch(QString i_query, bool i_wishList);
    void SetAvailabilityStatus(bool i_available);
    void SendFilesFolders(int i_folders, int i_files);
    void GetUserStats(QString i_user);
    unsigned int SearchUserList(QString i_query);
    void GetRoomList();
    void SendDNetHasParent(bool i_hasParent);
    void GetOwnPrivilegesStatus();
    void SendDNetCanParent(bool i_canParent);
    void SetRoomTicker(QString i_room, QString i_text);
    unsigned int SearchRoom(QString i_room, QString i_query);
    void SendUploadSpeed(int i_speed);
    void GiftPrivileges(QString i_user, int i_days);
    void SendDNetLevel(int i_level);
    void SendDNetGroupLeader(QString i_user);
    void SendChildDepth(bool i_childDepth);
    void AddPrivateRoomMember(QString i_room, QString i_user);
    void RemovePrivateRoomMember(QString i_room, QString i_user);
    void GiveUpPrivateRoomMembership(QString i_room);
    void GiveUpPrivateRoom(QString i_room);
    void EnablePrivateRoomAdd(bool i_enable);
    void AddPrivateRoomOperator(QString i_room, QString i_user);
    void RemovePrivateRoomOperator(QString i_room, QString i_user);
    void GetSearchCorrelations(QString i_text);
    void SendCantConnectToPeer(unsigned int i_token, QString i_user);

public slots:
    void OnConnected();
    void OnSocketError(QAbstractSocket::SocketError i_error);
    void OnSocketReadyToRead();
    void OnSocketClosed();
    void AttemptReconnect();
    void RenewPortMapping();
    void EveryFiveMinutes();

signals:
    void Connecting();
    void ConnectionFailed(QString i_reason);
    void Connected();
    void Disconnected();
    void SearchRequested(uint i_req, QString i_search, bool i_wishListSearch);
    void RoomChat(QString i_room, QString i_user, QString i_chat);
    void PrivateChat(QString i_user, QString i_chat, time_t i_time, bool i_spontaneous);
    void PrivateChatSent(QString i_user, QString i_chat);
    void IndirectPeerConnectionFailure(uint i_req);
    void DNetParentMinSpeed(int i_speed);
    void DNetParentSpeedConnectionRatio(int i_ratio);
    void DNetPossibleParents(std::list<std::pair<QString, TCPAddress>>& i_parentList);
    void DNetMessage(MemStream& i_message);
    void DNetDeliveryReport(int i_req);
    void DNetReset();
    void ReceivedUserStats(QString i_user, UserStats i_stats);
    void WishListWait(uint i_waitPeriod);
    void AddUserResponse(QString i_user, bool i_added);
    void ReceivedOwnPrivilegesStatus(int i_seconds);
    void SearchCorrelations(QString i_search);
    void PrivateRoomAddEnabled(bool i_enabled);
    void DirectFileSearch(QString i_user, quint32 i_req, QString i_search);
    void AdminMessage(QString i_message);
    // The server ended this session because the account logged in elsewhere; the connection is
    // closed and is not made again until the user asks.
    void LoggedInElsewhere();

private:
    void SendLogin();
    void OnConnectedToServer();
    // The end of a logged-in connection: state 0, Disconnected(), every user offline.
    void OnDisconnected();
    // Disconnected() and every user offline.
    void AnnounceDisconnected();
    // Out of touch with the server we know nothing of anyone's state: no user is kept online,
    // whatever the server said before it stopped answering or refused the login.
    void ForgetOnlineUsers();
    // State 0 and a new connection serial: whatever still runs for the old
    // connection sees that it has ended.
    void EndConnection();
    void HandleSocketGone();
    // Ends the connection because of what the server sent or did not send;
    // counts as a loss, so the reconnect goes on.
    void DropConnection(const QString& i_reason);
    // A connection attempt or login the server never answered.
    void GiveUpUnansweredLogin();
    void ResetFrameState();
    void MapListeningPorts();

    // The handlers of received messages, one per code; each reads its fields
    // with a ServerMessageReader, so a message cut short is read, not dropped.
    void HandleLoginReply(MemStream& i_payload);
    void HandleOwnPrivilegesStatus(MemStream& i_payload);
    void HandleAdminMessage(MemStream& i_payload);
    void HandleRelogged(MemStream& i_payload);

    void HandlePeerAddress(MemStream& i_payload);
    void HandleAddUserReply(MemStream& i_payload);
    void HandleUserStatus(MemStream& i_payload);
    void HandleConnectToPeer(MemStream& i_payload);
    void HandleUserStats(MemStream& i_payload);
    void HandlePrivilegedList(MemStream& i_payload);
    void HandleCantConnectToPeer(MemStream& i_payload);

    void HandleRoomChat(MemStream& i_payload);
    void HandleJoinRoom(MemStream& i_payload);
    void HandleLeaveRoom(MemStream& i_payload);
    void HandleUserJoinedRoom(MemStream& i_payload);
    void HandleUserLeftRoom(MemStream& i_payload);
    void HandleRoomList(MemStream& i_payload);
    void HandleRoomTickers(MemStream& i_payload);
    void HandleRoomTickerAdded(MemStream& i_payload);

    void HandlePrivateMessage(MemStream& i_payload);
    void HandleRoomMembers(MemStream& i_payload);
    void HandleAddRoomMember(MemStream& i_payload);
    void HandleRemoveRoomMember(MemStream& i_payload);
    void HandleAddRoomMembership(MemStream& i_payload);
    void HandleRemoveRoomMembership(MemStream& i_payload);
    void HandleEnablePrivateRoomAdd(MemStream& i_payload);
    void HandleAddRoomOperator(MemStream& i_payload);
    void HandleRemoveRoomOperator(MemStream& i_payload);
    void HandleAddRoomOperatorship(MemStream& i_payload);
    void HandleRemoveRoomOperatorship(MemStream& i_payload);
    void HandleRoomOperators(MemStream& i_payload);

    void HandleFileSearch(MemStream& i_payload);
    void HandleParentMinSpeed(MemStream& i_payload);
    void HandleParentSpeedConnectionRatio(MemStream& i_payload);
    void HandleDNetMessage(MemStream& i_payload);
    void HandlePossibleParents(MemStream& i_payload);
    void HandleWishListWait(MemStream& i_payload);
    void HandleDNetDeliveryReport(MemStream& i_payload);
    void HandleDNetReset(MemStream& i_payload);
    void HandleSearchCorrelations(MemStream& i_payload);

    // The next ticker order number, as the value text of a new entry.
    Value TakeTickerOrder() { return Value(static_cast<long long>(m_nextTickerOrder++)); }
    // Now, as written to a user's last status change.
    QString Now() const;

    // Builds a request, the code and then the fields. A field too long for the
    // wire refuses the whole request with a log line; false then, and the caller
    // leaves out its other effects too.
    template <typename... Fields>
    bool Build(MemStream& o_message, ServerMessageCode i_code, const Fields&... i_fields)
    {
        o_message = NewMessage(i_code);
        if ((o_message.Write(i_fields) && ...))
            return true;
        LogRefusedRequest(i_code);
        return false;
    }

    // Builds a request and sends it while logged in; false when it was refused.
    template <typename... Fields>
    bool Send(ServerMessageCode i_code, const Fields&... i_fields)
    {
        MemStream l_message;
        if (!Build(l_message, i_code, i_fields...))
            return false;
        SendMessage(l_message, false);
        return true;
    }

    static void LogRefusedRequest(ServerMessageCode i_code);

    unsigned int TakeSearchToken() { return m_nextSearchToken++; }
    void RecordSearchRequest(unsigned int i_token, const QString& i_query, bool i_wishList);

    ConnectionState m_state = StateDisconnected;
    QTcpSocket m_socket;
    unsigned int m_nextSearchToken = 1;
    FrameSplitter m_frameSplitter{kMinFrameLength, kMaxFrameLength};
    unsigned int m_nextConnectionToken = 1;
    bool m_firstLoginPending = true;
    bool m_closeRequested = false;
    bool m_abruptlyDisconnected = false;
    // Set when an attempt starts, cleared once the server accepts the connection.
    bool m_serverUnreachable = false;
    bool m_attemptIsRetry = false;
    qint64 m_nextTickerOrder = 1;

    // Half-minute ticks without an answer, counted from the connection attempt
    // and again from the login.
    int m_loginWaitTicks = 0;
    // Changes whenever a connection starts or ends, so the frame reader notices
    // when a handler's signal receivers ended the connection under it.
    quint64 m_connectionSerial = 0;
    bool m_readingFrames = false;
    // Set while a refused login is being reported: the socket closing meanwhile
    // is that refusal, not a second failure.
    bool m_reportingRefusal = false;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
    // A server that stops answering while the socket stays open is noticed here.
    ServerSilenceWatch m_silenceWatch{ServerSilenceWatch::IntervalFromEnvironment()};
};
