#pragma once

#include <QtGlobal>

#include <functional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

// Which connection gives way when a newcomer arrives, from a table of facts about the connections
// the messenger reads; the messenger closes what it is told. Connections that have not said who they
// are are capped per address and in total; at either cap one that has sent nothing goes before one
// that has begun to speak, and of the addresses holding as many silent ones, the one whose earlier
// connections most often ended without a word goes first: a crowd that reopens each connection the
// moment it closes holds no more at any instant than a newcomer does, but it keeps coming back. All connections together are capped by the descriptors;
// an address may hold any number of them until that cap is reached, and then the address holding
// the most gives way. Our own connections belong to no address and never give way to a stranger.
// Every decision costs O(log n) in the connections held.
class ConnectionAdmission final
{
    Q_DISABLE_COPY(ConnectionAdmission)

public:
    // Any value that tells connections apart; the messenger uses its sockets.
    using Connection = const void*;
    // Whether a connection may be closed for room now: one that has not said who it is must have
    // nothing waiting to be read, another must carry nothing that is waited for.
    using Closable = std::function<bool(Connection)>;

    static constexpr int kMaxUnidentified = 64;
    static constexpr int kMaxUnidentifiedPerAddress = 8;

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
    };

    enum class Rule
    {
        None,
        UnidentifiedFromAddress,  // the address holds the most unidentified connections one may
        Unidentified,             // all unidentified connections together are at their cap
        Total                     // all connections together are at their cap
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

    ConnectionAdmission() = default;

    void SetCap(int i_total) { m_cap = i_total; }
    int Cap() const { return m_cap; }

    // Adds a connection or changes its facts.
    void Set(Connection i_connection, const Facts& i_facts);
    void Remove(Connection i_connection);

    // What must happen before a newcomer from the address is taken in.
    Decision RoomFor(quint32 i_address, const Closable& i_closable) const;

    int Count() const { return static_cast<int>(m_facts.size()); }
    int StrangerCount() const { return m_all.m_count; }
    int UnidentifiedCount() const { return m_unidentified.m_count; }
    int CountFrom(quint32 i_address) const;

private:
    using ByActivity = std::set<std::pair<quint64, Connection>>;
    // Connections of each address by activity, and the addresses by how many they hold, of as many
    // the one with the most weight last, then the one whose oldest is the least recently active.
    struct Grouping
    {
        using Rank = std::tuple<int, quint32, quint64, quint32>;

        std::unordered_map<quint32, ByActivity> m_byAddress;
        std::set<Rank> m_addressesByCount;
        // What an address has earned against it beyond what it holds now; remembered for a bounded
        // number of addresses.
        std::unordered_map<quint32, quint32> m_weight;
        int m_count = 0;

        Rank RankOf(quint32 i_address, const ByActivity& i_connections) const;

        void Add(quint32 i_address, quint64 i_activity, Connection i_connection);
        void Remove(quint32 i_address, quint64 i_activity, Connection i_connection);
        void AddWeight(quint32 i_address);
        int CountOf(quint32 i_address) const;
    };

    // Addresses whose silent endings are remembered.
    static constexpr int kMaxWeighedAddresses = 4096;

    void Unlist(Connection i_connection, const Facts& i_facts);
    // The least recently active closable connection of the address; null when none.
    static Connection OldestClosable(const ByActivity& i_connections, const Closable& i_closable);
    // From the addresses holding the most first: the address and its least recently active closable.
    static std::pair<quint32, Connection> FromLargest(const Grouping& i_grouping, const Closable& i_closable);
    // Of the address's unidentified connections, the least recently active closable silent one, else
    // the least recently active closable one.
    Connection UnidentifiedFrom(quint32 i_address, const Closable& i_closable) const;

    int m_cap = 4096;
    std::unordered_map<Connection, Facts> m_facts;
    // Strangers' connections, all of them, those that have not said who they are, and of those the
    // ones not heard from yet.
    Grouping m_all;
    Grouping m_unidentified;
    Grouping m_silent;
};
