#include "peers/connections/PeerConnections.h"

#include "peers/connections/PeerItems.h"
#include "peers/admission/UnsentByteShares.h"

#include "store/base/Clock.h"
#include "store/streams/FrameObfuscation.h"
#include "store/Log.h"
#include "store/Store.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <limits>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#endif

namespace {

using namespace PeerItems;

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

quint32 DrawKey()
{
    const quint32 l_r1 = static_cast<quint32>(std::rand()) % 256;
    const quint32 l_r2 = static_cast<quint32>(std::rand()) % 256;
    const quint32 l_r3 = static_cast<quint32>(std::rand()) % 256;
    const quint32 l_r4 = static_cast<quint32>(std::rand()) % 256;
    return l_r1 << 24 | l_r2 << 16 | l_r3 << 8 | l_r4;
}

}

PeerConnections::PeerConnections(PeerConnectionHandler& io_handler)
    : m_handler(io_handler)
{}

PeerConnections::~PeerConnections()
{
    Shutdown();
}

void PeerConnections::Shutdown()
{
    m_connections.clear();
    // Nothing is left to resume or resize: a socket's address may come again as another's.
    m_heldForRoom.clear();
    m_readBuffers.Clear();
    m_waitedOnReadBuffers.Clear();
    m_unsent.Clear();
    while (m_budget.TakeNext() != nullptr) {
    }
    m_unfinishedBytesByUser.clear();
    m_unfinishedBytes = 0;
    const std::set<QTcpSocket*> l_ownSockets = std::move(m_ownSockets);
    m_ownSockets.clear();
    for (QTcpSocket* lp_socket : l_ownSockets) {
        Unwatch(lp_socket);
        delete lp_socket;
    }
}

// ---------------------------------------------------------------------------
// The table

PeerConnections::Connection& PeerConnections::Entry(QTcpSocket* ip_socket)
{
    const auto l_found = m_connections.find(ip_socket);
    if (l_found != m_connections.end())
        return l_found->second;
    Connection& l_connection = m_connections[ip_socket];
    l_connection.m_openedAt = Clock::Now();
    l_connection.m_lastActivity = ++m_activitySerial;
    const ItemPtr l_uninitialized = SocketItem("uninitialized_socket", ip_socket);
    const ItemPtr l_peer = SocketItem("peer_socket", ip_socket);
    l_connection.m_splitter.SetObfuscated(l_uninitialized.IsConnected("is_obfuscated") ||
                                          l_peer.IsConnected("is_obfuscated"));
    // Until a stranger has said who it is, its frame is a handshake and small.
    l_connection.m_splitter.SetLengthLimits(0, l_uninitialized.IsNotNull() ? kMaxHandshakeLength
                                                                           : FrameSplitter::kMaxFrameLength);
    if (l_peer.IsNotNull())
        l_connection.m_user = l_peer["user"].AsString();
    UpdateAdmission(ip_socket);
    return l_connection;
}

PeerConnections::Connection* PeerConnections::FindEntry(QTcpSocket* ip_socket)
{
    const auto l_found = m_connections.find(ip_socket);
    return l_found == m_connections.end() ? nullptr : &l_found->second;
}

const PeerConnections::Connection* PeerConnections::Find(QTcpSocket* ip_socket) const
{
    const auto l_found = m_connections.find(ip_socket);
    return l_found == m_connections.end() ? nullptr : &l_found->second;
}

void PeerConnections::Forget(QTcpSocket* ip_socket)
{
    const auto l_found = m_connections.find(ip_socket);
    if (l_found == m_connections.end())
        return;
    CountUnfinished(l_found->second, 0);
    if (l_found->second.m_heldForRoom)
        m_heldForRoom.erase(l_found->second.m_heldSerial);
    m_handler.OnConnectionForgotten(ip_socket);
    m_connections.erase(ip_socket);
    m_admission.Remove(ip_socket);
    m_budget.Forget(ip_socket);
    m_unsent.Remove(UnsentByteShares::Holder(ip_socket));
    for (ReadBufferShares* const lp_shares : {&m_readBuffers, &m_waitedOnReadBuffers}) {
        if (lp_shares->Contains(ReadBufferShares::Holder(ip_socket))) {
            lp_shares->Remove(ReadBufferShares::Holder(ip_socket));
            ScheduleReadBufferSizes();
        }
    }
    if (m_claimReads.Contains(ClaimReadShares::Holder(ip_socket))) {
        m_claimReads.Remove(ClaimReadShares::Holder(ip_socket));
        ScheduleResumeHeldReading();
    }
}

int PeerConnections::UnidentifiedCount() const
{
    return static_cast<int>(std::count_if(m_connections.begin(), m_connections.end(),
                                          [](const auto& i_entry) { return IsUnidentified(i_entry.second); }));
}

qint64 PeerConnections::ReceiveBufferBytes() const
{
    qint64 l_bytes = 0;
    for (const auto& l_entry : m_connections)
        l_bytes += l_entry.second.m_splitter.Frame().GetBufferSize();
    return l_bytes;
}

qint64 PeerConnections::SocketBufferBound() const
{
    qint64 l_bytes = 0;
    for (const auto& l_entry : m_connections) {
        const qint64 l_bound = l_entry.first->readBufferSize();
        l_bytes += l_bound > 0 ? l_bound : qint64(FrameSplitter::kMaxFrameLength);
    }
    return l_bytes;
}

void PeerConnections::TakeAccepted(QTcpSocket* ip_socket)
{
    Connection& l_connection = Entry(ip_socket);
    l_connection.m_accepted = true;
    l_connection.m_address = ip_socket->peerAddress().toIPv4Address();
    l_connection.m_handshakeAwaited = true;
    UpdateAdmission(ip_socket);
    // One set aside by the listening port was read by Qt while it waited to be judged, with nobody
    // watching: what came then would wait for bytes that may never come.
    if (ip_socket->bytesAvailable() > 0)
        ScheduleRead(ip_socket);
}

void PeerConnections::HandshakeReceived(QTcpSocket* ip_socket)
{
    Connection* const lp_connection = FindEntry(ip_socket);
    if (lp_connection == nullptr)
        return;
    lp_connection->m_handshakeAwaited = false;
    UpdateAdmission(ip_socket);
}

void PeerConnections::IdentifyMessaging(QTcpSocket* ip_socket, const QString& i_user, bool i_waitedOn)
{
    const bool l_known = Contains(ip_socket);
    Connection& l_connection = Entry(ip_socket);
    // Whichever side opened it: a peer we dialled sends as fast as one that dialled us.
    const auto l_holder = ReadBufferShares::Holder(ip_socket);
    (i_waitedOn ? m_readBuffers : m_waitedOnReadBuffers).Remove(l_holder);
    (i_waitedOn ? m_waitedOnReadBuffers : m_readBuffers)
        .Add(l_holder, ip_socket->peerAddress().toIPv4Address(), i_user);
    ScheduleReadBufferSizes();
    if (!l_known)
        return;
    l_connection.m_splitter.SetLengthLimits(0, FrameSplitter::kMaxFrameLength);
    // What it holds from now on counts against the user's share.
    const qint64 l_counted = l_connection.m_counted;
    CountUnfinished(l_connection, 0);
    l_connection.m_user = i_user;
    CountUnfinished(l_connection, l_counted);
    // So does what it holds unsent.
    CountUnsent(ip_socket);
}

void PeerConnections::SetWaitedOn(QTcpSocket* ip_socket, bool i_waitedOn)
{
    const auto l_holder = ReadBufferShares::Holder(ip_socket);
    ReadBufferShares& l_from = i_waitedOn ? m_readBuffers : m_waitedOnReadBuffers;
    const std::optional<std::pair<quint32, QString>> l_place = l_from.PlaceOf(l_holder);
    if (!l_place)
        return;
    l_from.Remove(l_holder);
    (i_waitedOn ? m_waitedOnReadBuffers : m_readBuffers).Add(l_holder, l_place->first, l_place->second);
    m_unsent.SetKept(UnsentByteShares::Holder(ip_socket), i_waitedOn);
    ScheduleReadBufferSizes();
}

void PeerConnections::ReviewWaitedOn(const std::function<bool(const QString&)>& i_isWaitedOn)
{
    for (const ReadBufferShares::Holder l_holder : m_waitedOnReadBuffers.Holders()) {
        const std::optional<std::pair<quint32, QString>> l_place = m_waitedOnReadBuffers.PlaceOf(l_holder);
        if (l_place && !i_isWaitedOn(l_place->second))
            SetWaitedOn(reinterpret_cast<QTcpSocket*>(l_holder), false);
    }
}

void PeerConnections::ScheduleReadBufferSizes()
{
    if (m_readBufferSizesScheduled)
        return;
    m_readBufferSizesScheduled = true;
    QTimer::singleShot(0, this, &PeerConnections::ApplyReadBufferSizes);
}

void PeerConnections::ApplyReadBufferSizes()
{
    m_readBufferSizesScheduled = false;
    std::vector<ReadBufferShares::Change> l_changes = m_readBuffers.TakeChanges();
    for (ReadBufferShares::Change& l_change : m_waitedOnReadBuffers.TakeChanges())
        l_changes.push_back(l_change);
    for (const ReadBufferShares::Change& l_change : l_changes) {
        QTcpSocket* const lp_socket = reinterpret_cast<QTcpSocket*>(l_change.first);
        Connection* const lp_connection = FindEntry(lp_socket);
        if (lp_connection == nullptr)
            continue;
        // A held one takes nothing until it is resumed, and then its new size.
        if (lp_connection->m_heldForRoom)
            lp_connection->m_readBufferBeforeHold = l_change.second;
        else
            lp_socket->setReadBufferSize(l_change.second);
    }
}

void PeerConnections::ServeAsStranger(QTcpSocket* ip_socket, bool i_served)
{
    Connection* const lp_connection = FindEntry(ip_socket);
    if (lp_connection == nullptr || lp_connection->m_servedAsStranger == i_served)
        return;
    lp_connection->m_servedAsStranger = i_served;
    const auto l_holder = ReadBufferShares::Holder(ip_socket);
    qint64 l_bufferSize = kStrangerReadBufferSize;
    if (i_served) {
        // Out of the messaging connections' shares: a crowd of claims reads within the held claims' bytes.
        m_readBuffers.Remove(l_holder);
        m_waitedOnReadBuffers.Remove(l_holder);
        CountClaimReads(ip_socket, *lp_connection, lp_connection->m_heldForRoom);
    } else {
        m_claimReads.Remove(ClaimReadShares::Holder(ip_socket));
        m_readBuffers.Add(l_holder, lp_connection->m_address, lp_connection->m_user);
        l_bufferSize = ReadBufferShares::kSmallest;
        // Held for the claims' bytes only, it reads on now.
        ScheduleResumeHeldReading();
    }
    ScheduleReadBufferSizes();
    if (lp_connection->m_heldForRoom)
        lp_connection->m_readBufferBeforeHold = l_bufferSize;
    else
        ip_socket->setReadBufferSize(l_bufferSize);
}

bool PeerConnections::CountClaimReads(QTcpSocket* ip_socket, const Connection& i_connection, bool i_waiting)
{
    const auto l_holder = ClaimReadShares::Holder(ip_socket);
    const qint64 l_before = m_claimReads.HeldBy(l_holder);
    const qint64 l_socketBytes = ip_socket->bytesAvailable();
    // What its socket has read, and, reading on, as much again as the socket may read ahead once this
    // is taken: all it may hold before it is looked at again.
    const auto Count = [&](qint64 i_readAhead) {
        m_claimReads.Set(l_holder, i_connection.m_address, i_connection.m_user,
                         i_connection.m_counted + l_socketBytes + i_readAhead);
    };
    bool l_waits = i_waiting;
    if (!l_waits) {
        // A message that its next read makes whole is read whatever its share: its bytes go at once, and
        // those waiting past the bound are not all left waiting on each other.
        const qint64 l_toWhole =
            i_connection.m_splitter.IsLengthKnown() ? i_connection.m_splitter.Wanted() : kStrangerReadBufferSize + 1;
        Count(kStrangerReadBufferSize);
        l_waits = l_toWhole > kStrangerReadBufferSize && !m_claimReads.MayRead(l_holder);
    }
    if (l_waits)
        Count(0);
    if (m_claimReads.HeldBy(l_holder) < l_before)
        ScheduleResumeHeldReading();
    return l_waits;
}

void PeerConnections::MakeClaimReadRoom(QTcpSocket* ip_reader)
{
    const auto l_reader = ClaimReadShares::Holder(ip_reader);
    if (m_claimReads.Held() <= m_claimReads.Bound() || !m_claimReads.MayRead(l_reader))
        return;
    while (const std::optional<ClaimReadShares::Holder> l_over = m_claimReads.GivingWayTo(l_reader)) {
        QTcpSocket* const lp_over = reinterpret_cast<QTcpSocket*>(quintptr(*l_over));
        const Connection* const lp_connection = Find(lp_over);
        Log(kLogArea, 1,
            QStringLiteral("Connections served as strangers hold %1 bytes, above their bound of %2: closing the "
                           "connection of %3 from %4, which holds %5 bytes, above its share, to read one from %6")
                .arg(m_claimReads.Held())
                .arg(m_claimReads.Bound())
                .arg(lp_connection == nullptr ? QString() : lp_connection->m_user.left(64),
                     lp_connection == nullptr ? QString() : QHostAddress(lp_connection->m_address).toString())
                .arg(m_claimReads.HeldBy(*l_over))
                .arg(ip_reader->peerAddress().toString()));
        m_handler.DisposeOfSocket(lp_over);
        // Whatever the owner did with it, its bytes leave the bound.
        m_claimReads.Remove(*l_over);
    }
}

void PeerConnections::ScheduleResumeHeldReading()
{
    if (m_resumeScheduled || m_heldForRoom.empty())
        return;
    m_resumeScheduled = true;
    QTimer::singleShot(0, this, [this]() {
        m_resumeScheduled = false;
        ResumeHeldReading();
    });
}

void PeerConnections::IdentifyFile(QTcpSocket* ip_socket, const QString& i_user)
{
    Connection& l_connection = Entry(ip_socket);
    l_connection.m_fileConnection = true;
    l_connection.m_user = i_user;
    UpdateAdmission(ip_socket);
}

void PeerConnections::MarkFileClaim(QTcpSocket* ip_socket)
{
    Entry(ip_socket).m_fileConnection = true;
    UpdateAdmission(ip_socket);
}

void PeerConnections::SetClaimHeld(QTcpSocket* ip_socket, bool i_held)
{
    // A held claim is weighed when room is made (RoomFor), not kept among the admission facts.
    if (i_held)
        Entry(ip_socket).m_claimHeld = true;
    else if (Connection* const lp_connection = FindEntry(ip_socket))
        lp_connection->m_claimHeld = false;
}

void PeerConnections::SetClaimAnswered(QTcpSocket* ip_socket, bool i_answered)
{
    if (Connection* const lp_connection = FindEntry(ip_socket))
        lp_connection->m_claimAnswered = i_answered;
}

void PeerConnections::UpdateAdmission(QTcpSocket* ip_socket)
{
    const Connection* const lp_connection = Find(ip_socket);
    if (lp_connection == nullptr)
        return;
    m_admission.Set(ip_socket, {lp_connection->m_address, !lp_connection->m_accepted, IsUnidentified(*lp_connection),
                                lp_connection->m_lastActivity, lp_connection->m_heard,
                                lp_connection->m_openedAt.toMSecsSinceEpoch()});
}

// ---------------------------------------------------------------------------
// Reading

void PeerConnections::Watch(QTcpSocket* ip_socket)
{
    WatchReading(ip_socket);
    WatchClosing(ip_socket);
}

void PeerConnections::WatchClosing(QTcpSocket* ip_socket)
{
    // Each signal names its socket itself: QObject::sender walks every connection made to the
    // receiver, thousands with a crowd's sockets, on every signal.
    connect(ip_socket, &QAbstractSocket::errorOccurred, this,
            [this, ip_socket](QAbstractSocket::SocketError i_error) { OnError(ip_socket, i_error); });
    connect(ip_socket, &QTcpSocket::disconnected, this, [this, ip_socket]() { OnClosed(ip_socket); });
    connect(ip_socket, &QAbstractSocket::bytesWritten, this, [this, ip_socket]() { OnBytesWritten(ip_socket); });
}

void PeerConnections::WatchReading(QTcpSocket* ip_socket)
{
    connect(ip_socket, &QTcpSocket::readyRead, this, [this, ip_socket]() { Read(ip_socket); });
}

void PeerConnections::Unwatch(QTcpSocket* ip_socket)
{
    ip_socket->disconnect(this);
    for (QObject* lp_watcher : m_watchers)
        ip_socket->disconnect(lp_watcher);
}

void PeerConnections::OnClosed(QTcpSocket* ip_socket)
{
    if (!ReadRestAfterClose(ip_socket))
        m_handler.DisposeOfSocket(ip_socket);
}

void PeerConnections::OnError(QTcpSocket* ip_socket, QAbstractSocket::SocketError i_error)
{
    if (i_error == QAbstractSocket::RemoteHostClosedError && ReadRestAfterClose(ip_socket))
        return;
    m_handler.DisposeOfSocket(ip_socket);
}

bool PeerConnections::ReadRestAfterClose(QTcpSocket* ip_socket)
{
    Connection* const lp_connection = FindEntry(ip_socket);
    if (lp_connection == nullptr || lp_connection->m_fileConnection)
        return false;
    if (lp_connection->m_peerClosed)
        return true;
    if (ip_socket->bytesAvailable() <= 0)
        return false;
    // The socket keeps what it received until it is closed; the per-turn limit still applies.
    lp_connection->m_peerClosed = true;
    ScheduleRead(ip_socket);
    return true;
}

void PeerConnections::ScheduleRead(QTcpSocket* ip_socket)
{
    if (!Contains(ip_socket))
        return;
    // The line goes round the addresses first: a friend's connection waits behind one of each other
    // address, not behind every connection a crowd opened (ours, too, by the address they reach).
    m_budget.Wait(ip_socket, ip_socket->peerAddress().toIPv4Address());
    ScheduleTurn();
}

void PeerConnections::ScheduleTurn()
{
    if (m_turnScheduled)
        return;
    m_turnScheduled = true;
    QTimer::singleShot(0, this, &PeerConnections::StartTurn);
}

void PeerConnections::StartTurn()
{
    m_turnScheduled = false;
    m_budget.StartTurn();
    // Each waiting one is read once at most: one put back goes behind those after it.
    for (int l_visits = m_budget.WaitingCount(); l_visits > 0 && !m_budget.IsSpent(); --l_visits) {
        QTcpSocket* const lp_socket = static_cast<QTcpSocket*>(const_cast<void*>(m_budget.TakeNext()));
        if (lp_socket == nullptr)
            break;
        if (Contains(lp_socket))
            ReadWithinTurn(lp_socket);
    }
    // Qt tells only of new bytes: those left waiting are read on the next turn without being told.
    if (m_budget.WaitingCount() > 0)
        ScheduleTurn();
}

void PeerConnections::SpendBytes(const Connection& i_connection, qint64 i_bytes)
{
    if (i_bytes <= 0)
        return;
    m_budget.SpendBytes(i_bytes, i_connection.m_handshakeAwaited);
    ScheduleTurn();
}

void PeerConnections::SpendMessage()
{
    m_budget.SpendMessage();
    ScheduleTurn();
}

void PeerConnections::ReadWaitingBytes(QTcpSocket* ip_socket)
{
    if (ip_socket->bytesAvailable() > 0) {
        Read(ip_socket);
        return;
    }
    // Bytes still with the kernel come into the socket's buffer, announced at once by readyRead.
    ip_socket->waitForReadyRead(0);
}

bool PeerConnections::WouldReadBeforeJudging(QTcpSocket* ip_socket, quint64 i_acceptTurn) const
{
    const Connection* const lp_connection = Find(ip_socket);
    // Once a turn each, so that the accept's reads stay within the connections not identified.
    return lp_connection != nullptr && IsUnidentified(*lp_connection) && !IsSilent(ip_socket, *lp_connection) &&
           lp_connection->m_readForRoomTurn != i_acceptTurn;
}

bool PeerConnections::ReadBeforeJudging(QTcpSocket* ip_socket, quint64 i_acceptTurn)
{
    if (!WouldReadBeforeJudging(ip_socket, i_acceptTurn))
        return false;
    FindEntry(ip_socket)->m_readForRoomTurn = i_acceptTurn;
    const bool l_wasJudging = m_readingBeforeJudging;
    m_readingBeforeJudging = true;
    ReadWaitingBytes(ip_socket);
    m_readingBeforeJudging = l_wasJudging;
    return true;
}

bool PeerConnections::DefersReading(const Connection& i_connection, int i_handledThisVisit, int i_visitMessages) const
{
    // One about to be judged for room is read whatever the turn has spent (ReadBeforeJudging).
    if (m_readingBeforeJudging)
        return false;
    return i_handledThisVisit >= i_visitMessages || m_budget.IsSpent() ||
           (i_connection.m_handshakeAwaited && m_budget.AreHandshakesSpent());
}

bool PeerConnections::AnnouncesRefusedFrame(QTcpSocket* ip_socket, const Connection& i_connection)
{
    // A file connection's next bytes are its token, not a frame; one held in the middle of a frame (served
    // as a stranger, its frame too long for a stranger's request) sends the rest of it next.
    if (i_connection.m_fileConnection || i_connection.m_splitter.IsLengthKnown())
        return false;
    char l_header[8];
    const qint64 l_size = i_connection.m_splitter.IsObfuscated() ? 8 : 4;
    if (ip_socket->bytesAvailable() < l_size || ip_socket->peek(l_header, l_size) != l_size)
        return false;
    // Only looked at: the bytes stay in the socket for when the claim is judged.
    FrameSplitter l_probe(0, FrameSplitter::kMaxFrameLength);
    l_probe.SetObfuscated(i_connection.m_splitter.IsObfuscated());
    l_probe.Feed(l_header, l_size);
    return l_probe.GetStatus() == FrameSplitter::Status::LengthOutOfRange;
}

void PeerConnections::ReadFileToken(QTcpSocket* ip_socket, Connection& io_connection)
{
    char l_tokenBytes[4];
    if (ip_socket->read(l_tokenBytes, 4) != 4) {
        m_handler.DisposeOfSocket(ip_socket);
        return;
    }
    m_handler.OnFileToken(ip_socket, io_connection.m_user, qFromLittleEndian<quint32>(l_tokenBytes));
}

void PeerConnections::Read(QTcpSocket* ip_socket)
{
    // One waiting in the turn's line is read in its place, after those ahead of it.
    if (m_budget.IsWaiting(ip_socket) && !m_readingBeforeJudging)
        return;
    ReadWithinTurn(ip_socket);
}

void PeerConnections::ReadWithinTurn(QTcpSocket* ip_socket)
{
    const QPointer<QTcpSocket> l_alive(ip_socket);
    Entry(ip_socket);
    int l_handled = 0;
    // Its address's part of the turn: with many addresses waiting, one message each.
    const int l_visitMessages = m_budget.VisitMessages(kMaxMessagesPerTurn);
    for (;;) {
        Connection* const lp_connection = FindEntry(ip_socket);
        // Disposed of or handed over by the message just handled.
        if (lp_connection == nullptr || !l_alive)
            return;
        Connection& l_connection = *lp_connection;
        if (l_connection.m_claimHeld) {
            if (AnnouncesRefusedFrame(ip_socket, l_connection)) {
                Log(kLogArea, 1,
                    QStringLiteral("Frame length refused from %1, whose claim waits for the server")
                        .arg(ip_socket->peerAddress().toString()));
                m_handler.DisposeOfSocket(ip_socket);
            }
            return;
        }

        // A peer that has closed sends nothing more: once what it sent is read, the connection goes.
        const auto CloseIfPeerClosed = [this, ip_socket, &l_connection]() {
            if (l_connection.m_peerClosed)
                m_handler.DisposeOfSocket(ip_socket);
        };

        if (l_connection.m_fileConnection) {
            if (ip_socket->bytesAvailable() < 4)
                return CloseIfPeerClosed();
            return ReadFileToken(ip_socket, l_connection);
        }

        if (ip_socket->bytesAvailable() <= 0)
            return CloseIfPeerClosed();
        if (HoldsForRoom(ip_socket, l_connection))
            return;
        if (DefersReading(l_connection, l_handled, l_visitMessages)) {
            // The rest waits for a later turn of the event loop, behind the connections waiting already.
            ScheduleRead(ip_socket);
            return;
        }
        const qint64 l_before = l_connection.m_splitter.ReceivedBytes();
        const qint64 l_taken = l_connection.m_splitter.ReadFrom(
            *ip_socket, m_readingBeforeJudging ? std::numeric_limits<qint64>::max() : m_budget.BytesLeft());
        SpendBytes(l_connection, l_taken);
        if (l_taken < 0) {
            m_handler.DisposeOfSocket(ip_socket);
            return;
        }
        if (l_taken > 0) {
            l_connection.m_lastActivity = ++m_activitySerial;
            l_connection.m_heard = true;
            UpdateAdmission(ip_socket);
        }
        CountUnfinished(l_connection, l_connection.m_splitter.HasFrame() ? 0 : l_connection.m_splitter.ReceivedBytes());
        if (l_connection.m_servedAsStranger) {
            CountClaimReads(ip_socket, l_connection, false);
            // Longer than a stranger may ask: what it asks for waits, unread, for the word on its name.
            if (!l_connection.m_splitter.HasFrame() && l_connection.m_splitter.IsLengthKnown() &&
                l_connection.m_splitter.AnnouncedLength() > kMaxStrangerFrameLength &&
                l_connection.m_splitter.GetStatus() != FrameSplitter::Status::LengthOutOfRange) {
                if (!m_handler.OnStrangersLongFrame(ip_socket)) {
                    if (l_alive && Contains(ip_socket))
                        m_handler.DisposeOfSocket(ip_socket);
                    return;
                }
                continue;
            }
        }
        if (l_connection.m_splitter.GetStatus() == FrameSplitter::Status::LengthOutOfRange) {
            Log(kLogArea, 1,
                QStringLiteral("Frame length %1 refused from %2")
                    .arg(l_connection.m_splitter.AnnouncedLength())
                    .arg(ip_socket->peerAddress().toString()));
            m_handler.DisposeOfSocket(ip_socket);
            return;
        }
        if (!l_connection.m_splitter.HasFrame()) {
            if (l_connection.m_splitter.ReceivedBytes() / kActivityStep > l_before / kActivityStep)
                m_handler.Touch(ip_socket);
            if (l_taken > 0) {
                EnforceUnfinishedLimits(ip_socket);
                // This connection may have been the one closed.
                if (!l_alive || !Contains(ip_socket))
                    return;
            }
            if (l_taken == 0)
                return CloseIfPeerClosed();
            continue;
        }

        m_handler.Touch(ip_socket);
        ++l_handled;
        SpendMessage();
        MemStream l_message = l_connection.m_splitter.TakeFrame();
        if (!m_handler.HandleMessage(ip_socket, l_message)) {
            if (!l_alive)
                return;
            m_handler.DisposeOfSocket(ip_socket);
            return;
        }
    }
}

void PeerConnections::SetReadingHold(const ReadingHold* ip_hold)
{
    mp_readingHold = ip_hold;
    ResumeHeldReading();
}

bool PeerConnections::HoldsForRoom(QTcpSocket* ip_socket, Connection& io_connection)
{
    // Only a user's own messaging connection is held: a handshake, a claim or a token is not asked
    // for room in any line, and one read to judge room for a newcomer is read whatever it holds.
    if (io_connection.m_heldForRoom)
        return true;
    const bool l_servedAsStranger = io_connection.m_servedAsStranger && !m_readingBeforeJudging;
    const bool l_forClaimReads = l_servedAsStranger && CountClaimReads(ip_socket, io_connection, false);
    if (l_servedAsStranger && !l_forClaimReads)
        MakeClaimReadRoom(ip_socket);
    if (!l_forClaimReads && (mp_readingHold == nullptr || m_readingBeforeJudging || io_connection.m_user.isEmpty() ||
                             IsUnidentified(io_connection) ||
                             !mp_readingHold->HoldsReading(ip_socket->peerAddress(), io_connection.m_user)))
        return false;
    if (!io_connection.m_everHeldForRoom)
        Log(kLogArea, 2,
            QStringLiteral("Reading of %1 from %2 waits: %3")
                .arg(io_connection.m_user.left(64), ip_socket->peerAddress().toString(),
                     l_forClaimReads ? QStringLiteral("its address holds its share of what connections served as "
                                                      "strangers may hold")
                                     : QStringLiteral("it holds its share of the requests waiting to be taken in")));
    io_connection.m_everHeldForRoom = true;
    io_connection.m_heldForRoom = true;
    io_connection.m_heldSerial = ++m_heldSerial;
    m_heldForRoom.emplace(io_connection.m_heldSerial, ip_socket);
    // Qt stops taking the peer's bytes once its buffer holds this many: the rest wait in the kernel,
    // and then with the peer.
    io_connection.m_readBufferBeforeHold = ip_socket->readBufferSize();
    ip_socket->setReadBufferSize(1);
    m_budget.Forget(ip_socket);
    return true;
}

bool PeerConnections::WaitsForUs(QTcpSocket* ip_socket) const
{
    const Connection* const lp_connection = Find(ip_socket);
    if (lp_connection == nullptr)
        return false;
    // Bytes it sent that we have not read yet (a busy machine may take longer to go round a crowd's
    // connections than the idle time): nothing is closed before what it sent is read.
    if (ip_socket->bytesAvailable() > 0 || m_budget.IsWaiting(ip_socket))
        return true;
    return lp_connection->m_heldForRoom ||
           (mp_readingHold != nullptr && !lp_connection->m_user.isEmpty() &&
            mp_readingHold->HasWaiting(ip_socket->peerAddress(), lp_connection->m_user));
}

void PeerConnections::ReleaseHold(QTcpSocket* ip_socket, Connection& io_connection)
{
    m_heldForRoom.erase(io_connection.m_heldSerial);
    io_connection.m_heldForRoom = false;
    ip_socket->setReadBufferSize(io_connection.m_readBufferBeforeHold);
    // It waited for us, not we for it.
    m_handler.Touch(ip_socket);
    ScheduleRead(ip_socket);
}

void PeerConnections::ResumeHeldReading()
{
    for (auto l_held = m_heldForRoom.begin(); l_held != m_heldForRoom.end();) {
        QTcpSocket* const lp_socket = l_held->second;
        ++l_held;
        Connection* const lp_connection = FindEntry(lp_socket);
        if (lp_connection == nullptr)
            continue;
        if (mp_readingHold != nullptr && mp_readingHold->HoldsReading(lp_socket->peerAddress(), lp_connection->m_user))
            continue;
        if (lp_connection->m_servedAsStranger && CountClaimReads(lp_socket, *lp_connection, false))
            continue;
        ReleaseHold(lp_socket, *lp_connection);
    }
}

// ---------------------------------------------------------------------------
// Bounds

qint64 PeerConnections::UnfinishedBytesOf(const QString& i_user) const
{
    const auto l_found = m_unfinishedBytesByUser.find(i_user);
    return l_found == m_unfinishedBytesByUser.end() ? 0 : l_found->second;
}

void PeerConnections::SetUnfinishedByteLimits(qint64 i_total, qint64 i_perUser)
{
    m_maxUnfinishedBytes = i_total;
    m_maxUnfinishedBytesPerUser = i_perUser;
}

void PeerConnections::SetUnsentByteLimits(qint64 i_perConnection, qint64 i_total)
{
    m_maxUnsentBytesPerConnection = i_perConnection;
    m_maxUnsentBytes = i_total;
    m_unsent.SetBound(i_total);
}

void PeerConnections::CountUnfinished(Connection& io_connection, qint64 i_bytes)
{
    const qint64 l_change = i_bytes - io_connection.m_counted;
    if (l_change == 0)
        return;
    io_connection.m_counted = i_bytes;
    m_unfinishedBytes += l_change;
    // A stranger that has not said who it is has no share of its own; the handshake limit bounds it.
    if (io_connection.m_user.isEmpty())
        return;
    qint64& l_userBytes = m_unfinishedBytesByUser[io_connection.m_user];
    l_userBytes += l_change;
    if (l_userBytes == 0)
        m_unfinishedBytesByUser.erase(io_connection.m_user);
}

QTcpSocket* PeerConnections::LargestHolder(const QString* ip_user) const
{
    QTcpSocket* lp_largest = nullptr;
    qint64 l_largest = 0;
    for (const auto& l_entry : m_connections) {
        if (ip_user != nullptr && l_entry.second.m_user != *ip_user)
            continue;
        if (l_entry.second.m_counted > l_largest) {
            l_largest = l_entry.second.m_counted;
            lp_largest = l_entry.first;
        }
    }
    return lp_largest;
}

qint64 PeerConnections::UnidentifiedUnfinishedBytes() const
{
    qint64 l_held = 0;
    for (const auto& l_entry : m_connections)
        if (l_entry.second.m_user.isEmpty())
            l_held += l_entry.second.m_counted;
    return l_held;
}

void PeerConnections::EnforceUnfinishedLimits(QTcpSocket* ip_socket)
{
    const Connection* const lp_connection = Find(ip_socket);
    const QString l_user = lp_connection == nullptr ? QString() : lp_connection->m_user;
    const auto Close = [this](QTcpSocket* ip_holder, const QString& i_over) {
        const Connection& l_holder = m_connections.at(ip_holder);
        const QString l_holderUser = l_holder.m_user.isEmpty() ? ip_holder->peerAddress().toString() : l_holder.m_user;
        Log(kLogArea, 1,
            QStringLiteral("%1: closing the connection of %2, which holds %3 bytes of an unfinished message")
                .arg(i_over, l_holderUser)
                .arg(l_holder.m_counted),
            l_holder.m_user.isEmpty() ? ItemPtr() : UserItem(l_holder.m_user));
        m_handler.DisposeOfSocket(ip_holder);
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
    // Those that have not said who they are hold no more than their bound together, however many
    // places they have; the walk over the connections only once all of them together hold more.
    const QString l_nobody;
    while (m_unfinishedBytes > m_maxUnidentifiedUnfinishedBytes) {
        const qint64 l_held = UnidentifiedUnfinishedBytes();
        QTcpSocket* const lp_holder = l_held > m_maxUnidentifiedUnfinishedBytes ? LargestHolder(&l_nobody) : nullptr;
        if (lp_holder == nullptr)
            break;
        Close(lp_holder, QStringLiteral("Unfinished handshakes of connections that have not said who they are hold %1 "
                                        "bytes, above the limit of %2")
                             .arg(l_held)
                             .arg(m_maxUnidentifiedUnfinishedBytes));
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

void PeerConnections::CountUnsent(QTcpSocket* ip_socket)
{
    const Connection* const lp_connection = Find(ip_socket);
    if (lp_connection == nullptr)
        return;
    m_unsent.Set({UnsentByteShares::Holder(ip_socket), ip_socket->peerAddress().toIPv4Address(), lp_connection->m_user,
                  ip_socket->bytesToWrite(), IsWaitedOn(ip_socket)});
}

void PeerConnections::OnBytesWritten(QTcpSocket* ip_socket)
{
    // The peer took some: what the connection holds is counted anew, the others' stays as it was.
    CountUnsent(ip_socket);
}

void PeerConnections::EnforceUnsentLimits(QTcpSocket* ip_socket)
{
    const qint64 l_unsent = ip_socket->bytesToWrite();
    if (l_unsent > m_maxUnsentBytesPerConnection && Contains(ip_socket)) {
        Evict(ip_socket, QStringLiteral("%1 bytes wait to be taken by one connection, above the limit of %2")
                             .arg(l_unsent)
                             .arg(m_maxUnsentBytesPerConnection));
        return;
    }
    CountUnsent(ip_socket);
    if (m_unsent.IsPast())
        GiveWayToUnsentBound();
}

void PeerConnections::GiveWayToUnsentBound()
{
    // Past the bound in all, the address furthest above its share gives way, not the connection
    // holding the most: a friend fetching a large answer beside a crowd that asks and never reads
    // holds less than each address of the crowd, and stays. One the user's own work waits on is kept.
    const qint64 l_total = m_unsent.Total();
    for (const UnsentByteShares::Holder l_holder : m_unsent.GiveWay()) {
        QTcpSocket* const lp_socket = reinterpret_cast<QTcpSocket*>(l_holder);
        // One closed already by an earlier one's going is not looked at again.
        if (!Contains(lp_socket))
            continue;
        if (m_unsentClosesThisTurn >= kMaxUnsentClosesPerTurn) {
            // Asked again on the next turn, as what waits is then: some may have taken their bytes.
            m_unsentClosesWait = true;
            return;
        }
        if (m_unsentClosesThisTurn++ == 0)
            QTimer::singleShot(0, this, &PeerConnections::EndUnsentClosesTurn);
        Evict(lp_socket, QStringLiteral("%1 bytes wait to be taken by all connections, above the limit of %2; "
                                        "this address holds more than its share")
                             .arg(l_total)
                             .arg(m_maxUnsentBytes));
    }
}

void PeerConnections::EndUnsentClosesTurn()
{
    m_unsentClosesThisTurn = 0;
    if (!m_unsentClosesWait)
        return;
    m_unsentClosesWait = false;
    if (m_unsent.IsPast())
        GiveWayToUnsentBound();
}

void PeerConnections::Evict(QTcpSocket* ip_socket, const QString& i_why)
{
    const Connection* const lp_connection = Find(ip_socket);
    const QString l_user = lp_connection == nullptr ? QString() : lp_connection->m_user;
    const QString l_address = ip_socket->peerAddress().toString();
    Log(kLogArea, 1,
        QStringLiteral("%1: closing the connection of %2 from %3")
            .arg(i_why, l_user.isEmpty() ? QStringLiteral("a stranger") : l_user, l_address),
        l_user.isEmpty() ? ItemPtr() : UserItem(l_user));
    // Whatever waits to be written is dropped with it, when it ends.
    if (Connection* const lp_evicted = FindEntry(ip_socket))
        lp_evicted->m_dropUnsent = true;
    m_handler.DisposeOfSocket(ip_socket);
}

// ---------------------------------------------------------------------------
// Admission

ConnectionAdmission::Decision PeerConnections::RoomFor(quint32 i_address) const
{
    return m_admission.RoomFor(i_address, [this](ConnectionAdmission::Connection i_connection) {
        QTcpSocket* const lp_socket = static_cast<QTcpSocket*>(const_cast<void*>(i_connection));
        const Connection* const lp_connection = Find(lp_socket);
        if (lp_connection == nullptr)
            return false;
        // One that has not said who it is, or whose name waits for the server, has earned nothing yet:
        // at the cap it gives way to a newcomer from an address holding fewer, once what it sent is
        // read. Otherwise a crowd the client has not read yet would shut every newcomer out.
        if (HasEarnedNothing(*lp_connection))
            return true;
        return !m_handler.IsConnectionNeeded(lp_socket, lp_connection->m_user);
    });
}

bool PeerConnections::IsUnidentified(const Connection& i_connection)
{
    return i_connection.m_handshakeAwaited || i_connection.m_fileConnection;
}

bool PeerConnections::HasEarnedNothing(const Connection& i_connection)
{
    return IsUnidentified(i_connection) || i_connection.m_claimHeld;
}

bool PeerConnections::IsSilent(QTcpSocket* ip_socket, const Connection& i_connection)
{
    // Bytes that came but were not read yet: its handshake may be among them, so it is not silent.
    return IsUnidentified(i_connection) && ip_socket->bytesAvailable() == 0 && !HasUnreadBytes(ip_socket);
}

// ---------------------------------------------------------------------------
// Sockets of ours

void PeerConnections::LetGo(QTcpSocket* ip_socket)
{
    Unwatch(ip_socket);
    Disown(ip_socket);
    Forget(ip_socket);
}

void PeerConnections::End(QTcpSocket* ip_socket, Ending i_how)
{
    const Connection* const lp_connection = Find(ip_socket);
    const bool l_drop = i_how == Ending::DropUnsent || (lp_connection != nullptr && lp_connection->m_dropUnsent);
    // A half-sent handshake holds what came of it until here, however few connections held one.
    m_endedConnectionBytes += ip_socket->bytesAvailable();
    if (lp_connection != nullptr)
        m_endedConnectionBytes += lp_connection->m_splitter.Frame().GetBufferSize();
    // Let go before it closes: a close would tell the connections, which would end it again from within.
    LetGo(ip_socket);
    if (l_drop)
        ip_socket->abort();
    else
        ip_socket->close();
    ip_socket->deleteLater();
    m_descriptors.Closed();
}

void PeerConnections::HandOver(QTcpSocket* ip_socket)
{
    LetGo(ip_socket);
    ip_socket->setParent(nullptr);
    ip_socket->setReadBufferSize(0);
}

void PeerConnections::ExpireUnidentified(const QDateTime& i_now)
{
    std::vector<QTcpSocket*> l_expired;
    for (const auto& l_entry : m_connections) {
        if (HasEarnedNothing(l_entry.second) && l_entry.second.m_openedAt.msecsTo(i_now) > kUnidentifiedTimeoutMs)
            l_expired.push_back(l_entry.first);
    }
    for (QTcpSocket* lp_socket : l_expired) {
        Log(kLogArea, 1,
            QStringLiteral("Connection from %1 did not identify itself in time, closing.")
                .arg(lp_socket->peerAddress().toString()));
        m_handler.DisposeOfSocket(lp_socket);
    }
}

// ---------------------------------------------------------------------------
// Frames

QByteArray PeerConnections::FrameMessage(const MemStream& i_message, bool i_obfuscate, quint32 i_key)
{
    const qint64 l_length = i_message.GetWriteIndex();
    QByteArray l_frame(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(static_cast<quint32>(l_length), l_frame.data());
    l_frame.append(i_message.GetBuffer(), static_cast<int>(l_length));
    return i_obfuscate ? FrameObfuscation::Obfuscate(l_frame, i_key) : l_frame;
}

bool PeerConnections::Send(QTcpSocket* ip_socket, const MemStream& i_message, bool i_obfuscate)
{
    const QByteArray l_frame = FrameMessage(i_message, i_obfuscate, i_obfuscate ? DrawKey() : 0);
    if (ip_socket->write(l_frame) == -1) {
        Log(kLogArea, 1, QStringLiteral("Error writing message to socket: %1").arg(ip_socket->errorString()));
        return false;
    }
    return true;
}
