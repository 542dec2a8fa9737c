/*
 * Holds this client's place in a tree of clients that hands search requests down: one parent,
 * candidates for that post, and children. The server's list leads to connection requests; an
 * accepted socket becomes a candidate, and the first candidate to deliver a search request becomes
 * the parent. Level, leader and searches flow from there to the children, while the children's
 * depths are gathered upwards. Store items name sockets by address and m_sockets holds those still
 * owned, so an address from the store is checked against it before use. Handlers can end
 * connections midway, hence the repeated checks after calls.
 */
#include "peers/dnet/DNetManager.h"

#include "peers/admission/ClaimedNameCheck.h"
#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/base/Clock.h"
#include "store/Log.h"
#include "store/graph/SchemaDeclaration.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/base/TimerManager.h"

#include <QPointer>
#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <vector>

DNetManager* dnetManager = nullptr;

namespace {

constexpr TypeDeclaration kDNetTypes[] = {
    // Every user asked for a parent connection in this run carries the one shared flag.
    {"attempted_dnet_connection", PrimacyLeaf, true}, {DNetManager::kKeyType, PrimacyRoot, false},
    {DNetManager::kValueType, PrimacyLeaf, false},    {"dnet_child", PrimacyRoot, false},
    {"dnet_child_depth", PrimacyLeaf, false},         {"dnet_parent_candidate", PrimacyRoot, false},
    {"dnet_candidate_level", PrimacyLeaf, false},     {"dnet_candidate_leader", PrimacyLeaf, false},
};

// A user has at most one child item, through which OnDNetConnectionRequested finds the connection
// to replace; several candidate items may share a user.
constexpr RelationDeclaration kDNetRelations[] = {
    {"user", "attempted_dnet_connection", Many, One},
    {DNetManager::kKeyType, DNetManager::kValueType, Many, One},
    {"dnet_child", "user", One, One},
    {"dnet_child", "dnet_child_depth", Many, One},
    {"dnet_parent_candidate", "user", Many, One},
    {"dnet_parent_candidate", "dnet_candidate_level", Many, One},
    {"dnet_parent_candidate", "dnet_candidate_leader", Many, One},
};

void LogLine(int i_level, const QString& i_text)
{
    Log(DNetManager::kLogArea, i_level, i_text);
}

// Serves levels and child depths alike. In level messages -1 means that there is no level; the
// upper bound keeps later additions of one from overflowing.
bool IsSaneLevel(qint64 i_level)
{
    return i_level >= -1 && i_level <= DNetManager::kMaxTreeLevel;
}

// Whether the store value names this socket.
bool Names(ItemPtr i_item, QTcpSocket* ip_socket)
{
    // Compares addresses without following them, so a stale one does no harm here.
    return i_item.IsNotNull() && i_item.GetValue() == Value(ip_socket);
}

}

DNetManager::DNetManager()
{
    dnetManager = this;
    // The server and the messenger are looked at once, here: a manager built before them would get
    // none of their signals.
    if (gp_server) {
        connect(gp_server, &Server::DNetParentMinSpeed, this, &DNetManager::OnDNetParentMinSpeed);
        connect(gp_server, &Server::DNetParentSpeedConnectionRatio, this,
                &DNetManager::OnDNetParentSpeedConnectionRatio);
        connect(gp_server, &Server::DNetPossibleParents, this, &DNetManager::OnDNetPossibleParents);
        connect(gp_server, &Server::DNetMessage, this, &DNetManager::OnDNetMessage);
        connect(gp_server, &Server::DNetDeliveryReport, this, &DNetManager::OnDNetDeliveryReport);
        connect(gp_server, &Server::DNetReset, this, &DNetManager::OnDNetReset);
        connect(gp_server, &Server::Connected, this, &DNetManager::OnConnected);
    }
    if (peerMessenger) {
        connect(peerMessenger, &PeerMessenger::DNetConnectionAccepted, this, &DNetManager::OnDNetConnectionAccepted);
        connect(peerMessenger, &PeerMessenger::DNetConnectionRequested, this, &DNetManager::OnDNetConnectionRequested);
    }
    CreateData();

    // Watches the value connected to the upload speed setting, because the decision whether we can
    // be a parent is worked out anew from OnReceivedOwnUploadSpeed.
    PathNode* lp_uploadSpeed = new PathNode(Settings::KeyItem(SettingKey::UploadSpeed));
    new PathNode(lp_uploadSpeed, Settings::ValueType, ConnectedExclusiveTrigger);
    d.AddPathEventHandler(lp_uploadSpeed,
                          new EventHandler<DNetManager, ItemPtr>(this, &DNetManager::OnReceivedOwnUploadSpeed));

    if (timerManager)
        connect(timerManager->everyHalfMinute(), &QTimer::timeout, this, &DNetManager::EveryHalfMinute);
}

DNetManager::~DNetManager()
{
    // Nobody else knows these sockets: they go with the manager, without their closing steps.
    for (QTcpSocket* lp_socket : m_sockets) {
        // Must precede abort(), which can emit disconnected() at once: the closing handlers would
        // then erase from m_sockets while this loop walks it.
        lp_socket->disconnect(this);
        lp_socket->abort();
        delete lp_socket;
    }
    m_sockets.clear();
    // A newer manager may have taken the global over; its pointer stays.
    if (dnetManager == this)
        dnetManager = nullptr;
}

void DNetManager::CreateData()
{
    // A manager made again (tests) finds its schema in place.
    if (d.HasType(kKeyType))
        return;
    DeclareTypes(d, kDNetTypes);
    DeclareRelations(d, kDNetRelations);
}

// ---------------------------------------------------------------------------
// State keys

ItemPtr DNetManager::KeyItem(const char* ip_key)
{
    return d[kKeyType]->GetItem(Value(ip_key));
}

// A key has at most one value by its relation, so a changed level or leader is set over the old
// one without ClearKey first.
void DNetManager::SetKey(const char* ip_key, const Value& i_value)
{
    KeyItem(ip_key).Connect(d[kValueType]->GetItem(i_value));
}

void DNetManager::ClearKey(const char* ip_key)
{
    KeyItem(ip_key).Disconnect(kValueType);
}

bool DNetManager::HasKey(const char* ip_key)
{
    return KeyItem(ip_key).IsConnected(kValueType);
}

QString DNetManager::KeyText(const char* ip_key)
{
    return KeyItem(ip_key)[kValueType].AsString();
}

bool DNetManager::HasParent()
{
    return HasKey(kParentUserKey);
}

// ---------------------------------------------------------------------------
// Sockets

QTcpSocket* DNetManager::OwnSocket(ItemPtr i_item) const
{
    if (i_item.IsNull())
        return nullptr;
    QTcpSocket* const lp_socket = i_item.AsPtr<QTcpSocket>();
    // An address of a socket already given up may have been reused by anything.
    return m_sockets.count(lp_socket) != 0 ? lp_socket : nullptr;
}

void DNetManager::TakeSocket(QTcpSocket* ip_socket)
{
    // ReadFrames waits until a whole frame is buffered, so the read limit has to hold
    // kMaxFrameLength plus the four length bytes; with less, a long frame would never become
    // complete.
    m_sockets.insert(ip_socket);
    // One whole frame waits in the socket at most; the rest stays with the system.
    ip_socket->setReadBufferSize(kSocketReadBufferSize);
}

// Ownership ends at once, the object itself only when the event loop gets to it. Callers may be
// inside one of the socket's own signals, where a direct delete would pull it from under them; the
// missing entry in m_sockets tells them to stop.
void DNetManager::DeleteSocketLater(QTcpSocket* ip_socket)
{
    m_sockets.erase(ip_socket);
    ip_socket->deleteLater();
}

// Ends a connection without running ChildClosed or ParentOrCandidateClosed: the handlers are cut
// off before close() can emit disconnected(). Any store item naming the socket is therefore the
// caller's to remove.
void DNetManager::DropConnection(QTcpSocket* ip_socket)
{
    ip_socket->disconnect(this);
    ip_socket->close();
    DeleteSocketLater(ip_socket);
}

void DNetManager::CloseSocket(QTcpSocket* ip_socket, bool i_child)
{
    // Taken before close(), which changes the state that the choice below depends on.
    const QAbstractSocket::SocketState l_state = ip_socket->state();
    ip_socket->close();
    // A connected socket reports its end through disconnected(); any other never will.
    if (l_state == QAbstractSocket::ConnectedState || l_state == QAbstractSocket::ClosingState)
        return;
    // Something set off by close() may have run the closing steps already; they must not run a
    // second time.
    if (m_sockets.count(ip_socket) == 0)
        return;
    if (i_child)
        ChildClosed(ip_socket);
    else
        ParentOrCandidateClosed(ip_socket);
}

void DNetManager::ReadLater(QTcpSocket* ip_socket, bool i_fromChild)
{
    // The call runs in a later turn of the event loop, by which time the socket may be deleted or
    // given up. The pointer turns null in the first case, and the count in m_sockets covers the
    // second.
    const QPointer<QTcpSocket> l_socket(ip_socket);
    QMetaObject::invokeMethod(
        this,
        [this, l_socket, i_fromChild]() {
            if (l_socket && m_sockets.count(l_socket.data()) != 0 && l_socket->bytesAvailable() > 0)
                ReadFrames(l_socket.data(), i_fromChild);
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Possible parents and candidates

void DNetManager::OnDNetPossibleParents(std::list<std::pair<QString, TCPAddress>>& i_parentList)
{
    if (HasParent()) {
        LogLine(1, QStringLiteral("Received possible parents list, but already have a parent. Not processing."));
        return;
    }
    LogLine(1, QStringLiteral("Received possible parents list, %1 entries").arg(i_parentList.size()));
    const ItemPtr l_attempted = d["attempted_dnet_connection"]->GetGlobalNullItem();
    for (const auto& l_entry : i_parentList) {
        const QString& l_name = l_entry.first;
        const ItemPtr l_user = d["user"]->GetItem(Value(l_name));
        if (l_user.IsConnected(l_attempted)) {
            LogLine(2, QStringLiteral("Already attempted parent connection to %1, skipping").arg(l_name));
            continue;
        }
        LogLine(2, QStringLiteral("Attempting parent connection to %1").arg(l_name));
        // The list names the plain port only: an obfuscated one learnt earlier may be stale, and it
        // would be dialled first. It goes before the address, whose arrival may start a connection.
        l_user.Connect(d["user_obfuscated_port"]->GetItem(Value(0)));
        l_user.Connect(d["user_address"]->GetItem(Value(l_entry.second.first)));
        l_user.Connect(d["user_port"]->GetItem(Value(l_entry.second.second)));
        // With the flag set, the same name further down this list or in a later list is passed
        // over.
        l_user.Connect(l_attempted);
        if (peerMessenger)
            peerMessenger->RequestDNetConnection(l_name);
    }
}

void DNetManager::OnDNetConnectionAccepted(QString i_user, QTcpSocket* ip_socket)
{
    if (!ip_socket)
        return;
    LogLine(1, QStringLiteral("Parent connection to user %1 accepted").arg(ClaimedNameCheck::LoggedName(i_user)));
    if (HasParent()) {
        LogLine(2, QStringLiteral("Rejecting, already have parent"));
        // The socket has not been entered in m_sockets and has no handlers of ours, so deleting it
        // is enough.
        ip_socket->deleteLater();
        return;
    }
    LogLine(2, QStringLiteral("Adding as possible parent candidate"));
    TakeSocket(ip_socket);
    const ItemPtr l_candidate = d["dnet_parent_candidate"]->GetItem(Value(ip_socket));
    l_candidate.Connect(d["user"]->GetItem(Value(i_user)));
    connect(ip_socket, &QTcpSocket::readyRead, this, &DNetManager::OnSocketReadyToRead);
    connect(ip_socket, &QAbstractSocket::errorOccurred, this, &DNetManager::OnSocketError);
    connect(ip_socket, &QTcpSocket::disconnected, this, &DNetManager::OnSocketClosed);
    // Bytes may have arrived before readyRead was connected, and that signal is not repeated for
    // data already waiting. The queued call picks them up once this setup is finished.
    ReadLater(ip_socket, false);
}

// Turns a candidate into the parent. What the candidate said about level and leader is read from
// its item and copied into the keys before the items are removed below. The recorded level is
// already ours, not the sender's: a candidate that sent 2 was recorded with 3, and 3 is what goes
// to the server and the children.
void DNetManager::AdoptCandidate(QTcpSocket* ip_socket, ItemPtr i_candidate)
{
    const QString l_name = i_candidate["user"].AsString();
    // From here on HasParent() is true, so connections accepted later are turned away instead of
    // becoming candidates.
    SetKey(kParentUserKey, Value(l_name));
    SetKey(kParentSocketKey, Value(ip_socket));
    LogLine(1,
            QStringLiteral("Received first search request from parent candidate %1, adopting as parent.").arg(l_name));

    const ItemPtr l_level = i_candidate["dnet_candidate_level"];
    if (l_level.IsNotNull()) {
        const qint32 l_levelNumber = l_level.AsInt();
        LogLine(2, QStringLiteral("Level recorded as %1.").arg(l_levelNumber));
        SetKey(kLevelKey, Value(l_levelNumber));
        if (gp_server)
            gp_server->SendDNetLevel(l_levelNumber);
        MemStream l_message = LevelMessage(l_levelNumber);
        SendMessageToChildren(l_message);
    }

    const QString l_leader = i_candidate["dnet_candidate_leader"].AsString();
    LogLine(2, QStringLiteral("Group leader recorded as %1.").arg(l_leader));
    SetKey(kGroupLeaderKey, Value(l_leader));
    if (gp_server)
        gp_server->SendDNetGroupLeader(l_leader);
    MemStream l_leaderMessage = GroupLeaderMessage(l_leader);
    SendMessageToChildren(l_leaderMessage);

    // The items are the way to the other candidates' sockets, so these are collected before the
    // items go. Dropping them afterwards keeps the store's set from changing during the loop.
    std::vector<QTcpSocket*> l_others;
    for (const ItemPtr l_other : d["dnet_parent_candidate"]->GetItems()) {
        QTcpSocket* const lp_other = OwnSocket(l_other);
        if (lp_other && lp_other != ip_socket)
            l_others.push_back(lp_other);
    }
    // The adopted candidate's item goes too: from now on the parent is recognised by
    // kParentSocketKey alone.
    d["dnet_parent_candidate"]->GetItems().Remove();
    for (QTcpSocket* lp_other : l_others)
        DropConnection(lp_other);

    if (gp_server)
        gp_server->SendDNetHasParent(true);
}

void DNetManager::OnSocketError(QAbstractSocket::SocketError)
{
    // sender() gives the socket only while one of its signals is being handled. The steps
    // themselves are in ParentOrCandidateClosed, so that CloseSocket can run them without a
    // signal.
    if (QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender()))
        ParentOrCandidateClosed(lp_socket);
}

void DNetManager::OnSocketClosed()
{
    if (QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender()))
        ParentOrCandidateClosed(lp_socket);
}

void DNetManager::ParentOrCandidateClosed(QTcpSocket* ip_socket)
{
    // An error is followed by disconnected(): the steps run once.
    ip_socket->disconnect(this);
    // The stored address decides which role has ended. For the parent, the four keys are cleared
    // before the server is told, with -1 standing for no level; for a candidate nothing was
    // announced, so removing its item is enough.
    if (Names(KeyItem(kParentSocketKey)[kValueType], ip_socket)) {
        LogLine(1, QStringLiteral("Parent socket closed"));
        ClearKey(kParentUserKey);
        ClearKey(kParentSocketKey);
        ClearKey(kGroupLeaderKey);
        ClearKey(kLevelKey);
        if (gp_server) {
            gp_server->SendDNetHasParent(false);
            gp_server->SendDNetGroupLeader(QString());
            gp_server->SendDNetLevel(-1);
        }
    } else {
        const ItemPtr l_candidate = d["dnet_parent_candidate"]->HasItem(Value(ip_socket));
        if (l_candidate.IsNotNull()) {
            LogLine(1, QStringLiteral("Parent candidate socket closed"));
            l_candidate.Remove();
        }
    }
    DeleteSocketLater(ip_socket);
}

void DNetManager::EveryHalfMinute()
{
    QTcpSocket* const lp_parent = OwnSocket(KeyItem(kParentSocketKey)[kValueType]);
    if (!lp_parent)
        return;
    // Search requests move this time; level and leader messages do not, so a parent that sends
    // just those counts as silent. Adoption follows a search request, which gives a new parent a
    // fresh time. As the check hangs on a half-minute timer, silence may last up to some thirty
    // seconds beyond kParentSilenceSeconds.
    if (m_lastParentMessageTime.isValid() && m_lastParentMessageTime.secsTo(Clock::Now()) <= kParentSilenceSeconds)
        return;
    LogLine(1, QStringLiteral("More than a minute elapsed without hearing from parent, closing connection."));
    CloseSocket(lp_parent, false);
}

// ---------------------------------------------------------------------------
// Children

void DNetManager::OnDNetConnectionRequested(QString i_user, QTcpSocket* ip_socket)
{
    if (!ip_socket)
        return;
    LogLine(1, QStringLiteral("Child connection accepted from %1").arg(ClaimedNameCheck::LoggedName(i_user)));
    // A child's name is nobody's claim: it makes a record only while the child is admitted.
    ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    const ItemPtr l_oldChild = l_user["dnet_child"];
    if (l_oldChild.IsNotNull()) {
        LogLine(2, QStringLiteral("Child connection already found, closing old connection."));
        QTcpSocket* const lp_old = OwnSocket(l_oldChild);
        // Removed before the capacity check, so a child that reconnects does not compete with its
        // own old connection: with a capacity of 5 and 5 children, the count falls to 4 and the
        // new socket is admitted.
        l_oldChild.Remove();
        if (lp_old)
            DropConnection(lp_old);
    }

    TakeSocket(ip_socket);
    const int l_capacity = ChildCapacity();
    if (static_cast<int>(d["dnet_child"]->ItemCount()) >= l_capacity) {
        LogLine(1, QStringLiteral("Refusing child connection from %1, capacity of %2 children reached")
                       .arg(ClaimedNameCheck::LoggedName(i_user))
                       .arg(l_capacity));
        DropConnection(ip_socket);
        // The replaced child is gone all the same.
        if (l_oldChild.IsNotNull()) {
            ForgetChildRecord(l_user);
            DetermineChildDepth();
            DetermineCanParent();
        }
        return;
    }

    if (l_user.IsNull()) {
        l_user = d["user"]->GetItem(Value(i_user));
        // Marks a user record as made here, which ForgetChildRecord needs to tell it from users
        // known otherwise. A returning child whose record was made earlier is found above, and its
        // name is still in the set.
        m_recordsOfChildren.insert(i_user);
    }
    d["dnet_child"]->GetItem(Value(ip_socket)).Connect(l_user);
    connect(ip_socket, &QTcpSocket::readyRead, this, &DNetManager::OnChildSocketReadyToRead);
    connect(ip_socket, &QAbstractSocket::errorOccurred, this, &DNetManager::OnChildSocketError);
    connect(ip_socket, &QTcpSocket::disconnected, this, &DNetManager::OnChildSocketClosed);

    // SendMessageToChildren tells of changes, so a new child would otherwise not learn the present
    // values until the next one. With a key unset nothing is sent for it.
    if (HasKey(kLevelKey))
        WriteFrame(ip_socket, LevelMessage(KeyItem(kLevelKey)[kValueType].AsInt()));
    if (HasKey(kGroupLeaderKey))
        WriteFrame(ip_socket, GroupLeaderMessage(KeyText(kGroupLeaderKey)));

    // The number of children and their depths count at once, not at the next occasion.
    DetermineChildDepth();
    DetermineCanParent();
    // Left until the child has its item and handlers: HandleChildMessage drops a socket that has
    // no child item.
    ReadLater(ip_socket, true);
}

void DNetManager::OnChildSocketError(QAbstractSocket::SocketError)
{
    if (QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender()))
        ChildClosed(lp_socket);
}

void DNetManager::OnChildSocketClosed()
{
    if (QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender()))
        ChildClosed(lp_socket);
}

void DNetManager::ChildClosed(QTcpSocket* ip_socket)
{
    LogLine(1, QStringLiteral("Child socket closed"));
    ip_socket->disconnect(this);
    // Deletion is deferred, and the lookup below uses the address merely as a value.
    DeleteSocketLater(ip_socket);
    const ItemPtr l_child = d["dnet_child"]->HasItem(Value(ip_socket));
    if (l_child.IsNull()) {
        LogLine(2, QStringLiteral("Child socket item not found, aborting"));
        return;
    }
    // Fetched while the child item still exists, since the link to the user goes with it.
    const ItemPtr l_user = l_child["user"];
    l_child.Remove();
    ForgetChildRecord(l_user);
    // Both follow the removal, so that the closed child no longer counts towards the depth or the
    // number of children.
    DetermineChildDepth();
    DetermineCanParent();
}

// The child item has to be removed before this call. Were it still connected, the user would not
// count as disconnected from everything, yet the name would already be out of the set, and the
// record would stay with nobody to remove it.
void DNetManager::ForgetChildRecord(const ItemPtr& i_user)
{
    const auto l_made = m_recordsOfChildren.find(i_user.AsString());
    if (l_made == m_recordsOfChildren.end())
        return;
    m_recordsOfChildren.erase(l_made);
    // Made for the child alone: it goes with him, unless something else has come to need it since.
    if (i_user.IsNotNull() && i_user.IsDisconnectedFromAll())
        i_user.Remove();
}

// ---------------------------------------------------------------------------
// Server notices

void DNetManager::OnConnected()
{
    // Parent and children are connections of their own and can outlast the one to the server, so a
    // new session is told the present state instead of waiting for the next change.
    if (gp_server)
        gp_server->SendDNetHasParent(HasParent());
    m_parentStatus.ForgetStatus();
    if (HasKey(kGroupLeaderKey) && gp_server)
        gp_server->SendDNetGroupLeader(KeyText(kGroupLeaderKey));
    if (HasKey(kLevelKey) && gp_server)
        gp_server->SendDNetLevel(KeyItem(kLevelKey)[kValueType].AsInt());
    DetermineCanParent();
}

void DNetManager::OnDNetReset()
{
    LogLine(1, QStringLiteral("Received DNet reset request"));
}

void DNetManager::OnDNetDeliveryReport(int i_req)
{
    LogLine(1, QStringLiteral("Received DNet delivery report request, req %1").arg(i_req));
}

// ---------------------------------------------------------------------------
// Frames and messages

void DNetManager::OnSocketReadyToRead()
{
    if (QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender()))
        ReadFrames(lp_socket, false);
}

void DNetManager::OnChildSocketReadyToRead()
{
    if (QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender()))
        ReadFrames(lp_socket, true);
}

// A frame is a little-endian length of four bytes, which does not count itself, and then the
// message. With a length of 5, 7 available bytes are incomplete (3 of 5) and 9 are whole. A length
// of 0 is whole at once. The length is signed, so FF FF FF FF reads as -1 and is refused; refusal
// comes before the body has arrived or any room is made for it.
DNetManager::FrameStatus DNetManager::InspectFrame(const char* ip_bytes, qint64 i_available, qint32& o_length)
{
    o_length = 0;
    if (i_available < 4)
        return FrameStatus::Incomplete;
    o_length = qFromLittleEndian<qint32>(ip_bytes);
    if (o_length < 0 || o_length > kMaxFrameLength)
        return FrameStatus::Refused;
    return i_available - 4 < o_length ? FrameStatus::Incomplete : FrameStatus::Whole;
}

void DNetManager::ReadFrames(QTcpSocket* ip_socket, bool i_fromChild)
{
    // Ownership is asked again on each round because handling a frame may have closed or dropped
    // the socket.
    for (int l_handled = 0; OwnsSocket(ip_socket) && ip_socket->bytesAvailable() >= 4; ++l_handled) {
        // Gives other connections their turn when one has much waiting. The rest is taken up by a
        // queued call, since readyRead need not come again for bytes already buffered.
        if (l_handled >= kMaxMessagesPerTurn) {
            ReadLater(ip_socket, i_fromChild);
            return;
        }
        char l_lengthBytes[4];
        // Peeking leaves the length in the socket. If the body is not complete, the next call
        // starts at the same frame boundary; taking the four bytes now would make it read the body
        // as a length.
        if (ip_socket->peek(l_lengthBytes, 4) != 4)
            return;
        qint32 l_length = 0;
        const FrameStatus l_status = InspectFrame(l_lengthBytes, ip_socket->bytesAvailable(), l_length);
        if (l_status == FrameStatus::Refused) {
            LogLine(1, QStringLiteral("Frame length %1 refused, closing %2 connection")
                           .arg(l_length)
                           .arg(i_fromChild ? QStringLiteral("child") : QStringLiteral("parent/candidate")));
            CloseSocket(ip_socket, i_fromChild);
            return;
        }
        if (l_status == FrameStatus::Incomplete)
            return;
        ip_socket->read(l_lengthBytes, 4);
        // One buffer serves all connections and is overwritten by the next frame, so a handler
        // must not keep a reference to the message.
        m_readBuffer.Reset();
        m_readBuffer.EnsureBufferCapacity(l_length);
        if (l_length > 0) {
            if (ip_socket->read(m_readBuffer.GetWriteBuffer(), l_length) != l_length)
                return;
            m_readBuffer.AdvanceWriteIndex(l_length);
        }
        if (i_fromChild)
            HandleChildMessage(ip_socket, m_readBuffer);
        else
            HandleMessage(ip_socket, m_readBuffer);
    }
}

// Handles what comes from above in the tree. A null socket stands for the server, which explains
// the checks before closing: a malformed server message is simply abandoned, while the same
// message from a parent or candidate ends its connection.
void DNetManager::HandleMessage(QTcpSocket* ip_socket, MemStream& i_message)
{
    quint8 l_code = 0;
    if (!i_message.Read(l_code)) {
        LogLine(1, QStringLiteral("Error reading message code, closing parent/candidate connection"));
        if (ip_socket)
            CloseSocket(ip_socket, false);
        return;
    }

    Role l_role = Role::Server;
    ItemPtr l_candidate;
    if (ip_socket) {
        // Once there is a parent, a message from another socket on this path ends that connection.
        // Without one, the sender must have a candidate item.
        if (HasParent()) {
            if (!Names(KeyItem(kParentSocketKey)[kValueType], ip_socket)) {
                DropConnection(ip_socket);
                return;
            }
            l_role = Role::Parent;
        } else {
            l_candidate = d["dnet_parent_candidate"]->HasItem(Value(ip_socket));
            if (l_candidate.IsNull()) {
                DropConnection(ip_socket);
                return;
            }
            l_role = Role::Candidate;
        }
    }

    switch (l_code) {
    case kLevel: {
        qint32 l_received = 0;
        if (!i_message.Read(l_received)) {
            if (ip_socket)
                CloseSocket(ip_socket, false);
            return;
        }
        // The level goes up by one below the sender; a level no tree reaches would overflow.
        if (!IsSaneLevel(l_received) || l_received == kMaxTreeLevel) {
            LogLine(1, QStringLiteral("Level %1 out of range, ignored").arg(l_received));
            return;
        }
        // We sit one below the sender: a parent at 0 puts us at 1, while -1 stays -1 because no
        // level has no level below it. This is why kMaxTreeLevel itself is turned away above.
        const qint32 l_level = l_received == -1 ? -1 : l_received + 1;
        const qint32 l_current = HasKey(kLevelKey) ? KeyItem(kLevelKey)[kValueType].AsInt() : -1;
        if (l_role == Role::Candidate) {
            // A candidate's word is just noted on its item until adoption. A later -1 leaves the
            // noted level as it was.
            if (l_level != -1)
                l_candidate.Connect(d["dnet_candidate_level"]->GetItem(Value(l_level)));
        } else if (l_role == Role::Parent && l_level != l_current) {
            LogLine(1, QStringLiteral("Received level from parent, updating to %1").arg(l_level));
            if (l_level == -1)
                ClearKey(kLevelKey);
            else
                SetKey(kLevelKey, Value(l_level));
            if (gp_server)
                gp_server->SendDNetLevel(l_level);
            MemStream l_forward = LevelMessage(l_level);
            SendMessageToChildren(l_forward);
        }
        return;
    }
    case kGroupLeader: {
        QString l_leader;
        if (!i_message.Read(l_leader)) {
            if (ip_socket)
                CloseSocket(ip_socket, false);
            return;
        }
        if (l_role == Role::Candidate) {
            l_candidate.Connect(d["dnet_candidate_leader"]->GetItem(Value(l_leader)));
        } else if (l_role == Role::Parent && l_leader != KeyText(kGroupLeaderKey)) {
            LogLine(1, QStringLiteral("Received group leader from parent, updating to %1").arg(l_leader));
            SetKey(kGroupLeaderKey, Value(l_leader));
            if (gp_server)
                gp_server->SendDNetGroupLeader(l_leader);
            // The leader is the same throughout the branch, so the message goes on as received,
            // unlike a level.
            SendMessageToChildren(i_message);
        }
        return;
    }
    case kEmbeddedMessage: {
        quint32 l_innerCode = 0;
        if (!i_message.Read(l_innerCode)) {
            if (ip_socket)
                CloseSocket(ip_socket, false);
            return;
        }
        if (l_innerCode != kSearchRequest) {
            // A mere candidate has no say over what reaches the children.
            if (l_role != Role::Candidate)
                SendMessageToChildren(i_message);
            return;
        }
        QString l_user;
        quint32 l_token = 0;
        QString l_searchText;
        if (!i_message.Read(l_user) || !i_message.Read(l_token) || !i_message.Read(l_searchText)) {
            if (ip_socket)
                CloseSocket(ip_socket, false);
            return;
        }
        // Slots connected to this signal may run before emit returns and may end the connection,
        // so the socket is tracked by a pointer that turns null on deletion.
        const QPointer<QTcpSocket> l_socket(ip_socket);
        emit DNetSearchRequest(l_user, l_token, l_searchText);
        m_lastParentMessageTime = Clock::Now();
        if (l_role == Role::Candidate) {
            // The answer may have ended the candidate meanwhile.
            if (!l_socket || m_sockets.count(ip_socket) == 0 || HasParent())
                return;
            // Looked up anew, as the item found before the signal may have been removed since.
            const ItemPtr l_stillCandidate = d["dnet_parent_candidate"]->HasItem(Value(ip_socket));
            if (l_stillCandidate.IsNull())
                return;
            // Comes before the forwarding below, so that the children hear the new level and
            // leader ahead of the first search from this parent.
            AdoptCandidate(ip_socket, l_stillCandidate);
        }
        SendMessageToChildren(i_message);
        return;
    }
    default: return;
    }
}

void DNetManager::OnDNetMessage(MemStream& i_message)
{
    // The server's frame opens with its own code: the distributed message is what follows, and
    // only that is forwarded.
    MemStream l_message;
    // What is left to read starts after the server's code. Copying it makes the distributed
    // message start at the beginning of its own buffer, which is where WriteFrame starts too. If
    // nothing is left, HandleMessage gets an empty message, fails to read a code and returns.
    const qint64 l_length = i_message.GetPendingReadLength();
    if (l_length > 0)
        l_message.WriteBuffer(i_message.GetReadBuffer(), static_cast<size_t>(l_length));
    HandleMessage(nullptr, l_message);
}

void DNetManager::HandleChildMessage(QTcpSocket* ip_socket, MemStream& i_message)
{
    quint8 l_code = 0;
    if (!i_message.Read(l_code)) {
        LogLine(1, QStringLiteral("Error reading message code, closing child connection"));
        CloseSocket(ip_socket, true);
        return;
    }
    const ItemPtr l_child = d["dnet_child"]->HasItem(Value(ip_socket));
    if (l_child.IsNull()) {
        DropConnection(ip_socket);
        return;
    }
    LogLine(1, QStringLiteral("Received message from child, code %1").arg(l_code));
    if (l_code != kChildDepth)
        return;
    qint32 l_depth = 0;
    if (!i_message.Read(l_depth)) {
        CloseSocket(ip_socket, true);
        return;
    }
    const QString l_userName = ClaimedNameCheck::LoggedName(l_child["user"].AsString());
    if (!IsSaneLevel(l_depth)) {
        LogLine(1, QStringLiteral("Child depth %1 from %2 out of range, ignored").arg(l_depth).arg(l_userName));
        return;
    }
    LogLine(1, QStringLiteral("Received child depth %1 from %2").arg(l_depth).arg(l_userName));
    // The depth hangs on the child's item and disappears with it, so a closed child needs no
    // separate clean-up here.
    l_child.Connect(d["dnet_child_depth"]->GetItem(Value(l_depth)));
    DetermineChildDepth();
}

MemStream DNetManager::LevelMessage(qint32 i_level)
{
    MemStream l_message;
    l_message.Write(kLevel);
    l_message.Write(i_level);
    return l_message;
}

MemStream DNetManager::GroupLeaderMessage(const QString& i_leader)
{
    MemStream l_message;
    l_message.Write(kGroupLeader);
    l_message.Write(i_leader);
    return l_message;
}

// Takes the bytes from the start of the buffer to the write index, whatever has been read from it.
// A message already parsed by HandleMessage is therefore forwarded whole, its code included. The
// length written in front leaves out its own four bytes, as InspectFrame expects.
void DNetManager::WriteFrame(QTcpSocket* ip_socket, const MemStream& i_message)
{
    const qint64 l_length = i_message.GetWriteIndex();
    char l_lengthBytes[4];
    qToLittleEndian<qint32>(static_cast<qint32>(l_length), l_lengthBytes);
    ip_socket->write(l_lengthBytes, 4);
    ip_socket->write(i_message.GetBuffer(), l_length);
}

void DNetManager::SendMessageToChildren(MemStream& i_message)
{
    // The sockets are collected first because closing a child removes its item, which would alter
    // the set being walked.
    std::vector<QPointer<QTcpSocket>> l_children;
    for (const ItemPtr l_child : d["dnet_child"]->GetItems()) {
        if (QTcpSocket* const lp_socket = OwnSocket(l_child))
            l_children.emplace_back(lp_socket);
    }
    for (const QPointer<QTcpSocket>& l_socket : l_children) {
        // A write may end a child, and with it another's item.
        if (!l_socket || m_sockets.count(l_socket.data()) == 0)
            continue;
        WriteFrame(l_socket.data(), i_message);
        // A child that does not read would make us hold every search for it.
        if (l_socket && m_sockets.count(l_socket.data()) != 0 && l_socket->bytesToWrite() > kMaxChildBacklog) {
            LogLine(1, QStringLiteral("Child does not keep up, closing child connection"));
            CloseSocket(l_socket.data(), true);
        }
    }
}

// ---------------------------------------------------------------------------
// Can-parent status and child depth

void DNetManager::OnDNetParentMinSpeed(int i_speed)
{
    m_parentStatus.SetParentMinSpeed(i_speed);
}

void DNetManager::OnDNetParentSpeedConnectionRatio(int i_ratio)
{
    m_parentStatus.SetParentSpeedConnectionRatio(i_ratio);
}

void DNetManager::OnReceivedOwnUploadSpeed(ItemPtr)
{
    m_parentStatus.DetermineCanParent();
}

// Our depth is one more than the deepest child's, or 0 without reports. Children that reported 0
// and 2 give max(1, 3) = 3; one that has reported nothing is passed over, and a reported -1 adds
// 0. The value is compared with the stored one, so that repeated reports from children are not
// passed on.
void DNetManager::DetermineChildDepth()
{
    const qint32 l_current = HasKey(kChildDepthKey) ? KeyItem(kChildDepthKey)[kValueType].AsInt() : 0;
    qint32 l_depth = 0;
    for (const ItemPtr l_child : d["dnet_child"]->GetItems()) {
        const ItemPtr l_childDepth = l_child["dnet_child_depth"];
        // Only depths within range are ever stored, so the sum cannot overflow.
        if (l_childDepth.IsNotNull())
            l_depth = std::max(l_depth, l_childDepth.AsInt() + 1);
    }
    if (l_depth == l_current)
        return;
    LogLine(1, QStringLiteral("New child depth is %1").arg(l_depth));
    // A missing key stands for 0, which is how the comparison above reads it.
    if (l_depth != 0)
        SetKey(kChildDepthKey, Value(l_depth));
    else
        ClearKey(kChildDepthKey);
    m_parentStatus.ReportChildDepth();
}
