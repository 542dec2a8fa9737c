// The options of the linked allocator, mimalloc, set as the program starts, before the window's
// thread allocates. Built into each program that links it (see quillfen_link_allocator), not into
// the libraries, which the tests run under the sanitizers' allocator.
#include <mimalloc.h>

namespace {

// Freed pages stay committed for the next allocation. By default mimalloc gives them back with
// madvise, and takes them again with mprotect, on the thread that frees or allocates: the
// window's, a few milliseconds a call on a busy machine and dozens of calls in one change of a
// large share index. The program's large tables and blocks are mapped apart from the heap and
// given back on a thread of their own; whole free segments still go back to the system.
__attribute__((constructor(101))) void SetAllocatorOptions()
{
    mi_option_disable(mi_option_allow_decommit);
}

}  // namespace
