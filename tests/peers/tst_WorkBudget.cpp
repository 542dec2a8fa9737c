// The budget of the work peers ask of us, without threads or sockets: whose turn comes next, and who
// must wait for room; and random work against a plain model of the turns and of max-min shares.
#include <QtTest>

#include "peers/admission/WorkBudget.h"
#include "tests/support/MaxMinLevel.h"
#include "tests/support/TestSeeds.h"

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using Measure = FairShare::Measure;

// "a1:mallory" a stranger's work from address 1 under the name; "f:dave" a friend's, "f1:dave" a
// friend's from address 1.
WorkBudget::Asker AskerOf(const QString& i_text)
{
    const QStringList l_parts = i_text.split(QLatin1Char(':'));
    WorkBudget::Asker l_asker;
    l_asker.m_name = l_parts.value(1);
    l_asker.m_first = l_parts.value(0).startsWith(QLatin1Char('f'));
    l_asker.m_address = l_parts.value(0).mid(1).toUInt();
    return l_asker;
}

}

class TestWorkBudget final : public QObject
{
    Q_OBJECT

private slots:
    void TurnsAndRoom_data()
    {
        QTest::addColumn<int>("maxCount");
        QTest::addColumn<QStringList>("asked");
        // The order the work is taken in, by its place among the asked (1 first).
        QTest::addColumn<QList<int>>("taken");
        QTest::addColumn<QString>("newcomer");
        QTest::addColumn<bool>("room");
        const QStringList l_three = {"a1:mallory", "a1:mallory", "a1:mallory"};
        QTest::newRow("one address: in the order asked") << 8 << l_three << QList<int>{1, 2, 3} << "a1:mallory" << true;
        // A neighbour at another address waits for one of the stranger's, not all of them.
        QTest::newRow("addresses in turn")
            << 8 << l_three + QStringList{"a2:bob", "a3:carol"} << QList<int>{1, 4, 5, 2, 3} << "a2:bob" << true;
        // A friend asking his share list waits for nobody's line.
        QTest::newRow("a friend first") << 8 << l_three + QStringList{"f:dave", "a2:bob"} << QList<int>{4, 1, 5, 2, 3}
                                        << "a1:mallory" << true;
        QTest::newRow("at the bound: the stranger again waits")
            << 3 << l_three << QList<int>{1, 2, 3} << "a1:mallory" << false;
        QTest::newRow("one below the bound: the stranger again goes on")
            << 4 << l_three << QList<int>{1, 2, 3} << "a1:mallory" << true;
        QTest::newRow("at the bound: another address goes on")
            << 3 << l_three << QList<int>{1, 2, 3} << "a2:bob" << true;
        // A neighbour at the stranger's address keeps his own name's part of the address's share.
        QTest::newRow("at the bound: a neighbour at his address goes on")
            << 3 << l_three << QList<int>{1, 2, 3} << "a1:carol" << true;
        QTest::newRow("at the bound: a friend goes on") << 3 << l_three << QList<int>{1, 2, 3} << "f:mallory" << true;
        // The stranger's name and address, but a friend: his work is never counted against the stranger's.
        QTest::newRow("at the bound: a friend at the stranger's address goes on")
            << 3 << l_three << QList<int>{1, 2, 3} << "f1:mallory" << true;
        QTest::newRow("at the bound: the address with less goes on")
            << 4 << l_three + QStringList{"a2:bob"} << QList<int>{1, 4, 2, 3} << "a2:bob" << true;
    }

    // The room is asked while all the work waits, then the work is taken in turn.
    void TurnsAndRoom()
    {
        QFETCH(int, maxCount);
        QFETCH(QStringList, asked);
        QFETCH(QList<int>, taken);
        QFETCH(QString, newcomer);
        QFETCH(bool, room);
        WorkBudget l_budget(maxCount, FairShare::kUnbounded);
        for (int l_index = 0; l_index < asked.size(); ++l_index)
            l_budget.Add(WorkBudget::Work(l_index + 1), AskerOf(asked.at(l_index)), 10);
        QCOMPARE(l_budget.HasRoomFor(AskerOf(newcomer), 10), room);
        QList<int> l_order;
        for (WorkBudget::Work l_work = l_budget.TakeNext(); l_work != 0; l_work = l_budget.TakeNext())
            l_order.append(int(l_work));
        QCOMPARE(l_order, taken);
        // Taken work stays counted until it is done.
        QCOMPARE(l_budget.Waiting(), 0);
        for (const int l_work : qAsConst(l_order))
            l_budget.Done(WorkBudget::Work(l_work));
        QCOMPARE(l_budget.Held(Measure::Count), qint64(0));
        QVERIFY(l_budget.HasRoomFor(AskerOf(newcomer), 10));
    }

    // A piece asked for again while it waits is one piece: taken once, counted once.
    void WorkAskedAgainWaitsOnce_data()
    {
        QTest::addColumn<QString>("asker");
        QTest::newRow("a friend's") << "f1:dave";
        QTest::newRow("a stranger's") << "a1:mallory";
    }

    void WorkAskedAgainWaitsOnce()
    {
        QFETCH(QString, asker);
        WorkBudget l_budget(8, FairShare::kUnbounded);
        l_budget.Add(1, AskerOf(asker), 10);
        l_budget.Add(1, AskerOf(asker), 10);
        QCOMPARE(l_budget.Waiting(), 1);
        QCOMPARE(l_budget.TakeNext(), WorkBudget::Work(1));
        QCOMPARE(l_budget.TakeNext(), WorkBudget::Work(0));
        QCOMPARE(l_budget.Waiting(), 0);
    }

    // By bytes: exactly at the bound, and one byte past it.
    void RoomByBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("room");
        QTest::newRow("at the bound") << qint64(40) << true;
        QTest::newRow("one byte past") << qint64(41) << false;
    }

    void RoomByBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, room);
        WorkBudget l_budget(FairShare::kUnbounded, 100);
        l_budget.Add(1, AskerOf("a1:mallory"), 60);
        QCOMPARE(l_budget.HasRoomFor(AskerOf("a1:mallory"), bytes), room);
    }

    void RandomWorkAgainstAModel_data() { AddSeedRows(4); }

    // Random work asked, taken, done or given up against a model: the first line is served first,
    // then the addresses waiting in turn after the last served, each address in the order asked; what
    // is counted is what was asked and not done; whoever is told to wait stands, at a bound, above the
    // max-min level of the addresses (his own counted with the newcomer); and nothing is taken twice
    // or lost; and a name at an address is owed work exactly while a piece of his is not done.
    void RandomWorkAgainstAModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_count) { return int(l_random() % quint32(i_count)); };
        constexpr qint64 kMaxCount = 12;
        constexpr qint64 kMaxBytes = 4000;
        WorkBudget l_budget(kMaxCount, kMaxBytes);
        struct Piece
        {
            WorkBudget::Asker m_asker;
            qint64 m_bytes = 0;
            bool m_taken = false;
        };
        std::map<WorkBudget::Work, Piece> l_model;
        std::deque<WorkBudget::Work> l_firstLine;
        std::map<quint32, std::deque<WorkBudget::Work>> l_lines;
        bool l_servedAny = false;
        quint32 l_lastServed = 0;
        WorkBudget::Work l_next = 1;
        int l_refused = 0;
        int l_turns = 0;
        for (int l_step = 0; l_step < 3000; ++l_step) {
            const int l_operation = Pick(10);
            if (l_operation < 5) {
                WorkBudget::Asker l_asker;
                l_asker.m_first = Pick(12) == 0;
                l_asker.m_address = l_asker.m_first ? 0 : quint32(1 + Pick(Pick(2) == 0 ? 2 : 6));
                l_asker.m_name = QString::number(Pick(3));
                const qint64 l_bytes = 1 + Pick(Pick(3) == 0 ? 1500 : 200);
                // Counted demands if he were taken in: the address's own with the newcomer.
                std::map<quint32, std::pair<qint64, qint64>> l_held;
                qint64 l_count = 0;
                qint64 l_sum = 0;
                for (const auto& l_entry : l_model) {
                    if (l_entry.second.m_asker.m_first)
                        continue;
                    auto& l_of = l_held[l_entry.second.m_asker.m_address];
                    ++l_of.first;
                    l_of.second += l_entry.second.m_bytes;
                    ++l_count;
                    l_sum += l_entry.second.m_bytes;
                }
                const bool l_room = l_budget.HasRoomFor(l_asker, l_bytes);
                if (l_asker.m_first || l_held.count(l_asker.m_address) == 0 ||
                    (l_count + 1 <= kMaxCount && l_sum + l_bytes <= kMaxBytes))
                    QVERIFY2(l_room, "refused below the bounds, or his first, or a friend");
                if (!l_room) {
                    ++l_refused;
                    // Above the level by a measure at its bound.
                    std::vector<qint64> l_counts;
                    std::vector<qint64> l_bytesHeld;
                    for (const auto& l_entry : l_held) {
                        const bool l_own = l_entry.first == l_asker.m_address;
                        l_counts.push_back(l_entry.second.first + (l_own ? 1 : 0));
                        l_bytesHeld.push_back(l_entry.second.second + (l_own ? l_bytes : 0));
                    }
                    const auto l_countLevel = MaxMinLevelOf(l_counts, kMaxCount);
                    const auto l_bytesLevel = MaxMinLevelOf(l_bytesHeld, kMaxBytes);
                    const auto& l_own = l_held.at(l_asker.m_address);
                    const bool l_aboveCount =
                        l_countLevel.second > 0 && (l_own.first + 1) * l_countLevel.second > l_countLevel.first;
                    const bool l_aboveBytes =
                        l_bytesLevel.second > 0 && (l_own.second + l_bytes) * l_bytesLevel.second > l_bytesLevel.first;
                    QVERIFY2(l_aboveCount || l_aboveBytes, "refused within his address's share");
                    // Told to wait, he does not ask yet.
                    continue;
                }
                const WorkBudget::Work l_work = l_next++;
                l_budget.Add(l_work, l_asker, l_bytes);
                l_model[l_work] = Piece{l_asker, l_bytes, false};
                if (l_asker.m_first)
                    l_firstLine.push_back(l_work);
                else
                    l_lines[l_asker.m_address].push_back(l_work);
            } else if (l_operation < 8) {
                WorkBudget::Work l_expected = 0;
                if (!l_firstLine.empty()) {
                    l_expected = l_firstLine.front();
                    l_firstLine.pop_front();
                } else if (!l_lines.empty()) {
                    auto l_line = l_servedAny ? l_lines.upper_bound(l_lastServed) : l_lines.begin();
                    if (l_line == l_lines.end())
                        l_line = l_lines.begin();
                    l_lastServed = l_line->first;
                    l_servedAny = true;
                    l_expected = l_line->second.front();
                    l_line->second.pop_front();
                    if (l_line->second.empty())
                        l_lines.erase(l_line);
                }
                QCOMPARE(l_budget.TakeNext(), l_expected);
                if (l_expected != 0) {
                    QVERIFY(!l_model.at(l_expected).m_taken);
                    l_model.at(l_expected).m_taken = true;
                    ++l_turns;
                }
            } else if (!l_model.empty()) {
                // Done, or given up while it waits (its asker went).
                auto l_entry = l_model.begin();
                std::advance(l_entry, Pick(int(l_model.size())));
                const WorkBudget::Work l_work = l_entry->first;
                if (!l_entry->second.m_taken) {
                    auto& l_line =
                        l_entry->second.m_asker.m_first ? l_firstLine : l_lines[l_entry->second.m_asker.m_address];
                    l_line.erase(std::find(l_line.begin(), l_line.end(), l_work));
                    if (!l_entry->second.m_asker.m_first && l_line.empty())
                        l_lines.erase(l_entry->second.m_asker.m_address);
                }
                l_model.erase(l_entry);
                l_budget.Done(l_work);
            }
            qint64 l_count = 0;
            qint64 l_sum = 0;
            int l_waiting = 0;
            for (const auto& l_entry : l_model) {
                l_waiting += l_entry.second.m_taken ? 0 : 1;
                if (l_entry.second.m_asker.m_first)
                    continue;
                ++l_count;
                l_sum += l_entry.second.m_bytes;
            }
            QCOMPARE(l_budget.Held(Measure::Count), l_count);
            QCOMPARE(l_budget.Held(Measure::Bytes), l_sum);
            QCOMPARE(l_budget.Waiting(), l_waiting);
            // Each name at each address is owed work while a piece of his is not done.
            for (quint32 l_address = 0; l_address <= 6; ++l_address)
                for (int l_name = 0; l_name < 3; ++l_name) {
                    const QString l_named = QString::number(l_name);
                    const bool l_owed = std::any_of(l_model.begin(), l_model.end(), [&](const auto& i_entry) {
                        return i_entry.second.m_asker.m_address == l_address &&
                               i_entry.second.m_asker.m_name == l_named;
                    });
                    QCOMPARE(l_budget.Owes(l_address, l_named), l_owed);
                }
        }
        // The run pressed the bounds and took turns.
        QVERIFY(l_refused > 0);
        QVERIFY(l_turns > 100);
    }
};

QTEST_GUILESS_MAIN(TestWorkBudget)
#include "tst_WorkBudget.moc"
