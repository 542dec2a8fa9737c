#pragma once

#include <QtGlobal>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>

// What the window spends on other clients' bytes and messages in one turn of its event loop, all
// connections together, and the line of connections left for a later turn. The line goes round the
// addresses waiting, one connection of each in its turn, and within an address round its connections
// in the order they began to wait: a friend alone at his address is never more places back than there
// are other addresses waiting, however many connections a crowd opens from a few; every connection
// moves on, and none is dropped. The peer this could delay is a neighbour at a crowd's address: he
// waits behind that address's other connections, as many as it opened. A visit handles fewer messages
// while more addresses wait than a few turns go round (VisitMessages), so that a crowd of many
// addresses is gone round in a few turns. No sockets: the owner reads,
// says what it spent, and asks whom to read next.
//
// Use:
//     l_budget.StartTurn();                                // at the start of each turn
//     for (int l_visits = l_budget.WaitingCount(); l_visits > 0 && !l_budget.IsSpent(); --l_visits)
//         read l_budget.TakeNext(), within BytesLeft(), Spend() what it took, Wait() it again if more waits
//     a reader that finds the turn spent (or its own slice taken): l_budget.Wait(reader)
class TurnBudget final
{
public:
    // Any value that tells readers apart (a socket's address).
    using Reader = const void*;

    TurnBudget(qint64 i_maxBytes, int i_maxMessages, qint64 i_maxHandshakeBytes);

    void SetBounds(qint64 i_maxBytes, int i_maxMessages, qint64 i_maxHandshakeBytes);
    qint64 MaxBytes() const { return m_maxBytes; }
    int MaxMessages() const { return m_maxMessages; }

    // Nothing spent yet; the line stays as it was.
    void StartTurn();
    // Counts the turns started, for whoever watches how long a reader waits.
    quint64 Turn() const { return m_turn; }
    // Bytes read (a stranger's handshake bytes count twice: in all, and against the handshakes' own
    // part of the turn) and whole messages handled.
    void SpendBytes(qint64 i_bytes, bool i_handshake = false);
    void SpendMessage() { ++m_messages; }
    // The turn has read or handled as much as it may: the rest waits.
    bool IsSpent() const { return m_bytes >= m_maxBytes || m_messages >= m_maxMessages; }
    bool AreHandshakesSpent() const { return m_handshakeBytes >= m_maxHandshakeBytes; }
    // At least 1 while the turn is not spent: one read may end a little past the bound.
    qint64 BytesLeft() const { return std::max<qint64>(m_maxBytes - m_bytes, 0); }
    qint64 BytesSpent() const { return m_bytes; }
    int MessagesSpent() const { return m_messages; }
    qint64 HandshakeBytesSpent() const { return m_handshakeBytes; }

    // Puts the reader at the back of its address's line, and the address at the back of the line of
    // addresses when none of it waited; one already waiting keeps its place.
    void Wait(Reader i_reader, quint32 i_address = 0);
    bool IsWaiting(Reader i_reader) const { return m_waiting.count(i_reader) != 0; }
    // The turn in which a waiting reader last began to wait; 0 when it does not wait.
    quint64 WaitingSince(Reader i_reader) const;
    // The front reader of the address at the front, taken off the line; that address goes to the back
    // while others of it wait. nullptr when none waits.
    Reader TakeNext();
    // The reader is gone: it leaves the line.
    void Forget(Reader i_reader);
    int WaitingCount() const { return static_cast<int>(m_waiting.size()); }
    int AddressesWaiting() const { return static_cast<int>(m_addresses.size()); }
    // Messages one visit may handle: a connection's run (i_most) while the line of addresses is gone
    // round within kRoundTurns turns at that; beyond, the turn's messages over those turns shared among
    // the addresses waiting and the one visited, at least one. However many addresses a crowd comes
    // from, a friend waits about kRoundTurns turns (one message a visit past a turn's worth of them), not
    // (addresses x a connection's run / the turn's messages).
    int VisitMessages(int i_most) const;
    static constexpr int kRoundTurns = 8;

private:
    qint64 m_maxBytes;
    int m_maxMessages;
    qint64 m_maxHandshakeBytes;
    quint64 m_turn = 0;
    qint64 m_bytes = 0;
    int m_messages = 0;
    qint64 m_handshakeBytes = 0;
    // Each place holds a ticket; a place whose ticket is no longer its reader's (it was forgotten, or
    // taken and put back) is stepped over.
    struct Place
    {
        quint64 m_ticket = 0;
        quint64 m_since = 0;
        quint32 m_address = 0;
    };
    struct Address
    {
        // Its readers in the order they began to wait.
        std::deque<std::pair<Reader, quint64>> m_line;
        int m_waiting = 0;
        // Its place in the line of addresses.
        quint64 m_ticket = 0;
    };
    std::deque<std::pair<quint32, quint64>> m_addressLine;
    std::unordered_map<quint32, Address> m_addresses;
    std::unordered_map<Reader, Place> m_waiting;
    quint64 m_nextTicket = 1;
};
