/*
 * Keeps unsent messages as copies in m_messages, each paired with a store item whose value is the
 * copy's address and which is connected to the user, a send order and a send time. Flush,
 * DropDeliveries and Expire merely remove items; the removal handler then frees the copy and gives
 * its bytes back to the budget. Subscribe therefore has to run before the first removal.
 */
#include "peers/connections/PeerSendQueue.h"

#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerItems.h"
#include "store/base/Clock.h"
#include "store/Log.h"

bool PeerSendQueue::Queue(const ItemPtr& i_user, const MemStream& i_message, bool i_delivery)
{
    const qint64 l_size = i_message.GetWriteIndex();
    // A message that exactly fills the budget still fits: with 100 bytes allowed and 90 queued, 10
    // more are taken and 11 refused, before anything is copied or stored.
    if (i_delivery ? m_deliveryBytes + l_size > m_maxQueuedDeliveryBytes : m_bytes + l_size > m_maxQueuedBytes)
        return false;
    // A copy of its own: the caller may build its next message in the same stream.
    auto lp_copy = std::make_unique<MemStream>();
    lp_copy->WriteBuffer(i_message.GetBuffer(), static_cast<size_t>(l_size));
    MemStream* const lp_address = lp_copy.get();
    m_messages.emplace(lp_address, std::move(lp_copy));
    if (i_delivery) {
        m_deliveries.insert(lp_address);
        m_deliveryBytes += l_size;
    } else {
        m_bytes += l_size;
    }

    const ItemPtr l_unsent = d["unsent_message"]->GetItem(Value(lp_address));
    l_unsent.Connect(i_user);
    l_unsent.Connect(d["send_order"]->GetItem(Value(m_nextSendOrder++)));
    l_unsent.Connect(PeerItems::TimeItem("send_time", Clock::Now()));
    return true;
}

bool PeerSendQueue::Flush(const ItemPtr& i_user, QTcpSocket* ip_socket, bool i_obfuscated)
{
    const ItemSet l_unsent = i_user.GetItems("unsent_message");
    if (l_unsent.Empty())
        return true;
    const ItemSet::ItemList l_ordered = l_unsent.SortNumericBy("send_order", true);
    Log(PeerConnections::kLogArea, 1,
        QStringLiteral("Sending %1 pending peer messages to user %2").arg(l_ordered.size()).arg(i_user.AsString()),
        i_user);
    for (const ItemPtr& l_message : l_ordered) {
        const auto l_found = m_messages.find(l_message.AsPtr<MemStream>());
        // A failed write returns before Remove(), so this message and the later ones stay queued
        // in their order for the next call.
        if (l_found != m_messages.end() && !PeerConnections::Send(ip_socket, *l_found->second, i_obfuscated))
            return false;
        l_message.Remove();
    }
    return true;
}

void PeerSendQueue::DropDeliveries(const ItemPtr& i_user)
{
    if (i_user.IsNull() || m_deliveries.empty())
        return;
    for (ItemPtr l_message : i_user.GetItems("unsent_message")) {
        if (m_deliveries.count(l_message.AsPtr<MemStream>()) != 0)
            l_message.Remove();
    }
}

void PeerSendQueue::Expire(const QDateTime& i_now)
{
    for (ItemPtr l_message : d["unsent_message"]->GetItems())
        if (PeerItems::AgeOf(l_message["send_time"], i_now) > kTimeoutMs)
            l_message.Remove();
}

void PeerSendQueue::Subscribe()
{
    d["unsent_message"]->ItemRemovedEvent().AddHandler(
        new EventHandler<PeerSendQueue, ItemPtr>(this, &PeerSendQueue::OnUnsentMessageRemoved));
}

void PeerSendQueue::OnUnsentMessageRemoved(ItemPtr i_message)
{
    const auto l_found = m_messages.find(i_message.AsPtr<MemStream>());
    if (l_found == m_messages.end())
        return;
    // The size is read through the address before m_messages.erase() frees the message, and goes
    // back to the budget it was taken from.
    if (m_deliveries.erase(l_found->first) != 0)
        m_deliveryBytes -= l_found->first->GetWriteIndex();
    else
        m_bytes -= l_found->first->GetWriteIndex();
    m_messages.erase(l_found);
}
