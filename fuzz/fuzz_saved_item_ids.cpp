// The ids a save gives the items it writes, beside a plain map: every number written is found with
// its id, every other with none, wherever the numbers lie against the blocks handed out.
//
// Input: steps of four bytes: an operation (low two bits: 0 write the next id, 1 look up, 2 hand out
// a block of the region of the 16-bit size in sixteens, given back when the input ends, 3 look up
// the number just before) and a 24-bit item number (little-endian). The table reads numbers only,
// never an item.
#include "store/memory/ItemRegion.h"
#include "store/save/SavedItemIds.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace {

void Fail(const char* ip_what, quint32 i_number)
{
    std::fprintf(stderr, "%s (number %u)\n", ip_what, i_number);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    // The region is reserved at its first block: numbers are offsets from its start.
    static void* const sp_first = ItemRegion::AllocateBlock(ItemRegion::s_smallestBlock);
    (void)sp_first;
    std::vector<std::pair<void*, size_t>> l_blocks;
    std::map<quint32, qint32> l_model;
    {
        SavedItemIds l_ids;
        for (size_t l_offset = 0; l_offset + 4 <= i_size; l_offset += 4) {
            const uint8_t l_operation = ip_data[l_offset];
            const quint32 l_number = quint32(ip_data[l_offset + 1]) | quint32(ip_data[l_offset + 2]) << 8 |
                                     quint32(ip_data[l_offset + 3]) << 16;
            const Item* const lp_item = ItemRegion::At(l_number);
            switch (l_operation & 3) {
            case 0:
                if (l_model.count(l_number) == 0) {
                    const qint32 l_id = qint32(l_model.size() + 1);
                    l_ids.Insert(lp_item, l_id);
                    l_model.emplace(l_number, l_id);
                    if (l_ids.Capacity() <= l_number ||
                        (l_model.size() == 1 && l_ids.Capacity() < ItemRegion::NumberEnd()))
                        Fail("the array does not span a number written", l_number);
                }
                break;
            case 2: {
                const size_t l_bytes = (size_t(l_number & 0xFFFF) + 1) * 16;
                l_blocks.emplace_back(ItemRegion::AllocateBlock(l_bytes), l_bytes);
                break;
            }
            default: {
                const quint32 l_looked = (l_operation & 3) == 3 && l_number > 0 ? l_number - 1 : l_number;
                const auto l_expected = l_model.find(l_looked);
                if (l_ids.Find(ItemRegion::At(l_looked)) != (l_expected == l_model.end() ? 0 : l_expected->second))
                    Fail("a look-up disagrees with the map", l_looked);
            }
            }
            if (l_ids.Size() != l_model.size())
                Fail("the count disagrees with the map", l_number);
        }
        for (const auto& l_entry : l_model) {
            if (l_ids.Find(ItemRegion::At(l_entry.first)) != l_entry.second)
                Fail("an id written is lost", l_entry.first);
        }
    }
    for (const auto& l_block : l_blocks)
        ItemRegion::FreeBlock(l_block.first, l_block.second);
    return 0;
}
