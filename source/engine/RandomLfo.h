/*
 * Holds four consecutive random values from a seeded Xorshift32 stream plus a phase: advance adds
 * increment and, each time the phase reaches 1, shifts the points down and draws a new last one;
 * value weights the four points by cubic weights of the phase. reseed replays the stream from
 * seed, and initialise also sets seed to 1 and increment to 0.
 */
#pragma once

#include "DelayLine.h"
#include "RepeatedSum.h"
#include "Xorshift32.h"

namespace vorla
{
// Slow random wander: a Catmull-Rom curve through a stream of random points,
// `increment` points per advance step.
struct RandomLfo
{
    uint32_t seed = 1;
    uint32_t state = 1;
    float points[4] {};
    double phase = 0.0;
    double increment = 0.0;

    // With increment 0 the value stays where drawAll left it until a rate is set.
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
        state = seed;
        drawAll();
    }

    void advance() noexcept
    {
        phase += increment;
        // A loop, not an if, so an increment above 1 draws several points in one step: 2.5 shifts
        // in two or three.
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
        Xorshift32 g { state };
        const float v = g.nextSigned();
        state = g.state;
        return v;
    }

    void drawAll() noexcept
    {
        for (auto& p : points)
            p = draw();
        phase = 0.0;
    }
};
} // namespace vorla
