#pragma once

#include "peers/admission/ClaimedNameCheck.h"
#include "peers/admission/FairShare.h"
#include "peers/admission/HeldClaimShares.h"
#include "store/streams/MemStream.h"
#include "store/graph/DataHandler.h"
#include "store/Store.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <map>
#include <vector>

class PeerConnections;
class QTcpSocket;

// What held connections need of their owner: their handshake handled again once the server has
// answered, and a refused one gone.
class HeldClaimHandler
{
public:
    virtual ~HeldClaimHandler() = default;
    // false closes the connection.
    virtual bool HandleHandshake(QTcpSocket* ip_socket, MemStream& i_handshake, bool i_obfuscated) = 0;
    // A request that waited with its connection, served as a stranger, for the server's word on the name
    // (HeldClaims::HoldRequest), read again from its code on. false closes the connection.
    virtual bool HandleHeldRequest(QTcpSocket* ip_socket, MemStream& i_request) = 0;
    virtual void DisposeOfSocket(QTcpSocket* ip_socket) = 0;
};

// Connections whose handshake names a user: whether the name may be trusted from the address it came
// from (ClaimedNameCheck), and, while the server is asked where that user is, the connection held
// with its handshake, within budgets of connections and bytes, and let on or closed by the answer.
class HeldClaims final : public QObject, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(HeldClaims)

public:
    // Connections held at once while the server is asked where the user they name is, and the bytes
    // they keep (their handshake, the name, and what asking about it makes): the answers come in the
    // order asked, so a crowd of names would make a newcomer's answer wait behind all of theirs, and
    // names of 131,072 bytes are as cheap to send as short ones. Both are shared fairly
    // (HeldClaimShares) among the /24 networks holding some, the addresses of each and the names of
    // an address: a claim within its share is never refused nor closed, and at either bound the one
    // furthest above its share gives way, one not asked about yet before one whose answer is coming.
    static constexpr int kMaxHeldClaims = 64;
    static constexpr qint64 kMaxHeldClaimBytes = 8 * 1024 * 1024;
    // Held connections that wait for a turn to be asked about are looked at this often.
    static constexpr int kWaitingClaimCheckMs = 100;
    // A question about a claim that has no answer after this long is given up.
    static constexpr qint64 kQuestionTimeoutMs = 60000;

    enum class Claim
    {
        Trusted,
        Held,
        Refused,
        // Served at once as any stranger is, while nothing it asks for needs the name (ServeAsStranger).
        AsStranger
    };
    // What a claim of a name the server has not placed yet may have meanwhile: a file connection's name
    // is always a transfer's, so it waits; a messaging connection's may be served as a stranger's when
    // the name carries nothing here.
    enum class Unplaced
    {
        Wait,
        ServeAsStrangerIfCarryingNothing
    };
    // The store's kinds of what a name may carry here: the user list (and through it the groups), the
    // ignored and unshared lists, privileges, and our transfers with him. A claim of a name that
    // carries any of these gets nothing until the server places the name at its address; the messages
    // a stranger's requests are answered with are all any other name gets meanwhile.
    static constexpr const char* kCarryingKinds[] = {"in_user_list",  "is_ignored",     "unshared",
                                                     "is_privileged", "download_entry", "upload_entry"};
    static bool CarriesSomething(const ItemPtr& i_user);
    // A name served as a stranger's keeps its record while its connection lasts: only names this long at
    // most, so that the records a crowd of connections makes stay small (4,096 connections, a few MB).
    // A longer one waits for the server within the held claims' bytes, as before.
    static constexpr qint64 kMaxStrangerNameBytes = 256;

    // What the choice of a held connection to close weighs of each.
    struct HeldFacts
    {
        const void* m_connection = nullptr;
        quint32 m_address = 0;
        QDateTime m_openedAt;
        // What its claim keeps, and the name it claims.
        qint64 m_bytes = 0;
        QString m_name;
        // The server has been asked about it.
        bool m_asked = false;
        // The questions its network has on their way: of claims alike, the one asked about last goes.
        qint64 m_networkAsking = 0;
        // The false claims its network made lately from new addresses, and its address
        // (ClaimedNameCheck::NetworkFalseClaimsOf, AddressFalseClaimsOf): of networks as far above their
        // share, the one most to blame goes first (ClaimedNameCheck::BlameFrom).
        qint64 m_networkFalseClaims = 0;
        qint64 m_addressFalseClaims = 0;
    };
    // Which bound a newcomer presses: the count of held connections, or their bytes.
    enum class Bound
    {
        Count,
        Bytes
    };
    // The held connection that gives way to a newcomer from the address whose claim keeps i_bytes when
    // those held fill the bound pressed, null when the newcomer is refused instead, and how many the
    // address it belongs to holds: the fair share's choice (HeldClaimShares), of as far above the one
    // most to blame, then one not asked about yet, then the newest.
    struct GivingWayChoice
    {
        const void* m_close = nullptr;
        int m_heldByItsAddress = 0;
    };
    static GivingWayChoice GivingWay(const std::vector<HeldFacts>& i_held, quint32 i_address, qint64 i_bytes,
                                     Bound i_pressing, const QString& i_name = QString());

    HeldClaims(PeerConnections& io_connections, HeldClaimHandler& io_handler);

    // Whether the connection may act for the user it names; a held one keeps its handshake until the
    // server's answer. i_user is the user's record, null while there is none: a name the server has
    // not placed makes nothing that outlives its connection. i_nameBytes is the name's length in UTF-8
    // when the caller knows it (the wire's), else counted here.
    Claim Check(QTcpSocket* ip_socket, const QString& i_userName, ItemPtr i_user, const QByteArray& i_handshake,
                bool i_obfuscated, qint64 i_nameBytes = -1, Unplaced i_unplaced = Unplaced::Wait);
    // The connection, whose claim Check answered AsStranger, carries messages under the name without the
    // server's word: i_madeRecord, the user's record was made for it, and goes with it unless something
    // else holds the record by then.
    void ServeAsStranger(QTcpSocket* ip_socket, const QString& i_userName, bool i_madeRecord);
    bool IsServedAsStranger(QTcpSocket* ip_socket) const { return m_asStrangers.count(ip_socket) != 0; }
    int ServedAsStrangerCount() const { return int(m_asStrangers.size()); }
    bool IsHeld(QTcpSocket* ip_socket) const { return m_held.count(ip_socket) != 0; }
    // The connection served as a stranger asks for what only the named user may have: judged as its claim
    // would be now (Trusted: handled now, and the connection is his from then on), or held, unread, with
    // the request until the server places the name (then handed back, HeldClaimHandler::HandleHeldRequest),
    // within the held claims' budgets; Refused closes it. A connection not served as a stranger is Trusted.
    Claim HoldRequest(QTcpSocket* ip_socket, const QByteArray& i_request);
    // The server has said where the user is (or, i_answered, that it gives no address): the
    // connections naming it are let on or closed.
    void Resume(ItemPtr i_user, bool i_answered = false);
    // An address request has ended, whether its answer stored an address or not.
    void OnAddressRequestEnded(ConnectionInfo& i_connection);
    // The connection goes: what its claim kept leaves the budget.
    void Forget(QTcpSocket* ip_socket);

    // Diagnostics: connections held, the bytes they keep, and the questions not answered yet.
    int Count() const { return static_cast<int>(m_held.size()); }
    qint64 Bytes() const { return m_bytes; }
    int OpenQuestionCount() const { return static_cast<int>(m_questions.size()); }
    // Turns of the event loop counted while claims are held: one held in this turn or the last goes
    // after older ones, and only for a newcomer below his share.
    quint64 Turn() const { return m_turn; }

private:
    // A held connection's claim.
    struct Held
    {
        QString m_user;
        QByteArray m_handshake;
        bool m_obfuscated = false;
        // The server has been asked about it (or is, for another); otherwise it waits for a turn.
        bool m_asked = false;
        // The bytes of the claimed name in UTF-8, and what the claim costs in all.
        qint64 m_nameBytes = 0;
        qint64 m_bytes = 0;
        // Held claims are asked about in the order they came, of those standing alike.
        quint64 m_order = 0;
        // When it came: one from a network that made false claims waits after the others, for a while.
        qint64 m_heldMs = 0;
        // The address its bytes count against.
        quint32 m_holder = 0;
        // The turn it was held in: one held in this turn or the last gives way only when none older may,
        // to a newcomer below his share.
        quint64 m_turn = 0;
        // m_handshake holds a request of a connection served as a stranger, not its handshake.
        bool m_request = false;
    };
    // A question about a claim on its way.
    struct Question
    {
        quint32 m_address = 0;
        qint64 m_askedMs = 0;
        // The user's record was made for the question.
        bool m_madeRecord = false;
    };

    // Check, for a handshake or (i_request) a request of a connection served as a stranger.
    Claim CheckClaim(QTcpSocket* ip_socket, const QString& i_userName, ItemPtr i_user, const QByteArray& i_bytes,
                     bool i_obfuscated, qint64 i_nameBytes, Unplaced i_unplaced, bool i_request);
    // Holds the connection while the server is asked about the name, now or at its turn; false when
    // it is refused instead.
    bool Hold(QTcpSocket* ip_socket, const QString& i_userName, qint64 i_nameBytes, const QByteArray& i_handshake,
              bool i_obfuscated, bool i_askAgain, bool i_request = false);
    // Sends the question about the held claim, unless one about the name is on its way.
    bool Ask(QTcpSocket* ip_socket, Held& io_held, bool i_askAgain);
    // Asks about the held claims that waited for a turn, as the budget lets: those whose network and
    // address made no false claims lately and have least on their way first, of as far the one that came
    // first (ClaimedNameCheck::PlaceOf); gives up questions left unanswered.
    void AskWaiting();
    // The question about the name has ended, answered or given up. A record made only to ask about
    // a name the server did not place goes once nothing else holds it.
    void EndQuestion(const QString& i_userName, bool i_answered);
    void ForgetUnplacedRecord(const QString& i_userName, bool i_givenUp);
    // Ends the hold: its bytes leave the budget.
    void Release(QTcpSocket* ip_socket);
    // Makes room for one more held connection from the address under the name, keeping i_bytes, by
    // closing those the fair share names; false, with why, when the newcomer must be refused.
    bool MakeRoomFor(quint32 i_address, const QString& i_userName, qint64 i_bytes, QString& o_why);
    // Counts turns of the event loop while claims are held.
    void CountTurn();
    // Where a claim held since i_sinceMs from the address under the name stands for its turn to be asked
    // about, less first (ClaimedNameCheck::PlaceOf).
    ClaimedNameCheck::Place PlaceOf(quint32 i_address, const QString& i_userName, qint64 i_sinceMs,
                                    qint64 i_nowMs) const;
    // The address the connection came from, kept by the connection once its peer has closed.
    quint32 RemoteOf(QTcpSocket* ip_socket) const;

    PeerConnections& m_connections;
    HeldClaimHandler& m_handler;
    // When the server may be asked about a claim.
    ClaimedNameCheck m_check;
    std::map<QTcpSocket*, Held> m_held;
    // The held connections by the user they name, in the order they came: each answer resumes its
    // own without a walk. Ordered, not hashed: names differ early, and a hash reads all of a long one.
    std::multimap<QString, QTcpSocket*> m_byUser;
    // The questions on their way, by the name asked about.
    std::map<QString, Question> m_questions;
    // Names whose question ended with no address while a connection still held them, and whether it
    // was given up: their records are looked at again once the last such connection goes.
    std::map<QString, bool> m_unplacedWhileHeld;
    // The connections served as strangers, by the name each claims, and whether its record was made for it.
    struct AsStranger
    {
        QString m_user;
        bool m_madeRecord = false;
    };
    std::map<QTcpSocket*, AsStranger> m_asStrangers;
    qint64 m_bytes = 0;
    // The held claims by network, address and name: who is within its share and who gives way.
    HeldClaimShares m_share;
    quint64 m_serial = 0;
    quint64 m_turn = 1;
    quint64 m_lastHeldTurn = 0;
    bool m_turnCounted = false;
    // Those waiting are asked about at the next turn of the loop.
    bool m_askSoon = false;
    QTimer m_waitingCheck;
};
