#pragma once

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerSchema.h"
#include "server/Server.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace PeerConnectionsBytes {

inline QByteArray LengthOf(quint32 i_length)
{
    QByteArray l_bytes(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(i_length, l_bytes.data());
    return l_bytes;
}

inline QByteArray Frame(const QByteArray& i_body)
{
    return LengthOf(static_cast<quint32>(i_body.size())) + i_body;
}

// A message body that tells its place in a run apart from every other.
inline QByteArray Numbered(int i_index)
{
    return QByteArray("message ") + QByteArray::number(i_index);
}

}

// Records what the connections tell their owner, and disposes of a socket as the messenger does: the
// socket closes, is deleted later and its connection is forgotten.
class RecordingHandler final : public PeerConnectionHandler
{
public:
    enum class Kind
    {
        Message,
        FileToken,
        Disposed,
        Forgotten
    };

    struct Event
    {
        Kind m_kind;
        QTcpSocket* mp_socket;
        QByteArray m_message;
        QString m_user;
        quint32 m_token;
    };

    PeerConnections* mp_connections = nullptr;
    std::vector<Event> m_events;
    // Runs for each message; its answer is the handler's (true when not set).
    std::function<bool(QTcpSocket*, const QByteArray&)> m_onMessage;
    // Runs when the connections say one is not idle.
    std::function<void(QTcpSocket*)> m_onTouch;
    std::set<const QTcpSocket*> m_needed;
    mutable QStringList m_askedNeeded;

    bool HandleMessage(QTcpSocket* ip_socket, MemStream i_message) override
    {
        const QByteArray l_message(i_message.GetBuffer(), static_cast<int>(i_message.GetBufferLength()));
        m_events.push_back({Kind::Message, ip_socket, l_message, QString(), 0});
        return !m_onMessage || m_onMessage(ip_socket, l_message);
    }

    void OnFileToken(QTcpSocket* ip_socket, QString i_user, quint32 i_token) override
    {
        m_events.push_back({Kind::FileToken, ip_socket, QByteArray(), i_user, i_token});
        // The new owner reads the rest itself.
        ip_socket->disconnect();
        mp_connections->HandOver(ip_socket);
    }

    void DisposeOfSocket(QTcpSocket* ip_socket) override
    {
        m_events.push_back({Kind::Disposed, ip_socket, QByteArray(), QString(), 0});
        mp_connections->End(ip_socket);
    }

    void OnConnectionForgotten(QTcpSocket* ip_socket) override
    {
        m_events.push_back({Kind::Forgotten, ip_socket, QByteArray(), QString(), 0});
    }

    void Touch(QTcpSocket* ip_socket) override
    {
        if (m_onTouch)
            m_onTouch(ip_socket);
    }

    bool IsConnectionNeeded(QTcpSocket* ip_socket, const QString& i_user) const override
    {
        m_askedNeeded.append(i_user);
        return m_needed.count(ip_socket) != 0;
    }

    int CountOf(Kind i_kind, const QTcpSocket* ip_socket = nullptr) const
    {
        return static_cast<int>(std::count_if(m_events.begin(), m_events.end(), [&](const Event& i_event) {
            return i_event.m_kind == i_kind && (ip_socket == nullptr || i_event.mp_socket == ip_socket);
        }));
    }

    QList<QByteArray> MessagesOf(const QTcpSocket* ip_socket) const
    {
        QList<QByteArray> l_messages;
        for (const Event& l_event : m_events)
            if (l_event.m_kind == Kind::Message && l_event.mp_socket == ip_socket)
                l_messages.append(l_event.m_message);
        return l_messages;
    }

    bool IsDisposed(const QTcpSocket* ip_socket) const { return CountOf(Kind::Disposed, ip_socket) > 0; }
};

// A line of requests each user's messages join, with a share per user: a user holding his share is
// held, as the line of queue requests holds a user at his share.
class LineHold final : public ReadingHold
{
public:
    std::map<QString, int> m_waiting;
    std::map<QString, int> m_share;

    bool HoldsReading(const QHostAddress&, const QString& i_user) const override
    {
        const auto l_share = m_share.find(i_user);
        const auto l_waiting = m_waiting.find(i_user);
        return l_share != m_share.end() && l_waiting != m_waiting.end() && l_waiting->second >= l_share->second;
    }

    bool HasWaiting(const QHostAddress&, const QString& i_user) const override
    {
        const auto l_waiting = m_waiting.find(i_user);
        return l_waiting != m_waiting.end() && l_waiting->second > 0;
    }
};

// The table of connections alone, with the recording handler and loopback sockets whose peer ends the
// test writes; the tests of the table derive from it.
class PeerConnectionsTesting
{
protected:
    // Both ends of one loopback connection: the peer's, which the test writes, and ours, which the
    // connections read.
    struct Link
    {
        std::unique_ptr<QTcpSocket> mp_peer;
        QPointer<QTcpSocket> mp_ours;
    };

    QTcpServer m_listener;
    RecordingHandler m_handler;
    std::unique_ptr<PeerConnections> mp_connections;
    std::deque<Link> m_links;

    // Once for the test case.
    bool Listen()
    {
        Settings::DeclareTypes(d);
        Server::CreateData();
        PeerSchema::Declare(d);
        return m_listener.listen(QHostAddress::LocalHost);
    }

    // Before each case.
    void MakeConnections()
    {
        mp_connections = std::make_unique<PeerConnections>(m_handler);
        m_handler.mp_connections = mp_connections.get();
    }

    // After each case.
    void ClearConnections()
    {
        mp_connections.reset();
        for (Link& l_link : m_links)
            delete l_link.mp_ours.data();
        m_links.clear();
        m_handler = RecordingHandler();
        d["uninitialized_socket"]->GetItems().Remove();
        d["peer_socket"]->GetItems().Remove();
    }

    // A new loopback connection, from the loopback address given; null ends when it could not be made.
    Link& Connect(const QHostAddress& i_from = QHostAddress::LocalHost)
    {
        m_links.push_back(Link{std::make_unique<QTcpSocket>(), nullptr});
        Link& l_link = m_links.back();
        if (i_from != QHostAddress::LocalHost && !l_link.mp_peer->bind(i_from))
            return l_link;
        l_link.mp_peer->connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
        if (QTest::qWaitFor([&]() { return m_listener.hasPendingConnections(); }, TestSupport::kSlowMachineWaitMs))
            l_link.mp_ours = m_listener.nextPendingConnection();
        if (!QTest::qWaitFor([&]() { return l_link.mp_peer->state() == QAbstractSocket::ConnectedState; },
                             TestSupport::kSlowMachineWaitMs))
            l_link.mp_ours = nullptr;
        return l_link;
    }

    // A stranger's connection as a listening port takes it in: read from now on, its first frame a
    // handshake.
    QTcpSocket* Stranger(bool i_obfuscated = false, const QHostAddress& i_from = QHostAddress::LocalHost)
    {
        QTcpSocket* const lp_socket = Connect(i_from).mp_ours;
        if (lp_socket == nullptr)
            return nullptr;
        mp_connections->Watch(lp_socket);
        const ItemPtr l_item = d["uninitialized_socket"]->NewItem(Value(lp_socket));
        if (i_obfuscated)
            l_item.Connect(d["is_obfuscated"]->GetGlobalNullItem());
        mp_connections->TakeAccepted(lp_socket);
        return lp_socket;
    }

    // What the owner does when a stranger's handshake has come.
    void HandshakeCame(QTcpSocket* ip_socket)
    {
        d["uninitialized_socket"]->HasItem(Value(ip_socket)).Remove();
        mp_connections->HandshakeReceived(ip_socket);
    }

    // A stranger that has said it is a messaging connection of the user.
    QTcpSocket* Identified(const QString& i_user, const QHostAddress& i_from = QHostAddress::LocalHost)
    {
        QTcpSocket* const lp_socket = Stranger(false, i_from);
        if (lp_socket == nullptr)
            return nullptr;
        HandshakeCame(lp_socket);
        mp_connections->IdentifyMessaging(lp_socket, i_user);
        return lp_socket;
    }

    // A connection read only when the test says (as its readyRead would have it), with all the bytes
    // written to it waiting before the first read: a stranger whose first frame is its handshake, or
    // a messaging connection of the user named, from the loopback address given. Null when it could not
    // be made.
    QTcpSocket* Waiting(const QByteArray& i_bytes, const QString& i_user = QString(),
                        const QHostAddress& i_from = QHostAddress::LocalHost)
    {
        QTcpSocket* const lp_socket = Connect(i_from).mp_ours;
        if (lp_socket == nullptr)
            return nullptr;
        mp_connections->WatchClosing(lp_socket);
        if (i_user.isEmpty())
            d["uninitialized_socket"]->NewItem(Value(lp_socket));
        mp_connections->TakeAccepted(lp_socket);
        if (!i_user.isEmpty()) {
            HandshakeCame(lp_socket);
            mp_connections->IdentifyMessaging(lp_socket, i_user);
        }
        // A messaging connection's socket holds its share of the buffers at most; the rest waits with
        // the kernel, and comes as the socket is read.
        const auto Waits = [&]() {
            const qint64 l_bound = lp_socket->readBufferSize();
            return lp_socket->bytesAvailable() >=
                   (l_bound > 0 ? std::min<qint64>(l_bound, i_bytes.size()) : i_bytes.size());
        };
        if (!Write(lp_socket, i_bytes) || !QTest::qWaitFor(Waits, TestSupport::kSlowMachineWaitMs))
            return nullptr;
        return lp_socket;
    }

    QTcpSocket* PeerEndOf(const QTcpSocket* ip_ours)
    {
        for (const Link& l_link : m_links)
            if (l_link.mp_ours == ip_ours)
                return l_link.mp_peer.get();
        return nullptr;
    }

    bool Write(QTcpSocket* ip_ours, const QByteArray& i_bytes)
    {
        QTcpSocket* const lp_peer = PeerEndOf(ip_ours);
        return lp_peer != nullptr && lp_peer->write(i_bytes) == i_bytes.size() &&
               (i_bytes.isEmpty() || lp_peer->flush());
    }
};
