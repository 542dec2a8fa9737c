/*
 * Counts the bytes spent in a turn and keeps the line of readers waiting to go on, first come
 * first served. m_line holds the order and m_waiting who still waits; a place counts only while
 * its ticket matches the one in m_waiting, so Forget need not search the line.
 */
#include "peers/TurnBudget.h"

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
    // Handshake bytes count towards both totals.
    m_bytes += i_bytes;
    if (i_handshake)
        m_handshakeBytes += i_bytes;
}

void TurnBudget::Wait(Reader i_reader)
{
    // Waiting again neither moves a reader in the line nor changes the turn it has waited since.
    if (i_reader == nullptr || IsWaiting(i_reader))
        return;
    const quint64 l_ticket = m_nextTicket++;
    m_waiting.emplace(i_reader, Place{l_ticket, m_turn});
    m_line.emplace_back(i_reader, l_ticket);
}

TurnBudget::Reader TurnBudget::TakeNext()
{
    while (!m_line.empty()) {
        const std::pair<Reader, quint64> l_front = m_line.front();
        m_line.pop_front();
        const auto l_found = m_waiting.find(l_front.first);
        // A reader that held ticket 7, was forgotten and waits again with ticket 9 is passed over
        // at 7 and taken at 9.
        if (l_found == m_waiting.end() || l_found->second.m_ticket != l_front.second)
            continue;
        m_waiting.erase(l_found);
        return l_front.first;
    }
    return nullptr;
}

void TurnBudget::Forget(Reader i_reader)
{
    m_waiting.erase(i_reader);
    // Places left by readers gone are stepped over when reached; none are kept once nobody waits.
    if (m_waiting.empty())
        m_line.clear();
}

quint64 TurnBudget::WaitingSince(Reader i_reader) const
{
    const auto l_found = m_waiting.find(i_reader);
    return l_found == m_waiting.end() ? 0 : l_found->second.m_since;
}
