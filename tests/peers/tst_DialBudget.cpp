// The dial budget without sockets: which dial may start, and the queue of those waiting, in tables;
// and random attempts against a plain model of the queue: the user's own work is never given up
// while a delivery waits, and a delivery gives way only from an address holding the most.
#include <QtTest>

#include "peers/admission/DialBudget.h"
#include "tests/support/TestSeeds.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <random>

Q_DECLARE_METATYPE(DialBudget::Kind)
Q_DECLARE_METATYPE(DialBudget::Purpose)
Q_DECLARE_METATYPE(DialBudget::Facts)

namespace {

DialBudget::Facts Facts(int i_messages, int i_files, int i_distributed, int i_open = 0, int i_cap = 4096,
                        bool i_spare = true)
{
    DialBudget::Facts l_facts;
    l_facts.m_inFlight = {i_messages, i_files, i_distributed};
    l_facts.m_openConnections = i_open;
    l_facts.m_connectionCap = i_cap;
    l_facts.m_spareDescriptors = i_spare;
    return l_facts;
}

// i_strangers of the open connections are strangers'; i_deliveries deliveries of search results fly.
DialBudget::Facts Shared(int i_messages, int i_deliveries, int i_open, int i_strangers, int i_cap = 4096)
{
    DialBudget::Facts l_facts = Facts(i_messages, 0, 0, i_open, i_cap);
    l_facts.m_deliveriesInFlight = i_deliveries;
    l_facts.m_strangerConnections = i_strangers;
    return l_facts;
}

DialBudget::Attempt Own(const char* ip_user)
{
    return {QString::fromLatin1(ip_user), QStringLiteral("P"), DialBudget::Purpose::Own};
}

DialBudget::Attempt Delivery(const char* ip_user, quint32 i_address = 0)
{
    return {QString::fromLatin1(ip_user), QStringLiteral("P"), DialBudget::Purpose::Delivery, i_address};
}

// Deliveries to users named after their address and their number there, "a<address>-<number>".
DialBudget::Attempt DeliveryFrom(quint32 i_address, int i_number)
{
    return {QStringLiteral("a%1-%2").arg(i_address).arg(i_number), QStringLiteral("P"), DialBudget::Purpose::Delivery,
            i_address};
}

// Waiting deliveries: so many from each address, in the order listed.
using Crowd = QList<QPair<quint32, int>>;

void Fill(DialBudget& io_budget, const Crowd& i_crowd)
{
    std::optional<DialBudget::Attempt> l_dropped;
    for (const auto& l_address : i_crowd)
        for (int l_number = 0; l_number < l_address.second; ++l_number)
            io_budget.Enqueue(DeliveryFrom(l_address.first, l_number), l_dropped);
}

}

Q_DECLARE_METATYPE(Crowd)

class TestDialBudget final : public QObject
{
    Q_OBJECT

private slots:
    void MayStart_data()
    {
        QTest::addColumn<DialBudget::Kind>("kind");
        QTest::addColumn<DialBudget::Purpose>("purpose");
        QTest::addColumn<DialBudget::Facts>("facts");
        QTest::addColumn<bool>("mayStart");

        using K = DialBudget::Kind;
        using P = DialBudget::Purpose;
        constexpr int kPerKind = DialBudget::kMaxInFlightPerKind;
        constexpr int kDeliveries = DialBudget::kMaxDeliveriesInFlight;
        QTest::newRow("nothing in flight") << K::Message << P::Own << Facts(0, 0, 0) << true;
        QTest::newRow("kind one below its bound") << K::Message << P::Own << Facts(kPerKind - 1, 0, 0) << true;
        QTest::newRow("kind at its bound") << K::Message << P::Own << Facts(kPerKind, 0, 0) << false;
        QTest::newRow("another kind at its bound leaves this one")
            << K::File << P::Own << Facts(kPerKind, 0, 0) << true;
        QTest::newRow("all together at the bound") << K::Distributed << P::Own << Facts(kPerKind, kPerKind, 0) << false;
        QTest::newRow("open connections and dials fill the cap")
            << K::Message << P::Own << Facts(3, 0, 0, 97, 100) << false;
        QTest::newRow("one place left under the cap") << K::Message << P::Own << Facts(3, 0, 0, 96, 100) << true;
        QTest::newRow("no spare descriptor") << K::Message << P::Own << Facts(0, 0, 0, 0, 4096, false) << false;
        // A stranger's share of the connections never costs the user a dial: his connection gives way.
        QTest::newRow("strangers fill the cap, the user's own dial starts")
            << K::Message << P::Own << Shared(3, 0, 97, 90, 100) << true;
        QTest::newRow("the user's own connections fill the cap")
            << K::Message << P::Own << Shared(3, 0, 97, 0, 100) << false;
        QTest::newRow("a stranger's relayed request counts every connection")
            << K::Message << P::Relayed << Shared(3, 0, 97, 90, 100) << false;
        QTest::newRow("a relayed request under the cap")
            << K::Message << P::Relayed << Shared(3, 0, 96, 90, 100) << true;
        // Deliveries of search results have a budget of their own, which the user's dials never wait for.
        QTest::newRow("deliveries at their bound")
            << K::Message << P::Delivery << Shared(0, kDeliveries, 0, 0) << false;
        QTest::newRow("deliveries at their bound leave the user's")
            << K::Message << P::Own << Shared(kPerKind - 1, kDeliveries, 0, 0) << true;
        QTest::newRow("the user's dials at their bound leave deliveries")
            << K::Message << P::Delivery << Shared(kPerKind, kDeliveries - 1, 0, 0) << true;
        QTest::newRow("a delivery counts strangers' connections")
            << K::Message << P::Delivery << Shared(0, 1, 99, 99, 100) << false;
    }

    void MayStart()
    {
        QFETCH(DialBudget::Kind, kind);
        QFETCH(DialBudget::Purpose, purpose);
        QFETCH(DialBudget::Facts, facts);
        QFETCH(bool, mayStart);
        QCOMPARE(DialBudget::MayStart(kind, purpose, facts), mayStart);
    }

    void KindOfType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<DialBudget::Kind>("kind");
        QTest::newRow("P") << "P" << DialBudget::Kind::Message;
        QTest::newRow("F") << "F" << DialBudget::Kind::File;
        QTest::newRow("D") << "D" << DialBudget::Kind::Distributed;
        QTest::newRow("other") << "X" << DialBudget::Kind::Message;
    }

    void KindOfType()
    {
        QFETCH(QString, type);
        QFETCH(DialBudget::Kind, kind);
        QCOMPARE(DialBudget::KindOf(type), kind);
    }

    // A full queue gives up its oldest attempt for the newest; one waiting already is not queued twice.
    void QueueDropsItsOldest()
    {
        DialBudget l_budget;
        std::optional<DialBudget::Attempt> l_dropped;
        for (int l_index = 0; l_index < DialBudget::kMaxWaiting; ++l_index) {
            QVERIFY(l_budget.Enqueue({QStringLiteral("u%1").arg(l_index), QStringLiteral("P")}, l_dropped));
            QVERIFY(!l_dropped);
        }
        QVERIFY(!l_budget.Enqueue({QStringLiteral("u5"), QStringLiteral("P")}, l_dropped));
        QVERIFY(l_budget.Enqueue({QStringLiteral("u5"), QStringLiteral("F")}, l_dropped));
        QVERIFY(l_dropped);
        QCOMPARE(l_dropped->m_user, QStringLiteral("u0"));
        QCOMPARE(l_budget.WaitingCount(), DialBudget::kMaxWaiting);
        QVERIFY(!l_budget.IsWaiting(QStringLiteral("u0"), QStringLiteral("P")));
        QVERIFY(l_budget.IsWaiting(QStringLiteral("u5"), QStringLiteral("F")));
    }

    // The oldest attempt whose kind has room goes first; the others keep their places.
    void TakesTheOldestThatMayStart()
    {
        DialBudget l_budget;
        std::optional<DialBudget::Attempt> l_dropped;
        l_budget.Enqueue({QStringLiteral("a"), QStringLiteral("P")}, l_dropped);
        l_budget.Enqueue({QStringLiteral("b"), QStringLiteral("F")}, l_dropped);
        l_budget.Enqueue({QStringLiteral("c"), QStringLiteral("P")}, l_dropped);
        const int kPerKind = DialBudget::kMaxInFlightPerKind;

        std::optional<DialBudget::Attempt> l_next = l_budget.TakeStartable(Facts(kPerKind, 0, 0));
        QVERIFY(l_next);
        QCOMPARE(l_next->m_user, QStringLiteral("b"));
        l_next = l_budget.TakeStartable(Facts(kPerKind, 0, 0));
        QVERIFY(!l_next);
        l_next = l_budget.TakeStartable(Facts(0, 0, 0));
        QVERIFY(l_next);
        QCOMPARE(l_next->m_user, QStringLiteral("a"));
        QCOMPARE(l_budget.WaitingCount(), 1);
    }

    // The user's own attempts start before older deliveries, and a full queue gives up a delivery
    // (of those alike, the newest) before any attempt of the user's; a delivery finding the queue full
    // of his own is refused.
    void DeliveriesWaitBehindAndGoFirst()
    {
        DialBudget l_budget;
        std::optional<DialBudget::Attempt> l_dropped;
        QVERIFY(l_budget.Enqueue(Delivery("ghost0"), l_dropped));
        QVERIFY(l_budget.Enqueue(Delivery("ghost1"), l_dropped));
        for (int l_index = 0; l_index < DialBudget::kMaxWaiting - 2; ++l_index)
            QVERIFY(l_budget.Enqueue({QStringLiteral("u%1").arg(l_index), QStringLiteral("F")}, l_dropped));
        QVERIFY(!l_dropped);
        QVERIFY(l_budget.Enqueue(Own("bob"), l_dropped));
        QVERIFY(l_dropped);
        QCOMPARE(l_dropped->m_user, QStringLiteral("ghost1"));
        QVERIFY(l_budget.IsWaiting(QStringLiteral("u0"), QStringLiteral("F")));

        const int kPerKind = DialBudget::kMaxInFlightPerKind;
        std::optional<DialBudget::Attempt> l_next = l_budget.TakeStartable(Facts(0, kPerKind, 0));
        QVERIFY(l_next);
        QCOMPARE(l_next->m_user, QStringLiteral("bob"));
        QCOMPARE(l_budget.WaitingDeliveryCount(), 1);

        // The user's own work for a user a delivery waits for takes its place.
        QVERIFY(l_budget.Enqueue(Own("ghost0"), l_dropped));
        QVERIFY(!l_dropped);
        QCOMPARE(l_budget.WaitingDeliveryCount(), 0);
        QCOMPARE(l_budget.WaitingCount(), DialBudget::kMaxWaiting - 1);
        QVERIFY(l_budget.Enqueue(Own("carol"), l_dropped));
        QVERIFY(!l_budget.Enqueue(Delivery("ghost2"), l_dropped));
        QVERIFY(l_dropped);
        QCOMPARE(l_dropped->m_user, QStringLiteral("ghost2"));
    }

    void DeliveriesAreSharedByAddress_data()
    {
        QTest::addColumn<Crowd>("waiting");
        QTest::addColumn<quint32>("newcomer");
        QTest::addColumn<QString>("givesWay");
        constexpr int kFull = DialBudget::kMaxDeliveriesWaiting;
        QTest::newRow("a flood from one address, a searcher from another")
            << Crowd{{1, kFull}} << 2u << QStringLiteral("a1-%1").arg(kFull - 1);
        // The searchers who came first are not pushed out by a flood after them.
        QTest::newRow("a few searchers, then a flood that goes on")
            << Crowd{{2, 2}, {3, 2}, {1, kFull - 4}} << 1u << QStringLiteral("a1-%1").arg(kFull - 5);
        QTest::newRow("a flood, then a few searchers, then one more")
            << Crowd{{1, kFull - 4}, {2, 2}, {3, 2}} << 4u << QStringLiteral("a1-%1").arg(kFull - 5);
        QTest::newRow("one each from as many addresses")
            << Crowd{} << quint32(kFull + 1) << QStringLiteral("a%1-0").arg(kFull);
        // Until the server gives their addresses, searchers share one.
        QTest::newRow("addresses not known yet") << Crowd{{0, kFull}} << 0u << QStringLiteral("a0-%1").arg(kFull - 1);
    }

    // Deliveries wait in a share of the queue of their own, shared by address: when it is full, the
    // address with the most waiting gives way, its newest first, and the newcomer waits.
    void DeliveriesAreSharedByAddress()
    {
        QFETCH(Crowd, waiting);
        QFETCH(quint32, newcomer);
        QFETCH(QString, givesWay);
        if (waiting.isEmpty())
            for (quint32 l_address = 1; l_address <= quint32(DialBudget::kMaxDeliveriesWaiting); ++l_address)
                waiting.append({l_address, 1});
        DialBudget l_budget;
        Fill(l_budget, waiting);
        QCOMPARE(l_budget.WaitingDeliveryCount(), DialBudget::kMaxDeliveriesWaiting);
        // Past any number its address has waiting.
        const int l_number = 90;
        std::optional<DialBudget::Attempt> l_dropped;
        QVERIFY(l_budget.Enqueue(DeliveryFrom(newcomer, l_number), l_dropped));
        QVERIFY(l_dropped);
        QCOMPARE(l_dropped->m_user, givesWay);
        QCOMPARE(l_budget.WaitingDeliveryCount(), DialBudget::kMaxDeliveriesWaiting);
        QVERIFY(l_budget.IsWaiting(DeliveryFrom(newcomer, l_number).m_user, QStringLiteral("P")));
        for (const auto& l_address : waiting)
            if (l_address.first != l_dropped->m_address)
                QCOMPARE(l_budget.WaitingDeliveryCount(l_address.first), l_address.second);
    }

    // A full queue gives up a delivery to the user's own attempt from the address with the most
    // waiting, its newest; searchers from other addresses keep their places.
    void OwnWorkTakesThePlaceOfTheAddressWithTheMost()
    {
        DialBudget l_budget;
        Fill(l_budget, Crowd{{2, 1}, {1, 3}, {3, 1}});
        std::optional<DialBudget::Attempt> l_dropped;
        for (int l_index = l_budget.WaitingCount(); l_index < DialBudget::kMaxWaiting; ++l_index)
            QVERIFY(l_budget.Enqueue({QStringLiteral("u%1").arg(l_index), QStringLiteral("F")}, l_dropped));
        QVERIFY(!l_dropped);
        for (const QString& l_expected : {QStringLiteral("a1-2"), QStringLiteral("a1-1")}) {
            QVERIFY(l_budget.Enqueue(Own(qPrintable(l_expected + QStringLiteral(" own"))), l_dropped));
            QVERIFY(l_dropped);
            QCOMPARE(l_dropped->m_user, l_expected);
        }
        QCOMPARE(l_budget.WaitingDeliveryCount(2), 1);
        QCOMPARE(l_budget.WaitingDeliveryCount(3), 1);
        QCOMPARE(l_budget.WaitingCount(), DialBudget::kMaxWaiting);
    }

    // Random attempts of the user's own and deliveries from a few addresses, and dials starting,
    // against a plain model of the queue: the same wait, in the same order; the bounds hold; the
    // user's own attempt is given up only when no delivery waits; a delivery gives way only from an
    // address holding at least as many as any other (the newcomer's counted in), its newest.
    void RandomAttemptsAgainstAModel_data() { AddSeedRows(6); }

    void RandomAttemptsAgainstAModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_count) { return int(l_random() % quint32(i_count)); };
        DialBudget l_budget;
        std::deque<DialBudget::Attempt> l_own;
        std::deque<DialBudget::Attempt> l_deliveries;
        const auto Same = [](const DialBudget::Attempt& i_one, const DialBudget::Attempt& i_other) {
            return i_one.m_user == i_other.m_user && i_one.m_type == i_other.m_type;
        };
        const auto Find = [&](std::deque<DialBudget::Attempt>& i_queue, const DialBudget::Attempt& i_attempt) {
            return std::find_if(i_queue.begin(), i_queue.end(),
                                [&](const DialBudget::Attempt& i_waiting) { return Same(i_waiting, i_attempt); });
        };
        const auto HeldBy = [&](quint32 i_address) {
            return int(
                std::count_if(l_deliveries.begin(), l_deliveries.end(),
                              [&](const DialBudget::Attempt& i_waiting) { return i_waiting.m_address == i_address; }));
        };
        const char* const l_types[] = {"P", "F", "D"};
        int l_givenWay = 0;
        for (int l_step = 0; l_step < 6000; ++l_step) {
            const int l_operation = Pick(100);
            if (l_operation < 25) {
                DialBudget::Facts l_facts = Facts(Pick(40), Pick(40), Pick(40), Pick(100), 160);
                l_facts.m_deliveriesInFlight = Pick(20);
                const std::optional<DialBudget::Attempt> l_taken = l_budget.TakeStartable(l_facts);
                std::optional<DialBudget::Attempt> l_expected;
                for (std::deque<DialBudget::Attempt>* lp_queue : {&l_own, &l_deliveries}) {
                    const auto l_found =
                        std::find_if(lp_queue->begin(), lp_queue->end(), [&](const DialBudget::Attempt& i_a) {
                            return DialBudget::MayStart(DialBudget::KindOf(i_a.m_type), i_a.m_purpose, l_facts);
                        });
                    if (l_found == lp_queue->end())
                        continue;
                    l_expected = *l_found;
                    lp_queue->erase(l_found);
                    break;
                }
                QCOMPARE(bool(l_taken), bool(l_expected));
                if (l_taken)
                    QVERIFY(Same(*l_taken, *l_expected));
                continue;
            }
            std::optional<DialBudget::Attempt> l_dropped;
            const bool l_delivery = l_operation < 75;
            // A crowd of strangers from a few addresses, one of them flooding, and the user's friends.
            const quint32 l_address = Pick(2) == 0 ? 1 : quint32(Pick(6));
            const DialBudget::Attempt l_attempt =
                l_delivery ? DialBudget::Attempt{QStringLiteral("s%1-%2").arg(l_address).arg(Pick(300)),
                                                 QStringLiteral("P"), DialBudget::Purpose::Delivery, l_address}
                : Pick(4) == 0
                    // The user's own work for a searcher whose results wait.
                    ? DialBudget::Attempt{QStringLiteral("s%1-%2").arg(l_address).arg(Pick(300)), QStringLiteral("P"),
                                          DialBudget::Purpose::Own, 0}
                    : DialBudget::Attempt{QStringLiteral("f%1").arg(Pick(400)), QString::fromLatin1(l_types[Pick(3)]),
                                          DialBudget::Purpose::Own, 0};
            const bool l_ownWaits = Find(l_own, l_attempt) != l_own.end();
            const auto l_deliveryWaits = Find(l_deliveries, l_attempt);
            const int l_ownBefore = int(l_own.size());
            std::map<quint32, int> l_heldBefore;
            for (const DialBudget::Attempt& l_waiting : l_deliveries)
                ++l_heldBefore[l_waiting.m_address];
            const bool l_queued = l_budget.Enqueue(l_attempt, l_dropped);
            if (l_ownWaits || (l_delivery && l_deliveryWaits != l_deliveries.end())) {
                QVERIFY(!l_queued && !l_dropped);
                continue;
            }
            if (l_deliveryWaits != l_deliveries.end()) {
                // The user's own work takes over a waiting delivery to the same user.
                QVERIFY(l_queued && !l_dropped);
                l_deliveries.erase(l_deliveryWaits);
                l_own.push_back(l_attempt);
                continue;
            }
            if (l_dropped && !(l_delivery && !l_queued)) {
                ++l_givenWay;
                if (l_dropped->m_purpose == DialBudget::Purpose::Own) {
                    QVERIFY2(l_deliveries.empty(), "the user's own attempt went while a delivery waited");
                    QVERIFY(Same(*l_dropped, l_own.front()));
                    l_own.pop_front();
                } else {
                    const quint32 l_from = l_dropped->m_address;
                    for (auto l_held : l_heldBefore) {
                        if (l_delivery && l_held.first == l_address)
                            ++l_held.second;
                        QVERIFY2(l_heldBefore[l_from] + (l_delivery && l_from == l_address ? 1 : 0) >= l_held.second,
                                 "a delivery gave way from an address holding fewer than another");
                    }
                    const auto l_newest =
                        std::find_if(l_deliveries.rbegin(), l_deliveries.rend(),
                                     [&](const DialBudget::Attempt& i_a) { return i_a.m_address == l_from; });
                    QVERIFY(l_newest != l_deliveries.rend() && Same(*l_newest, *l_dropped));
                    l_deliveries.erase(std::next(l_newest).base());
                }
            }
            if (!l_queued) {
                // Refused: a delivery with no room left by the user's own.
                QVERIFY(l_delivery && l_dropped && Same(*l_dropped, l_attempt));
                QCOMPARE(l_ownBefore, DialBudget::kMaxWaiting);
                continue;
            }
            (l_delivery ? l_deliveries : l_own).push_back(l_attempt);
            QCOMPARE(l_budget.WaitingCount(), int(l_own.size() + l_deliveries.size()));
            QCOMPARE(l_budget.WaitingDeliveryCount(), int(l_deliveries.size()));
            QVERIFY(l_budget.WaitingCount() <= DialBudget::kMaxWaiting);
            QVERIFY(l_budget.WaitingDeliveryCount() <= DialBudget::kMaxDeliveriesWaiting);
            for (quint32 l_each = 0; l_each < 6; ++l_each)
                QCOMPARE(l_budget.WaitingDeliveryCount(l_each), HeldBy(l_each));
        }
        QVERIFY(l_givenWay > 0);
        for (const auto& l_waiting : l_own)
            QVERIFY(l_budget.IsWaiting(l_waiting.m_user, l_waiting.m_type));
        for (const auto& l_waiting : l_deliveries)
            QVERIFY(l_budget.IsWaiting(l_waiting.m_user, l_waiting.m_type));
    }
};

QTEST_GUILESS_MAIN(TestDialBudget)
#include "tst_DialBudget.moc"
