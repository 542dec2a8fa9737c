#include <QtTest>

#include "peers/DialBudget.h"

#include <optional>

Q_DECLARE_METATYPE(DialBudget::Kind)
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

}

class TestDialBudget final : public QObject
{
    Q_OBJECT

private slots:
    void MayStart_data()
    {
        QTest::addColumn<DialBudget::Kind>("kind");
        QTest::addColumn<DialBudget::Facts>("facts");
        QTest::addColumn<bool>("mayStart");

        using K = DialBudget::Kind;
        constexpr int kPerKind = DialBudget::kMaxInFlightPerKind;
        QTest::newRow("nothing in flight") << K::Message << Facts(0, 0, 0) << true;
        QTest::newRow("kind one below its bound") << K::Message << Facts(kPerKind - 1, 0, 0) << true;
        QTest::newRow("kind at its bound") << K::Message << Facts(kPerKind, 0, 0) << false;
        QTest::newRow("another kind at its bound leaves this one") << K::File << Facts(kPerKind, 0, 0) << true;
        QTest::newRow("all together at the bound") << K::Distributed << Facts(kPerKind, kPerKind, 0) << false;
        QTest::newRow("open connections and dials fill the cap") << K::Message << Facts(3, 0, 0, 97, 100) << false;
        QTest::newRow("one place left under the cap") << K::Message << Facts(3, 0, 0, 96, 100) << true;
        QTest::newRow("no spare descriptor") << K::Message << Facts(0, 0, 0, 0, 4096, false) << false;
    }

    void MayStart()
    {
        QFETCH(DialBudget::Kind, kind);
        QFETCH(DialBudget::Facts, facts);
        QFETCH(bool, mayStart);
        QCOMPARE(DialBudget::MayStart(kind, facts), mayStart);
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
};

QTEST_GUILESS_MAIN(TestDialBudget)
#include "tst_DialBudget.moc"
