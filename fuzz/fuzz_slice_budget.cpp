// A slice budget on a clock moved by the input, unit by unit, beside the plain rule of
// SliceBudgetMachine: never ended before its time, at most a few units after it, nothing spent once
// ended, whatever the units cost.
//
// Input: two bytes of the slice's length in 256-nanosecond steps (little-endian), a byte of its first
// portion of units, then a byte a unit: up to 239 its cost in 16-nanosecond steps, from 240 up a long
// unit of 5 microseconds a step past 239. Units after the end go on being spent, as a careless caller
// would.
#include "tests/support/SliceBudgetMachine.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 3)
        return 0;
    const qint64 l_slice = qint64(ip_data[0] | (ip_data[1] << 8)) * 256;
    SliceBudgetMachine l_machine(l_slice, ip_data[2]);
    for (size_t l_offset = 3; l_offset < i_size; ++l_offset) {
        const uint8_t l_byte = ip_data[l_offset];
        l_machine.Unit(l_byte < 240 ? qint64(l_byte) * 16 : qint64(l_byte - 239) * 5000);
    }
    if (!l_machine.Fault().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(l_machine.Fault()));
        std::abort();
    }
    return 0;
}
