#include "peers/connections/PeerListener.h"

#include "peers/connections/PeerConnections.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/socket.h>
#endif

namespace {

constexpr const char* kLogArea = PeerConnections::kLogArea;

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

// Whether the other side has closed a connection that the loop has not looked at since: the system
// has the end (or a reset) for it, and nothing before.
bool HasClosedUnseen(QTcpSocket* ip_socket)
{
#ifdef Q_OS_UNIX
    const qintptr l_descriptor = ip_socket->socketDescriptor();
    if (l_descriptor < 0)
        return false;
    char l_byte = 0;
    const ssize_t l_read = ::recv(int(l_descriptor), &l_byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return l_read == 0 || (l_read < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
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

}

PeerListener::PeerListener(PeerConnections& io_connections)
    : m_connections(io_connections)
{
    // A port stops taking connections from the system while one waits for the next accept turn.
    m_listeningServer.setMaxPendingConnections(1);
    m_obfuscatedListeningServer.setMaxPendingConnections(1);
    connect(&m_listeningServer, &QTcpServer::newConnection, this, [this]() { Accept(m_listeningServer, false); });
    connect(&m_obfuscatedListeningServer, &QTcpServer::newConnection, this,
            [this]() { Accept(m_obfuscatedListeningServer, true); });
    connect(&m_listeningServer, &QTcpServer::acceptError, this,
            [this](QAbstractSocket::SocketError i_error) { OnAcceptError(m_listeningServer, i_error); });
    connect(&m_obfuscatedListeningServer, &QTcpServer::acceptError, this,
            [this](QAbstractSocket::SocketError i_error) { OnAcceptError(m_obfuscatedListeningServer, i_error); });
    const int l_cap = ConnectionCapFor(DescriptorLimit());
    m_connections.Admission().SetCap(l_cap);
    m_connections.Admission().SetUnidentifiedBound(UnidentifiedPlacesFromEnvironment(l_cap));
    connect(&m_descriptorCheck, &QTimer::timeout, this, &PeerListener::CheckDescriptors);
    m_descriptorCheck.start(kDescriptorCheckMs);
    // Counted once now, so that a dial before the first check knows.
    m_connections.Descriptors().Count();
}

PeerListener::~PeerListener()
{
    m_obfuscatedListeningServer.close();
    m_listeningServer.close();
}

// ---------------------------------------------------------------------------
// Ports

void PeerListener::FixListeningPorts()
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

void PeerListener::StartListening()
{
    Listen(m_listeningServer, Settings::ReadInt(SettingKey::ListeningPort), "plain");
    Listen(m_obfuscatedListeningServer, Settings::ReadInt(SettingKey::ObfuscatedListeningPort), "obfuscated");
}

bool PeerListener::Listen(QTcpServer& io_server, int i_port, const char* ip_what)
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
#ifdef Q_OS_UNIX
    // Qt asks for a queue of 50, which a crowd reopening its connections keeps full; asking again
    // on the listening socket only resizes its queue.
    ::listen(int(io_server.socketDescriptor()), kListenBacklog);
#endif
    Log(kLogArea, 1, QStringLiteral("Listening on the %1 port %2").arg(ip_what).arg(i_port));
    return true;
}

quint16 PeerListener::ListeningPort() const
{
    return m_listeningServer.isListening() ? m_listeningServer.serverPort() : 0;
}

quint16 PeerListener::ObfuscatedListeningPort() const
{
    return m_obfuscatedListeningServer.isListening() ? m_obfuscatedListeningServer.serverPort() : 0;
}

// ---------------------------------------------------------------------------
// Accepting

int PeerListener::ConnectionCapFor(qint64 i_descriptorLimit)
{
    if (i_descriptorLimit <= 0)
        return PeerConnections::kMaxConnections;
    const qint64 l_cap = std::max(i_descriptorLimit / 4, i_descriptorLimit - kReservedDescriptors);
    return static_cast<int>(
        std::clamp<qint64>(l_cap, ConnectionAdmission::kLeastUnidentified, PeerConnections::kMaxConnections));
}

int PeerListener::UnidentifiedPlacesFromEnvironment(int i_connectionCap)
{
    bool l_ok = false;
    const int l_stated = qEnvironmentVariableIntValue(kUnidentifiedPlacesVariable, &l_ok);
    return l_ok && l_stated > 0 ? l_stated : ConnectionAdmission::UnidentifiedPlacesFor(i_connectionCap);
}

bool PeerListener::HasDescriptorsToDial() const
{
    // As last counted: a dial costs no system call.
    return !m_acceptingPaused && m_connections.Descriptors().HasSpare(kSpareDescriptorsToResume);
}

void PeerListener::Accept(QTcpServer& io_server, bool i_obfuscated)
{
    // Connections taken in at one turn are judged before the loop has read any of them: only a few a
    // turn, so that the next turn reads them before many newer ones come to push them out.
    // Those set aside go first; while some wait, newer ones wait in the system's queue behind them.
    bool l_judging = JudgeSetAside();
    while (l_judging && m_acceptedThisTurn < kMaxAcceptsPerTurn && io_server.hasPendingConnections()) {
        QTcpSocket* const lp_socket = io_server.nextPendingConnection();
        // One set aside is read by Qt while it waits to be judged.
        lp_socket->setReadBufferSize(PeerConnections::kHandshakeReadBufferSize);
        m_connections.Descriptors().Opened();
        CountAccepted();
        l_judging = Judge(lp_socket, i_obfuscated);
    }
    // Taking a waiting connection lets the port accept again.
    if (m_acceptingPaused)
        io_server.pauseAccepting();
    // By the count as the accepts have moved it; the system is asked again on the periodic check.
    ApplyDescriptorRules();
}

bool PeerListener::Judge(QTcpSocket* ip_socket, bool i_obfuscated)
{
    switch (MakeRoomFor(ip_socket->peerAddress().toIPv4Address())) {
    case Room::Later:
        m_setAside.push_back({ip_socket, i_obfuscated});
        // Posted after the end of the turn's count of handshake bytes, which came with its first bytes.
        if (!m_setAsideScheduled) {
            m_setAsideScheduled = true;
            QTimer::singleShot(0, this, &PeerListener::JudgeSetAsideNextTurn);
        }
        return false;
    case Room::Refused:
        Log(kLogArea, 1,
            QStringLiteral("No room for another connection from %1, refusing it")
                .arg(ip_socket->peerAddress().toString()));
        m_connections.End(ip_socket, PeerConnections::Ending::DropUnsent);
        return true;
    case Room::Made: break;
    }
    emit Accepted(ip_socket, i_obfuscated);
    return true;
}

bool PeerListener::JudgeSetAside()
{
    while (!m_setAside.empty()) {
        const SetAside l_next = m_setAside.front();
        m_setAside.pop_front();
        if (l_next.mp_socket.isNull())
            continue;
        // Nobody watched it while it waited: one that has closed since goes with what it sent, also
        // when it closed after the loop last looked at it (it was set aside on the last turn).
        if (l_next.mp_socket->state() != QAbstractSocket::ConnectedState || HasClosedUnseen(l_next.mp_socket)) {
            m_connections.End(l_next.mp_socket, PeerConnections::Ending::DropUnsent);
            continue;
        }
        if (!Judge(l_next.mp_socket, l_next.m_obfuscated)) {
            // Set aside again, and still first in line: the accepts stop at the first one set aside,
            // and none runs while one is judged, so he is the only one waiting.
            Q_ASSERT(m_setAside.size() == 1);
            return false;
        }
    }
    return true;
}

void PeerListener::JudgeSetAsideNextTurn()
{
    m_setAsideScheduled = false;
    // However many handshakes this turn has read already, one connection named to make room is read:
    // those set aside are judged at last.
    m_mayReadPastTheTurn = true;
    const bool l_judged = JudgeSetAside();
    m_mayReadPastTheTurn = false;
    if (!l_judged)
        return;
    if (m_listeningServer.hasPendingConnections())
        Accept(m_listeningServer, false);
    if (m_obfuscatedListeningServer.hasPendingConnections())
        Accept(m_obfuscatedListeningServer, true);
}

void PeerListener::CountAccepted()
{
    if (m_acceptedThisTurn++ == 0)
        QTimer::singleShot(0, this, &PeerListener::EndAcceptTurn);
}

void PeerListener::EndAcceptTurn()
{
    m_acceptedThisTurn = 0;
    ++m_acceptTurn;
    m_connections.Admission().NextTurn();
    if (!m_setAside.empty())
        return;
    // A port holding a connection for this turn takes no more from the system until it is taken.
    if (m_listeningServer.hasPendingConnections())
        Accept(m_listeningServer, false);
    if (m_obfuscatedListeningServer.hasPendingConnections())
        Accept(m_obfuscatedListeningServer, true);
}

void PeerListener::OnAcceptError(QTcpServer& io_server, QAbstractSocket::SocketError)
{
    // A listening socket keeps its first error: once an accept has failed for want of descriptors,
    // every later "none waiting" reads as that failure again. With descriptors to spare it is no
    // shortage, and the port takes connections again on the next turn.
    if (!m_acceptingPaused)
        m_connections.Descriptors().Count();
    if (!m_acceptingPaused && m_connections.Descriptors().HasSpare(kSpareDescriptorsToAccept)) {
        QTimer::singleShot(0, this, [this, lp_server = &io_server]() {
            if (!m_acceptingPaused && lp_server->isListening())
                lp_server->resumeAccepting();
        });
        return;
    }
    // The server has stopped accepting; the descriptor check starts it again once it can.
    PauseAccepting(QStringLiteral("Accepting a connection failed (%1)").arg(io_server.errorString()));
}

void PeerListener::PauseAccepting(const QString& i_why)
{
    m_obfuscatedListeningServer.pauseAccepting();
    m_listeningServer.pauseAccepting();
    if (m_acceptingPaused)
        return;
    m_acceptingPaused = true;
    Log(kLogArea, 1, QStringLiteral("%1: accepting no connections until descriptors are free").arg(i_why));
    emit DescriptorsRanOut(QStringLiteral("The program may open no more files or connections now (%1): other "
                                          "users cannot reach you until some close")
                               .arg(i_why));
}

void PeerListener::CheckDescriptors()
{
    m_connections.Descriptors().CountIfDue();
    ApplyDescriptorRules();
}

void PeerListener::ApplyDescriptorRules()
{
    const DescriptorCount& l_descriptors = m_connections.Descriptors();
    // A listening port whose accept fails for want of a descriptor would otherwise be woken again at
    // once, for as long as none is free.
    if (!m_acceptingPaused) {
        if (!l_descriptors.HasSpare(kSpareDescriptorsToAccept))
            PauseAccepting(QStringLiteral("Fewer than %1 descriptors free").arg(kSpareDescriptorsToAccept));
        return;
    }
    if (!l_descriptors.HasSpare(kSpareDescriptorsToResume))
        return;
    m_acceptingPaused = false;
    Log(kLogArea, 1, QStringLiteral("Descriptors free again, accepting connections"));
    if (m_listeningServer.isListening())
        m_listeningServer.resumeAccepting();
    if (m_obfuscatedListeningServer.isListening())
        m_obfuscatedListeningServer.resumeAccepting();
}

PeerListener::Room PeerListener::MakeRoomFor(quint32 i_address)
{
    const ConnectionAdmission& l_admission = m_connections.Admission();
    // Each decision closes at most one connection; a few at a turn, since every cap is checked each time.
    ConnectionAdmission::Rule l_pressed = ConnectionAdmission::Rule::None;
    for (int l_closed = 0;;) {
        const ConnectionAdmission::Decision l_decision = m_connections.RoomFor(i_address);
        if (l_decision.m_admit)
            return Room::Made;
        // Judged again after the last close it may cost: the room that one made is his.
        if (l_closed == kMaxClosesPerNewcomer)
            break;
        if (l_decision.m_close == nullptr)
            return Room::Refused;
        QTcpSocket* const lp_victim = static_cast<QTcpSocket*>(const_cast<void*>(l_decision.m_close));
        // Connections taken in together are judged before the loop has read them: one named here that
        // has sent bytes is read first, at every cap, since it may have said who it is in them.
        if (m_connections.WouldReadBeforeJudging(lp_victim, m_acceptTurn)) {
            if (m_connections.HandshakeBytesThisTurn() >= PeerConnections::kMaxHandshakeBytesPerTurn &&
                !m_mayReadPastTheTurn)
                return Room::Later;
            m_mayReadPastTheTurn = false;
            m_connections.ReadBeforeJudging(lp_victim, m_acceptTurn);
            continue;
        }
        const QString l_address = QHostAddress(l_decision.m_address).toString();
        QString l_why;
        switch (l_decision.m_rule) {
        case ConnectionAdmission::Rule::Unidentified:
            // The closing line names the address, the one furthest above its share of them.
            l_why =
                QStringLiteral("%1 connections have not identified themselves").arg(l_admission.UnidentifiedCount());
            break;
        case ConnectionAdmission::Rule::Total:
        case ConnectionAdmission::Rule::None:
            l_why = QStringLiteral("%1 connections, the most the client holds; %2 holds the most of them, %3")
                        .arg(l_admission.Count())
                        .arg(l_address)
                        .arg(l_decision.m_held);
            break;
        }
        m_connections.Evict(lp_victim, l_why);
        ++l_closed;
        l_pressed = l_decision.m_rule;
        // Only while tearing down does a closed connection keep its entry.
        if (m_connections.Contains(lp_victim))
            return Room::Refused;
    }
    // Still no room: the pool stood above its bound by those kept in their first turns. Each later
    // turn closes a few more of those furthest above their shares, so one below his share is taken
    // in within a few turns; meanwhile he alone is set aside and newer ones wait in the system's queue.
    if (l_pressed == ConnectionAdmission::Rule::Unidentified && l_admission.IsBelowUnidentifiedShare(i_address))
        return Room::Later;
    return Room::Refused;
}
