#include <QtTest>

#include "transfers/WaitingQueueRequests.h"
#include "tests/support/TestSeeds.h"

#include <QHostAddress>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

using Request = WaitingQueueRequests::Request;

namespace {

// "user@address:file", the file's name padded to the length given after a second colon, if any.
Request Parse(const QString& i_text)
{
    const QString l_user = i_text.section(QLatin1Char('@'), 0, 0);
    const QString l_rest = i_text.section(QLatin1Char('@'), 1);
    const QStringList l_parts = l_rest.split(QLatin1Char(':'));
    QString l_file = l_parts.value(1);
    if (l_parts.size() > 2)
        l_file = l_file.leftJustified(l_parts[2].toInt(), QLatin1Char('.'));
    return {l_user, l_file, l_parts[0], WaitingQueueRequests::Kind::Queue};
}

QString FileOf(const Request& i_request)
{
    return i_request.m_file.left(3);
}

// A short request as the rows write them: five letters, eight for the address, three for the file.
constexpr qint64 kShort = (5 + 8 + 3) * 2 + WaitingQueueRequests::kBookkeepingBytes;
constexpr qint64 kLong = (5 + 8 + 1000) * 2 + WaitingQueueRequests::kBookkeepingBytes;
constexpr qint64 kNoBound = 1 << 30;

}

// Which waiting queue request gives way when too many wait, decided from the requests alone.
class TestWaitingQueueRequests final : public QObject
{
    Q_OBJECT

private slots:
    void GreediestGivesWay_data()
    {
        QTest::addColumn<int>("maxCount");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QStringList>("waiting");

        QTest::newRow("a neighbour behind a flooder's address waits")
            << 4 << kNoBound
            << QStringList{"flood@10.0.0.9:f00", "flood@10.0.0.9:f01", "flood@10.0.0.9:f02", "flood@10.0.0.9:f03",
                           "flood@10.0.0.9:f04", "flood@10.0.0.9:f05", "neigh@10.0.0.9:f06"}
            << QStringList{"f04", "f05", "f03"} << QStringList{"f00", "f01", "f02", "f06"};
        QTest::newRow("a newcomer from another address waits")
            << 4 << kNoBound << QStringList{"flood@10.0.0.9:f00", "flood@10.0.0.9:f01", "flood@10.0.0.9:f02",
                                            "flood@10.0.0.9:f03", "flood@10.0.0.9:f04", "newco@10.0.0.8:f05"}
            << QStringList{"f04", "f03"} << QStringList{"f00", "f05", "f01", "f02"};
        QTest::newRow("of names behind one address, the one holding the most")
            << 4 << kNoBound
            << QStringList{"flood@10.0.0.9:f00", "flood@10.0.0.9:f01", "flood@10.0.0.9:f02", "third@10.0.0.9:f03",
                           "neigh@10.0.0.9:f04"}
            << QStringList{"f02"} << QStringList{"f00", "f01", "f03", "f04"};
        // A newcomer's share is never zero: of those as far above theirs, the newest gives way.
        QTest::newRow("the total holds: a newcomer from a fifth address")
            << 4 << kNoBound
            << QStringList{"usera@10.0.0.1:f00", "userb@10.0.0.2:f01", "userc@10.0.0.3:f02", "userd@10.0.0.4:f03",
                           "usere@10.0.0.5:f04"}
            << QStringList{"f03"} << QStringList{"f00", "f01", "f02", "f04"};
        QTest::newRow("the total holds: a second request from one of four")
            << 4 << kNoBound
            << QStringList{"usera@10.0.0.1:f00", "userb@10.0.0.2:f01", "userc@10.0.0.3:f02", "userd@10.0.0.4:f03",
                           "usera@10.0.0.1:f04"}
            << QStringList{"f04"} << QStringList{"f00", "f01", "f02", "f03"};
        // The flooder's address is above its share and so is his name: his new requests are refused,
        // never made room for from his own older ones.
        QTest::newRow("a flooder's own requests never give way to his newer")
            << 4 << kNoBound << QStringList{"flood@10.0.0.9:f00", "flood@10.0.0.9:f01", "neigh@10.0.0.8:f02",
                                            "flood@10.0.0.9:f03", "flood@10.0.0.9:f04", "flood@10.0.0.9:f05"}
            << QStringList{"f04", "f05"} << QStringList{"f00", "f02", "f01", "f03"};
        // Within an address above its share, another name below its own share is let in at the cost
        // of the greediest name there.
        QTest::newRow("a name below its share behind a full address")
            << 4 << kNoBound << QStringList{"flood@10.0.0.9:f00", "flood@10.0.0.9:f01", "flood@10.0.0.9:f02",
                                            "other@10.0.0.8:f03", "neigh@10.0.0.9:f04", "flood@10.0.0.9:f05"}
            << QStringList{"f02", "f05"} << QStringList{"f00", "f03", "f01", "f04"};
        // Long names weigh more: a flood of 2,000-character names gives way to short requests.
        QTest::newRow("bytes and count together")
            << 6 << 2 * kLong + 2 * kShort
            << QStringList{"flood@10.0.0.9:f00:1000", "flood@10.0.0.9:f01:1000", "usera@10.0.0.1:f02",
                           "userb@10.0.0.2:f03", "flood@10.0.0.9:f04:1000"}
            << QStringList{"f04"} << QStringList{"f00", "f02", "f03", "f01"};
        QTest::newRow("weighed in bytes: long names give way to a short one")
            << 100 << 3 * kLong
            << QStringList{"flood@10.0.0.9:f00:1000", "flood@10.0.0.9:f01:1000", "flood@10.0.0.9:f02:1000",
                           "flood@10.0.0.9:f03:1000", "neigh@10.0.0.8:f04"}
            << QStringList{"f03", "f02"} << QStringList{"f00", "f04", "f01"};
        QTest::newRow("short names up to the bytes bound all wait")
            << 100 << 3 * kShort
            << QStringList{"usera@10.0.0.1:f00", "usera@10.0.0.1:f01", "userb@10.0.0.2:f02", "userb@10.0.0.2:f03"}
            << QStringList{"f03"} << QStringList{"f00", "f02", "f01"};
        QTest::newRow("one request heavier than the bound")
            << 100 << kLong - 1 << QStringList{"flood@10.0.0.9:f00:1000"} << QStringList{"f00"} << QStringList{};
    }

    // Run twice over: the requests taken are counted off their address and name, so an emptied line
    // decides as a new one does.
    void GreediestGivesWay()
    {
        QFETCH(int, maxCount);
        QFETCH(qint64, maxBytes);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, refused);
        QFETCH(QStringList, waiting);
        WaitingQueueRequests l_line(maxCount, maxBytes);
        for (int l_pass = 0; l_pass < 2; ++l_pass) {
            QStringList l_refused;
            std::set<QString> l_addresses;
            for (const QString& l_text : requests) {
                const Request l_request = Parse(l_text);
                l_addresses.insert(l_request.m_address);
                for (const Request& l_gone : l_line.Add(l_request))
                    l_refused << FileOf(l_gone);
            }
            QCOMPARE(l_refused, refused);
            QCOMPARE(l_line.Count(), waiting.size());
            QVERIFY(l_line.Bytes() <= maxBytes);
            QStringList l_taken;
            while (!l_line.Empty())
                l_taken << FileOf(l_line.TakeNext());
            QCOMPARE(l_taken, waiting);
            QCOMPARE(l_line.Bytes(), qint64(0));
            for (const QString& l_address : l_addresses) {
                QCOMPARE(l_line.CountFrom(l_address), 0);
                QCOMPARE(l_line.BytesFrom(l_address), qint64(0));
            }
        }
    }

    // What is held is told per address while the requests wait.
    void HeldPerAddress()
    {
        WaitingQueueRequests l_line(10, kNoBound);
        l_line.Add(Parse(QStringLiteral("usera@10.0.0.1:f00")));
        l_line.Add(Parse(QStringLiteral("userb@10.0.0.1:f01:1000")));
        l_line.Add(Parse(QStringLiteral("userc@10.0.0.2:f02")));
        QCOMPARE(l_line.CountFrom(QStringLiteral("10.0.0.1")), 2);
        QCOMPARE(l_line.BytesFrom(QStringLiteral("10.0.0.1")), kShort + kLong);
        QCOMPARE(l_line.Bytes(), 2 * kShort + kLong);
        QCOMPARE(FileOf(l_line.TakeNext()), QStringLiteral("f00"));
        QCOMPARE(l_line.CountFrom(QStringLiteral("10.0.0.1")), 1);
        QCOMPARE(l_line.BytesFrom(QStringLiteral("10.0.0.1")), kLong);
    }

    // Whose connection is left unread for the line: one whose next request would stand above its share,
    // as the line is now. A flooder at the bound is; the friend below his share, a newcomer address and
    // a user behind the flooder's address are read; the flooder again once its requests are taken.
    void HoldsReading_data()
    {
        QTest::addColumn<QStringList>("waiting");
        QTest::addColumn<int>("taken");
        QTest::addColumn<QString>("asker");
        QTest::addColumn<bool>("held");

        // Bound 8: the flooder holds 6, the friend 2.
        const QStringList l_flood{QStringLiteral("flood@10.0.0.1:f00"), QStringLiteral("flood@10.0.0.1:f01"),
                                  QStringLiteral("flood@10.0.0.1:f02"), QStringLiteral("frien@10.0.0.2:f03"),
                                  QStringLiteral("flood@10.0.0.1:f04"), QStringLiteral("frien@10.0.0.2:f05"),
                                  QStringLiteral("flood@10.0.0.1:f06"), QStringLiteral("flood@10.0.0.1:f07")};
        QTest::newRow("flooder at the bound") << l_flood << 0 << QStringLiteral("flood@10.0.0.1") << true;
        QTest::newRow("friend below his share") << l_flood << 0 << QStringLiteral("frien@10.0.0.2") << false;
        QTest::newRow("newcomer address") << l_flood << 0 << QStringLiteral("newco@10.0.0.3") << false;
        QTest::newRow("user behind the flooder's address") << l_flood << 0 << QStringLiteral("neigh@10.0.0.1") << false;
        QTest::newRow("flooder below the bound")
            << QStringList(l_flood.mid(0, 7)) << 0 << QStringLiteral("flood@10.0.0.1") << false;
        // One taken (its f00): room for its next.
        QTest::newRow("flooder once one is taken") << l_flood << 1 << QStringLiteral("flood@10.0.0.1") << false;
        QTest::newRow("empty line") << QStringList() << 0 << QStringLiteral("flood@10.0.0.1") << false;
    }

    void HoldsReading()
    {
        QFETCH(QStringList, waiting);
        QFETCH(int, taken);
        QFETCH(QString, asker);
        QFETCH(bool, held);
        WaitingQueueRequests l_line(8, kNoBound);
        for (const QString& l_text : waiting)
            QVERIFY(l_line.Add(Parse(l_text)).empty());
        for (int l_index = 0; l_index < taken; ++l_index)
            l_line.TakeNext();
        const Request l_asker = Parse(asker + QStringLiteral(":f99"));
        QCOMPARE(l_line.HoldsReading(QHostAddress(l_asker.m_address), l_asker.m_user), held);
        // Held exactly when its next request would be refused; one admitted fills the line again.
        const std::vector<Request> l_refused = l_line.Add(l_asker);
        QCOMPARE(!l_refused.empty() && l_refused.back().m_file == l_asker.m_file, held);
    }

    // Random requests from many addresses and names (some long), and requests taken, against a plain
    // line: the addresses take turns, each its oldest, a new one's after those already waiting; the
    // line holds what the model holds, per address too; the
    // bounds hold; a request whose address and name would hold no more than an equal split of the
    // bound (never above a max-min share) is never refused, and nobody at or below an equal split
    // gives way. QUILLFEN_TEST_SEED reruns one seed (tests/support/TestSeeds.h).
    void RandomAgainstModel_data() { AddSeedRows(12); }

    void RandomAgainstModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_below) { return int(l_random() % quint32(i_below)); };
        const int l_maxCount = 8 + Pick(40);
        const qint64 l_maxBytes = Pick(2) == 0 ? kNoBound : qint64(l_maxCount) * (kShort + Pick(int(kLong)));
        const int l_addresses = 2 + Pick(30);
        WaitingQueueRequests l_line(l_maxCount, l_maxBytes);
        std::vector<Request> l_model;
        // The addresses with requests in the model, the next to be taken from first.
        std::vector<QString> l_turns;
        const auto Holds = [&](const QString& i_address) {
            return std::any_of(l_model.begin(), l_model.end(),
                               [&](const Request& i_held) { return i_held.m_address == i_address; });
        };
        const auto DropEmptyTurns = [&] {
            l_turns.erase(std::remove_if(l_turns.begin(), l_turns.end(),
                                         [&](const QString& i_address) { return !Holds(i_address); }),
                          l_turns.end());
        };
        int l_refusedCount = 0;
        int l_heldCount = 0;
        int l_next = 0;
        for (int l_step = 0; l_step < 2000; ++l_step) {
            const QString l_where = QStringLiteral("seed %1 step %2").arg(seed).arg(l_step);
            if (Pick(3) == 0 && !l_model.empty()) {
                const Request l_first = l_line.TakeNext();
                const QString l_turn = l_turns.front();
                const auto l_expected = std::find_if(l_model.begin(), l_model.end(),
                                                     [&](const Request& i_held) { return i_held.m_address == l_turn; });
                QVERIFY2(l_expected != l_model.end() && l_first.m_file == l_expected->m_file, qPrintable(l_where));
                l_model.erase(l_expected);
                l_turns.erase(l_turns.begin());
                if (Holds(l_turn))
                    l_turns.push_back(l_turn);
                continue;
            }
            // A few greedy addresses send most requests.
            const int l_address = Pick(4) == 0 ? Pick(l_addresses) : Pick(3);
            Request l_request{QStringLiteral("name%1").arg(Pick(4)),
                              QStringLiteral("%1:").arg(l_next++).leftJustified(Pick(8) == 0 ? 1000 : 3, '.'),
                              QStringLiteral("10.0.%1.%2").arg(l_address / 256).arg(l_address % 256),
                              Pick(4) == 0 ? WaitingQueueRequests::Kind::PlaceInLine
                                           : WaitingQueueRequests::Kind::Queue};

            // Each holder's count and bytes in the model, the newcomer counted in.
            struct Holding
            {
                qint64 m_count = 0;
                qint64 m_bytes = 0;
            };
            std::map<QString, Holding> l_byAddress;
            std::map<QString, Holding> l_byName;
            Holding l_total;
            const auto Count = [&](const Request& i_held) {
                for (Holding* lp_holding : {&l_byAddress[i_held.m_address], &l_total}) {
                    lp_holding->m_count += 1;
                    lp_holding->m_bytes += WaitingQueueRequests::WeightOf(i_held);
                }
                if (i_held.m_address == l_request.m_address) {
                    l_byName[i_held.m_user].m_count += 1;
                    l_byName[i_held.m_user].m_bytes += WaitingQueueRequests::WeightOf(i_held);
                }
            };
            for (const Request& l_held : l_model)
                Count(l_held);
            Count(l_request);
            const bool l_full = l_total.m_count > l_maxCount || l_total.m_bytes > l_maxBytes;
            const qint64 l_addressCount = l_maxCount / qint64(l_byAddress.size());
            const qint64 l_addressBytes = l_maxBytes / qint64(l_byAddress.size());
            const Holding& l_own = l_byAddress[l_request.m_address];
            const Holding& l_ownName = l_byName[l_request.m_user];
            const bool l_withinEqualSplit = l_own.m_count <= l_addressCount && l_own.m_bytes <= l_addressBytes &&
                                            l_ownName.m_count <= l_addressCount / qint64(l_byName.size()) &&
                                            l_ownName.m_bytes <= l_addressBytes / qint64(l_byName.size());

            // Its connection left unread: only at the bound, only above an equal split, and by count
            // alone exactly when its request would be refused.
            const bool l_held = l_line.HoldsReading(QHostAddress(l_request.m_address), l_request.m_user);
            QVERIFY2(!l_held || l_full, qPrintable(l_where + " held with room"));
            QVERIFY2(!l_held || !l_withinEqualSplit, qPrintable(l_where + " held within its share"));

            const std::vector<Request> l_refused = l_line.Add(l_request);
            if (l_maxBytes == kNoBound) {
                const bool l_newcomerRefused = !l_refused.empty() && l_refused.back().m_file == l_request.m_file;
                QVERIFY2(l_held == l_newcomerRefused,
                         qPrintable(l_where + (l_held ? " held but taken in" : " read but refused")));
                l_heldCount += l_held ? 1 : 0;
            }
            for (const Request& l_gone : l_refused) {
                if (l_gone.m_file == l_request.m_file) {
                    QVERIFY2(l_full, qPrintable(l_where + " refused with room"));
                    QVERIFY2(!l_withinEqualSplit, qPrintable(l_where + " refused within its share"));
                    ++l_refusedCount;
                    continue;
                }
                QVERIFY2(l_gone.m_address != l_request.m_address || l_gone.m_user != l_request.m_user,
                         qPrintable(l_where + " the requester's own name gave way to it"));
                const Holding& l_victim = l_byAddress[l_gone.m_address];
                QVERIFY2(l_victim.m_count > l_addressCount || l_victim.m_bytes > l_addressBytes,
                         qPrintable(l_where + " a holder within an equal split gave way"));
                const auto l_found = std::find_if(l_model.begin(), l_model.end(), [&](const Request& i_held) {
                    return i_held.m_file == l_gone.m_file;
                });
                QVERIFY2(l_found != l_model.end(), qPrintable(l_where + " gave way twice"));
                l_model.erase(l_found);
            }
            DropEmptyTurns();
            if (l_refused.empty() || l_refused.back().m_file != l_request.m_file) {
                if (!Holds(l_request.m_address))
                    l_turns.push_back(l_request.m_address);
                l_model.push_back(l_request);
            }
            QVERIFY2(l_line.Count() <= l_maxCount && l_line.Bytes() <= l_maxBytes, qPrintable(l_where));
            QCOMPARE(l_line.Count(), int(l_model.size()));
            qint64 l_modelBytes = 0;
            int l_fromRequester = 0;
            for (const Request& l_held : l_model) {
                l_modelBytes += WaitingQueueRequests::WeightOf(l_held);
                l_fromRequester += l_held.m_address == l_request.m_address ? 1 : 0;
            }
            QCOMPARE(l_line.Bytes(), l_modelBytes);
            QCOMPARE(l_line.CountFrom(l_request.m_address), l_fromRequester);
            // Whether a name at an address still waits for answers: the requester's, and another's.
            for (const QString& l_name : {l_request.m_user, QStringLiteral("name%1").arg(Pick(4))}) {
                const bool l_waits = std::any_of(l_model.begin(), l_model.end(), [&](const Request& i_held) {
                    return i_held.m_address == l_request.m_address && i_held.m_user == l_name;
                });
                QVERIFY2(l_line.HasWaiting(QHostAddress(l_request.m_address), l_name) == l_waits,
                         qPrintable(l_where + " waiting for answers: " + l_name));
            }
        }
        QVERIFY(l_refusedCount > 0);
        QVERIFY(l_maxBytes != kNoBound || l_heldCount > 0);
    }
};

QTEST_GUILESS_MAIN(TestWaitingQueueRequests)
#include "tst_WaitingQueueRequests.moc"
