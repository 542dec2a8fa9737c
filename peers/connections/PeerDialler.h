#pragma once

#include "peers/admission/DialBudget.h"
#include "store/graph/DataHandler.h"
#include "store/Store.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <map>

class PeerConnections;
class PeerListener;
class PeerSocket;
class QTcpSocket;

// What the dialler needs of whoever owns the connections it makes.
class PeerDialHandler
{
public:
    // The signals by which a connection of another kind than messaging leaves the messenger.
    enum class Passing
    {
        FileAccepted,
        DNetAccepted,
        DNetRequested
    };

    virtual ~PeerDialHandler() = default;
    // A messaging connection of ours, or our answer to a relayed request, is made.
    virtual void MakeMessagingConnection(QTcpSocket* ip_socket, ItemPtr i_user, bool i_obfuscated) = 0;
    // Hands the connection of the user named to whoever takes its kind; false, with a log line, when
    // nothing does. A name alone: a distributed connection's name makes no record here.
    virtual bool PassOn(QTcpSocket* ip_socket, const QString& i_user, Passing i_passing) = 0;
    // A transfer runs with the user, or we wait for its answer.
    virtual bool IsUserWaitedOn(const QString& i_user) const = 0;
    // A delivery of search results given up takes the results waiting for it along.
    virtual void DropQueuedDeliveries(const ItemPtr& i_user) = 0;
    virtual void DisposeOfSocket(QTcpSocket* ip_socket) = 0;
};

// Reaches other clients: our own attempts, directly and through the server at once, and our answers
// to their requests relayed by the server. Owns the attempts' store items, the dial budget with its
// queue, and their time-outs.
class PeerDialler final : public QObject, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(PeerDialler)

public:
    // A delivery of search results gives up after this long.
    static constexpr qint64 kDeliveryTimeoutMs = 15000;
    // The name of a delivery's own timer, a child of the dialler while it runs.
    static constexpr char kDeliveryTimerName[] = "delivery expiry";
    // An attempt or an answer to a relayed request with no connection after this long is given up.
    static constexpr qint64 kAttemptTimeoutMs = 59999;

    PeerDialler(PeerConnections& io_connections, const PeerListener& i_listener, PeerDialHandler& io_handler);

    // Beyond the dial budget an attempt waits for a place.
    void ConnectToUser(QString i_user, const char* ip_type, DialBudget::Purpose i_purpose = DialBudget::Purpose::Own);
    // Our attempts and answers to relayed requests on their way, and the attempts waiting for a place.
    int DialsInFlight() const;
    int WaitingAttemptCount() const { return m_budget.WaitingCount(); }
    // A dial of ours to the user only delivers search results.
    bool IsDelivering(const QString& i_user) const { return m_deliveryDials.count(i_user) != 0; }
    // The user's obfuscated port when it has one, else its plain port.
    static int GetUserPort(ItemPtr i_user, bool& o_obfuscated);

    // Store handlers: the server has placed a user, asked us to reach one, or a dial has ended.
    void OnUserAddress(ItemPtr i_user);
    void OnPeerConnectionRequest(ItemPtr i_request);
    // A place in the dial budget may have freed: the waiting attempts that fit start, on the next
    // turn of the loop.
    void OnDialEnded(ItemPtr i_item);
    void OnIndirectPeerConnectionFailure(uint i_token);
    // The attempts that fit the budget start now.
    void StartWaitingAttempts();
    // Gives up the attempts and answers that have waited longer than kAttemptTimeoutMs, and the
    // deliveries on their way longer than kDeliveryTimeoutMs.
    void ExpireAttempts(const QDateTime& i_now);
    // The request's attempt has connected: it ends without a failure.
    void DisposeOfPeerConnectionRequest(ItemPtr i_request);

signals:
    void ConnectionToUserFailed(QString i_user, QString i_type);

private:
    DialBudget::Facts DialFacts() const;
    // At the cap a stranger's connection gives way to a dial of the user's own.
    void MakeRoomForOwnDial();
    // A delivery still on its way after kDeliveryTimeoutMs is given up with what waits for it.
    void ExpireDelivery(const QString& i_user, quint64 i_serial);
    // Counted, and logged once a second rather than once each.
    // i_searcher: the user whose search results were to be delivered, when a delivery was given up.
    void CountRefusedDial(bool i_relayed, const QString& i_searcher = QString());
    void LogRefusedDials();
    PeerSocket* NewPeerSocket();
    // Dials the user of the attempt and gives the attempt the status.
    void OpenDirectSocket(ItemPtr i_request, const char* ip_status);
    void OnConnectToPeerSocketConnected();
    void OnConnectToPeerSocketError(QAbstractSocket::SocketError i_error);
    void OnIndirectResponseSocketConnected();
    // A direct or indirect attempt has failed or timed out: logged (%1 the connection type, %2 the
    // user), dropped with the socket it still owns, and its request decides whether another remains.
    void ForgetFailedAttempt(ItemPtr i_attempt, const QString& i_logFormat, QTcpSocket* ip_socket = nullptr);
    // A failed direct half: the server is asked for the user's address again before the next dial.
    void ForgetFailedDirectAttempt(ItemPtr i_direct, const QString& i_logFormat, QTcpSocket* ip_socket = nullptr);
    // Forgets the user's address and ports and asks the server for them.
    void RequestAddressAgain(ItemPtr i_user);
    // The attempt goes, with a failure for its user, once neither of its halves remains.
    void InspectPeerConnectionRequest(ItemPtr i_request);

    PeerConnections& m_connections;
    const PeerListener& m_listener;
    PeerDialHandler& m_handler;
    DialBudget m_budget;
    bool m_waitingAttemptsScheduled = false;
    int m_droppedAttempts = 0;
    int m_declinedRelayedRequests = 0;
    // Deliveries given up since the last report, and the first few users they were for.
    static constexpr int kLoggedSearchers = 8;
    int m_droppedDeliveries = 0;
    QStringList m_droppedSearchers;
    // Messaging attempts that only deliver search results, by user, each with its serial: an attempt
    // of the user's own to the same user takes it over.
    struct Delivery
    {
        quint64 m_serial = 0;
        QDateTime m_startedAt;
    };
    std::map<QString, Delivery> m_deliveryDials;
    quint64 m_deliverySerial = 0;
};
