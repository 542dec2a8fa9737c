#pragma once

// The listener's tests: the listener with a real table of connections it fills and a handler that
// only records, strangers connecting from loopback addresses, and what the listener logs.
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerItems.h"
#include "peers/connections/PeerListener.h"
#include "peers/connections/PeerSchema.h"
#include "store/save/DataSaver.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/NeighbourTypes.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace ListenerTesting {

constexpr int kTimeoutMs = 10000;

inline QHostAddress Loopback(int i_last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(i_last));
}

// A message as a stranger frames it: its length (little-endian), then its bytes.
inline QByteArray Frame(const QByteArray& i_message)
{
    QByteArray l_frame(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(i_message.size()), l_frame.data());
    return l_frame + i_message;
}

// Records the messages; closes a connection as the messenger does, forgetting it and its record.
class RecordingHandler final : public PeerConnectionHandler
{
public:
    PeerConnections* mp_connections = nullptr;
    QList<QByteArray> m_messages;
    std::set<QTcpSocket*> m_needed;

    bool HandleMessage(QTcpSocket*, MemStream i_message) override
    {
        m_messages.append(QByteArray(i_message.GetReadBuffer(), int(i_message.GetPendingReadLength())));
        return true;
    }
    void OnFileToken(QTcpSocket*, QString, quint32) override {}
    void DisposeOfSocket(QTcpSocket* ip_socket) override
    {
        mp_connections->Forget(ip_socket);
        mp_connections->Unwatch(ip_socket);
        const ItemPtr l_record = PeerItems::SocketItem("uninitialized_socket", ip_socket);
        if (l_record.IsNotNull())
            l_record.Remove();
        ip_socket->abort();
        ip_socket->deleteLater();
    }
    void OnConnectionForgotten(QTcpSocket*) override {}
    void Touch(QTcpSocket*) override {}
    bool IsConnectionNeeded(QTcpSocket* ip_socket, const QString&) const override
    {
        return m_needed.count(ip_socket) != 0;
    }
};

// The listener with the connections it fills, and an owner that does with every announced connection
// what the messenger does: watches it, records it as a stranger's (flagged when obfuscated) and takes
// it into the connections.
class ListenerRig final
{
public:
    struct Arrival
    {
        QPointer<QTcpSocket> mp_socket;
        bool m_obfuscated = false;
        quint32 m_address = 0;
        quint16 m_port = 0;
    };

    ListenerRig()
    {
        m_handler.mp_connections = &m_connections;
        QObject::connect(&m_listener, &PeerListener::Accepted, &m_listener,
                         [this](QTcpSocket* ip_socket, bool i_obfuscated) { Take(ip_socket, i_obfuscated); });
        QObject::connect(&m_listener, &PeerListener::ListeningFailed, &m_listener,
                         [this](const QString& i_text) { m_failures.append(i_text); });
    }

    ~ListenerRig()
    {
        for (const Arrival& l_arrival : m_arrivals)
            if (l_arrival.mp_socket) {
                m_connections.Unwatch(l_arrival.mp_socket);
                delete l_arrival.mp_socket.data();
            }
        m_connections.Shutdown();
    }

    ListenerRig(const ListenerRig&) = delete;
    ListenerRig& operator=(const ListenerRig&) = delete;

    void Listen(int i_plain, int i_obfuscated)
    {
        Settings::Write(SettingKey::ListeningPort, Value(i_plain));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(i_obfuscated));
        m_listener.StartListening();
    }

    // The listener's plain port, for a test that lets it take connections by hand.
    QTcpServer* PlainPort()
    {
        const quint16 l_port = m_listener.ListeningPort();
        for (QTcpServer* lp_server : m_listener.findChildren<QTcpServer*>())
            if (lp_server->serverPort() == l_port)
                return lp_server;
        return nullptr;
    }

    const Arrival* ArrivalOf(const QTcpSocket& i_stranger) const
    {
        for (const Arrival& l_arrival : m_arrivals)
            if (l_arrival.m_address == i_stranger.localAddress().toIPv4Address() &&
                l_arrival.m_port == i_stranger.localPort())
                return &l_arrival;
        return nullptr;
    }

    // Our side of a stranger's connection, once announced; null before, or once it is gone.
    QTcpSocket* Accepted(const QTcpSocket& i_stranger) const
    {
        const Arrival* const lp_arrival = ArrivalOf(i_stranger);
        return lp_arrival == nullptr ? nullptr : lp_arrival->mp_socket.data();
    }

    // Taken in and still read.
    bool IsRead(const QTcpSocket& i_stranger) const
    {
        QTcpSocket* const lp_ours = Accepted(i_stranger);
        return lp_ours != nullptr && m_connections.Contains(lp_ours);
    }

    RecordingHandler m_handler;
    PeerConnections m_connections{m_handler};
    PeerListener m_listener{m_connections};
    std::vector<Arrival> m_arrivals;
    QStringList m_failures;
    // Called with each connection once taken in.
    std::function<void(QTcpSocket*)> m_onArrival;

private:
    void Take(QTcpSocket* ip_socket, bool i_obfuscated)
    {
        m_arrivals.push_back(
            {ip_socket, i_obfuscated, ip_socket->peerAddress().toIPv4Address(), ip_socket->peerPort()});
        m_connections.Watch(ip_socket);
        const ItemPtr l_record = d["uninitialized_socket"]->NewItem(Value(ip_socket));
        if (i_obfuscated)
            l_record.Connect(PeerItems::ObfuscatedFlag());
        m_connections.TakeAccepted(ip_socket);
        if (m_onArrival)
            m_onArrival(ip_socket);
    }
};

// A stranger's connection from any loopback address, so that a stranger may come from another
// network; complete once it returns, the listener not told yet (no turn of the event loop runs while
// it connects). Null on failure.
inline std::unique_ptr<QTcpSocket> ConnectFromAddress(const QHostAddress& i_from, quint16 i_port)
{
    auto lp_socket = std::make_unique<QTcpSocket>();
    if (!lp_socket->bind(i_from))
        return nullptr;
    lp_socket->connectToHost(QHostAddress::LocalHost, i_port);
    if (!lp_socket->waitForConnected(kTimeoutMs))
        return nullptr;
    return lp_socket;
}

// The same from 127.0.0.<i_from>.
inline std::unique_ptr<QTcpSocket> ConnectFrom(int i_from, quint16 i_port)
{
    return ConnectFromAddress(Loopback(i_from), i_port);
}

// The most handshake bytes the connections read in one turn, looked at before each delivery of a
// timer or a queued call anywhere in the program (the count ends with such a delivery).
class MostHandshakeBytesInATurn final : public QObject
{
public:
    explicit MostHandshakeBytesInATurn(const PeerConnections& i_connections)
        : m_connections(i_connections)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~MostHandshakeBytesInATurn() override { QCoreApplication::instance()->removeEventFilter(this); }
    Q_DISABLE_COPY(MostHandshakeBytesInATurn)

    qint64 Most() const { return std::max(m_most, m_connections.HandshakeBytesThisTurn()); }

    bool eventFilter(QObject*, QEvent* ip_event) override
    {
        if (ip_event->type() == QEvent::Timer || ip_event->type() == QEvent::MetaCall)
            m_most = Most();
        return false;
    }

private:
    const PeerConnections& m_connections;
    qint64 m_most = 0;
};

}

// The listener and the strangers of one test case, and the lines it logs; the listener's tests
// derive from it.
class PeerListenerTesting
{
protected:
    std::unique_ptr<DataSaver> mp_dataSaver;
    std::unique_ptr<ListenerTesting::ListenerRig> mp_rig;
    std::vector<std::unique_ptr<QTcpSocket>> m_strangers;
    LogRecorder m_log;

    QStringList ListenerLines() const
    {
        QStringList l_lines;
        for (const QString& l_line : m_log.m_lines)
            if (l_line.startsWith(QLatin1String(PeerConnections::kLogArea)))
                l_lines << l_line.mid(int(qstrlen(PeerConnections::kLogArea)) + 2);
        return l_lines;
    }

    QTcpSocket* AddStranger(int i_from, quint16 i_port)
    {
        m_strangers.push_back(ListenerTesting::ConnectFrom(i_from, i_port));
        return m_strangers.back().get();
    }

    // Once for the test case, and after it.
    void DeclareData()
    {
        mp_dataSaver = std::make_unique<DataSaver>();
        TestSupport::DeclareNeighbourTypes();
        PeerSchema::Declare(d);
    }

    void ForgetData() { mp_dataSaver.reset(); }

    // Before each case, and after it.
    void MakeRig()
    {
        d.RemoveAllItems();
        m_log.m_lines.clear();
        SetLogSink(&m_log);
        mp_rig = std::make_unique<ListenerTesting::ListenerRig>();
    }

    void ClearRig()
    {
        m_strangers.clear();
        mp_rig.reset();
        SetLogSink(nullptr);
    }
};
