#pragma once

#include "blocks/Lanes.h"

namespace vorla
{
// Sets flush-to-zero and denormals-are-zero in the vector unit's control word
// for the lifetime of the object and puts back whatever setting it found.
class ScopedFlushToZero
{
public:
    static constexpr unsigned int flushBits = 0x8040u;

    ScopedFlushToZero() noexcept : saved (controlWord()) { setControlWord (saved | flushBits); }
    ~ScopedFlushToZero() { setControlWord (saved); }

    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;

private:
    unsigned int saved;
};
} // namespace vorla
