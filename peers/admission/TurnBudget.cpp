/*
 * Adds up what a turn spends and keeps a line in two levels: addresses, and the readers of each.
 * Wait adds at the back, and TakeNext takes the front address's front reader and sends the address
 * to the back if others of it wait. The maps say who really waits; the deques may hold outdated
 * places, which a ticket that no longer matches gives away. StartTurn clears the spending only.
 */
#include "peers/admission/TurnBudget.h"

#include <algorithm>

TurnBudget::TurnBudget(qint64 i_maxBytes, int i_maxMessages, qint64 i_maxHandshakeBytes)
    : m_maxBytes(i_maxBytes)
    , m_maxMessages(i_maxMessages)
    , m_maxHandshakeBytes(i_maxHandshakeBytes)
{}

void TurnBudget::SetBounds(qint64 i_maxBytes, int i_maxMessages, qint64 i_maxHandshakeBytes)
{
    m_maxBytes = i_maxBytes;
    m_maxMessages = i_maxMessages;
    m_maxHandshakeBytes = i_maxHandshakeBytes;
}

void TurnBudget::StartTurn()
{
    ++m_turn;
    m_bytes = 0;
    m_messages = 0;
    m_handshakeBytes = 0;
}

void TurnBudget::SpendBytes(qint64 i_bytes, bool i_handshake)
{
    if (i_bytes <= 0)
        return;
    m_bytes += i_bytes;
    if (i_handshake)
        m_handshakeBytes += i_bytes;
}

void TurnBudget::Wait(Reader i_reader, quint32 i_address)
{
    if (i_reader == nullptr || IsWaiting(i_reader))
        return;
    // Readers and addresses draw from one counter that starts at 1, so no ticket is given twice
    // and the default 0 matches no place in a line.
    const quint64 l_ticket = m_nextTicket++;
    m_waiting.emplace(i_reader, Place{l_ticket, m_turn, i_address});
    Address& l_address = m_addresses[i_address];
    // Places of readers gone are stepped over when reached, and swept out before they outnumber those
    // waiting: a connection that comes and goes while others of its address wait leaves nothing behind.
    if (l_address.m_line.size() > size_t(2 * l_address.m_waiting + 16))
        l_address.m_line.erase(std::remove_if(l_address.m_line.begin(), l_address.m_line.end(),
                                              [this](const std::pair<Reader, quint64>& i_place) {
                                                  const auto l_found = m_waiting.find(i_place.first);
                                                  return l_found == m_waiting.end() ||
                                                         l_found->second.m_ticket != i_place.second;
                                              }),
                               l_address.m_line.end());
    l_address.m_line.emplace_back(i_reader, l_ticket);
    // Only the first reader of an address puts it in line; for later ones it has its place
    // already, and a second would give it extra turns.
    if (l_address.m_waiting++ == 0) {
        // With 3 addresses waiting, the sweep comes once more than 22 places have piled up.
        if (m_addressLine.size() > 2 * m_addresses.size() + 16)
            m_addressLine.erase(std::remove_if(m_addressLine.begin(), m_addressLine.end(),
                                               [this](const std::pair<quint32, quint64>& i_place) {
                                                   const auto l_found = m_addresses.find(i_place.first);
                                                   return l_found == m_addresses.end() ||
                                                          l_found->second.m_ticket != i_place.second;
                                               }),
                                m_addressLine.end());
        l_address.m_ticket = m_nextTicket++;
        m_addressLine.emplace_back(i_address, l_address.m_ticket);
    }
}

// If a1 and a2 of one address wait and then b1 of another, the order taken is a1, b1, a2. A reader
// taken no longer waits and must be put back with Wait if it has more.
TurnBudget::Reader TurnBudget::TakeNext()
{
    while (!m_addressLine.empty()) {
        const std::pair<quint32, quint64> l_front = m_addressLine.front();
        m_addressLine.pop_front();
        const auto l_address = m_addresses.find(l_front.first);
        if (l_address == m_addresses.end() || l_address->second.m_ticket != l_front.second)
            continue;
        std::deque<std::pair<Reader, quint64>>& l_line = l_address->second.m_line;
        while (!l_line.empty()) {
            const std::pair<Reader, quint64> l_reader = l_line.front();
            l_line.pop_front();
            const auto l_found = m_waiting.find(l_reader.first);
            if (l_found == m_waiting.end() || l_found->second.m_ticket != l_reader.second)
                continue;
            m_waiting.erase(l_found);
            // The address's next goes behind every other address waiting.
            if (--l_address->second.m_waiting == 0) {
                m_addresses.erase(l_address);
            } else {
                // The new ticket goes with the new place, and both must change together or the
                // address would be stepped over.
                l_address->second.m_ticket = m_nextTicket++;
                m_addressLine.emplace_back(l_front.first, l_address->second.m_ticket);
            }
            return l_reader.first;
        }
        m_addresses.erase(l_address);
    }
    return nullptr;
}

void TurnBudget::Forget(Reader i_reader)
{
    const auto l_found = m_waiting.find(i_reader);
    if (l_found == m_waiting.end())
        return;
    // Looked up before the erase, which destroys the place that names the address.
    const auto l_address = m_addresses.find(l_found->second.m_address);
    m_waiting.erase(l_found);
    // Places left by readers gone are stepped over when reached; none are kept once nobody of the
    // address waits, nor once nobody waits at all.
    if (l_address != m_addresses.end() && --l_address->second.m_waiting == 0)
        m_addresses.erase(l_address);
    if (m_waiting.empty()) {
        m_addresses.clear();
        m_addressLine.clear();
    }
}

quint64 TurnBudget::WaitingSince(Reader i_reader) const
{
    const auto l_found = m_waiting.find(i_reader);
    return l_found == m_waiting.end() ? 0 : l_found->second.m_since;
}

// With 100 messages a turn, 800 are shared over the 8 turns. With i_most at 32, 9 addresses
// waiting give 800 / 10 = 80, cut to 32; 99 give 8; 999 give 0, raised to 1.
int TurnBudget::VisitMessages(int i_most) const
{
    const qint64 l_sharing = qint64(AddressesWaiting()) + 1;
    // The product is made in 64 bits so that a large bound cannot overflow an int. The inner max
    // keeps the upper limit from falling below 1, which std::clamp does not allow.
    return int(std::clamp<qint64>(qint64(m_maxMessages) * kRoundTurns / l_sharing, 1, std::max(i_most, 1)));
}
