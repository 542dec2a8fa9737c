#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <deque>

class PeerConnections;
class QTcpSocket;

// Listens on the plain and the obfuscated port and takes strangers' connections in: a few a turn of
// the event loop, each admitted only once the admission policy has made room for it, and none while
// the process is short of descriptors.
class PeerListener final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PeerListener)

public:
    static constexpr int kDefaultListeningPort = 2235;
    // Descriptors kept for files, transfers and the server when the cap on connections is sized.
    static constexpr qint64 kReservedDescriptors = 256;
    // While fewer descriptors than the first are free, accepting pauses; it resumes once the second
    // are. They are checked every kDescriptorCheckMs (the system read each time only near running out,
    // DescriptorCount::CountIfDue) and counted when an accept fails, and the count moves as sockets of
    // ours open and end in between (PeerConnections::Descriptors).
    static constexpr int kSpareDescriptorsToAccept = 4;
    static constexpr int kSpareDescriptorsToResume = 16;
    static constexpr int kDescriptorCheckMs = 1000;
    // Connections taken from the listening ports in one turn of the event loop, both together; the
    // rest wait in the system's queue for the next turn, after the loop has read those taken in.
    static constexpr int kMaxAcceptsPerTurn = 16;
    // Connections the system queues for a listening port before it drops newcomers: more than a
    // crowd of addresses each reopening one connection at once holds. The system may cap it.
    static constexpr int kListenBacklog = 1024;
    // Connections closed to make room for one newcomer in one turn.
    static constexpr int kMaxClosesPerNewcomer = 4;
    // Tests of the real program state the places for connections that have not said who they are
    // with this variable, where they mean a room other than the descriptors give.
    static constexpr char kUnidentifiedPlacesVariable[] = "QUILLFEN_UNIDENTIFIED_PLACES";

    // Sets the connections' cap, and the places for those that have not said who they are, from the
    // process's descriptor limit (raised toward its hard limit at the program's start).
    explicit PeerListener(PeerConnections& io_connections);
    ~PeerListener() override;

    // The port settings as the client's start leaves them: a pending "new_listening_port" becomes the
    // "listening_port" (its very value item) and is removed; an unusable plain port gives 2235 and
    // 2236; an unusable obfuscated port becomes the plain one plus 1.
    static void FixListeningPorts();
    // Listens on both ports of the settings.
    void StartListening();
    // The ports the two servers listen on; 0 while not listening.
    quint16 ListeningPort() const;
    quint16 ObfuscatedListeningPort() const;

    // The cap on connections for a descriptor limit.
    static int ConnectionCapFor(qint64 i_descriptorLimit);
    // The places for connections that have not said who they are under that cap, or as the variable
    // states them.
    static int UnidentifiedPlacesFromEnvironment(int i_connectionCap);
    // Accepting is paused for want of descriptors.
    bool IsAcceptingPaused() const { return m_acceptingPaused; }
    // Whether a dial of ours would find a descriptor: accepting is not paused and enough are free, as
    // last counted.
    bool HasDescriptorsToDial() const;

signals:
    // A stranger's connection admitted: its owner reads it from now on, its first frame a handshake.
    void Accepted(QTcpSocket* ip_socket, bool i_obfuscated);
    // A listening port could not be opened; the text is for the user.
    void ListeningFailed(QString i_text);
    // Accepting has paused for want of descriptors (once until it resumes); the text is for the user.
    void DescriptorsRanOut(QString i_text);

private:
    bool Listen(QTcpServer& io_server, int i_port, const char* ip_what);
    void Accept(QTcpServer& io_server, bool i_obfuscated);
    void OnAcceptError(QTcpServer& io_server, QAbstractSocket::SocketError i_error);
    // Counts the descriptors still free, then pauses or resumes both listening ports by them.
    void CheckDescriptors();
    void ApplyDescriptorRules();
    void PauseAccepting(const QString& i_why);
    enum class Room
    {
        Made,
        Refused,
        // One named to make room has sent bytes that cannot be read this turn, or the newcomer stands
        // below his share and the turn's closes have not made room yet: judged next turn.
        Later
    };
    // Makes room for a connection from the address by closing what the admission policy names, after
    // reading what that one sent. Such reads go past the turn's worth of handshakes only for the first
    // of the turn: a crowd of connections holding long handshakes is read a turn's worth at a time.
    // A few close for one newcomer at a turn; one below his share who still finds no room is judged
    // again on the next, which closes a few more, and only one above his share is refused.
    Room MakeRoomFor(quint32 i_address);
    // Admits, refuses or sets aside a connection taken from a port; false when set aside.
    bool Judge(QTcpSocket* ip_socket, bool i_obfuscated);
    // Judges those set aside, in the order they came; false while some still wait.
    bool JudgeSetAside();
    void JudgeSetAsideNextTurn();
    // Counts a connection taken in this turn; the turn ends on the next turn of the event loop.
    void CountAccepted();
    void EndAcceptTurn();

    PeerConnections& m_connections;
    // Children, so that a test can have them take connections from the system at a time it chooses.
    QTcpServer m_listeningServer{this};
    QTcpServer m_obfuscatedListeningServer{this};
    int m_acceptedThisTurn = 0;
    quint64 m_acceptTurn = 1;
    bool m_setAsideScheduled = false;
    // Judging those set aside may read one connection named to make room past the turn's handshakes.
    bool m_mayReadPastTheTurn = false;
    // Taken from a port, not judged yet.
    struct SetAside
    {
        QPointer<QTcpSocket> mp_socket;
        bool m_obfuscated = false;
    };
    std::deque<SetAside> m_setAside;
    // A child, so that a test can count the descriptors when it has freed some.
    QTimer m_descriptorCheck{this};
    bool m_acceptingPaused = false;
};
