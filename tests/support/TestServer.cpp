/*
 * Plays the server's side of the wire for a test, driven by socket signals. Bytes that arrive are
 * kept raw under the connection's number and also gathered per socket until whole frames can be
 * cut off. Each frame is recorded, then answered, then announced, so a slot on FrameReceived finds
 * it in the list and any reply already written. Replies must be scripted before the client's frame
 * comes in, since a frame that finds none is only recorded. Records outlive their connection.
 */
#include "tests/support/TestServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>

#include "tests/support/ServerBytes.h"

TestServer::TestServer(QObject* ip_parent)
    : QObject(ip_parent)
{
    connect(&m_listener, &QTcpServer::newConnection, this, &TestServer::OnNewConnection);
}

TestServer::~TestServer()
{
    // The sockets are children of the listener; stop them from calling back while it goes.
    const QList<QTcpSocket*> l_sockets = m_connectionNumbers.keys();
    // m_listener is declared first and so destroyed last, after the hashes OnClientDisconnected
    // changes; a socket closing then must no longer reach that slot.
    for (QTcpSocket* lp_socket : l_sockets)
        lp_socket->disconnect(this);
}

bool TestServer::Listen(quint16 i_port)
{
    return m_listener.listen(QHostAddress::LocalHost, i_port);
}

void TestServer::Close()
{
    m_listener.close();
}

quint16 TestServer::Port() const
{
    return m_listener.serverPort();
}

QString TestServer::Address() const
{
    return QString("127.0.0.1:%1").arg(Port());
}

QList<TestServer::Frame> TestServer::FramesWithCode(quint32 i_code) const
{
    QList<Frame> l_frames;
    for (const Frame& l_frame : m_frames)
        if (l_frame.code == i_code)
            l_frames.append(l_frame);
    return l_frames;
}

QByteArray TestServer::RawReceived(int i_connection) const
{
    return m_raw.value(i_connection);
}

void TestServer::ClearFrames()
{
    m_frames.clear();
}

bool TestServer::HasClient() const
{
    return mp_client && mp_client->state() == QAbstractSocket::ConnectedState;
}

void TestServer::QueueReply(quint32 i_code, const QByteArray& i_bytes)
{
    m_queued[i_code].enqueue(i_bytes);
}

void TestServer::SetStandingReply(quint32 i_code, const QByteArray& i_bytes)
{
    m_standing.insert(i_code, i_bytes);
}

void TestServer::ClearStandingReply(quint32 i_code)
{
    m_standing.remove(i_code);
}

void TestServer::AcceptLogins(bool i_supporter)
{
    SetStandingReply(1, ServerBytes::LoginAccepted(i_supporter));
}

void TestServer::AnswerSilenceProbes()
{
    constexpr quint32 kOwnPrivilegesCode = 92;
    // Held apart from m_standing because RunScript writes only to the newest connection, while
    // ParseFrames answers from this table on the socket that asked.
    m_everyConnection.insert(kOwnPrivilegesCode, ServerBytes::Frame(kOwnPrivilegesCode, ServerBytes::Int32(0)));
}

// True means the socket took every byte, not that the client has them. The hung flag isn't
// consulted here: it holds back scripted answers only.
bool TestServer::SendRaw(const QByteArray& i_bytes)
{
    if (!HasClient())
        return false;
    const bool l_written = mp_client->write(i_bytes) == i_bytes.size();
    mp_client->flush();
    return l_written;
}

bool TestServer::SendFrame(quint32 i_code, const QByteArray& i_payload)
{
    return SendRaw(ServerBytes::Frame(i_code, i_payload));
}

void TestServer::DropConnection()
{
    // The abort reports the disconnection at once, so OnClientDisconnected runs before this
    // returns. No older connection takes its place: HasClient stays false until a new one comes
    // in.
    if (mp_client)
        mp_client->abort();
}

void TestServer::OnNewConnection()
{
    while (QTcpSocket* lp_socket = m_listener.nextPendingConnection()) {
        ++m_connectionCount;
        m_connectionNumbers.insert(lp_socket, m_connectionCount);
        m_pending.insert(lp_socket, QByteArray());
        mp_client = lp_socket;
        connect(lp_socket, &QTcpSocket::readyRead, this, &TestServer::OnReadyRead);
        connect(lp_socket, &QTcpSocket::disconnected, this, &TestServer::OnClientDisconnected);
    }
}

void TestServer::OnReadyRead()
{
    QTcpSocket* lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket)
        return;
    const QByteArray l_bytes = lp_socket->readAll();
    m_raw[m_connectionNumbers.value(lp_socket)].append(l_bytes);
    m_pending[lp_socket].append(l_bytes);
    ParseFrames(lp_socket);
}

void TestServer::OnClientDisconnected()
{
    QTcpSocket* lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket)
        return;
    m_pending.remove(lp_socket);
    m_connectionNumbers.remove(lp_socket);
    // Deletion waits for the event loop, since this can run inside a write or abort that
    // ParseFrames is making on the same socket.
    lp_socket->deleteLater();
}

void TestServer::ParseFrames(QTcpSocket* ip_socket)
{
    // Work on a copy: the socket may close while a reply is written, which removes its entry.
    QByteArray l_pending = m_pending.value(ip_socket);
    const int l_connection = m_connectionNumbers.value(ip_socket);
    while (l_pending.size() >= 4) {
        const qint32 l_length = qFromLittleEndian<qint32>(l_pending.constData());
        // The length counts the 4-byte code, so a value below 4 can't describe a frame.
        if (l_length < 4 || l_length > kMaxFrameLength) {
            m_pending.remove(ip_socket);
            ip_socket->abort();
            return;
        }
        if (l_pending.size() < 4 + l_length)
            break;
        Frame l_frame;
        // With a length field of 10, the code is bytes 4 to 7, the payload the 6 bytes from 8 on,
        // and 14 bytes leave the buffer.
        l_frame.code = qFromLittleEndian<quint32>(l_pending.constData() + 4);
        l_frame.payload = l_pending.mid(8, l_length - 4);
        l_frame.connection = l_connection;
        l_pending.remove(0, 4 + l_length);
        m_frames.append(l_frame);
        // Only the newest connection is answered, but for what every connection is.
        if (!m_hung && m_everyConnection.contains(l_frame.code)) {
            ip_socket->write(m_everyConnection.value(l_frame.code));
            ip_socket->flush();
        } else if (ip_socket == mp_client && !m_hung) {
            RunScript(l_frame.code);
        }
        emit FrameReceived(l_frame);
        // A missing entry means the socket closed during the reply or in a slot on the signal;
        // going on would put the entry back for a socket about to be deleted.
        if (!m_pending.contains(ip_socket))
            return;
    }
    m_pending.insert(ip_socket, l_pending);
}

void TestServer::RunScript(quint32 i_code)
{
    QQueue<QByteArray>& l_queue = m_queued[i_code];
    // A queued reply goes before the standing one: with A queued and B standing, three frames with
    // this code get A, B and B.
    if (!l_queue.isEmpty()) {
        SendRaw(l_queue.dequeue());
        return;
    }
    if (m_standing.contains(i_code))
        SendRaw(m_standing.value(i_code));
}

// ---------------------------------------------------------------------------
// Speaking to one of several clients

QTcpSocket* TestServer::SocketOf(int i_connection) const
{
    for (auto l_entry = m_connectionNumbers.constBegin(); l_entry != m_connectionNumbers.constEnd(); ++l_entry)
        if (l_entry.value() == i_connection)
            return l_entry.key();
    return nullptr;
}

bool TestServer::SendFrameTo(int i_connection, quint32 i_code, const QByteArray& i_payload)
{
    QTcpSocket* const lp_socket = SocketOf(i_connection);
    if (!lp_socket || lp_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    const QByteArray l_bytes = ServerBytes::Frame(i_code, i_payload);
    const bool l_written = lp_socket->write(l_bytes) == l_bytes.size();
    lp_socket->flush();
    return l_written;
}

quint32 TestServer::PeerAddressOf(int i_connection) const
{
    QTcpSocket* const lp_socket = SocketOf(i_connection);
    return lp_socket ? lp_socket->peerAddress().toIPv4Address() : 0;
}
