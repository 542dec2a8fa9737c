#pragma once

#include <QtGlobal>

#include <cstddef>

class IndexBlockPool;

// A sorted list of numbers, each once, as a token of the share index holds its files or folders.
// A short list is one block that grows by a quarter; a long one is a row of blocks of at most
// kBlockNumbers each, so that growing or changing it moves one block at most, whatever its length:
// the list of a word in every path of a million files would otherwise be copied whole as it grows.
// Its blocks come from the pool each change is given, always the same one; they are the pool's: a
// list dropped without Free leaves them there until the pool goes.
class PostingList final
{
public:
    using Number = quint32;
    static constexpr quint32 kBlockNumbers = 4096;

    PostingList() = default;
    PostingList(PostingList&& io_other) noexcept;
    // Takes the other's numbers; its own blocks stay the pool's (Free them first to reuse them).
    PostingList& operator=(PostingList&& io_other) noexcept;
    PostingList(const PostingList&) = delete;
    PostingList& operator=(const PostingList&) = delete;

    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    // Whether it holds the number.
    bool Contains(Number i_number) const;
    // Adds the number in its place, unless it is held already.
    void Insert(Number i_number, IndexBlockPool& io_pool);
    // Takes the number out; false when it was not held.
    bool Erase(Number i_number, IndexBlockPool& io_pool);
    // Gives its blocks back to the pool and holds nothing.
    void Free(IndexBlockPool& io_pool);

    // The numbers in order, as runs that each lie together.
    size_t RunCount() const { return IsLong() ? RowOf().m_count : (m_size == 0 ? 0 : 1); }
    const Number* RunBegin(size_t i_run) const { return IsLong() ? Blocks()[i_run].mp_numbers : Numbers(); }
    const Number* RunEnd(size_t i_run) const
    {
        return IsLong() ? Blocks()[i_run].mp_numbers + Blocks()[i_run].m_size : Numbers() + m_size;
    }
    template <typename Visit>
    void ForEach(Visit&& i_visit) const
    {
        for (size_t l_run = 0; l_run < RunCount(); ++l_run)
            for (const Number* lp_number = RunBegin(l_run); lp_number != RunEnd(l_run); ++lp_number)
                i_visit(*lp_number);
    }

private:
    // Numbers that lie together, in room for m_room. The last number is kept beside them, so that
    // finding a long list's block reads the row of blocks alone, not one block's numbers per step.
    struct Block
    {
        Number* mp_numbers = nullptr;
        quint32 m_size = 0;
        quint32 m_room = 0;
        Number m_last = 0;
    };
    // A long list's blocks, in room for m_room, follow this in its block of the pool.
    struct Row
    {
        quint32 m_count = 0;
        quint32 m_room = 0;
    };
    static_assert(sizeof(Row) % alignof(Block) == 0, "a row's blocks follow it aligned");
    // m_room of a long list.
    static constexpr quint32 kLong = 0xFFFFFFFFu;

    bool IsLong() const { return m_room == kLong; }
    static void InsertInto(Block& io_block, size_t i_place, Number i_number, IndexBlockPool& io_pool);
    // Makes room in the row for a block at i_index, moving the blocks from there on.
    Block& InsertBlock(size_t i_index, const Block& i_block, IndexBlockPool& io_pool);
    void EraseBlock(size_t i_index);
    // The block of a long list where the number is or would go.
    size_t BlockFor(Number i_number) const;

    Number* Numbers() const { return static_cast<Number*>(mp_storage); }
    Row& RowOf() const { return *static_cast<Row*>(mp_storage); }
    Block* Blocks() const { return reinterpret_cast<Block*>(static_cast<char*>(mp_storage) + sizeof(Row)); }

    // A short list's numbers, or a long one's row: sixteen bytes either way, as the index holds a
    // list per token of two files or more, most of them short.
    void* mp_storage = nullptr;
    quint32 m_size = 0;
    quint32 m_room = 0;
};
