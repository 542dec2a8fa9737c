// Which connections give way when unsent bytes pass their bound, without sockets: the furthest above
// its share first, never one at or below it, never one kept. The sockets' side is tst_PeerConnectionTable's.
#include <QtTest>

#include "peers/admission/UnsentByteShares.h"
#include "tests/support/TestSeeds.h"
#include "tests/support/UnsentSharesModel.h"

#include <limits>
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
