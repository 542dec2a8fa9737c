// The fair-share policy without sockets: tables of holders (address, name, bytes, kept) and a newcomer
// in, shares and who gives way out; and random admits and releases against a plain model of what must
// hold: nobody within its share is refused or chosen, nothing kept is chosen, the bound is never passed.
#include <QtTest>

#include "peers/admission/FairShare.h"
#include "tests/support/TestSeeds.h"

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

namespace {

using Measure = FairShare::Measure;

struct Row
{
    quint32 m_address = 0;
    QString m_name;
    qint64 m_bytes = 1;
    bool m_kept = false;
};

using Table = std::vector<Row>;

// That many holders from the address under the name, of i_bytes each.
Table Holding(quint32 i_address, int i_count, const QString& i_name = QStringLiteral("a"), qint64 i_bytes = 1)
{
    return Table(size_t(i_count), Row{i_address, i_name, i_bytes, false});
}

Table operator+(Table i_first, const Table& i_second)
{
    i_first.insert(i_first.end(), i_second.begin(), i_second.end());
    return i_first;
}

Table Kept(Table i_table, std::initializer_list<size_t> i_rows)
{
    for (const size_t l_row : i_rows)
        i_table[l_row].m_kept = true;
    return i_table;
}

// The holder of a row is its row number plus one; rows are added in order, the last the newest.
void Fill(FairShare& io_share, const Table& i_table)
{
    for (size_t l_row = 0; l_row < i_table.size(); ++l_row)
        io_share.Add(l_row + 1, i_table[l_row].m_address, i_table[l_row].m_name, i_table[l_row].m_bytes,
                     i_table[l_row].m_kept);
}

using Rows = std::vector<int>;

// A plain model: a list of holders, shares worked out by filling levels one unit at a time.
struct ModelHolder
{
    FairShare::Holder m_id = 0;
    quint32 m_address = 0;
    QString m_name;
    qint64 m_bytes = 0;
    bool m_kept = false;
};

qint64 Units(const ModelHolder& i_holder, Measure i_measure)
{
    return i_measure == Measure::Count ? 1 : i_holder.m_bytes;
}

// Whether i_demand is above the max-min level of the demands sharing i_room (i_demand among them):
// true when the room, filled level by level, gives it less than it asks.
bool AboveLevel(const std::vector<qint64>& i_demands, qint64 i_room, qint64 i_demand)
{
    qint64 l_sum = 0;
    for (const qint64 l_demand : i_demands)
        l_sum += l_demand;
    if (l_sum <= i_room)
        return false;
    // The level L solves sum(min(d, L)) == room; d > L exactly when sum(min(d_i, d)) > room.
    qint64 l_atDemand = 0;
    for (const qint64 l_demand : i_demands)
        l_atDemand += std::min(l_demand, i_demand);
    return l_atDemand > i_room;
}

// The largest whole x that the demands, each held to at most x, fit into i_room; the room itself when
// all fit.
qint64 WholeLevel(const std::vector<qint64>& i_demands, qint64 i_room)
{
    qint64 l_low = 0;
    qint64 l_high = i_room;
    while (l_low < l_high) {
        const qint64 l_middle = l_low + (l_high - l_low + 1) / 2;
        qint64 l_sum = 0;
        for (const qint64 l_demand : i_demands)
            l_sum += std::min(l_demand, l_middle);
        if (l_sum <= i_room)
            l_low = l_middle;
        else
            l_high = l_middle - 1;
    }
    return l_low;
}

// The decision worked out plainly, step by step on a list: who gives way at each step is, of the
// holders that may, the one whose address holds the most above its share (or, when the newcomer's
// address is above its own, one of its other names), of that address the name holding the most above
// its share, and of that name the newest (by bytes the largest, then the newest).
FairShare::Decision ReferenceDecision(std::vector<ModelHolder> i_model, const ModelHolder& i_newcomer,
                                      qint64 i_countBound, qint64 i_bytesBound)
{
    FairShare::Decision l_decision;
    qint64 l_count = qint64(i_model.size()) + 1;
    qint64 l_bytes = i_newcomer.m_bytes;
    for (const ModelHolder& l_held : i_model)
        l_bytes += l_held.m_bytes;
    if (l_count <= i_countBound && l_bytes <= i_bytesBound)
        return l_decision;
    if (i_countBound < 1 || i_newcomer.m_bytes > i_bytesBound) {
        l_decision.m_admit = false;
        l_decision.m_aboveShare = true;
        l_decision.m_pressed = i_countBound < 1 ? Measure::Count : Measure::Bytes;
        return l_decision;
    }
    // What each address held before the decision, the newcomer not counted.
    std::map<quint32, std::pair<qint64, qint64>> l_before;
    for (const ModelHolder& l_held : i_model) {
        l_before[l_held.m_address].first += 1;
        l_before[l_held.m_address].second += l_held.m_bytes;
    }
    i_model.push_back(i_newcomer);
    for (;;) {
        const bool l_overCount = l_count > i_countBound;
        if (!l_overCount && l_bytes <= i_bytesBound)
            return l_decision;
        const Measure l_measure = l_overCount ? Measure::Count : Measure::Bytes;
        const qint64 l_bound = l_overCount ? i_countBound : i_bytesBound;
        l_decision.m_pressed = l_measure;
        std::map<quint32, qint64> l_byAddress;
        std::map<std::pair<quint32, QString>, qint64> l_byName;
        for (const ModelHolder& l_held : i_model) {
            l_byAddress[l_held.m_address] += Units(l_held, l_measure);
            l_byName[{l_held.m_address, l_held.m_name}] += Units(l_held, l_measure);
        }
        std::vector<qint64> l_addressDemands;
        for (const auto& l_entry : l_byAddress)
            l_addressDemands.push_back(l_entry.second);
        const auto AddressAbove = [&](quint32 i_address) {
            return AboveLevel(l_addressDemands, l_bound, l_byAddress[i_address]);
        };
        const auto NameAbove = [&](quint32 i_address, qint64 i_held) {
            std::vector<qint64> l_names;
            for (const auto& l_entry : l_byName)
                if (l_entry.first.first == i_address && l_entry.second > 0)
                    l_names.push_back(l_entry.second);
            const qint64 l_share = std::min(WholeLevel(l_addressDemands, l_bound), l_byAddress[i_address]);
            return i_held > 0 && AboveLevel(l_names, l_share, i_held);
        };
        // Of the address's names above their share, the newcomer's own aside, the best holder that may
        // go: ranked by what its name holds, then newest (by bytes largest, then newest).
        using Best = std::tuple<qint64, qint64, FairShare::Holder>;
        const auto FromAddress = [&](quint32 i_address) {
            std::optional<Best> l_best;
            for (const ModelHolder& l_held : i_model) {
                if (l_held.m_address != i_address || l_held.m_kept ||
                    (i_address == i_newcomer.m_address && l_held.m_name == i_newcomer.m_name))
                    continue;
                const qint64 l_nameHeld = l_byName[{i_address, l_held.m_name}];
                if (!NameAbove(i_address, l_nameHeld))
                    continue;
                const Best l_rank{l_nameHeld, l_measure == Measure::Bytes ? l_held.m_bytes : 0, l_held.m_id};
                if (!l_best || l_rank > *l_best)
                    l_best = l_rank;
            }
            return l_best;
        };
        const qint64 l_newcomerUnits = Units(i_newcomer, l_measure);
        qint64 l_mostHeld = 0;
        for (const auto& l_entry : l_before)
            l_mostHeld =
                std::max(l_mostHeld, l_measure == Measure::Count ? l_entry.second.first : l_entry.second.second);
        const bool l_first = l_byAddress[i_newcomer.m_address] == l_newcomerUnits &&
                             (l_measure == Measure::Count || l_newcomerUnits <= l_mostHeld);
        std::optional<FairShare::Holder> l_chosen;
        if (AddressAbove(i_newcomer.m_address) && !l_first) {
            l_decision.m_aboveShare = true;
            const qint64 l_nameHeld = l_byName[{i_newcomer.m_address, i_newcomer.m_name}];
            const bool l_firstOfName = l_measure == Measure::Count && l_nameHeld == l_newcomerUnits;
            if (!NameAbove(i_newcomer.m_address, l_nameHeld) || l_firstOfName) {
                if (const auto l_best = FromAddress(i_newcomer.m_address))
                    l_chosen = std::get<2>(*l_best);
            }
        } else {
            l_decision.m_aboveShare = false;
            std::optional<std::pair<qint64, Best>> l_best;
            for (const auto& l_entry : l_byAddress) {
                if (l_entry.first == i_newcomer.m_address || !AddressAbove(l_entry.first) ||
                    (l_first && l_entry.second < l_newcomerUnits))
                    continue;
                const auto l_pick = FromAddress(l_entry.first);
                if (!l_pick)
                    continue;
                // Of as much held, the better holder: its name's holding does not rank it here.
                const Best l_rank{0, std::get<1>(*l_pick), std::get<2>(*l_pick)};
                if (!l_best || std::make_pair(l_entry.second, l_rank) > *l_best)
                    l_best = std::make_pair(l_entry.second, l_rank);
            }
            if (l_best)
                l_chosen = std::get<2>(l_best->second);
        }
        if (!l_chosen) {
            l_decision.m_admit = false;
            l_decision.m_giveWay.clear();
            return l_decision;
        }
        l_decision.m_giveWay.push_back(*l_chosen);
        const auto l_going = std::find_if(i_model.begin(), i_model.end(),
                                          [&](const ModelHolder& i_held) { return i_held.m_id == *l_chosen; });
        l_count -= 1;
        l_bytes -= l_going->m_bytes;
        i_model.erase(l_going);
    }
}
}

Q_DECLARE_METATYPE(Table)
Q_DECLARE_METATYPE(Rows)

class TestFairShare final : public QObject
{
    Q_OBJECT

private slots:
    // Who gives way to a newcomer; "close" lists rows in the order they go.
    void GivesWay_data()
    {
        QTest::addColumn<Table>("table");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<quint32>("address");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("admit");
        QTest::addColumn<Rows>("close");

        const qint64 kNone = FairShare::kUnbounded;
        const QString a = QStringLiteral("a");
        const QString b = QStringLiteral("b");
        const QString bob = QStringLiteral("bob");

        QTest::newRow("below the bound one address holds all it likes")
            << Holding(1, 9) << qint64(10) << kNone << 1u << a << qint64(1) << true << Rows{};
        QTest::newRow("full: the address holding the most gives way, its newest")
            << Holding(1, 3) + Holding(2, 7) << qint64(10) << kNone << 3u << a << qint64(1) << true << Rows{9};
        QTest::newRow("full: a newcomer from the address above its share is refused")
            << Holding(1, 3) + Holding(2, 7) << qint64(10) << kNone << 2u << a << qint64(1) << false << Rows{};
        QTest::newRow("full: a newcomer within its share makes room though its address holds some")
            << Holding(1, 3) + Holding(2, 7) << qint64(10) << kNone << 1u << a << qint64(1) << true << Rows{9};
        // Ten addresses each holding one, room for ten: the newcomer's share is never zero.
        Table l_ones;
        for (quint32 l_address = 1; l_address <= 10; ++l_address)
            l_ones = l_ones + Holding(l_address, 1);
        QTest::newRow("every address holds one: a newcomer's share is never zero, the newest goes")
            << l_ones << qint64(10) << kNone << 11u << a << qint64(1) << true << Rows{9};
        QTest::newRow("every address holds one: one holding some already waits")
            << l_ones << qint64(10) << kNone << 1u << a << qint64(1) << false << Rows{};
        QTest::newRow("the newest is kept (not read yet): the next newest")
            << Kept(l_ones, {9}) << qint64(10) << kNone << 11u << a << qint64(1) << true << Rows{8};
        QTest::newRow("the address above its share keeps all: none below its share goes, refused")
            << Kept(Holding(1, 2) + Holding(2, 8), {2, 3, 4, 5, 6, 7, 8, 9}) << qint64(10) << kNone << 3u << a
            << qint64(1) << false << Rows{};
        // With the newcomer the share is 4: address 2 holds just that, address 1 one more.
        QTest::newRow("of two above their share the one furthest above, whatever the age")
            << Holding(1, 5) + Holding(2, 4) + Holding(3, 1) << qint64(10) << kNone << 4u << a << qint64(1) << true
            << Rows{4};

        // Names within an address: bob behind the stranger's address keeps his share of it.
        QTest::newRow("names: the name holding the most of a full address gives way to a neighbour")
            << Holding(1, 8, a) + Holding(1, 2, b) << qint64(10) << kNone << 1u << bob << qint64(1) << true << Rows{7};
        QTest::newRow("names: the name above its share within the address waits")
            << Holding(1, 8, a) + Holding(1, 2, b) << qint64(10) << kNone << 1u << a << qint64(1) << false << Rows{};
        QTest::newRow("names: another address's newcomer takes from the address, its greediest name")
            << Holding(1, 2, b) + Holding(1, 8, a) << qint64(10) << kNone << 2u << bob << qint64(1) << true << Rows{9};

        // Bytes: a long claim goes before short ones, the largest of the address furthest above.
        Table l_bytes = Table{{1, a, 300}, {1, a, 500}, {2, a, 100}, {2, a, 100}};
        QTest::newRow("bytes: the largest of the address holding the most bytes")
            << l_bytes << kNone << qint64(1000) << 3u << a << qint64(100) << true << Rows{1};
        QTest::newRow("bytes: as many as needed, each from the address furthest above then")
            << Holding(1, 3, a, 200) + Holding(2, 2, a, 100) << kNone << qint64(800) << 3u << a << qint64(250) << true
            << Rows{2, 1};
        QTest::newRow("bytes: a first larger than its share takes the place of none smaller")
            << l_bytes << kNone << qint64(1000) << 3u << a << qint64(600) << false << Rows{};
        // The largest holder kept: of the others above their share, only one holding at least the
        // newcomer's first may make room for it (74 and 75 bytes against 75, the share 60).
        QTest::newRow("bytes: the largest kept, a first takes the place of one exactly as large")
            << Kept(Table{{1, a, 100}, {2, a, 75}}, {0}) << kNone << qint64(180) << 3u << a << qint64(75) << true
            << Rows{1};
        QTest::newRow("bytes: the largest kept, a first takes the place of none a byte smaller")
            << Kept(Table{{1, a, 100}, {2, a, 74}}, {0}) << kNone << qint64(180) << 3u << a << qint64(75) << false
            << Rows{};
        QTest::newRow("bytes: a newcomer larger than any address holds is refused")
            << l_bytes << kNone << qint64(1000) << 3u << a << qint64(801) << false << Rows{};
        // Alike claims from addresses holding one each: a newcomer's first takes the newest's place.
        QTest::newRow("bytes: among alike, a newcomer's first is within its share")
            << Table{{1, a, 300}, {2, a, 300}, {3, a, 300}} << kNone << qint64(900) << 4u << a << qint64(300) << true
            << Rows{2};
        QTest::newRow("bytes: more than the whole bound")
            << Table() << kNone << qint64(1000) << 3u << a << qint64(1001) << false << Rows{};
        // Count and bytes pick different addresses: address 1 holds the most claims, address 2 the
        // most bytes.
        const Table l_both = Holding(1, 3, a, 10) + Table{{2, a, 900}};
        QTest::newRow("count pressed: the address holding the most claims")
            << l_both << qint64(4) << qint64(2000) << 3u << a << qint64(10) << true << Rows{2};
        QTest::newRow("bytes pressed: the address holding the most bytes")
            << l_both << qint64(10) << qint64(930) << 3u << a << qint64(10) << true << Rows{3};
    }

    void GivesWay()
    {
        QFETCH(Table, table);
        QFETCH(qint64, count);
        QFETCH(qint64, bytes);
        QFETCH(quint32, address);
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(bool, admit);
        QFETCH(Rows, close);
        FairShare l_share;
        l_share.SetBounds(count, bytes);
        Fill(l_share, table);
        const FairShare::Decision l_decision = l_share.RoomFor(address, name, size);
        QCOMPARE(l_decision.m_admit, admit);
        Rows l_closed;
        for (const FairShare::Holder l_holder : l_decision.m_giveWay)
            l_closed.push_back(int(l_holder) - 1);
        QCOMPARE(l_closed, close);
    }

    // Shares: what an address (or a name of it) may hold while the others hold what they do.
    void Shares_data()
    {
        QTest::addColumn<Table>("table");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<quint32>("address");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("share");

        const QString a = QStringLiteral("a");
        QTest::newRow("alone: all of it") << Holding(1, 5) << qint64(12) << 1u << QString() << 12.0;
        QTest::newRow("a newcomer beside one holding all") << Holding(1, 12) << qint64(12) << 2u << QString() << 6.0;
        QTest::newRow("beside one holding little, the rest")
            << Holding(1, 2) + Holding(2, 10) << qint64(12) << 3u << QString() << 5.0;
        QTest::newRow("a holder's share counts the others only")
            << Holding(1, 2) + Holding(2, 10) << qint64(12) << 2u << QString() << 10.0;
        QTest::newRow("a name's share within its address")
            << Holding(1, 2) + Holding(2, 9, a) + Holding(2, 1, QStringLiteral("b")) << qint64(12) << 2u
            << QStringLiteral("b") << 5.0;
    }

    void Shares()
    {
        QFETCH(Table, table);
        QFETCH(qint64, bound);
        QFETCH(quint32, address);
        QFETCH(QString, name);
        QFETCH(double, share);
        FairShare l_share;
        l_share.SetBounds(bound, FairShare::kUnbounded);
        Fill(l_share, table);
        const double l_got =
            name.isNull() ? l_share.ShareOf(address, Measure::Count) : l_share.ShareOf(address, name, Measure::Count);
        QCOMPARE(l_got, share);
    }

    // Asked to, the oldest of those as far above their share gives way instead of the newest; kept
    // ones are passed over either way, and by bytes the largest still goes first.
    void OldestFirst_data()
    {
        QTest::addColumn<bool>("oldestFirst");
        QTest::addColumn<bool>("keepOldest");
        QTest::addColumn<FairShare::Holder>("gives");
        QTest::newRow("newest") << false << false << FairShare::Holder(3);
        QTest::newRow("oldest") << true << false << FairShare::Holder(1);
        QTest::newRow("oldest kept: the next") << true << true << FairShare::Holder(2);
    }

    void OldestFirst()
    {
        QFETCH(bool, oldestFirst);
        QFETCH(bool, keepOldest);
        QFETCH(FairShare::Holder, gives);
        FairShare l_share;
        l_share.SetBounds(3, FairShare::kUnbounded);
        l_share.SetOldestFirst(oldestFirst);
        // Two names of one address and one of another: the first address is furthest above.
        l_share.Add(1, 10, QStringLiteral("a"), 0, keepOldest);
        l_share.Add(2, 10, QStringLiteral("b"), 0);
        l_share.Add(3, 10, QStringLiteral("c"), 0);
        const FairShare::Decision l_decision = l_share.RoomFor(20, QStringLiteral("n"), 0);
        QVERIFY(l_decision.m_admit);
        QCOMPARE(l_decision.m_giveWay, std::vector<FairShare::Holder>{gives});
    }

    // Holders removed and changed leave the shares as a fresh fill of what is left would.
    void ChangesAndRemovalsLeaveNoTrace()
    {
        FairShare l_share;
        l_share.SetBounds(6, FairShare::kUnbounded);
        Fill(l_share, Holding(1, 3) + Holding(2, 3));
        // Address 2 grows by a move of one of address 1's, then shrinks again.
        l_share.Add(1, 2, QStringLiteral("a"), 1);
        l_share.Remove(1);
        l_share.Remove(4);
        QCOMPARE(l_share.HeldBy(1, Measure::Count), qint64(2));
        QCOMPARE(l_share.HeldBy(2, Measure::Count), qint64(2));
        l_share.Add(10, 1, QStringLiteral("a"), 1);
        l_share.Add(11, 1, QStringLiteral("a"), 1);
        // Full, address 1 holds 4 and 2 holds 2: a newcomer from 3 takes from 1, never from 2.
        const FairShare::Decision l_decision = l_share.RoomFor(3, QStringLiteral("a"), 1);
        QVERIFY(l_decision.m_admit);
        QCOMPARE(l_decision.m_giveWay, (std::vector<FairShare::Holder>{11}));
    }

    // Random admits, releases, kept flags and changes of bytes against the plain model: no holder within
    // its share is ever refused or chosen, nothing kept is chosen, the bounds hold, and each decision is
    // the one worked out plainly, also with a holder counted as gone already; QUILLFEN_TEST_SEED reruns one seed (tests/support/TestSeeds.h).
    void RandomAgainstModel_data() { AddSeedRows(12); }

    void RandomAgainstModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_below) { return int(l_random() % quint32(i_below)); };
        FairShare l_share;
        // Count only, bytes only, or both, small enough to be full most of the time.
        const int l_kind = int(seed % 3);
        const qint64 l_countBound = l_kind == 1 ? FairShare::kUnbounded : 4 + Pick(20);
        const qint64 l_bytesBound = l_kind == 0 ? FairShare::kUnbounded : 200 + Pick(2000);
        l_share.SetBounds(l_countBound, l_bytesBound);
        // A few addresses, or a crowd of many holding alike.
        const int l_addresses = seed % 4 == 3 ? 30 + Pick(40) : 2 + Pick(8);
        std::vector<ModelHolder> l_model;
        FairShare::Holder l_next = 1;
        int l_admitted = 0;
        int l_refused = 0;
        for (int l_step = 0; l_step < 2000; ++l_step) {
            const int l_what = Pick(10);
            if (l_what < 3 && !l_model.empty()) {
                const size_t l_index = size_t(Pick(int(l_model.size())));
                l_share.Remove(l_model[l_index].m_id);
                l_model.erase(l_model.begin() + std::ptrdiff_t(l_index));
                continue;
            }
            if (l_what == 3 && !l_model.empty()) {
                ModelHolder& l_holder = l_model[size_t(Pick(int(l_model.size())))];
                l_holder.m_kept = !l_holder.m_kept;
                l_share.SetKept(l_holder.m_id, l_holder.m_kept);
                continue;
            }
            if (l_what == 4 && Pick(2) == 0 && !l_model.empty()) {
                // A holder grows or shrinks in place, as a buffer does (beyond the bound too: the owner
                // says what is held).
                ModelHolder& l_holder = l_model[size_t(Pick(int(l_model.size())))];
                l_holder.m_bytes = 1 + Pick(60);
                l_share.SetBytes(l_holder.m_id, l_holder.m_bytes);
                continue;
            }
            // A crowd of a few addresses, some greedy; sizes small and, now and then, large.
            const ModelHolder l_newcomer{l_next++, quint32(1 + Pick(l_addresses)), QStringLiteral("n%1").arg(Pick(3)),
                                         Pick(8) == 0 ? qint64(50 + Pick(400)) : qint64(1 + Pick(40)), Pick(6) == 0};
            const FairShare::Decision l_decision =
                l_share.RoomFor(l_newcomer.m_address, l_newcomer.m_name, l_newcomer.m_bytes);
            const QString l_where = QStringLiteral("seed %1 step %2").arg(seed).arg(l_step);
            QVERIFY2(CheckDecision(l_model, l_newcomer, l_countBound, l_bytesBound, l_decision), qPrintable(l_where));
            // The same decision as one worked out plainly, step by step.
            const FairShare::Decision l_plain = ReferenceDecision(l_model, l_newcomer, l_countBound, l_bytesBound);
            QVERIFY2(l_decision.m_admit == l_plain.m_admit && l_decision.m_giveWay == l_plain.m_giveWay &&
                         l_decision.m_pressed == l_plain.m_pressed && l_decision.m_aboveShare == l_plain.m_aboveShare,
                     qPrintable(l_where + QStringLiteral(": admit %1/%2, %3/%4 give way, first %5/%6")
                                              .arg(l_decision.m_admit)
                                              .arg(l_plain.m_admit)
                                              .arg(l_decision.m_giveWay.size())
                                              .arg(l_plain.m_giveWay.size())
                                              .arg(l_decision.m_giveWay.empty() ? 0 : l_decision.m_giveWay[0])
                                              .arg(l_plain.m_giveWay.empty() ? 0 : l_plain.m_giveWay[0])));
            // Its first step alone chooses the first of them.
            const FairShare::Decision l_first =
                l_share.FirstStep(l_newcomer.m_address, l_newcomer.m_name, l_newcomer.m_bytes);
            if (l_decision.m_admit)
                QVERIFY2(l_first.m_admit &&
                             l_first.m_giveWay ==
                                 std::vector<FairShare::Holder>(
                                     l_decision.m_giveWay.begin(),
                                     l_decision.m_giveWay.begin() +
                                         std::ptrdiff_t(std::min<size_t>(1, l_decision.m_giveWay.size()))),
                         qPrintable(l_where + QStringLiteral(": first step")));
            // A holder counted as gone already (an owner's earlier step) is decided on as if removed; at
            // the count only (by bytes a first is judged against what was held before the whole
            // decision, the gone one's too, as within one).
            if (l_kind == 0 && !l_model.empty() && Pick(4) == 0) {
                const size_t l_goneIndex = size_t(Pick(int(l_model.size())));
                std::vector<ModelHolder> l_without = l_model;
                l_without.erase(l_without.begin() + std::ptrdiff_t(l_goneIndex));
                const FairShare::Decision l_afterGone = l_share.RoomFor(
                    l_newcomer.m_address, l_newcomer.m_name, l_newcomer.m_bytes, {}, {l_model[l_goneIndex].m_id});
                const FairShare::Decision l_plainAfterGone =
                    ReferenceDecision(l_without, l_newcomer, l_countBound, l_bytesBound);
                QVERIFY2(l_afterGone.m_admit == l_plainAfterGone.m_admit &&
                             l_afterGone.m_giveWay == l_plainAfterGone.m_giveWay &&
                             l_afterGone.m_aboveShare == l_plainAfterGone.m_aboveShare,
                         qPrintable(l_where + QStringLiteral(": with one gone")));
            }
            if (!l_decision.m_admit) {
                ++l_refused;
                continue;
            }
            ++l_admitted;
            for (const FairShare::Holder l_holder : l_decision.m_giveWay) {
                l_share.Remove(l_holder);
                l_model.erase(std::find_if(l_model.begin(), l_model.end(),
                                           [&](const ModelHolder& i_held) { return i_held.m_id == l_holder; }));
            }
            l_share.Add(l_newcomer.m_id, l_newcomer.m_address, l_newcomer.m_name, l_newcomer.m_bytes,
                        l_newcomer.m_kept);
            l_model.push_back(l_newcomer);
            QVERIFY(l_share.Held(Measure::Count) <= l_countBound);
            QVERIFY(l_share.Held(Measure::Bytes) <= l_bytesBound);
            QCOMPARE(l_share.HolderCount(), int(l_model.size()));
        }
        // The run reached the bound both ways.
        QVERIFY(l_admitted > 0);
        QVERIFY(l_refused > 0);
    }

private:
    // Replays the decision on the model, checking each choice as it is made.
    static bool CheckDecision(std::vector<ModelHolder> i_model, const ModelHolder& i_newcomer, qint64 i_countBound,
                              qint64 i_bytesBound, const FairShare::Decision& i_decision)
    {
        const auto Fail = [](const char* i_why) {
            qWarning("%s", i_why);
            return false;
        };
        i_model.push_back(i_newcomer);
        // The newcomer is never chosen, nor kept.
        i_model.back().m_kept = true;
        const auto Over = [&](Measure i_measure) {
            qint64 l_sum = 0;
            for (const ModelHolder& l_held : i_model)
                l_sum += Units(l_held, i_measure);
            return l_sum > (i_measure == Measure::Count ? i_countBound : i_bytesBound);
        };
        const auto Demands = [&](Measure i_measure, quint32 i_address, const QString* ip_name) {
            std::map<std::pair<quint32, QString>, qint64> l_by;
            for (const ModelHolder& l_held : i_model)
                if (ip_name == nullptr || l_held.m_address == i_address)
                    l_by[{l_held.m_address, ip_name == nullptr ? QString() : l_held.m_name}] +=
                        Units(l_held, i_measure);
            return l_by;
        };
        const auto Values = [](const std::map<std::pair<quint32, QString>, qint64>& i_by) {
            std::vector<qint64> l_values;
            for (const auto& l_entry : i_by)
                l_values.push_back(l_entry.second);
            return l_values;
        };
        // Whether the address (its name, when given) is above its share, the newcomer counted in.
        const auto AddressAbove = [&](Measure i_measure, quint32 i_address) {
            const auto l_by = Demands(i_measure, 0, nullptr);
            return AboveLevel(Values(l_by), i_measure == Measure::Count ? i_countBound : i_bytesBound,
                              l_by.at({i_address, QString()}));
        };
        const auto NameAbove = [&](Measure i_measure, quint32 i_address, const QString& i_name) {
            const auto l_all = Demands(i_measure, 0, nullptr);
            const std::vector<qint64> l_values = Values(l_all);
            // The address's share, whole: the largest x it could hold with the others as they are.
            const qint64 l_bound = i_measure == Measure::Count ? i_countBound : i_bytesBound;
            qint64 l_low = 0;
            qint64 l_high = l_bound;
            while (l_low < l_high) {
                const qint64 l_middle = (l_low + l_high + 1) / 2;
                qint64 l_sum = 0;
                for (const qint64 l_value : l_values)
                    l_sum += std::min(l_value, l_middle);
                if (l_sum <= l_bound)
                    l_low = l_middle;
                else
                    l_high = l_middle - 1;
            }
            const auto l_names = Demands(i_measure, i_address, &i_name);
            return AboveLevel(Values(l_names), std::min(l_low, l_all.at({i_address, QString()})),
                              l_names.at({i_address, i_name}));
        };
        const auto HeldBefore = [&](Measure i_measure, quint32 i_address, const QString* ip_name) {
            qint64 l_units = 0;
            for (const ModelHolder& l_held : i_model)
                if (l_held.m_id != i_newcomer.m_id && l_held.m_address == i_address &&
                    (ip_name == nullptr || l_held.m_name == *ip_name))
                    l_units += Units(l_held, i_measure);
            return l_units;
        };
        // The most another address holds.
        const auto MostHeldElsewhere = [&](Measure i_measure) {
            std::map<quint32, qint64> l_by;
            for (const ModelHolder& l_held : i_model)
                if (l_held.m_address != i_newcomer.m_address)
                    l_by[l_held.m_address] += Units(l_held, i_measure);
            qint64 l_most = 0;
            for (const auto& l_entry : l_by)
                l_most = std::max(l_most, l_entry.second);
            return l_most;
        };
        // A newcomer's first holder: by count always within its share, by bytes while no larger than
        // what another address holds, and then it takes the place of one at least as large.
        const auto First = [&](Measure i_measure) {
            return HeldBefore(i_measure, i_newcomer.m_address, nullptr) == 0 &&
                   (i_measure == Measure::Count || i_newcomer.m_bytes <= MostHeldElsewhere(i_measure));
        };
        // The newcomer within its share: its address, or its name within its address above it.
        const auto NewcomerWithin = [&](Measure i_measure) {
            return First(i_measure) || !AddressAbove(i_measure, i_newcomer.m_address);
        };
        const auto AddressHolds = [&](Measure i_measure, quint32 i_address) {
            qint64 l_units = 0;
            for (const ModelHolder& l_held : i_model)
                if (l_held.m_address == i_address)
                    l_units += Units(l_held, i_measure);
            return l_units;
        };
        const auto MayGo = [&](const ModelHolder& i_held, Measure i_measure) {
            if (i_held.m_kept)
                return false;
            if (i_held.m_address == i_newcomer.m_address)
                return !NewcomerWithin(i_measure) && i_held.m_name != i_newcomer.m_name &&
                       NameAbove(i_measure, i_held.m_address, i_held.m_name);
            // Of another address above its share, a name above its share within it.
            return NewcomerWithin(i_measure) && AddressAbove(i_measure, i_held.m_address) &&
                   NameAbove(i_measure, i_held.m_address, i_held.m_name) &&
                   (!First(i_measure) || AddressHolds(i_measure, i_held.m_address) >= Units(i_newcomer, i_measure));
        };
        for (const FairShare::Holder l_holder : i_decision.m_giveWay) {
            if (!Over(Measure::Count) && !Over(Measure::Bytes))
                return Fail("more gave way than needed");
            const Measure l_measure = Over(Measure::Count) ? Measure::Count : Measure::Bytes;
            const auto l_found = std::find_if(i_model.begin(), i_model.end(),
                                              [&](const ModelHolder& i_held) { return i_held.m_id == l_holder; });
            if (l_found == i_model.end())
                return Fail("an unknown holder gave way");
            if (!MayGo(*l_found, l_measure))
                return Fail("a holder within its share, kept, or of the newcomer's name was chosen");
            i_model.erase(l_found);
        }
        if (i_decision.m_admit)
            return !Over(Measure::Count) && !Over(Measure::Bytes) ? true : Fail("admitted beyond the bound");
        // Refused at the first bound pressed: nobody could give way (the plan is all or nothing, so
        // this is checked only where one step decides, the count alone).
        if (i_decision.m_pressed != Measure::Count || i_bytesBound < FairShare::kUnbounded)
            return true;
        if (!Over(Measure::Count))
            return Fail("refused below the bound");
        const bool l_newcomerNameWithin = HeldBefore(Measure::Count, i_newcomer.m_address, &i_newcomer.m_name) == 0 ||
                                          !NameAbove(Measure::Count, i_newcomer.m_address, i_newcomer.m_name);
        for (const ModelHolder& l_held : i_model)
            if (l_held.m_id != i_newcomer.m_id && MayGo(l_held, Measure::Count) &&
                (NewcomerWithin(Measure::Count) || l_newcomerNameWithin))
                return Fail("refused while one above its share could give way");
        return true;
    }
};

QTEST_GUILESS_MAIN(TestFairShare)
#include "tst_FairShare.moc"
