#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <new>

#if defined(_WIN32)
 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>
 #include <atomic>
#endif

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
#if defined(_WIN32)
    // MinGW's thread_local allocates on a thread's first use, from the very
    // allocator that reads it: a slot of the system's own thread storage
    // allocates nothing.
    // allocates nothing. It is made on first use (the heap is used before
    // static initialisation is over), without a guarded static: the guard's
    // lock would take memory from the heap that is asking.
    std::atomic<DWORD> slot { TLS_OUT_OF_INDEXES };

    DWORD currentSlot() noexcept
    {
        auto s = slot.load();

        if (s == TLS_OUT_OF_INDEXES)
        {
            const auto made = TlsAlloc();

            if (slot.compare_exchange_strong (s, made))
                return made;

            TlsFree (made);
        }

        return s;
    }

    AllocationCount* current() noexcept { return static_cast<AllocationCount*> (TlsGetValue (currentSlot())); }
    void setCurrent (AllocationCount* count) noexcept { TlsSetValue (currentSlot(), count); }
#else
    // Plain pointer in the executable's own thread storage: reading it allocates
    // nothing, so the allocator may use it.
    thread_local AllocationCount* currentCount = nullptr;

    AllocationCount* current() noexcept { return currentCount; }
    void setCurrent (AllocationCount* count) noexcept { currentCount = count; }
#endif
} // namespace

ScopedAllocationCount::ScopedAllocationCount() noexcept : previous (current())
{
    setCurrent (&counted);
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    setCurrent (previous);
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
// The heap's entry points, and where each forwards to: on Windows the
// executable is linked with ld's --wrap for them (tests/realtime), so every
// call from its code and its static libraries comes to __wrap_* and __real_*
// reaches the C runtime; with glibc these replace the functions themselves and
// forward to glibc's own entry points.
#if defined(_WIN32)
 #define VORLA_HEAP(name) __wrap_##name
 #define VORLA_REAL_HEAP(name) __real_##name
#else
 #define VORLA_HEAP(name) name
 #define VORLA_REAL_HEAP(name) __libc_##name
#endif

extern "C"
{
    void* VORLA_REAL_HEAP (malloc) (size_t size);
    void VORLA_REAL_HEAP (free) (void* p);
    void* VORLA_REAL_HEAP (calloc) (size_t count, size_t size);
    void* VORLA_REAL_HEAP (realloc) (void* p, size_t size);
}

namespace vorla::testing
{
namespace
{
    void note (void* p, int64_t AllocationCount::*calls, int64_t AllocationCount::*bytes, size_t size) noexcept
    {
        if (auto* count = current(); p != nullptr && count != nullptr)
        {
            ++(count->*calls);
            count->*bytes += static_cast<int64_t> (size);
        }
    }

#if defined(_WIN32)
    size_t blockSize (void* p) noexcept { return p != nullptr ? _msize (p) : 0; }
#else
    size_t blockSize (void* p) noexcept { return p != nullptr ? malloc_usable_size (p) : 0; }
#endif

    void noteAllocation (void* p) noexcept { note (p, &AllocationCount::allocations, &AllocationCount::bytesAllocated, blockSize (p)); }
    void noteDeallocation (void* p) noexcept { note (p, &AllocationCount::deallocations, &AllocationCount::bytesFreed, blockSize (p)); }
} // namespace
} // namespace vorla::testing

using vorla::testing::AllocationCount;
using vorla::testing::note;
using vorla::testing::noteAllocation;
using vorla::testing::noteDeallocation;

extern "C"
{
    void* VORLA_HEAP (malloc) (size_t size)
    {
        void* p = VORLA_REAL_HEAP (malloc) (size);
        noteAllocation (p);
        return p;
    }

    void VORLA_HEAP (free) (void* p)
    {
        noteDeallocation (p);
        VORLA_REAL_HEAP (free) (p);
    }

    void* VORLA_HEAP (calloc) (size_t count, size_t size)
    {
        void* p = VORLA_REAL_HEAP (calloc) (count, size);
        noteAllocation (p);
        return p;
    }

    void* VORLA_HEAP (realloc) (void* p, size_t size)
    {
        noteDeallocation (p);
        void* q = VORLA_REAL_HEAP (realloc) (p, size);
        noteAllocation (q);
        return q;
    }
}

#if defined(_WIN32)
// Aligned blocks, for the operators below. The C runtime's functions for them
// are imported by address, past --wrap: they are counted here. Their bytes are
// not (their size cannot be asked for when they are freed), their calls are.
namespace vorla::testing
{
namespace
{
    void* alignedAllocation (size_t alignment, size_t size) noexcept
    {
        void* p = _aligned_malloc (size, alignment);
        note (p, &AllocationCount::allocations, &AllocationCount::bytesAllocated, 0);
        return p;
    }

    void alignedFree (void* p) noexcept
    {
        note (p, &AllocationCount::deallocations, &AllocationCount::bytesFreed, 0);
        _aligned_free (p);
    }
} // namespace
} // namespace vorla::testing
#else
extern "C" void* __libc_memalign (size_t alignment, size_t size);

namespace vorla::testing
{
namespace
{
    void* alignedAllocation (size_t alignment, size_t size) noexcept
    {
        void* p = __libc_memalign (alignment, size);
        noteAllocation (p);
        return p;
    }

    void alignedFree (void* p) noexcept { std::free (p); }
} // namespace
} // namespace vorla::testing

using vorla::testing::alignedAllocation;

extern "C"
{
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
#endif

namespace vorla::testing
{
namespace
{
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
using vorla::testing::alignedFree;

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
void operator delete (void* p, std::align_val_t) noexcept { alignedFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { alignedFree (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { alignedFree (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { alignedFree (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { alignedFree (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { alignedFree (p); }
#endif
