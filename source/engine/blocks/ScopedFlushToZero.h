#pragma once

#include <xmmintrin.h>

namespace vorla
{
// Sets flush-to-zero and denormals-are-zero in the SSE control register for the
// lifetime of the object and puts back whatever setting it found.
class ScopedFlushToZero
{
public:
    static constexpr unsigned int flushBits = 0x8040u;

    ScopedFlushToZero() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | flushBits); }
    ~ScopedFlushToZero() { _mm_setcsr (saved); }

    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;

private:
    unsigned int saved;
};
} // namespace vorla
