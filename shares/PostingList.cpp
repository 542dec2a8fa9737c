/*
 * Keeps a sorted set of numbers in storage taken from a pool, in one of two shapes told apart by
 * m_room. A short list points straight at its numbers; when a full one gets another number, that
 * block becomes the first entry of a row of blocks, and the list stays long until Free, even if
 * emptied. Insert and Erase find the block and the place, then leave the moving of numbers and of
 * row entries to the block helpers. A change needs the same pool as the earlier ones, since room
 * is given back with the size it was taken at.
 */
#include "shares/PostingList.h"

#include "shares/IndexBlockPool.h"

#include <algorithm>
#include <cstring>
#include <utility>

// The other list is left as an empty short list without room, so it can take numbers again.
PostingList::PostingList(PostingList&& io_other) noexcept
    : mp_storage(std::exchange(io_other.mp_storage, nullptr))
    , m_size(std::exchange(io_other.m_size, 0))
    , m_room(std::exchange(io_other.m_room, 0))
{}

PostingList& PostingList::operator=(PostingList&& io_other) noexcept
{
    if (this == &io_other)
        return *this;
    mp_storage = std::exchange(io_other.mp_storage, nullptr);
    m_size = std::exchange(io_other.m_size, 0);
    m_room = std::exchange(io_other.m_room, 0);
    return *this;
}

void PostingList::Free(IndexBlockPool& io_pool)
{
    if (IsLong()) {
        // The blocks go before the row, because their addresses and rooms are read from it.
        for (size_t l_block = 0; l_block < RowOf().m_count; ++l_block)
            io_pool.Free(Blocks()[l_block].mp_numbers, Blocks()[l_block].m_room * sizeof(Number));
        io_pool.Free(mp_storage, sizeof(Row) + RowOf().m_room * sizeof(Block));
    } else {
        io_pool.Free(mp_storage, m_room * sizeof(Number));
    }
    mp_storage = nullptr;
    m_size = 0;
    m_room = 0;
}

// Finds the first block whose last number is not below i_number. With last numbers 10, 20 and 30,
// 15 gives block 1, and 35, past them all, gives block 2, where it would be appended. The row must
// hold at least one block, or the count less one would wrap around.
size_t PostingList::BlockFor(Number i_number) const
{
    const Block* const lp_begin = Blocks();
    const Block* const lp_end = lp_begin + RowOf().m_count;
    const Block* const lp_block =
        std::partition_point(lp_begin, lp_end, [i_number](const Block& i_block) { return i_block.m_last < i_number; });
    return lp_block == lp_end ? RowOf().m_count - 1 : size_t(lp_block - lp_begin);
}

bool PostingList::Contains(Number i_number) const
{
    if (m_size == 0)
        return false;
    if (!IsLong())
        return std::binary_search(Numbers(), Numbers() + m_size, i_number);
    const Block& l_block = Blocks()[BlockFor(i_number)];
    return std::binary_search(l_block.mp_numbers, l_block.mp_numbers + l_block.m_size, i_number);
}

// The caller has checked that i_number is not held and that i_place keeps the order. A full block
// of 100 numbers asks for room for 127, and the pool's rounding may add to that, up to
// kBlockNumbers.
void PostingList::InsertInto(Block& io_block, size_t i_place, Number i_number, IndexBlockPool& io_pool)
{
    // A block grows by a quarter rather than doubling: the lists of the common tokens hold most of
    // the index, and their unused room would be most of its cost. It takes all the room its size
    // class of the pool has.
    if (io_block.m_size == io_block.m_room) {
        const size_t l_asked = std::min(kBlockNumbers, io_block.m_size + io_block.m_size / 4 + 2) * sizeof(Number);
        const quint32 l_room =
            quint32(std::min(size_t(kBlockNumbers), IndexBlockPool::Rounded(l_asked) / sizeof(Number)));
        Number* const lp_numbers = static_cast<Number*>(io_pool.Allocate(l_room * sizeof(Number)));
        if (io_block.m_size > 0)
            std::memcpy(lp_numbers, io_block.mp_numbers, io_block.m_size * sizeof(Number));
        io_pool.Free(io_block.mp_numbers, io_block.m_room * sizeof(Number));
        io_block.mp_numbers = lp_numbers;
        io_block.m_room = l_room;
    }
    Number* const lp_place = io_block.mp_numbers + i_place;
    std::memmove(lp_place + 1, lp_place, (io_block.m_size - i_place) * sizeof(Number));
    *lp_place = i_number;
    ++io_block.m_size;
    // Read back from the block, as the new number may or may not be the last one.
    io_block.m_last = io_block.mp_numbers[io_block.m_size - 1];
}

PostingList::Block& PostingList::InsertBlock(size_t i_index, const Block& i_block, IndexBlockPool& io_pool)
{
    // A copy, so that a list without a row yet counts as a full row of no blocks and takes the
    // allocating path below.
    const Row l_row = mp_storage == nullptr ? Row() : RowOf();
    if (l_row.m_count == l_row.m_room) {
        // The row doubles: long lists are few, and their rows small beside their blocks.
        const size_t l_asked = sizeof(Row) + std::max<size_t>(4, 2 * size_t(l_row.m_count)) * sizeof(Block);
        const size_t l_bytes = IndexBlockPool::Rounded(l_asked);
        void* const lp_row = io_pool.Allocate(l_bytes);
        Row& l_new = *static_cast<Row*>(lp_row);
        l_new.m_count = l_row.m_count;
        // The room is worked out from the rounded size, so that the row also uses what the
        // rounding added.
        l_new.m_room = quint32((l_bytes - sizeof(Row)) / sizeof(Block));
        if (l_row.m_count > 0)
            std::memcpy(static_cast<char*>(lp_row) + sizeof(Row), Blocks(), l_row.m_count * sizeof(Block));
        if (mp_storage != nullptr)
            io_pool.Free(mp_storage, sizeof(Row) + l_row.m_room * sizeof(Block));
        mp_storage = lp_row;
    }
    Block* const lp_place = Blocks() + i_index;
    std::memmove(lp_place + 1, lp_place, (RowOf().m_count - i_index) * sizeof(Block));
    *lp_place = i_block;
    ++RowOf().m_count;
    return *lp_place;
}

// Closes the gap in the row only; the block's numbers must have been given back before, as its
// entry is overwritten here.
void PostingList::EraseBlock(size_t i_index)
{
    Block* const lp_place = Blocks() + i_index;
    std::memmove(lp_place, lp_place + 1, (RowOf().m_count - i_index - 1) * sizeof(Block));
    --RowOf().m_count;
}

void PostingList::Insert(Number i_number, IndexBlockPool& io_pool)
{
    if (!IsLong()) {
        // A short list has no Block of its own, so this one stands in for it; InsertInto may move
        // the numbers, and the fields are copied back afterwards.
        Block l_whole{Numbers(), m_size, m_room, m_size == 0 ? 0 : Numbers()[m_size - 1]};
        const size_t l_place = m_size == 0 || Numbers()[m_size - 1] < i_number
                                   ? m_size
                                   : size_t(std::lower_bound(Numbers(), Numbers() + m_size, i_number) - Numbers());
        if (l_place < m_size && Numbers()[l_place] == i_number)
            return;
        if (m_size < kBlockNumbers) {
            InsertInto(l_whole, l_place, i_number, io_pool);
            mp_storage = l_whole.mp_numbers;
            m_size = l_whole.m_size;
            m_room = l_whole.m_room;
            return;
        }
        // A full block becomes the first of a long list.
        mp_storage = nullptr;
        // With mp_storage null, InsertBlock makes a new row rather than taking the numbers for
        // one; l_whole still holds their address. m_size stays as it is, as it counts the numbers
        // of the whole list in both shapes.
        InsertBlock(0, l_whole, io_pool);
        m_room = kLong;
    }
    // A long list emptied by Erase keeps its row with no blocks, and BlockFor can't be asked about
    // such a row.
    if (RowOf().m_count == 0) {
        Block l_first;
        InsertInto(l_first, 0, i_number, io_pool);
        InsertBlock(0, l_first, io_pool);
        ++m_size;
        return;
    }
    // New files take the highest numbers: most numbers go at the end of the last block.
    const size_t l_count = RowOf().m_count;
    const size_t l_index = Blocks()[l_count - 1].m_last < i_number ? l_count - 1 : BlockFor(i_number);
    Block& l_block = Blocks()[l_index];
    const size_t l_place =
        l_block.m_last < i_number
            ? l_block.m_size
            : size_t(std::lower_bound(l_block.mp_numbers, l_block.mp_numbers + l_block.m_size, i_number) -
                     l_block.mp_numbers);
    if (l_place < l_block.m_size && l_block.mp_numbers[l_place] == i_number)
        return;
    ++m_size;
    if (l_block.m_size < kBlockNumbers) {
        InsertInto(l_block, l_place, i_number, io_pool);
        return;
    }
    // A full block: a number past the end starts a new one; one inside splits it in two halves.
    if (l_index + 1 == l_count && l_place == l_block.m_size) {
        Block l_next;
        InsertInto(l_next, 0, i_number, io_pool);
        InsertBlock(l_count, l_next, io_pool);
        return;
    }
    // Splits 4096 numbers into 2048 and 2048. Place 3000 becomes place 952 of the upper half;
    // place 2048 is appended to the lower half, which still has its full room.
    constexpr quint32 kHalf = kBlockNumbers / 2;
    Block l_upper;
    // Room for one number more than the half, so that the insertion below need not move the upper
    // block at once.
    l_upper.m_room = quint32(IndexBlockPool::Rounded((kHalf + 1) * sizeof(Number)) / sizeof(Number));
    l_upper.mp_numbers = static_cast<Number*>(io_pool.Allocate(l_upper.m_room * sizeof(Number)));
    l_upper.m_size = l_block.m_size - kHalf;
    std::memcpy(l_upper.mp_numbers, l_block.mp_numbers + kHalf, l_upper.m_size * sizeof(Number));
    l_upper.m_last = l_block.m_last;
    l_block.m_size = kHalf;
    l_block.m_last = l_block.mp_numbers[kHalf - 1];
    if (l_place <= kHalf)
        InsertInto(l_block, l_place, i_number, io_pool);
    else
        InsertInto(l_upper, l_place - kHalf, i_number, io_pool);
    // Comes last because the row may move here, after which l_block no longer refers to a block of
    // the list. The upper half is copied in with its final size and last number.
    InsertBlock(l_index + 1, l_upper, io_pool);
}

bool PostingList::Erase(Number i_number, IndexBlockPool& io_pool)
{
    if (m_size == 0)
        return false;
    // For a short list this is a working copy: the numbers are moved in the shared storage, and
    // the list's own m_size below records the change.
    Block l_whole{Numbers(), m_size, m_room};
    const size_t l_index = IsLong() ? BlockFor(i_number) : 0;
    Block& l_block = IsLong() ? Blocks()[l_index] : l_whole;
    Number* const lp_end = l_block.mp_numbers + l_block.m_size;
    Number* const lp_place = std::lower_bound(l_block.mp_numbers, lp_end, i_number);
    if (lp_place == lp_end || *lp_place != i_number)
        return false;
    std::memmove(lp_place, lp_place + 1, size_t(lp_end - lp_place - 1) * sizeof(Number));
    --l_block.m_size;
    --m_size;
    // BlockFor searches by m_last, so it has to follow when the highest number goes.
    if (l_block.m_size > 0)
        l_block.m_last = l_block.mp_numbers[l_block.m_size - 1];
    // Blocks left empty are dropped, so a long list with numbers has no empty block in its row.
    // Partly filled neighbours are not merged, and an emptied short list keeps its room for later
    // numbers.
    if (IsLong() && l_block.m_size == 0) {
        io_pool.Free(l_block.mp_numbers, l_block.m_room * sizeof(Number));
        EraseBlock(l_index);
    }
    return true;
}
