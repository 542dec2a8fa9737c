#pragma once

#include "store/memory/MappedAllocator.h"

#include <cstddef>
#include <utility>
#include <vector>

// An array that grows at its end in blocks of a fixed size, so that growing never moves what it
// holds: a vector of a million entries would copy them all, on the window's thread, each time it
// outgrew its room. The first block grows as a vector does, so that a small array stays small. Its
// large blocks are mapped, and given back off the thread that frees them.
template <typename T>
class BlockArray final
{
public:
    static constexpr size_t kBlockShift = 14;
    static constexpr size_t kBlockItems = size_t(1) << kBlockShift;

    BlockArray() = default;
    BlockArray(BlockArray&& io_other) noexcept
        : m_blocks(std::move(io_other.m_blocks))
        , m_size(std::exchange(io_other.m_size, 0))
    {
        io_other.m_blocks.clear();
    }
    BlockArray& operator=(BlockArray&& io_other) noexcept
    {
        if (this == &io_other)
            return *this;
        m_blocks = std::move(io_other.m_blocks);
        m_size = std::exchange(io_other.m_size, 0);
        io_other.m_blocks.clear();
        return *this;
    }
    BlockArray(const BlockArray&) = delete;
    BlockArray& operator=(const BlockArray&) = delete;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T& operator[](size_t i_index) { return m_blocks[i_index >> kBlockShift][i_index & (kBlockItems - 1)]; }
    const T& operator[](size_t i_index) const { return m_blocks[i_index >> kBlockShift][i_index & (kBlockItems - 1)]; }
    T& back() { return (*this)[m_size - 1]; }

    template <typename... Args>
    T& emplace_back(Args&&... i_args)
    {
        if (m_blocks.empty() || m_blocks.back().size() == kBlockItems) {
            m_blocks.emplace_back();
            if (m_blocks.size() > 1)
                m_blocks.back().reserve(kBlockItems);
        }
        ++m_size;
        return m_blocks.back().emplace_back(std::forward<Args>(i_args)...);
    }
    void push_back(T i_item) { emplace_back(std::move(i_item)); }
    void pop_back()
    {
        m_blocks.back().pop_back();
        --m_size;
        if (m_blocks.back().empty())
            m_blocks.pop_back();
    }
    // Frees everything at once.
    void clear()
    {
        std::vector<Block>().swap(m_blocks);
        m_size = 0;
    }
    void swap(BlockArray& io_other)
    {
        m_blocks.swap(io_other.m_blocks);
        std::swap(m_size, io_other.m_size);
    }

private:
    using Block = std::vector<T, MappedAllocator<T>>;

    std::vector<Block> m_blocks;
    size_t m_size = 0;
};
