#pragma once

#include "peers/admission/ClaimReadShares.h"
#include "peers/admission/ConnectionAdmission.h"
#include "peers/connections/DescriptorCount.h"
#include "peers/admission/ReadBufferShares.h"
#include "peers/admission/ReadingHold.h"
#include "peers/admission/TurnBudget.h"
#include "peers/admission/UnsentByteShares.h"
#include "store/streams/FrameSplitter.h"
#include "store/streams/MemStream.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QObject>

#include <functional>
#include <map>
#include <set>
#include <vector>

class QTcpSocket;

// What the connections need of whoever owns them: what a whole message means, and how a connection
// goes with what the store keeps of it.
class PeerConnectionHandler
{
public:
    virtual ~PeerConnectionHandler() = default;
    // One whole received message; false closes the connection.
    virtual bool HandleMessage(QTcpSocket* ip_socket, MemStream i_message) = 0;
    // A file connection has sent its token: it goes to whoever takes file connections.
    virtual void OnFileToken(QTcpSocket* ip_socket, QString i_user, quint32 i_token) = 0;
    // The connection is to end: what the owner keeps of it goes, and it ends through End. The parts
    // ask this, never close a socket themselves.
    virtual void DisposeOfSocket(QTcpSocket* ip_socket) = 0;
    // The connection is about to be forgotten: what others keep for it goes too.
    virtual void OnConnectionForgotten(QTcpSocket* ip_socket) = 0;
    // Bytes came: the connection is not idle.
    virtual void Touch(QTcpSocket* ip_socket) = 0;
    // The connection carries what the user waits for, and must not go to make room.
    virtual bool IsConnectionNeeded(QTcpSocket* ip_socket, const QString& i_user) const = 0;
    // A connection served as a stranger (PeerConnections::ServeAsStranger) has announced a frame longer
    // than any stranger's request: the owner judges its claim before more of it is read. false closes the
    // connection. Owners that serve no claim as a stranger never see it.
    virtual bool OnStrangersLongFrame(QTcpSocket* ip_socket)
    {
        Q_UNUSED(ip_socket);
        return false;
    }
};

// The connections the client reads, each with its receive state: frames its bytes within their bounds
// (a handshake's length, unfinished bytes per user and in all, unsent bytes per connection and in
// all), hands whole messages to the handler a few a turn, and keeps the admission policy's facts of
// each. It also keeps the sockets of ours not yet handed to another owner.
class PeerConnections final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PeerConnections)

public:
    // The log lines of every part that speaks to other clients go under this area.
    static constexpr char kLogArea[] = "Peer Messenger";
    // A stranger's first frame is its handshake: a direction, a name and a type of at most 131,072
    // bytes each, and a token.
    static constexpr quint32 kMaxHandshakeLength = 1 + (4 + 131072) * 2 + 4;
    // Messages handled from one connection before the others get their turn; fewer while many
    // addresses wait (TurnBudget::VisitMessages).
    static constexpr int kMaxMessagesPerTurn = 64;
    // What one turn of the event loop reads and handles of all connections together: however many a
    // crowd opens, the window waits no longer for them; the rest is read on later turns, round the
    // addresses waiting, and round each address's connections in the order they began to wait
    // (TurnBudget). One frame's last read may go a little past it.
    static constexpr qint64 kMaxBytesPerTurn = 4 * 1024 * 1024;
    static constexpr int kMaxMessagesPerTurnInAll = 2 * kMaxMessagesPerTurn;
    // Handshake bytes read in one turn of the event loop, all connections together: a long name costs
    // a copy, a decoding and a look-up each, and a crowd of them in one turn keeps the window waiting.
    // A connection whose handshake would go beyond is read on a later turn (one frame may cross it).
    static constexpr qint64 kMaxHandshakeBytesPerTurn = 512 * 1024;
    // Connections closed in one turn for the bytes waiting to be written in all: each close costs the
    // window's thread, and hundreds of connections past their share would close in one long turn. The
    // rest close on the next turns, if they still hold more than their share then.
    static constexpr int kMaxUnsentClosesPerTurn = 8;
    // Bytes Qt holds for a socket until it has said who it is, from the moment it is taken from the
    // port: Qt reads every socket that has bytes in a turn, and a crowd's handshakes with names as long
    // as any would all be copied in one. A short handshake comes in one read; a long one over a few
    // turns; a stranger that sends faster waits in his own kernel buffers, not in ours.
    static constexpr qint64 kHandshakeReadBufferSize = 32 * 1024;
    static constexpr qint64 kUnidentifiedTimeoutMs = 59999;
    // The activity stamp of a long message is refreshed once per this many bytes.
    static constexpr qint64 kActivityStep = 102400;
    // Bytes written to a connection that the peer has not taken yet, one connection and all together;
    // beyond the first the connection is closed, beyond the second the address furthest above its
    // share of them gives way (UnsentByteShares).
    static constexpr qint64 kMaxUnsentBytesPerConnection = 2 * qint64(FrameSplitter::kMaxFrameLength);
    static constexpr qint64 kMaxUnsentBytes = 64 * 1024 * 1024;
    // Bytes of messages still arriving, all connections together and the connections of one user;
    // beyond either, the connections holding the most are closed. Two largest frames of one user
    // stay within its share.
    static constexpr qint64 kMaxUnfinishedBytes = 128 * 1024 * 1024;
    static constexpr qint64 kMaxUnfinishedBytesPerUser = 2 * qint64(FrameSplitter::kMaxFrameLength);
    // The unfinished handshakes of the connections that have not said who they are, all together:
    // their places follow the descriptors and may be thousands, but what those that have begun to
    // speak hold is bounded in bytes (about 128 of the longest handshakes); beyond, the one holding the
    // most goes. One that has sent nothing holds none of it.
    static constexpr qint64 kMaxUnidentifiedUnfinishedBytes = 32 * 1024 * 1024;
    // A connection served as a stranger while its claimed name waits to be checked: what it makes us hold
    // of its peer's bytes (its unfinished message, and what its socket may read ahead) shares the held
    // claims' bytes with the others served so (ClaimReadShares); its socket reads ahead a small buffer.
    // A stranger's request (user information, the share list, a folder's contents) is short: a longer
    // frame asks for what only the named user may have, and waits unread for the server's word.
    static constexpr qint64 kMaxClaimReadBytes = 8 * 1024 * 1024;
    static constexpr qint64 kStrangerReadBufferSize = ReadBufferShares::kSmallest;
    static constexpr quint32 kMaxStrangerFrameLength = 64 * 1024;
    // Connections read at most, all together; the cap in force is sized from the descriptor limit.
    static constexpr int kMaxConnections = 4096;

    // How a connection ends: closed, or aborted with what waits to be written dropped.
    enum class Ending
    {
        Close,
        DropUnsent
    };

    // The receive state of one connection. The other parts read it (Find); only the connections
    // change it, through the setters below, which keep the admission policy's facts current.
    struct Connection
    {
        FrameSplitter m_splitter{0, kMaxHandshakeLength};
        // A file connection: its next four bytes are the transfer token.
        bool m_fileConnection = false;
        QString m_user;
        // Bytes of the unfinished message counted in the totals.
        qint64 m_counted = 0;
        // When the socket was taken in: one that has not identified itself kUnidentifiedTimeoutMs
        // later is closed.
        QDateTime m_openedAt;
        // An accepted socket whose handshake has not come yet.
        bool m_handshakeAwaited = false;
        // A connection a stranger opened, and its IPv4 address. Our own belong to no address: a
        // stranger's share of the connections never costs us a dial.
        bool m_accepted = false;
        quint32 m_address = 0;
        // Orders connections by their last received bytes: the least recent goes first at a cap.
        quint64 m_lastActivity = 0;
        // The peer has closed: what it sent before is handled, then the connection goes.
        bool m_peerClosed = false;
        // Some of its bytes have been read: not silent, whether or not it has said who it is yet.
        bool m_heard = false;
        // The accept turn in which it was last read before being judged for room.
        quint64 m_readForRoomTurn = 0;
        // Its handshake names a user the server is being asked about: nothing more is read until then.
        bool m_claimHeld = false;
        // The server has answered for the claimed user; an address still unknown is none.
        bool m_claimAnswered = false;
        // Evicted: what waits to be written goes with it.
        bool m_dropUnsent = false;
        // Not read while its user at its address holds its share of what waits for a later turn
        // (ReadingHold): its bytes stay with its peer; the read buffer it had, and its place among
        // those held (the first held is the first looked at again).
        bool m_heldForRoom = false;
        bool m_everHeldForRoom = false;
        qint64 m_readBufferBeforeHold = 0;
        quint64 m_heldSerial = 0;
        // Served as a stranger while its claimed name waits to be checked (ServeAsStranger).
        bool m_servedAsStranger = false;
    };

    explicit PeerConnections(PeerConnectionHandler& io_handler);
    ~PeerConnections() override;
    // Deletes the sockets of ours and forgets every connection, telling nobody: the owner is going.
    void Shutdown();

    // The connection's state, made when it has none (its limits and obfuscation from the store's
    // record of the socket).
    const Connection& Open(QTcpSocket* ip_socket) { return Entry(ip_socket); }
    const Connection* Find(QTcpSocket* ip_socket) const;
    bool Contains(QTcpSocket* ip_socket) const { return m_connections.count(ip_socket) != 0; }
    void Forget(QTcpSocket* ip_socket);
    int Count() const { return static_cast<int>(m_connections.size()); }
    int UnidentifiedCount() const;
    // Bytes held for messages still arriving on every connection.
    qint64 ReceiveBufferBytes() const;
    // The most the sockets of the connections may buffer, all together (a socket without a bound
    // counts as the largest frame).
    qint64 SocketBufferBound() const;
    // What the connections ended so far held as they ended, in all: the buffers of their unfinished
    // frames and the bytes their sockets had read. The allocator keeps such memory for reuse, and
    // whoever gives it back to the system watches this grow.
    qint64 EndedConnectionBytes() const { return m_endedConnectionBytes; }
    // A connection a listening port accepted: read from now on, its first frame a handshake.
    void TakeAccepted(QTcpSocket* ip_socket);
    // The handshake has come: the connection is no longer waited on for it.
    void HandshakeReceived(QTcpSocket* ip_socket);
    // Identified as a messaging connection of the user: from now on it may carry messages of any size,
    // and its socket buffers its share of what messaging connections may (ReadBufferShares). Those the
    // user's own work waits on (a browse, his user information, a transfer) share a bound of their
    // own: however many strangers connect, what the user asked for reads in the largest gulps.
    void IdentifyMessaging(QTcpSocket* ip_socket, const QString& i_user, bool i_waitedOn = false);
    // The user's own work waits on the messaging connection now, or no longer: its buffer moves to that
    // share.
    void SetWaitedOn(QTcpSocket* ip_socket, bool i_waitedOn);
    bool IsWaitedOn(QTcpSocket* ip_socket) const
    {
        return m_waitedOnReadBuffers.Contains(ReadBufferShares::Holder(ip_socket));
    }
    // Moves back to the strangers' share the connections whose user nothing of the user's waits on now.
    void ReviewWaitedOn(const std::function<bool(const QString&)>& i_isWaitedOn);
    // The messaging connection is served as a stranger while its claimed name waits to be checked, or, placed
    // there by the server, is the user's from now on: its reading shares the held claims' bytes meanwhile
    // (kMaxClaimReadBytes), waiting unread when its address stands above its share of them, or closed
    // when, so standing, another within its share is to read past the bound (MakeClaimReadRoom); a frame
    // longer than a stranger's request goes to the handler before it is read (OnStrangersLongFrame).
    void ServeAsStranger(QTcpSocket* ip_socket, bool i_served);
    // What the connections served as strangers hold of their peers' bytes, all together.
    const ClaimReadShares& ClaimReads() const { return m_claimReads; }
    // A smaller bound for a test.
    void SetClaimReadBound(qint64 i_bytes) { m_claimReads.SetBound(i_bytes); }
    // A file connection of the user: its next four bytes are its token.
    void IdentifyFile(QTcpSocket* ip_socket, const QString& i_user);
    // A file connection whose claim waits for the server: it counts among the unidentified meanwhile.
    void MarkFileClaim(QTcpSocket* ip_socket);
    // Its handshake's claim is held while the server is asked (nothing more is read meanwhile), or no
    // longer; the state is made when it has none.
    void SetClaimHeld(QTcpSocket* ip_socket, bool i_held);
    // The server has answered (or not) for the user the connection claims to be.
    void SetClaimAnswered(QTcpSocket* ip_socket, bool i_answered);
    // Hands the connection's facts to the admission policy.
    void UpdateAdmission(QTcpSocket* ip_socket);

    // Read, closed and failed connections are handled here from now on.
    void Watch(QTcpSocket* ip_socket);
    void WatchReading(QTcpSocket* ip_socket);
    void WatchClosing(QTcpSocket* ip_socket);
    // Other objects of the owner whose slots the sockets call: a socket let go leaves them all.
    void AddWatcher(QObject* ip_watcher) { m_watchers.push_back(ip_watcher); }
    void Unwatch(QTcpSocket* ip_socket);
    void Read(QTcpSocket* ip_socket);
    // Reads the socket on a later turn of the event loop, once however often it is asked: it waits in
    // the turn's line behind those waiting already.
    void ScheduleRead(QTcpSocket* ip_socket);
    // Reads now what the connection has sent and the loop has not read yet.
    void ReadWaitingBytes(QTcpSocket* ip_socket);
    // Reads what an unidentified connection named for closing has sent and the loop has not read,
    // once per accept turn; false when nothing waits or it was read this turn already. Such a read
    // goes ahead whatever handshakes this turn has read: the listener asks for it only while the turn
    // has room, else judges the newcomer on a later turn (PeerListener::MakeRoomFor).
    bool ReadBeforeJudging(QTcpSocket* ip_socket, quint64 i_acceptTurn);
    // Whether ReadBeforeJudging would read the connection now.
    bool WouldReadBeforeJudging(QTcpSocket* ip_socket, quint64 i_acceptTurn) const;
    // Handshake bytes read in this turn of the event loop.
    qint64 HandshakeBytesThisTurn() const { return m_budget.HandshakeBytesSpent(); }
    // What this turn has spent, and the connections waiting for a later one.
    const TurnBudget& Budget() const { return m_budget; }
    // Smaller bounds for a test; the handshakes' part stays.
    void SetTurnBounds(qint64 i_bytes, int i_messages)
    {
        m_budget.SetBounds(i_bytes, i_messages, kMaxHandshakeBytesPerTurn);
    }

    // Whoever says which connections wait unread for room (none: every one is read).
    void SetReadingHold(const ReadingHold* ip_hold);
    // The holder may have room again: the connections held that it no longer holds are read again, in
    // the order they were held.
    void ResumeHeldReading();
    int HeldForRoomCount() const { return static_cast<int>(m_heldForRoom.size()); }
    // Whether the connection waits for us rather than we for it: bytes it sent wait unread (in its
    // socket, or it waits in the turn's line), it is left unread for room, or its user's requests
    // still wait in the holder's line for our answers.
    bool WaitsForUs(QTcpSocket* ip_socket) const;

    // Bytes of unfinished messages counted against the limits, all together and of one user.
    qint64 UnfinishedBytes() const { return m_unfinishedBytes; }
    qint64 UnfinishedBytesOf(const QString& i_user) const;
    void SetUnfinishedByteLimits(qint64 i_total, qint64 i_perUser);
    void SetUnidentifiedUnfinishedByteLimit(qint64 i_bytes) { m_maxUnidentifiedUnfinishedBytes = i_bytes; }
    // Bytes of unfinished handshakes of the connections that have not said who they are.
    qint64 UnidentifiedUnfinishedBytes() const;
    void SetUnsentByteLimits(qint64 i_perConnection, qint64 i_total);
    // The bound of bytes waiting to be written, all connections together.
    qint64 MaxUnsentBytes() const { return m_maxUnsentBytes; }
    // Closes the connection past its own bound of bytes waiting to be written, or, past the bound in
    // all, connections of the address furthest above its share until what waits is within it,
    // kMaxUnsentClosesPerTurn a turn.
    void EnforceUnsentLimits(QTcpSocket* ip_socket);
    // Bytes waiting to be written, all connections together, as last counted (a connection's count is
    // renewed when it is written to and as its peer takes bytes).
    qint64 UnsentBytes() const { return m_unsent.Total(); }
    // Logs why and has the owner dispose of the connection, dropping what waits to be written.
    void Evict(QTcpSocket* ip_socket, const QString& i_why);

    // The descriptors the process may still open: the sockets of ours opened (Adopt, and each one a
    // listening port accepts) and ended (End) move it between the listener's counts.
    DescriptorCount& Descriptors() { return m_descriptors; }
    const DescriptorCount& Descriptors() const { return m_descriptors; }

    ConnectionAdmission& Admission() { return m_admission; }
    const ConnectionAdmission& Admission() const { return m_admission; }
    // What the admission policy would close to make room for a connection from the address (0: one
    // of ours): one that has not said who it is or waits for the server, or carries nothing waited for.
    ConnectionAdmission::Decision RoomFor(quint32 i_address) const;
    // Has not said who it is: its handshake, or a file connection's token, has not come. The caps on
    // unidentified connections count these.
    static bool IsUnidentified(const Connection& i_connection);
    // Unidentified, or its name waits for the server: it has earned nothing yet, so it gives way at a
    // cap and is closed if it stays so for kUnidentifiedTimeoutMs.
    static bool HasEarnedNothing(const Connection& i_connection);
    // Unidentified, and nothing it sent waits to be read.
    static bool IsSilent(QTcpSocket* ip_socket, const Connection& i_connection);

    // Sockets of ours not yet handed to another owner; deleted with the connections.
    void Adopt(QTcpSocket* ip_socket)
    {
        m_ownSockets.insert(ip_socket);
        m_descriptors.Opened();
    }
    bool Owns(QTcpSocket* ip_socket) const { return m_ownSockets.count(ip_socket) != 0; }
    void Disown(QTcpSocket* ip_socket) { m_ownSockets.erase(ip_socket); }
    // The one way a socket of ours ends, whoever asks: every part lets go of it first (so its close
    // tells nobody, and it is ended once), then it is closed (aborted when i_how says so or it was
    // evicted), deleted on a later turn and forgotten. What the store keeps of it is the owner's.
    void End(QTcpSocket* ip_socket, Ending i_how = Ending::Close);
    // Lets the socket go to a new owner, which may move it to a thread of its own: let go as End
    // does, but left open.
    void HandOver(QTcpSocket* ip_socket);

    // Closes the connections that have not said who they are within kUnidentifiedTimeoutMs.
    void ExpireUnidentified(const QDateTime& i_now);

    // The frame of a message as it goes on the wire, obfuscated with the given key when asked.
    static QByteArray FrameMessage(const MemStream& i_message, bool i_obfuscate, quint32 i_key);
    // Frames and writes one message (its code and fields); false when the socket's write fails.
    static bool Send(QTcpSocket* ip_socket, const MemStream& i_message, bool i_obfuscate);

private:
    Connection& Entry(QTcpSocket* ip_socket);
    Connection* FindEntry(QTcpSocket* ip_socket);
    // Every part lets go of the socket: unwatched, not ours, forgotten.
    void LetGo(QTcpSocket* ip_socket);
    void OnClosed(QTcpSocket* ip_socket);
    void OnError(QTcpSocket* ip_socket, QAbstractSocket::SocketError i_error);
    void OnBytesWritten(QTcpSocket* ip_socket);
    // Counts anew what the connection holds unsent among the running sums.
    void CountUnsent(QTcpSocket* ip_socket);
    // A peer that closed with messages not yet read keeps its connection until they are handled;
    // false when nothing waits and the connection can go now.
    bool ReadRestAfterClose(QTcpSocket* ip_socket);
    void ReadFileToken(QTcpSocket* ip_socket, Connection& io_connection);
    // Reads and hands over what the connection has, within what is left of the turn; the rest waits in
    // the turn's line.
    void ReadWithinTurn(QTcpSocket* ip_socket);
    // Whether what the connection has waits for a later turn: this one has read or handled enough.
    bool DefersReading(const Connection& i_connection, int i_handledThisVisit, int i_visitMessages) const;
    // Whether a connection whose claim is held has announced a frame longer than any connection may
    // send: it would be refused once the claim is judged, so the connection need not wait for that.
    static bool AnnouncesRefusedFrame(QTcpSocket* ip_socket, const Connection& i_connection);
    // Whether the connection is to wait unread for room; one newly held stops taking bytes from its
    // peer until it is resumed.
    bool HoldsForRoom(QTcpSocket* ip_socket, Connection& io_connection);
    void ReleaseHold(QTcpSocket* ip_socket, Connection& io_connection);
    // Counts what a connection served as a stranger holds: as reading on (its unfinished message and a
    // whole buffer read ahead), or, i_waiting, what it holds as it stands; true when it is to wait. The
    // others are looked at again on a later turn when what it holds went down.
    bool CountClaimReads(QTcpSocket* ip_socket, const Connection& i_connection, bool i_waiting);
    // Before a connection served as a stranger, within its share, reads past the claims' bound: those
    // furthest above their share, holding what they read while the bound had room, are closed until all
    // together hold no more than it (ClaimReadShares::GivingWayTo). A read that completes a message is
    // not one: its bytes go at once.
    void MakeClaimReadRoom(QTcpSocket* ip_reader);
    void ScheduleResumeHeldReading();
    // The messaging connections' buffers are shared anew on the next turn of the event loop, once
    // however many came and went in this one.
    void ScheduleReadBufferSizes();
    void ApplyReadBufferSizes();
    // Counts what the turn spent; a new turn starts on the next turn of the event loop.
    void SpendBytes(const Connection& i_connection, qint64 i_bytes);
    void SpendMessage();
    void ScheduleTurn();
    // A new turn: the connections waiting are read in their order, as far as the turn allows.
    void StartTurn();
    void CountUnfinished(Connection& io_connection, qint64 i_bytes);
    // Closes the connections holding the most unfinished bytes while the socket's user or all
    // connections together are over their limit.
    void EnforceUnfinishedLimits(QTcpSocket* ip_socket);
    // The connection holding the most unfinished bytes, of the user or of anyone when i_user is null.
    // Those past the bound of unsent bytes in all that still stand above their share give way, as many
    // as a turn's closes allow.
    void GiveWayToUnsentBound();
    void EndUnsentClosesTurn();
    QTcpSocket* LargestHolder(const QString* ip_user) const;

    PeerConnectionHandler& m_handler;
    std::map<QTcpSocket*, Connection> m_connections;
    ConnectionAdmission m_admission;
    DescriptorCount m_descriptors;
    qint64 m_unfinishedBytes = 0;
    qint64 m_endedConnectionBytes = 0;
    std::map<QString, qint64> m_unfinishedBytesByUser;
    qint64 m_maxUnfinishedBytes = kMaxUnfinishedBytes;
    qint64 m_maxUnfinishedBytesPerUser = kMaxUnfinishedBytesPerUser;
    qint64 m_maxUnidentifiedUnfinishedBytes = kMaxUnidentifiedUnfinishedBytes;
    qint64 m_maxUnsentBytesPerConnection = kMaxUnsentBytesPerConnection;
    qint64 m_maxUnsentBytes = kMaxUnsentBytes;
    UnsentByteShares m_unsent{kMaxUnsentBytes};
    int m_unsentClosesThisTurn = 0;
    // Past the bound in all with this turn's closes spent: looked at again on the next turn.
    bool m_unsentClosesWait = false;
    quint64 m_activitySerial = 0;
    TurnBudget m_budget{kMaxBytesPerTurn, kMaxMessagesPerTurnInAll, kMaxHandshakeBytesPerTurn};
    bool m_turnScheduled = false;
    bool m_readingBeforeJudging = false;
    const ReadingHold* mp_readingHold = nullptr;
    std::map<quint64, QTcpSocket*> m_heldForRoom;
    quint64 m_heldSerial = 0;
    ReadBufferShares m_readBuffers;
    ReadBufferShares m_waitedOnReadBuffers;
    bool m_readBufferSizesScheduled = false;
    ClaimReadShares m_claimReads{kMaxClaimReadBytes};
    bool m_resumeScheduled = false;
    std::set<QTcpSocket*> m_ownSockets;
    std::vector<QObject*> m_watchers;
};
