// The messaging connections' socket buffers alone: each connection's size as the bound is shared among
// addresses, names and connections, and the changes the owner applies.
#include <QtTest>

#include "peers/admission/ReadBufferShares.h"
#include "tests/support/TestSeeds.h"

#include <map>
#include <random>

namespace {

// Small bounds, so that a table's sizes read at a glance: the bound, the largest and the smallest.
constexpr qint64 kInAll = 100;
constexpr qint64 kLargest = 20;
constexpr qint64 kSmallest = 2;

struct ModelHolder
{
    quint32 m_address = 0;
    QString m_name;
};

// What must hold of the sizes handed out, whatever came and went: each within the smallest and the
// largest; together within the bound (or each the smallest, when even those pass it); the bound used up
// unless everyone has the largest; an address kept below what it wants has at least what any other
// has beyond the smallest, and so a name within its address; a name's connections alike. Shares are
// worked out in whole bytes: each level may leave a byte per address, name and connection unused.
QString Violation(const std::map<ReadBufferShares::Holder, ModelHolder>& i_model,
                  const std::map<ReadBufferShares::Holder, qint64>& i_sizes, qint64 i_inAll, qint64 i_largest,
                  qint64 i_smallest)
{
    const qint64 l_count = qint64(i_model.size());
    const qint64 l_slack = 3 * l_count;
    qint64 l_sum = 0;
    bool l_allLargest = true;
    std::map<quint32, qint64> l_addressExtra;
    std::map<quint32, qint64> l_addressWant;
    std::map<std::pair<quint32, QString>, qint64> l_nameExtra;
    std::map<std::pair<quint32, QString>, qint64> l_nameWant;
    std::map<std::pair<quint32, QString>, qint64> l_nameSize;
    for (const auto& l_holder : i_model) {
        const auto l_size = i_sizes.find(l_holder.first);
        if (l_size == i_sizes.end())
            return QStringLiteral("holder %1 has no size").arg(l_holder.first);
        if (l_size->second < i_smallest || l_size->second > i_largest)
            return QStringLiteral("holder %1 has %2").arg(l_holder.first).arg(l_size->second);
        l_sum += l_size->second;
        l_allLargest = l_allLargest && l_size->second == i_largest;
        const qint64 l_extra = l_size->second - i_smallest;
        const std::pair<quint32, QString> l_name{l_holder.second.m_address, l_holder.second.m_name};
        l_addressExtra[l_name.first] += l_extra;
        l_addressWant[l_name.first] += i_largest - i_smallest;
        l_nameExtra[l_name] += l_extra;
        l_nameWant[l_name] += i_largest - i_smallest;
        const auto l_sameName = l_nameSize.emplace(l_name, l_size->second);
        if (!l_sameName.second && l_sameName.first->second != l_size->second)
            return QStringLiteral("%1's connections differ").arg(l_name.second);
    }
    if (l_sum > std::max(i_inAll, l_count * i_smallest))
        return QStringLiteral("%1 in all").arg(l_sum);
    if (!l_allLargest && l_count * i_smallest <= i_inAll && l_sum < i_inAll - l_slack)
        return QStringLiteral("only %1 of the bound used").arg(l_sum);
    // The most any address, and any name within each address, has beyond the smallest.
    qint64 l_mostOfAnAddress = 0;
    for (const auto& l_address : l_addressExtra)
        l_mostOfAnAddress = std::max(l_mostOfAnAddress, l_address.second);
    std::map<quint32, qint64> l_mostOfAName;
    for (const auto& l_name : l_nameExtra)
        l_mostOfAName[l_name.first.first] = std::max(l_mostOfAName[l_name.first.first], l_name.second);
    for (const auto& l_address : l_addressExtra)
        if (l_address.second < l_addressWant[l_address.first] - l_slack &&
            l_address.second + l_slack < l_mostOfAnAddress)
            return QStringLiteral("address %1 held to %2 beside %3")
                .arg(l_address.first)
                .arg(l_address.second)
                .arg(l_mostOfAnAddress);
    for (const auto& l_name : l_nameExtra)
        if (l_name.second < l_nameWant[l_name.first] - l_slack &&
            l_name.second + l_slack < l_mostOfAName[l_name.first.first])
            return QStringLiteral("name %1 held to %2 beside %3")
                .arg(l_name.first.second)
                .arg(l_name.second)
                .arg(l_mostOfAName[l_name.first.first]);
    return {};
}

}

class TestReadBufferShares final : public QObject
{
    Q_OBJECT

private slots:
    void Sizes_data()
    {
        QTest::addColumn<QString>("holders");
        QTest::addColumn<QString>("sizes");

        // "2/b*9": nine connections of name b at address 2; sizes: each name's connections, as listed.
        // With a bound of 100, the largest 20 and the smallest 2.
        // clang-format off
        QTest::newRow("a friend alone has the largest") << "1/a" << "20";
        QTest::newRow("within the bound every one has the largest") << "1/a 2/b 3/c 4/d 5/e" << "20 20 20 20 20";
        QTest::newRow("a crowd of addresses shares alike") << "1/a 2/b 3/c 4/d 5/e 6/f 7/g 8/h 9/i 10/j"
                                                          << "10 10 10 10 10 10 10 10 10 10";
        QTest::newRow("many connections of an address do not take a friend's share") << "1/a 2/b*9" << "20 8";
        QTest::newRow("an address's part is shared among its names") << "1/a 1/b*3 2/c*4" << "20 10 12";
        QTest::newRow("a name's part among its connections") << "1/a*2 2/b" << "20 20";
        QTest::newRow("more than the bound's smallest buffers") << "1/a*30 2/b*30" << "2 2";
        QTest::newRow("exactly the bound's smallest buffers") << "1/a*25 2/b*25" << "2 2";
        // clang-format on
    }

    void Sizes()
    {
        QFETCH(QString, holders);
        QFETCH(QString, sizes);
        ReadBufferShares l_shares(kInAll, kLargest, kSmallest);
        ReadBufferShares::Holder l_next = 1;
        QStringList l_found;
        std::vector<ReadBufferShares::Holder> l_firsts;
        for (const QString& l_group : holders.split(QLatin1Char(' '))) {
            const QStringList l_parts = l_group.split(QRegularExpression(QStringLiteral("[/*]")));
            const int l_copies = l_parts.size() > 2 ? l_parts[2].toInt() : 1;
            l_firsts.push_back(l_next);
            for (int l_copy = 0; l_copy < l_copies; ++l_copy)
                l_shares.Add(l_next++, l_parts[0].toUInt(), l_parts[1]);
        }
        std::map<ReadBufferShares::Holder, qint64> l_given;
        for (const ReadBufferShares::Change& l_change : l_shares.TakeChanges())
            l_given[l_change.first] = l_change.second;
        for (ReadBufferShares::Holder l_holder = 1; l_holder < l_next; ++l_holder)
            QCOMPARE(l_given[l_holder], l_shares.SizeOf(l_holder));
        for (const ReadBufferShares::Holder l_first : l_firsts)
            l_found << QString::number(l_shares.SizeOf(l_first));
        QCOMPARE(l_found.join(QLatin1Char(' ')), sizes);
    }

    // The owner is told of every size that changed, and only of those: a friend beside a crowd gets
    // his largest buffer back when the crowd goes, and nothing is told when nothing changed.
    void ChangesAreToldOnce()
    {
        ReadBufferShares l_shares(kInAll, kLargest, kSmallest);
        l_shares.Add(1, 1, QStringLiteral("friend"));
        QCOMPARE(l_shares.TakeChanges(), (std::vector<ReadBufferShares::Change>{{1, 20}}));
        QVERIFY(l_shares.TakeChanges().empty());
        for (ReadBufferShares::Holder l_holder = 2; l_holder <= 10; ++l_holder)
            l_shares.Add(l_holder, quint32(l_holder), QStringLiteral("crowd"));
        std::map<ReadBufferShares::Holder, qint64> l_given;
        for (const ReadBufferShares::Change& l_change : l_shares.TakeChanges())
            l_given[l_change.first] = l_change.second;
        QCOMPARE(l_given.size(), size_t(10));
        QCOMPARE(l_given[1], qint64(10));
        for (ReadBufferShares::Holder l_holder = 2; l_holder <= 10; ++l_holder)
            l_shares.Remove(l_holder);
        QCOMPARE(l_shares.TakeChanges(), (std::vector<ReadBufferShares::Change>{{1, 20}}));
        // The same holder added again where it is changes nothing.
        l_shares.Add(1, 1, QStringLiteral("friend"));
        QVERIFY(l_shares.TakeChanges().empty());
        l_shares.Clear();
        QCOMPARE(l_shares.SizeOf(1), qint64(0));
        QVERIFY(l_shares.TakeChanges().empty());
    }

    // Random holders come, go and move among a few addresses and names, or a crowd of many, with the
    // changes taken now and then; the sizes applied from them always equal those of shares made anew,
    // and hold to the model's rules (Violation). QUILLFEN_TEST_SEED reruns one seed (tests/support/TestSeeds.h).
    void RandomAgainstModel_data() { AddSeedRows(24); }

    void RandomAgainstModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_below) { return int(l_random() % quint32(i_below)); };
        const qint64 l_largest = 10 + Pick(300);
        const qint64 l_smallest = 1 + Pick(int(l_largest));
        const qint64 l_inAll = l_smallest + Pick(int(60 * l_largest));
        ReadBufferShares l_shares(l_inAll, l_largest, l_smallest);
        const int l_addresses = seed % 4 == 3 ? 40 + Pick(40) : 1 + Pick(6);
        const int l_holders = seed % 4 == 3 ? 150 : 40;
        std::map<ReadBufferShares::Holder, ModelHolder> l_model;
        std::map<ReadBufferShares::Holder, qint64> l_applied;
        for (int l_step = 0; l_step < 3000; ++l_step) {
            const QString l_where = QStringLiteral("seed %1 step %2").arg(seed).arg(l_step);
            const int l_what = Pick(10);
            const ReadBufferShares::Holder l_holder = ReadBufferShares::Holder(1 + Pick(l_holders));
            if (l_what < 3) {
                l_shares.Remove(l_holder);
                l_model.erase(l_holder);
                l_applied.erase(l_holder);
            } else if (l_what < 8) {
                const ModelHolder l_entry{quint32(1 + Pick(l_addresses)), QStringLiteral("n%1").arg(Pick(3))};
                l_shares.Add(l_holder, l_entry.m_address, l_entry.m_name);
                l_model[l_holder] = l_entry;
            } else {
                for (const ReadBufferShares::Change& l_change : l_shares.TakeChanges()) {
                    QVERIFY2(l_model.count(l_change.first) != 0, qPrintable(l_where + QStringLiteral(": one gone")));
                    QVERIFY2(l_applied[l_change.first] != l_change.second,
                             qPrintable(l_where + QStringLiteral(": told of no change")));
                    l_applied[l_change.first] = l_change.second;
                }
                QVERIFY2(l_shares.TakeChanges().empty(), qPrintable(l_where + QStringLiteral(": told twice")));
                // What was told along the way is what the shares would be if made anew.
                ReadBufferShares l_fresh(l_inAll, l_largest, l_smallest);
                for (const auto& l_entry : l_model)
                    l_fresh.Add(l_entry.first, l_entry.second.m_address, l_entry.second.m_name);
                for (const ReadBufferShares::Change& l_change : l_fresh.TakeChanges())
                    QVERIFY2(l_applied[l_change.first] == l_change.second,
                             qPrintable(l_where + QStringLiteral(": holder %1 not told").arg(l_change.first)));
                const QString l_violation = Violation(l_model, l_applied, l_inAll, l_largest, l_smallest);
                QVERIFY2(l_violation.isEmpty(), qPrintable(l_where + QStringLiteral(": ") + l_violation));
            }
            QCOMPARE(l_shares.Count(), int(l_model.size()));
        }
    }
};

QTEST_GUILESS_MAIN(TestReadBufferShares)
#include "tst_ReadBufferShares.moc"
