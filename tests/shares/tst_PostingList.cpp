#include <QtTest>

#include "shares/IndexBlockPool.h"
#include "shares/PostingList.h"

#include <set>
#include <vector>

// A token's list of files, grown and shrunk across the bounds of its blocks, holds what a plain
// sorted set holds, and no block grows past its bound.
class TestPostingList final : public QObject
{
    Q_OBJECT

    // Whether the list holds exactly the set's numbers, in order, in runs no longer than a block.
    static bool Matches(const PostingList& i_list, const std::set<PostingList::Number>& i_reference)
    {
        std::vector<PostingList::Number> l_numbers;
        for (size_t l_run = 0; l_run < i_list.RunCount(); ++l_run) {
            const size_t l_length = size_t(i_list.RunEnd(l_run) - i_list.RunBegin(l_run));
            if (l_length == 0 || l_length > PostingList::kBlockNumbers) {
                qWarning("run %zu holds %zu numbers", l_run, l_length);
                return false;
            }
            l_numbers.insert(l_numbers.end(), i_list.RunBegin(l_run), i_list.RunEnd(l_run));
        }
        if (i_list.Size() != i_reference.size() ||
            l_numbers != std::vector<PostingList::Number>(i_reference.begin(), i_reference.end())) {
            qWarning("%zu numbers held, %zu expected", l_numbers.size(), i_reference.size());
            return false;
        }
        return true;
    }

    // How many numbers below the end Contains answers wrongly for.
    static int WronglyContained(const PostingList& i_list, const std::set<PostingList::Number>& i_reference,
                                PostingList::Number i_end)
    {
        int l_wrong = 0;
        for (PostingList::Number l_probe = 0; l_probe < i_end; ++l_probe)
            l_wrong += i_list.Contains(l_probe) == (i_reference.count(l_probe) > 0) ? 0 : 1;
        return l_wrong;
    }

private slots:
    void GrownListMatchesAPlainSet_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("stride");
        QTest::addColumn<int>("eraseEvery");
        constexpr int lc_block = int(PostingList::kBlockNumbers);
        // Appended in order, as new files are numbered: full blocks, then one begun.
        QTest::newRow("appended past three blocks") << 3 * lc_block + 5 << 1 << 0;
        // Inserted all over the list: full blocks split in two.
        QTest::newRow("inserted out of order") << 3 * lc_block << 7919 << 0;
        // Removals empty whole blocks, which then go, and numbers come back into their range.
        QTest::newRow("appended and removed") << 3 * lc_block + 5 << 1 << 1;
        QTest::newRow("inserted out of order and removed") << 3 * lc_block << 7919 << 3;
        // Every other number goes: blocks lose their last numbers and stay, and are found by what
        // they hold now.
        QTest::newRow("appended and thinned") << 3 * lc_block + 5 << 1 << 2;
    }

    void GrownListMatchesAPlainSet()
    {
        QFETCH(int, count);
        QFETCH(int, stride);
        QFETCH(int, eraseEvery);
        IndexBlockPool l_pool;
        PostingList l_list;
        std::set<PostingList::Number> l_reference;
        // A stride prime to the count visits every number below it once.
        const auto l_number = [&](int i_step) { return PostingList::Number(qint64(i_step) * stride % count) * 2; };
        for (int l_step = 0; l_step < count; ++l_step) {
            l_list.Insert(l_number(l_step), l_pool);
            l_reference.insert(l_number(l_step));
            // Held twice, it is still held once.
            l_list.Insert(l_number(l_step / 2), l_pool);
            if (l_step % 2999 == 0)
                QVERIFY(Matches(l_list, l_reference));
        }
        QVERIFY(Matches(l_list, l_reference));
        QVERIFY(l_list.RunCount() >= 3);
        QCOMPARE(WronglyContained(l_list, l_reference, PostingList::Number(2 * count + 2)), 0);
        if (eraseEvery == 0)
            return;

        // Every other block's worth goes, then odd numbers come in where they went.
        for (int l_step = 0; l_step < count; ++l_step) {
            const PostingList::Number l_erased = l_number(l_step);
            if (l_erased / 2 / PostingList::kBlockNumbers % 2 == 0 && l_step % eraseEvery == 0) {
                QVERIFY(l_list.Erase(l_erased, l_pool));
                l_reference.erase(l_erased);
            }
            QVERIFY(!l_list.Erase(l_erased + 1, l_pool));
        }
        QVERIFY(Matches(l_list, l_reference));
        for (int l_step = 0; l_step < count; l_step += 2) {
            l_list.Insert(l_number(l_step) + 1, l_pool);
            l_reference.insert(l_number(l_step) + 1);
        }
        QVERIFY(Matches(l_list, l_reference));
        QCOMPARE(WronglyContained(l_list, l_reference, PostingList::Number(2 * count + 2)), 0);

        // Emptied whole, it takes numbers again.
        for (const PostingList::Number l_held : std::set<PostingList::Number>(l_reference))
            QVERIFY(l_list.Erase(l_held, l_pool));
        QVERIFY(l_list.Empty());
        QCOMPARE(l_list.RunCount(), size_t(0));
        l_list.Insert(5, l_pool);
        QVERIFY(Matches(l_list, {5}));
        PostingList l_moved(std::move(l_list));
        QVERIFY(Matches(l_moved, {5}));
        QVERIFY(l_list.Empty());
        // Freed, it leaves nothing handed out in its pool: no block or row of its own left behind.
        l_moved.Free(l_pool);
        QVERIFY(l_moved.Empty());
        QCOMPARE(l_pool.LiveBytes(), size_t(0));
    }

    void ListsGrowingSideBySideLeaveLittleBehind_data()
    {
        QTest::addColumn<int>("lists");
        QTest::addColumn<int>("numbers");
        // As a word in one path of a thousand: each list outgrows its blocks in turn with the others.
        QTest::newRow("a thousand lists of a thousand") << 997 << 1003;
        // As a word in one path of a hundred: the blocks outgrown are larger, and fewer.
        QTest::newRow("a hundred lists of a full block") << 100 << int(PostingList::kBlockNumbers);
    }

    // Lists that grow side by side, one number each in turn, as the tokens of a share's paths do: the
    // blocks each outgrew are taken by the larger ones the others grow into, and the pool holds little
    // beyond the blocks the lists hold (a pool that kept them on their classes held five times as much).
    void ListsGrowingSideBySideLeaveLittleBehind()
    {
        QFETCH(int, lists);
        QFETCH(int, numbers);
        IndexBlockPool l_pool;
        std::vector<PostingList> l_lists(static_cast<size_t>(lists));
        for (int l_number = 0; l_number < lists * numbers; ++l_number)
            l_lists[size_t(l_number % lists)].Insert(PostingList::Number(l_number), l_pool);
        for (int l_list = 0; l_list < lists; ++l_list) {
            QCOMPARE(l_lists[size_t(l_list)].Size(), size_t(numbers));
            QCOMPARE(*l_lists[size_t(l_list)].RunBegin(0), PostingList::Number(l_list));
        }
        const size_t l_bound = l_pool.LiveBytes() + l_pool.LiveBytes() / 8 + 2 * IndexBlockPool::kChunkBytes;
        if (l_pool.HeldBytes() > l_bound)
            QFAIL(qPrintable(
                QStringLiteral("%1 bytes held for %2 live").arg(l_pool.HeldBytes()).arg(l_pool.LiveBytes())));
        for (PostingList& l_list : l_lists)
            l_list.Free(l_pool);
        QCOMPARE(l_pool.LiveBytes(), size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestPostingList)
#include "tst_PostingList.moc"
