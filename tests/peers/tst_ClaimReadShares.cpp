// What connections served as strangers may hold of their peers' bytes: who reads on and who waits as the
// held claims' bytes are shared among addresses and names, by table and against a plain model.
#include <QtTest>

#include "peers/admission/ClaimReadShares.h"
#include "tests/support/TestSeeds.h"

#include <map>
#include <random>

namespace {

struct ModelHolder
{
    quint32 m_address = 0;
    QString m_name;
    qint64 m_bytes = 0;
};
using Model = std::map<ClaimReadShares::Holder, ModelHolder>;

// The most a part may hold, in whole bytes, while the others hold what they do: the largest K with the
// others' holdings, each cut at K, and K itself within i_bound.
qint64 WholeShare(const std::vector<qint64>& i_others, qint64 i_bound)
{
    qint64 l_low = 0;
    qint64 l_high = std::max<qint64>(i_bound, 0);
    while (l_low < l_high) {
        const qint64 l_mid = l_low + (l_high - l_low + 1) / 2;
        qint64 l_sum = l_mid;
        for (const qint64 l_other : i_others)
            l_sum += std::min(l_other, l_mid);
        if (l_sum <= i_bound)
            l_low = l_mid;
        else
            l_high = l_mid - 1;
    }
    return l_low;
}

// Whether the holder may read on, worked out from the holdings alone: all within the bound, or its name
// holds no more than its part of its address's share.
bool ModelMayRead(const Model& i_model, ClaimReadShares::Holder i_holder, qint64 i_bound)
{
    std::map<quint32, qint64> l_addresses;
    std::map<std::pair<quint32, QString>, qint64> l_names;
    qint64 l_total = 0;
    for (const auto& l_entry : i_model) {
        l_addresses[l_entry.second.m_address] += l_entry.second.m_bytes;
        l_names[{l_entry.second.m_address, l_entry.second.m_name}] += l_entry.second.m_bytes;
        l_total += l_entry.second.m_bytes;
    }
    if (l_total <= i_bound)
        return true;
    const ModelHolder& l_holder = i_model.at(i_holder);
    std::vector<qint64> l_otherAddresses;
    for (const auto& l_address : l_addresses)
        if (l_address.first != l_holder.m_address)
            l_otherAddresses.push_back(l_address.second);
    const qint64 l_addressShare = WholeShare(l_otherAddresses, i_bound);
    std::vector<qint64> l_otherNames;
    for (const auto& l_name : l_names)
        if (l_name.first.first == l_holder.m_address && l_name.first.second != l_holder.m_name)
            l_otherNames.push_back(l_name.second);
    return l_names.at({l_holder.m_address, l_holder.m_name}) <= WholeShare(l_otherNames, l_addressShare);
}

}

class TestClaimReadShares final : public QObject
{
    Q_OBJECT

private slots:
    // Holdings as "address/name:bytes" with a bound of 100; whether the first reads on.
    void WhoReadsOn_data()
    {
        QTest::addColumn<QStringList>("holdings");
        QTest::addColumn<bool>("reads");
        QTest::newRow("alone at the bound") << QStringList{"1/a:100"} << true;
        QTest::newRow("alone a byte past it") << QStringList{"1/a:101"} << false;
        QTest::newRow("all together at the bound") << QStringList{"1/a:60", "2/b:40"} << true;
        QTest::newRow("below its share past the bound") << QStringList{"2/b:20", "1/a:90"} << true;
        QTest::newRow("the furthest over waits") << QStringList{"1/a:90", "2/b:20"} << false;
        QTest::newRow("at its share past the bound") << QStringList{"1/a:50", "2/b:60"} << true;
        QTest::newRow("a byte over its share") << QStringList{"1/a:51", "2/b:60"} << false;
        QTest::newRow("the other over its share as well") << QStringList{"2/b:60", "1/a:51"} << false;
        // The address holds 80 of a share of 70: its large name waits, its small one reads on.
        QTest::newRow("a small name of an address over its share") << QStringList{"1/y:10", "1/x:70", "2/c:30"} << true;
        QTest::newRow("the large name of it") << QStringList{"1/x:70", "1/y:10", "2/c:30"} << false;
        // Two connections of one name count together.
        QTest::newRow("a name's second connection") << QStringList{"1/a:30", "1/a:30", "2/b:50"} << false;
        QTest::newRow("holding nothing past the bound") << QStringList{"3/c:0", "1/a:150"} << true;
    }

    void WhoReadsOn()
    {
        QFETCH(QStringList, holdings);
        QFETCH(bool, reads);
        ClaimReadShares l_reads(100);
        ClaimReadShares::Holder l_holder = 0;
        for (const QString& l_holding : holdings) {
            const QStringList l_parts = l_holding.split(QRegularExpression(QStringLiteral("[/:]")));
            l_reads.Set(++l_holder, l_parts[0].toUInt(), l_parts[1], l_parts[2].toLongLong());
        }
        QCOMPARE(l_reads.MayRead(1), reads);
        QCOMPARE(l_reads.Count(), holdings.size());
    }

    // Holdings as "address/name:bytes" with a bound of 100; the holder (counted from 1) that gives way so
    // that the first, within its share, reads on, 0 for none: within the bound none; past it, of the
    // address furthest above its share its name furthest above its part, and of that its largest holder.
    void WhoGivesWay_data()
    {
        QTest::addColumn<QStringList>("holdings");
        QTest::addColumn<int>("givesWay");
        QTest::newRow("all together at the bound") << QStringList{"1/a:10", "2/b:90"} << 0;
        QTest::newRow("a byte past it") << QStringList{"1/a:10", "2/b:91"} << 2;
        QTest::newRow("the reader the only one above its share") << QStringList{"1/a:91", "2/b:10"} << 0;
        QTest::newRow("of two above, the furthest") << QStringList{"1/a:10", "2/b:50", "3/c:60"} << 3;
        QTest::newRow("of two as far above, the lower address") << QStringList{"1/a:20", "3/c:50", "2/b:50"} << 3;
        QTest::newRow("the name furthest above its part") << QStringList{"1/a:10", "2/y:30", "2/x:70"} << 3;
        QTest::newRow("of the name, its largest holder") << QStringList{"1/a:10", "2/x:40", "2/x:55"} << 3;
        QTest::newRow("a small name of the address over its share reads")
            << QStringList{"2/y:10", "2/x:80", "1/a:30"} << 2;
    }

    void WhoGivesWay()
    {
        QFETCH(QStringList, holdings);
        QFETCH(int, givesWay);
        ClaimReadShares l_reads(100);
        ClaimReadShares::Holder l_holder = 0;
        for (const QString& l_holding : holdings) {
            const QStringList l_parts = l_holding.split(QRegularExpression(QStringLiteral("[/:]")));
            l_reads.Set(++l_holder, l_parts[0].toUInt(), l_parts[1], l_parts[2].toLongLong());
        }
        const std::optional<ClaimReadShares::Holder> l_chosen = l_reads.GivingWayTo(1);
        QCOMPARE(l_chosen.value_or(0), ClaimReadShares::Holder(givesWay));
    }

    // A holder gone, or never known, reads nothing; what it held leaves the sum, and the one it held back
    // reads on; a holder set again is counted once, at its new place.
    void HoldersComeAndGo()
    {
        ClaimReadShares l_reads(100);
        QVERIFY(!l_reads.MayRead(1));
        l_reads.Set(1, 1, QStringLiteral("a"), 90);
        l_reads.Set(2, 2, QStringLiteral("b"), 20);
        QVERIFY(!l_reads.MayRead(1));
        l_reads.Set(2, 2, QStringLiteral("b"), 10);
        QCOMPARE(l_reads.Held(), 100);
        QVERIFY(l_reads.MayRead(1));
        l_reads.Set(2, 1, QStringLiteral("a"), 20);
        QCOMPARE(l_reads.Held(), 110);
        QVERIFY(!l_reads.MayRead(2));
        l_reads.Remove(1);
        QVERIFY(!l_reads.Contains(1));
        QVERIFY(!l_reads.MayRead(1));
        QCOMPARE(l_reads.Held(), 20);
        QCOMPARE(l_reads.HeldBy(2), 20);
        QVERIFY(l_reads.MayRead(2));
        l_reads.Set(3, 3, QStringLiteral("c"), -5);
        QCOMPARE(l_reads.HeldBy(3), 0);
    }

    // Random holdings set and removed against the plain model: every holder reads on as the model says;
    // within the bound all do; past it the largest name of the address holding most waits. QUILLFEN_TEST_SEED
    // reruns one seed (tests/support/TestSeeds.h).
    void RandomAgainstModel_data() { AddSeedRows(24); }

    void RandomAgainstModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Draw = [&](int i_below) { return int(l_random() % quint32(i_below)); };
        const qint64 l_bound = 1 + Draw(300);
        ClaimReadShares l_reads(l_bound);
        Model l_model;
        for (int l_step = 0; l_step < 400; ++l_step) {
            const ClaimReadShares::Holder l_holder = ClaimReadShares::Holder(Draw(12));
            if (Draw(5) == 0) {
                l_reads.Remove(l_holder);
                l_model.erase(l_holder);
            } else {
                const ModelHolder l_new{quint32(Draw(4)), QString(QChar('a' + Draw(3))), qint64(Draw(int(l_bound)))};
                l_reads.Set(l_holder, l_new.m_address, l_new.m_name, l_new.m_bytes);
                l_model[l_holder] = l_new;
            }
            qint64 l_total = 0;
            std::map<quint32, qint64> l_addresses;
            for (const auto& l_entry : l_model) {
                l_total += l_entry.second.m_bytes;
                l_addresses[l_entry.second.m_address] += l_entry.second.m_bytes;
            }
            QCOMPARE(l_reads.Held(), l_total);
            QCOMPARE(l_reads.Count(), int(l_model.size()));
            for (ClaimReadShares::Holder l_each = 0; l_each < 12; ++l_each) {
                const bool l_known = l_model.count(l_each) != 0;
                QCOMPARE(l_reads.Contains(l_each), l_known);
                const bool l_expected = l_known && ModelMayRead(l_model, l_each, l_bound);
                QVERIFY2(l_reads.MayRead(l_each) == l_expected,
                         qPrintable(QStringLiteral("seed %1 step %2 holder %3").arg(seed).arg(l_step).arg(l_each)));
            }
            // Past the bound, for a reader within its share: one above its own gives way, or, when none
            // does, every other holder is within its share.
            for (ClaimReadShares::Holder l_each = 0; l_each < 12; ++l_each) {
                const std::optional<ClaimReadShares::Holder> l_over = l_reads.GivingWayTo(l_each);
                if (l_total <= l_bound || l_model.count(l_each) == 0 || !ModelMayRead(l_model, l_each, l_bound)) {
                    QVERIFY(!l_over || l_total > l_bound);
                    continue;
                }
                const QString l_where = QStringLiteral("seed %1 step %2 reader %3").arg(seed).arg(l_step).arg(l_each);
                if (l_over) {
                    QVERIFY2(*l_over != l_each && l_model.count(*l_over) != 0 &&
                                 !ModelMayRead(l_model, *l_over, l_bound),
                             qPrintable(l_where));
                    continue;
                }
                for (const auto& l_entry : l_model)
                    QVERIFY2(ModelMayRead(l_model, l_entry.first, l_bound), qPrintable(l_where));
            }
            if (l_total <= l_bound || l_addresses.empty())
                continue;
            // Of the address holding most, the holders of its largest name wait.
            const auto l_most =
                std::max_element(l_addresses.begin(), l_addresses.end(),
                                 [](const auto& i_a, const auto& i_b) { return i_a.second < i_b.second; });
            std::map<QString, qint64> l_names;
            for (const auto& l_entry : l_model)
                if (l_entry.second.m_address == l_most->first)
                    l_names[l_entry.second.m_name] += l_entry.second.m_bytes;
            const auto l_largest =
                std::max_element(l_names.begin(), l_names.end(),
                                 [](const auto& i_a, const auto& i_b) { return i_a.second < i_b.second; });
            for (const auto& l_entry : l_model)
                if (l_entry.second.m_address == l_most->first && l_entry.second.m_name == l_largest->first)
                    QVERIFY(!l_reads.MayRead(l_entry.first));
        }
    }
};

QTEST_GUILESS_MAIN(TestClaimReadShares)
#include "tst_ClaimReadShares.moc"
