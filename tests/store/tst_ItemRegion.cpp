#include "store/graph/Item.h"
#include "store/memory/ItemRegion.h"
#include "store/Store.h"

#include <QtTest>

#include "tests/support/AllocatorThreads.h"
#include "tests/support/TestSupport.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

// Whether this build runs under AddressSanitizer, as the allocators see it.
#include "store/memory/AddressSanitizer.h"

// The region items live in, by which sets name them with four bytes: blocks that never overlap,
// freed ones reused, every item's number leading back to it, and sets of items from several stores
// and types kept in identity order.
class TestItemRegion final : public QObject
{
    Q_OBJECT

private slots:
    void BlocksAreDistinctAlignedAndWhole_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::newRow("below the smallest") << 1;
        QTest::newRow("the smallest") << int(ItemRegion::s_smallestBlock);
        QTest::newRow("just past a power of two") << 4097;
        QTest::newRow("a pool's largest") << 65552;
    }

    void BlocksAreDistinctAlignedAndWhole()
    {
        QFETCH(int, bytes);
        const size_t l_room = ItemRegion::Rounded(size_t(bytes));
        QVERIFY(l_room >= size_t(bytes));
        QCOMPARE(l_room & (l_room - 1), size_t(0));
        std::vector<unsigned char*> l_blocks;
        for (int l_index = 0; l_index < 40; ++l_index) {
            auto* const lp_block = static_cast<unsigned char*>(ItemRegion::AllocateBlock(size_t(bytes)));
            QCOMPARE(reinterpret_cast<quintptr>(lp_block) % 16, quintptr(0));
            std::memset(lp_block, l_index, l_room);
            l_blocks.push_back(lp_block);
            if (l_index % 3 == 2) {
                ItemRegion::FreeBlock(l_blocks[size_t(l_index - 1)], size_t(bytes));
                l_blocks[size_t(l_index - 1)] = static_cast<unsigned char*>(ItemRegion::AllocateBlock(size_t(bytes)));
                std::memset(l_blocks[size_t(l_index - 1)], l_index - 1, l_room);
            }
        }
        for (size_t l_index = 0; l_index < l_blocks.size(); ++l_index) {
            for (size_t l_byte = 0; l_byte < l_room; ++l_byte)
                QCOMPARE(int(l_blocks[l_index][l_byte]), int(l_index));
        }
        for (unsigned char* const lp_block : l_blocks)
            ItemRegion::FreeBlock(lp_block, size_t(bytes));
    }

    void FreedBlockIsReusedForTheSameSize()
    {
        void* const lp_kept = ItemRegion::AllocateBlock(1000);
        void* const lp_freed = ItemRegion::AllocateBlock(1000);
        ItemRegion::FreeBlock(lp_freed, 1000);
        void* const lp_again = ItemRegion::AllocateBlock(1024);
        QCOMPARE(lp_again, lp_freed);
        ItemRegion::FreeBlock(lp_again, 1024);
        ItemRegion::FreeBlock(lp_kept, 1000);
    }

    // A large freed block gives its pages back on a thread of its own, then is reused: each of
    // several freed one after another, the thread woken for every one, not only the first.
    void LargeFreedBlocksComeBackOneAfterAnother()
    {
        std::vector<void*> l_taken;
        for (const size_t l_bytes : {size_t(256) << 10, size_t(512) << 10, size_t(1) << 20}) {
            void* const lp_freed = ItemRegion::AllocateBlock(l_bytes);
            ItemRegion::FreeBlock(lp_freed, l_bytes);
            // Fresh blocks meanwhile, until the freed one is handed out again (asked once more after).
            bool l_isBack = false;
            const auto l_back = [&] {
                if (!l_isBack) {
                    void* const lp_block = ItemRegion::AllocateBlock(l_bytes);
                    l_isBack = lp_block == lp_freed;
                    if (!l_isBack)
                        l_taken.push_back(lp_block);
                }
                return l_isBack;
            };
            QTRY_VERIFY_WITH_TIMEOUT(l_back(), TestSupport::kSlowMachineWaitMs);
            ItemRegion::FreeBlock(lp_freed, l_bytes);
        }
        // Kept: freed, they would go back to the thread after this test.
        Q_UNUSED(l_taken);
    }

    void FreedBlockIsPoisoned()
    {
#ifdef QUILLFEN_ASAN
        void* const lp_freed = ItemRegion::AllocateBlock(512);
        QVERIFY(!__asan_address_is_poisoned(static_cast<char*>(lp_freed) + 511));
        ItemRegion::FreeBlock(lp_freed, 512);
        QVERIFY(__asan_address_is_poisoned(lp_freed));
        QVERIFY(__asan_address_is_poisoned(static_cast<char*>(lp_freed) + 511));
#else
        QSKIP("only a build with AddressSanitizer poisons freed blocks");
#endif
    }

    void ThreadsAllocateAndFreeAtOnce()
    {
        QVERIFY(TestSupport::BlocksStayWholeOnThreads(
            ItemRegion::AllocateBlock, ItemRegion::FreeBlock,
            [](int i_step, int i_seed) { return size_t(256) << ((i_step + i_seed) % 4); }, 2000, 16));
    }

    // A mapping handed over goes back to the system, while blocks are returned beside it.
    void HandedMappingIsUnmapped()
    {
        const size_t l_page = size_t(sysconf(_SC_PAGESIZE));
        const size_t l_bytes = 3 * l_page;
        void* const lp_mapping = mmap(nullptr, l_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(lp_mapping != MAP_FAILED);
        std::memset(lp_mapping, 7, l_bytes);
        void* const lp_block = ItemRegion::AllocateBlock(size_t(1) << 16);
        ItemRegion::FreeBlock(lp_block, size_t(1) << 16);
        ItemRegion::UnmapLater(lp_mapping, l_bytes);
        // mincore fails with ENOMEM on a range that is not mapped.
        std::vector<unsigned char> l_resident(3);
        QTRY_VERIFY(mincore(lp_mapping, l_bytes, l_resident.data()) != 0 && errno == ENOMEM);
    }

    void EveryItemsNumberLeadsBackToIt()
    {
        Data l_first;
        Data l_second;
        Type* const lp_word = l_first.NewType("word", PrimacyRoot, false, true);
        Type* const lp_file = l_second.NewType("file", PrimacyRoot, true, false);
        std::vector<Item*> l_items;
        for (int l_index = 0; l_index < 5000; ++l_index) {
            l_items.push_back(lp_word->NewItem(Value(l_index)).GetItem());
            l_items.push_back(lp_file->NewItem().GetItem());
        }
        for (Item* const lp_item : l_items)
            QCOMPARE(ItemRegion::At(ItemRegion::Number(lp_item)), lp_item);
    }

    void SetsOfManyItemsKeepIdentityOrderAcrossBlocks()
    {
        // Items made between removals reuse slots out of address order: a set still lists them
        // by identity, as an array and as chunks.
        Data l_store;
        Type* const lp_file = l_store.NewType("file", PrimacyRoot, true, false);
        std::vector<ItemPtr> l_files;
        for (int l_index = 0; l_index < 3000; ++l_index)
            l_files.push_back(lp_file->NewItem());
        for (size_t l_index = 0; l_index < l_files.size(); l_index += 2)
            l_files[l_index].Remove();
        std::vector<ItemPtr> l_expected;
        for (size_t l_index = 1; l_index < l_files.size(); l_index += 2)
            l_expected.push_back(l_files[l_index]);
        for (int l_index = 0; l_index < 1500; ++l_index)
            l_expected.push_back(lp_file->NewItem());
        for (const int l_size : {3, 200, int(l_expected.size())}) {
            ItemSet l_set;
            // Inserted backwards, so that every insertion searches.
            for (int l_index = l_size - 1; l_index >= 0; --l_index)
                l_set.Insert(l_expected[size_t(l_index)]);
            QCOMPARE(l_set.Size(), size_t(l_size));
            size_t l_position = 0;
            for (const ItemPtr l_member : l_set) {
                QCOMPARE(l_member, l_expected[l_position]);
                QVERIFY(l_set.Contains(l_member));
                ++l_position;
            }
            l_set.Erase(l_expected[size_t(l_size / 2)]);
            QVERIFY(!l_set.Contains(l_expected[size_t(l_size / 2)]));
            QCOMPARE(l_set.Size(), size_t(l_size - 1));
        }
    }
};

QTEST_GUILESS_MAIN(TestItemRegion)
#include "tst_ItemRegion.moc"
