#include "transfers/WaitingQueueRequests.h"

#include <QHash>
#include <QHostAddress>

qint64 WaitingQueueRequests::WeightOf(const Request& i_request)
{
    const qint64 l_characters = qint64(i_request.m_user.size()) + i_request.m_file.size() + i_request.m_address.size();
    return l_characters * qint64(sizeof(QChar)) + kBookkeepingBytes;
}

quint32 WaitingQueueRequests::AddressKey(const QString& i_address)
{
    bool l_isIPv4 = false;
    const quint32 l_number = QHostAddress(i_address).toIPv4Address(&l_isIPv4);
    return l_isIPv4 ? l_number : quint32(qHash(i_address));
}

WaitingQueueRequests::WaitingQueueRequests(int i_maxCount, qint64 i_maxBytes)
{
    SetLimits(i_maxCount, i_maxBytes);
}

void WaitingQueueRequests::SetLimits(int i_maxCount, qint64 i_maxBytes)
{
    m_shares.SetBounds(i_maxCount, i_maxBytes);
}

int WaitingQueueRequests::CountFrom(const QString& i_address) const
{
    return static_cast<int>(m_shares.HeldBy(AddressKey(i_address), FairShare::Measure::Count));
}

qint64 WaitingQueueRequests::BytesFrom(const QString& i_address) const
{
    return m_shares.HeldBy(AddressKey(i_address), FairShare::Measure::Bytes);
}

std::vector<WaitingQueueRequests::Request> WaitingQueueRequests::Add(Request i_request)
{
    std::vector<Request> l_refused;
    const qint64 l_weight = WeightOf(i_request);
    const quint32 l_address = AddressKey(i_request.m_address);
    const FairShare::Decision l_room = m_shares.RoomFor(l_address, i_request.m_user, l_weight);
    if (!l_room.m_admit) {
        l_refused.push_back(std::move(i_request));
        return l_refused;
    }
    for (const FairShare::Holder l_holder : l_room.m_giveWay) {
        l_refused.push_back(m_requests.at(l_holder));
        Remove(l_holder);
    }
    const quint64 l_sequence = m_next++;
    m_shares.Add(l_sequence, l_address, i_request.m_user, l_weight);
    m_requests.emplace(l_sequence, std::move(i_request));
    return l_refused;
}

WaitingQueueRequests::Request WaitingQueueRequests::TakeFirst()
{
    const auto l_first = m_requests.begin();
    Request l_request = std::move(l_first->second);
    Remove(l_first->first);
    return l_request;
}

void WaitingQueueRequests::Remove(quint64 i_sequence)
{
    m_shares.Remove(i_sequence);
    m_requests.erase(i_sequence);
}
