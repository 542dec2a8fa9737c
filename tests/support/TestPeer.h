#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include "tests/support/TestSupport.h"

#include <memory>
#include <vector>

// Another client on 127.0.0.1, written straight from the wire layout and independent of the
// client's own framing: it writes peer handshakes and plain or obfuscated frames (whole or byte by
// byte), cuts what it receives into messages, listens for the client's direct connections, and can
// log in to a TestServer, where it answers the connection requests relayed to it.
class TestPeer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TestPeer)

public:
    struct ServerFrame
    {
        quint32 code = 0;
        QByteArray payload;
    };

    explicit TestPeer(const QString& i_name, QObject* ip_parent = nullptr);
    ~TestPeer() override;

    // Wire bytes.
    static QByteArray PlainFrame(const QByteArray& i_message);
    static QByteArray ObfuscatedFrame(const QByteArray& i_message, quint32 i_key);
    static QByteArray PeerInit(const QByteArray& i_user, const QByteArray& i_type, quint32 i_token = 0);
    static QByteArray IndirectAnswer(quint32 i_token);
    static QByteArray Message(quint32 i_code, const QByteArray& i_fields = QByteArray());
    // A request only the named user may make (a place in the upload queue): sent after a handshake, it
    // makes the claim wait for the server's word even when the name carries nothing here.
    static QByteArray QueueRequest() { return Message(43, QByteArrayLiteral("\x10\0\0\0music\\wanted.mp3")); }
    // The handshake claiming the name, then that request; whether both were sent.
    bool SendAskingClaim(int i_link, const QByteArray& i_user)
    {
        return SendFrame(i_link, PeerInit(i_user, "P")) && SendFrame(i_link, QueueRequest());
    }

    QString Name() const { return m_name; }

    // Listens on 127.0.0.1 (or the loopback address i_at) for the client's direct connections; their
    // frames are obfuscated when i_obfuscated.
    bool Listen(bool i_obfuscated = false, const QHostAddress& i_at = QHostAddress());
    quint16 Port() const { return m_listener.serverPort(); }

    // Opens a connection to the client and waits for it; the link's number, -1 on failure. i_from:
    // the loopback address it comes from (127.0.0.1 when null). The wait ends once it is up.
    int Connect(quint16 i_port, bool i_obfuscated, const QHostAddress& i_from = QHostAddress(),
                int i_timeoutMs = TestSupport::kSlowMachineWaitMs);
    // Writes bytes as they are; byte by byte, each byte on its own turn of the event loop.
    bool Write(int i_link, const QByteArray& i_bytes, bool i_byteByByte = false);
    // Frames the message as the link frames (obfuscated with a fresh key) and writes it.
    bool SendFrame(int i_link, const QByteArray& i_message, bool i_byteByByte = false);

    // Closes the link once what was written has gone out.
    void Close(int i_link);

    int LinkCount() const { return static_cast<int>(m_links.size()); }
    bool IsOpen(int i_link) const;
    bool IsAccepted(int i_link) const;
    // The messages received on a link, the handshake first on a link the client opened.
    QList<QByteArray> Messages(int i_link) const;
    // Bytes on a link that make no whole frame yet.
    QByteArray Pending(int i_link) const;
    // Every message received on any link, in arrival order per link.
    int MessageCount() const;

    // Logs in to a TestServer as this peer and announces its ports (0: none).
    bool LogIn(quint16 i_serverPort, qint32 i_port, qint32 i_obfuscatedPort,
               int i_timeoutMs = TestSupport::kSlowMachineWaitMs);
    bool SendServerFrame(quint32 i_code, const QByteArray& i_payload);
    QList<ServerFrame> ServerFrames(quint32 i_code) const;
    // Answer connection requests relayed by the server (direction 0 and the token) at once.
    void SetAnswerRelayedRequests(bool i_answer) { m_answerRelayed = i_answer; }

signals:
    void MessageReceived(int i_link);
    void ServerFrameReceived(quint32 i_code);

private slots:
    void OnNewConnection();
    void OnLinkReadyRead();
    void OnServerReadyRead();

private:
    struct Link
    {
        std::unique_ptr<QTcpSocket> mp_socket;
        bool m_obfuscated = false;
        bool m_accepted = false;
        QByteArray m_pending;
        QList<QByteArray> m_messages;
    };

    int AddLink(QTcpSocket* ip_socket, bool i_obfuscated, bool i_accepted);
    void AnswerRelayedRequest(const QByteArray& i_payload);

    QString m_name;
    QTcpServer m_listener;
    bool m_listenObfuscated = false;
    std::vector<std::unique_ptr<Link>> m_links;
    QTcpSocket m_server;
    QByteArray m_serverPending;
    QList<ServerFrame> m_serverFrames;
    bool m_answerRelayed = false;
};
