#pragma once

#include "peers/admission/FairShare.h"
#include "peers/admission/ReadingHold.h"
#include "peers/admission/WorkBudget.h"

#include <QHostAddress>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <map>
#include <tuple>

// The requests of strangers that wait for their address's share of the answers' worker (a folder's
// contents, a share list, a search answer), counted and shared max-min among addresses, then names
// (FairShare). A request read is never refused nor dropped: it waits here until its asker has room.
// What bounds the count is the reading of connections (ReadingHold): once the line is at its bound, a
// user whose address stands above its share has his connections left unread, his next requests with
// his peer, until the line has room for him again; the furthest above are held first and longest, and
// a holder below his share is never held. Past the bound it therefore holds at most one request per
// connection read before its hold began. The same thing asked again by one user at one address waits
// once, answered as the newest asking says (a folder under the newest request number). The
// well-behaved peers a rule could delay: a neighbour at the stranger's address keeps his own name's
// part of the address's share and is read on; a friend never waits here (his work goes first); a
// peer asking two folders waits for his own turn, never behind a stranger's line. No sockets: the
// owner says what waits and when there may be room.
class WaitingAnswers final : public ReadingHold
{
    Q_DISABLE_COPY(WaitingAnswers)

public:
    using Asker = WorkBudget::Asker;
    using Answer = std::function<void()>;

    static constexpr qint64 kMaxCount = 256;

    explicit WaitingAnswers(qint64 i_maxCount = kMaxCount);
    // Tests lower the bound.
    void SetMaxCount(qint64 i_maxCount);

    // The address as the askers' shares key it: an IPv4 address as its number, any other as 0.
    static quint32 AddressKey(const QHostAddress& i_address);

    // The answer waits under what it asks (i_what: a folder, a search, the share list); the same asked
    // again by the same user at the same address replaces the answer waiting and keeps its place.
    // False when it waits beyond the bound: its asker stood above his share.
    bool Add(const Asker& i_asker, const QString& i_what, Answer i_answer);
    // Answers, oldest first, those whose askers have room now (asked again after each answer); an
    // answer that waits again waits for the next call. Returns how many were answered.
    int AnswerThoseWithRoom(const std::function<bool(const Asker&)>& i_hasRoom);
    // The same, the room judged by what each asks too.
    int AnswerThoseWithRoom(const std::function<bool(const Asker&, const QString&)>& i_hasRoom);

    int Count() const { return static_cast<int>(m_waiting.size()); }
    qint64 CountFrom(quint32 i_address) const { return m_shares.HeldBy(i_address, FairShare::Measure::Count); }
    // The fewest waiting from one address, of the addresses with any waiting; 0 when none waits. An owner
    // whose room is shared by all answers those addresses first, max-min.
    qint64 LeastCount() const;
    // Requests that waited beyond the bound so far.
    qint64 BeyondBound() const { return m_beyondBound; }

    // Whether the next request of the user at the address would stand above his share at the bound.
    bool HoldsReading(const QHostAddress& i_address, const QString& i_user) const override;
    bool HasWaiting(const QHostAddress& i_address, const QString& i_user) const override;
    bool HoldsReading(quint32 i_address, const QString& i_user) const;

private:
    using Key = std::tuple<quint32, QString, QString>;
    struct Waiting
    {
        Asker m_asker;
        Answer m_answer;
        FairShare::Holder m_holder = 0;
    };

    FairShare m_shares;
    std::map<Key, Waiting> m_waiting;
    // The keys in the order they came, oldest first, by holder.
    std::map<FairShare::Holder, Key> m_order;
    FairShare::Holder m_next = 0;
    qint64 m_beyondBound = 0;
};
