/*
 * Counts heap allocations made on one watched thread by replacing malloc, calloc, realloc,
 * aligned_alloc and posix_memalign with versions that call note and then forward to the C
 * library's __libc_ functions. The watched thread, the counting switch and the count are
 * process-wide atomics. A test calls watchThisThread on the thread to observe, start to zero the
 * count and switch counting on, and stop to switch it off and read the count. In sanitizer builds
 * nothing is replaced, so stop returns 0.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // Sanitizer runtimes own the allocator, so these builds count nothing and available reports
 // false.
 #define VORLA_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define VORLA_COUNT_ALLOCATIONS 0
 #endif
#endif

#ifndef VORLA_COUNT_ALLOCATIONS
 #define VORLA_COUNT_ALLOCATIONS 1
#endif

namespace
{
std::atomic<pthread_t> watched {};
std::atomic<bool> counting { false };
std::atomic<int> counted { 0 };

[[maybe_unused]] void note() noexcept
{
    // Each allocation pays two relaxed loads; only those on the watched thread while counting is
    // on are added.
    if (counting.load (std::memory_order_relaxed) && pthread_equal (pthread_self(), watched.load (std::memory_order_relaxed)))
        counted.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

#if VORLA_COUNT_ALLOCATIONS
// The test executable's malloc family takes the place of the C library's for
// the whole process, the dlopen'ed module included; each forwards to the C
// library's own implementation, so free stays the library's.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);

extern "C" void* malloc (size_t size)
{
    note();
    return __libc_malloc (size);
}

extern "C" void* calloc (size_t count, size_t size)
{
    note();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* pointer, size_t size)
{
    note();
    return __libc_realloc (pointer, size);
}

extern "C" void* aligned_alloc (size_t alignment, size_t size)
{
    note();
    return __libc_memalign (alignment, size);
}

extern "C" int posix_memalign (void** result, size_t alignment, size_t size)
{
    note();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : 12; // ENOMEM
}

#endif

namespace allocations
{
bool available() { return VORLA_COUNT_ALLOCATIONS != 0; }

void watchThisThread() { watched.store (pthread_self()); }

void start()
{
    counted = 0;
    counting = true;
}

int stop()
{
    counting = false;
    return counted.load();
}
} // namespace allocations
