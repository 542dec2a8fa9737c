// The admission policy without sockets: a table of connections and a newcomer's address in, the
// connection to close (or whether to refuse) out.
#include <QtTest>

#include "peers/ConnectionAdmission.h"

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

}

Q_DECLARE_METATYPE(Table)

class TestConnectionAdmission final : public QObject
{
    Q_OBJECT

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

        const int l_perAddress = ConnectionAdmission::kMaxUnidentifiedPerAddress;
        QTest::newRow("unidentified, one fewer than an address may hold")
            << FromAddress(1, l_perAddress - 1, 1, true) << 100 << 1u << -1 << true << int(Rule::None);
        QTest::newRow("unidentified, as many as an address may hold")
            << FromAddress(1, l_perAddress, 1, true) << 100 << 1u << 0 << false << int(Rule::UnidentifiedFromAddress);
        QTest::newRow("unidentified from another address")
            << FromAddress(1, l_perAddress, 1, true) << 100 << 2u << -1 << true << int(Rule::None);
        Table l_sending = FromAddress(1, l_perAddress, 1, true);
        l_sending[0].m_closable = false;
        QTest::newRow("unidentified with bytes waiting stays")
            << l_sending << 100 << 1u << 1 << false << int(Rule::UnidentifiedFromAddress);

        // 64 in all: address 9 holds the most, older ones elsewhere are kept.
        Table l_unidentified = FromAddress(9, 7, 100, true);
        for (quint32 l_address = 10; l_unidentified.size() < size_t(ConnectionAdmission::kMaxUnidentified); ++l_address)
            l_unidentified = l_unidentified + FromAddress(l_address, 1, l_address, true);
        QTest::newRow("unidentified in all: the address holding the most")
            << l_unidentified << 1000 << 99u << 0 << false << int(Rule::Unidentified);
        QTest::newRow("unidentified in all, one fewer")
            << Table(l_unidentified.begin(), l_unidentified.end() - 1) << 1000 << 99u << -1 << true << int(Rule::None);
        // Address 9 has begun to speak on all its connections: of those that sent nothing, the
        // oldest goes (address 10's), whatever address 9 holds.
        Table l_heard = l_unidentified;
        for (size_t l_row = 0; l_row < 7; ++l_row)
            l_heard[l_row].m_heard = true;
        QTest::newRow("unidentified in all: one that sent nothing before one heard from")
            << l_heard << 1000 << 99u << 7 << false << int(Rule::Unidentified);
        Table l_allHeard = l_heard;
        for (Held& l_held : l_allHeard)
            l_held.m_heard = true;
        QTest::newRow("unidentified in all, every one heard from: the address holding the most")
            << l_allHeard << 1000 << 99u << 0 << false << int(Rule::Unidentified);
        Table l_heardHere = FromAddress(1, l_perAddress, 1, true);
        for (size_t l_row = 0; l_row + 1 < l_heardHere.size(); ++l_row)
            l_heardHere[l_row].m_heard = true;
        QTest::newRow("unidentified from one address: its silent one before its older ones")
            << l_heardHere << 100 << 1u << l_perAddress - 1 << false << int(Rule::UnidentifiedFromAddress);
        // Identified connections from the address with most unidentified ones do not count for it.
        QTest::newRow("identified ones count only in the total")
            << FromAddress(1, 20, 1) + FromAddress(1, l_perAddress - 1, 50, true) << 100 << 1u << -1 << true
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
        ConnectionAdmission l_admission;
        l_admission.SetCap(cap);
        // Facts arrive in any order and change: each row is set twice, first with other facts.
        for (size_t l_row = table.size(); l_row-- > 0;)
            l_admission.Set(Id(l_row), {table[l_row].m_address + 1000, false, !table[l_row].m_unidentified, 0,
                                        !table[l_row].m_heard});
        for (size_t l_row = 0; l_row < table.size(); ++l_row)
            l_admission.Set(Id(l_row), {table[l_row].m_address, table[l_row].m_ours, table[l_row].m_unidentified,
                                        table[l_row].m_activity, table[l_row].m_heard});
        QCOMPARE(l_admission.Count(), int(table.size()));

        const auto l_decision = l_admission.RoomFor(newcomer, [&](ConnectionAdmission::Connection i_connection) {
            return table[size_t(reinterpret_cast<quintptr>(i_connection) - 1)].m_closable;
        });
        QCOMPARE(l_decision.m_admit, admit);
        QCOMPARE(l_decision.m_close, close < 0 ? nullptr : Id(size_t(close)));
        QCOMPARE(int(l_decision.m_rule), rule);
        if (close >= 0)
            QCOMPARE(l_decision.m_address, table[size_t(close)].m_address);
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

    // At the cap of unidentified connections, each address holding one silent connection: those of
    // addresses whose earlier connections ended without a word go first, however young, and the
    // newcomer waiting longest stays. An earlier connection that spoke before it ended weighs nothing.
    // Before, the least recently active went, and against a crowd reopening each connection as soon
    // as it closed, that was always the newcomer.
    void AddressesWhoseConnectionsEndedSilentGoFirst_data()
    {
        QTest::addColumn<bool>("earlierSpoke");
        QTest::addColumn<int>("close");

        QTest::newRow("earlier ones silent: a connection of the crowd gives way, not the newcomer's") << false << 1;
        QTest::newRow("earlier ones spoke: the least recently active gives way") << true << 0;
    }

    void AddressesWhoseConnectionsEndedSilentGoFirst()
    {
        QFETCH(bool, earlierSpoke);
        QFETCH(int, close);
        ConnectionAdmission l_admission;
        constexpr quint32 kNewcomer = 500;
        quint64 l_activity = 0;
        // The newcomer's connection, then one from each address of the crowd, each the latest of many.
        l_admission.Set(Id(0), {kNewcomer, false, true, ++l_activity, false});
        for (int l_row = 1; l_row < ConnectionAdmission::kMaxUnidentified; ++l_row) {
            const quint32 l_address = quint32(l_row);
            for (int l_earlier = 0; l_earlier < 3; ++l_earlier) {
                const auto l_ended =
                    reinterpret_cast<ConnectionAdmission::Connection>(quintptr(100000 + l_row * 10 + l_earlier));
                l_admission.Set(l_ended, {l_address, false, true, ++l_activity, earlierSpoke});
                l_admission.Remove(l_ended);
            }
            l_admission.Set(Id(size_t(l_row)), {l_address, false, true, ++l_activity, false});
        }
        const auto l_decision = l_admission.RoomFor(1000, [](ConnectionAdmission::Connection) { return true; });
        QCOMPARE(l_decision.m_rule, ConnectionAdmission::Rule::Unidentified);
        if (close == 0) {
            QCOMPARE(l_decision.m_close, Id(0));
            return;
        }
        QVERIFY(l_decision.m_close != Id(0));
        QVERIFY(l_decision.m_close != nullptr);
    }
};

QTEST_GUILESS_MAIN(TestConnectionAdmission)
#include "tst_ConnectionAdmission.moc"
