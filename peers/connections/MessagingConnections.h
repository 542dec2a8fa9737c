#pragma once

#include "store/graph/DataHandler.h"
#include "store/Store.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <memory>
#include <utility>
#include <vector>

class PeerConnections;
class QTcpSocket;

// The messaging connections of each user, as the store records them ("peer_socket"): which one his
// messages go over, their activity stamps, and their end after kIdleTimeoutMs without a message.
class MessagingConnections final : public DataHandler
{
    Q_DISABLE_COPY(MessagingConnections)

public:
    static constexpr qint64 kIdleTimeoutMs = 119999;

    explicit MessagingConnections(const PeerConnections& i_connections);
    // Needs the peer schema declared.
    void Subscribe();

    // Records the connection as one of the user's, opened now.
    void Add(QTcpSocket* ip_socket, ItemPtr i_user, bool i_obfuscated);
    // The connection the user's messages go over: the one opened latest, to the second, and of as many
    // the first made; null when he has none.
    QTcpSocket* Newest(const QString& i_user) const;
    // All the user's connections, in the order sending picks them.
    std::vector<QTcpSocket*> SocketsOf(const QString& i_user) const;
    // The same, as the store's record, with the choice logged.
    ItemPtr Choose(const ItemPtr& i_user) const;
    // A message came on the connection: it is not idle.
    void Touch(QTcpSocket* ip_socket);
    // Closes the connections idle longer than kIdleTimeoutMs.
    void ExpireIdle(const QDateTime& i_now);

private:
    void OnPeerSocketItemAdded(ItemPtr i_socket);
    void OnPeerSocketItemRemoved(ItemPtr i_socket);
    void OnLastActivityTimeRemoved(ItemPtr i_stamp);

    const PeerConnections& m_connections;
    // Each user's connections in the order sending picks them; the last one is where his messages
    // go. Kept as connections come and go, so that admission asks it without a walk.
    using Rank = std::pair<qint64, qint64>;
    std::map<QString, std::map<Rank, QTcpSocket*>> m_byUser;
    std::map<QTcpSocket*, std::pair<QString, Rank>> m_ranks;
    qint64 m_made = 0;
    // What the store names by address: the activity stamps.
    std::map<QDateTime*, std::unique_ptr<QDateTime>> m_activityStamps;
};
