// Which connections give way when unsent bytes pass their bound, without sockets: the furthest above
// its share first, never one at or below it, never one kept. The sockets' side is tst_PeerConnectionTable's.
#include <QtTest>

#include "peers/admission/UnsentByteShares.h"
#include "tests/support/TestSeeds.h"
#include "tests/support/UnsentSharesModel.h"

#include <limits>
#include <map>
#include <random>

using Holding = UnsentByteShares::Holding;
using Holders = std::vector<UnsentByteShares::Holder>;

Q_DECLARE_METATYPE(Holders)

class TestUnsentByteShares final : public QObject
{
    Q_OBJECT

private slots:
    void KeptAndWithinTheBound_data()
    {
        QTest::addColumn<bool>("kept");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<Holders>("chosen");

        // Address 1 holds 600 on two connections of one name, address 2 (a friend) 200: at a bound of
        // 600, the level is 400.
        QTest::newRow("within the bound: nobody") << false << qint64(800) << Holders{};
        QTest::newRow("one byte past it: the largest of the furthest above") << false << qint64(799) << Holders{1};
        // The user's own work waits on the largest: the other of its address goes instead, and that
        // is enough.
        QTest::newRow("the largest kept: the next of its address") << true << qint64(600) << Holders{2};
        // At a bound of 100 the level is 50: the friend too is above it, and goes once his is the
        // address holding the most that may go.
        QTest::newRow("past what the others can free: those that may go") << true << qint64(100) << Holders{2, 3};
    }

    void KeptAndWithinTheBound()
    {
        QFETCH(bool, kept);
        QFETCH(qint64, bound);
        QFETCH(Holders, chosen);
        const std::vector<Holding> l_holdings = {{1, 1, QStringLiteral("crowd"), 400, kept},
                                                 {2, 1, QStringLiteral("crowd"), 200, false},
                                                 {3, 2, QStringLiteral("friend"), 200, false}};
        QCOMPARE(UnsentByteShares::GiveWay(l_holdings, bound), chosen);
    }

    // What a holder counts is capped, so that no sum of holdings overflows: two at the cap fit a
    // bound of twice it, and one byte less sends one of them.
    void HoldingsCountUpToTheCap()
    {
        const qint64 l_huge = std::numeric_limits<qint64>::max();
        const std::vector<Holding> l_holdings = {{1, 1, QStringLiteral("crowd"), l_huge, false},
                                                 {2, 2, QStringLiteral("friend"), l_huge, false}};
        QCOMPARE(UnsentByteShares::GiveWay(l_holdings, 2 * FairShare::kMaxHolderBytes), Holders{});
        QCOMPARE(UnsentByteShares::GiveWay(l_holdings, 2 * FairShare::kMaxHolderBytes - 1).size(), size_t(1));
    }

    void RunningSumsFollowEachChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<Holders>("chosen");

        // Address 1: a crowd's two connections (1: 400, 2: 300) and a neighbour under his own name (3:
        // 100); address 2: a friend (4: 250); address 3: a peer asking twice, on two connections (5 and
        // 6: 100 each). 1,250 in all; each row changes one holding, as a write or a peer's taking does.
        QTest::newRow("as they are, at the total: nobody") << "" << qint64(1250) << Holders{};
        QTest::newRow("as they are, a byte short: the crowd's largest") << "" << qint64(1249) << Holders{1};
        // The crowd's largest peer took its bytes: 850 left, of which the crowd's 300.
        QTest::newRow("the crowd's largest took all, at the total") << "1=0" << qint64(850) << Holders{};
        QTest::newRow("the crowd's largest took all, a byte short") << "1=0" << qint64(849) << Holders{2};
        QTest::newRow("the crowd's largest closed, a byte short") << "1-" << qint64(849) << Holders{2};
        // At 500 the level is 200 once the crowd's are gone: the friend is above it and goes, unless the
        // user's own work waits on his connection.
        QTest::newRow("a friend above his share goes") << "" << qint64(500) << Holders{1, 2, 4};
        QTest::newRow("a friend above his share, kept") << "4k" << qint64(500) << Holders{1, 2};
        // The peer asking twice grows one connection to 750: his address holds 850, the most, and his
        // largest goes; his two connections count together.
        QTest::newRow("a peer asking twice, at the total") << "6=750" << qint64(1900) << Holders{};
        QTest::newRow("a peer asking twice, a byte short") << "6=750" << qint64(1899) << Holders{6};
        // The neighbour grows to 500 beside the crowd's 700: the crowd's name is above its part of the
        // address's share, his is not.
        QTest::newRow("a neighbour at the crowd's address, a byte short") << "3=500" << qint64(1649) << Holders{1};
    }

    // The holdings are running sums, told each change: what a holder held before counts no more once
    // it changed, went or was kept, and the choice is that of the holdings as they are now.
    void RunningSumsFollowEachChange()
    {
        QFETCH(QString, change);
        QFETCH(qint64, bound);
        QFETCH(Holders, chosen);

        UnsentByteShares l_shares(bound);
        std::vector<Holding> l_holdings = {
            {1, 1, QStringLiteral("crowd"), 400, false},     {2, 1, QStringLiteral("crowd"), 300, false},
            {3, 1, QStringLiteral("neighbour"), 100, false}, {4, 2, QStringLiteral("friend"), 250, false},
            {5, 3, QStringLiteral("twice"), 100, false},     {6, 3, QStringLiteral("twice"), 100, false}};
        for (const Holding& l_holding : l_holdings)
            l_shares.Set(l_holding);
        if (!change.isEmpty()) {
            Holding& l_changed = l_holdings[size_t(change.left(1).toInt() - 1)];
            if (change.endsWith(QLatin1Char('k'))) {
                l_changed.m_kept = true;
                l_shares.SetKept(l_changed.m_holder, true);
            } else if (change.endsWith(QLatin1Char('-'))) {
                l_shares.Remove(l_changed.m_holder);
                l_changed.m_bytes = 0;
            } else {
                l_changed.m_bytes = change.mid(2).toLongLong();
                l_shares.Set(l_changed);
            }
        }
        qint64 l_total = 0;
        for (const Holding& l_holding : l_holdings) {
            l_total += l_holding.m_bytes;
            QCOMPARE(l_shares.BytesOf(l_holding.m_holder), l_holding.m_bytes);
        }
        QCOMPARE(l_shares.Total(), l_total);
        QCOMPARE(l_shares.IsPast(), l_total > bound);
        QCOMPARE(l_shares.GiveWay(), chosen);
        // Given at once, the same holdings choose the same.
        QCOMPARE(UnsentByteShares::GiveWay(l_holdings, bound), chosen);
    }

    // Random changes to the holdings of a few addresses or a crowd, one at a time as the connections
    // tell them (set, took some, closed, kept or no longer), against the plain model of the holdings as
    // they are: the sums agree after each, and each choice obeys the shares; QUILLFEN_TEST_SEED reruns
    // one seed, the fixed ones are in the test's CMake entry.
    void RandomChangesAgainstModel_data() { AddSeedRows(16); }

    void RandomChangesAgainstModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_below) { return int(l_random() % quint32(i_below)); };
        const int l_addresses = Pick(4) == 0 ? 20 + Pick(40) : 1 + Pick(6);
        const int l_holders = 1 + Pick(40);
        UnsentByteShares l_shares(1 + Pick(60000));
        std::map<UnsentByteShares::Holder, Holding> l_model;
        for (int l_step = 0; l_step < 200; ++l_step) {
            const UnsentByteShares::Holder l_holder = UnsentByteShares::Holder(1 + Pick(l_holders));
            const int l_what = Pick(10);
            if (l_what == 0) {
                l_shares.Remove(l_holder);
                l_model.erase(l_holder);
            } else if (l_what == 1) {
                const bool l_kept = Pick(3) == 0;
                l_shares.SetKept(l_holder, l_kept);
                if (l_model.count(l_holder) != 0)
                    l_model[l_holder].m_kept = l_kept;
            } else if (l_what == 2) {
                l_shares.SetBound(Pick(8) == 0 ? l_shares.Total() : qint64(Pick(60000)));
            } else {
                // A holder keeps its address, as a socket does; its name may come later.
                const Holding l_holding{
                    l_holder, quint32(1 + l_holder % quint64(l_addresses)), QStringLiteral("n%1").arg(Pick(3)),
                    Pick(5) == 0 ? 0 : (Pick(6) == 0 ? 1000 + Pick(50000) : 1 + Pick(3000)), Pick(8) == 0};
                l_shares.Set(l_holding);
                if (l_holding.m_bytes > 0)
                    l_model[l_holder] = l_holding;
                else
                    l_model.erase(l_holder);
            }
            std::vector<Holding> l_holdings;
            qint64 l_total = 0;
            for (const auto& l_entry : l_model) {
                l_holdings.push_back(l_entry.second);
                l_total += l_entry.second.m_bytes;
            }
            const QString l_where = QStringLiteral("seed %1 step %2: ").arg(seed).arg(l_step);
            QVERIFY2(l_shares.Total() == l_total && l_shares.HolderCount() == int(l_holdings.size()),
                     qPrintable(l_where + QStringLiteral("the sums went astray")));
            const auto l_now = l_model.find(l_holder);
            QVERIFY2(l_shares.BytesOf(l_holder) == (l_now == l_model.end() ? 0 : l_now->second.m_bytes),
                     qPrintable(l_where + QStringLiteral("the holder's bytes went astray")));
            const QString l_wrong =
                TestSupport::UnsentSharesModel(l_shares.Bound()).Check(l_holdings, l_shares.GiveWay());
            QVERIFY2(l_wrong.isEmpty(), qPrintable(l_where + l_wrong));
        }
    }

    // Random holdings of a few addresses or a crowd, some kept, against the plain model: each chosen may
    // go and is of the furthest above, and what stays is within the bound unless none may go;
    // QUILLFEN_TEST_SEED reruns one seed (tests/support/TestSeeds.h).
    void RandomAgainstModel_data() { AddSeedRows(16); }

    void RandomAgainstModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_below) { return int(l_random() % quint32(i_below)); };
        for (int l_round = 0; l_round < 60; ++l_round) {
            const int l_addresses = Pick(4) == 0 ? 20 + Pick(40) : 1 + Pick(6);
            const int l_count = 1 + Pick(40);
            std::vector<Holding> l_holdings;
            qint64 l_total = 0;
            for (int l_index = 0; l_index < l_count; ++l_index) {
                const qint64 l_bytes = Pick(5) == 0 ? 0 : (Pick(6) == 0 ? 1000 + Pick(50000) : 1 + Pick(3000));
                l_holdings.push_back({UnsentByteShares::Holder(l_index + 1), quint32(1 + Pick(l_addresses)),
                                      QStringLiteral("n%1").arg(Pick(3)), l_bytes, Pick(8) == 0});
                l_total += l_bytes;
            }
            // Mostly past the bound, now and then exactly at it or a byte short of it.
            const int l_where = Pick(8);
            const qint64 l_bound = l_where == 0   ? l_total
                                   : l_where == 1 ? std::max<qint64>(l_total - 1, 0)
                                                  : qint64(Pick(int(std::max<qint64>(l_total, 1))));
            const Holders l_chosen = UnsentByteShares::GiveWay(l_holdings, l_bound);
            const QString l_wrong = TestSupport::UnsentSharesModel(l_bound).Check(l_holdings, l_chosen);
            QVERIFY2(l_wrong.isEmpty(),
                     qPrintable(QStringLiteral("seed %1 round %2: %3").arg(seed).arg(l_round).arg(l_wrong)));
        }
    }
};

QTEST_GUILESS_MAIN(TestUnsentByteShares)
#include "tst_UnsentByteShares.moc"
