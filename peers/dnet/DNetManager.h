#pragma once

#include "peers/dnet/DNetParentStatus.h"
#include "server/TCPAddress.h"
#include "store/streams/MemStream.h"
#include "store/Store.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <list>
#include <set>
#include <utility>

class QTcpSocket;

// The client's place in the network's distributed search tree: its parent, the candidates for it and
// its children. Its state lives in the store and none of it is saved. One instance, dnetManager.
class DNetManager final : public QObject, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(DNetManager)

public:
    static constexpr const char* kLogArea = DNetParentStatus::kLogArea;

    // The manager's own key-value pairs ("dnet_parent_user", "dnet_level", ...): dnet_global items
    // connected to at most one dnet_value.
    static constexpr char kKeyType[] = "dnet_global";
    static constexpr char kValueType[] = "dnet_value";
    static constexpr char kParentUserKey[] = "dnet_parent_user";
    static constexpr char kParentSocketKey[] = "dnet_parent_socket";
    static constexpr char kLevelKey[] = "dnet_level";
    static constexpr char kGroupLeaderKey[] = "dnet_group_leader";
    static constexpr char kChildDepthKey[] = "dnet_child_depth";

    // Distributed message codes.
    static constexpr quint8 kEmbeddedMessage = 3;
    static constexpr quint8 kLevel = 4;
    static constexpr quint8 kGroupLeader = 5;
    static constexpr quint8 kChildDepth = 7;
    // The inner code of an embedded search request.
    static constexpr quint32 kSearchRequest = 49;

    // The largest distributed frame taken (code and payload): a search request of two strings at
    // their largest is about 262 KB; anything longer, or a negative length, closes the connection.
    static constexpr qint32 kMaxFrameLength = 1048576;
    // What a parent, candidate or child socket may hold unread: one whole frame and its length.
    static constexpr qint64 kSocketReadBufferSize = kMaxFrameLength + 4;
    // Forwarded bytes a child may leave unsent before it is closed.
    static constexpr qint64 kMaxChildBacklog = 8 * kSocketReadBufferSize;
    static constexpr int kMaxChildren = DNetParentStatus::kMaxChildren;
    // Levels and depths beyond this are no real tree's and are ignored.
    static constexpr qint32 kMaxTreeLevel = 1000;
    static constexpr qint64 kChildDepthReportIntervalMs = DNetParentStatus::kChildDepthReportIntervalMs;
    // Seconds without a search request after which the parent is given up.
    static constexpr qint64 kParentSilenceSeconds = 60;
    // Messages handled from one connection before the rest of the loop gets its turn: every search
    // request may cost a match and an answer, and a parent may send thousands at once.
    static constexpr int kMaxMessagesPerTurn = 32;

    // Needs the configuration types and the server schema (user) declared; listens to gp_server,
    // peerMessenger and timerManager when they exist.
    DNetManager();
    // Drops every parent, candidate and child connection.
    ~DNetManager() override;

    // Tests.
    bool CanParent() const { return m_parentStatus.CanParent(); }
    // The number of children the client takes now: kMaxChildren while the server's parameters or
    // the own upload speed are unknown, else the can-parent capacity (0 when it cannot parent).
    int ChildCapacity() const { return m_parentStatus.ChildCapacity(); }
    // A key's value text, empty when it holds none.
    static QString KeyText(const char* ip_key);
    static bool HasKey(const char* ip_key);
    // A level or group-leader message as built here (code and fields, no length).
    static MemStream LevelMessage(qint32 i_level);
    static MemStream GroupLeaderMessage(const QString& i_leader);

    enum class FrameStatus
    {
        Incomplete,  // the length or the rest of the frame has not all arrived
        Refused,     // the length is negative or above kMaxFrameLength
        Whole        // o_length bytes of code and payload follow the 4 length bytes
    };
    // What the bytes at the front of a connection's input hold.
    static FrameStatus InspectFrame(const char* ip_bytes, qint64 i_available, qint32& o_length);

    // Whether the socket is one of our parent, candidate or child connections still.
    bool OwnsSocket(QTcpSocket* ip_socket) const { return m_sockets.count(ip_socket) != 0; }

    // Cuts whole frames out of the bytes that have arrived on the socket (plain 32-bit length,
    // then the code and payload) and hands each to the parent-side or the child handler. Stops at
    // a partial frame; a length outside 0..kMaxFrameLength closes the connection.
    void ReadFrames(QTcpSocket* ip_socket, bool i_fromChild);

    // One message from the parent side: the socket is null for one relayed by the server.
    void HandleMessage(QTcpSocket* ip_socket, MemStream& i_message);
    void HandleChildMessage(QTcpSocket* ip_socket, MemStream& i_message);
    // Writes the message, from its first byte, framed with its byte count, to every child.
    void SendMessageToChildren(MemStream& i_message);

    void DetermineCanParent() { m_parentStatus.DetermineCanParent(); }
    void DetermineChildDepth();
    void OnReceivedOwnUploadSpeed(ItemPtr i_item);

public slots:
    void OnDNetParentMinSpeed(int i_speed);
    void OnDNetParentSpeedConnectionRatio(int i_ratio);
    void OnDNetPossibleParents(std::list<std::pair<QString, TCPAddress>>& i_parentList);
    void OnDNetMessage(MemStream& i_message);
    void OnDNetDeliveryReport(int i_req);
    void OnDNetReset();
    void OnDNetConnectionAccepted(QString i_user, QTcpSocket* ip_socket);
    void OnSocketReadyToRead();
    void OnSocketError(QAbstractSocket::SocketError i_error);
    void OnSocketClosed();
    void OnConnected();
    void OnDNetConnectionRequested(QString i_user, QTcpSocket* ip_socket);
    void OnChildSocketReadyToRead();
    void OnChildSocketError(QAbstractSocket::SocketError i_error);
    void OnChildSocketClosed();
    void EveryHalfMinute();

signals:
    void DNetSearchRequest(QString i_user, quint32 i_req, QString i_searchText);

private:
    enum class Role
    {
        Parent,
        Candidate,
        Server
    };

    void CreateData();

    static ItemPtr KeyItem(const char* ip_key);
    static void SetKey(const char* ip_key, const Value& i_value);
    static void ClearKey(const char* ip_key);
    static bool HasParent();

    // A socket of ours named by a store value; null when the value names none (any longer).
    QTcpSocket* OwnSocket(ItemPtr i_item) const;
    void TakeSocket(QTcpSocket* ip_socket);
    // Closing runs the socket's closing steps (at once when it is no longer connected).
    void CloseSocket(QTcpSocket* ip_socket, bool i_child);
    // Dropping runs none of them.
    void DropConnection(QTcpSocket* ip_socket);
    void DeleteSocketLater(QTcpSocket* ip_socket);
    void ParentOrCandidateClosed(QTcpSocket* ip_socket);
    void ChildClosed(QTcpSocket* ip_socket);
    // Removes the user record made for a child that has gone, when nothing else has come to need it.
    void ForgetChildRecord(const ItemPtr& i_user);
    // Reads whatever arrived before the socket was handed to us, on the next turn of the loop.
    void ReadLater(QTcpSocket* ip_socket, bool i_fromChild);

    void AdoptCandidate(QTcpSocket* ip_socket, ItemPtr i_candidate);
    void WriteFrame(QTcpSocket* ip_socket, const MemStream& i_message);

    // The one buffer every frame is read into; grows to the largest frame seen.
    MemStream m_readBuffer;
    QDateTime m_lastParentMessageTime;
    DNetParentStatus m_parentStatus{[]() { return HasKey(kChildDepthKey); }};
    // The parent, candidate and child sockets handed to us and not yet given up.
    std::set<QTcpSocket*> m_sockets;
    // The names whose user records were made for a child: each goes with its child.
    std::set<QString> m_recordsOfChildren;
};

// The one DNetManager, null while none exists.
extern DNetManager* dnetManager;
