#pragma once

#include "peers/admission/FairShare.h"
#include "peers/admission/ReadingHold.h"

#include <QString>
#include <QtGlobal>

#include <list>
#include <map>
#include <set>
#include <vector>

// The queue requests that came faster than the window takes them in, taken the addresses in turn,
// each address's in the order they came, and which of them gives way when there are too many. They are bounded all together, in count and in
// bytes, and the bound is shared max-min (FairShare): among the addresses holding some, and within an
// address among its names. A holder below its share is never refused; at the bound the one furthest
// above its share gives way, its newest (by bytes its largest) request first. A bound per address or
// per name would fall on every well-behaved user behind it while the total still had room.
//
// It also tells the connections whose reading waits (ReadingHold): one whose user at its address holds
// its share would only have its next request refused, so its bytes stay with its peer until the line
// has room for it again; nobody below its share waits.
class WaitingQueueRequests final : public ReadingHold
{
public:
    enum class Kind
    {
        // Asks to queue the file.
        Queue,
        // Asks for the file's place in the queue: answered once the requests before it are taken.
        PlaceInLine
    };
    struct Request
    {
        QString m_user;
        QString m_file;
        QString m_address;
        Kind m_kind = Kind::Queue;
    };

    // What a waiting request weighs: its texts and the bookkeeping around them.
    static qint64 WeightOf(const Request& i_request);
    static constexpr qint64 kBookkeepingBytes = 256;
    // The address as the shares key it: an IPv4 address as its number, any other by its text.
    static quint32 AddressKey(const QString& i_address);
    static quint32 AddressKey(const QHostAddress& i_address);

    WaitingQueueRequests(int i_maxCount, qint64 i_maxBytes);

    // Adds the request at the end of the line, making room as the shares say. Returns the requests
    // refused: the new one alone when it would hold more than its share, else those that gave way.
    std::vector<Request> Add(Request i_request);
    // The next request, taken out; the line must not be empty. The addresses holding some take turns,
    // each its oldest: a friend's few requests behind a crowd's thousands are taken within one round
    // of the addresses, not after the whole line, and an address's own keep their order (a place in
    // line asked for stays behind the queue request before it).
    Request TakeNext();
    bool Empty() const { return m_requests.empty(); }
    int Count() const { return static_cast<int>(m_requests.size()); }
    qint64 Bytes() const { return m_shares.Held(FairShare::Measure::Bytes); }
    // Whether the next request of the user at the address would stand above its share (at the line's
    // bound it would be refused), counted as the least a request from them weighs.
    bool HoldsReading(const QHostAddress& i_address, const QString& i_user) const override;
    bool HasWaiting(const QHostAddress& i_address, const QString& i_user) const override;
    int CountFrom(const QString& i_address) const;
    qint64 BytesFrom(const QString& i_address) const;
    // Tests lower the bounds.
    void SetLimits(int i_maxCount, qint64 i_maxBytes);

private:
    void Remove(quint64 i_sequence);

    quint64 m_next = 0;
    // By arrival; the sequence number is the request's holder in the shares.
    std::map<quint64, Request> m_requests;
    // Each address's waiting requests by arrival, and its place in the round of turns.
    struct Waiting
    {
        std::set<quint64> m_sequences;
        std::list<quint32>::iterator m_turn;
    };
    std::map<quint32, Waiting> m_byAddress;
    // The addresses holding some, the next to be taken from first.
    std::list<quint32> m_turns;
    FairShare m_shares;
};
