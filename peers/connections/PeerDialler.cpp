/*
 * Opens connections to other users and keeps the records of those still on their way. An attempt
 * is an item in d tied to a user and a type, with up to two halves: a direct dial to the user's
 * address and an indirect request sent through the server. A half that connects removes the
 * attempt; when the last half fails, the attempt is removed and ConnectionToUserFailed is emitted.
 * Requests the server relays from other users are answered with a dial too. Starts are checked
 * against DialBudget with counts taken from the items, and those without a place wait until an
 * ended dial wakes them.
 */
#include "peers/connections/PeerDialler.h"

#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerItems.h"
#include "peers/connections/PeerListener.h"
#include "peers/connections/PeerSocket.h"
#include "server/Server.h"
#include "store/base/Clock.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <numeric>
#include <optional>
#include <vector>

namespace {

using namespace PeerItems;

constexpr const char* kLogArea = PeerConnections::kLogArea;

// The statuses of an attempt of ours; the last two after its first direct dial failed.
constexpr char kGettingAddress[] = "getting_address";
constexpr char kConnecting[] = "connecting";
constexpr char kGettingAddressAgain[] = "getting_address_again";
constexpr char kConnectingAgain[] = "connecting_again";

// Must pass before the port is narrowed to 16 bits in Dial: 65537 would otherwise turn silently
// into port 1.
bool IsUsableAddress(quint32 i_address, int i_port)
{
    return i_address != 0 && i_port >= 1 && i_port <= 65535;
}

// Dials the address, or, for address 0 (which would reach this very machine) or no port, fails like a
// refusal on the next turn of the loop.
void Dial(PeerSocket* ip_socket, quint32 i_address, int i_port)
{
    if (!IsUsableAddress(i_address, i_port)) {
        // The delay lets the caller finish with its items before the error handler changes them.
        // The socket is the context object, so the call is dropped if the socket is deleted first.
        QTimer::singleShot(0, ip_socket,
                           [ip_socket]() { emit ip_socket->errorOccurred(QAbstractSocket::HostNotFoundError); });
        return;
    }
    ip_socket->connectToHost(QHostAddress(i_address), static_cast<quint16>(i_port), QIODevice::ReadWrite);
}

}

PeerDialler::PeerDialler(PeerConnections& io_connections, const PeerListener& i_listener, PeerDialHandler& io_handler)
    : m_connections(io_connections)
    , m_listener(i_listener)
    , m_handler(io_handler)
{}

int PeerDialler::GetUserPort(ItemPtr i_user, bool& o_obfuscated)
{
    const int l_obfuscatedPort = i_user["user_obfuscated_port"].AsInt();
    o_obfuscated = l_obfuscatedPort != 0;
    return o_obfuscated ? l_obfuscatedPort : i_user["user_port"].AsInt();
}

// The socket is made without a parent and handed to m_connections at once, so the code here ends
// it through m_connections instead of deleting it.
PeerSocket* PeerDialler::NewPeerSocket()
{
    PeerSocket* const lp_socket = new PeerSocket;
    m_connections.Adopt(lp_socket);
    return lp_socket;
}

// ---------------------------------------------------------------------------
// Our attempts and their budget

void PeerDialler::ConnectToUser(QString i_user, const char* ip_type, DialBudget::Purpose i_purpose)
{
    // Three checks come before a start, in this order: an attempt already in progress, one already
    // waiting, and the budget. Each of them returns early, so a user has at most one attempt of a
    // type, which ExpireDelivery relies on when it looks one up.
    const ItemPtr l_user = UserItem(i_user);
    const ItemPtr l_type = d["peer_connection_type"]->GetItem(Value(ip_type));
    const QString l_typeText = QString::fromLatin1(ip_type);
    // Only a messaging connection carries search results.
    const bool l_delivery = i_purpose == DialBudget::Purpose::Delivery && l_typeText == QLatin1String("P");
    // Whatever is not a delivery over a "P" connection counts as the user's own work, so a
    // Delivery purpose given with type "F" is treated as Own.
    const DialBudget::Purpose l_purpose = l_delivery ? DialBudget::Purpose::Delivery : DialBudget::Purpose::Own;
    Log(kLogArea, 1,
        QStringLiteral("Attempting peer connection of type %1 to user %2%3")
            .arg(ip_type, i_user, l_delivery ? QStringLiteral(" to deliver search results") : QString()),
        l_user);
    if (!l_user.GetItems("connect_to_peer_request").Connected(l_type).Empty()) {
        Log(kLogArea, 2,
            QStringLiteral("Connection attempt to same user of same type already in progress, not re-attempting."),
            l_user);
        // The user's own work now waits on it too: it no longer gives up early.
        if (!l_delivery && l_typeText == QLatin1String("P"))
            m_deliveryDials.erase(i_user);
        return;
    }

    std::optional<DialBudget::Attempt> l_dropped;
    // Known only from the server: a stranger's waiting deliveries are shared by it.
    const quint32 l_address = l_user.IsConnected("user_address") ? l_user["user_address"].AsUInt() : 0;
    if (m_budget.IsWaiting(i_user, l_typeText)) {
        Log(kLogArea, 2, QStringLiteral("Connection attempt to same user of same type already waiting."), l_user);
        // The user's own work takes over a waiting delivery to the same user, and may start now.
        if (!l_delivery && m_budget.Enqueue({i_user, l_typeText, l_purpose, l_address}, l_dropped))
            StartWaitingAttempts();
        return;
    }
    // This attempt has no item yet, so the facts describe only what is on its way besides it.
    if (!DialBudget::MayStart(DialBudget::KindOf(l_typeText), l_purpose, DialFacts())) {
        Log(kLogArea, 2, QStringLiteral("Too many connections on their way, the attempt waits for a place."), l_user);
        m_budget.Enqueue({i_user, l_typeText, l_purpose, l_address}, l_dropped);
        // To keep the queue within bounds, Enqueue may hand back an attempt it gave up. Its user
        // and type are read from l_dropped, since they need not be those of this call.
        if (l_dropped) {
            CountRefusedDial(false,
                             l_dropped->m_purpose == DialBudget::Purpose::Delivery ? l_dropped->m_user : QString());
            if (l_dropped->m_purpose == DialBudget::Purpose::Delivery)
                m_handler.DropQueuedDeliveries(d["user"]->HasItem(Value(l_dropped->m_user)));
            emit ConnectionToUserFailed(l_dropped->m_user, l_dropped->m_type);
        }
        return;
    }
    if (l_delivery) {
        // The serial tells this delivery from a later one to the same user. If delivery 5 ends
        // early and delivery 6 starts, the timer of 5 still fires but finds serial 6 in the map
        // and does nothing.
        const quint64 l_serial = ++m_deliverySerial;
        m_deliveryDials[i_user] = {l_serial, Clock::Now()};
        // A child, so that a test can see when it fires.
        auto* const lp_expiry = new QTimer(this);
        lp_expiry->setObjectName(QLatin1String(kDeliveryTimerName));
        lp_expiry->setSingleShot(true);
        connect(lp_expiry, &QTimer::timeout, this, [this, lp_expiry, i_user, l_serial]() {
            // The timer is not stopped when the dial ends sooner, so it lives its full time and
            // deletes itself here.
            lp_expiry->deleteLater();
            ExpireDelivery(i_user, l_serial);
        });
        lp_expiry->start(int(kDeliveryTimeoutMs));
    } else if (DialBudget::IsAtCap(DialFacts())) {
        // Only the user's own work may close a stranger's connection to get a place; a delivery
        // goes through the branch above and closes none.
        MakeRoomForOwnDial();
    }

    // From here on the attempt counts as in flight, because DialFacts counts these items. It has
    // to exist before either half, as both are tied to it.
    const ItemPtr l_request = d["connect_to_peer_request"]->NewItem();
    l_request.Connect(l_user);
    l_request.Connect(l_type);

    Log(kLogArea, 2, QStringLiteral("Also sending indirect connection request."), l_user);
    // The indirect half is recorded before the direct dial, so a direct dial that fails finds it
    // and leaves the attempt alive. The token is the item's key, by which
    // OnIndirectPeerConnectionFailure finds it again. Without a server the attempt has no indirect
    // half.
    if (gp_server) {
        const unsigned int l_token = gp_server->SendIndirectConnectionRequest(i_user, QString::fromLatin1(ip_type));
        const ItemPtr l_indirect = d["indirect_connect_to_peer_request"]->NewItem(Value(l_token));
        l_indirect.Connect(l_request);
        l_indirect.Connect(TimeItem("send_time", Clock::Now()));
        l_indirect.Connect(l_user);
        l_indirect.Connect(l_type);
    }

    if (l_user.IsConnected("user_address")) {
        OpenDirectSocket(l_request, kConnecting);
        return;
    }
    Log(kLogArea, 2, QStringLiteral("User address not found, requesting address"), l_user);
    if (gp_server)
        gp_server->GetUserAddress(i_user);
    // OnUserAddress dials only for requests that wait for an address, so this status is what lets
    // the answer open the direct half. If no address comes, the expiry of the indirect half finds
    // no socket and ends the attempt.
    l_request.Connect(d["connect_to_peer_request_status"]->GetItem(Value(kGettingAddress)));
}

// Sums the counts per kind, which leave out deliveries and waiting attempts: three own "P"
// attempts, one "F" attempt and two deliveries give 4.
int PeerDialler::DialsInFlight() const
{
    const DialBudget::Counts l_counts = DialFacts().m_inFlight;
    return std::accumulate(l_counts.begin(), l_counts.end(), 0);
}

// Counts afresh from the items at each call, so there is no separate counter to keep in step when
// an attempt ends. The result is a snapshot: take a new one after starting or ending anything.
DialBudget::Facts PeerDialler::DialFacts() const
{
    DialBudget::Facts l_facts;
    const auto Count = [&l_facts](ItemPtr i_type) {
        ++l_facts.m_inFlight[static_cast<size_t>(DialBudget::KindOf(i_type.AsString()))];
    };
    for (ItemPtr l_attempt : d["connect_to_peer_request"]->GetItems()) {
        const ItemPtr l_type = l_attempt["peer_connection_type"];
        // Only the "P" attempt to a user in m_deliveryDials is a delivery; an "F" attempt to that
        // same user still counts under its own kind.
        if (!m_deliveryDials.empty() && l_type.AsString() == QLatin1String("P") &&
            m_deliveryDials.count(l_attempt["user"].AsString()) != 0)
            ++l_facts.m_deliveriesInFlight;
        else
            Count(l_type);
    }
    // Answers to relayed requests fill the same per-kind counts as our own attempts, so the two
    // compete for places.
    for (ItemPtr l_answer : d["peer_connection_request_socket"]->GetItems())
        Count(l_answer["peer_connection_request"]["peer_connection_type"]);
    const ConnectionAdmission& l_admission = m_connections.Admission();
    l_facts.m_openConnections = m_connections.Count();
    l_facts.m_strangerConnections = l_admission.StrangerCount();
    l_facts.m_connectionCap = l_admission.Cap();
    l_facts.m_spareDescriptors = m_listener.HasDescriptorsToDial();
    return l_facts;
}

// Closes at most one connection, the one the admission rules pick. When they admit the dial anyway
// or name nothing to close, it returns and the caller dials all the same.
void PeerDialler::MakeRoomForOwnDial()
{
    // Our own connections belong to no address, so only the caps on strangers' connections decide.
    const ConnectionAdmission::Decision l_decision = m_connections.RoomFor(0);
    if (l_decision.m_admit || l_decision.m_close == nullptr)
        return;
    // m_close is an untyped pointer, and this cast is valid only if it was made from a QTcpSocket
    // pointer, not from one to a derived class.
    m_connections.Evict(static_cast<QTcpSocket*>(const_cast<void*>(l_decision.m_close)),
                        QStringLiteral("%1 connections, the most the client holds, and one of the user's own is on "
                                       "its way; %2 holds the most of them, %3")
                            .arg(m_connections.Admission().Count())
                            .arg(QHostAddress(l_decision.m_address).toString())
                            .arg(l_decision.m_held));
}

// Gives up a delivery whose time is over. It is called by the delivery's own timer and by
// ExpireAttempts, and whichever comes second finds no entry with this serial and returns.
void PeerDialler::ExpireDelivery(const QString& i_user, quint64 i_serial)
{
    const auto l_found = m_deliveryDials.find(i_user);
    if (l_found == m_deliveryDials.end() || l_found->second.m_serial != i_serial)
        return;
    // Erased before anything else is ended, so that nothing called below can expire the same
    // delivery again.
    m_deliveryDials.erase(l_found);
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    const ItemPtr l_request =
        l_user.GetItems("connect_to_peer_request").Connected(d["peer_connection_type"]->HasItem(Value("P")));
    if (l_request.IsNull())
        return;
    Log(kLogArea, 1,
        QStringLiteral("Search results for %1 could not be delivered within %2 ms, giving up")
            .arg(i_user)
            .arg(kDeliveryTimeoutMs),
        l_user);
    // The queued results go before the halves do, so they are already gone when
    // ConnectionToUserFailed is emitted.
    m_handler.DropQueuedDeliveries(l_user);
    // Each half goes; the last to go ends the attempt.
    const ItemPtr l_direct = l_request["connect_to_peer_request_socket"];
    // Both halves are read before either is ended, because ending the only one removes the request
    // they are read from.
    const ItemPtr l_indirect = l_request["indirect_connect_to_peer_request"];
    // This calls ForgetFailedAttempt and not ForgetFailedDirectAttempt, since a delivery given up
    // must not ask for the address again and dial a second time.
    if (l_direct.IsNotNull())
        ForgetFailedAttempt(l_direct, QStringLiteral("Direct connection of type %1 to user %2 given up"),
                            l_direct.AsPtr<QTcpSocket>());
    if (l_indirect.IsNotNull())
        ForgetFailedAttempt(l_indirect, QStringLiteral("Indirect connection of type %1 to user %2 given up"));
    // An attempt with neither half, such as one that waits for an address without an indirect
    // request, is not ended by the calls above. It is looked up afresh because l_request may have
    // been removed by now.
    const ItemPtr l_left =
        l_user.GetItems("connect_to_peer_request").Connected(d["peer_connection_type"]->HasItem(Value("P")));
    if (l_left.IsNotNull())
        InspectPeerConnectionRequest(l_left);
}

// The item must still be tied to its user and type when it is passed in, as both are read from it
// to clear the delivery mark.
void PeerDialler::OnDialEnded(ItemPtr i_item)
{
    if (!m_deliveryDials.empty() && i_item.GetType() == d["connect_to_peer_request"] &&
        i_item["peer_connection_type"].AsString() == QLatin1String("P"))
        m_deliveryDials.erase(i_item["user"].AsString());
    // The flag folds several ends in one turn of the loop into a single start, and the start
    // itself runs on the next turn, not inside this call.
    if (m_waitingAttemptsScheduled || m_budget.WaitingCount() == 0)
        return;
    m_waitingAttemptsScheduled = true;
    QTimer::singleShot(0, this, &PeerDialler::StartWaitingAttempts);
}

void PeerDialler::StartWaitingAttempts()
{
    // Cleared first, so that a dial ending while the loop below runs can schedule another round.
    m_waitingAttemptsScheduled = false;
    // The facts are taken again for each attempt, because every start adds to what is in flight.
    // TakeStartable takes the attempt out of the queue, so ConnectToUser does not find it waiting
    // and return early.
    while (std::optional<DialBudget::Attempt> l_attempt = m_budget.TakeStartable(DialFacts())) {
        // Kept in a local because ConnectToUser gets a bare pointer into these bytes.
        const QByteArray l_type = l_attempt->m_type.toLatin1();
        ConnectToUser(l_attempt->m_user, l_type.constData(), l_attempt->m_purpose);
    }
}

// Gathers refusals so that a burst gives one log entry: 40 of them within a second are logged
// together by LogRefusedDials. An empty i_searcher means that the refused dial was not a delivery.
void PeerDialler::CountRefusedDial(bool i_relayed, const QString& i_searcher)
{
    // Both counts at zero mean that no timer is running, so this test has to come before the
    // increment.
    if (m_droppedAttempts == 0 && m_declinedRelayedRequests == 0)
        QTimer::singleShot(1000, this, &PeerDialler::LogRefusedDials);
    ++(i_relayed ? m_declinedRelayedRequests : m_droppedAttempts);
    if (!i_searcher.isEmpty()) {
        ++m_droppedDeliveries;
        // Only the list of names is capped and free of duplicates; m_droppedDeliveries goes on
        // counting.
        if (m_droppedSearchers.size() < kLoggedSearchers && !m_droppedSearchers.contains(i_searcher))
            m_droppedSearchers.append(i_searcher);
    }
}

void PeerDialler::LogRefusedDials()
{
    QString l_searchers;
    // With more deliveries than names kept, say 3 against 2, the list ends in dots.
    if (m_droppedDeliveries > 0)
        l_searchers = QStringLiteral("; of them %1 deliveries of search results, to users %2%3")
                          .arg(m_droppedDeliveries)
                          .arg(m_droppedSearchers.join(QLatin1String(", ")))
                          .arg(m_droppedDeliveries > m_droppedSearchers.size() ? QStringLiteral("...") : QString());
    Log(kLogArea, 1,
        QStringLiteral("Too many connections on their way: %1 waiting attempts given up (deliveries of search "
                       "results first, of the address with the most waiting), %2 relayed requests declined%3")
            .arg(m_droppedAttempts)
            .arg(m_declinedRelayedRequests)
            .arg(l_searchers));
    // Back at zero, the counts let the next refusal start a new timer; left as they are, no
    // further entry would be logged.
    m_droppedAttempts = 0;
    m_declinedRelayedRequests = 0;
    m_droppedDeliveries = 0;
    m_droppedSearchers.clear();
}

// ---------------------------------------------------------------------------
// The direct half of an attempt

void PeerDialler::OpenDirectSocket(ItemPtr i_request, const char* ip_status)
{
    // Serves both the first and the second dial of an attempt. Address and port are read from the
    // user at this moment, so the second dial uses what the server sent last.
    const ItemPtr l_user = i_request["user"];
    bool l_obfuscated = false;
    const int l_port = GetUserPort(l_user, l_obfuscated);
    const quint32 l_address = l_user["user_address"].AsUInt();

    PeerSocket* const lp_socket = NewPeerSocket();
    // The item is keyed by the QTcpSocket pointer, the type the slots get from sender(), so that
    // SocketItem finds it again.
    QTcpSocket* const lp_tcpSocket = lp_socket;
    connect(lp_socket, &QTcpSocket::connected, this, &PeerDialler::OnConnectToPeerSocketConnected);
    connect(lp_socket, &QAbstractSocket::errorOccurred, this, &PeerDialler::OnConnectToPeerSocketError);

    const ItemPtr l_direct = d["connect_to_peer_request_socket"]->NewItem(Value(lp_tcpSocket));
    l_direct.Connect(TimeItem("socket_creation_time", Clock::Now()));
    l_direct.Connect(l_user);
    l_direct.Connect(i_request["peer_connection_type"]);
    if (l_obfuscated)
        l_direct.Connect(ObfuscatedFlag());
    i_request.Connect(l_direct);
    i_request.Connect(d["connect_to_peer_request_status"]->GetItem(Value(ip_status)));
    // Dialling comes last: the handlers look the attempt up by its socket, so signals and items
    // must be in place before anything can connect or fail.
    Dial(lp_socket, l_address, l_port);
}

void PeerDialler::OnUserAddress(ItemPtr i_user)
{
    const ItemSet l_requests = i_user.GetItems("connect_to_peer_request");
    if (l_requests.Empty())
        return;
    Log(kLogArea, 1, QStringLiteral("User %1 address arrived").arg(i_user.AsString()), i_user);
    for (ItemPtr l_request : l_requests) {
        const std::string l_status = l_request["connect_to_peer_request_status"].AsStdString();
        // Requests that are already dialling are passed over; otherwise a repeated address would
        // open a second socket for them.
        if (l_status != kGettingAddress && l_status != kGettingAddressAgain)
            continue;
        Log(kLogArea, 2,
            QStringLiteral("Attempting direct connection of type %1").arg(l_request["peer_connection_type"].AsString()),
            i_user);
        // The status keeps track of the round. A request goes from getting_address to connecting,
        // after a failed dial to getting_address_again, then to connecting_again, where a further
        // failure asks for no address.
        OpenDirectSocket(l_request, l_status == kGettingAddress ? kConnecting : kConnectingAgain);
    }
}

void PeerDialler::OnConnectToPeerSocketConnected()
{
    QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket)
        return;
    lp_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const ItemPtr l_direct = SocketItem("connect_to_peer_request_socket", lp_socket);
    // The attempt was forgotten while the socket was connecting, so nobody waits for this
    // connection.
    if (l_direct.IsNull()) {
        m_connections.End(lp_socket);
        return;
    }

    const bool l_obfuscated = l_direct.IsConnected("is_obfuscated");
    const ItemPtr l_user = l_direct["user"];
    const QString l_userName = l_user.AsString();
    const QString l_type = l_direct["peer_connection_type"].AsString();
    // Null when the indirect half has connected first and taken the request with it.
    const ItemPtr l_request = l_direct["connect_to_peer_request"];
    Log(kLogArea, 1,
        QStringLiteral("Direct %1connection of type %2 to user %3 successful")
            .arg(ObfuscatedPrefix(l_obfuscated), l_type, l_userName),
        l_user);

    // The indirect half won already: a second file or distributed connection would be taken for
    // another one.
    if (l_request.IsNull() && l_type != QLatin1String("P")) {
        Log(kLogArea, 1,
            QStringLiteral("Connection of type %1 to user %2 already made, closing the second").arg(l_type, l_userName),
            l_user);
        l_direct.Remove();
        m_connections.End(lp_socket);
        return;
    }

    // Code 1 introduces us by name and connection type, with 0 as the closing number; the answer
    // to a relayed request begins with code 0 instead. It goes out before the socket is handed on,
    // so that it is the first thing the peer gets.
    MemStream l_handshake;
    l_handshake.Write(static_cast<quint8>(1));
    l_handshake.Write(Settings::Read(SettingKey::Username));
    l_handshake.Write(l_type);
    l_handshake.Write(static_cast<quint32>(0));
    PeerConnections::Send(lp_socket, l_handshake, l_obfuscated);

    // This drops every receiver of the error signal, so it has to run before a new holder attaches
    // its own. Left connected, OnConnectToPeerSocketError would go on ending a socket that now
    // belongs to someone else.
    disconnect(lp_socket, &QAbstractSocket::errorOccurred, nullptr, nullptr);
    l_direct.Remove();
    if (l_request.IsNotNull())
        DisposeOfPeerConnectionRequest(l_request);

    // A messaging connection is handed on even if the request is already gone; only the other
    // types are closed as a second connection above.
    if (l_type == QLatin1String("P")) {
        m_connections.Watch(lp_socket);
        m_handler.MakeMessagingConnection(lp_socket, l_user, l_obfuscated);
    } else if (l_type == QLatin1String("F")) {
        // False means that the socket was not taken over, so it is still ours to end.
        if (!m_handler.PassOn(lp_socket, l_user.AsString(), PeerDialHandler::Passing::FileAccepted))
            m_connections.End(lp_socket);
    } else if (l_type == QLatin1String("D")) {
        if (!m_handler.PassOn(lp_socket, l_user.AsString(), PeerDialHandler::Passing::DNetAccepted))
            m_connections.End(lp_socket);
    } else {
        m_connections.End(lp_socket);
    }
}

void PeerDialler::OnConnectToPeerSocketError(QAbstractSocket::SocketError)
{
    QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket)
        return;
    // The item is looked up by the socket and therefore before the socket is ended. No socket is
    // passed on below, as there is nothing left to close.
    const ItemPtr l_direct = SocketItem("connect_to_peer_request_socket", lp_socket);
    m_connections.End(lp_socket);
    if (l_direct.IsNotNull())
        ForgetFailedDirectAttempt(l_direct, QStringLiteral("Direct connection of type %1 to user %2 failed"));
}

// Ends the direct half and, unless this was the second dial, asks for a newer address. With an
// indirect half still waiting, the attempt then dials again; without one it ends here, and the new
// address serves only later attempts.
void PeerDialler::ForgetFailedDirectAttempt(ItemPtr i_direct, const QString& i_logFormat, QTcpSocket* ip_socket)
{
    const ItemPtr l_user = i_direct["user"];
    const ItemPtr l_request = i_direct["connect_to_peer_request"];
    // An attempt dials again at most once, so a peer that cannot be reached directly costs one more
    // address request, not a loop.
    if (l_request.IsNull() || l_request["connect_to_peer_request_status"].AsStdString() != kConnectingAgain) {
        // While its indirect half waits, the attempt dials the address the server gives now.
        if (l_request.IsConnected("indirect_connect_to_peer_request"))
            l_request.Connect(d["connect_to_peer_request_status"]->GetItem(Value(kGettingAddressAgain)));
        RequestAddressAgain(l_user);
    }
    // Last, because it removes the item and may remove the request, whose status has to be set
    // before that.
    ForgetFailedAttempt(i_direct, i_logFormat, ip_socket);
}

// Until the answer comes the user has no address, so a new ConnectToUser in the meantime waits for
// it instead of dialling the old one.
void PeerDialler::RequestAddressAgain(ItemPtr i_user)
{
    Log(kLogArea, 2, QStringLiteral("Asking the server again for the address of user %1").arg(i_user.AsString()),
        i_user);
    // Forgotten, so that the answer is taken whole, even when it repeats what was known.
    for (const char* lp_type : {"user_address", "user_port", "user_obfuscated_port"})
        i_user.Disconnect(std::string(lp_type));
    if (gp_server)
        gp_server->GetUserAddress(i_user.AsString());
}

// ---------------------------------------------------------------------------
// The indirect half, and the ends of attempts

void PeerDialler::OnIndirectPeerConnectionFailure(uint i_token)
{
    // A token whose item is gone, for instance because the request expired, is ignored.
    const ItemPtr l_indirect = d["indirect_connect_to_peer_request"]->HasItem(Value(i_token));
    if (l_indirect.IsNotNull())
        ForgetFailedAttempt(l_indirect, QStringLiteral("Indirect connection of type %1 to user %2 failed"));
}

// Common end of a failed half, direct or indirect. i_logFormat takes the type as %1 and the user
// as %2.
void PeerDialler::ForgetFailedAttempt(ItemPtr i_attempt, const QString& i_logFormat, QTcpSocket* ip_socket)
{
    const ItemPtr l_user = i_attempt["user"];
    // Both values go into one arg call, which replaces them in a single pass, so a user name that
    // contains "%1" is printed as it is.
    Log(kLogArea, 1, i_logFormat.arg(i_attempt["peer_connection_type"].AsString(), l_user.AsString()), l_user);
    const ItemPtr l_request = i_attempt["connect_to_peer_request"];
    i_attempt.Remove();
    // The item holds a bare pointer, so m_connections is asked whether it still owns the socket
    // before it is ended.
    if (ip_socket != nullptr && m_connections.Owns(ip_socket)) {
        m_connections.End(ip_socket);
    }
    // Null when the other half has already connected; then there is no attempt left to judge and
    // no failure to report.
    if (l_request.IsNotNull())
        InspectPeerConnectionRequest(l_request);
}

void PeerDialler::InspectPeerConnectionRequest(ItemPtr i_request)
{
    const ItemPtr l_user = i_request["user"];
    // Name and type are copied now, because the signal at the end needs them after the request is
    // removed.
    const QString l_userName = l_user.AsString();
    const QString l_type = i_request["peer_connection_type"].AsString();
    Log(kLogArea, 1,
        QStringLiteral("Inspecting peer connection request of type %1 to user %2 for possible removal.")
            .arg(l_type, l_userName),
        l_user);
    if (i_request.IsConnected("connect_to_peer_request_socket")) {
        Log(kLogArea, 2, QStringLiteral("Socket found. Not removing request."), l_user);
        return;
    }
    if (i_request.IsConnected("indirect_connect_to_peer_request")) {
        Log(kLogArea, 2, QStringLiteral("Indirect request found. Not removing request."), l_user);
        return;
    }
    Log(kLogArea, 2, QStringLiteral("Neither socket nor indirect request found. Removing."), l_user);
    // Gone before the signal, so that a receiver may try again at once.
    i_request.Remove();
    emit ConnectionToUserFailed(l_userName, l_type);
}

// The end of an attempt that succeeded: the request goes without ConnectionToUserFailed being
// emitted.
void PeerDialler::DisposeOfPeerConnectionRequest(ItemPtr i_request)
{
    const ItemPtr l_user = i_request["user"];
    Log(kLogArea, 1,
        QStringLiteral("Disposing of peer connection request of type %1 to user %2")
            .arg(i_request["peer_connection_type"].AsString(), l_user.AsString()),
        l_user);
    i_request.Remove();
}

// ---------------------------------------------------------------------------
// Answers to requests the server relays

void PeerDialler::OnPeerConnectionRequest(ItemPtr i_request)
{
    // The request is already being answered; a second socket for it would be one too many.
    if (i_request.IsConnected("peer_connection_request_socket"))
        return;
    const ItemPtr l_user = i_request["user"];
    // A peer we have work with, or are dialling for the user's own, is reached as our own dial is.
    const ItemSet l_attempts = l_user.GetItems("connect_to_peer_request");
    // A delivery of search results does not make the peer one of ours: if that is the only reason
    // for dialling the user, the request is counted as Relayed.
    const bool l_ours =
        m_handler.IsUserWaitedOn(l_user.AsString()) || (!l_attempts.Empty() && !IsDelivering(l_user.AsString()));
    const DialBudget::Purpose l_purpose = l_ours ? DialBudget::Purpose::Own : DialBudget::Purpose::Relayed;
    if (!DialBudget::MayStart(DialBudget::KindOf(i_request["peer_connection_type"].AsString()), l_purpose,
                              DialFacts())) {
        // Said at once, so that the user's client tries another way rather than wait for us.
        CountRefusedDial(true);
        if (gp_server)
            gp_server->SendCantConnectToPeer(i_request["peer_connection_request_id"].AsUInt(), l_user.AsString());
        i_request.Remove();
        return;
    }
    // As in ConnectToUser, only work of the user's own may push out another connection; a
    // stranger's relayed request never does.
    if (l_ours && DialBudget::IsAtCap(DialFacts()))
        MakeRoomForOwnDial();
    bool l_obfuscated = false;
    const int l_port = GetUserPort(l_user, l_obfuscated);
    const quint32 l_address = l_user["user_address"].AsUInt();

    PeerSocket* const lp_socket = NewPeerSocket();
    QTcpSocket* const lp_tcpSocket = lp_socket;
    if (l_obfuscated)
        i_request.Connect(ObfuscatedFlag());
    // Only success is handled by a slot here. Failure is left to WatchClosing, where the direct
    // half connects its own error handler.
    connect(lp_socket, &QTcpSocket::connected, this, &PeerDialler::OnIndirectResponseSocketConnected);
    m_connections.WatchClosing(lp_socket);
    const ItemPtr l_answer = d["peer_connection_request_socket"]->NewItem(Value(lp_tcpSocket));
    // DialFacts and the time-out find the type and the user of an answer through this link.
    i_request.Connect(l_answer);
    l_answer.Connect(TimeItem("socket_creation_time", Clock::Now()));
    Log(kLogArea, 1,
        QStringLiteral("Indirect %1peer connection requested from user %2")
            .arg(ObfuscatedPrefix(l_obfuscated), l_user.AsString()),
        l_user);
    Dial(lp_socket, l_address, l_port);
}

void PeerDialler::OnIndirectResponseSocketConnected()
{
    QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket)
        return;
    lp_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const ItemPtr l_answer = SocketItem("peer_connection_request_socket", lp_socket);
    const ItemPtr l_request = l_answer["peer_connection_request"];
    if (l_request.IsNull()) {
        m_handler.DisposeOfSocket(lp_socket);
        return;
    }
    const bool l_obfuscated = l_request.IsConnected("is_obfuscated");
    const ItemPtr l_user = l_request["user"];
    const QString l_userName = l_user.AsString();
    const QString l_type = l_request["peer_connection_type"].AsString();

    // Code 0 and the request's id, so that the peer can match the connection to what it asked for:
    // a request with id 7 is answered with the byte 0 and the number 7.
    MemStream l_reply;
    l_reply.Write(static_cast<quint8>(0));
    l_reply.Write(static_cast<quint32>(l_request["peer_connection_request_id"].AsUInt()));
    PeerConnections::Send(lp_socket, l_reply, l_obfuscated);

    l_answer.Remove();
    Log(kLogArea, 1,
        QStringLiteral("Response %1connection to indirect request from %2, type %3 opened")
            .arg(ObfuscatedPrefix(l_obfuscated), l_userName, l_type),
        l_user);
    // Both items are gone before the socket is passed on; the locals read above hold all that is
    // still needed.
    l_request.Remove();

    if (l_type == QLatin1String("P")) {
        // Closing has been watched since the socket was made, so only reading is added.
        m_connections.WatchReading(lp_socket);
        m_handler.MakeMessagingConnection(lp_socket, l_user, l_obfuscated);
    } else if (l_type == QLatin1String("F")) {
        m_connections.WatchReading(lp_socket);
        // The name is passed along because the request that linked this socket to the user has
        // just been removed.
        m_connections.IdentifyFile(lp_socket, l_userName);
        // The token may have come with the connection already.
        if (lp_socket->bytesAvailable() > 0)
            m_connections.Read(lp_socket);
    } else if (l_type != QLatin1String("D") ||
               !m_handler.PassOn(lp_socket, l_userName, PeerDialHandler::Passing::DNetRequested)) {
        // Reached for an unknown type and for a "D" connection that the handler did not take.
        m_handler.DisposeOfSocket(lp_socket);
    }
}

// ---------------------------------------------------------------------------
// Time-outs

void PeerDialler::ExpireAttempts(const QDateTime& i_now)
{
    // A delivery's own timer gives it up in time; one the program's clock finds overdue all the same
    // (the machine slept) goes here.
    std::vector<std::pair<QString, quint64>> l_overdue;
    // Collected first and expired afterwards, because ExpireDelivery erases from the map this loop
    // walks.
    for (const auto& l_delivery : m_deliveryDials)
        if (l_delivery.second.m_startedAt.msecsTo(i_now) > kDeliveryTimeoutMs)
            l_overdue.emplace_back(l_delivery.first, l_delivery.second.m_serial);
    for (const auto& l_delivery : l_overdue)
        ExpireDelivery(l_delivery.first, l_delivery.second);
    // The indirect halves go before the direct ones on purpose of the result: when both are
    // overdue in one pass, the direct half then finds no indirect one, so the attempt ends instead
    // of dialling again. An age equal to the limit is not yet overdue.
    for (ItemPtr l_indirect : d["indirect_connect_to_peer_request"]->GetItems()) {
        if (AgeOf(l_indirect["send_time"], i_now) > kAttemptTimeoutMs)
            ForgetFailedAttempt(l_indirect,
                                QStringLiteral("Indirect connection request of type %1 to %2 expired, removing."));
    }
    for (ItemPtr l_direct : d["connect_to_peer_request_socket"]->GetItems()) {
        // A second dial has a socket and a creation time of its own, so it gets the full time
        // again.
        if (AgeOf(l_direct["socket_creation_time"], i_now) > kAttemptTimeoutMs)
            ForgetFailedDirectAttempt(l_direct,
                                      QStringLiteral("Direct connection attempt of type %1 to %2 timed out, closing."),
                                      l_direct.AsPtr<QTcpSocket>());
    }
    for (ItemPtr l_answer : d["peer_connection_request_socket"]->GetItems()) {
        if (AgeOf(l_answer["socket_creation_time"], i_now) <= kAttemptTimeoutMs)
            continue;
        const ItemPtr l_request = l_answer["peer_connection_request"];
        const ItemPtr l_user = l_request["user"];
        Log(kLogArea, 1,
            QStringLiteral("Indirect connection attempt of type %1 to %2 timed out, closing.")
                .arg(l_request["peer_connection_type"].AsString(), l_user.AsString()),
            l_user);
        // A socket still connecting sends no close signal when closed: dispose of it now, which
        // also tells the server that the peer cannot be reached.
        QTcpSocket* const lp_socket = l_answer.AsPtr<QTcpSocket>();
        // If the socket is no longer owned, the pointer must not be used, and only the leftover
        // item is removed.
        if (m_connections.Owns(lp_socket))
            m_handler.DisposeOfSocket(lp_socket);
        else
            l_answer.Remove();
    }
}
