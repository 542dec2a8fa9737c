/*
 * Makes loopback socket pairs with blocking waits, so no event loop is needed: after Listen,
 * Accept connects a peer, takes the listener's end and keeps the peer for PeerOf.
 */
#include "tests/support/AcceptedConnections.h"

#include "tests/support/TestSupport.h"

bool AcceptedConnections::Listen()
{
    return m_listener.listen(QHostAddress::LocalHost);
}

QTcpSocket* AcceptedConnections::Accept(const QHostAddress& i_from)
{
    constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
    auto lp_peer = std::make_unique<QTcpSocket>();
    if (!i_from.isNull() && !lp_peer->bind(i_from))
        return nullptr;
    lp_peer->connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
    if (!lp_peer->waitForConnected(kWaitMs))
        return nullptr;
    if (!m_listener.hasPendingConnections() && !m_listener.waitForNewConnection(kWaitMs))
        return nullptr;
    QTcpSocket* const lp_ours = m_listener.nextPendingConnection();
    if (lp_ours == nullptr || (!i_from.isNull() && lp_ours->peerAddress().toIPv4Address() != i_from.toIPv4Address()))
        return nullptr;
    // Kept only on success; every earlier return destroys the peer.
    m_peers.push_back(std::move(lp_peer));
    return lp_ours;
}

QTcpSocket& AcceptedConnections::PeerOf(QTcpSocket* ip_ours)
{
    for (const auto& lp_peer : m_peers)
        if (lp_peer->localPort() == ip_ours->peerPort())
            return *lp_peer;
    qFatal("no peer end");
}
