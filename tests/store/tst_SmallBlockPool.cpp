#include "store/memory/ItemRegion.h"
#include "store/memory/SmallBlockPool.h"

#include <QtTest>

#include "tests/support/AllocatorThreads.h"

#include <cstring>
#include <vector>

// Whether this build runs under AddressSanitizer, as the allocators see it.
#include "store/memory/AddressSanitizer.h"

// The small-block pools under the store's sets and values: blocks that never overlap, whatever their
// size, freed ones reused, and a use after freeing still caught by the sanitizer.
class TestSmallBlockPool final : public QObject
{
    Q_OBJECT

private slots:
    void BlocksAreDistinctAndWholeUpToTheirRoundedSize_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("text");
        QTest::newRow("one byte") << 1 << false;
        QTest::newRow("one word") << 8 << false;
        QTest::newRow("just past a word") << 9 << false;
        QTest::newRow("largest pooled") << int(SmallBlockPool::s_largestPooled) << false;
        QTest::newRow("from the heap") << int(SmallBlockPool::s_largestPooled) + 1 << false;
        QTest::newRow("shortest exact text") << int(SmallBlockPool::s_smallestExactText) << true;
        QTest::newRow("a long name") << 19 << true;
        QTest::newRow("longest exact text") << int(SmallBlockPool::s_largestExactText) << true;
        QTest::newRow("a longer text") << int(SmallBlockPool::s_largestExactText) + 1 << true;
        QTest::newRow("a text from the heap") << int(SmallBlockPool::s_largestPooled) + 1 << true;
    }

    void BlocksAreDistinctAndWholeUpToTheirRoundedSize()
    {
        QFETCH(int, bytes);
        QFETCH(bool, text);
        // Texts have no room beyond their size, nor any alignment.
        const size_t l_room = text ? size_t(bytes) : SmallBlockPool::Rounded(size_t(bytes));
        QVERIFY(l_room >= size_t(bytes));
        auto l_allocate = [text](size_t i_bytes) {
            return text ? reinterpret_cast<unsigned char*>(SmallBlockPool::AllocateText(i_bytes))
                        : static_cast<unsigned char*>(SmallBlockPool::Allocate(i_bytes));
        };
        auto l_free = [text](unsigned char* ip_block, size_t i_bytes) {
            if (text)
                SmallBlockPool::FreeText(reinterpret_cast<char*>(ip_block), i_bytes);
            else
                SmallBlockPool::Free(ip_block, i_bytes);
        };
        // More than the first few blocks of a pool hold, with some freed and asked for again between.
        std::vector<unsigned char*> l_blocks;
        for (int l_index = 0; l_index < 300; ++l_index) {
            unsigned char* const lp_block = l_allocate(size_t(bytes));
            QVERIFY(text || reinterpret_cast<quintptr>(lp_block) % 8 == 0);
            std::memset(lp_block, l_index & 0xFF, l_room);
            l_blocks.push_back(lp_block);
            if (l_index % 3 == 2) {
                l_free(l_blocks[size_t(l_index - 1)], size_t(bytes));
                l_blocks[size_t(l_index - 1)] = l_allocate(size_t(bytes));
                std::memset(l_blocks[size_t(l_index - 1)], (l_index - 1) & 0xFF, l_room);
            }
        }
        for (size_t l_index = 0; l_index < l_blocks.size(); ++l_index) {
            for (size_t l_byte = 0; l_byte < l_room; ++l_byte)
                QCOMPARE(int(l_blocks[l_index][l_byte]), int(l_index & 0xFF));
        }
        for (unsigned char* const lp_block : l_blocks)
            l_free(lp_block, size_t(bytes));
    }

    // Pooled blocks live for long (a file's connections, its name): kept out of the heap, they leave
    // its pages to what comes and goes, so that those can be given back whole.
    void PooledBlocksLiveInTheItemRegion_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("text");
        QTest::newRow("one word") << 8 << false;
        QTest::newRow("a file's search tokens") << 88 << false;
        QTest::newRow("a long name") << 35 << true;
        QTest::newRow("largest pooled") << int(SmallBlockPool::s_largestPooled) << false;
    }

    void PooledBlocksLiveInTheItemRegion()
    {
        QFETCH(int, bytes);
        QFETCH(bool, text);
        std::vector<void*> l_blocks;
        for (int l_index = 0; l_index < 300; ++l_index) {
            void* const lp_block = text ? static_cast<void*>(SmallBlockPool::AllocateText(size_t(bytes)))
                                        : SmallBlockPool::Allocate(size_t(bytes));
            l_blocks.push_back(lp_block);
            // Within the span item numbers reach from the region's start.
            const quintptr l_offset =
                reinterpret_cast<quintptr>(lp_block) - reinterpret_cast<quintptr>(ItemRegion::At(0));
            QVERIFY(l_offset < (quintptr(1) << (32 + ItemRegion::s_numberShift)));
        }
        for (void* const lp_block : l_blocks) {
            if (text)
                SmallBlockPool::FreeText(static_cast<char*>(lp_block), size_t(bytes));
            else
                SmallBlockPool::Free(lp_block, size_t(bytes));
        }
    }

    void PooledBytesCountWhatIsHandedOut_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("text");
        QTest::addColumn<int>("room");
        QTest::newRow("just past a word") << 9 << false << 16;
        QTest::newRow("a long name") << 35 << true << 35;
        QTest::newRow("a longer text") << int(SmallBlockPool::s_largestExactText) + 1 << true << 72;
        QTest::newRow("from the heap") << int(SmallBlockPool::s_largestPooled) + 1 << false << 0;
    }

    void PooledBytesCountWhatIsHandedOut()
    {
        QFETCH(int, bytes);
        QFETCH(bool, text);
        QFETCH(int, room);
        const size_t l_before = SmallBlockPool::PooledBytes();
        std::vector<void*> l_blocks;
        for (int l_index = 0; l_index < 10; ++l_index)
            l_blocks.push_back(text ? static_cast<void*>(SmallBlockPool::AllocateText(size_t(bytes)))
                                    : SmallBlockPool::Allocate(size_t(bytes)));
        QCOMPARE(SmallBlockPool::PooledBytes() - l_before, size_t(10 * room));
        for (void* const lp_block : l_blocks) {
            if (text)
                SmallBlockPool::FreeText(static_cast<char*>(lp_block), size_t(bytes));
            else
                SmallBlockPool::Free(lp_block, size_t(bytes));
        }
        QCOMPARE(SmallBlockPool::PooledBytes(), l_before);
    }

    void FreedBlockIsReusedForTheSameSize()
    {
        void* const lp_kept = SmallBlockPool::Allocate(40);
        void* const lp_freed = SmallBlockPool::Allocate(40);
        SmallBlockPool::Free(lp_freed, 40);
        void* const lp_again = SmallBlockPool::Allocate(36);
        QCOMPARE(lp_again, lp_freed);
        SmallBlockPool::Free(lp_again, 36);
        SmallBlockPool::Free(lp_kept, 40);
    }

    void FreedBlockIsPoisoned()
    {
#ifdef QUILLFEN_ASAN
        void* const lp_kept = SmallBlockPool::Allocate(24);
        void* const lp_freed = SmallBlockPool::Allocate(24);
        QVERIFY(!__asan_address_is_poisoned(lp_freed));
        SmallBlockPool::Free(lp_freed, 24);
        QVERIFY(__asan_address_is_poisoned(lp_freed));
        QVERIFY(__asan_address_is_poisoned(static_cast<char*>(lp_freed) + 23));
        SmallBlockPool::Free(lp_kept, 24);
#else
        QSKIP("only a build with AddressSanitizer poisons freed blocks");
#endif
    }

    // Short texts take exactly their size in a sanitizer build too: the byte after one is poisoned,
    // so an overrun is caught, and so is every byte of a freed one.
    void TextOverrunAndUseAfterFreeArePoisoned_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::newRow("shortest exact text") << int(SmallBlockPool::s_smallestExactText);
        QTest::newRow("a long name") << 19;
        QTest::newRow("one short of the longest") << int(SmallBlockPool::s_largestExactText) - 1;
        QTest::newRow("longest exact text") << int(SmallBlockPool::s_largestExactText);
    }

    void TextOverrunAndUseAfterFreeArePoisoned()
    {
#ifdef QUILLFEN_ASAN
        QFETCH(int, bytes);
        const size_t l_bytes = size_t(bytes);
        // Neighbours on both sides, live while the middle one is looked at.
        char* const lp_before = SmallBlockPool::AllocateText(l_bytes);
        char* const lp_text = SmallBlockPool::AllocateText(l_bytes);
        char* const lp_after = SmallBlockPool::AllocateText(l_bytes);
        QVERIFY(__asan_region_is_poisoned(lp_text, l_bytes) == nullptr);
        QVERIFY(__asan_address_is_poisoned(lp_text + l_bytes));
        QVERIFY(__asan_address_is_poisoned(lp_before + l_bytes));
        SmallBlockPool::FreeText(lp_text, l_bytes);
        QVERIFY(__asan_address_is_poisoned(lp_text));
        QVERIFY(__asan_address_is_poisoned(lp_text + l_bytes - 1));
        QVERIFY(__asan_region_is_poisoned(lp_after, l_bytes) == nullptr);
        // Taken again, the slot is whole up to its size and no further.
        char* const lp_again = SmallBlockPool::AllocateText(l_bytes);
        QVERIFY(__asan_region_is_poisoned(lp_again, l_bytes) == nullptr);
        QVERIFY(__asan_address_is_poisoned(lp_again + l_bytes));
        for (char* const lp_live : {lp_before, lp_again, lp_after})
            SmallBlockPool::FreeText(lp_live, l_bytes);
#else
        QSKIP("only a build with AddressSanitizer poisons the end of a text");
#endif
    }

    void ThreadsAllocateAndFreeAtOnce()
    {
        // Each thread keeps a window of live blocks of a few sizes and checks they were not touched.
        QVERIFY(TestSupport::BlocksStayWholeOnThreads(
            SmallBlockPool::Allocate, SmallBlockPool::Free,
            [](int i_step, int i_seed) { return size_t(8 + (i_step * 7 + i_seed) % 48); }, 20000, 64));
    }
};

QTEST_GUILESS_MAIN(TestSmallBlockPool)
#include "tst_SmallBlockPool.moc"
