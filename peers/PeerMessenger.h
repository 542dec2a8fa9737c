#pragma once

#include "peers/AttributeTranslationTable.h"
#include "peers/ClaimedNameCheck.h"
#include "peers/ConnectionAdmission.h"
#include "peers/DialBudget.h"
#include "peers/FileInfoMap.h"
#include "peers/RepeatedRequestThrottle.h"
#include "store/FrameSplitter.h"
#include "store/MemStream.h"
#include "store/Store.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QObject>
#include <QMultiHash>
#include <QTcpServer>
#include <QTimer>

#include <map>
#include <memory>
#include <set>
#include <string>

class PeerShareService;
class PeerSocket;
class QMetaMethod;
class QTcpSocket;

// Owns the client's connections to other clients: listens on the plain and the obfuscated port and
// keeps what it knows of every connection and attempt in the store. One instance, peerMessenger.
class PeerMessenger final : public QObject, public DataHandler, public DataLoadedEventHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(PeerMessenger)

public:
    static constexpr int kDefaultListeningPort = 2235;
    static constexpr char kLogArea[] = "Peer Messenger";

    // A stranger's first frame is its handshake: a direction, a name and a type of at most 131,072
    // bytes each, and a token.
    static constexpr quint32 kMaxHandshakeLength = 1 + (4 + 131072) * 2 + 4;
    // Connections that have not said who they are (or a file connection waiting for its token), all
    // addresses together and from one address.
    static constexpr int kMaxUnidentifiedSockets = ConnectionAdmission::kMaxUnidentified;
    static constexpr int kMaxUnidentifiedSocketsPerAddress = ConnectionAdmission::kMaxUnidentifiedPerAddress;
    // Connections the messenger reads, all together. The cap is sized from the descriptor limit, leaving
    // kReservedDescriptors for files, transfers and the server; once it is reached, the address holding
    // the most gives way (ConnectionAdmission).
    static constexpr int kMaxPeerConnections = 4096;
    static constexpr qint64 kReservedDescriptors = 256;
    // Bytes written to a connection that the peer has not taken yet, one connection and all together;
    // beyond either, the connection holding the most is closed.
    static constexpr qint64 kMaxUnsentBytesPerConnection = 2 * qint64(FrameSplitter::kMaxFrameLength);
    static constexpr qint64 kMaxUnsentBytes = 64 * 1024 * 1024;
    // A request repeated on one connection is answered once per this interval; a repeat that comes
    // sooner is answered when it ends, looked for every kDeferredAnswerCheckMs.
    static constexpr qint64 kRepeatedRequestIntervalMs = RepeatedRequestThrottle::kIntervalMs;
    static constexpr int kDeferredAnswerCheckMs = 250;
    // A user-info reply we asked for is waited for this long, its connection kept open meanwhile.
    static constexpr qint64 kUserInfoWaitMs = 60000;
    // Messages handled from one connection before the others get their turn.
    static constexpr int kMaxMessagesPerTurn = 64;
    // While fewer descriptors than the first are free, accepting pauses; it resumes once the second
    // are. They are counted every kDescriptorCheckMs and after taking connections in.
    static constexpr int kSpareDescriptorsToAccept = 4;
    static constexpr int kSpareDescriptorsToResume = 16;
    static constexpr int kDescriptorCheckMs = 1000;
    // Connections taken from the listening ports in one turn of the event loop, both together; the
    // rest wait in the system's queue for the next turn, after the loop has read those taken in.
    static constexpr int kMaxAcceptsPerTurn = 16;
    static constexpr qint64 kUnidentifiedTimeoutMs = 59999;
    // Connections held at once while the server is asked where the user they name is: the answers
    // come in the order asked, so a crowd of names would make a newcomer's answer wait behind all
    // of theirs. Beyond it the address holding the most held connections gives way.
    static constexpr int kMaxHeldClaims = 64;
    // Bytes held connections keep (their handshake, the name, and what asking about it makes), all
    // together and from one address: names of 131,072 bytes are as cheap to send as short ones.
    static constexpr qint64 kMaxHeldClaimBytes = 8 * 1024 * 1024;
    static constexpr qint64 kMaxHeldClaimBytesPerAddress = 1024 * 1024;
    // Held connections that wait for a turn to be asked about are looked at this often.
    static constexpr int kWaitingClaimCheckMs = 100;
    // A question about a claim that has no answer after this long is given up.
    static constexpr qint64 kQuestionTimeoutMs = 60000;
    // Bytes of queued messages for users not yet reached, all users together.
    static constexpr qint64 kMaxQueuedBytes = 64 * 1024 * 1024;
    // The activity stamp of a long message is refreshed once per this many bytes.
    static constexpr qint64 kActivityStep = 102400;
    // Bytes of messages still arriving, all connections together and the connections of one user;
    // beyond either, the connections holding the most are closed. Two largest frames of one user
    // stay within its share.
    static constexpr qint64 kMaxUnfinishedBytes = 128 * 1024 * 1024;
    static constexpr qint64 kMaxUnfinishedBytesPerUser = 2 * qint64(FrameSplitter::kMaxFrameLength);

    // The receive state of one socket.
    struct SocketBufferInfo
    {
        FrameSplitter m_splitter{0, kMaxHandshakeLength};
        // A file connection: its next four bytes are the transfer token.
        bool m_fileConnection = false;
        QString m_user;
        // Bytes of the unfinished message counted in the totals.
        qint64 m_counted = 0;
        // When the socket was taken in: one that has not identified itself kUnidentifiedTimeoutMs
        // later is closed.
        QDateTime m_openedAt;
        // An accepted socket whose handshake has not come yet.
        bool m_handshakeAwaited = false;
        // A connection a stranger opened, and its IPv4 address. Our own belong to no address: a
        // stranger's share of the connections never costs us a dial.
        bool m_accepted = false;
        quint32 m_address = 0;
        // Orders connections by their last received bytes: the least recent goes first at a cap.
        quint64 m_lastActivity = 0;
        // The peer has closed: what it sent before is handled, then the connection goes.
        bool m_peerClosed = false;
        // A read is due on a later turn of the event loop.
        bool m_readScheduled = false;
        // Some of its bytes have been read: not silent, whether or not it has said who it is yet.
        bool m_heard = false;
        // The accept turn in which it was last read before being judged for room.
        quint64 m_readForRoomTurn = 0;
        // A handshake whose name waits for the server to say where that user is: nothing more is
        // read until then, and the handshake is handled again with the answer.
        bool m_claimHeld = false;
        // The server has answered for the claimed user; an address still unknown is none.
        bool m_claimAnswered = false;
        QString m_claimedUser;
        QByteArray m_heldHandshake;
        bool m_heldObfuscated = false;
        // The server has been asked about the held claim (or is, for another); otherwise it waits
        // for a turn.
        bool m_claimAsked = false;
        // The bytes of the claimed name in UTF-8, and what the held claim costs in all.
        qint64 m_claimNameBytes = 0;
        qint64 m_heldBytes = 0;
        // Held claims are asked about in the order they came.
        quint64 m_claimOrder = 0;
    };

    // Needs the configuration types and the server schema (user) declared; registers with dataSaver and
    // listens to gp_server when there is one.
    PeerMessenger();
    ~PeerMessenger() override;

    // Applies a pending port change, fills unset ports, then listens on both.
    void DataLoaded() override;

    // The port settings as DataLoaded leaves them: a pending "new_listening_port" becomes the
    // "listening_port" (its very value item) and is removed; an unusable plain port gives 2235 and
    // 2236; an unusable obfuscated port becomes the plain one plus 1.
    static void FixListeningPorts();

    // The ports the two servers listen on; 0 while not listening.
    quint16 ListeningPort() const;
    quint16 ObfuscatedListeningPort() const;

    // Connections the messenger reads, and those of them that have not identified themselves
    // (diagnostics).
    int ConnectionCount() const { return static_cast<int>(m_socketBuffers.size()); }
    int UnidentifiedConnectionCount() const;
    // Connections waiting for the server to say where the user they name is (diagnostics).
    int HeldClaimCount() const { return static_cast<int>(m_heldClaims.size()); }
    // Bytes the held connections keep, and the questions about claims the server has not answered
    // yet (diagnostics).
    qint64 HeldClaimBytes() const { return m_heldClaimBytes; }
    int OpenQuestionCount() const { return static_cast<int>(m_questions.size()); }
    // A name as log lines show it: a long one is cut to its start and its length.
    static QString LoggedName(const QString& i_name);
    // Bytes held for messages still arriving on every socket (diagnostics).
    qint64 ReceiveBufferBytes() const;
    // Bytes of unfinished messages counted against the limits below, all together and of one user.
    qint64 UnfinishedBytes() const { return m_unfinishedBytes; }
    qint64 UnfinishedBytesOf(const QString& i_user) const;
    // The limits on unfinished messages; kMaxUnfinishedBytes and kMaxUnfinishedBytesPerUser unless set.
    void SetUnfinishedByteLimits(qint64 i_total, qint64 i_perUser);
    // The cap on connections for a descriptor limit, and the caps in force (set from the process's
    // limit at construction).
    static int PeerConnectionCapFor(qint64 i_descriptorLimit);
    void SetConnectionCap(int i_total) { m_admission.SetCap(i_total); }
    int PeerConnectionCap() const { return m_admission.Cap(); }
    // Accepting is paused for want of descriptors.
    bool IsAcceptingPaused() const { return m_acceptingPaused; }
    // The limits on bytes waiting to be written; kMaxUnsentBytesPerConnection and kMaxUnsentBytes
    // unless set.
    void SetUnsentByteLimits(qint64 i_perConnection, qint64 i_total);

    // Names of peer message codes for the log; "<n> (unknown)" for others.
    static QString MessageCodeToString(int i_code);

    // Reaching users: directly and through the server at once. Beyond the dial budget an attempt
    // waits for a place. A delivery of search results gives up after kDeliveryTimeoutMs.
    void ConnectToUser(QString i_user, const char* ip_type, DialBudget::Purpose i_purpose = DialBudget::Purpose::Own);
    static constexpr qint64 kDeliveryTimeoutMs = 15000;
    // Our attempts and answers to relayed requests on their way (diagnostics), and the attempts
    // waiting for a place.
    int DialsInFlight() const;
    int WaitingAttemptCount() const { return m_dialBudget.WaitingCount(); }
    void RequestDNetConnection(QString i_user);
    void RequestFileConnectionToUser(QString i_user);
    // The user's obfuscated port when it has one, else its plain port.
    static int GetUserPort(ItemPtr i_user, bool& o_obfuscated);
    void ForgetFailedAttempt(ItemPtr i_attempt, const QString& i_logFormat, QTcpSocket* ip_socket = nullptr);
    // A failed direct half: the server is asked for the user's address again before the next dial.
    void ForgetFailedDirectAttempt(ItemPtr i_direct, const QString& i_logFormat, QTcpSocket* ip_socket = nullptr);
    // Forgets the user's address and ports and asks the server for them.
    void RequestAddressAgain(ItemPtr i_user);
    void InspectPeerConnectionRequest(ItemPtr i_request);
    void DisposeOfPeerConnectionRequest(ItemPtr i_request);

    // Frames and writes one message (its code and fields); false when the socket's write fails.
    bool SendMessage(QTcpSocket* ip_socket, MemStream& i_message, bool i_obfuscate);
    // The frame of a message as it goes on the wire, obfuscated with the given key when asked.
    static QByteArray FrameMessage(const MemStream& i_message, bool i_obfuscate, quint32 i_key);
    // Over the user's newest messaging connection, or queued while one is made.
    void SendMessage(QString i_user, MemStream& i_message);
    void SendMessageToUser(QString i_user, MemStream& i_message);
    // Results for a stranger's search: sent or queued like any message, but a connection made for
    // them goes after the user's own and gives up sooner, and what waits for one is bounded apart.
    void SendSearchResults(QString i_user, MemStream& i_message);
    // Bytes of queued search results, all users together.
    static constexpr qint64 kMaxQueuedDeliveryBytes = 16 * 1024 * 1024;
    void SendUnsentMessages(QString i_user);

    // One whole received message; false closes the connection. The first one of an accepted socket
    // is its handshake.
    bool HandleMessage(QTcpSocket* ip_socket, MemStream i_message);
    // While a received message is being handled, the address of the connection it came on; empty
    // otherwise. Names cost a stranger nothing, addresses do.
    QString SenderAddress() const { return m_senderAddress; }

    void DisposeOfSocket(QTcpSocket* ip_socket);
    // A connection one of the listening ports accepted: read from now on, its first frame a handshake.
    void AcceptSocket(QTcpSocket* ip_socket, bool i_obfuscated);

    // Store handlers.
    void OnPeerSocketItemAdded(ItemPtr i_socket);
    void OnPeerSocketItemRemoved(ItemPtr i_socket);
    void OnLastActivityTimeRemoved(ItemPtr i_stamp);
    void OnUnsentMessageRemoved(ItemPtr i_message);
    void OnUserAddress(ItemPtr i_user);
    void OnPeerConnectionRequest(ItemPtr i_request);

public slots:
    void OnNewConnection();
    void OnNewObfuscatedConnection();
    // Tells the server where other clients reach us, at every login.
    void OnConnectedToServer();
    void OnSocketReadyToRead();
    void OnSocketClosed();
    void OnSocketError(QAbstractSocket::SocketError i_error);
    void OnIndirectResponseSocketConnected();
    void OnConnectToPeerSocketConnected();
    void OnConnectToPeerSocketError(QAbstractSocket::SocketError i_error);
    void OnIndirectPeerConnectionFailure(uint i_token);
    void EveryHalfMinute();

signals:
    void FileConnectionRequested(QString i_user, QTcpSocket* ip_socket, uint i_token);
    void FileConnectionAccepted(QString i_user, QTcpSocket* ip_socket);
    void DNetConnectionRequested(QString i_user, QTcpSocket* ip_socket);
    void DNetConnectionAccepted(QString i_user, QTcpSocket* ip_socket);
    void ConnectionToUserFailed(QString i_user, QString i_type);
    // A listening port could not be opened; the text is for the user.
    void ListeningFailed(QString i_text);

private:
    void CreateData();
    void StartListening();
    bool Listen(QTcpServer& io_server, int i_port, const char* ip_what);
    void Accept(QTcpServer& io_server, bool i_obfuscated);
    void OnAcceptError(QTcpServer& io_server, QAbstractSocket::SocketError i_error);
    // Pauses or resumes both listening ports by the descriptors still free.
    void CheckDescriptors();
    void PauseAccepting(const QString& i_why);
    static bool IsUnidentified(const SocketBufferInfo& i_buffer);
    // Unidentified, and nothing it sent waits to be read.
    static bool IsSilent(QTcpSocket* ip_socket, const SocketBufferInfo& i_buffer);
    // Makes room for a connection from the address by closing what the admission policy names;
    // false when the newcomer must be refused.
    bool MakeRoomFor(quint32 i_address);
    // Reads what an unidentified connection named for closing has sent and the loop has not read, once
    // an accept turn; false when nothing waits or it was read this turn already.
    bool ReadBeforeJudging(QTcpSocket* ip_socket);
    // Counts a connection taken in this turn; the turn ends on the next turn of the event loop.
    void CountAccepted();
    void EndAcceptTurn();
    // Hands the socket's facts to the admission policy.
    void UpdateAdmission(QTcpSocket* ip_socket, const SocketBufferInfo& i_buffer);
    // May go for room: one that has not said who it is or waits for the server, or one carrying nothing
    // waited for.
    bool IsClosableForRoom(QTcpSocket* ip_socket) const;
    // Reads now what the connection has sent and the loop has not read yet.
    void ReadWaitingBytes(QTcpSocket* ip_socket);
    // A transfer runs with the user, or we wait for its answer.
    bool IsUserWaitedOn(const QString& i_user) const;
    // The one connection of a waited-on user that its messages go over, however many claim the name.
    bool IsConnectionNeeded(QTcpSocket* ip_socket, const QString& i_user) const;
    void Evict(QTcpSocket* ip_socket, const QString& i_why);
    // Closes the connection, or the one holding the most, while bytes waiting to be written pass a bound.
    void EnforceUnsentLimits(QTcpSocket* ip_socket);
    // Whether a request is answered now; one repeated too soon is logged and answered later.
    bool IsAnsweredNow(QTcpSocket* ip_socket, const QString& i_user, quint32 i_code, const MemStream& i_message);
    // Answers the repeated requests whose interval has ended.
    void AnswerDeferredRequests();

    DialBudget::Facts DialFacts() const;
    // Sends over the user's newest messaging connection, or queues the message and dials.
    void SendOrQueue(const QString& i_user, MemStream& i_message, DialBudget::Purpose i_purpose);
    // At the cap a stranger's connection gives way to a dial of the user's own.
    void MakeRoomForOwnDial();
    // A delivery still on its way after kDeliveryTimeoutMs is given up with what waits for it.
    void ExpireDelivery(const QString& i_user, quint64 i_serial);
    void DropQueuedDeliveries(const ItemPtr& i_user);
    // A place in the dial budget may have freed: the waiting attempts that fit start, on the next
    // turn of the loop.
    void OnDialEnded(ItemPtr i_item);
    void StartWaitingAttempts();
    // Counted, and logged once a second rather than once each.
    void CountRefusedDial(bool i_relayed);
    void LogRefusedDials();
    // Dials the user of the attempt and gives the attempt the status.
    void OpenDirectSocket(ItemPtr i_request, const char* ip_status);
    PeerSocket* NewPeerSocket();
    void MakeMessagingConnection(QTcpSocket* ip_socket, ItemPtr i_user, bool i_obfuscated);
    // Whether a receiver takes the sockets the signal hands over.
    bool IsTaken(const QMetaMethod& i_signal, ItemPtr i_user) const;
    void HandOver(QTcpSocket* ip_socket);
    void CloseAndDelete(QTcpSocket* ip_socket);

    bool HandleHandshake(QTcpSocket* ip_socket, MemStream& i_message, bool i_obfuscated);
    enum class Claim
    {
        Trusted,
        Held,
        Refused
    };
    // Whether the connection may act for the user it names (ClaimedNameCheck); a held one keeps its
    // handshake until the server's answer.
    // i_user is the user's record, null while there is none: a name the server has not placed makes
    // nothing that outlives its connection.
    Claim CheckClaim(QTcpSocket* ip_socket, const QString& i_userName, ItemPtr i_user, const QByteArray& i_handshake,
                     bool i_obfuscated);
    // Holds the connection while the server is asked about the name, now or at its turn; false when
    // it is refused instead.
    bool HoldClaim(QTcpSocket* ip_socket, const QString& i_userName, const QByteArray& i_handshake, bool i_obfuscated,
                   bool i_askAgain);
    // Sends the question about the held claim, unless one about the name is on its way.
    bool AskAboutClaim(QTcpSocket* ip_socket, SocketBufferInfo& io_buffer, bool i_askAgain);
    // Asks about the held claims that waited for a turn, in the order they came, as the budget lets.
    void AskWaitingClaims();
    // The question about the name has ended, answered or given up. A record made only to ask about
    // a name the server did not place goes once nothing else holds it.
    void EndQuestion(const QString& i_userName, bool i_answered);
    void ForgetUnplacedRecord(const QString& i_userName, bool i_givenUp);
    // What the held claim kept leaves the budget.
    void ReleaseHeldClaim(SocketBufferInfo& io_buffer);
    // The server has said where the user is (or, i_answered, that it gives no address): the
    // connections naming it are let on or closed.
    void ResumeHeldClaims(ItemPtr i_user, bool i_answered = false);
    // An address request has ended, whether its answer stored an address or not.
    void OnAddressRequestEnded(ConnectionInfo& i_connection);
    void ReadSocket(QTcpSocket* ip_socket);
    // Reads the socket on a later turn of the event loop, once however often it is asked.
    void ScheduleRead(QTcpSocket* ip_socket);
    // A peer that closed with messages not yet read keeps its connection until they are handled;
    // false when nothing waits and the connection can go now.
    bool ReadRestAfterClose(QTcpSocket* ip_socket);
    SocketBufferInfo& BufferFor(QTcpSocket* ip_socket);
    void ForgetBuffer(QTcpSocket* ip_socket);
    void CountUnfinished(SocketBufferInfo& io_buffer, qint64 i_bytes);
    // Closes the connections holding the most unfinished bytes while the socket's user or all
    // connections together are over their limit.
    void EnforceUnfinishedLimits(QTcpSocket* ip_socket);
    // The connection holding the most unfinished bytes, of the user or of anyone when i_user is null.
    QTcpSocket* LargestHolder(const QString* ip_user) const;
    void DisposeOfSocketInner(QTcpSocket* ip_socket);
    void Touch(QTcpSocket* ip_socket);

    void ExpireUnsentMessages(const QDateTime& i_now);
    void ExpireIndirectRequests(const QDateTime& i_now);
    void ExpireDirectAttempts(const QDateTime& i_now);
    void ExpireRelayedAnswers(const QDateTime& i_now);
    void ExpireIdleConnections(const QDateTime& i_now);
    void ExpireUnidentifiedSockets(const QDateTime& i_now);

    QTcpServer m_listeningServer;
    QTcpServer m_obfuscatedListeningServer;
    std::map<QTcpSocket*, SocketBufferInfo> m_socketBuffers;
    // The connections whose claims wait for the server, by the user they name: each answer resumes
    // its own without a walk over every connection.
    QMultiHash<QString, QTcpSocket*> m_heldClaims;
    // Makes room for one more held connection from the address by closing the oldest of an address
    // holding the most; false when the newcomer's own address already holds the most.
    bool MakeRoomForHeldClaim(quint32 i_address);
    // When the server may be asked about a claim.
    ClaimedNameCheck m_claimCheck;
    // The questions about claims on their way, by the name asked about.
    struct Question
    {
        quint32 m_address = 0;
        qint64 m_askedMs = 0;
        // The user's record was made for the question.
        bool m_madeRecord = false;
    };
    std::map<QString, Question> m_questions;
    qint64 m_heldClaimBytes = 0;
    std::map<quint32, qint64> m_heldClaimBytesByAddress;
    quint64 m_claimSerial = 0;
    QTimer m_waitingClaimCheck;
    qint64 m_unfinishedBytes = 0;
    std::map<QString, qint64> m_unfinishedBytesByUser;
    qint64 m_maxUnfinishedBytes = kMaxUnfinishedBytes;
    qint64 m_maxUnfinishedBytesPerUser = kMaxUnfinishedBytesPerUser;
    ConnectionAdmission m_admission;
    int m_acceptedThisTurn = 0;
    quint64 m_acceptTurn = 1;
    // Each user's messaging connections in the order sending picks them (SendMessage): opened latest,
    // to the second, and of as many the first made; the last one is where his messages go. Kept as
    // connections come and go, so that admission asks it without a walk.
    using MessagingRank = std::pair<qint64, qint64>;
    std::map<QString, std::map<MessagingRank, QTcpSocket*>> m_messagingByUser;
    std::map<QTcpSocket*, std::pair<QString, MessagingRank>> m_messagingRanks;
    qint64 m_messagingMade = 0;
    qint64 m_maxUnsentBytesPerConnection = kMaxUnsentBytesPerConnection;
    qint64 m_maxUnsentBytes = kMaxUnsentBytes;
    quint64 m_activitySerial = 0;
    QTimer m_descriptorCheck;
    bool m_acceptingPaused = false;
    DialBudget m_dialBudget;
    bool m_waitingAttemptsScheduled = false;
    int m_droppedAttempts = 0;
    // Messaging attempts that only deliver search results, by user, each with its serial: an attempt
    // of the user's own to the same user takes it over.
    std::map<QString, quint64> m_deliveryDials;
    quint64 m_deliverySerial = 0;
    // Queued messages that carry search results, and their bytes.
    std::set<MemStream*> m_queuedDeliveries;
    qint64 m_queuedDeliveryBytes = 0;
    int m_declinedRelayedRequests = 0;
    qint32 m_nextSendOrder = 0;
    QString m_senderAddress;
    // What the store names by address: activity stamps and queued messages.
    std::map<QDateTime*, std::unique_ptr<QDateTime>> m_activityStamps;
    std::map<MemStream*, std::unique_ptr<MemStream>> m_unsentMessages;
    qint64 m_queuedBytes = 0;
    // Sockets of ours not yet handed to another owner; deleted with the messenger.
    std::set<QTcpSocket*> m_ownSockets;
    RepeatedRequestThrottle m_requestThrottle;
    QTimer m_deferredAnswerCheck;

    // ---- User information and transfer negotiation: PeerMessenger_Negotiation.cpp ----------------
    // Builders and parsers of the small messages by which two clients exchange user information and
    // agree on a transfer. The decisions belong to the transfer queue and the user views.
public:
    enum class NegotiationCode : quint32
    {
        PM_USER_INFO_REQUEST = 15,
        PM_USER_INFO_REPLY = 16,
        PM_TRANSFER_REQUEST = 40,
        PM_TRANSFER_RESPONSE = 41,
        PM_QUEUE_UPLOAD = 43,
        PM_UPLOAD_PLACE_IN_LINE = 44,
        PM_UPLOAD_FAILED = 46,
        PM_UPLOAD_DENIED = 50,
        PM_UPLOAD_PLACE_IN_LINE_REQUEST = 51,
        PM_QUEUE_DOWNLOAD = 60  // the network gives this one no name
    };

    // Each builder sends through SendMessage, which queues the message for a user without a connection.
    void GetUserInfo(QString i_user);
    // Takes the request number from "transfer_req_counter" and returns it.
    uint RequestUpload(QString i_user, QString i_file, qint64 i_size);
    void AcceptTransferRequest(QString i_user, uint i_req, bool i_sendSize, qint64 i_size);
    void DenyTransferRequest(QString i_user, uint i_req, QString i_reason);
    // The path's bytes go out unchanged.
    void QueueDownload(QString i_user, std::string i_file);
    void SendUploadPlaceInLine(QString i_user, QString i_file, int i_place);
    void DenyUpload(QString i_user, QString i_file, QString i_reason);
    void QueueUpload(QString i_user, QString i_file, qint64 i_size);

    static bool IsNegotiationMessage(quint32 i_code);
    // One received message of this family from the user's messaging connection: i_body holds the
    // bytes after the code. Emits the message's signal and returns true; a message that lacks a
    // required field, or whose lengths overrun it, is logged and gives false (the caller closes the
    // connection). A code outside the family gives false too.
    bool HandleNegotiationMessage(QString i_user, quint32 i_code, MemStream& i_body);

signals:
    void UserInfoRequested(QString i_user);
    // The picture bytes are ours and valid only during the emission; receivers copy what they keep.
    void UserInfoReceived(QString i_user, QString i_description, bool i_hasPicture, char* ip_picture,
                          int i_pictureLength, int i_uploadSlots, int i_queuedUploads, bool i_freeUploadSlot);
    void FileTransferRequested(QString i_user, int i_direction, uint i_req, std::string i_file, qint64 i_fileSize);
    void FileTransferResponse(QString i_user, uint i_req, bool i_accepted, bool i_receivedFileSize, qint64 i_fileSize,
                              QString i_denialReason);
    void QueueUploadRequested(QString i_user, QString i_file);
    void DownloadPlaceInLine(QString i_user, std::string i_file, int i_place);
    void UploadFailed(QString i_user, std::string i_file);
    void UploadDenied(QString i_user, std::string i_file, QString i_reason);
    void UploadPlaceInLineRequested(QString i_user, QString i_file);
    void QueueDownloadRequested(QString i_user, std::string i_file, qint64 i_fileSize);
    // One user's answer to one of our searches, stored as a search_results item with its results.
    void SearchResults(ItemPtr i_searchResults);

private:
    void SendNegotiationMessage(const QString& i_user, MemStream& i_message, bool i_built);
    bool ReadUserInfoReply(const QString& i_user, MemStream& i_body);
    bool ReadTransferRequest(const QString& i_user, MemStream& i_body);
    // False, with a log line, for a size no file has.
    static bool IsOfferedSizeUsable(const QString& i_user, const std::string& i_file, qint64 i_size);
    bool ReadTransferResponse(const QString& i_user, MemStream& i_body);
    // ---- end of user information and transfer negotiation ----------------------------------------

    // ---- Shares and search results: PeerMessenger_Shares.cpp -------------------------------------
    // The regular messages of a messaging connection by code, and those that carry shares, folder
    // contents and search results.
public:
    enum class ShareCode : quint32
    {
        PM_GET_SHARED_FILE_LIST = 4,
        PM_SHARED_FILE_LIST = 5,
        PM_FILE_SEARCH_RESULT = 9,
        PM_GET_SHARED_FILES_IN_FOLDER = 36,
        PM_SHARED_FILES_IN_FOLDER = 37
    };

    // A user asking for our share list again this soon, on any connection, is answered once when the
    // interval ends.
    static constexpr qint64 kShareListAnswerIntervalMs = 5000;
    // A share list is read only from a user we asked for one this long ago at most.
    static constexpr qint64 kShareListWaitMs = 600000;
    // Stored results of one of our searches, all users together and from one user.
    static constexpr int kMaxResultsPerSearch = 20000;
    static constexpr int kMaxResultsPerUser = 2000;
    // Files of one answer checked against the query at most; the rest are read past. An answer
    // whose files fail the check by the thousand is no answer to our query.
    static constexpr int kMaxResultsChecked = 2 * kMaxResultsPerUser;

    // Asks the user for the share list; the one list that answers it is read and handed to UserShare.
    void GetUserSharedFiles(QString i_user);
    // Whether a share list from the user would be read now.
    bool IsShareListAwaited(const QString& i_user) const;
    // The shares that answer share-list requests and check search results; null: none.
    void SetShareService(PeerShareService* ip_service) { mp_shareService = ip_service; }

signals:
    // The share and the table live only during the emission; receivers copy what they keep.
    void UserShare(QString i_user, FileInfoMap& i_share, AttributeTranslationTable& i_table);
    void SharedFilesInFolderRequested(QString i_user, quint32 i_req, QString i_folder);

private:
    bool HandleRegularMessage(QTcpSocket* ip_socket, MemStream& i_message);
    // A regular message after its code, past the repeated-request throttle.
    bool DispatchRegularMessage(QTcpSocket* ip_socket, ItemPtr i_userItem, quint32 i_code, MemStream& i_message);
    bool HandleShareListRequest(const QString& i_user);
    // Sends the share lists owed to users whose interval has ended and who are still connected.
    void AnswerOwedShareLists();
    bool HandleShareList(const QString& i_user, ItemPtr i_userItem, MemStream& i_message);
    bool HandleFolderContentsRequest(const QString& i_user, MemStream& i_message);
    bool HandleSearchResult(const QString& i_user, ItemPtr i_userItem, MemStream& i_message);
    // Inflates a compressed body; false when the connection must close. o_drop: the message is to
    // be dropped with the connection kept.
    bool InflateBody(const QString& i_user, ItemPtr i_userItem, MemStream& i_message, MemStream& o_body, bool& o_drop);

    PeerShareService* mp_shareService = nullptr;
    // When each user was last sent our share list.
    std::map<QString, QDateTime> m_shareListAnswers;
    // Users who asked again too soon: each is sent the list once when the interval ends.
    std::set<QString> m_owedShareLists;
    // When we asked each user for its share list, until the list comes.
    std::map<QString, QDateTime> m_awaitedShareLists;
    // When we asked each user for its information, until the reply comes.
    std::map<QString, QDateTime> m_awaitedUserInfo;
    // ---- end of shares and search results ---------------------------------------------------------
};

// Set when the messenger starts to go; from then on socket disposal does nothing.
extern bool g_peerMessengerDeleted;

// The one PeerMessenger, null while none exists.
extern PeerMessenger* peerMessenger;
