/*
 * Seed helpers and a 32-bit xorshift generator feed RandomLfo, which holds four random points and
 * a phase. advance moves the phase and, on each wrap, shifts the points down and draws a fresh one
 * into the last slot. value blends the four points with cubic weights taken from the phase. The
 * constructor runs initialise, and reseed restarts the same sequence.
 */
#pragma once

#include "blocks/DelayLine.h"
#include "blocks/Numbers.h"

#include <cstdint>

namespace vorla
{
// Four-character seed constant, top byte first.
constexpr uint32_t fourCharSeed (const char (&code)[5]) noexcept
{
    // Each character goes through unsigned char first, so a byte above 0x7F is not sign-extended
    // across the higher bits.
    return (static_cast<uint32_t> (static_cast<unsigned char> (code[0])) << 24)
         | (static_cast<uint32_t> (static_cast<unsigned char> (code[1])) << 16)
         | (static_cast<uint32_t> (static_cast<unsigned char> (code[2])) << 8)
         | static_cast<uint32_t> (static_cast<unsigned char> (code[3]));
}

// A zero state would stay zero for ever; owners seed with this instead.
inline constexpr uint32_t nonZeroSeed = 0x9E3779B9u;

// Xorshift32 would only ever return zero from a zero state, so a zero seed is swapped for
// nonZeroSeed.
constexpr uint32_t usableSeed (uint32_t seed) noexcept { return seed == 0 ? nonZeroSeed : seed; }

struct Xorshift32
{
    uint32_t state = nonZeroSeed;

    uint32_t next() noexcept
    {
        uint32_t x = state;
        // The shifts 13, 17 and 5 form an invertible step, so a nonzero state never maps to zero.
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

// Slow random wander: a Catmull-Rom curve through a stream of random points,
// `increment` points per advance step.
struct RandomLfo
{
    // seed is what reseed restarts from. state is the generator's running value, copied into and
    // out of a Xorshift32 on each draw.
    uint32_t seed = 1;
    uint32_t state = 1;
    float points[4] {};
    double phase = 0.0;
    double increment = 0.0;

    RandomLfo() noexcept { initialise(); }

    void initialise() noexcept
    {
        increment = 0.0;
        seed = 1;
        state = 1;
        drawAll();
    }

    void reseed() noexcept
    {
        // Restarting from seed repeats the same points, with the phase back at 0.
        state = seed;
        drawAll();
    }

    void advance() noexcept
    {
        phase += increment;
        // This is a loop rather than an if, so an increment above 1 shifts in several points in
        // one step.
        while (phase >= 1.0)
        {
            phase -= 1.0;
            points[0] = points[1];
            points[1] = points[2];
            points[2] = points[3];
            points[3] = draw();
        }
    }

    // advance n times: the steps between two draws in runs.
    void advanceBy (int32_t n) noexcept
    {
        while (n > 0)
        {
            if (n > 1)
                n -= addWhileBelow (phase, increment, 1.0, n);
            if (n > 0)
            {
                advance();
                --n;
            }
        }
    }

    float value() const noexcept
    {
        const CubicWeights w (static_cast<float> (phase));
        return w.c0 * points[0] + w.c1 * points[1] + w.c2 * points[2] + w.c3 * points[3];
    }

private:
    float draw() noexcept
    {
        // Each draw consumes one generator step, so drawAll takes four steps and each wrap takes
        // one.
        Xorshift32 g { state };
        const float v = g.nextSigned();
        state = g.state;
        return v;
    }

    void drawAll() noexcept
    {
        for (auto& p : points)
            p = draw();
        // The phase restarts at 0, so value starts from the new points.
        phase = 0.0;
    }
};
} // namespace vorla
