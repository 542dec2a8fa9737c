/*
 * Checks which entry of a full upload queue is dropped for a newcomer, using hand-built queues and
 * no real transfers. Each data row pairs a queue and a requester's address with the expected
 * index, and the test function of the same name runs once per row. Entries carry explicit order
 * numbers, so position in the vector and time of arrival can differ.
 */
#include <QtTest>

#include "transfers/UploadQueueFairness.h"

#include <vector>

using Entry = UploadQueueFairness::Entry;
using Queue = std::vector<Entry>;
// Lets QVariant carry a Queue, which the data table's column and QFETCH need; it has to stand at
// global scope, before their use.
Q_DECLARE_METATYPE(Queue)

namespace {

// i_count entries of one user at one address, arriving from i_firstOrder on.
void Add(Queue& io_queue, const QString& i_address, const QString& i_user, int i_count, qint64 i_firstOrder)
{
    for (int l_entry = 0; l_entry < i_count; ++l_entry)
        io_queue.push_back({i_address, i_user, i_firstOrder + l_entry});
}

}

// Whose queued upload gives way in a full queue, decided from the queue's facts alone.
class TestUploadQueueFairness final : public QObject
{
    Q_OBJECT

private slots:
    void EntryToGiveWay_data()
    {
        QTest::addColumn<Queue>("queue");
        QTest::addColumn<QString>("requester");
        // Zero-based position in the queue as built, so reordering the Add calls changes the
        // expected number; -1 means that nothing gives way.
        QTest::addColumn<int>("givesWay");

        const QString l_a = QStringLiteral("10.0.0.1");
        const QString l_b = QStringLiteral("10.0.0.2");
        const QString l_new = QStringLiteral("10.0.0.9");

        Queue l_flood;
        Add(l_flood, l_a, QStringLiteral("a1"), 3, 1);
        Add(l_flood, l_b, QStringLiteral("b1"), 2, 10);
        Add(l_flood, l_b, QStringLiteral("b2"), 2, 20);
        // Address b holds 4 against 3. Its users tie at 2 each, and b2 has the latest order, 21,
        // at index 6.
        QTest::newRow("the address holding most, then its user holding most, newest entry") << l_flood << l_new << 6;

        // The address's newest entry is not its largest user's: the largest user's newest goes.
        Queue l_lateComer;
        Add(l_lateComer, l_b, QStringLiteral("big"), 3, 10);
        Add(l_lateComer, l_b, QStringLiteral("late"), 1, 30);
        Add(l_lateComer, l_a, QStringLiteral("a"), 2, 1);
        QTest::newRow("within the address, the newest of its user holding most") << l_lateComer << l_new << 2;

        Queue l_names;
        // Order falls as the index rises (100, 99, 98, 97), so the newest name sits at index 0 and
        // picking the last position would fail.
        for (int l_name = 0; l_name < 4; ++l_name)
            Add(l_names, l_a, QStringLiteral("made-up %1").arg(l_name), 1, 100 - l_name);
        Add(l_names, l_b, QStringLiteral("b"), 2, 200);
        QTest::newRow("made-up names of one address count together, the newest name gives way")
            << l_names << l_new << 0;

        Queue l_even;
        Add(l_even, l_a, QStringLiteral("a"), 3, 1);
        Add(l_even, l_b, QStringLiteral("b"), 3, 10);
        QTest::newRow("equal addresses: the one that came last gives way") << l_even << l_new << 5;

        Queue l_requesterHolds;
        Add(l_requesterHolds, l_a, QStringLiteral("a"), 4, 1);
        Add(l_requesterHolds, l_new, QStringLiteral("n"), 2, 10);
        // With 4 against 2, giving up one entry leaves both at 3.
        QTest::newRow("requester's address holds fewer by two or more") << l_requesterHolds << l_new << 3;
        Queue l_close;
        Add(l_close, l_a, QStringLiteral("a"), 3, 1);
        Add(l_close, l_new, QStringLiteral("n"), 2, 10);
        // With 3 against 2, a swap would only turn the imbalance round to 2 against 3.
        QTest::newRow("requester's address would hold as many: refused") << l_close << l_new << -1;
        QTest::newRow("requester holds the most: refused") << l_close << l_a << -1;

        Queue l_spread;
        for (int l_address = 0; l_address < 5; ++l_address)
            Add(l_spread, QStringLiteral("10.0.1.%1").arg(l_address), QStringLiteral("u%1").arg(l_address), 1,
                l_address);
        QTest::newRow("one entry per address: nothing to even out") << l_spread << l_new << -1;

        Queue l_local;
        Add(l_local, QString(), QStringLiteral("friend"), 5, 1);
        Add(l_local, l_a, QStringLiteral("a"), 1, 10);
        // The five entries without an address are passed over, and address a's single entry is
        // only one more than the requester's none.
        QTest::newRow("entries without an address never give way") << l_local << l_new << -1;
        QTest::newRow("a requester without an address is refused") << l_flood << QString() << -1;
        QTest::newRow("empty queue") << Queue() << l_new << -1;
    }

    void EntryToGiveWay()
    {
        QFETCH(Queue, queue);
        QFETCH(QString, requester);
        QFETCH(int, givesWay);

        QCOMPARE(UploadQueueFairness::EntryToGiveWay(queue, requester), givesWay);
    }
};

QTEST_GUILESS_MAIN(TestUploadQueueFairness)
#include "tst_UploadQueueFairness.moc"
