/*
 * Plays a remote peer: it accepts and opens links to the client under test and keeps a connection
 * to a server, reading through signals of the event loop. Arriving bytes gather in a pending
 * buffer, from which CutFrames takes whole frames, each led by its length, before a signal
 * announces them. Links are addressed by their index in m_links, and closing one leaves it in the
 * list, so indexes stay valid. A relayed request from the server can lead to a new outgoing link
 * that answers it.
 */
#include "tests/support/TestPeer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QtEndian>

#include "tests/support/ServerBytes.h"

namespace {

// Rotates left by one bit, the top bit coming back at the bottom: 0x80000001 becomes 0x00000003.
quint32 Rotated(quint32 i_key)
{
    return (i_key << 1) | (i_key >> 31);
}

// The key goes first; then every group of four bytes is XORed with the key turned one more bit.
void Xor(quint32 i_key, char* io_bytes, int i_size)
{
    // The key turns before the first group too, and its lowest byte is used first: with key 1,
    // bytes 0 to 3 are XORed with 02 00 00 00 and bytes 4 to 7 with 04 00 00 00. XOR undoes
    // itself, so the same call encodes and decodes.
    quint32 l_key = i_key;
    for (int l_index = 0; l_index < i_size; ++l_index) {
        if (l_index % 4 == 0)
            l_key = Rotated(l_key);
        io_bytes[l_index] =
            static_cast<char>(io_bytes[l_index] ^ static_cast<char>((l_key >> (8 * (l_index % 4))) & 0xff));
    }
}

// Takes whole frames off the front of the bytes.
void CutFrames(QByteArray& io_pending, bool i_obfuscated, QList<QByteArray>& o_messages)
{
    // One read can bring several frames or part of one, so this goes on until the rest is too
    // short and leaves that for the next read.
    for (;;) {
        const int l_header = i_obfuscated ? 8 : 4;
        if (io_pending.size() < l_header)
            return;
        QByteArray l_plain;
        quint32 l_length = 0;
        if (i_obfuscated) {
            const quint32 l_key = qFromLittleEndian<quint32>(io_pending.constData());
            // Decodes a copy, because the frame may be incomplete: the pending bytes must stay
            // encoded for the next attempt.
            QByteArray l_lengthBytes = io_pending.mid(4, 4);
            Xor(l_key, l_lengthBytes.data(), 4);
            l_length = qFromLittleEndian<quint32>(l_lengthBytes.constData());
            if (static_cast<quint32>(io_pending.size() - l_header) < l_length)
                return;
            // The key's turns run on from the length into the message, so decoding starts again at
            // the length, whose four bytes are then dropped.
            l_plain = io_pending.mid(4, static_cast<int>(l_length) + 4);
            Xor(l_key, l_plain.data(), l_plain.size());
            o_messages.append(l_plain.mid(4));
        } else {
            l_length = qFromLittleEndian<quint32>(io_pending.constData());
            if (static_cast<quint32>(io_pending.size() - l_header) < l_length)
                return;
            o_messages.append(io_pending.mid(4, static_cast<int>(l_length)));
        }
        io_pending.remove(0, l_header + static_cast<int>(l_length));
    }
}

}

TestPeer::TestPeer(const QString& i_name, QObject* ip_parent)
    : QObject(ip_parent)
    , m_name(i_name)
{
    connect(&m_listener, &QTcpServer::newConnection, this, &TestPeer::OnNewConnection);
    connect(&m_server, &QTcpSocket::readyRead, this, &TestPeer::OnServerReadyRead);
}

TestPeer::~TestPeer()
{
    // The sockets are destroyed after this body, and a signal from one closing then must not reach
    // slots that use members already gone.
    m_server.disconnect(this);
    for (const auto& lp_link : m_links)
        if (lp_link->mp_socket)
            lp_link->mp_socket->disconnect(this);
}

QByteArray TestPeer::PlainFrame(const QByteArray& i_message)
{
    return ServerBytes::UInt32(static_cast<quint32>(i_message.size())) + i_message;
}

QByteArray TestPeer::ObfuscatedFrame(const QByteArray& i_message, quint32 i_key)
{
    // The length is encoded together with the message; only the key travels in the clear, as the
    // receiver needs it to undo the rest.
    QByteArray l_frame = PlainFrame(i_message);
    Xor(i_key, l_frame.data(), l_frame.size());
    return ServerBytes::UInt32(i_key) + l_frame;
}

QByteArray TestPeer::PeerInit(const QByteArray& i_user, const QByteArray& i_type, quint32 i_token)
{
    // The leading 1 tells this opening from the 0 of IndirectAnswer.
    return ServerBytes::Byte(1) + ServerBytes::String(i_user) + ServerBytes::String(i_type) +
           ServerBytes::UInt32(i_token);
}

QByteArray TestPeer::IndirectAnswer(quint32 i_token)
{
    return ServerBytes::Byte(0) + ServerBytes::UInt32(i_token);
}

QByteArray TestPeer::Message(quint32 i_code, const QByteArray& i_fields)
{
    return ServerBytes::UInt32(i_code) + i_fields;
}

bool TestPeer::Listen(bool i_obfuscated, const QHostAddress& i_at)
{
    // Applies to every link accepted from now on, since an incoming connection does not say which
    // framing it uses.
    m_listenObfuscated = i_obfuscated;
    return m_listener.listen(i_at.isNull() ? QHostAddress(QHostAddress::LocalHost) : i_at, 0);
}

int TestPeer::AddLink(QTcpSocket* ip_socket, bool i_obfuscated, bool i_accepted)
{
    auto lp_link = std::make_unique<Link>();
    lp_link->mp_socket.reset(ip_socket);
    lp_link->m_obfuscated = i_obfuscated;
    lp_link->m_accepted = i_accepted;
    // A socket from the listener is its child; without this, both the listener and the link would
    // delete it.
    ip_socket->setParent(nullptr);
    connect(ip_socket, &QTcpSocket::readyRead, this, &TestPeer::OnLinkReadyRead);
    m_links.push_back(std::move(lp_link));
    return static_cast<int>(m_links.size()) - 1;
}

void TestPeer::OnNewConnection()
{
    // One signal may stand for several waiting connections, so all are taken.
    while (QTcpSocket* lp_socket = m_listener.nextPendingConnection())
        AddLink(lp_socket, m_listenObfuscated, true);
}

// Blocks until connected or timed out, and returns the new link's index, or -1 with the socket
// deleted. A given i_from becomes the source address that the other end sees.
int TestPeer::Connect(quint16 i_port, bool i_obfuscated, const QHostAddress& i_from, int i_timeoutMs)
{
    auto* lp_socket = new QTcpSocket;
    if (!i_from.isNull() && !lp_socket->bind(i_from)) {
        delete lp_socket;
        return -1;
    }
    lp_socket->connectToHost(QHostAddress::LocalHost, i_port);
    if (!lp_socket->waitForConnected(i_timeoutMs)) {
        delete lp_socket;
        return -1;
    }
    return AddLink(lp_socket, i_obfuscated, false);
}

bool TestPeer::Write(int i_link, const QByteArray& i_bytes, bool i_byteByByte)
{
    if (!IsOpen(i_link))
        return false;
    QTcpSocket* const lp_socket = m_links[static_cast<size_t>(i_link)]->mp_socket.get();
    if (!i_byteByByte) {
        // True means that the bytes were queued, not that they arrived.
        const bool l_written = lp_socket->write(i_bytes) == i_bytes.size();
        lp_socket->flush();
        return l_written;
    }
    // Sends each byte on its own and turns the event loop in between, so a receiver in this thread
    // sees the frame arrive in pieces. Slots can therefore run in the middle of this call; if the
    // link closes meanwhile, the next write fails.
    for (char l_byte : i_bytes) {
        if (lp_socket->write(&l_byte, 1) != 1)
            return false;
        lp_socket->flush();
        lp_socket->waitForBytesWritten(1000);
        QCoreApplication::processEvents();
    }
    return true;
}

bool TestPeer::SendFrame(int i_link, const QByteArray& i_message, bool i_byteByByte)
{
    // Checked here as well as in Write, because the link's framing is looked up first.
    if (i_link < 0 || i_link >= LinkCount())
        return false;
    const bool l_obfuscated = m_links[static_cast<size_t>(i_link)]->m_obfuscated;
    return Write(i_link,
                 l_obfuscated ? ObfuscatedFrame(i_message, QRandomGenerator::global()->generate())
                              : PlainFrame(i_message),
                 i_byteByByte);
}

void TestPeer::Close(int i_link)
{
    if (!IsOpen(i_link))
        return;
    QTcpSocket* const lp_socket = m_links[static_cast<size_t>(i_link)]->mp_socket.get();
    // Data still queued is sent before the socket closes; messages already received stay readable.
    lp_socket->flush();
    lp_socket->disconnectFromHost();
}

bool TestPeer::IsOpen(int i_link) const
{
    if (i_link < 0 || i_link >= LinkCount())
        return false;
    const QTcpSocket* const lp_socket = m_links[static_cast<size_t>(i_link)]->mp_socket.get();
    return lp_socket && lp_socket->state() == QAbstractSocket::ConnectedState;
}

bool TestPeer::IsAccepted(int i_link) const
{
    return i_link >= 0 && i_link < LinkCount() && m_links[static_cast<size_t>(i_link)]->m_accepted;
}

QList<QByteArray> TestPeer::Messages(int i_link) const
{
    if (i_link < 0 || i_link >= LinkCount())
        return {};
    return m_links[static_cast<size_t>(i_link)]->m_messages;
}

QByteArray TestPeer::Pending(int i_link) const
{
    if (i_link < 0 || i_link >= LinkCount())
        return {};
    return m_links[static_cast<size_t>(i_link)]->m_pending;
}

int TestPeer::MessageCount() const
{
    int l_count = 0;
    for (const auto& lp_link : m_links)
        l_count += lp_link->m_messages.size();
    return l_count;
}

void TestPeer::OnLinkReadyRead()
{
    QTcpSocket* const lp_socket = qobject_cast<QTcpSocket*>(sender());
    for (size_t l_index = 0; l_index < m_links.size(); ++l_index) {
        Link& l_link = *m_links[l_index];
        if (l_link.mp_socket.get() != lp_socket)
            continue;
        l_link.m_pending.append(lp_socket->readAll());
        // Compared afterwards so that a read completing no frame stays silent; one completing
        // several gives a single signal.
        const int l_before = l_link.m_messages.size();
        CutFrames(l_link.m_pending, l_link.m_obfuscated, l_link.m_messages);
        if (l_link.m_messages.size() > l_before)
            emit MessageReceived(static_cast<int>(l_index));
        return;
    }
}

bool TestPeer::LogIn(quint16 i_serverPort, qint32 i_port, qint32 i_obfuscatedPort, int i_timeoutMs)
{
    using namespace ServerBytes;
    // Waits for the connection only, not for the server's answer: true means that both frames were
    // queued.
    m_server.connectToHost(QHostAddress::LocalHost, i_serverPort);
    if (!m_server.waitForConnected(i_timeoutMs))
        return false;
    const QByteArray l_digest = QCryptographicHash::hash((m_name + "secret").toUtf8(), QCryptographicHash::Md5).toHex();
    return SendServerFrame(1, String(m_name) + String("secret") + UInt32(157) + String(l_digest) + UInt32(100)) &&
           SendServerFrame(2, Int32(i_port) + Int32(i_obfuscatedPort != 0 ? 1 : 0) + Int32(i_obfuscatedPort));
}

bool TestPeer::SendServerFrame(quint32 i_code, const QByteArray& i_payload)
{
    const QByteArray l_bytes = ServerBytes::Frame(i_code, i_payload);
    const bool l_written = m_server.write(l_bytes) == l_bytes.size();
    m_server.flush();
    return l_written;
}

QList<TestPeer::ServerFrame> TestPeer::ServerFrames(quint32 i_code) const
{
    QList<ServerFrame> l_frames;
    for (const ServerFrame& l_frame : m_serverFrames)
        if (l_frame.code == i_code)
            l_frames.append(l_frame);
    return l_frames;
}

void TestPeer::OnServerReadyRead()
{
    m_serverPending.append(m_server.readAll());
    QList<QByteArray> l_frames;
    CutFrames(m_serverPending, false, l_frames);
    for (const QByteArray& l_frame : l_frames) {
        // Too short to hold a code.
        if (l_frame.size() < 4)
            continue;
        ServerFrame l_serverFrame;
        l_serverFrame.code = qFromLittleEndian<quint32>(l_frame.constData());
        l_serverFrame.payload = l_frame.mid(4);
        // Stored before the signal, so that a slot can already find it through ServerFrames().
        m_serverFrames.append(l_serverFrame);
        if (l_serverFrame.code == 18 && m_answerRelayed)
            AnswerRelayedRequest(l_serverFrame.payload);
        emit ServerFrameReceived(l_serverFrame.code);
    }
}

void TestPeer::AnswerRelayedRequest(const QByteArray& i_payload)
{
    // user, type, address, port, token, privileged, obfuscation type[, obfuscated port]
    int l_position = 0;
    const auto l_uint32 = [&]() {
        const quint32 l_value =
            l_position + 4 <= i_payload.size() ? qFromLittleEndian<quint32>(i_payload.constData() + l_position) : 0;
        l_position += 4;
        return l_value;
    };
    // The read moves past the length before the length is added: a string of 5 bytes moves the
    // position by 9.
    const auto l_skipString = [&]() { l_position += static_cast<int>(l_uint32()); };
    l_skipString();
    l_skipString();
    l_uint32();  // the address: the client is on this machine
    const quint32 l_port = l_uint32();
    const quint32 l_token = l_uint32();
    // The privileged flag is a single byte.
    l_position += 1;
    const quint32 l_obfuscationType = l_uint32();
    const quint32 l_obfuscatedPort = l_obfuscationType == 1 ? l_uint32() : 0;
    const bool l_obfuscated = l_obfuscatedPort != 0;
    const int l_link = Connect(static_cast<quint16>(l_obfuscated ? l_obfuscatedPort : l_port), l_obfuscated);
    if (l_link >= 0)
        SendFrame(l_link, IndirectAnswer(l_token));
}
