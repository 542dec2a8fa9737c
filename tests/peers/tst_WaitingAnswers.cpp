// The requests that wait for their address's share of the answers' worker: whose reading waits at the
// bound and whose goes on, that nothing read is dropped, and the order they are answered in; and
// random requests against a plain model of max-min shares.
#include <QtTest>

#include "peers/admission/WaitingAnswers.h"
#include "tests/support/MaxMinLevel.h"
#include "tests/support/TestSeeds.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

// "a1:mallory/x": the user mallory at address 1 asking for x.
struct Asked
{
    WaitingAnswers::Asker m_asker;
    QString m_what;
};

Asked AskedOf(const QString& i_text)
{
    const QStringList l_parts = i_text.split(QLatin1Char('/'));
    const QStringList l_who = l_parts.value(0).split(QLatin1Char(':'));
    Asked l_asked;
    l_asked.m_asker.m_address = l_who.value(0).mid(1).toUInt();
    l_asked.m_asker.m_name = l_who.value(1);
    l_asked.m_what = l_parts.value(1);
    return l_asked;
}

}

class TestWaitingAnswers final : public QObject
{
    Q_OBJECT

private slots:
    void WhoseReadingWaits_data()
    {
        QTest::addColumn<int>("maxCount");
        QTest::addColumn<QStringList>("waiting");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<bool>("held");
        const QStringList l_three = {"a1:mallory/x", "a1:mallory/y", "a1:mallory/z"};
        const QStringList l_four = l_three + QStringList{"a1:mallory/w"};
        QTest::newRow("one below the bound: the stranger read on") << 4 << l_three << "a1:mallory" << false;
        QTest::newRow("at the bound: the stranger held") << 4 << l_four << "a1:mallory" << true;
        // Read before his hold began, it waits all the same.
        QTest::newRow("one past the bound: the stranger held")
            << 4 << l_four + QStringList{"a1:mallory/v"} << "a1:mallory" << true;
        QTest::newRow("at the bound: another address read on") << 4 << l_four << "a2:bob" << false;
        QTest::newRow("one past the bound: another address read on")
            << 4 << l_four + QStringList{"a1:mallory/v"} << "a2:bob" << false;
        // His name's part of the address's share is his own.
        QTest::newRow("at the bound: a neighbour at his address read on") << 4 << l_four << "a1:carol" << false;
        // A peer asking two folders beside the stranger stays within his share.
        QTest::newRow("at the bound: a peer with one waiting asks a second")
            << 4 << l_three + QStringList{"a2:bob/x"} << "a2:bob" << false;
        QTest::newRow("at the bound: the furthest above held beside him")
            << 4 << l_three + QStringList{"a2:bob/x"} << "a1:mallory" << true;
        // The same asked again waits once: no nearer the bound.
        QTest::newRow("the same asked again") << 4 << l_three + QStringList{"a1:mallory/x"} << "a1:mallory" << false;
        QTest::newRow("nothing waits") << 1 << QStringList() << "a1:mallory" << false;
    }

    void WhoseReadingWaits()
    {
        QFETCH(int, maxCount);
        QFETCH(QStringList, waiting);
        QFETCH(QString, reader);
        QFETCH(bool, held);
        WaitingAnswers l_line(maxCount);
        int l_answered = 0;
        for (const QString& l_text : qAsConst(waiting)) {
            const Asked l_asked = AskedOf(l_text);
            l_line.Add(l_asked.m_asker, l_asked.m_what, [&l_answered] { ++l_answered; });
        }
        const Asked l_reader = AskedOf(reader);
        QCOMPARE(l_line.HoldsReading(l_reader.m_asker.m_address, l_reader.m_asker.m_name), held);
        const QHostAddress l_address(l_reader.m_asker.m_address);
        QCOMPARE(l_line.HoldsReading(l_address, l_reader.m_asker.m_name), held);
        // Nothing read is dropped: every distinct request is answered once there is room.
        const std::set<QString> l_distinct(waiting.begin(), waiting.end());
        QCOMPARE(l_line.Count(), int(l_distinct.size()));
        QCOMPARE(l_line.AnswerThoseWithRoom([](const WaitingAnswers::Asker&) { return true; }), int(l_distinct.size()));
        QCOMPARE(l_answered, int(l_distinct.size()));
        QCOMPARE(l_line.Count(), 0);
        QVERIFY(!l_line.HoldsReading(l_reader.m_asker.m_address, l_reader.m_asker.m_name));
    }

    // Past the bound a request is told it waits beyond it, and counted.
    void BeyondTheBound()
    {
        WaitingAnswers l_line(2);
        const auto l_none = [] {};
        QVERIFY(l_line.Add(AskedOf("a1:mallory/x").m_asker, "x", l_none));
        QVERIFY(l_line.Add(AskedOf("a1:mallory/y").m_asker, "y", l_none));
        QVERIFY(!l_line.Add(AskedOf("a1:mallory/z").m_asker, "z", l_none));
        QCOMPARE(l_line.BeyondBound(), qint64(1));
        // Within her share at another address.
        QVERIFY(l_line.Add(AskedOf("a2:bob/x").m_asker, "x", l_none));
        QCOMPARE(l_line.Count(), 4);
        QVERIFY(l_line.HasWaiting(QHostAddress(quint32(2)), "bob"));
        QVERIFY(!l_line.HasWaiting(QHostAddress(quint32(2)), "carol"));
        // A search the server passed on from carol waits under no address: her connection from any
        // address waits for its answer; dave's, at the same address, does not.
        QVERIFY(l_line.Add(AskedOf("a0:carol/search x").m_asker, "search x", l_none));
        QVERIFY(l_line.HasWaiting(QHostAddress(quint32(2)), "carol"));
        QVERIFY(l_line.HasWaiting(QHostAddress(quint32(7)), "carol"));
        QVERIFY(!l_line.HasWaiting(QHostAddress(quint32(2)), "dave"));
    }

    // Oldest first; those without room keep their place; the same asked again keeps its place and is
    // answered as asked last; what waits again while answered waits for the next call.
    void AnsweredInOrderAsRoomComes()
    {
        WaitingAnswers l_line(16);
        QStringList l_answered;
        const auto Add = [&](const QString& i_text, const QString& i_label) {
            const Asked l_asked = AskedOf(i_text);
            l_line.Add(l_asked.m_asker, l_asked.m_what, [&l_answered, i_label] { l_answered.append(i_label); });
        };
        Add("a1:mallory/x", "x1");
        Add("a2:bob/x", "bob x");
        Add("a1:mallory/y", "y");
        Add("a1:mallory/x", "x2");
        Add("a2:bob/y", "bob y");
        const auto l_onlyBob = [](const WaitingAnswers::Asker& i_asker) { return i_asker.m_name == "bob"; };
        QCOMPARE(l_line.AnswerThoseWithRoom(l_onlyBob), 2);
        QCOMPARE(l_answered, QStringList({"bob x", "bob y"}));
        l_answered.clear();
        // Mallory's first waits again when answered: it stays for the next call.
        const Asked l_again = AskedOf("a1:mallory/x");
        l_line.Add(AskedOf("a3:eve/z").m_asker, "z", [&] {
            l_answered.append("z");
            l_line.Add(l_again.m_asker, "x", [&l_answered] { l_answered.append("x3"); });
        });
        // Behind it one without room: the pass goes on past it, yet not to what was added meanwhile.
        Add("a4:carol/w", "carol w");
        const auto l_notCarol = [](const WaitingAnswers::Asker& i_asker) { return i_asker.m_name != "carol"; };
        QCOMPARE(l_line.AnswerThoseWithRoom(l_notCarol), 3);
        QCOMPARE(l_answered, QStringList({"x2", "y", "z"}));
        QCOMPARE(l_line.Count(), 2);
        QCOMPARE(l_line.AnswerThoseWithRoom([](const WaitingAnswers::Asker&) { return true; }), 2);
        QCOMPARE(l_answered.mid(3), QStringList({"carol w", "x3"}));

        // Room judged by what is asked too: Mallory's search waits for his last to be made, his
        // folder and a neighbour's search go.
        l_answered.clear();
        Add("a1:mallory/search", "mallory search");
        Add("a1:mallory/x", "x4");
        Add("a1:carol/search", "carol search");
        const auto l_notMallorysSearch = [](const WaitingAnswers::Asker& i_asker, const QString& i_what) {
            return i_asker.m_name != "mallory" || i_what != "search";
        };
        QCOMPARE(l_line.AnswerThoseWithRoom(l_notMallorysSearch), 2);
        QCOMPARE(l_answered, QStringList({"x4", "carol search"}));
        QCOMPARE(l_line.Count(), 1);
    }

    // The fewest any address has waiting: the first address, the last, one between, and none.
    void LeastCountOfTheAddresses()
    {
        WaitingAnswers l_line(16);
        QCOMPARE(l_line.LeastCount(), qint64(0));
        WaitingAnswers::Asker l_asker;
        const auto Add = [&](quint32 i_address, const QString& i_what) {
            l_asker.m_address = i_address;
            l_asker.m_name = QStringLiteral("user %1").arg(i_address);
            l_line.Add(l_asker, i_what, [] {});
        };
        for (const QString l_what : {"a", "b", "c"})
            Add(7, l_what);
        QCOMPARE(l_line.LeastCount(), qint64(3));
        Add(0xffffffffu, "a");
        Add(0xffffffffu, "b");
        QCOMPARE(l_line.LeastCount(), qint64(2));
        Add(0, "a");
        QCOMPARE(l_line.LeastCount(), qint64(1));
        Add(0, "b");
        Add(0, "c");
        Add(8, "a");
        QCOMPARE(l_line.LeastCount(), qint64(1));
        QCOMPARE(
            l_line.AnswerThoseWithRoom([](const WaitingAnswers::Asker& i_asker) { return i_asker.m_address == 8; }), 1);
        QCOMPARE(l_line.LeastCount(), qint64(2));
    }

    // The same asked again by a friend now (he was a stranger when he first asked): it waits as his,
    // and is answered when a friend's has room.
    void AskedAgainTheAskerIsTheLatest()
    {
        WaitingAnswers l_line(4);
        int l_answered = 0;
        WaitingAnswers::Asker l_asker = AskedOf("a1:bob/x").m_asker;
        l_line.Add(l_asker, "x", [&l_answered] { ++l_answered; });
        l_asker.m_first = true;
        l_line.Add(l_asker, "x", [&l_answered] { ++l_answered; });
        QCOMPARE(l_line.Count(), 1);
        QCOMPARE(l_line.AnswerThoseWithRoom([](const WaitingAnswers::Asker& i_asker) { return i_asker.m_first; }), 1);
        QCOMPARE(l_answered, 1);
    }

    void RandomRequestsAgainstAModel_data() { AddSeedRows(6); }

    // Random requests, answers as room comes and reads against a model: everything asked and not
    // answered waits, once per (address, name, what); a reader is held exactly when his address holds
    // some, the line is at its bound with him counted, and his address stands above the max-min level
    // of the addresses; nothing is answered twice or lost.
    void RandomRequestsAgainstAModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_count) { return int(l_random() % quint32(i_count)); };
        constexpr qint64 kMax = 10;
        WaitingAnswers l_line(kMax);
        using Key = std::tuple<quint32, QString, QString>;
        std::map<Key, int> l_model;
        std::map<int, int> l_answeredTimes;
        int l_nextLabel = 0;
        int l_held = 0;
        int l_beyond = 0;
        for (int l_step = 0; l_step < 2000; ++l_step) {
            const int l_operation = Pick(10);
            WaitingAnswers::Asker l_asker;
            l_asker.m_address = quint32(1 + Pick(Pick(2) == 0 ? 2 : 5));
            // One name to each address: its names' parts are the table's.
            l_asker.m_name = QStringLiteral("user %1").arg(l_asker.m_address);
            std::map<quint32, qint64> l_byAddress;
            for (const auto& l_entry : l_model)
                ++l_byAddress[std::get<0>(l_entry.first)];
            // Would the asker stand above his share with one more.
            bool l_above = false;
            if (l_byAddress.count(l_asker.m_address) != 0 && qint64(l_model.size()) + 1 > kMax) {
                std::vector<qint64> l_counts;
                for (const auto& l_entry : l_byAddress)
                    l_counts.push_back(l_entry.second + (l_entry.first == l_asker.m_address ? 1 : 0));
                const auto l_level = MaxMinLevelOf(l_counts, kMax);
                const qint64 l_own = l_byAddress.at(l_asker.m_address) + 1;
                l_above = l_level.second > 0 && l_own * l_level.second > l_level.first;
            }
            if (l_operation < 6) {
                const Key l_key(l_asker.m_address, l_asker.m_name, QString::number(Pick(4)));
                const bool l_new = l_model.count(l_key) == 0;
                const int l_label = l_nextLabel++;
                const bool l_within = l_line.Add(l_asker, std::get<2>(l_key),
                                                 [&l_answeredTimes, l_label] { ++l_answeredTimes[l_label]; });
                if (l_new) {
                    QCOMPARE(!l_within, l_above);
                    l_beyond += l_within ? 0 : 1;
                } else {
                    QVERIFY(l_within);
                }
                l_model[l_key] = l_label;
            } else if (l_operation < 8) {
                const bool l_holds = l_line.HoldsReading(l_asker.m_address, l_asker.m_name);
                QCOMPARE(l_holds, l_above);
                l_held += l_holds ? 1 : 0;
            } else {
                // Room for some addresses.
                const quint32 l_roomFrom = quint32(1 + Pick(5));
                std::set<int> l_expected;
                for (auto l_entry = l_model.begin(); l_entry != l_model.end();) {
                    if (std::get<0>(l_entry->first) >= l_roomFrom) {
                        l_expected.insert(l_entry->second);
                        l_entry = l_model.erase(l_entry);
                    } else {
                        ++l_entry;
                    }
                }
                std::map<int, int> l_before = l_answeredTimes;
                const int l_answered = l_line.AnswerThoseWithRoom(
                    [l_roomFrom](const WaitingAnswers::Asker& i_asker) { return i_asker.m_address >= l_roomFrom; });
                QCOMPARE(l_answered, int(l_expected.size()));
                for (const int l_label : l_expected) {
                    QCOMPARE(l_answeredTimes[l_label], 1);
                    l_before[l_label] = 1;
                }
                QCOMPARE(l_answeredTimes, l_before);
            }
            QCOMPARE(l_line.Count(), int(l_model.size()));
            QCOMPARE(l_line.BeyondBound(), qint64(l_beyond));
            std::map<quint32, qint64> l_after;
            for (const auto& l_entry : l_model)
                ++l_after[std::get<0>(l_entry.first)];
            qint64 l_least = 0;
            for (const auto& l_count : l_after)
                l_least = l_least == 0 ? l_count.second : std::min(l_least, l_count.second);
            QCOMPARE(l_line.LeastCount(), l_least);
        }
        // The run pressed the bound.
        QVERIFY(l_held > 0);
    }
};

QTEST_GUILESS_MAIN(TestWaitingAnswers)
#include "tst_WaitingAnswers.moc"
