#pragma once

#include "peers/wire/AttributeTranslationTable.h"
#include "peers/admission/DialBudget.h"
#include "peers/wire/FileInfoMap.h"
#include "peers/connections/HeldClaims.h"
#include "peers/connections/MessagingConnections.h"
#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerDialler.h"
#include "peers/connections/PeerListener.h"
#include "peers/connections/PeerNegotiation.h"
#include "peers/connections/PeerSendQueue.h"
#include "peers/PeerShareExchange.h"
#include "peers/admission/JointReadingHold.h"
#include "peers/admission/RepeatedRequestThrottle.h"
#include "peers/admission/ReportThrottle.h"
#include "peers/admission/WaitingAnswers.h"
#include "store/streams/MemStream.h"
#include "store/Store.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <set>
#include <string>

class PeerShareService;
class QMetaMethod;
class QTcpSocket;

// The client's side of its conversations with other clients: takes each handshake, routes messages
// to the share, transfer and distributed managers, sends and queues messages for users, and answers
// a request repeated too soon once its interval ends. The work around it has parts of its own: the
// listener (PeerListener), each connection's reading and bounds (PeerConnections), claimed names
// (HeldClaims) and the dials (PeerDialler). One instance, peerMessenger.
class PeerMessenger final :
    public QObject,
    public DataHandler,
    public DataLoadedEventHandler,
    private PeerConnectionHandler,
    private HeldClaimHandler,
    private PeerDialHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(PeerMessenger)

public:
    static constexpr int kDefaultListeningPort = PeerListener::kDefaultListeningPort;
    static constexpr const char* kLogArea = PeerConnections::kLogArea;

    static constexpr quint32 kMaxHandshakeLength = PeerConnections::kMaxHandshakeLength;
    // The fewest places for connections that have not said who they are (or a file connection waiting
    // for its token), shared by the networks and addresses holding some; the listener sizes them from
    // the descriptors.
    static constexpr int kLeastUnidentifiedSockets = ConnectionAdmission::kLeastUnidentified;
    static constexpr int kMaxPeerConnections = PeerConnections::kMaxConnections;
    static constexpr qint64 kMaxUnsentBytesPerConnection = PeerConnections::kMaxUnsentBytesPerConnection;
    static constexpr qint64 kMaxUnsentBytes = PeerConnections::kMaxUnsentBytes;
    // A request repeated on one connection is answered once per this interval; a repeat that comes
    // sooner is answered when it ends, looked for every kDeferredAnswerCheckMs.
    static constexpr qint64 kRepeatedRequestIntervalMs = RepeatedRequestThrottle::kIntervalMs;
    static constexpr int kDeferredAnswerCheckMs = 250;
    // A user-info reply we asked for is waited for this long, its connection kept open meanwhile.
    static constexpr qint64 kUserInfoWaitMs = PeerNegotiation::kUserInfoWaitMs;
    static constexpr int kMaxHeldClaims = HeldClaims::kMaxHeldClaims;
    static constexpr qint64 kQuestionTimeoutMs = HeldClaims::kQuestionTimeoutMs;
    static constexpr qint64 kMaxQueuedBytes = PeerSendQueue::kMaxQueuedBytes;
    static constexpr qint64 kMaxUnfinishedBytes = PeerConnections::kMaxUnfinishedBytes;
    static constexpr qint64 kMaxUnfinishedBytesPerUser = PeerConnections::kMaxUnfinishedBytesPerUser;
    static constexpr qint64 kDeliveryTimeoutMs = PeerDialler::kDeliveryTimeoutMs;
    static constexpr qint64 kMaxQueuedDeliveryBytes = PeerSendQueue::kMaxQueuedDeliveryBytes;

    // Needs the configuration types and the server schema (user) declared; registers with dataSaver and
    // listens to gp_server when there is one.
    PeerMessenger();
    ~PeerMessenger() override;

    // Applies a pending port change, fills unset ports, then listens on both.
    void DataLoaded() override;
    static void FixListeningPorts() { PeerListener::FixListeningPorts(); }
    quint16 ListeningPort() const { return m_listener.ListeningPort(); }
    quint16 ObfuscatedListeningPort() const { return m_listener.ObfuscatedListeningPort(); }

    // Diagnostics and limits, kept by the parts.
    int ConnectionCount() const { return m_connections.Count(); }
    int UnidentifiedConnectionCount() const { return m_connections.UnidentifiedCount(); }
    int HeldClaimCount() const { return m_claims.Count(); }
    qint64 HeldClaimBytes() const { return m_claims.Bytes(); }
    int OpenQuestionCount() const { return m_claims.OpenQuestionCount(); }
    qint64 ReceiveBufferBytes() const { return m_connections.ReceiveBufferBytes(); }
    // The most the sockets of the connections read may buffer, all together.
    qint64 SocketBufferBound() const { return m_connections.SocketBufferBound(); }
    qint64 EndedConnectionBytes() const { return m_connections.EndedConnectionBytes(); }
    qint64 UnfinishedBytes() const { return m_connections.UnfinishedBytes(); }
    qint64 UnfinishedBytesOf(const QString& i_user) const { return m_connections.UnfinishedBytesOf(i_user); }
    void SetUnfinishedByteLimits(qint64 i_total, qint64 i_perUser)
    {
        m_connections.SetUnfinishedByteLimits(i_total, i_perUser);
    }
    static int PeerConnectionCapFor(qint64 i_descriptorLimit)
    {
        return PeerListener::ConnectionCapFor(i_descriptorLimit);
    }
    void SetConnectionCap(int i_total) { m_connections.Admission().SetCap(i_total); }
    int PeerConnectionCap() const { return m_connections.Admission().Cap(); }
    // The places for connections that have not said who they are, as sized or as a test states them.
    void SetUnidentifiedPlaces(int i_places) { m_connections.Admission().SetUnidentifiedBound(i_places); }
    int UnidentifiedPlaces() const { return m_connections.Admission().UnidentifiedBound(); }
    bool IsAcceptingPaused() const { return m_listener.IsAcceptingPaused(); }
    void SetUnsentByteLimits(qint64 i_perConnection, qint64 i_total)
    {
        m_connections.SetUnsentByteLimits(i_perConnection, i_total);
    }
    int DialsInFlight() const { return m_dialler.DialsInFlight(); }
    int WaitingAttemptCount() const { return m_dialler.WaitingAttemptCount(); }

    // Names of peer message codes for the log; "<n> (unknown)" for others.
    static QString MessageCodeToString(int i_code);

    // Reaching users: directly and through the server at once (PeerDialler).
    void ConnectToUser(QString i_user, const char* ip_type, DialBudget::Purpose i_purpose = DialBudget::Purpose::Own)
    {
        m_dialler.ConnectToUser(i_user, ip_type, i_purpose);
    }
    void RequestDNetConnection(QString i_user) { ConnectToUser(i_user, "D"); }
    void RequestFileConnectionToUser(QString i_user) { ConnectToUser(i_user, "F"); }

    // Frames and writes one message (its code and fields); false when the socket's write fails.
    bool SendMessage(QTcpSocket* ip_socket, MemStream& i_message, bool i_obfuscate)
    {
        return PeerConnections::Send(ip_socket, i_message, i_obfuscate);
    }
    static QByteArray FrameMessage(const MemStream& i_message, bool i_obfuscate, quint32 i_key)
    {
        return PeerConnections::FrameMessage(i_message, i_obfuscate, i_key);
    }
    // Over the user's newest messaging connection, or queued while one is made.
    void SendMessage(QString i_user, MemStream& i_message);
    void SendMessageToUser(QString i_user, MemStream& i_message);
    // Results for a stranger's search: sent or queued like any message, but a connection made for
    // them goes after the user's own and gives up sooner, and what waits for one is bounded apart.
    void SendSearchResults(QString i_user, MemStream& i_message);
    void SendUnsentMessages(QString i_user);

    // One whole received message; false closes the connection. The first one of an accepted socket
    // is its handshake.
    bool HandleMessage(QTcpSocket* ip_socket, MemStream i_message) override;
    // While a received message is being handled, the address of the connection it came on; empty
    // otherwise. Names cost a stranger nothing, addresses do.
    QString SenderAddress() const { return m_senderAddress; }

    // What the store keeps of the socket goes, and the socket ends (PeerConnections::End): the one way
    // every part has a connection of ours end.
    void DisposeOfSocket(QTcpSocket* ip_socket) override;
    // A connection one of the listening ports accepted: read from now on, its first frame a handshake.
    void AcceptSocket(QTcpSocket* ip_socket, bool i_obfuscated);

public slots:
    // Tells the server where other clients reach us, at every login.
    void OnConnectedToServer();
    void EveryHalfMinute();

signals:
    void FileConnectionRequested(QString i_user, QTcpSocket* ip_socket, uint i_token);
    void FileConnectionAccepted(QString i_user, QTcpSocket* ip_socket);
    void DNetConnectionRequested(QString i_user, QTcpSocket* ip_socket);
    void DNetConnectionAccepted(QString i_user, QTcpSocket* ip_socket);
    void ConnectionToUserFailed(QString i_user, QString i_type);
    // A listening port could not be opened; the text is for the user.
    void ListeningFailed(QString i_text);
    // No descriptor is left to take another connection: other users cannot reach us meanwhile; the
    // text is for the user.
    void DescriptorsRanOut(QString i_text);

private:
    void CreateData();
    void PassOnNegotiationSignals();

    void OnUserAddress(ItemPtr i_user);
    // The server places the user elsewhere than his messaging connections come from: they were his
    // by an earlier answer, and are no longer.
    void CloseConnectionsFromElsewhere(const ItemPtr& i_user);

    // What the parts ask of the messenger.
    void OnFileToken(QTcpSocket* ip_socket, QString i_user, quint32 i_token) override;
    void OnConnectionForgotten(QTcpSocket* ip_socket) override;
    void Touch(QTcpSocket* ip_socket) override;
    // The one connection of a waited-on user that its messages go over, however many claim the name.
    bool IsConnectionNeeded(QTcpSocket* ip_socket, const QString& i_user) const override;
    bool HandleHandshake(QTcpSocket* ip_socket, MemStream& i_message, bool i_obfuscated) override;
    void MakeMessagingConnection(QTcpSocket* ip_socket, ItemPtr i_user, bool i_obfuscated) override;
    // The same without sending what waits for the user: for a connection served as a stranger.
    void OpenMessagingConnection(QTcpSocket* ip_socket, const ItemPtr& i_user, bool i_obfuscated);
    // An empty request is a frame too long for a stranger's, left unread until the name is placed.
    bool HandleHeldRequest(QTcpSocket* ip_socket, MemStream& i_request) override;
    bool OnStrangersLongFrame(QTcpSocket* ip_socket) override;
    // HeldClaims::HoldRequest, and a connection placed there reads as the user's from then on.
    HeldClaims::Claim HoldStrangersRequest(QTcpSocket* ip_socket, const QByteArray& i_request);
    // The requests a connection served as a stranger has answered at once, and the answers that may go
    // over it; it waits for the server's word with any other message.
    static bool IsStrangersRequest(quint32 i_code);
    static bool IsStrangersAnswer(quint32 i_code);
    bool PassOn(QTcpSocket* ip_socket, const QString& i_user, Passing i_passing) override;
    bool IsUserWaitedOn(const QString& i_user) const override;
    void DropQueuedDeliveries(const ItemPtr& i_user) override;

    // Whether a receiver takes the sockets the signal hands over.
    bool IsTaken(const QMetaMethod& i_signal, const QString& i_user) const;
    // Whether a request is answered now; one repeated too soon is logged and answered later.
    bool IsAnsweredNow(QTcpSocket* ip_socket, const QString& i_user, quint32 i_code, const MemStream& i_message);
    // Answers the repeated requests whose interval has ended, and the user information that waited for
    // room.
    void AnswerDeferredRequests();
    // Answers a request the throttle held back, if its connection is still ours.
    void AnswerHeldRequest(RepeatedRequestThrottle::Connection i_connection, const QByteArray& i_request);
    // Sends over the user's newest messaging connection, or queues the message and dials.
    void SendOrQueue(const QString& i_user, MemStream& i_message, DialBudget::Purpose i_purpose);

    // Before the connections that ask it: it outlives them.
    JointReadingHold m_readingHolds;
    // The parts, in the order they are made: each knows those before it.
    PeerConnections m_connections{*this};
    PeerListener m_listener{m_connections};
    HeldClaims m_claims{m_connections, *this};
    PeerDialler m_dialler{m_connections, m_listener, *this};

    MessagingConnections m_messaging{m_connections};
    QString m_senderAddress;
    PeerSendQueue m_sendQueue;
    RepeatedRequestThrottle m_requestThrottle;
    QTimer m_deferredAnswerCheck;
    // A flood makes the throttle answer early at every message: one line a second says how many.
    static constexpr qint64 kEarlyAnswerReportIntervalMs = 1000;
    ReportThrottle m_earlyAnswerReports{kEarlyAnswerReportIntervalMs};
    qint64 m_earlyAnswers = 0;
    void ReportEarlyAnswers();

    // Our user information carries our picture (up to 10 MB): a stranger's is written only while what
    // waits to be taken by all connections stays under half its bound, so that answers to many
    // connections or addresses wait their turn rather than push readers' connections past the bound
    // (which would close them, their answers lost). The rest wait here, one per name at an address,
    // shared max-min among addresses, then names; the user's own and his friends' never wait. The
    // well-behaved peers it could delay: a friend (never), a neighbour at a flooding address (his
    // name keeps its part of the address's share), a peer asking twice (one answer covers both).
    WaitingAnswers m_waitingUserInfo;
    void OnUserInfoRequested(const QString& i_user);
    bool HasRoomForUserInfo() const;

    // ---- User information and transfer negotiation: PeerNegotiation ------------------------------
public:
    using NegotiationCode = PeerNegotiation::Code;
    void GetUserInfo(QString i_user) { m_negotiation.GetUserInfo(i_user); }
    uint RequestUpload(QString i_user, QString i_file, qint64 i_size)
    {
        return m_negotiation.RequestUpload(i_user, i_file, i_size);
    }
    void AcceptTransferRequest(QString i_user, uint i_req, bool i_sendSize, qint64 i_size)
    {
        m_negotiation.AcceptTransferRequest(i_user, i_req, i_sendSize, i_size);
    }
    void DenyTransferRequest(QString i_user, uint i_req, QString i_reason)
    {
        m_negotiation.DenyTransferRequest(i_user, i_req, i_reason);
    }
    void QueueDownload(QString i_user, std::string i_file) { m_negotiation.QueueDownload(i_user, i_file); }
    void SendUploadPlaceInLine(QString i_user, QString i_file, int i_place)
    {
        m_negotiation.SendUploadPlaceInLine(i_user, i_file, i_place);
    }
    void DenyUpload(QString i_user, QString i_file, QString i_reason)
    {
        m_negotiation.DenyUpload(i_user, i_file, i_reason);
    }
    void QueueUpload(QString i_user, QString i_file, qint64 i_size)
    {
        m_negotiation.QueueUpload(i_user, i_file, i_size);
    }
    static bool IsNegotiationMessage(quint32 i_code) { return PeerNegotiation::IsNegotiationMessage(i_code); }
    bool HandleNegotiationMessage(QString i_user, quint32 i_code, MemStream& i_body)
    {
        return m_negotiation.HandleNegotiationMessage(i_user, i_code, i_body);
    }

signals:
    // Passed on from PeerNegotiation, whose signals say what each carries.
    void UserInfoRequested(QString i_user);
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
    PeerNegotiation m_negotiation{
        [this](const QString& i_user, MemStream& i_message) { SendMessage(i_user, i_message); }};
    // ---- end of user information and transfer negotiation ----------------------------------------

    // ---- Shares and search results: PeerShareExchange ----------------------------------------------
public:
    using ShareCode = PeerShareExchange::Code;
    static constexpr qint64 kShareListAnswerIntervalMs = PeerShareExchange::kShareListAnswerIntervalMs;
    static constexpr qint64 kShareListWaitMs = PeerShareExchange::kShareListWaitMs;
    static constexpr int kMaxResultsPerSearch = PeerShareExchange::kMaxResultsPerSearch;
    static constexpr int kMaxResultsPerUser = PeerShareExchange::kMaxResultsPerUser;
    static constexpr int kMaxResultsChecked = PeerShareExchange::kMaxResultsChecked;
    void GetUserSharedFiles(QString i_user) { m_shares.GetUserSharedFiles(i_user); }
    bool IsShareListAwaited(const QString& i_user) const { return m_shares.IsShareListAwaited(i_user); }
    void SetShareService(PeerShareService* ip_service) { m_shares.SetShareService(ip_service); }
    // Whoever keeps the requests that wait for a later turn says whose connections wait unread
    // meanwhile, and when there may be room again.
    void SetReadingHold(const ReadingHold* ip_hold) { SetReadingHold(JointReadingHold::Owner::QueueRequests, ip_hold); }
    // The answers waiting for the worker hold reading the same way, beside the queue requests.
    void SetAnswerReadingHold(const ReadingHold* ip_hold) { SetReadingHold(JointReadingHold::Owner::Answers, ip_hold); }
    // The answers the worker is making: their askers' connections are not idle meanwhile.
    void SetAnswersInMakingHold(const ReadingHold* ip_hold)
    {
        SetReadingHold(JointReadingHold::Owner::AnswersInMaking, ip_hold);
    }
    void ResumeHeldReading() { m_connections.ResumeHeldReading(); }
    // What the connections ask before reading a user's next message.
    const ReadingHold& ReadingHolds() const { return m_readingHolds; }

signals:
    // Passed on from PeerShareExchange, whose signals say what each carries.
    void UserShare(QString i_user, FileInfoMap& i_share, AttributeTranslationTable& i_table);
    void SharedFilesInFolderRequested(QString i_user, quint32 i_req, QString i_folder);

private:
    bool HandleRegularMessage(QTcpSocket* ip_socket, MemStream& i_message);
    // A regular message after its code, past the repeated-request throttle.
    bool DispatchRegularMessage(QTcpSocket* ip_socket, ItemPtr i_userItem, quint32 i_code, MemStream& i_message);
    void SetReadingHold(JointReadingHold::Owner i_owner, const ReadingHold* ip_hold);

    PeerShareExchange m_shares{[this](const QString& i_user, MemStream& i_message) { SendMessage(i_user, i_message); },
                               [this]() {
                                   if (!m_deferredAnswerCheck.isActive())
                                       m_deferredAnswerCheck.start(kDeferredAnswerCheckMs);
                               }};
    // ---- end of shares and search results ---------------------------------------------------------
};

// Set when the messenger starts to go; from then on socket disposal does nothing.
extern bool g_peerMessengerDeleted;

// The one PeerMessenger, null while none exists.
extern PeerMessenger* peerMessenger;
