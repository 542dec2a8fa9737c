#pragma once

#include "store/graph/DataHandler.h"
#include "store/streams/MemStream.h"
#include "store/Store.h"

#include <QDateTime>

#include <map>
#include <memory>
#include <set>

class QTcpSocket;

// Messages for users not reached yet, kept until a messaging connection to the user is made (then
// sent in the order they were queued) or for kTimeoutMs. The user's own messages and results for
// strangers' searches have separate byte budgets, so that the latter never crowd out the former.
class PeerSendQueue final : public DataHandler
{
    Q_DISABLE_COPY(PeerSendQueue)

public:
    // Bytes of queued messages, the user's own and search results, all users together.
    static constexpr qint64 kMaxQueuedBytes = 64 * 1024 * 1024;
    static constexpr qint64 kMaxQueuedDeliveryBytes = 16 * 1024 * 1024;
    static constexpr qint64 kTimeoutMs = 299999;

    // Needs the peer schema declared: frees what a queued message's item names however it goes.
    PeerSendQueue() = default;
    // Budgets of other sizes, so that a test fills them with a few bytes rather than tens of MiB.
    PeerSendQueue(qint64 i_maxQueuedBytes, qint64 i_maxQueuedDeliveryBytes)
        : m_maxQueuedBytes(i_maxQueuedBytes)
        , m_maxQueuedDeliveryBytes(i_maxQueuedDeliveryBytes)
    {}
    void Subscribe();

    // Queues a copy of the message for the user; false when its budget is full.
    bool Queue(const ItemPtr& i_user, const MemStream& i_message, bool i_delivery);
    // Sends what waits for the user over the socket, in the order it was queued; false when a write
    // failed, leaving the rest queued.
    bool Flush(const ItemPtr& i_user, QTcpSocket* ip_socket, bool i_obfuscated);
    // Drops the user's queued search results, as their delivery is given up.
    void DropDeliveries(const ItemPtr& i_user);
    // Drops what has waited longer than kTimeoutMs.
    void Expire(const QDateTime& i_now);

private:
    void OnUnsentMessageRemoved(ItemPtr i_message);

    // What the store names by address.
    std::map<MemStream*, std::unique_ptr<MemStream>> m_messages;
    // The queued messages that carry search results.
    std::set<MemStream*> m_deliveries;
    const qint64 m_maxQueuedBytes = kMaxQueuedBytes;
    const qint64 m_maxQueuedDeliveryBytes = kMaxQueuedDeliveryBytes;
    qint64 m_bytes = 0;
    qint64 m_deliveryBytes = 0;
    qint32 m_nextSendOrder = 0;
};
