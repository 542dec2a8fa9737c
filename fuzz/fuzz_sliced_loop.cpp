// Sliced loops started, turned and left by their owners as the input says, beside the plain model of
// SlicedLoopMachine: each loop's steps in order, each once, its end once, the first slice at once,
// nothing after its owner goes.
//
// Input: steps of two bytes: an operation (low two bits: 0 start, 1 turn, 2 delete an owner, 3 turn
// twice; the next bit: which owner; the next two: how a started loop's slices are timed, as
// SlicedLoopMachine::Timing, 3 read as 0) and an argument (low six bits: a loop's steps; top two: its
// slice).
#include "tests/support/SlicedLoopMachine.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static int s_argc = 1;
    static char s_name[] = "fuzz_sliced_loop";
    static char* s_argv[] = {s_name, nullptr};
    static QCoreApplication s_application(s_argc, s_argv);
    SlicedLoopMachine l_machine;
    for (size_t l_offset = 0; l_offset + 2 <= i_size; l_offset += 2) {
        const uint8_t l_operation = ip_data[l_offset];
        const uint8_t l_argument = ip_data[l_offset + 1];
        const int l_owner = (l_operation >> 2) & 1;
        switch (l_operation & 3) {
        case 0:
            l_machine.Start(l_argument & 63, 1 + (l_argument >> 6), l_owner,
                            static_cast<SlicedLoopMachine::Timing>(((l_operation >> 3) & 3) % 3));
            break;
        case 1: l_machine.Turn(); break;
        case 2: l_machine.DeleteOwner(l_owner); break;
        default: l_machine.Turn(); l_machine.Turn();
        }
    }
    l_machine.Finish();
    if (!l_machine.Fault().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(l_machine.Fault()));
        std::abort();
    }
    return 0;
}
