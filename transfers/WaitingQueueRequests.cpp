/*
 * Keeps each waiting request in step across four places: m_requests by sequence number,
 * m_byAddress with the sequences of each address, m_turns with the order in which addresses are
 * served, and m_shares, which decides who is admitted and who gives way. Add and Remove change
 * them together. TakeNext serves the address at the front and sends it to the back.
 */
#include "transfers/WaitingQueueRequests.h"

#include <QHash>
#include <QHostAddress>

qint64 WaitingQueueRequests::WeightOf(const Request& i_request)
{
    const qint64 l_characters = qint64(i_request.m_user.size()) + i_request.m_file.size() + i_request.m_address.size();
    // Texts of 5, 20 and 11 characters weigh 36 * 2 + 256 = 328 bytes.
    return l_characters * qint64(sizeof(QChar)) + kBookkeepingBytes;
}

quint32 WaitingQueueRequests::AddressKey(const QString& i_address)
{
    bool l_isIPv4 = false;
    const quint32 l_number = QHostAddress(i_address).toIPv4Address(&l_isIPv4);
    // Both overloads have to give the same address the same key, or HoldsReading would ask about
    // another holder than the one Add filled. Other addresses whose hashes collide share one key.
    return l_isIPv4 ? l_number : quint32(qHash(i_address));
}

quint32 WaitingQueueRequests::AddressKey(const QHostAddress& i_address)
{
    bool l_isIPv4 = false;
    const quint32 l_number = i_address.toIPv4Address(&l_isIPv4);
    return l_isIPv4 ? l_number : quint32(qHash(i_address.toString()));
}

bool WaitingQueueRequests::HoldsReading(const QHostAddress& i_address, const QString& i_user) const
{
    if (m_requests.empty())
        return false;
    const quint32 l_address = AddressKey(i_address);
    // Most connections have nothing waiting: asked once per message read, this answer costs nothing.
    if (m_shares.HeldBy(l_address, FairShare::Measure::Count) == 0)
        return false;
    // The next request's file is not known yet; leaving it empty gives the lowest possible weight.
    const Request l_least{i_user, QString(), i_address.toString(), Kind::Queue};
    return m_shares.StandsAboveShare(l_address, i_user, WeightOf(l_least));
}

bool WaitingQueueRequests::HasWaiting(const QHostAddress& i_address, const QString& i_user) const
{
    return !m_requests.empty() && m_shares.HeldBy(AddressKey(i_address), i_user, FairShare::Measure::Count) > 0;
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
        // Copied out first, because Remove destroys the stored request.
        l_refused.push_back(m_requests.at(l_holder));
        Remove(l_holder);
    }
    const quint64 l_sequence = m_next++;
    // Has to read the user before the next line moves the request away.
    m_shares.Add(l_sequence, l_address, i_request.m_user, l_weight);
    m_requests.emplace(l_sequence, std::move(i_request));
    // Looked up only now, since a removal above may have erased this address's entry with its last
    // request.
    auto l_waiting = m_byAddress.find(l_address);
    // A newcomer's turn comes after those of the addresses already waiting.
    if (l_waiting == m_byAddress.end())
        l_waiting = m_byAddress.emplace(l_address, Waiting{{}, m_turns.insert(m_turns.end(), l_address)}).first;
    l_waiting->second.m_sequences.insert(l_sequence);
    return l_refused;
}

// With address A holding requests 1, 2 and 3 and B holding 4, the requests come out as 1, 4, 2, 3.
WaitingQueueRequests::Request WaitingQueueRequests::TakeNext()
{
    const quint32 l_address = m_turns.front();
    Waiting& l_waiting = m_byAddress.at(l_address);
    const quint64 l_sequence = *l_waiting.m_sequences.begin();
    // Its next turn is after every other address's.
    m_turns.splice(m_turns.end(), m_turns, l_waiting.m_turn);
    Request l_request = m_requests.at(l_sequence);
    // Splicing kept m_turn valid, which Remove relies on when this was the address's last request.
    // In that case l_waiting dangles afterwards.
    Remove(l_sequence);
    return l_request;
}

void WaitingQueueRequests::Remove(quint64 i_sequence)
{
    const auto l_found = m_requests.find(i_sequence);
    if (l_found == m_requests.end())
        return;
    const auto l_waiting = m_byAddress.find(AddressKey(l_found->second.m_address));
    if (l_waiting != m_byAddress.end()) {
        l_waiting->second.m_sequences.erase(i_sequence);
        if (l_waiting->second.m_sequences.empty()) {
            // The list iterator is stored in the map entry, so the turn is erased before the
            // entry.
            m_turns.erase(l_waiting->second.m_turn);
            m_byAddress.erase(l_waiting);
        }
    }
    m_shares.Remove(i_sequence);
    m_requests.erase(l_found);
}
