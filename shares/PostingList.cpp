#include "shares/PostingList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

PostingList::PostingList(PostingList&& io_other) noexcept
    : mp_storage(std::exchange(io_other.mp_storage, nullptr))
    , m_size(std::exchange(io_other.m_size, 0))
    , m_room(std::exchange(io_other.m_room, 0))
{}

PostingList& PostingList::operator=(PostingList&& io_other) noexcept
{
    if (this == &io_other)
        return *this;
    Free();
    mp_storage = std::exchange(io_other.mp_storage, nullptr);
    m_size = std::exchange(io_other.m_size, 0);
    m_room = std::exchange(io_other.m_room, 0);
    return *this;
}

void PostingList::Free()
{
    if (IsLong()) {
        for (const Block& l_block : Blocks())
            std::free(l_block.mp_numbers);
        delete &Blocks();
    } else {
        std::free(mp_storage);
    }
    mp_storage = nullptr;
    m_size = 0;
    m_room = 0;
}

size_t PostingList::BlockFor(Number i_number) const
{
    const std::vector<Block>& l_blocks = Blocks();
    const auto l_block = std::partition_point(l_blocks.begin(), l_blocks.end(),
                                              [i_number](const Block& i_block) { return i_block.m_last < i_number; });
    return l_block == l_blocks.end() ? l_blocks.size() - 1 : size_t(l_block - l_blocks.begin());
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

void PostingList::InsertInto(Block& io_block, size_t i_place, Number i_number)
{
    // A block grows by a quarter rather than doubling: the lists of the common tokens hold most of
    // the index, and their unused room would be most of its cost.
    if (io_block.m_size == io_block.m_room) {
        const quint32 l_room = std::min(kBlockNumbers, io_block.m_size + io_block.m_size / 4 + 2);
        Number* const lp_numbers = static_cast<Number*>(std::realloc(io_block.mp_numbers, l_room * sizeof(Number)));
        if (lp_numbers == nullptr)
            throw std::bad_alloc();
        io_block.mp_numbers = lp_numbers;
        io_block.m_room = l_room;
    }
    Number* const lp_place = io_block.mp_numbers + i_place;
    std::memmove(lp_place + 1, lp_place, (io_block.m_size - i_place) * sizeof(Number));
    *lp_place = i_number;
    ++io_block.m_size;
    io_block.m_last = io_block.mp_numbers[io_block.m_size - 1];
}

void PostingList::Insert(Number i_number)
{
    if (!IsLong()) {
        Block l_whole{Numbers(), m_size, m_room, m_size == 0 ? 0 : Numbers()[m_size - 1]};
        const size_t l_place = m_size == 0 || Numbers()[m_size - 1] < i_number
                                   ? m_size
                                   : size_t(std::lower_bound(Numbers(), Numbers() + m_size, i_number) - Numbers());
        if (l_place < m_size && Numbers()[l_place] == i_number)
            return;
        if (m_size < kBlockNumbers) {
            InsertInto(l_whole, l_place, i_number);
            mp_storage = l_whole.mp_numbers;
            m_size = l_whole.m_size;
            m_room = l_whole.m_room;
            return;
        }
        // A full block becomes the first of a long list.
        mp_storage = new std::vector<Block>{l_whole};
        m_room = kLong;
    }
    std::vector<Block>& l_blocks = Blocks();
    if (l_blocks.empty()) {
        Block l_first;
        InsertInto(l_first, 0, i_number);
        l_blocks.push_back(l_first);
        ++m_size;
        return;
    }
    // New files take the highest numbers: most numbers go at the end of the last block.
    const size_t l_index = l_blocks.back().m_last < i_number ? l_blocks.size() - 1 : BlockFor(i_number);
    Block& l_block = l_blocks[l_index];
    const size_t l_place =
        l_block.m_last < i_number
            ? l_block.m_size
            : size_t(std::lower_bound(l_block.mp_numbers, l_block.mp_numbers + l_block.m_size, i_number) -
                     l_block.mp_numbers);
    if (l_place < l_block.m_size && l_block.mp_numbers[l_place] == i_number)
        return;
    ++m_size;
    if (l_block.m_size < kBlockNumbers) {
        InsertInto(l_block, l_place, i_number);
        return;
    }
    // A full block: a number past the end starts a new one; one inside splits it in two halves.
    if (l_index + 1 == l_blocks.size() && l_place == l_block.m_size) {
        Block l_next;
        InsertInto(l_next, 0, i_number);
        l_blocks.push_back(l_next);
        return;
    }
    constexpr quint32 kHalf = kBlockNumbers / 2;
    Block l_upper;
    l_upper.m_room = kHalf + 1;
    l_upper.mp_numbers = static_cast<Number*>(std::malloc(l_upper.m_room * sizeof(Number)));
    if (l_upper.mp_numbers == nullptr)
        throw std::bad_alloc();
    l_upper.m_size = l_block.m_size - kHalf;
    std::memcpy(l_upper.mp_numbers, l_block.mp_numbers + kHalf, l_upper.m_size * sizeof(Number));
    l_upper.m_last = l_block.m_last;
    l_block.m_size = kHalf;
    l_block.m_last = l_block.mp_numbers[kHalf - 1];
    if (l_place <= kHalf)
        InsertInto(l_block, l_place, i_number);
    else
        InsertInto(l_upper, l_place - kHalf, i_number);
    l_blocks.insert(l_blocks.begin() + std::ptrdiff_t(l_index) + 1, l_upper);
}

bool PostingList::Erase(Number i_number)
{
    if (m_size == 0)
        return false;
    Block l_whole{Numbers(), m_size, m_room};
    std::vector<Block>* const lp_blocks = IsLong() ? &Blocks() : nullptr;
    const size_t l_index = lp_blocks == nullptr ? 0 : BlockFor(i_number);
    Block& l_block = lp_blocks == nullptr ? l_whole : (*lp_blocks)[l_index];
    Number* const lp_end = l_block.mp_numbers + l_block.m_size;
    Number* const lp_place = std::lower_bound(l_block.mp_numbers, lp_end, i_number);
    if (lp_place == lp_end || *lp_place != i_number)
        return false;
    std::memmove(lp_place, lp_place + 1, size_t(lp_end - lp_place - 1) * sizeof(Number));
    --l_block.m_size;
    --m_size;
    if (l_block.m_size > 0)
        l_block.m_last = l_block.mp_numbers[l_block.m_size - 1];
    if (lp_blocks != nullptr && l_block.m_size == 0) {
        std::free(l_block.mp_numbers);
        lp_blocks->erase(lp_blocks->begin() + std::ptrdiff_t(l_index));
    }
    return true;
}
