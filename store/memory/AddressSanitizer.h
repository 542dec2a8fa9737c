#pragma once

// Whether this build runs under AddressSanitizer, and the poisoning the store's own allocators use
// so that it sees their blocks as it sees the heap's. Outside that build the macros cost nothing.

#if defined(__SANITIZE_ADDRESS__)
#define QUILLFEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLFEN_ASAN 1
#endif
#endif

#ifdef QUILLFEN_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define QUILLFEN_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QUILLFEN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QUILLFEN_POISON(p, n) ((void)(p), (void)(n))
#define QUILLFEN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
