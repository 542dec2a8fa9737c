#include "peers/PeerMessenger.h"

#include "peers/connections/PeerItems.h"
#include "peers/connections/PeerSchema.h"
#include "peers/connections/PeerSocket.h"
#include "server/Server.h"
#include "store/base/Clock.h"
#include "store/streams/FrameObfuscation.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/base/TimerManager.h"
#include "store/base/ToQString.h"

#include <QHostAddress>
#include <QMetaMethod>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <cstdlib>
#include <ctime>
#include <vector>

PeerMessenger* peerMessenger = nullptr;
bool g_peerMessengerDeleted = false;

namespace {

using namespace PeerItems;

const char* const kSocketTypes[] = {"peer_connection_request_socket", "uninitialized_socket", "peer_socket",
                                    "connect_to_peer_request_socket"};

// A name as text and as the bytes a stored value of it holds: the wire's own when they are UTF-8, so
// a name as long as any is decoded once and never encoded again to be looked up or weighed.
bool ReadName(MemStream& io_message, QString& o_text, std::string& o_bytes)
{
    if (!io_message.Read(o_bytes))
        return false;
    // Plain ASCII is its own UTF-8: widened without decoding. Looked at whole, without branches, so
    // that the loop over a long name runs many bytes at once.
    unsigned char l_bits = 0;
    for (const char l_byte : o_bytes)
        l_bits |= static_cast<unsigned char>(l_byte);
    if ((l_bits & 0x80) == 0) {
        o_text = QString::fromLatin1(o_bytes.data(), int(o_bytes.size()));
        return true;
    }
    if (Utf8Text(o_bytes, o_text))
        return true;
    o_text = ToQString(o_bytes);
    const QByteArray l_encoded = o_text.toUtf8();
    o_bytes.assign(l_encoded.constData(), size_t(l_encoded.size()));
    return true;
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
        connect(gp_server, &Server::IndirectPeerConnectionFailure, &m_dialler,
                &PeerDialler::OnIndirectPeerConnectionFailure);
    if (timerManager)
        connect(timerManager->everyHalfMinute(), &QTimer::timeout, this, &PeerMessenger::EveryHalfMinute);
    dataSaver->AddDataLoadedEventHandler(this);
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    m_connections.AddWatcher(this);
    m_connections.AddWatcher(&m_dialler);
    // A child, so that a fuzz program can count the descriptors as the listener's check does.
    m_listener.setParent(this);
    connect(&m_listener, &PeerListener::Accepted, this, &PeerMessenger::AcceptSocket);
    connect(&m_listener, &PeerListener::ListeningFailed, this, &PeerMessenger::ListeningFailed);
    connect(&m_listener, &PeerListener::DescriptorsRanOut, this, &PeerMessenger::DescriptorsRanOut);
    connect(&m_dialler, &PeerDialler::ConnectionToUserFailed, this, &PeerMessenger::ConnectionToUserFailed);
    connect(&m_deferredAnswerCheck, &QTimer::timeout, this, &PeerMessenger::AnswerDeferredRequests);
    PassOnNegotiationSignals();
    connect(&m_shares, &PeerShareExchange::UserShare, this, &PeerMessenger::UserShare);
    connect(&m_shares, &PeerShareExchange::SharedFilesInFolderRequested, this,
            &PeerMessenger::SharedFilesInFolderRequested);
    connect(&m_shares, &PeerShareExchange::SearchResults, this, &PeerMessenger::SearchResults);
}

void PeerMessenger::PassOnNegotiationSignals()
{
    connect(&m_negotiation, &PeerNegotiation::UserInfoRequested, this,
            [this](QString i_user) { OnUserInfoRequested(i_user); });
    connect(&m_negotiation, &PeerNegotiation::UserInfoReceived, this, &PeerMessenger::UserInfoReceived);
    connect(&m_negotiation, &PeerNegotiation::FileTransferRequested, this, &PeerMessenger::FileTransferRequested);
    connect(&m_negotiation, &PeerNegotiation::FileTransferResponse, this, &PeerMessenger::FileTransferResponse);
    connect(&m_negotiation, &PeerNegotiation::QueueUploadRequested, this, &PeerMessenger::QueueUploadRequested);
    connect(&m_negotiation, &PeerNegotiation::DownloadPlaceInLine, this, &PeerMessenger::DownloadPlaceInLine);
    connect(&m_negotiation, &PeerNegotiation::UploadFailed, this, &PeerMessenger::UploadFailed);
    connect(&m_negotiation, &PeerNegotiation::UploadDenied, this, &PeerMessenger::UploadDenied);
    connect(&m_negotiation, &PeerNegotiation::UploadPlaceInLineRequested, this,
            &PeerMessenger::UploadPlaceInLineRequested);
    connect(&m_negotiation, &PeerNegotiation::QueueDownloadRequested, this, &PeerMessenger::QueueDownloadRequested);
}

PeerMessenger::~PeerMessenger()
{
    // From here on the close signals of sockets torn down with us touch nothing.
    g_peerMessengerDeleted = true;
    m_connections.Shutdown();
    if (peerMessenger == this)
        peerMessenger = nullptr;
}

void PeerMessenger::CreateData()
{
    PeerSchema::Declare(d);

    m_messaging.Subscribe();
    for (const char* lp_dial : {"connect_to_peer_request", "peer_connection_request_socket"})
        d[lp_dial]->ItemRemovedEvent().AddHandler(
            new EventHandler<PeerDialler, ItemPtr>(&m_dialler, &PeerDialler::OnDialEnded));
    m_sendQueue.Subscribe();

    PathNode* lp_request = new PathNode(&d, "peer_connection_request");
    new PathNode(lp_request, "peer_connection_request_id", ConnectedTrigger);
    new PathNode(lp_request, "peer_connection_type", ConnectedTrigger);
    PathNode* lp_requestUser = new PathNode(lp_request, "user", ConnectedTrigger);
    for (const char* lp_type : {"user_address", "user_port", "user_obfuscated_port"})
        new PathNode(lp_requestUser, lp_type, ConnectedTrigger);
    d.AddPathEventHandler(lp_request,
                          new EventHandler<PeerDialler, ItemPtr>(&m_dialler, &PeerDialler::OnPeerConnectionRequest));

    // An answer without a usable address stores nothing; the end of the request says it came.
    if (Type* const lp_requests = d.HasType("user_address_request"))
        d.AddDisconnectionEventHandler(
            d["user"], lp_requests,
            new EventHandler<HeldClaims, ConnectionInfo&>(&m_claims, &HeldClaims::OnAddressRequestEnded));

    PathNode* lp_user = new PathNode(&d, "user");
    for (const char* lp_type : {"user_address", "user_port", "user_obfuscated_port"})
        new PathNode(lp_user, lp_type, ConnectedTrigger);
    d.AddPathEventHandler(lp_user, new EventHandler<PeerMessenger, ItemPtr>(this, &PeerMessenger::OnUserAddress));
}

void PeerMessenger::DataLoaded()
{
    FixListeningPorts();
    m_listener.StartListening();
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

void PeerMessenger::OnConnectedToServer()
{
    if (!gp_server)
        return;
    // A port we could not open is not offered: others would only meet a refusal there.
    const int l_port = m_listener.ListeningPort() != 0 ? Settings::ReadInt(SettingKey::ListeningPort) : 0;
    const int l_obfuscatedPort =
        m_listener.ObfuscatedListeningPort() != 0 ? Settings::ReadInt(SettingKey::ObfuscatedListeningPort) : 0;
    if (l_port == 0 && l_obfuscatedPort == 0) {
        Log(kLogArea, 1, QStringLiteral("Not listening on any port, none announced to the server"));
        return;
    }
    gp_server->SetWaitPort(l_port, l_obfuscatedPort);
}

void PeerMessenger::AcceptSocket(QTcpSocket* ip_socket, bool i_obfuscated)
{
    ip_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_connections.Watch(ip_socket);
    const ItemPtr l_item = d["uninitialized_socket"]->NewItem(Value(ip_socket));
    if (i_obfuscated)
        l_item.Connect(ObfuscatedFlag());
    ip_socket->setReadBufferSize(PeerConnections::kHandshakeReadBufferSize);
    m_connections.TakeAccepted(ip_socket);
}

// ---------------------------------------------------------------------------
// What the user waits for, and requests repeated too soon

bool PeerMessenger::IsConnectionNeeded(QTcpSocket* ip_socket, const QString& i_user) const
{
    // The newest messaging connection, the one sending picks: a name claimed by many protects one.
    // The newest is looked up first: waiting on a user walks his transfers.
    return !i_user.isEmpty() && m_messaging.Newest(i_user) == ip_socket && IsUserWaitedOn(i_user);
}

bool PeerMessenger::IsUserWaitedOn(const QString& i_user) const
{
    if (i_user.isEmpty())
        return false;
    if (IsShareListAwaited(i_user))
        return true;
    if (m_negotiation.IsUserInfoAwaited(i_user))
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

bool PeerMessenger::IsAnsweredNow(QTcpSocket* ip_socket, const QString& i_user, quint32 i_code,
                                  const MemStream& i_message)
{
    const QByteArray l_request = RepeatedRequestThrottle::RequestOf(i_code, i_message);
    if (l_request.isEmpty())
        return true;
    const RepeatedRequestThrottle::Verdict l_verdict = m_requestThrottle.Admit(ip_socket, l_request, Clock::Now());
    const auto l_released = m_requestThrottle.TakeReleased();
    if (!l_released.empty()) {
        m_earlyAnswers += static_cast<qint64>(l_released.size());
        if (m_earlyAnswerReports.Change(Clock::Now().toMSecsSinceEpoch()))
            ReportEarlyAnswers();
        else if (!m_deferredAnswerCheck.isActive())
            m_deferredAnswerCheck.start(kDeferredAnswerCheckMs);
        // Asked before this one: answered first.
        const QPointer<QTcpSocket> l_alive(ip_socket);
        for (const auto& l_owed : l_released)
            AnswerHeldRequest(l_owed.first, l_owed.second);
        if (!l_alive || !m_connections.Contains(ip_socket))
            return false;
    }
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

void PeerMessenger::SetReadingHold(JointReadingHold::Owner i_owner, const ReadingHold* ip_hold)
{
    m_readingHolds.Set(i_owner, ip_hold);
    // With neither owner the connections ask nobody; either's change may free a held connection.
    m_connections.SetReadingHold(m_readingHolds.Empty() ? nullptr : &m_readingHolds);
}

void PeerMessenger::AnswerDeferredRequests()
{
    for (const auto& l_due : m_requestThrottle.TakeDue(Clock::Now()))
        AnswerHeldRequest(l_due.first, l_due.second);
    m_shares.AnswerOwedShareLists();
    // The room is one for all: the addresses holding fewest in the line go first, so that a neighbour of
    // a stranger's dozens of names is not answered after all of them.
    const qint64 l_least = m_waitingUserInfo.LeastCount();
    m_waitingUserInfo.AnswerThoseWithRoom([this, l_least](const WaitingAnswers::Asker& i_asker) {
        return HasRoomForUserInfo() && m_waitingUserInfo.CountFrom(i_asker.m_address) <= l_least;
    });
    if (m_earlyAnswerReports.Due(Clock::Now().toMSecsSinceEpoch()))
        ReportEarlyAnswers();
    if (!m_requestThrottle.HasDeferred() && !m_shares.HasOwedShareLists() && m_waitingUserInfo.Count() == 0 &&
        m_earlyAnswerReports.DueAt() < 0)
        m_deferredAnswerCheck.stop();
}

bool PeerMessenger::HasRoomForUserInfo() const
{
    return m_connections.UnsentBytes() <= m_connections.MaxUnsentBytes() / 2;
}

void PeerMessenger::OnUserInfoRequested(const QString& i_user)
{
    WaitingAnswers::Asker l_asker;
    l_asker.m_name = i_user;
    l_asker.m_address = WaitingAnswers::AddressKey(QHostAddress(m_senderAddress));
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    l_asker.m_first = m_senderAddress.isEmpty() ||
                      (d.HasType("in_user_list") && l_user.IsNotNull() && l_user["in_user_list"].IsNotNull());
    // A stranger asking while others wait goes behind them.
    if (l_asker.m_first || (m_waitingUserInfo.Count() == 0 && HasRoomForUserInfo())) {
        emit UserInfoRequested(i_user);
        return;
    }
    Log(kLogArea, 2,
        QStringLiteral("User information for %1 waits until the bytes other connections have to take are fewer")
            .arg(i_user),
        UserItem(i_user));
    m_waitingUserInfo.Add(l_asker, QStringLiteral("user info"), [this, i_user] {
        // Nobody to answer once he left: his next connection asks again.
        if (m_messaging.Newest(i_user) != nullptr)
            emit UserInfoRequested(i_user);
    });
    if (!m_deferredAnswerCheck.isActive())
        m_deferredAnswerCheck.start(kDeferredAnswerCheckMs);
}

void PeerMessenger::ReportEarlyAnswers()
{
    Log(kLogArea, 1,
        QStringLiteral("Repeated requests hold %1 bytes: %2 held back answered before their interval ended, to stay "
                       "within the bounds")
            .arg(m_requestThrottle.Bytes())
            .arg(m_earlyAnswers));
    m_earlyAnswers = 0;
}

void PeerMessenger::AnswerHeldRequest(RepeatedRequestThrottle::Connection i_connection, const QByteArray& i_request)
{
    // Forgotten with its buffer, so a socket still named here is alive and ours.
    QTcpSocket* const lp_socket = static_cast<QTcpSocket*>(const_cast<void*>(i_connection));
    const ItemPtr l_peer = SocketItem("peer_socket", lp_socket);
    if (!m_connections.Contains(lp_socket) || l_peer.IsNull())
        return;
    MemStream l_message;
    l_message.WriteBuffer(i_request.constData(), static_cast<size_t>(i_request.size()));
    quint32 l_code = 0;
    l_message.Read(l_code);
    const QPointer<QTcpSocket> l_alive(lp_socket);
    if (!DispatchRegularMessage(lp_socket, l_peer["user"], l_code, l_message) && l_alive &&
        m_connections.Contains(lp_socket)) {
        DisposeOfSocket(lp_socket);
    }
}

void PeerMessenger::DropQueuedDeliveries(const ItemPtr& i_user)
{
    m_sendQueue.DropDeliveries(i_user);
}

void PeerMessenger::OnUserAddress(ItemPtr i_user)
{
    // Before the held claims are let on: what they asked for must not go over those.
    CloseConnectionsFromElsewhere(i_user);
    m_claims.Resume(i_user);
    m_dialler.OnUserAddress(i_user);
}

void PeerMessenger::CloseConnectionsFromElsewhere(const ItemPtr& i_user)
{
    const ItemPtr l_placed = i_user["user_address"];
    // Offline (0), or no answer: nothing says where he is instead.
    if (l_placed.IsNull() || l_placed.AsUInt() == 0)
        return;
    const quint32 l_at = l_placed.AsUInt();
    for (QTcpSocket* const lp_socket : m_messaging.SocketsOf(i_user.AsString())) {
        // Only those a stranger opened claimed his name; our own dials went where he was placed.
        const PeerConnections::Connection* const lp_connection = m_connections.Find(lp_socket);
        if (lp_connection == nullptr || !lp_connection->m_accepted)
            continue;
        const quint32 l_from = lp_connection->m_address;
        if (l_from == 0 || l_from == l_at)
            continue;
        Log(kLogArea, 1,
            QStringLiteral("The server places user %1 at %2: closing his connection from %3")
                .arg(ClaimedNameCheck::LoggedName(i_user.AsString()), QHostAddress(l_at).toString(),
                     QHostAddress(l_from).toString()),
            i_user);
        DisposeOfSocket(lp_socket);
    }
}

// ---------------------------------------------------------------------------
// Connections made, handed over and gone

void PeerMessenger::MakeMessagingConnection(QTcpSocket* ip_socket, ItemPtr i_user, bool i_obfuscated)
{
    OpenMessagingConnection(ip_socket, i_user, i_obfuscated);
    SendUnsentMessages(i_user.AsString());
}

void PeerMessenger::OpenMessagingConnection(QTcpSocket* ip_socket, const ItemPtr& i_user, bool i_obfuscated)
{
    // Whichever of the server's answer and the end of its request came first, his messages go
    // over none of those.
    CloseConnectionsFromElsewhere(i_user);
    m_messaging.Add(ip_socket, i_user, i_obfuscated);
    // Identified: from now on it may carry messages of any size. Every messaging connection has its
    // entry, so that the caps on connections see it.
    m_connections.IdentifyMessaging(ip_socket, i_user.AsString(), IsUserWaitedOn(i_user.AsString()));
}

bool PeerMessenger::HandleHeldRequest(QTcpSocket* ip_socket, MemStream& i_request)
{
    if (i_request.GetBufferLength() > 0)
        return HandleRegularMessage(ip_socket, i_request);
    // A frame too long for a stranger's request waited unread: the rest of it is read once the name is his.
    switch (HoldStrangersRequest(ip_socket, QByteArray())) {
    case HeldClaims::Claim::Trusted: m_connections.ScheduleRead(ip_socket); return true;
    case HeldClaims::Claim::Held: return true;
    case HeldClaims::Claim::AsStranger:
    case HeldClaims::Claim::Refused: break;
    }
    return false;
}

HeldClaims::Claim PeerMessenger::HoldStrangersRequest(QTcpSocket* ip_socket, const QByteArray& i_request)
{
    const HeldClaims::Claim l_claim = m_claims.HoldRequest(ip_socket, i_request);
    // His from now on: what the user waits for from him reads in the largest gulps.
    if (l_claim == HeldClaims::Claim::Trusted)
        if (const PeerConnections::Connection* const lp_connection = m_connections.Find(ip_socket))
            m_connections.SetWaitedOn(ip_socket, IsUserWaitedOn(lp_connection->m_user));
    return l_claim;
}

bool PeerMessenger::OnStrangersLongFrame(QTcpSocket* ip_socket)
{
    switch (HoldStrangersRequest(ip_socket, QByteArray())) {
    case HeldClaims::Claim::Trusted:
    case HeldClaims::Claim::Held: return true;
    case HeldClaims::Claim::AsStranger:
    case HeldClaims::Claim::Refused: break;
    }
    return false;
}

bool PeerMessenger::IsStrangersRequest(quint32 i_code)
{
    // What any stranger may ask: answered from what we show everybody, kept by nobody under his name.
    return i_code == quint32(NegotiationCode::PM_USER_INFO_REQUEST) ||
           i_code == quint32(ShareCode::PM_GET_SHARED_FILE_LIST) ||
           i_code == quint32(ShareCode::PM_GET_SHARED_FILES_IN_FOLDER);
}

bool PeerMessenger::IsStrangersAnswer(quint32 i_code)
{
    return i_code == quint32(NegotiationCode::PM_USER_INFO_REPLY) ||
           i_code == quint32(ShareCode::PM_SHARED_FILE_LIST) || i_code == quint32(ShareCode::PM_SHARED_FILES_IN_FOLDER);
}

void PeerMessenger::Touch(QTcpSocket* ip_socket)
{
    m_messaging.Touch(ip_socket);
}

bool PeerMessenger::IsTaken(const QMetaMethod& i_signal, const QString& i_user) const
{
    // A socket given to nobody would be neither read nor ever deleted.
    if (isSignalConnected(i_signal))
        return true;
    Log(kLogArea, 1,
        QStringLiteral("Nothing takes %1 connections, closing the one of user %2")
            .arg(QString::fromLatin1(i_signal.name()), ClaimedNameCheck::LoggedName(i_user)),
        d["user"]->HasItem(Value(i_user)));
    return false;
}

bool PeerMessenger::PassOn(QTcpSocket* ip_socket, const QString& i_user, Passing i_passing)
{
    switch (i_passing) {
    case Passing::FileAccepted:
        if (!IsTaken(QMetaMethod::fromSignal(&PeerMessenger::FileConnectionAccepted), i_user))
            return false;
        m_connections.HandOver(ip_socket);
        emit FileConnectionAccepted(i_user, ip_socket);
        return true;
    case Passing::DNetAccepted:
        if (!IsTaken(QMetaMethod::fromSignal(&PeerMessenger::DNetConnectionAccepted), i_user))
            return false;
        m_connections.HandOver(ip_socket);
        emit DNetConnectionAccepted(i_user, ip_socket);
        return true;
    case Passing::DNetRequested:
        if (!IsTaken(QMetaMethod::fromSignal(&PeerMessenger::DNetConnectionRequested), i_user))
            return false;
        m_connections.HandOver(ip_socket);
        emit DNetConnectionRequested(i_user, ip_socket);
        return true;
    }
    return false;
}

void PeerMessenger::OnFileToken(QTcpSocket* ip_socket, QString i_user, quint32 i_token)
{
    if (!IsTaken(QMetaMethod::fromSignal(&PeerMessenger::FileConnectionRequested), i_user)) {
        DisposeOfSocket(ip_socket);
        return;
    }
    m_connections.HandOver(ip_socket);
    emit FileConnectionRequested(i_user, ip_socket, i_token);
}

void PeerMessenger::OnConnectionForgotten(QTcpSocket* ip_socket)
{
    m_claims.Forget(ip_socket);
    m_requestThrottle.Forget(ip_socket);
}

void PeerMessenger::DisposeOfSocket(QTcpSocket* ip_socket)
{
    if (g_peerMessengerDeleted)
        return;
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
    m_connections.End(ip_socket);
    for (const char* lp_type : kSocketTypes) {
        const ItemPtr l_item = SocketItem(lp_type, ip_socket);
        if (l_item.IsNotNull())
            l_item.Remove();
    }
}

// ---------------------------------------------------------------------------
// Handshake

bool PeerMessenger::HandleMessage(QTcpSocket* ip_socket, MemStream i_message)
{
    const ItemPtr l_uninitialized = SocketItem("uninitialized_socket", ip_socket);
    if (l_uninitialized.IsNotNull()) {
        const bool l_obfuscated = l_uninitialized.IsConnected("is_obfuscated");
        l_uninitialized.Remove();
        m_connections.HandshakeReceived(ip_socket);
        // The small buffer stays until the claim is judged and the connection carries messages
        // (PeerConnections::IdentifyMessaging): a held claim's bytes wait with its peer, not with us.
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
    // Kept whole, for a handshake held until the server says where its user is: copied only for a
    // claim, since a distributed handshake may carry a name as long as any and is never held.
    const auto Handshake = [&i_message]() {
        return QByteArray(i_message.GetBuffer(), static_cast<int>(i_message.GetBufferLength()));
    };

    quint8 l_direction = 0;
    if (!i_message.Read(l_direction)) {
        Log(kLogArea, 1, QStringLiteral("Failed to read direction from new %1peer connection").arg(l_prefix));
        return Fail(ItemPtr());
    }

    if (l_direction != 0) {
        QString l_userName;
        std::string l_nameBytes;
        QString l_type;
        quint32 l_token = 0;
        if (!ReadName(i_message, l_userName, l_nameBytes) || !i_message.Read(l_type) || !i_message.Read(l_token))
            return Fail(ItemPtr());
        // Messages and file connections act for the user they name; distributed ones do not. A name
        // the server has not placed makes no record, nor does a distributed connection's: a
        // stranger's names would stay for good.
        const bool l_claims = l_type == QLatin1String("P") || l_type == QLatin1String("F");
        ItemPtr l_user = d["user"]->HasItemOfBytes(l_nameBytes);
        if (l_claims) {
            const bool l_messaging = l_type == QLatin1String("P");
            const HeldClaims::Claim l_claim = m_claims.Check(
                ip_socket, l_userName, l_user, Handshake(), i_obfuscated, qint64(l_nameBytes.size()),
                l_messaging ? HeldClaims::Unplaced::ServeAsStrangerIfCarryingNothing : HeldClaims::Unplaced::Wait);
            if (l_claim == HeldClaims::Claim::AsStranger) {
                const bool l_madeRecord = l_user.IsNull();
                l_user = UserItem(l_userName);
                Log(kLogArea, 1,
                    QStringLiteral("Accepted %1messaging connection to user %2, served as a stranger")
                        .arg(l_prefix, ClaimedNameCheck::LoggedName(l_userName)));
                m_claims.ServeAsStranger(ip_socket, l_userName, l_madeRecord);
                // Nothing of ours waiting for the user goes over it: only the server's word makes it his.
                OpenMessagingConnection(ip_socket, l_user, i_obfuscated);
                m_connections.ServeAsStranger(ip_socket, true);
                return true;
            }
            // A file connection counts among those not yet identified until its token, held or not.
            if (l_claim == HeldClaims::Claim::Held && l_type == QLatin1String("F"))
                m_connections.MarkFileClaim(ip_socket);
            if (l_claim == HeldClaims::Claim::Held)
                return true;
            if (l_claim == HeldClaims::Claim::Refused)
                return Fail(l_user.IsNotNull() && l_user.IsConnected("user_address") ? l_user : ItemPtr());
            l_user = UserItem(l_userName);
        }
        bool l_known = true;
        if (l_type == QLatin1String("P")) {
            Log(kLogArea, 1,
                QStringLiteral("Accepted %1messaging connection to user %2")
                    .arg(l_prefix, ClaimedNameCheck::LoggedName(l_userName)),
                l_user);
            MakeMessagingConnection(ip_socket, l_user, i_obfuscated);
        } else if (l_type == QLatin1String("F")) {
            Log(kLogArea, 1,
                QStringLiteral("Accepted %1file connection to user %2")
                    .arg(l_prefix, ClaimedNameCheck::LoggedName(l_userName)),
                l_user);
            m_connections.IdentifyFile(ip_socket, l_userName);
        } else if (l_type == QLatin1String("D")) {
            Log(kLogArea, 1,
                QStringLiteral("Accepted %1DNet connection to user %2")
                    .arg(l_prefix, ClaimedNameCheck::LoggedName(l_userName)),
                l_user);
            l_known = PassOn(ip_socket, l_userName, Passing::DNetRequested);
        } else {
            l_known = false;
        }
        Log(kLogArea, 1,
            QStringLiteral("Peer %1connection of type %2 opened from user %3")
                .arg(l_prefix, ClaimedNameCheck::LoggedName(l_type), ClaimedNameCheck::LoggedName(l_userName)),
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
        const HeldClaims::Claim l_claim = m_claims.Check(ip_socket, l_userName, l_user, Handshake(), i_obfuscated);
        if (l_claim == HeldClaims::Claim::Held)
            return true;
        if (l_claim == HeldClaims::Claim::Refused)
            return Fail(l_user);
    }
    const ItemPtr l_request = l_indirect["connect_to_peer_request"];
    l_indirect.Remove();
    if (l_request.IsNotNull())
        m_dialler.DisposeOfPeerConnectionRequest(l_request);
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
    if (!PassOn(ip_socket, l_userName, l_file ? Passing::FileAccepted : Passing::DNetAccepted))
        return Fail(l_user);
    return true;
}

// ---------------------------------------------------------------------------
// Regular messages

bool PeerMessenger::HandleRegularMessage(QTcpSocket* ip_socket, MemStream& i_message)
{
    const ItemPtr l_peer = d["peer_socket"]->HasItem(Value(ip_socket));
    if (l_peer.IsNull()) {
        // Only a messaging connection carries regular messages, and each has its record.
        Log(kLogArea, 1, QStringLiteral("Message on a connection without its record, disposing of socket"));
        return false;
    }
    const ItemPtr l_userItem = l_peer["user"];
    const QString l_user = l_userItem.AsString();

    quint32 l_code = 0;
    if (!i_message.Read(l_code)) {
        Log(kLogArea, 1,
            QStringLiteral("Could not read message code on connection to user %1, disposing of socket").arg(l_user),
            l_userItem);
        return false;
    }
    Touch(ip_socket);
    Log(kLogArea, 1,
        QStringLiteral("Received %1 message from user %2").arg(MessageCodeToString(static_cast<int>(l_code)), l_user),
        l_userItem);
    // A connection served as a stranger asks for what only the named user may have: it waits, unread,
    // for the server's word, within the held claims' budgets.
    if (!IsStrangersRequest(l_code) && m_claims.IsServedAsStranger(ip_socket)) {
        switch (HoldStrangersRequest(ip_socket, QByteArray(i_message.GetBuffer(), int(i_message.GetBufferLength())))) {
        case HeldClaims::Claim::Held: return true;
        case HeldClaims::Claim::Trusted: break;
        case HeldClaims::Claim::AsStranger:
        case HeldClaims::Claim::Refused: return false;
        }
    }
    if (!IsAnsweredNow(ip_socket, l_user, l_code, i_message))
        return true;
    return DispatchRegularMessage(ip_socket, l_userItem, l_code, i_message);
}

bool PeerMessenger::DispatchRegularMessage(QTcpSocket* ip_socket, ItemPtr i_userItem, quint32 i_code,
                                           MemStream& i_message)
{
    const QString l_user = i_userItem.AsString();
    const bool l_shares = PeerShareExchange::Handles(i_code);
    if (!l_shares && !IsNegotiationMessage(i_code))
        return true;
    // The handlers of the signals it emits may ask where it came from: the answers' worker shares
    // its turns among addresses.
    const QString l_outerAddress = m_senderAddress;
    m_senderAddress = ip_socket->peerAddress().toString();
    const bool l_handled = l_shares ? m_shares.HandleMessage(i_userItem, i_code, i_message)
                                    : HandleNegotiationMessage(l_user, i_code, i_message);
    m_senderAddress = l_outerAddress;
    return l_handled;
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
    qint32 l_code = 0;
    if (i_message.GetWriteIndex() >= 4)
        l_code = qFromLittleEndian<qint32>(i_message.GetBuffer());
    Log(kLogArea, 1, QStringLiteral("Send %1 message to user %2").arg(MessageCodeToString(l_code), i_user), l_user);

    ItemPtr l_choice = m_messaging.Choose(l_user);
    // A connection served as a stranger carries only the answers to a stranger's requests; whatever else
    // is ours goes to where the server places the user.
    if (l_choice.IsNotNull() && m_claims.IsServedAsStranger(l_choice.AsPtr<QTcpSocket>()) &&
        !IsStrangersAnswer(quint32(l_code))) {
        l_choice = ItemPtr();
        for (QTcpSocket* const lp_his : m_messaging.SocketsOf(i_user))
            if (!m_claims.IsServedAsStranger(lp_his))
                l_choice = SocketItem("peer_socket", lp_his);
    }

    if (l_choice.IsNotNull()) {
        QTcpSocket* const lp_socket = l_choice.AsPtr<QTcpSocket>();
        // The user may have just asked him for something: the answer comes over one of these.
        if (i_purpose == DialBudget::Purpose::Own && !m_connections.IsWaitedOn(lp_socket) && IsUserWaitedOn(i_user)) {
            for (QTcpSocket* const lp_his : m_messaging.SocketsOf(i_user))
                m_connections.SetWaitedOn(lp_his, true);
        }
        SendMessage(lp_socket, i_message, l_choice.IsConnected("is_obfuscated"));
        m_connections.EnforceUnsentLimits(lp_socket);
        return;
    }

    Log(kLogArea, 2, QStringLiteral("Did not find messaging connection to user, queueing unsent message"), l_user);
    // Results for strangers have a budget of their own: they never crowd out the user's messages.
    if (!m_sendQueue.Queue(l_user, i_message, i_purpose == DialBudget::Purpose::Delivery)) {
        Log(kLogArea, 1,
            QStringLiteral("Send queue full, dropping %1 message to user %2").arg(MessageCodeToString(l_code), i_user),
            l_user);
        return;
    }
    ConnectToUser(i_user, "P", i_purpose);
}

void PeerMessenger::SendUnsentMessages(QString i_user)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    const ItemSet l_sockets = l_user.GetItems("peer_socket");
    if (l_sockets.Empty() || l_user.GetItems("unsent_message").Empty())
        return;
    const ItemPtr l_socket = l_sockets;
    QTcpSocket* const lp_socket = l_socket.AsPtr<QTcpSocket>();
    if (m_sendQueue.Flush(l_user, lp_socket, l_socket.IsConnected("is_obfuscated")))
        m_connections.EnforceUnsentLimits(lp_socket);
}

// ---------------------------------------------------------------------------
// Time-outs

void PeerMessenger::EveryHalfMinute()
{
    const QDateTime l_now = Clock::Now();
    m_sendQueue.Expire(l_now);
    m_dialler.ExpireAttempts(l_now);
    m_messaging.ExpireIdle(l_now);
    m_connections.ExpireUnidentified(l_now);
    m_connections.ReviewWaitedOn([this](const QString& i_user) { return IsUserWaitedOn(i_user); });
    // Places may have freed without an attempt ending (descriptors, connections closing).
    m_dialler.StartWaitingAttempts();
}
