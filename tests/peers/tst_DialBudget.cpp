#include <QtTest>

#include "peers/DialBudget.h"

#include <optional>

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

DialBudget::Attempt Delivery(const char* ip_user)
{
    return {QString::fromLatin1(ip_user), QStringLiteral("P"), DialBudget::Purpose::Delivery};
}

}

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
    // before any attempt of the user's; a delivery finding the queue full of his own is refused.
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
        QCOMPARE(l_dropped->m_user, QStringLiteral("ghost0"));
        QVERIFY(l_budget.IsWaiting(QStringLiteral("u0"), QStringLiteral("F")));

        const int kPerKind = DialBudget::kMaxInFlightPerKind;
        std::optional<DialBudget::Attempt> l_next = l_budget.TakeStartable(Facts(0, kPerKind, 0));
        QVERIFY(l_next);
        QCOMPARE(l_next->m_user, QStringLiteral("bob"));
        QCOMPARE(l_budget.WaitingDeliveryCount(), 1);

        // The user's own work for a user a delivery waits for takes its place.
        QVERIFY(l_budget.Enqueue(Own("ghost1"), l_dropped));
        QVERIFY(!l_dropped);
        QCOMPARE(l_budget.WaitingDeliveryCount(), 0);
        QCOMPARE(l_budget.WaitingCount(), DialBudget::kMaxWaiting - 1);
        QVERIFY(l_budget.Enqueue(Own("carol"), l_dropped));
        QVERIFY(!l_budget.Enqueue(Delivery("ghost2"), l_dropped));
        QVERIFY(l_dropped);
        QCOMPARE(l_dropped->m_user, QStringLiteral("ghost2"));
    }

    // Deliveries wait in a share of the queue of their own: beyond it their oldest goes.
    void DeliveriesHoldAShareOfTheQueue()
    {
        DialBudget l_budget;
        std::optional<DialBudget::Attempt> l_dropped;
        for (int l_index = 0; l_index <= DialBudget::kMaxDeliveriesWaiting; ++l_index)
            l_budget.Enqueue(Delivery(qPrintable(QStringLiteral("ghost%1").arg(l_index))), l_dropped);
        QVERIFY(l_dropped);
        QCOMPARE(l_dropped->m_user, QStringLiteral("ghost0"));
        QCOMPARE(l_budget.WaitingDeliveryCount(), DialBudget::kMaxDeliveriesWaiting);
    }
};

QTEST_GUILESS_MAIN(TestDialBudget)
#include "tst_DialBudget.moc"
