// The token index's pool of small blocks: its size classes are tight, a freed block is the next one
// of its class handed out, a slab emptied serves another class, blocks of a pool moved live on, its
// chunks are unmapped once it goes, and freed blocks are poisoned under the sanitizer. Random
// allocations and frees against a plain model of slabs: no two live blocks overlap, each keeps what
// was written in it, a slab holds one class at a time, a class's freed blocks are handed out before
// a new one is carved and its slabs are full before it takes another, and the pool holds no more
// chunks than the most slabs in use at once need. QUILLFEN_TEST_SEED reruns one seed
// (tests/support/TestSeeds.h).
#include <QtTest>

#include "shares/IndexBlockPool.h"
#include "tests/support/TestSeeds.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

// Whether this build runs under AddressSanitizer, as the allocators see it.
#include "store/memory/AddressSanitizer.h"

namespace {

// Whether any page of the range is still mapped.
bool IsMapped(const void* ip_start, size_t i_bytes)
{
    const size_t l_page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t l_first = uintptr_t(ip_start) / l_page * l_page;
    for (uintptr_t l_at = l_first; l_at < uintptr_t(ip_start) + i_bytes; l_at += l_page) {
        unsigned char l_resident = 0;
        if (mincore(reinterpret_cast<void*>(l_at), l_page, &l_resident) == 0 || errno != ENOMEM)
            return true;
    }
    return false;
}

unsigned char Fill(uintptr_t i_block, size_t i_offset)
{
    return static_cast<unsigned char>((i_block >> 3) * 31 + i_offset * 7);
}

// The bytes of a block the tests write and read back: both ends, where a neighbour would reach in,
// and a byte every so often between them, so that large blocks cost little.
bool IsSampled(size_t i_offset, size_t i_bytes)
{
    return i_offset < 64 || i_offset + 64 >= i_bytes || i_offset % 256 == 0;
}

void FillBlock(void* ip_block, size_t i_bytes)
{
    unsigned char* const lp_bytes = static_cast<unsigned char*>(ip_block);
    for (size_t l_offset = 0; l_offset < i_bytes; ++l_offset)
        if (IsSampled(l_offset, i_bytes))
            lp_bytes[l_offset] = Fill(uintptr_t(ip_block), l_offset);
}

// The first offset whose byte is not as FillBlock wrote it; i_bytes when all are.
size_t FirstChanged(const void* ip_block, size_t i_bytes)
{
    const unsigned char* const lp_bytes = static_cast<const unsigned char*>(ip_block);
    for (size_t l_offset = 0; l_offset < i_bytes; ++l_offset)
        if (IsSampled(l_offset, i_bytes) && lp_bytes[l_offset] != Fill(uintptr_t(ip_block), l_offset))
            return l_offset;
    return i_bytes;
}

}

class TestIndexBlockPool final : public QObject
{
    Q_OBJECT

private slots:
    // Every size up to the largest pooled: its room holds it, wastes at most an eighth of it above
    // the smallest classes, and is a class of its own that rounds to itself.
    void SizeClassesAreTight()
    {
        size_t l_previous = 0;
        size_t l_classes = 0;
        for (size_t l_bytes = 1; l_bytes <= IndexBlockPool::kLargestPooled; ++l_bytes) {
            const size_t l_room = IndexBlockPool::Rounded(l_bytes);
            const bool l_fits = l_room >= l_bytes && l_room % 8 == 0;
            const bool l_tight = l_room <= std::max(l_bytes + l_bytes / 8, l_bytes + 7);
            if (!l_fits || !l_tight || IndexBlockPool::Rounded(l_room) != l_room || l_room < l_previous)
                QFAIL(qPrintable(QStringLiteral("%1 bytes take %2").arg(l_bytes).arg(l_room)));
            l_classes += l_room != l_previous ? 1 : 0;
            l_previous = l_room;
        }
        QCOMPARE(l_previous, IndexBlockPool::kLargestPooled);
        QVERIFY(l_classes <= 100);
        // A block mapped alone takes whole pages.
        QCOMPARE(IndexBlockPool::Rounded(IndexBlockPool::kLargestPooled + 1) % 4096, size_t(0));
    }

    void FreedBlockIsReused_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::newRow("a word") << 8;
        QTest::newRow("an odd size") << 1001;
        QTest::newRow("a full list block") << 16384;
        QTest::newRow("the largest pooled") << int(IndexBlockPool::kLargestPooled);
    }

    // A freed block is the next of its class handed out, and no new chunk is mapped for it.
    void FreedBlockIsReused()
    {
        QFETCH(int, bytes);
        IndexBlockPool l_pool;
        void* const lp_kept = l_pool.Allocate(size_t(bytes));
        void* const lp_freed = l_pool.Allocate(size_t(bytes));
        QVERIFY(lp_kept != lp_freed);
        QCOMPARE(uintptr_t(lp_kept) % 8, uintptr_t(0));
        FillBlock(lp_kept, size_t(bytes));
        l_pool.Free(lp_freed, size_t(bytes));
        const size_t l_held = l_pool.HeldBytes();
        QCOMPARE(l_pool.LiveBytes(), IndexBlockPool::Rounded(size_t(bytes)));
        // Any size of the same class takes it.
        QCOMPARE(l_pool.Allocate(IndexBlockPool::Rounded(size_t(bytes))), lp_freed);
        QCOMPARE(l_pool.HeldBytes(), l_held);
        QCOMPARE(FirstChanged(lp_kept, size_t(bytes)), size_t(bytes));
    }

    // A slab whose blocks were all freed is carved anew for a larger class: the pool maps no chunk
    // for blocks it holds room for (outgrown blocks of lists that grow side by side were kept for
    // their class alone, and most stayed unused).
    void EmptiedSlabServesAnotherClass()
    {
        IndexBlockPool l_pool;
        std::vector<char*> l_small;
        for (size_t l_block = 0; l_block < IndexBlockPool::kChunkBytes / 512; ++l_block)
            l_small.push_back(static_cast<char*>(l_pool.Allocate(512)));
        QCOMPARE(l_pool.HeldBytes(), IndexBlockPool::kChunkBytes);
        // The first slab's blocks go, and the last block of the second.
        const size_t l_perSlab = IndexBlockPool::kSlabBytes / 512;
        for (size_t l_block = 0; l_block < l_perSlab; ++l_block)
            l_pool.Free(l_small[l_block], 512);
        l_pool.Free(l_small[2 * l_perSlab - 1], 512);
        // A slab's worth of the larger class fits in the room the first slab left.
        std::vector<char*> l_large;
        for (size_t l_block = 0; l_block < IndexBlockPool::kSlabBytes / 1024; ++l_block) {
            l_large.push_back(static_cast<char*>(l_pool.Allocate(1000)));
            QVERIFY(l_large.back() >= l_small[0] && l_large.back() < l_small[0] + IndexBlockPool::kSlabBytes);
            FillBlock(l_large.back(), 1000);
        }
        QCOMPARE(l_pool.HeldBytes(), IndexBlockPool::kChunkBytes);
        // The second slab's freed block is still its class's.
        QCOMPARE(static_cast<char*>(l_pool.Allocate(500)), l_small[2 * l_perSlab - 1]);
        for (char* const lp_block : l_large)
            QCOMPARE(FirstChanged(lp_block, 1000), size_t(1000));
    }

    // A list's block passes through every class up to a full block as it grows, and a class keeps a
    // slab while one of its blocks lives: a block of each costs no more than two chunks (slabs of
    // 64 KiB took five, a tenth of the index of a hundred thousand files).
    void ClassesOfAGrowingListShareTwoChunks()
    {
        constexpr size_t kFullBlock = 4096 * sizeof(quint32);
        IndexBlockPool l_pool;
        std::vector<std::pair<void*, size_t>> l_blocks;
        for (size_t l_bytes = 8; l_bytes <= kFullBlock; l_bytes = IndexBlockPool::Rounded(l_bytes + 1)) {
            l_blocks.emplace_back(l_pool.Allocate(l_bytes), l_bytes);
            FillBlock(l_blocks.back().first, l_bytes);
        }
        QCOMPARE(l_blocks.size(), size_t(72));
        QCOMPARE(l_pool.HeldBytes(), 2 * IndexBlockPool::kChunkBytes);
        for (const auto& l_block : l_blocks)
            QCOMPARE(FirstChanged(l_block.first, l_block.second), l_block.second);
    }

    // Blocks larger than the classes are mapped alone and unmapped when freed; the chunks go when
    // the pool does, on the thread that unmaps.
    void MappingsGoBackWhole()
    {
        auto lp_pool = std::make_unique<IndexBlockPool>();
        void* const lp_small = lp_pool->Allocate(100);
        const size_t l_large = IndexBlockPool::kLargestPooled * 3;
        void* const lp_large = lp_pool->Allocate(l_large);
        FillBlock(lp_large, l_large);
        QCOMPARE(lp_pool->HeldBytes(), IndexBlockPool::kChunkBytes + IndexBlockPool::Rounded(l_large));
        QCOMPARE(FirstChanged(lp_large, l_large), l_large);
        lp_pool->Free(lp_large, l_large);
        QCOMPARE(lp_pool->HeldBytes(), IndexBlockPool::kChunkBytes);
        QTRY_VERIFY(!IsMapped(lp_large, l_large));
        // Freed small blocks stay in the pool, their chunk mapped.
        lp_pool->Free(lp_small, 100);
        QCOMPARE(lp_pool->LiveBytes(), size_t(0));
        QCOMPARE(lp_pool->HeldBytes(), IndexBlockPool::kChunkBytes);
        QVERIFY(IsMapped(lp_small, 100));
        lp_pool.reset();
        QTRY_VERIFY(!IsMapped(lp_small, 100));
    }

    // A pool's blocks live on in the pool it is moved to, and go with it; the pool left starts again.
    void MovedBlocksLiveOn()
    {
        IndexBlockPool l_first;
        void* const lp_old = l_first.Allocate(5000);
        FillBlock(lp_old, 5000);
        IndexBlockPool l_moved(std::move(l_first));
        QCOMPARE(l_first.HeldBytes(), size_t(0));
        QCOMPARE(l_moved.LiveBytes(), IndexBlockPool::Rounded(5000));
        void* const lp_new = l_first.Allocate(5000);
        FillBlock(lp_new, 5000);
        QCOMPARE(l_first.HeldBytes(), IndexBlockPool::kChunkBytes);
        QCOMPARE(FirstChanged(lp_old, 5000), size_t(5000));
        l_moved = std::move(l_first);
        QTRY_VERIFY(!IsMapped(lp_old, 5000));
        QCOMPARE(FirstChanged(lp_new, 5000), size_t(5000));
        QCOMPARE(l_moved.LiveBytes(), IndexBlockPool::Rounded(5000));
    }

    // Under the sanitizer a freed block is poisoned whole and a handed-out one not at all, and the
    // leak check sees the heap blocks that a pool's block points to.
    void FreedBlocksArePoisoned()
    {
#ifndef QUILLFEN_ASAN
        QSKIP("a sanitizer build shows this");
#else
        IndexBlockPool l_pool;
        char* const lp_block = static_cast<char*>(l_pool.Allocate(300));
        const size_t l_room = IndexBlockPool::Rounded(300);
        QCOMPARE(__asan_region_is_poisoned(lp_block, l_room), static_cast<void*>(nullptr));
        // Nothing beyond the fresh block is handed out yet.
        QVERIFY(__asan_address_is_poisoned(lp_block + l_room));
        auto** const lp_holder = static_cast<int**>(l_pool.Allocate(sizeof(int*)));
        *lp_holder = new int(7);
        QCOMPARE(__lsan_do_recoverable_leak_check(), 0);
        delete *lp_holder;
        l_pool.Free(lp_block, 300);
        for (size_t l_offset = 0; l_offset < l_room; ++l_offset)
            QVERIFY(__asan_address_is_poisoned(lp_block + l_offset));
        QCOMPARE(l_pool.Allocate(290), static_cast<void*>(lp_block));
        QCOMPARE(__asan_region_is_poisoned(lp_block, l_room), static_cast<void*>(nullptr));
#endif
    }

    void RandomAgainstAModel_data()
    {
        AddSeedRows(24);
    }

    void RandomAgainstAModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto l_below = [&l_random](size_t i_end) {
            return std::uniform_int_distribution<size_t>(0, i_end - 1)(l_random);
        };
        // Sizes as the lists ask: mostly small, some as large as a full block, a few past the classes.
        const auto l_size = [&]() -> size_t {
            const size_t l_kind = l_below(100);
            if (l_kind < 60)
                return 1 + l_below(256);
            if (l_kind < 95)
                return 1 + l_below(16384);
            if (l_kind < 99)
                return 1 + l_below(IndexBlockPool::kLargestPooled);
            return IndexBlockPool::kLargestPooled + 1 + l_below(3 * IndexBlockPool::kLargestPooled);
        };
        IndexBlockPool l_pool;
        // Live blocks by address, with the size asked.
        std::map<uintptr_t, size_t> l_live;
        std::vector<uintptr_t> l_order;
        // Per room: the blocks freed and not handed out again. Per slab: the room of its blocks and
        // how many are live; an emptied slab's freed blocks are any class's again.
        std::map<size_t, std::set<uintptr_t>> l_freed;
        std::map<uintptr_t, std::pair<size_t, size_t>> l_slabs;
        size_t l_mostSlabs = 0;
        size_t l_liveBytes = 0;
        size_t l_mappedAlone = 0;
        const auto l_slabOf = [](uintptr_t i_at) { return i_at & ~uintptr_t(IndexBlockPool::kSlabBytes - 1); };
        // A phase that grows, then one that mostly frees, then grows again, so that freed blocks are
        // met by sizes of their class and of others.
        const int l_steps = 3000;
        for (int l_step = 0; l_step < l_steps; ++l_step) {
            const int l_phase = l_step * 3 / l_steps;
            const bool l_allocate = l_order.empty() || l_below(100) < (l_phase == 1 ? 30u : 65u);
            if (l_allocate) {
                const size_t l_bytes = l_size();
                const size_t l_room = IndexBlockPool::Rounded(l_bytes);
                void* const lp_block = l_pool.Allocate(l_bytes);
                const uintptr_t l_at = uintptr_t(lp_block);
                QCOMPARE(l_at % 8, uintptr_t(0));
                // No live block reaches into it, nor it into the next.
                const auto l_next = l_live.lower_bound(l_at);
                const bool l_beforeNext = l_next == l_live.end() || l_at + l_room <= l_next->first;
                const bool l_afterPrevious =
                    l_next == l_live.begin() ||
                    std::prev(l_next)->first + IndexBlockPool::Rounded(std::prev(l_next)->second) <= l_at;
                if (!l_beforeNext || !l_afterPrevious)
                    QFAIL(qPrintable(QStringLiteral("step %1: the block overlaps another").arg(l_step)));
                if (l_bytes <= IndexBlockPool::kLargestPooled) {
                    // A block of a class with freed ones is one of them.
                    std::set<uintptr_t>& l_freedOfRoom = l_freed[l_room];
                    if (!l_freedOfRoom.empty() && l_freedOfRoom.erase(l_at) != 1)
                        QFAIL(qPrintable(QStringLiteral("step %1: the block is not one its class freed").arg(l_step)));
                    std::pair<size_t, size_t>& l_slab = l_slabs[l_slabOf(l_at)];
                    if (l_slab.second > 0 && l_slab.first != l_room)
                        QFAIL(qPrintable(QStringLiteral("step %1: a slab holds two classes").arg(l_step)));
                    // A slab is begun only when the class's others are full.
                    for (const auto& l_other : l_slabs)
                        if (l_slab.second == 0 && l_other.second.second > 0 && l_other.second.first == l_room &&
                            l_other.second.second < IndexBlockPool::kSlabBytes / l_room)
                            QFAIL(
                                qPrintable(QStringLiteral("step %1: a slab begun while another has room").arg(l_step)));
                    l_slab = {l_room, l_slab.second + 1};
                    size_t l_inUse = 0;
                    for (const auto& l_other : l_slabs)
                        l_inUse += l_other.second.second > 0 ? 1 : 0;
                    l_mostSlabs = std::max(l_mostSlabs, l_inUse);
                } else {
                    l_mappedAlone += l_room;
                }
                FillBlock(lp_block, l_room);
                l_live.emplace(l_at, l_bytes);
                l_order.push_back(l_at);
                l_liveBytes += l_room;
            } else {
                const size_t l_index = l_below(l_order.size());
                const uintptr_t l_at = l_order[l_index];
                l_order[l_index] = l_order.back();
                l_order.pop_back();
                const size_t l_bytes = l_live[l_at];
                const size_t l_room = IndexBlockPool::Rounded(l_bytes);
                QCOMPARE(FirstChanged(reinterpret_cast<void*>(l_at), l_room), l_room);
                l_pool.Free(reinterpret_cast<void*>(l_at), l_bytes);
                l_live.erase(l_at);
                if (l_bytes <= IndexBlockPool::kLargestPooled) {
                    l_freed[l_room].insert(l_at);
                    const uintptr_t l_slab = l_slabOf(l_at);
                    if (--l_slabs[l_slab].second == 0) {
                        std::set<uintptr_t>& l_freedOfRoom = l_freed[l_room];
                        l_freedOfRoom.erase(l_freedOfRoom.lower_bound(l_slab),
                                            l_freedOfRoom.lower_bound(l_slab + IndexBlockPool::kSlabBytes));
                    }
                } else {
                    l_mappedAlone -= l_room;
                }
                l_liveBytes -= l_room;
            }
            QCOMPARE(l_pool.LiveBytes(), l_liveBytes);
            // Whole chunks, no more than the most slabs in use at once fill.
            const size_t l_chunks = l_pool.HeldBytes() - l_mappedAlone;
            const size_t l_slabsPerChunk = IndexBlockPool::kChunkBytes / IndexBlockPool::kSlabBytes;
            const size_t l_most = (l_mostSlabs + l_slabsPerChunk - 1) / l_slabsPerChunk * IndexBlockPool::kChunkBytes;
            if (l_chunks % IndexBlockPool::kChunkBytes != 0 || l_chunks > l_most)
                QFAIL(qPrintable(
                    QStringLiteral("step %1: %2 bytes held for %3 slabs").arg(l_step).arg(l_chunks).arg(l_mostSlabs)));
        }
        for (const auto& l_block : l_live)
            QCOMPARE(FirstChanged(reinterpret_cast<void*>(l_block.first), IndexBlockPool::Rounded(l_block.second)),
                     IndexBlockPool::Rounded(l_block.second));
    }
};

QTEST_GUILESS_MAIN(TestIndexBlockPool)
#include "tst_IndexBlockPool.moc"
