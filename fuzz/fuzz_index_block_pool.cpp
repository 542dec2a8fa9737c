// The token index's lists of numbers and plain blocks, all in one pool of small blocks, changed as
// the input says: each list must hold what a plain set holds, in runs no longer than a block; each
// plain block what was written in it; and once all are freed the pool has nothing handed out. A
// list's block reaching into another's is caught by the sanitizer or by a changed block.
//
// Input: steps of four bytes: an operation (low three bits: 0 insert, 1 insert a run, 2 erase,
// 3 erase a run, 4 free a list, 5 allocate a block, 6 free a block, 7 move the pool to another and
// back, as a renewed index takes its successor's; the next two bits: which of four
// lists), a byte and a 16-bit number (little-endian). A number is the 16-bit one plus the byte times
// 65536; a run is the byte times 64 numbers from the 16-bit one, a step of 1 to 8 apart (the
// operation's top three bits); a block's size is the 16-bit one times the byte plus one, at most
// four times the largest pooled.
#include "shares/IndexBlockPool.h"
#include "shares/PostingList.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr size_t kLists = 4;

void Fail(const char* ip_what)
{
    std::fprintf(stderr, "%s\n", ip_what);
    std::abort();
}

unsigned char Fill(const void* ip_block, size_t i_offset)
{
    return static_cast<unsigned char>((uintptr_t(ip_block) >> 3) * 13 + i_offset * 5);
}

struct Plain
{
    unsigned char* mp_bytes = nullptr;
    size_t m_size = 0;
};

void Check(const PostingList& i_list, const std::set<PostingList::Number>& i_model)
{
    if (i_list.Size() != i_model.size())
        Fail("a list's size differs from its model's");
    auto l_expected = i_model.begin();
    for (size_t l_run = 0; l_run < i_list.RunCount(); ++l_run) {
        const size_t l_length = size_t(i_list.RunEnd(l_run) - i_list.RunBegin(l_run));
        if (l_length == 0 || l_length > PostingList::kBlockNumbers)
            Fail("a run is empty or longer than a block");
        for (const PostingList::Number* lp_number = i_list.RunBegin(l_run); lp_number != i_list.RunEnd(l_run);
             ++lp_number, ++l_expected)
            if (l_expected == i_model.end() || *lp_number != *l_expected)
                Fail("a list holds a number its model does not");
    }
    if (l_expected != i_model.end())
        Fail("a list lacks a number of its model");
}

void CheckPlain(const Plain& i_block)
{
    for (size_t l_offset = 0; l_offset < i_block.m_size; ++l_offset)
        if (i_block.mp_bytes[l_offset] != Fill(i_block.mp_bytes, l_offset))
            Fail("a block's bytes changed");
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    IndexBlockPool l_pool;
    PostingList l_lists[kLists];
    std::set<PostingList::Number> l_models[kLists];
    std::vector<Plain> l_plain;
    for (size_t l_offset = 0; l_offset + 4 <= i_size; l_offset += 4) {
        const uint8_t l_operation = ip_data[l_offset] & 7;
        const size_t l_which = (ip_data[l_offset] >> 3) & 3;
        const uint32_t l_stride = uint32_t(ip_data[l_offset] >> 5) + 1;
        const uint8_t l_byte = ip_data[l_offset + 1];
        const uint32_t l_word = uint32_t(ip_data[l_offset + 2]) | uint32_t(ip_data[l_offset + 3]) << 8;
        PostingList& l_list = l_lists[l_which];
        std::set<PostingList::Number>& l_model = l_models[l_which];
        const PostingList::Number l_number = l_word + (uint32_t(l_byte) << 16);
        switch (l_operation) {
        case 0:
            l_list.Insert(l_number, l_pool);
            l_model.insert(l_number);
            break;
        case 1:
        case 3:
            for (uint32_t l_step = 0; l_step < uint32_t(l_byte) * 64; ++l_step) {
                const PostingList::Number l_run = l_word + l_step * l_stride;
                if (l_operation == 1) {
                    l_list.Insert(l_run, l_pool);
                    l_model.insert(l_run);
                } else if (l_list.Erase(l_run, l_pool) != (l_model.erase(l_run) == 1)) {
                    Fail("an erase answered unlike the model");
                }
            }
            break;
        case 2:
            if (l_list.Erase(l_number, l_pool) != (l_model.erase(l_number) == 1))
                Fail("an erase answered unlike the model");
            break;
        case 4:
            l_list.Free(l_pool);
            l_model.clear();
            break;
        case 5: {
            const size_t l_bytes = std::min(size_t(l_word) * (size_t(l_byte) + 1), 4 * IndexBlockPool::kLargestPooled);
            Plain l_block{static_cast<unsigned char*>(l_pool.Allocate(l_bytes)), l_bytes};
            for (size_t l_at = 0; l_at < l_bytes; ++l_at)
                l_block.mp_bytes[l_at] = Fill(l_block.mp_bytes, l_at);
            l_plain.push_back(l_block);
            break;
        }
        case 7: {
            // The index renewed: the pool its successor built the lists in moves to the index that
            // takes them over. Every list and block reads as before, and the pools moved from hold
            // nothing.
            IndexBlockPool l_successor(std::move(l_pool));
            if (l_pool.LiveBytes() != 0)
                Fail("a pool moved from still holds blocks");
            l_pool = std::move(l_successor);
            if (l_successor.LiveBytes() != 0)
                Fail("a pool moved from still holds blocks");
            for (size_t l_other = 0; l_other < kLists; ++l_other)
                Check(l_lists[l_other], l_models[l_other]);
            for (const Plain& l_block : l_plain)
                CheckPlain(l_block);
            break;
        }
        default:
            if (l_plain.empty())
                break;
            const size_t l_index = l_word % l_plain.size();
            CheckPlain(l_plain[l_index]);
            l_pool.Free(l_plain[l_index].mp_bytes, l_plain[l_index].m_size);
            l_plain[l_index] = l_plain.back();
            l_plain.pop_back();
            break;
        }
        Check(l_list, l_model);
    }
    for (size_t l_list = 0; l_list < kLists; ++l_list) {
        Check(l_lists[l_list], l_models[l_list]);
        l_lists[l_list].Free(l_pool);
    }
    for (const Plain& l_block : l_plain) {
        CheckPlain(l_block);
        l_pool.Free(l_block.mp_bytes, l_block.m_size);
    }
    if (l_pool.LiveBytes() != 0)
        Fail("blocks are left handed out once everything is freed");
    return 0;
}
