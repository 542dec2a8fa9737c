// A type's value index changed as the input says, beside the plain set of ValueIndexMachine: every
// item held is found and listed once, nothing else; no change moves or zeroes more than a few
// slots once the tables are large; the table to grow into is held only when the table is nearly
// full.
//
// Input: steps of three bytes: an operation (low two bits: 0 insert, 1 erase, 2 look up, 3 insert
// a run; the top six bits: the run's length in sixteens, or, with a run of none, a reservation of
// the 16-bit number) and a 16-bit number (little-endian): the item, of 20,000 values.
#include "tests/support/ValueIndexMachine.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    // The items are made once; each input starts an empty index over them.
    static ValueIndexMachine s_machine(20000);
    ValueIndexMachine& l_machine = s_machine;
    l_machine.Reset();
    for (size_t l_offset = 0; l_offset + 3 <= i_size && l_machine.Fault().isEmpty(); l_offset += 3) {
        const uint8_t l_operation = ip_data[l_offset];
        const size_t l_number = size_t(ip_data[l_offset + 1]) | size_t(ip_data[l_offset + 2]) << 8;
        switch (l_operation & 3) {
        case 0: l_machine.Insert(l_number); break;
        case 1: l_machine.Erase(l_number); break;
        case 2: l_machine.Find(l_number); break;
        default:
            if ((l_operation >> 2) == 0)
                l_machine.Reserve(l_number);
            for (size_t l_item = 0; l_item < size_t(l_operation >> 2) * 16; ++l_item)
                l_machine.Insert(l_number + l_item);
        }
    }
    l_machine.Finish();
    if (!l_machine.Fault().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(l_machine.Fault()));
        std::abort();
    }
    return 0;
}
