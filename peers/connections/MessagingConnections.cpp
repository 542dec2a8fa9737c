/*
 * Keeps, for each user, a ranked index of open messaging sockets beside the store's "peer_socket"
 * records, and an activity stamp for each recorded socket. Add writes the record and the rank,
 * which Newest, SocketsOf and Choose then read. The handlers set up in Subscribe create a stamp
 * when a record appears, and drop rank and stamp when it goes. Touch renews a stamp, and
 * ExpireIdle ends connections whose stamp is too old, unless PeerConnections says they wait for
 * us.
 */
#include "peers/connections/MessagingConnections.h"

#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerItems.h"
#include "store/base/Clock.h"
#include "store/Log.h"

#include <QTcpSocket>

namespace {

using namespace PeerItems;

constexpr const char* kLogArea = PeerConnections::kLogArea;

}

MessagingConnections::MessagingConnections(const PeerConnections& i_connections)
    : m_connections(i_connections)
{}

// Must run before the first Add: a connection recorded earlier gets no stamp, and ExpireIdle
// treats one without a stamp as idle.
void MessagingConnections::Subscribe()
{
    d["peer_socket"]->ItemAddedEvent().AddHandler(
        new EventHandler<MessagingConnections, ItemPtr>(this, &MessagingConnections::OnPeerSocketItemAdded));
    d["peer_socket"]->ItemRemovedEvent().AddHandler(
        new EventHandler<MessagingConnections, ItemPtr>(this, &MessagingConnections::OnPeerSocketItemRemoved));
    // The objects these items name are freed however the items go.
    d["last_activity_time"]->ItemRemovedEvent().AddHandler(
        new EventHandler<MessagingConnections, ItemPtr>(this, &MessagingConnections::OnLastActivityTimeRemoved));
}

void MessagingConnections::Add(QTcpSocket* ip_socket, ItemPtr i_user, bool i_obfuscated)
{
    const ItemPtr l_peer = d["peer_socket"]->NewItem(Value(ip_socket));
    l_peer.Connect(i_user);
    // One clock reading serves both the stored time and the rank, so the two cannot disagree.
    const QDateTime l_opened = Clock::Now();
    l_peer.Connect(TimeItem("connection_open_time", l_opened));
    // Ranked by the second of opening, as the stored record gives it, then first made first; by the time
    // itself, whatever the local clock read then.
    const Rank l_rank{l_opened.toSecsSinceEpoch(), -++m_made};
    // The highest rank is the last in the map. Two sockets made first and second within second 100
    // rank (100, -1) and (100, -2), so the first made sorts last and is picked.
    m_byUser[i_user.AsString()][l_rank] = ip_socket;
    // The way back from socket to user and rank, so that removal needs only the socket's address.
    m_ranks[ip_socket] = {i_user.AsString(), l_rank};
    if (i_obfuscated)
        l_peer.Connect(ObfuscatedFlag());
}

QTcpSocket* MessagingConnections::Newest(const QString& i_user) const
{
    const auto l_found = m_byUser.find(i_user);
    return l_found == m_byUser.end() || l_found->second.empty() ? nullptr : l_found->second.rbegin()->second;
}

std::vector<QTcpSocket*> MessagingConnections::SocketsOf(const QString& i_user) const
{
    std::vector<QTcpSocket*> l_sockets;
    const auto l_found = m_byUser.find(i_user);
    if (l_found != m_byUser.end())
        for (const auto& l_entry : l_found->second)
            l_sockets.push_back(l_entry.second);
    return l_sockets;
}

ItemPtr MessagingConnections::Choose(const ItemPtr& i_user) const
{
    const ItemSet l_sockets = i_user.GetItems("peer_socket");
    if (l_sockets.Empty())
        return ItemPtr();
    if (l_sockets.Size() == 1) {
        Log(kLogArea, 2, QStringLiteral("Found one existing messaging connection to user"), i_user);
        return l_sockets;
    }
    Log(kLogArea, 2,
        QStringLiteral("Found %1 existing messaging connections to user, picking latest").arg(l_sockets.Size()),
        i_user);
    // The ranking kept as they came, not the stored texts: a text read back costs a time-zone look-up
    // per connection and repeats an hour each autumn.
    QTcpSocket* const lp_newest = Newest(i_user.AsString());
    const ItemPtr l_newest = lp_newest ? SocketItem("peer_socket", lp_newest) : ItemPtr();
    // The rank is trusted only while the store still ties that socket to this user.
    if (l_newest.IsNotNull() && l_newest["user"] == i_user)
        return l_newest;
    // Records made without Add have no rank.
    return l_sockets;
}

void MessagingConnections::Touch(QTcpSocket* ip_socket)
{
    const ItemPtr l_peer = SocketItem("peer_socket", ip_socket);
    if (l_peer.IsNull())
        return;
    // The address in the store is only looked up here, and a stamp is written only if the map
    // still owns it.
    const auto l_found = m_activityStamps.find(l_peer["last_activity_time"].AsPtr<QDateTime>());
    if (l_found != m_activityStamps.end())
        *l_found->second = Clock::Now();
}

void MessagingConnections::OnPeerSocketItemAdded(ItemPtr i_socket)
{
    auto lp_stamp = std::make_unique<QDateTime>(Clock::Now());
    // Taken before the move below empties the pointer; the stamp itself stays at this address
    // while the map grows or shrinks.
    QDateTime* const lp_address = lp_stamp.get();
    m_activityStamps.emplace(lp_address, std::move(lp_stamp));
    i_socket.Connect(d["last_activity_time"]->GetItem(Value(lp_address)));
}

void MessagingConnections::OnPeerSocketItemRemoved(ItemPtr i_socket)
{
    // The socket's address serves only as a key here; the socket itself is not used.
    const auto l_ranked = m_ranks.find(i_socket.AsPtr<QTcpSocket>());
    if (l_ranked != m_ranks.end()) {
        const auto l_user = m_byUser.find(l_ranked->second.first);
        if (l_user != m_byUser.end()) {
            l_user->second.erase(l_ranked->second.second);
            if (l_user->second.empty())
                m_byUser.erase(l_user);
        }
        // Erased last, since the user and rank used above live in this entry.
        m_ranks.erase(l_ranked);
    }
    // Removing the stamp's item leads to OnLastActivityTimeRemoved, which frees the stamp.
    const ItemPtr l_stamp = i_socket["last_activity_time"];
    if (l_stamp.IsNotNull())
        l_stamp.Remove();
}

void MessagingConnections::OnLastActivityTimeRemoved(ItemPtr i_stamp)
{
    m_activityStamps.erase(i_stamp.AsPtr<QDateTime>());
}

void MessagingConnections::ExpireIdle(const QDateTime& i_now)
{
    for (ItemPtr l_peer : d["peer_socket"]->GetItems()) {
        const auto l_stamp = m_activityStamps.find(l_peer["last_activity_time"].AsPtr<QDateTime>());
        // Exactly 119999 ms of silence still passes and 120000 does not. A connection with no
        // known stamp goes on to the checks below.
        if (l_stamp != m_activityStamps.end() && l_stamp->second->msecsTo(i_now) <= kIdleTimeoutMs)
            continue;
        QTcpSocket* const lp_socket = l_peer.AsPtr<QTcpSocket>();
        // One left unread for room, or whose requests wait in our line, waits for us, not we for it: its
        // idle time counts from when we stop owing it.
        if (m_connections.WaitsForUs(lp_socket)) {
            if (l_stamp != m_activityStamps.end())
                *l_stamp->second = i_now;
            continue;
        }
        const ItemPtr l_user = l_peer["user"];
        Log(kLogArea, 1, QStringLiteral("Peer connection to user %1 expired, closing.").arg(l_user.AsString()), l_user);
        // A socket PeerConnections knows is closed, and its disconnected signal, where watched,
        // starts the disposal there. For one it does not know, only the record is removed and the
        // pointer is left unused.
        if (m_connections.Owns(lp_socket) || m_connections.Contains(lp_socket))
            lp_socket->close();
        else
            l_peer.Remove();
    }
}
