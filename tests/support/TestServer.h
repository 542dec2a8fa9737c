#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTcpServer>

class QTcpSocket;

// A stand-in for the central server on 127.0.0.1: it accepts the client's
// connections, splits what it receives into frames (32-bit little-endian length
// counting code and fields, 32-bit code, fields), records every frame and
// answers from a script. Only the newest connection is spoken to.
class TestServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TestServer)

public:
    struct Frame
    {
        quint32 code = 0;
        QByteArray payload;
        int connection = 0;  // 1 for the first accepted connection, and so on
    };

    // Largest length field accepted before the test server gives up on a connection.
    static constexpr qint32 kMaxFrameLength = 10485760;

    explicit TestServer(QObject* ip_parent = nullptr);
    ~TestServer() override;

    // Listens on 127.0.0.1 on a free port, or on the port given.
    bool Listen(quint16 i_port = 0);
    // Stops listening (connections made stay), as a server that went down would; Listen again later.
    void Close();
    quint16 Port() const;
    // "127.0.0.1:<port>", the form of the QUILLFEN_SERVER variable.
    QString Address() const;

    // What came in.
    QList<Frame> Frames() const { return m_frames; }
    QList<Frame> FramesWithCode(quint32 i_code) const;
    int FrameCount() const { return m_frames.size(); }
    // Every byte received on the numbered connection (1-based), frames or not.
    QByteArray RawReceived(int i_connection) const;
    void ClearFrames();
    int ConnectionCount() const { return m_connectionCount; }
    bool HasClient() const;

    // The script. A queued reply is sent once, when the next frame with that code
    // arrives; a standing reply answers every such frame while no queued reply waits.
    void QueueReply(quint32 i_code, const QByteArray& i_bytes);
    void SetStandingReply(quint32 i_code, const QByteArray& i_bytes);
    void ClearStandingReply(quint32 i_code);
    // Answers every login with an acceptance.
    void AcceptLogins(bool i_supporter = false);
    // Answers the probe a client sends after a silence (its own privileges) on whichever connection
    // asks, as a live server answers each of its users: a client logged in for minutes beside other
    // connections keeps its own.
    void AnswerSilenceProbes();
    // A hung server: what arrives is still taken in and recorded (the system does that for a stopped
    // process too) but nothing is answered until it is set back.
    void SetHung(bool i_hung) { m_hung = i_hung; }

    // Acts on the current connection at once.
    bool SendRaw(const QByteArray& i_bytes);
    bool SendFrame(quint32 i_code, const QByteArray& i_payload = QByteArray());
    void DropConnection();

    // For helpers that speak to several clients (PeerRelay): one connection by its number.
    bool SendFrameTo(int i_connection, quint32 i_code, const QByteArray& i_payload = QByteArray());
    // The IPv4 address the numbered connection comes from, 0 when it is gone.
    quint32 PeerAddressOf(int i_connection) const;

signals:
    // Every frame, after the script has answered it.
    void FrameReceived(const TestServer::Frame& i_frame);

private slots:
    void OnNewConnection();
    void OnReadyRead();
    void OnClientDisconnected();

private:
    QTcpSocket* SocketOf(int i_connection) const;
    void ParseFrames(QTcpSocket* ip_socket);
    void RunScript(quint32 i_code);

    QTcpServer m_listener;
    QPointer<QTcpSocket> mp_client;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QHash<QTcpSocket*, int> m_connectionNumbers;
    QHash<int, QByteArray> m_raw;
    QList<Frame> m_frames;
    QHash<quint32, QQueue<QByteArray>> m_queued;
    QHash<quint32, QByteArray> m_standing;
    // Replies given on every connection, not only the newest.
    QHash<quint32, QByteArray> m_everyConnection;
    int m_connectionCount = 0;
    bool m_hung = false;
};
