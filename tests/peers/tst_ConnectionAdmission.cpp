// The admission policy without sockets: a table of connections and a newcomer's address in, the
// connection to close (or whether to refuse) out.
#include <QtTest>

#include "peers/admission/ConnectionAdmission.h"
#include "tests/support/TestClock.h"
#include "tests/support/TestSeeds.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using Rule = ConnectionAdmission::Rule;

// One connection of the table; the connection's id is its row number plus one.
struct Held
{
    quint32 m_address = 0;
    bool m_ours = false;
    bool m_unidentified = false;
    quint64 m_activity = 0;
    // Nothing waits on it (or, unidentified, it has sent nothing).
    bool m_closable = true;
    // Unidentified, and some of what it sent has been read.
    bool m_heard = false;
    // Milliseconds since it was taken in; -1: long ago.
    qint64 m_ageMs = -1;
};

using Table = std::vector<Held>;

ConnectionAdmission::Connection Id(size_t i_row)
{
    return reinterpret_cast<ConnectionAdmission::Connection>(i_row + 1);
}

// Connections from one address, activities counting up from i_firstActivity.
Table FromAddress(quint32 i_address, int i_count, quint64 i_firstActivity, bool i_unidentified = false)
{
    Table l_table;
    for (int l_index = 0; l_index < i_count; ++l_index)
        l_table.push_back({i_address, false, i_unidentified, i_firstActivity + quint64(l_index), true, false});
    return l_table;
}

Table operator+(Table i_first, const Table& i_second)
{
    i_first.insert(i_first.end(), i_second.begin(), i_second.end());
    return i_first;
}

// The max-min level of demands sharing a room, as a fraction: those above it hold more than their share.
struct Level
{
    bool m_limited = false;
    qint64 m_room = 0;
    qint64 m_ways = 1;
    bool Above(int i_demand) const { return m_limited && i_demand > 0 && qint64(i_demand) * m_ways > m_room; }
};

Level LevelOf(const std::map<quint32, int>& i_demands, qint64 i_room)
{
    std::vector<int> l_sorted;
    qint64 l_sum = 0;
    for (const auto& l_demand : i_demands) {
        l_sorted.push_back(l_demand.second);
        l_sum += l_demand.second;
    }
    if (l_sum <= i_room)
        return Level();
    std::sort(l_sorted.begin(), l_sorted.end());
    qint64 l_room = i_room;
    qint64 l_ways = qint64(l_sorted.size());
    for (const int l_demand : l_sorted) {
        if (qint64(l_demand) * l_ways >= l_room)
            break;
        l_room -= l_demand;
        --l_ways;
    }
    return {true, std::max<qint64>(l_room, 0), std::max<qint64>(l_ways, 1)};
}

// Host i_host of network i_network (10.0.n.h): one network per /24.
quint32 At(quint32 i_network, quint32 i_host)
{
    return (10u << 24) | (i_network << 8) | i_host;
}

// Unidentified connections from one address each, hosts i_firstHost on, of one network.
Table OnePerAddress(quint32 i_network, int i_count, quint64 i_firstActivity, quint32 i_firstHost = 1)
{
    Table l_table;
    for (int l_index = 0; l_index < i_count; ++l_index)
        l_table = l_table + FromAddress(At(i_network, i_firstHost + quint32(l_index)), 1,
                                        i_firstActivity + quint64(l_index), true);
    return l_table;
}

// Unidentified connections, one a network (host 1 of networks 1 on), the first the oldest.
Table OnePerNetwork(int i_count)
{
    Table l_table;
    for (int l_index = 0; l_index < i_count; ++l_index)
        l_table = l_table + FromAddress(At(quint32(1 + l_index), 1), 1, quint64(1 + l_index), true);
    return l_table;
}

// A crowd of network i_network, one unidentified connection an address, of the given ages.
Table CrowdOfAges(quint32 i_network, const QList<qint64>& i_agesMs)
{
    Table l_table = OnePerAddress(i_network, int(i_agesMs.size()), 1);
    for (int l_index = 0; l_index < i_agesMs.size(); ++l_index)
        l_table[size_t(l_index)].m_ageMs = i_agesMs.at(l_index);
    return l_table;
}

Table Aged(Table i_table, qint64 i_ageMs)
{
    for (Held& l_held : i_table)
        l_held.m_ageMs = i_ageMs;
    return i_table;
}

}

Q_DECLARE_METATYPE(Table)

class TestConnectionAdmission final : public QObject
{
    Q_OBJECT

    // The table under the cap and the places for those that have not said who they are, two accept
    // turns on: what a newcomer from the address makes happen.
    static void Check(const Table& i_table, int i_cap, int i_places, quint32 i_newcomer, int i_close, bool i_admit,
                      int i_rule)
    {
        TestClock l_clock;
        const qint64 l_now = Clock::Now().toMSecsSinceEpoch();
        ConnectionAdmission l_admission;
        l_admission.SetCap(i_cap);
        l_admission.SetUnidentifiedBound(i_places);
        // Facts change: each row is set twice, first with other facts. A connection's age among those
        // that have not said who they are is the order they first came in, the rows' order.
        for (size_t l_row = 0; l_row < i_table.size(); ++l_row)
            l_admission.Set(Id(l_row), {i_table[l_row].m_address + 1000, false, !i_table[l_row].m_unidentified, 0,
                                        !i_table[l_row].m_heard});
        for (size_t l_row = 0; l_row < i_table.size(); ++l_row)
            l_admission.Set(Id(l_row), {i_table[l_row].m_address, i_table[l_row].m_ours, i_table[l_row].m_unidentified,
                                        i_table[l_row].m_activity, i_table[l_row].m_heard,
                                        i_table[l_row].m_ageMs < 0 ? 0 : l_now - i_table[l_row].m_ageMs});
        QCOMPARE(l_admission.Count(), int(i_table.size()));
        l_admission.NextTurn();
        l_admission.NextTurn();

        const auto l_decision = l_admission.RoomFor(i_newcomer, [&](ConnectionAdmission::Connection i_connection) {
            return i_table[size_t(reinterpret_cast<quintptr>(i_connection) - 1)].m_closable;
        });
        QCOMPARE(l_decision.m_admit, i_admit);
        QCOMPARE(l_decision.m_close, i_close < 0 ? nullptr : Id(size_t(i_close)));
        QCOMPARE(int(l_decision.m_rule), i_rule);
        if (i_close >= 0)
            QCOMPARE(l_decision.m_address, i_table[size_t(i_close)].m_address);
    }

private slots:
    void Decides_data()
    {
        QTest::addColumn<Table>("table");
        QTest::addColumn<int>("cap");
        QTest::addColumn<quint32>("newcomer");
        // The row to close; -1: none (admitted, or refused when "admit" is false).
        QTest::addColumn<int>("close");
        QTest::addColumn<bool>("admit");
        QTest::addColumn<int>("rule");

        QTest::newRow("empty") << Table() << 10 << 1u << -1 << true << int(Rule::None);
        QTest::newRow("one address holds any number below the cap")
            << FromAddress(1, 40, 1) << 100 << 1u << -1 << true << int(Rule::None);

        // Address 2 holds the most: its least recently active goes, not address 1's older ones.
        QTest::newRow("at the cap, the address holding the most gives way")
            << FromAddress(1, 3, 1) + FromAddress(2, 5, 10) << 8 << 3u << 3 << false << int(Rule::Total);
        Table l_protected = FromAddress(1, 3, 1) + FromAddress(2, 5, 10);
        l_protected[3].m_closable = false;
        QTest::newRow("at the cap, what something waits for is kept")
            << l_protected << 8 << 3u << 4 << false << int(Rule::Total);
        Table l_allProtected = FromAddress(1, 3, 1) + FromAddress(2, 2, 10);
        l_allProtected[3].m_closable = false;
        l_allProtected[4].m_closable = false;
        QTest::newRow("at the cap, of addresses holding as many the one with the oldest")
            << FromAddress(1, 3, 10) + FromAddress(2, 3, 1) << 6 << 3u << 3 << false << int(Rule::Total);
        QTest::newRow("at the cap, the next address when the largest keeps all")
            << l_allProtected << 5 << 3u << 0 << false << int(Rule::Total);

        Table l_ours = FromAddress(2, 5, 1) + FromAddress(1, 2, 20);
        for (int l_row = 0; l_row < 5; ++l_row)
            l_ours[size_t(l_row)].m_ours = true;
        QTest::newRow("our own connections belong to no address")
            << l_ours << 7 << 2u << 5 << false << int(Rule::Total);
        Table l_nothingClosable = l_ours;
        l_nothingClosable[5].m_closable = false;
        l_nothingClosable[6].m_closable = false;
        QTest::newRow("only ours and what is waited for: refused")
            << l_nothingClosable << 7 << 2u << -1 << false << int(Rule::Total);

        // Connections that have not said who they are share a bound of 8 here, by network then address;
        // each row's connections came two accept turns ago unless the row says otherwise.
        QTest::newRow("unidentified below the bound: one address may hold all")
            << FromAddress(At(1, 1), 7, 1, true) << 100 << At(1, 1) << -1 << true << int(Rule::None);
        QTest::newRow("unidentified at the bound, one address: its oldest gives way to its own newcomer")
            << FromAddress(At(1, 1), 8, 1, true) << 100 << At(1, 1) << 0 << false << int(Rule::Unidentified);
        QTest::newRow("unidentified at the bound, one address: its oldest gives way to another network's")
            << FromAddress(At(1, 1), 8, 1, true) << 100 << At(2, 1) << 0 << false << int(Rule::Unidentified);
        // Network 1 holds one, the oldest of all; network 2 is over its share.
        QTest::newRow("a network below its share is never chosen, however old its connection")
            << OnePerAddress(1, 1, 1) + OnePerAddress(2, 7, 10) << 100 << At(3, 1) << 1 << false
            << int(Rule::Unidentified);
        QTest::newRow("the network furthest above its share gives way")
            << OnePerAddress(1, 3, 1) + OnePerAddress(2, 5, 10) << 100 << At(3, 1) << 3 << false
            << int(Rule::Unidentified);
        QTest::newRow("within a network, the address furthest above its share")
            << FromAddress(At(1, 1), 2, 1, true) + FromAddress(At(1, 2), 6, 10, true) << 100 << At(1, 3) << 2 << false
            << int(Rule::Unidentified);
        // A crowd of more addresses than the bound from one network, each holding one: a newcomer
        // from another network costs the crowd its oldest, never his own network's.
        QTest::newRow("a newcomer's network among a crowd's") << OnePerAddress(2, 1, 1) + OnePerAddress(1, 7, 10) << 100
                                                              << At(2, 9) << 1 << false << int(Rule::Unidentified);
        Table l_unread = OnePerAddress(2, 8, 1);
        l_unread[0].m_closable = false;
        QTest::newRow("one whose bytes wait unread is never chosen")
            << l_unread << 100 << At(3, 1) << 1 << false << int(Rule::Unidentified);
        Table l_heard = OnePerAddress(2, 8, 1);
        l_heard[0].m_heard = true;
        QTest::newRow("one that has sent nothing before one that has begun to speak")
            << l_heard << 100 << At(3, 1) << 1 << false << int(Rule::Unidentified);
        Table l_allHeard = OnePerAddress(2, 8, 1);
        for (Held& l_held : l_allHeard)
            l_held.m_heard = true;
        QTest::newRow("every one heard from: the oldest")
            << l_allHeard << 100 << At(3, 1) << 0 << false << int(Rule::Unidentified);
        Table l_noneClosable = OnePerAddress(2, 8, 1);
        for (Held& l_held : l_noneClosable)
            l_held.m_closable = false;
        QTest::newRow("none may close: taken in above the bound")
            << l_noneClosable << 100 << At(3, 1) << -1 << true << int(Rule::None);
        // A newcomer has a grace to speak: one taken in less than kSpeakGraceMs ago goes only when
        // nothing older above its share may, whichever came first.
        const qint64 l_grace = ConnectionAdmission::kSpeakGraceMs;
        QTest::newRow("within his grace to speak, passed over for an older one")
            << CrowdOfAges(2, {30, -1, -1, -1, -1, -1, -1, -1}) << 100 << At(3, 1) << 1 << false
            << int(Rule::Unidentified);
        QTest::newRow("a millisecond short of his grace's end, passed over")
            << CrowdOfAges(2, {l_grace - 1, -1, -1, -1, -1, -1, -1, -1}) << 100 << At(3, 1) << 1 << false
            << int(Rule::Unidentified);
        QTest::newRow("at his grace's end, the oldest gives way")
            << CrowdOfAges(2, {l_grace, -1, -1, -1, -1, -1, -1, -1}) << 100 << At(3, 1) << 0 << false
            << int(Rule::Unidentified);
        Table l_oldHeard = CrowdOfAges(2, {30, -1, -1, -1, -1, -1, -1, -1});
        for (size_t l_row = 1; l_row < l_oldHeard.size(); ++l_row)
            l_oldHeard[l_row].m_heard = true;
        QTest::newRow("older ones that have begun to speak go before one within his grace")
            << l_oldHeard << 100 << At(20, 1) << 1 << false << int(Rule::Unidentified);
        QTest::newRow("all within their grace: the oldest, as before")
            << CrowdOfAges(2, {900, 800, 700, 600, 500, 400, 300, 200}) << 100 << At(3, 1) << 0 << false
            << int(Rule::Unidentified);
        // Network 1's old one stands below its share; network 2's young ones above theirs.
        QTest::newRow("one below his share is never chosen for his age")
            << OnePerAddress(1, 1, 1) + Aged(OnePerAddress(2, 7, 10), 30) << 100 << At(3, 1) << 1 << false
            << int(Rule::Unidentified);
        // The newcomer's own network crowds the pool: its young are above their share, another
        // network's old one is not.
        QTest::newRow("a crowd within the newcomer's network, all young: its oldest")
            << OnePerAddress(5, 1, 1) + Aged(OnePerAddress(1, 7, 10), 30) << 100 << At(1, 200) << 1 << false
            << int(Rule::Unidentified);
        QTest::newRow("our own dial holds none of the share")
            << OnePerAddress(2, 8, 1) << 100 << 0u << -1 << true << int(Rule::None);
        // Identified connections from the address with most unidentified ones do not count for it.
        QTest::newRow("identified ones count only in the total")
            << FromAddress(At(1, 1), 20, 1) + FromAddress(At(1, 1), 7, 50, true) << 100 << At(1, 1) << -1 << true
            << int(Rule::None);
    }

    void Decides()
    {
        QFETCH(Table, table);
        QFETCH(int, cap);
        QFETCH(quint32, newcomer);
        QFETCH(int, close);
        QFETCH(bool, admit);
        QFETCH(int, rule);
        Check(table, cap, 8, newcomer, close, admit, rule);
    }

    // The places for connections that have not said who they are follow the cap the descriptors give
    // (half of it, never fewer than the fewest): a crowd one connection a network fills them exactly at
    // that count, and within them the same rules choose who goes.
    void DecidesAtThePlacesOfACap_data()
    {
        QTest::addColumn<Table>("table");
        QTest::addColumn<int>("cap");
        QTest::addColumn<quint32>("newcomer");
        QTest::addColumn<int>("close");
        QTest::addColumn<bool>("admit");
        QTest::addColumn<int>("rule");
        const quint32 l_newcomer = At(250, 1);
        // A cap of 300: 150 places.
        QTest::newRow("one short of the places: taken in")
            << Aged(OnePerNetwork(149), 2000) << 300 << l_newcomer << -1 << true << int(Rule::None);
        QTest::newRow("exactly at the places: the oldest past his grace gives way")
            << Aged(OnePerNetwork(150), 2000) << 300 << l_newcomer << 0 << false << int(Rule::Unidentified);
        QTest::newRow("one past the places (taken in above them): the oldest still")
            << Aged(OnePerNetwork(151), 2000) << 300 << l_newcomer << 0 << false << int(Rule::Unidentified);
        // The fewest places under a small cap: 64 for a cap of 129, 65 for 130.
        QTest::newRow("the fewest places, one short")
            << Aged(OnePerNetwork(63), 2000) << 129 << l_newcomer << -1 << true << int(Rule::None);
        QTest::newRow("the fewest places, exactly")
            << Aged(OnePerNetwork(64), 2000) << 129 << l_newcomer << 0 << false << int(Rule::Unidentified);
        QTest::newRow("one place past the fewest: room for one more")
            << Aged(OnePerNetwork(64), 2000) << 130 << l_newcomer << -1 << true << int(Rule::None);
        // A newcomer who has not spoken yet, 30 ms after he came, the oldest of the crowd: the next
        // oldest goes, past his grace.
        {
            Table l_table = Aged(OnePerNetwork(150), 2000);
            l_table[0].m_ageMs = 30;
            QTest::newRow("a newcomer inside his grace, the oldest: the next oldest goes")
                << l_table << 300 << l_newcomer << 1 << false << int(Rule::Unidentified);
        }
        // All within their grace (a crowd reopening faster than the places turn over): 100 networks
        // holding one each, older, and a crowd's network holding 50, one an address. The crowd's
        // network stands furthest above its share: its oldest silent one goes, not an older one of a
        // network holding one.
        {
            Table l_table = Aged(OnePerNetwork(100), 500) + Aged(OnePerAddress(240, 50, 200), 100);
            l_table[101].m_heard = true;
            QTest::newRow("all young: the oldest silent one of the crowd's network")
                << l_table << 300 << l_newcomer << 100 << false << int(Rule::Unidentified);
            l_table[100].m_heard = true;
            QTest::newRow("all young: of the crowd's network the silent one before the older heard ones")
                << l_table << 300 << l_newcomer << 102 << false << int(Rule::Unidentified);
        }
    }

    void DecidesAtThePlacesOfACap()
    {
        QFETCH(Table, table);
        QFETCH(int, cap);
        QFETCH(quint32, newcomer);
        QFETCH(int, close);
        QFETCH(bool, admit);
        QFETCH(int, rule);
        Check(table, cap, ConnectionAdmission::UnidentifiedPlacesFor(cap), newcomer, close, admit, rule);
    }

    // Closing what it names and asking again brings a full table back under its cap, one at a time.
    void RemovedConnectionsLeaveTheTable()
    {
        ConnectionAdmission l_admission;
        l_admission.SetCap(4);
        const Table l_table = FromAddress(1, 2, 1) + FromAddress(2, 3, 10);
        for (size_t l_row = 0; l_row < l_table.size(); ++l_row)
            l_admission.Set(Id(l_row), {l_table[l_row].m_address, false, false, l_table[l_row].m_activity});
        std::vector<ConnectionAdmission::Connection> l_closed;
        for (;;) {
            const auto l_decision = l_admission.RoomFor(3, [](ConnectionAdmission::Connection) { return true; });
            if (l_decision.m_admit)
                break;
            QVERIFY(l_decision.m_close != nullptr);
            l_closed.push_back(l_decision.m_close);
            l_admission.Remove(l_decision.m_close);
        }
        // Of two addresses holding as many, the one whose oldest is older gives way.
        QCOMPARE(l_closed, (std::vector<ConnectionAdmission::Connection>{Id(2), Id(0)}));
        QCOMPARE(l_admission.CountFrom(2), 2);
        QCOMPARE(l_admission.CountFrom(1), 1);
    }

    // A connection taken in at this accept turn or the last has not been read yet: it never gives way,
    // and a newcomer is taken in above the bound rather than close it.
    void NewcomersAreKeptForTwoTurns()
    {
        ConnectionAdmission l_admission;
        l_admission.SetUnidentifiedBound(8);
        const Table l_table = OnePerAddress(2, 8, 1);
        for (size_t l_row = 0; l_row < l_table.size(); ++l_row)
            l_admission.Set(Id(l_row), {l_table[l_row].m_address, false, true, l_table[l_row].m_activity, false});
        const auto Decide = [&]() {
            return l_admission.RoomFor(At(3, 1), [](ConnectionAdmission::Connection) { return true; });
        };
        QVERIFY(Decide().m_admit);
        l_admission.NextTurn();
        QVERIFY(Decide().m_admit);
        l_admission.NextTurn();
        QCOMPARE(Decide().m_close, Id(0));
        // One that came later is kept from its own turn.
        l_admission.Remove(Id(0));
        l_admission.Set(Id(0), {At(2, 1), false, true, 100, false});
        QCOMPARE(Decide().m_close, Id(1));
        l_admission.NextTurn();
        l_admission.NextTurn();
        QCOMPARE(Decide().m_close, Id(1));
    }

    // Random connections coming, going, speaking, saying who they are and waiting unread over accept
    // turns, and newcomers, against a plain model of what the shares allow: no network below its
    // share and no connection kept or unread is ever chosen; a network or address holding more than
    // the one chosen, the newcomer's own aside, has none that may go; of its address the oldest goes;
    // a newcomer is taken in at the bound only when nothing above its share may go; one whose network
    // holds nothing stands below his share, one whose network holds the bound does not. QUILLFEN_TEST_SEED
    // reruns one seed (tests/support/TestSeeds.h).
    void RandomAgainstModel_data() { AddSeedRows(12); }

    void RandomAgainstModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_below) { return int(l_random() % quint32(i_below)); };
        struct Model
        {
            quint32 m_address = 0;
            bool m_unidentified = true;
            bool m_heard = false;
            bool m_closable = true;
            quint64 m_turn = 0;
            quint64 m_order = 0;
            qint64 m_openedAtMs = 0;
        };
        TestClock l_clock;
        ConnectionAdmission l_admission;
        // A few places, or as many as a cap the descriptors give: the fewest, or one past them.
        const int l_bound = Pick(4) != 0 ? 3 + Pick(10) : ConnectionAdmission::UnidentifiedPlacesFor(128 + Pick(4));
        l_admission.SetUnidentifiedBound(l_bound);
        std::map<size_t, Model> l_model;
        size_t l_next = 1;
        quint64 l_turn = 0;
        quint64 l_order = 0;
        const auto RandomAddress = [&]() { return At(quint32(Pick(4)), quint32(1 + Pick(4))); };
        const auto Facts = [](const Model& i_held) {
            return ConnectionAdmission::Facts{i_held.m_address, false,          i_held.m_unidentified,
                                              i_held.m_order,   i_held.m_heard, i_held.m_openedAtMs};
        };
        const auto Now = []() { return Clock::Now().toMSecsSinceEpoch(); };
        const auto Young = [&](const Model& i_held) {
            return i_held.m_openedAtMs > Now() - ConnectionAdmission::kSpeakGraceMs;
        };
        const auto Add = [&](quint32 i_address) {
            Model l_held{i_address, Pick(5) != 0, false, Pick(8) != 0, l_turn, ++l_order, Now()};
            l_model[l_next] = l_held;
            l_admission.Set(Id(l_next - 1), Facts(l_held));
            return l_next++;
        };
        int l_chosen = 0;
        int l_admittedAtTheBound = 0;
        int l_youngChosen = 0;
        for (int l_step = 0; l_step < 1500; ++l_step) {
            const int l_what = Pick(12);
            if (l_what == 0 && !l_model.empty()) {
                auto l_held = std::next(l_model.begin(), Pick(int(l_model.size())));
                l_admission.Remove(Id(l_held->first - 1));
                l_model.erase(l_held);
            } else if (l_what == 1) {
                ++l_turn;
                l_admission.NextTurn();
                // Time passes too, at times past a connection's grace to speak (to the millisecond).
                Clock::Advance(Pick(3) == 0 ? ConnectionAdmission::kSpeakGraceMs - 1 + Pick(3) : Pick(200));
            } else if (l_what == 2 && !l_model.empty()) {
                auto l_held = std::next(l_model.begin(), Pick(int(l_model.size())));
                l_held->second.m_heard = l_held->second.m_heard || Pick(2) == 0;
                l_held->second.m_unidentified = l_held->second.m_unidentified && Pick(4) != 0;
                l_held->second.m_closable = Pick(4) != 0;
                l_admission.Set(Id(l_held->first - 1), Facts(l_held->second));
            } else if (l_what < 6) {
                Add(RandomAddress());
            } else {
                const quint32 l_newcomer = Pick(10) == 0 ? 0u : RandomAddress();
                const auto l_decision = l_admission.RoomFor(l_newcomer, [&](ConnectionAdmission::Connection i_id) {
                    return l_model.at(size_t(reinterpret_cast<quintptr>(i_id))).m_closable;
                });
                // What the model says of the connections that have not said who they are.
                std::map<quint32, int> l_networks;
                std::map<quint32, int> l_addresses;
                int l_pool = 0;
                for (const auto& l_held : l_model)
                    if (l_held.second.m_unidentified) {
                        ++l_pool;
                        ++l_networks[ConnectionAdmission::NetworkOf(l_held.second.m_address)];
                        ++l_addresses[l_held.second.m_address];
                    }
                QCOMPARE(l_admission.UnidentifiedCount(), l_pool);
                const quint32 l_own = ConnectionAdmission::NetworkOf(l_newcomer);
                // A newcomer whose network holds nothing stands below his share, one whose network
                // holds the whole bound does not (the listener judges the first again, refuses the second).
                if (l_newcomer != 0) {
                    const auto l_ownHeld = l_networks.find(l_own);
                    const int l_held = l_ownHeld == l_networks.end() ? 0 : l_ownHeld->second;
                    if (l_held == 0)
                        QVERIFY(l_admission.IsBelowUnidentifiedShare(l_newcomer));
                    else if (l_held >= l_bound)
                        QVERIFY(!l_admission.IsBelowUnidentifiedShare(l_newcomer));
                }
                std::map<quint32, int> l_demands = l_networks;
                ++l_demands[l_own];
                // The max-min levels: of the networks sharing what may be held (above the bound, one goes
                // for each that comes: the shares of what is held), and of a network's addresses sharing
                // its share in whole connections.
                const Level l_level = LevelOf(l_demands, std::max(l_bound, l_pool));
                const auto Above = [&](quint32 i_network) { return l_level.Above(l_demands[i_network]); };
                const auto AboveWithin = [&](quint32 i_address) {
                    const quint32 l_network = ConnectionAdmission::NetworkOf(i_address);
                    std::map<quint32, int> l_ofNetwork;
                    for (const auto& l_held : l_addresses)
                        if (ConnectionAdmission::NetworkOf(l_held.first) == l_network)
                            l_ofNetwork[l_held.first] = l_held.second;
                    if (l_network == l_own)
                        ++l_ofNetwork[l_newcomer];
                    return LevelOf(l_ofNetwork, l_level.m_room / l_level.m_ways).Above(l_ofNetwork[i_address]);
                };
                // Of those past their grace first: the young only when none of those may go.
                bool l_youngMayGo = false;
                const auto MayGo = [&](const Model& i_held, bool i_silentOnly) {
                    return i_held.m_unidentified && i_held.m_closable && i_held.m_turn + 1 < l_turn &&
                           (!i_silentOnly || !i_held.m_heard) && (l_youngMayGo || !Young(i_held));
                };
                const auto AnyMayGo = [&](const std::function<bool(const Model&)>& i_where, bool i_silentOnly) {
                    return std::any_of(l_model.begin(), l_model.end(), [&](const auto& i_held) {
                        return i_where(i_held.second) && MayGo(i_held.second, i_silentOnly);
                    });
                };
                // Nothing above its share may go. When the newcomer's network is above its share: nothing
                // of its own address, nor, unless that address is above its own share, of the network's
                // addresses above theirs. Otherwise nothing of any network above its share.
                const auto NoneAboveMayGo = [&]() {
                    const bool l_ownAbove = AboveWithin(l_newcomer) && l_addresses[l_newcomer] > 0;
                    if (Above(l_own))
                        return !AnyMayGo(
                            [&](const Model& i_held) {
                                return i_held.m_address == l_newcomer ||
                                       (!l_ownAbove && ConnectionAdmission::NetworkOf(i_held.m_address) == l_own &&
                                        AboveWithin(i_held.m_address));
                            },
                            false);
                    return !AnyMayGo(
                        [&](const Model& i_held) {
                            return Above(ConnectionAdmission::NetworkOf(i_held.m_address)) &&
                                   AboveWithin(i_held.m_address);
                        },
                        false);
                };
                const QByteArray l_where = "seed " + QByteArray::number(seed) + " step " + QByteArray::number(l_step);
                if (l_decision.m_rule == Rule::Unidentified) {
                    ++l_chosen;
                    QVERIFY2(l_newcomer != 0 && l_pool >= l_bound, l_where);
                    const Model& l_closed = l_model.at(size_t(reinterpret_cast<quintptr>(l_decision.m_close)));
                    // A young one only when nothing past its grace and above its share may go.
                    if (Young(l_closed)) {
                        ++l_youngChosen;
                        QVERIFY2(NoneAboveMayGo(), l_where);
                        l_youngMayGo = true;
                    }
                    const quint32 l_network = ConnectionAdmission::NetworkOf(l_closed.m_address);
                    QVERIFY2(MayGo(l_closed, false), l_where);
                    QVERIFY2(Above(l_network), l_where);
                    if (l_network != l_own)
                        QVERIFY2(AboveWithin(l_closed.m_address), l_where);
                    const bool l_silent = !l_closed.m_heard;
                    // Of its address, the oldest that may go.
                    QVERIFY2(!AnyMayGo(
                                 [&](const Model& i_held) {
                                     return i_held.m_address == l_closed.m_address && i_held.m_order < l_closed.m_order;
                                 },
                                 l_silent),
                             l_where);
                    if (l_network != l_own) {
                        // The furthest above gives way: none holding more has one that may go.
                        QVERIFY2(!AnyMayGo(
                                     [&](const Model& i_held) {
                                         const quint32 l_other = ConnectionAdmission::NetworkOf(i_held.m_address);
                                         return l_other != l_own && l_demands[l_other] > l_demands[l_network] &&
                                                AboveWithin(i_held.m_address);
                                     },
                                     l_silent),
                                 l_where);
                        QVERIFY2(!AnyMayGo(
                                     [&](const Model& i_held) {
                                         return ConnectionAdmission::NetworkOf(i_held.m_address) == l_network &&
                                                l_addresses[i_held.m_address] > l_addresses[l_closed.m_address];
                                     },
                                     l_silent),
                                 l_where);
                    }
                    l_admission.Remove(l_decision.m_close);
                    l_model.erase(size_t(reinterpret_cast<quintptr>(l_decision.m_close)));
                } else {
                    QVERIFY2(l_decision.m_admit, l_where);
                    if (l_newcomer != 0 && l_pool >= l_bound) {
                        ++l_admittedAtTheBound;
                        // Nothing above its share may go. When the newcomer's network is above its
                        // share: nothing of its own address, nor, unless that address is above its own
                        // share, of the network's addresses above theirs. Otherwise nothing of any
                        // network above its share.
                        l_youngMayGo = true;
                        QVERIFY2(NoneAboveMayGo(), l_where);
                    }
                    if (l_newcomer != 0)
                        Add(l_newcomer);
                }
            }
        }
        // The runs reach both outcomes at the bound.
        QVERIFY(l_chosen > l_youngChosen);
        QVERIFY(l_youngChosen > 0);
        QVERIFY(l_admittedAtTheBound > 0);
    }
};

QTEST_GUILESS_MAIN(TestConnectionAdmission)
#include "tst_ConnectionAdmission.moc"
