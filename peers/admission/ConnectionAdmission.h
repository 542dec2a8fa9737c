#pragma once

#include <QString>
#include <QtGlobal>

#include "peers/admission/FairShare.h"

#include <deque>
#include <functional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

// Which connection gives way when a newcomer arrives, from a table of facts about the connections
// the messenger reads; the messenger closes what it is told. Our own connections belong to no
// address and never give way to a stranger.
//
// Connections that have not said who they are share their places by max-min fair shares
// (FairShare): among the networks (/24) they come from, then among the addresses of a network. A
// network below its share is never refused nor closed to make room; the one furthest above gives
// way, of it the address furthest above, and of that its oldest connection, one that has sent
// nothing before one that has begun to speak. A newcomer above its share takes the place of its own
// address's oldest; when none of those may go it is taken in, above the bound only by what is kept. A crowd of many addresses comes from few networks, so
// it gets its network's share however many addresses it cycles through, and a newcomer from another
// network is never its victim. A connection accepted at this accept turn or the last is kept (the
// loop has not read it yet); one the caller says may not close (bytes of it wait unread, or it
// carries something waited for) is never chosen. Which connection goes does not depend on how long
// it has waited for the server or been idle, only on what its network and address hold.
//
// A newcomer must have time to speak: over a slow link his first bytes come hundreds of milliseconds
// after his connection. One younger than kSpeakGraceMs is not chosen while an older one above its
// share may go, silent or not; only then do the young give way, by the same rules.
//
// Their places follow the descriptors (UnidentifiedPlacesFor): one that has sent nothing costs a
// descriptor and none of our memory, and the more places, the longer a crowd reopening at any speed
// takes to make a newcomer the oldest of them. What those that have begun to speak hold is bounded in
// bytes where it is read (PeerConnections' unfinished bytes).
//
// All connections together are capped by the descriptors; an address may hold any number of them
// until that cap is reached, and then the address holding the most gives way, its least recently
// active first.
class ConnectionAdmission final
{
    Q_DISABLE_COPY(ConnectionAdmission)

public:
    // Any value that tells connections apart; the messenger uses its sockets.
    using Connection = const void*;
    // Whether a connection may be closed for room now: one that has not said who it is must have
    // nothing waiting to be read, another must carry nothing that is waited for.
    using Closable = std::function<bool(Connection)>;

    // The fewest places for connections that have not said who they are, however few descriptors.
    static constexpr int kLeastUnidentified = 64;
    // How long a connection has to speak before it may give way to a newcomer while older ones may.
    static constexpr qint64 kSpeakGraceMs = 1000;

    struct Facts
    {
        // The peer's IPv4 address; ignored for our own.
        quint32 m_address = 0;
        bool m_ours = false;
        // Has not said who it is yet (or a file connection waiting for its token).
        bool m_unidentified = false;
        // Larger is more recent.
        quint64 m_lastActivity = 0;
        // Unidentified, and some of what it sent has been read: it goes after those that sent nothing.
        bool m_heard = false;
        // When it was taken in (Clock, milliseconds since the epoch); 0: long ago.
        qint64 m_openedAtMs = 0;
    };

    enum class Rule
    {
        None,
        Unidentified,  // the connections that have not said who they are fill their share
        Total          // all connections together are at their cap
    };

    struct Decision
    {
        // Admit now; when false and m_close is set, close it and ask again; neither: refuse.
        bool m_admit = true;
        Connection m_close = nullptr;
        Rule m_rule = Rule::None;
        // The address that gives way and how many of the rule's connections it holds.
        quint32 m_address = 0;
        int m_held = 0;
    };

    ConnectionAdmission();

    void SetCap(int i_total) { m_cap = i_total; }
    int Cap() const { return m_cap; }
    // The places for connections that have not said who they are where the process may hold
    // i_connectionCap connections in all: half of them, the other half kept for those that said who
    // they are; never fewer than kLeastUnidentified.
    static int UnidentifiedPlacesFor(int i_connectionCap);
    // How many connections that have not said who they are are shared (kLeastUnidentified until sized).
    void SetUnidentifiedBound(int i_bound);
    int UnidentifiedBound() const { return m_unidentifiedBound; }
    void SetSpeakGrace(qint64 i_milliseconds) { m_speakGraceMs = i_milliseconds; }
    qint64 SpeakGrace() const { return m_speakGraceMs; }

    // Adds a connection or changes its facts. A stranger's connection new to the table is kept until
    // the accept turn after next.
    void Set(Connection i_connection, const Facts& i_facts);
    void Remove(Connection i_connection);
    // The listener's next accept turn: connections added two turns ago may give way from now on.
    void NextTurn();

    // What must happen before a newcomer from the address is taken in.
    Decision RoomFor(quint32 i_address, const Closable& i_closable) const;

    int Count() const { return static_cast<int>(m_facts.size()); }
    int StrangerCount() const { return m_all.m_count; }
    int UnidentifiedCount() const { return m_unidentified.HolderCount(); }
    int CountFrom(quint32 i_address) const;
    int UnidentifiedFrom(quint32 i_address) const;
    // Whether a newcomer from the address stands below its share of the connections that have not
    // said who they are: its network holds less than the network's share, and the address less than
    // its share of that, or none.
    bool IsBelowUnidentifiedShare(quint32 i_address) const;

    // The network an address belongs to for the shares of unidentified connections.
    static quint32 NetworkOf(quint32 i_address) { return i_address & 0xffffff00u; }

private:
    using ByActivity = std::set<std::pair<quint64, Connection>>;
    // Connections of each address by activity, and the addresses by how many they hold, of as many
    // the one whose oldest is the least recently active last.
    struct Grouping
    {
        using Rank = std::tuple<int, quint64, quint32>;

        std::unordered_map<quint32, ByActivity> m_byAddress;
        std::set<Rank> m_addressesByCount;
        int m_count = 0;

        static Rank RankOf(quint32 i_address, const ByActivity& i_connections);

        void Add(quint32 i_address, quint64 i_activity, Connection i_connection);
        void Remove(quint32 i_address, quint64 i_activity, Connection i_connection);
        int CountOf(quint32 i_address) const;
    };

    static FairShare::Holder HolderOf(Connection i_connection) { return FairShare::Holder(quintptr(i_connection)); }
    static Connection ConnectionOf(FairShare::Holder i_holder)
    {
        return reinterpret_cast<Connection>(quintptr(i_holder));
    }
    static QString NameOf(quint32 i_address) { return QString::number(i_address); }

    void Unlist(Connection i_connection, const Facts& i_facts);
    // The least recently active closable connection of the address; null when none.
    static Connection OldestClosable(const ByActivity& i_connections, const Closable& i_closable);
    // From the addresses holding the most first: the address and its least recently active closable.
    static std::pair<quint32, Connection> FromLargest(const Grouping& i_grouping, const Closable& i_closable);
    // The unidentified connection that gives way for a newcomer from the address; null when none may.
    // Those younger than the grace only when i_young.
    Connection UnidentifiedToClose(quint32 i_address, const Closable& i_closable, bool i_young) const;
    // Closing an unidentified connection to make room.
    Decision Closing(Connection i_close) const;
    // For a newcomer above its share: its own address's oldest that may go; null when none may.
    Connection OwnOldest(quint32 i_address, const std::function<bool(Connection)>& i_mayGo) const;

    int m_cap = 4096;
    std::unordered_map<Connection, Facts> m_facts;
    // When each came, larger is newer.
    std::unordered_map<Connection, quint64> m_order;
    quint64 m_serial = 0;
    // Strangers' connections, all of them.
    Grouping m_all;
    // Strangers' connections that have not said who they are; its bound is raised while a decision is
    // worked out above it.
    mutable FairShare m_unidentified;
    int m_unidentifiedBound = kLeastUnidentified;
    qint64 m_speakGraceMs = kSpeakGraceMs;
    // Those kept, by the accept turn they came in, and the turn of each one still kept.
    std::deque<std::pair<quint64, Connection>> m_kept;
    std::unordered_map<Connection, quint64> m_keptSince;
    quint64 m_turn = 0;
};
