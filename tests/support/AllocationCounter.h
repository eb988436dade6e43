#pragma once

#include <cstddef>
#include <cstdint>

namespace vorla::testing
{
// Counts what the heap sees on the calling thread while a ScopedAllocationCount
// is alive. The executable that compiles AllocationCounter.cpp replaces the
// global operator new/delete and the malloc family, so every way into the heap
// is seen: JUCE's and the standard library's as much as our own.
// Sanitizer builds keep their runtime's heap functions and count nothing:
// ScopedAllocationCount::available() tells a test to skip.
struct AllocationCount
{
    int64_t allocations = 0;   // malloc, calloc, realloc, aligned forms, operator new
    int64_t deallocations = 0; // free, realloc of a block, operator delete
    int64_t bytesAllocated = 0;
    int64_t bytesFreed = 0;

    int64_t calls() const noexcept { return allocations + deallocations; }
    int64_t liveBytes() const noexcept { return bytesAllocated - bytesFreed; }
};

class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount();

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;

    // False in sanitizer builds, whose runtime owns the heap functions.
    static bool available() noexcept;

    // What the heap saw on this thread since construction.
    AllocationCount count() const noexcept;

private:
    AllocationCount* previous;
    AllocationCount counted;
};
} // namespace vorla::testing
