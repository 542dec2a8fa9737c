// The block array behind the token index's item tables: each index reaches the item pushed at it,
// across the blocks' edges, and a full block never moves what it holds.
#include <QtTest>

#include "shares/BlockArray.h"

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_LSAN 1
#endif
#endif
#ifdef TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

class TestBlockArray final : public QObject
{
    Q_OBJECT

private slots:
    void EachIndexReachesItsItem_data()
    {
        QTest::addColumn<int>("items");
        const int l_block = int(BlockArray<int>::kBlockItems);
        QTest::newRow("a block less one") << l_block - 1;
        QTest::newRow("one block") << l_block;
        QTest::newRow("one past the first block") << l_block + 1;
        QTest::newRow("three blocks and some") << 3 * l_block + 5;
    }

    void EachIndexReachesItsItem()
    {
        QFETCH(int, items);
        BlockArray<int> l_array;
        for (int l_index = 0; l_index < items; ++l_index)
            QCOMPARE(l_array.emplace_back(l_index), l_index);
        QCOMPARE(l_array.size(), size_t(items));
        for (int l_index = 0; l_index < items; ++l_index)
            QCOMPARE(l_array[size_t(l_index)], l_index);
        QCOMPARE(l_array.back(), items - 1);
    }

    // A block holds at most 16,384 items: the 16,385th starts a second, reserved whole, so that the
    // first block's items never move again.
    void TheFirstBlockStopsAtItsSize()
    {
        BlockArray<std::unique_ptr<int>> l_array;
        constexpr size_t kBlock = 16384;
        QCOMPARE(BlockArray<int>::kBlockItems, kBlock);
        for (size_t l_index = 0; l_index < kBlock; ++l_index)
            l_array.push_back(std::make_unique<int>(int(l_index)));
        int* const lp_first = l_array[0].get();
        const std::unique_ptr<int>* const lp_firstSlot = &l_array[0];
        const std::unique_ptr<int>* const lp_lastSlot = &l_array[kBlock - 1];
        l_array.push_back(std::make_unique<int>(int(kBlock)));
        const std::unique_ptr<int>* const lp_secondBlock = &l_array[kBlock];
        for (size_t l_index = kBlock + 1; l_index < 2 * kBlock + 1; ++l_index)
            l_array.push_back(std::make_unique<int>(int(l_index)));
        // Neither the full first block nor the second, reserved whole, moved what they hold.
        QCOMPARE(&l_array[0], lp_firstSlot);
        QCOMPARE(&l_array[kBlock - 1], lp_lastSlot);
        QCOMPARE(&l_array[kBlock], lp_secondBlock);
        QCOMPARE(l_array[0].get(), lp_first);
        QCOMPARE(*l_array[kBlock], int(kBlock));
        QCOMPARE(*l_array[2 * kBlock], int(2 * kBlock));
    }

    // Large blocks are mapped apart from the heap: what they alone point to is still seen as held,
    // and a mapped block reads as the heap's does.
    void MappedBlocksKeepWhatTheyPointTo()
    {
        BlockArray<std::unique_ptr<int>> l_array;
        const size_t l_items = 2 * BlockArray<int>::kBlockItems + 3;
        for (size_t l_index = 0; l_index < l_items; ++l_index)
            l_array.push_back(std::make_unique<int>(int(l_index)));
#ifdef TEST_LSAN
        QCOMPARE(__lsan_do_recoverable_leak_check(), 0);
#endif
        for (size_t l_index = 0; l_index < l_items; ++l_index)
            QCOMPARE(*l_array[l_index], int(l_index));
    }

    // Popped back past a block's start, the array grows into a new block again.
    void PopsAndPushesAcrossAnEdge()
    {
        BlockArray<int> l_array;
        const int l_block = int(BlockArray<int>::kBlockItems);
        for (int l_index = 0; l_index < l_block + 2; ++l_index)
            l_array.push_back(l_index);
        for (int l_pop = 0; l_pop < 3; ++l_pop)
            l_array.pop_back();
        QCOMPARE(l_array.size(), size_t(l_block - 1));
        QCOMPARE(l_array.back(), l_block - 2);
        for (int l_index = l_block - 1; l_index < l_block + 3; ++l_index)
            l_array.push_back(l_index);
        for (int l_index = 0; l_index < l_block + 3; ++l_index)
            QCOMPARE(l_array[size_t(l_index)], l_index);

        BlockArray<int> l_moved(std::move(l_array));
        QVERIFY(l_array.empty());
        QCOMPARE(l_moved.size(), size_t(l_block + 3));
        QCOMPARE(l_moved[size_t(l_block + 2)], l_block + 2);
        l_moved.clear();
        QVERIFY(l_moved.empty());
    }
};

QTEST_GUILESS_MAIN(TestBlockArray)
#include "tst_BlockArray.moc"
