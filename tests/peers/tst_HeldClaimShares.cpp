// The shares of held claims without sockets: random claims held, released, asked about and kept,
// from addresses of a few networks or of many, whose networks and addresses made false claims lately
// or not, against a plain model of what must hold: a newcomer is held within the bounds once those
// chosen are gone; nothing kept is chosen; a claim from a network within its share never gives way to
// another network's; one is refused for being above its share only when its network is above its
// own; a newcomer from a network holding nothing is never refused at the count while all may go; of a
// network's claims as far above, an asked one goes only when no unasked one stands as high with its
// address having lied as much; and of the other networks holding as much as the one that gives way,
// none with a claim that may go at the top of its network is more to blame (its address's false claims,
// then for an address with none those of a network that keeps lying), and none goes that is less to
// blame than a kept claim of its network standing as high (it waits with it); nor, of the newcomer's own
// network, any standing as high as the one that goes. QUILLFEN_TEST_SEED reruns one seed (tests/support/TestSeeds.h).
#include <QtTest>

#include "peers/admission/ClaimedNameCheck.h"
#include "peers/admission/HeldClaimShares.h"
#include "tests/support/TestSeeds.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using Measure = FairShare::Measure;
using Holder = HeldClaimShares::Holder;

struct ModelClaim
{
    quint32 m_address = 0;
    QString m_name;
    qint64 m_bytes = 0;
    bool m_asked = false;
    bool m_kept = false;
    // What its network has on its way, as the owner says.
    qint64 m_networkAsking = 0;
};

using Model = std::map<Holder, ModelClaim>;

qint64 Units(const ModelClaim& i_claim, Measure i_measure)
{
    return i_measure == Measure::Count ? 1 : i_claim.m_bytes;
}

quint32 NetworkOf(quint32 i_address)
{
    return HeldClaimShares::NetworkOf(i_address);
}

// Whether a network holding i_held is above the max-min level of the networks sharing i_bound, the
// newcomer counted in.
bool NetworkAbove(const Model& i_model, const ModelClaim& i_newcomer, Measure i_measure, qint64 i_bound,
                  quint32 i_network)
{
    std::map<quint32, qint64> l_byNetwork;
    for (const auto& l_claim : i_model)
        l_byNetwork[NetworkOf(l_claim.second.m_address)] += Units(l_claim.second, i_measure);
    l_byNetwork[NetworkOf(i_newcomer.m_address)] += Units(i_newcomer, i_measure);
    const qint64 l_held = l_byNetwork[i_network];
    qint64 l_sum = 0;
    for (const auto& l_network : l_byNetwork)
        l_sum += std::min(l_network.second, l_held);
    return l_held > 0 && l_sum > i_bound;
}

// What the claim's address, then its name, holds.
std::pair<qint64, qint64> PlaceOf(const Model& i_model, const ModelClaim& i_of, Measure i_measure)
{
    std::pair<qint64, qint64> l_place;
    for (const auto& l_claim : i_model)
        if (l_claim.second.m_address == i_of.m_address) {
            l_place.first += Units(l_claim.second, i_measure);
            if (l_claim.second.m_name == i_of.m_name)
                l_place.second += Units(l_claim.second, i_measure);
        }
    return l_place;
}

}

class TestHeldClaimShares final : public QObject
{
    Q_OBJECT

private slots:
    // A newcomer whose own address and name already hold the whole bound is refused as one above his
    // share, which is what he is told; not as one waiting for others above theirs to give way.
    void ANewcomerHoldingTheBoundIsRefusedAboveHisShare_data()
    {
        QTest::addColumn<bool>("byCount");
        QTest::newRow("at the count") << true;
        QTest::newRow("at the bytes") << false;
    }

    void ANewcomerHoldingTheBoundIsRefusedAboveHisShare()
    {
        QFETCH(bool, byCount);
        const quint32 l_address = 0x0a000001;
        HeldClaimShares l_shares;
        l_shares.SetBounds(byCount ? 4 : 1000, byCount ? 1000 : 40);
        for (Holder l_holder = 1; l_holder <= 4; ++l_holder)
            l_shares.Add(l_holder, l_address, QStringLiteral("x"), 10);
        const HeldClaimShares::Decision l_decision = l_shares.RoomFor(l_address, QStringLiteral("x"), 10);
        QVERIFY(!l_decision.m_admit);
        QVERIFY(l_decision.m_giveWay.empty());
        QVERIFY(l_decision.m_aboveShare);
        QCOMPARE(l_decision.m_pressed, byCount ? Measure::Count : Measure::Bytes);
        // From another network he would be taken in, one of them giving way.
        const HeldClaimShares::Decision l_elsewhere = l_shares.RoomFor(0x0b000001, QStringLiteral("y"), 10);
        QVERIFY(l_elsewhere.m_admit);
        QCOMPARE(l_elsewhere.m_giveWay.size(), size_t(1));
    }

    // Two networks hold as much, at the count and at the bytes, each one address at its top: the first
    // network one address with two claims of 15 bytes, the second a claim of 20 bytes (the oldest) and
    // one of 10 (the newest) from two addresses. Pressed at the count the newest goes, its bytes no matter;
    // at the bytes the largest of those at the top of their networks goes, however old.
    void AtTheBytesTheLargestGoesAtTheCountTheNewest_data()
    {
        QTest::addColumn<qint64>("countBound");
        QTest::addColumn<qint64>("bytesBound");
        QTest::addColumn<Holder>("goes");
        QTest::newRow("at the count") << qint64(4) << FairShare::kUnbounded << Holder(4);
        QTest::newRow("at the bytes") << FairShare::kUnbounded << qint64(60) << Holder(1);
        QTest::newRow("at both, the count first") << qint64(4) << qint64(60) << Holder(4);
    }

    void AtTheBytesTheLargestGoesAtTheCountTheNewest()
    {
        QFETCH(qint64, countBound);
        QFETCH(qint64, bytesBound);
        QFETCH(Holder, goes);
        HeldClaimShares l_shares;
        l_shares.SetBounds(countBound, bytesBound);
        l_shares.Add(1, 0x0b000001, QStringLiteral("large"), 20);
        l_shares.Add(2, 0x0a000001, QStringLiteral("a"), 15);
        l_shares.Add(3, 0x0a000001, QStringLiteral("b"), 15);
        l_shares.Add(4, 0x0b000002, QStringLiteral("newest"), 10);
        const HeldClaimShares::Decision l_decision = l_shares.RoomFor(0x0c000001, QStringLiteral("c"), 10);
        QVERIFY(l_decision.m_admit);
        QCOMPARE(l_decision.m_giveWay, std::vector<Holder>{goes});
    }

    // A claim added again as it grows keeps its age: of two networks holding one claim each at the
    // count, the newest still gives way, not the one added again.
    void AClaimAddedAgainKeepsItsAge()
    {
        HeldClaimShares l_shares;
        l_shares.SetBounds(2, FairShare::kUnbounded);
        l_shares.Add(1, 0x0a000001, QStringLiteral("a"), 10);
        l_shares.Add(2, 0x0b000001, QStringLiteral("b"), 10);
        l_shares.Add(1, 0x0a000001, QStringLiteral("a"), 20);
        QCOMPARE(l_shares.HolderCount(), 2);
        const HeldClaimShares::Decision l_decision = l_shares.RoomFor(0x0c000001, QStringLiteral("c"), 10);
        QVERIFY(l_decision.m_admit);
        QCOMPARE(l_decision.m_giveWay, std::vector<Holder>{2});
    }

    // One network holds all, at the bytes: a liar's address three claims, an honest neighbour's as
    // many. A newcomer of the network needs two to go: the liar's first, both standing as high; then
    // the neighbour's, who holds the most once the liar's has gone, not the liar's again.
    void OfTheOwnNetworkOnlyThoseStandingAsHighAfterThoseGoneGo()
    {
        HeldClaimShares l_shares;
        l_shares.SetBounds(FairShare::kUnbounded, 60);
        constexpr quint32 l_liar = 0x0a000001;
        l_shares.SetFalseClaims([](quint32 i_address) {
            return i_address == l_liar ? std::pair<qint64, qint64>(3, 0) : std::pair<qint64, qint64>();
        });
        for (Holder l_holder = 1; l_holder <= 3; ++l_holder)
            l_shares.Add(l_holder, 0x0a000002, QStringLiteral("h"), 10);
        for (Holder l_holder = 4; l_holder <= 6; ++l_holder)
            l_shares.Add(l_holder, l_liar, QStringLiteral("l"), 10);
        const HeldClaimShares::Decision l_decision = l_shares.RoomFor(0x0a000003, QStringLiteral("n"), 20);
        QVERIFY(l_decision.m_admit);
        QCOMPARE(l_decision.m_giveWay, (std::vector<Holder>{6, 3}));
    }

    void OfTheOwnNetworkNoMoreToBlameTheShareChooses_data()
    {
        QTest::addColumn<qint64>("countBound");
        QTest::addColumn<qint64>("bytesBound");
        QTest::addColumn<std::vector<Holder>>("goes");
        QTest::newRow("at the bytes the largest") << FairShare::kUnbounded << qint64(40) << std::vector<Holder>{1};
        QTest::newRow("at the count the newest") << qint64(2) << FairShare::kUnbounded << std::vector<Holder>{2};
    }

    // One network holds all: an address of it an older claim of 30 bytes and a newer one of 10 under one
    // name, none of its addresses having lied. A newcomer of the network takes the place of the one its
    // share would choose; with none more to blame, the false claims known change nothing.
    void OfTheOwnNetworkNoMoreToBlameTheShareChooses()
    {
        QFETCH(qint64, countBound);
        QFETCH(qint64, bytesBound);
        QFETCH(std::vector<Holder>, goes);
        HeldClaimShares l_shares;
        l_shares.SetBounds(countBound, bytesBound);
        l_shares.SetFalseClaims([](quint32) { return std::pair<qint64, qint64>(); });
        l_shares.Add(1, 0x0a000002, QStringLiteral("h"), 30);
        l_shares.Add(2, 0x0a000002, QStringLiteral("h"), 10);
        const HeldClaimShares::Decision l_decision = l_shares.RoomFor(0x0a000003, QStringLiteral("n"), 20);
        QVERIFY(l_decision.m_admit);
        QCOMPARE(l_decision.m_giveWay, goes);
    }

    // Every network holds one claim at the count, the newcomers' network two: a neighbour's, who lies
    // again and again from his address, and a newcomer's, asked about, who never lied. A crowd's claim
    // from a network of its own asks for room while the neighbour's claim is one that may not go yet
    // (held this turn). Before, his network stood furthest above its share and, of the claims of it that
    // might go, the newcomer's was the only one: it went in the liar's place.
    void ANeighboursKeptClaimDoesNotPushOutTheNewcomer_data()
    {
        QTest::addColumn<bool>("neighbourMayGo");
        QTest::addColumn<int>("neighbourHolds");
        QTest::addColumn<int>("neighbourLies");
        // The holder that goes: 0 none (refused for now), 1 the neighbour's first, 3 the newcomer's.
        QTest::addColumn<int>("goes");
        QTest::newRow("the liar's claim kept: none goes yet") << false << 1 << 3 << 0;
        QTest::newRow("the liar's two claims kept: none goes yet") << false << 2 << 3 << 0;
        QTest::newRow("the liar's claim may go: it goes") << true << 1 << 3 << 1;
        QTest::newRow("a kept claim no more to blame shields nobody") << false << 1 << 0 << 3;
    }

    void ANeighboursKeptClaimDoesNotPushOutTheNewcomer()
    {
        QFETCH(bool, neighbourMayGo);
        QFETCH(int, neighbourHolds);
        QFETCH(int, neighbourLies);
        QFETCH(int, goes);
        constexpr int kCrowdNetworks = 6;
        const quint32 l_neighbour = 0x7f0008fa;
        const quint32 l_newcomer = 0x7f000808;
        const auto Crowd = [](int i_network) { return 0x7f010001u | (quint32(i_network) << 8); };
        HeldClaimShares l_shares;
        l_shares.SetBounds(neighbourHolds + 1 + kCrowdNetworks, FairShare::kUnbounded);
        // Each crowd address lied once more than the neighbour, its claims each asked about.
        l_shares.SetFalseClaims([&](quint32 i_address) {
            const qint64 l_own = i_address == l_neighbour  ? neighbourLies
                                 : i_address == l_newcomer ? 0
                                                           : neighbourLies + 1;
            return ClaimedNameCheck::BlameFrom(l_own, 0);
        });
        for (int l_claim = 0; l_claim < neighbourHolds; ++l_claim)
            l_shares.Add(Holder(1 + l_claim), l_neighbour, QStringLiteral("nick %1").arg(l_claim), 10);
        l_shares.Add(3, l_newcomer, QStringLiteral("newcomer"), 10, true);
        for (int l_network = 0; l_network < kCrowdNetworks; ++l_network)
            l_shares.Add(Holder(10 + l_network), Crowd(l_network), QStringLiteral("liar %1").arg(l_network), 10, true);
        const HeldClaimShares::Decision l_decision =
            l_shares.RoomFor(Crowd(kCrowdNetworks), QStringLiteral("liar"), 10,
                             [&](Holder i_holder) { return neighbourMayGo || (i_holder != 1 && i_holder != 2); });
        if (goes == 0) {
            QVERIFY(!l_decision.m_admit);
            QVERIFY(l_decision.m_giveWay.empty());
            // Below his share: the owner lets one held this turn go for him, asking again without the rule.
            QVERIFY(!l_decision.m_aboveShare);
            const HeldClaimShares::Decision l_again =
                l_shares.RoomFor(Crowd(kCrowdNetworks), QStringLiteral("liar"), 10);
            QVERIFY(l_again.m_admit);
            QCOMPARE(l_again.m_giveWay.size(), size_t(1));
            QVERIFY(l_again.m_giveWay.front() == 1 || l_again.m_giveWay.front() == 2);
            return;
        }
        QVERIFY(l_decision.m_admit);
        QCOMPARE(l_decision.m_giveWay, std::vector<Holder>{Holder(goes)});
    }

    void RandomAgainstModel_data() { AddSeedRows(16); }

    void RandomAgainstModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_below) { return int(l_random() % quint32(i_below)); };
        // Count only, bytes only, or both, small enough to be full most of the time.
        const int l_kind = int(seed % 3);
        const qint64 l_countBound = l_kind == 1 ? FairShare::kUnbounded : 4 + Pick(16);
        const qint64 l_bytesBound = l_kind == 0 ? FairShare::kUnbounded : 300 + Pick(2000);
        // A crowd over a few networks, or each address a network of its own.
        const bool l_manyNetworks = seed % 4 == 3;
        HeldClaimShares l_shares;
        l_shares.SetBounds(l_countBound, l_bytesBound);
        Model l_model;
        l_shares.SetStanding([&](Holder i_holder) { return l_model.at(i_holder).m_networkAsking; });
        // The networks' false claims lately, as the owner says: changed now and then, few apart, so that
        // networks often tie.
        std::map<quint32, qint64> l_falseClaims;
        std::map<quint32, qint64> l_fromAddress;
        const auto FalseClaims = [&](quint32 i_address) {
            return ClaimedNameCheck::BlameFrom(l_fromAddress[i_address], l_falseClaims[NetworkOf(i_address)]);
        };
        l_shares.SetFalseClaims(FalseClaims);
        Holder l_next = 1;
        int l_admitted = 0;
        int l_refused = 0;
        for (int l_step = 0; l_step < 3000; ++l_step) {
            const QString l_where = QStringLiteral("seed %1 step %2").arg(seed).arg(l_step);
            const int l_what = Pick(10);
            if (l_what < 3 && !l_model.empty()) {
                auto l_entry = l_model.begin();
                std::advance(l_entry, Pick(int(l_model.size())));
                l_shares.Remove(l_entry->first);
                l_model.erase(l_entry);
                continue;
            }
            if (l_what == 3 && !l_model.empty()) {
                auto l_entry = l_model.begin();
                std::advance(l_entry, Pick(int(l_model.size())));
                l_entry->second.m_asked = !l_entry->second.m_asked;
                l_shares.SetAsked(l_entry->first, l_entry->second.m_asked);
                continue;
            }
            if (l_what == 4 && !l_model.empty()) {
                auto l_entry = l_model.begin();
                std::advance(l_entry, Pick(int(l_model.size())));
                l_entry->second.m_kept = !l_entry->second.m_kept;
                continue;
            }
            if (l_what == 5 && Pick(2) == 0) {
                const quint32 l_liar = (127u << 24) | (quint32(l_manyNetworks ? Pick(40) : Pick(3)) << 8) |
                                       quint32(1 + Pick(l_manyNetworks ? 2 : 4));
                // Around a network that keeps lying, and the addresses' own few apart.
                l_falseClaims[NetworkOf(l_liar)] = ClaimedNameCheck::kLyingNetworkWeight - 2 + Pick(4);
                l_fromAddress[l_liar] = Pick(2) == 0 ? 0 : Pick(3);
                continue;
            }
            const int l_network = l_manyNetworks ? Pick(40) : Pick(3);
            const quint32 l_address =
                (127u << 24) | (quint32(l_network) << 8) | quint32(1 + Pick(l_manyNetworks ? 2 : 4));
            const ModelClaim l_newcomer{l_address,
                                        QStringLiteral("n%1").arg(Pick(3)),
                                        Pick(8) == 0 ? qint64(100 + Pick(300)) : qint64(10 + Pick(40)),
                                        false,
                                        false,
                                        qint64(Pick(3))};
            const auto MayGo = [&](Holder i_holder) { return !l_model.at(i_holder).m_kept; };
            const HeldClaimShares::Decision l_decision =
                l_shares.RoomFor(l_newcomer.m_address, l_newcomer.m_name, l_newcomer.m_bytes, MayGo);

            std::set<Holder> l_chosen;
            for (const Holder l_holder : l_decision.m_giveWay) {
                QVERIFY2(l_model.count(l_holder) != 0 && !l_model.at(l_holder).m_kept, qPrintable(l_where));
                QVERIFY2(l_chosen.insert(l_holder).second, qPrintable(l_where));
            }
            // The bound the first step presses: the count when one more would pass it, else the bytes.
            const Measure l_measure = qint64(l_model.size()) + 1 > l_countBound ? Measure::Count : Measure::Bytes;
            const qint64 l_bound = l_measure == Measure::Count ? l_countBound : l_bytesBound;
            const quint32 l_own = NetworkOf(l_newcomer.m_address);
            if (!l_decision.m_giveWay.empty()) {
                const ModelClaim& l_first = l_model.at(l_decision.m_giveWay.front());
                const quint32 l_from = NetworkOf(l_first.m_address);
                // Another network's claim goes only when that network is above its share.
                if (l_from != l_own)
                    QVERIFY2(NetworkAbove(l_model, l_newcomer, l_measure, l_bound, l_from), qPrintable(l_where));
                else
                    QVERIFY2(NetworkAbove(l_model, l_newcomer, l_measure, l_bound, l_own), qPrintable(l_where));
                // Of the other networks holding as much, none with a claim that may go at the top of its
                // network lied more lately, nor its address as much.
                if (l_from != l_own) {
                    std::map<quint32, qint64> l_held;
                    std::map<quint32, std::pair<qint64, qint64>> l_top;
                    for (const auto& l_claim : l_model)
                        l_held[NetworkOf(l_claim.second.m_address)] += Units(l_claim.second, l_measure);
                    // One less to blame than a kept claim of its network standing as high waits with it.
                    const auto Shielded = [&](const ModelClaim& i_claim) {
                        return std::any_of(l_model.begin(), l_model.end(), [&](const auto& i_kept) {
                            return i_kept.second.m_kept &&
                                   NetworkOf(i_kept.second.m_address) == NetworkOf(i_claim.m_address) &&
                                   !(PlaceOf(l_model, i_kept.second, l_measure) <
                                     PlaceOf(l_model, i_claim, l_measure)) &&
                                   FalseClaims(i_claim.m_address) < FalseClaims(i_kept.second.m_address);
                        });
                    };
                    QVERIFY2(!Shielded(l_first), qPrintable(l_where));
                    for (const auto& l_claim : l_model)
                        if (!l_claim.second.m_kept && !Shielded(l_claim.second)) {
                            auto& l_place = l_top[NetworkOf(l_claim.second.m_address)];
                            l_place = std::max(l_place, PlaceOf(l_model, l_claim.second, l_measure));
                        }
                    for (const auto& l_claim : l_model) {
                        const quint32 l_network = NetworkOf(l_claim.second.m_address);
                        if (!l_claim.second.m_kept && !Shielded(l_claim.second) && l_network != l_own &&
                            l_held[l_network] == l_held[l_from] &&
                            PlaceOf(l_model, l_claim.second, l_measure) == l_top[l_network])
                            QVERIFY2(FalseClaims(l_claim.second.m_address) <= FalseClaims(l_first.m_address),
                                     qPrintable(l_where));
                    }
                }
                // Of the newcomer's own network, none that may go standing as high is more to blame, and
                // he is no more to blame than the one that goes for him.
                if (l_from == l_own) {
                    QVERIFY2(FalseClaims(l_newcomer.m_address) <= FalseClaims(l_first.m_address), qPrintable(l_where));
                    const auto l_place = PlaceOf(l_model, l_first, l_measure);
                    for (const auto& l_claim : l_model)
                        if (NetworkOf(l_claim.second.m_address) == l_own && !l_claim.second.m_kept &&
                            !(PlaceOf(l_model, l_claim.second, l_measure) < l_place))
                            QVERIFY2(FalseClaims(l_claim.second.m_address) <= FalseClaims(l_first.m_address),
                                     qPrintable(l_where));
                }
                // Of its network, an asked one goes only when no unasked one that may go stands as high
                // with its address having lied as much.
                if (l_first.m_asked && l_from != l_own) {
                    const auto l_place = PlaceOf(l_model, l_first, l_measure);
                    for (const auto& l_claim : l_model)
                        if (NetworkOf(l_claim.second.m_address) == l_from && !l_claim.second.m_asked &&
                            !l_claim.second.m_kept)
                            QVERIFY2(PlaceOf(l_model, l_claim.second, l_measure) < l_place ||
                                         FalseClaims(l_claim.second.m_address) < FalseClaims(l_first.m_address),
                                     qPrintable(l_where));
                }
            }
            if (!l_decision.m_admit) {
                ++l_refused;
                QVERIFY2(l_decision.m_giveWay.empty(), qPrintable(l_where));
                const Measure l_last = l_decision.m_pressed;
                if (l_decision.m_aboveShare)
                    QVERIFY2(NetworkAbove(l_model, l_newcomer, l_last,
                                          l_last == Measure::Count ? l_countBound : l_bytesBound, l_own) ||
                                 l_newcomer.m_bytes > l_bytesBound,
                             qPrintable(l_where));
                // A newcomer's share is never zero.
                const bool l_ownHolds = std::any_of(l_model.begin(), l_model.end(), [&](const auto& i_claim) {
                    return NetworkOf(i_claim.second.m_address) == l_own;
                });
                const bool l_allMayGo = std::none_of(l_model.begin(), l_model.end(),
                                                     [](const auto& i_claim) { return i_claim.second.m_kept; });
                if (l_last == Measure::Count && !l_ownHolds && l_allMayGo && l_countBound >= 1)
                    QFAIL(qPrintable(l_where + QStringLiteral(": a newcomer from a network holding none refused")));
                continue;
            }
            ++l_admitted;
            for (const Holder l_holder : l_decision.m_giveWay) {
                l_shares.Remove(l_holder);
                l_model.erase(l_holder);
            }
            const Holder l_id = l_next++;
            l_model[l_id] = l_newcomer;
            l_shares.Add(l_id, l_newcomer.m_address, l_newcomer.m_name, l_newcomer.m_bytes, false);
            qint64 l_count = 0;
            qint64 l_bytes = 0;
            for (const auto& l_claim : l_model) {
                l_count += 1;
                l_bytes += l_claim.second.m_bytes;
            }
            QVERIFY2(l_count <= l_countBound && l_bytes <= l_bytesBound, qPrintable(l_where));
            QCOMPARE(l_shares.HolderCount(), int(l_model.size()));
        }
        // The run reached the bounds: some made room, some were refused.
        QVERIFY(l_admitted > 0);
        QVERIFY(l_refused > 0);
    }
};

QTEST_GUILESS_MAIN(TestHeldClaimShares)
#include "tst_HeldClaimShares.moc"
