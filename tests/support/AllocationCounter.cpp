#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <new>

// Sanitizer runtimes replace the same heap functions: leave them theirs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VORLA_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define VORLA_COUNT_ALLOCATIONS 0
 #endif
#endif

#ifndef VORLA_COUNT_ALLOCATIONS
 #define VORLA_COUNT_ALLOCATIONS 1
#endif

namespace vorla::testing
{
namespace
{
    // Plain pointer in the executable's own thread storage: reading it allocates
    // nothing, so the allocator may use it.
    thread_local AllocationCount* current = nullptr;
} // namespace

ScopedAllocationCount::ScopedAllocationCount() noexcept : previous (current)
{
    current = &counted;
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    current = previous;
}

AllocationCount ScopedAllocationCount::count() const noexcept
{
    return counted;
}

bool ScopedAllocationCount::available() noexcept
{
    return VORLA_COUNT_ALLOCATIONS != 0;
}
} // namespace vorla::testing

#if VORLA_COUNT_ALLOCATIONS
// glibc's own allocator entry points, which the replacements below forward to.
extern "C"
{
    void* __libc_malloc (size_t size);
    void __libc_free (void* p);
    void* __libc_calloc (size_t count, size_t size);
    void* __libc_realloc (void* p, size_t size);
    void* __libc_memalign (size_t alignment, size_t size);
}

namespace vorla::testing
{
namespace
{
    void noteAllocation (void* p) noexcept
    {
        if (p != nullptr && current != nullptr)
        {
            ++current->allocations;
            current->bytesAllocated += static_cast<int64_t> (malloc_usable_size (p));
        }
    }

    void noteDeallocation (void* p) noexcept
    {
        if (p != nullptr && current != nullptr)
        {
            ++current->deallocations;
            current->bytesFreed += static_cast<int64_t> (malloc_usable_size (p));
        }
    }

    void* alignedAllocation (size_t alignment, size_t size) noexcept
    {
        void* p = __libc_memalign (alignment, size);
        noteAllocation (p);
        return p;
    }

    void* newOrThrow (size_t size)
    {
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    void* alignedNewOrThrow (size_t size, std::align_val_t alignment)
    {
        if (void* p = alignedAllocation (static_cast<size_t> (alignment), size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }
} // namespace
} // namespace vorla::testing

using vorla::testing::alignedAllocation;
using vorla::testing::noteAllocation;
using vorla::testing::noteDeallocation;

extern "C"
{
    void* malloc (size_t size)
    {
        void* p = __libc_malloc (size);
        noteAllocation (p);
        return p;
    }

    void free (void* p)
    {
        noteDeallocation (p);
        __libc_free (p);
    }

    void* calloc (size_t count, size_t size)
    {
        void* p = __libc_calloc (count, size);
        noteAllocation (p);
        return p;
    }

    void* realloc (void* p, size_t size)
    {
        noteDeallocation (p);
        void* q = __libc_realloc (p, size);
        noteAllocation (q);
        return q;
    }

    void* reallocarray (void* p, size_t count, size_t size)
    {
        if (size != 0 && count > static_cast<size_t> (-1) / size)
        {
            errno = ENOMEM;
            return nullptr;
        }
        return realloc (p, count * size);
    }

    void* memalign (size_t alignment, size_t size) { return alignedAllocation (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) { return alignedAllocation (alignment, size); }
    void* valloc (size_t size) { return alignedAllocation (4096, size); }
    void* pvalloc (size_t size) { return alignedAllocation (4096, (size + 4095) & ~static_cast<size_t> (4095)); }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* p = alignedAllocation (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }
}

void* operator new (size_t size) { return vorla::testing::newOrThrow (size); }
void* operator new[] (size_t size) { return vorla::testing::newOrThrow (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new (size_t size, std::align_val_t a) { return vorla::testing::alignedNewOrThrow (size, a); }
void* operator new[] (size_t size, std::align_val_t a) { return vorla::testing::alignedNewOrThrow (size, a); }
void* operator new (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return alignedAllocation (static_cast<size_t> (a), size == 0 ? 1 : size); }
void* operator new[] (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return alignedAllocation (static_cast<size_t> (a), size == 0 ? 1 : size); }

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
#endif
