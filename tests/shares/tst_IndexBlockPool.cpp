// The token index's pool of small blocks: its size classes are tight, a freed block is the next one
// of its class handed out, blocks of a pool moved live on, its chunks are unmapped once
// it goes, and freed blocks are poisoned under the sanitizer. Random allocations and frees against
// a plain model: no two live blocks overlap, each keeps what was written in it, a class's freed
// blocks are handed out before a new one is carved, and the pool holds little beyond what its
// classes held at most. QUILLFEN_TEST_SEED reruns one seed (tests/support/TestSeeds.h).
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
#include "store/AddressSanitizer.h"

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
        // Per room: the blocks freed and not handed out again, and the most live at once.
        std::map<size_t, std::set<uintptr_t>> l_freed;
        std::map<size_t, size_t> l_liveOfRoom;
        std::map<size_t, size_t> l_mostOfRoom;
        size_t l_liveBytes = 0;
        size_t l_mappedAlone = 0;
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
                // A block of a class with freed ones is one of them.
                std::set<uintptr_t>& l_freedOfRoom = l_freed[l_room];
                if (!l_freedOfRoom.empty() && l_bytes <= IndexBlockPool::kLargestPooled &&
                    l_freedOfRoom.erase(l_at) != 1)
                    QFAIL(qPrintable(QStringLiteral("step %1: the block is not one its class freed").arg(l_step)));
                FillBlock(lp_block, l_room);
                l_live.emplace(l_at, l_bytes);
                l_order.push_back(l_at);
                l_liveBytes += l_room;
                if (l_bytes > IndexBlockPool::kLargestPooled)
                    l_mappedAlone += l_room;
                l_mostOfRoom[l_room] = std::max(l_mostOfRoom[l_room], ++l_liveOfRoom[l_room]);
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
                if (l_bytes <= IndexBlockPool::kLargestPooled)
                    l_freed[l_room].insert(l_at);
                else
                    l_mappedAlone -= l_room;
                l_liveBytes -= l_room;
                --l_liveOfRoom[l_room];
            }
            QCOMPARE(l_pool.LiveBytes(), l_liveBytes);
            // The chunks hold what the classes held at most, plus the ends of chunks too short for the
            // block asked (under the largest pooled each) and the newest chunk's unused part.
            size_t l_most = 0;
            for (const auto& l_class : l_mostOfRoom)
                if (l_class.first <= IndexBlockPool::kLargestPooled)
                    l_most += l_class.first * l_class.second;
            const size_t l_chunks = l_pool.HeldBytes() - l_mappedAlone;
            const bool l_whole = l_chunks % IndexBlockPool::kChunkBytes == 0;
            const size_t l_ends = l_chunks / IndexBlockPool::kChunkBytes * IndexBlockPool::kLargestPooled;
            if (!l_whole || l_chunks > l_most + l_ends + IndexBlockPool::kChunkBytes)
                QFAIL(
                    qPrintable(QStringLiteral("step %1: %2 bytes held for %3").arg(l_step).arg(l_chunks).arg(l_most)));
        }
        for (const auto& l_block : l_live)
            QCOMPARE(FirstChanged(reinterpret_cast<void*>(l_block.first), IndexBlockPool::Rounded(l_block.second)),
                     IndexBlockPool::Rounded(l_block.second));
    }
};

QTEST_GUILESS_MAIN(TestIndexBlockPool)
#include "tst_IndexBlockPool.moc"
