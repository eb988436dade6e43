#pragma once

#include <cstdint>

namespace vorla
{
// Four-character seed constant, top byte first.
constexpr uint32_t fourCharSeed (const char (&code)[5]) noexcept
{
    return (static_cast<uint32_t> (static_cast<unsigned char> (code[0])) << 24)
         | (static_cast<uint32_t> (static_cast<unsigned char> (code[1])) << 16)
         | (static_cast<uint32_t> (static_cast<unsigned char> (code[2])) << 8)
         | static_cast<uint32_t> (static_cast<unsigned char> (code[3]));
}

// A zero state would stay zero for ever; owners seed with this instead.
inline constexpr uint32_t nonZeroSeed = 0x9E3779B9u;

constexpr uint32_t usableSeed (uint32_t seed) noexcept { return seed == 0 ? nonZeroSeed : seed; }

struct Xorshift32
{
    uint32_t state = nonZeroSeed;

    uint32_t next() noexcept
    {
        uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }

    // [-1, 1)
    float nextSigned() noexcept { return static_cast<float> (next() >> 8) * 1.1920929e-7f - 1.0f; }

    // [0, 1)
    double nextUnit() noexcept { return static_cast<double> (next() >> 8) * (1.0 / 16777216.0); }
};
} // namespace vorla
