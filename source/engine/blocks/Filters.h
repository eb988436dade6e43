#pragma once

#include "blocks/Lanes.h"
#include "blocks/Maths.h"
#include "blocks/Numbers.h"
#include "blocks/Samples.h"

#include <cmath>

namespace vorla
{
// One trapezoidal state-variable section. A fresh section passes nothing until
// it is designed.
struct StateVariableFilter
{
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float k = 1.4142135f;
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;

    struct Outputs
    {
        float bp;
        float lp;
    };

    void design (double frequency, double q, double sampleRate) noexcept
    {
        const double nyquistLimit = 0.49 * sampleRate;
        const double f = frequency > nyquistLimit ? nyquistLimit : (frequency < 1.0 ? 1.0 : frequency);
        const double g = maths::tan (pi * f / sampleRate);
        const double damping = 1.0 / q;
        const double c1 = 1.0 / (1.0 + g * (g + damping));
        const double c2 = g * c1;
        k = static_cast<float> (damping);
        a1 = static_cast<float> (c1);
        a2 = static_cast<float> (c2);
        a3 = static_cast<float> (g * c2);
    }

    Outputs tick (float x) noexcept
    {
        const float v3 = x - ic2eq;
        const float bp = a1 * ic1eq + a2 * v3;
        const float lp = ic2eq + a2 * ic1eq + a3 * v3;
        ic1eq = 2.0f * bp - ic1eq;
        ic2eq = 2.0f * lp - ic2eq;
        return { bp, lp };
    }

    float highPass (float x) noexcept
    {
        const auto o = tick (x);
        return x - k * o.bp - o.lp;
    }

    float lowPass (float x) noexcept { return tick (x).lp; }

    void clear() noexcept { ic1eq = ic2eq = 0.0f; }

    void flush() noexcept
    {
        flushTiny (ic1eq);
        flushTiny (ic2eq);
    }
};

// The two q values of a fourth-order Butterworth response as two sections.
inline constexpr double butterworthQ1 = 0.5411961;
inline constexpr double butterworthQ2 = 1.306563;

inline void designButterworth4 (StateVariableFilter (&sections)[2], double frequency, double sampleRate) noexcept
{
    sections[0].design (frequency, butterworthQ1, sampleRate);
    sections[1].design (frequency, butterworthQ2, sampleRate);
}

inline float highPass4 (StateVariableFilter (&sections)[2], float x) noexcept
{
    return sections[1].highPass (sections[0].highPass (x));
}

// Coefficient G = g / (1 + g) of the trapezoidal one-pole at fc.
inline float onePoleCoefficient (double fc, double sampleRate) noexcept
{
    const double g = maths::tan (pi * fc / sampleRate);
    return static_cast<float> (g / (1.0 + g));
}

// Pole of an exponential smoother with the given time constant, run at `rate`
// steps per second.
inline float smoothingCoefficient (double seconds, double rate) noexcept
{
    return static_cast<float> (maths::exp (-1.0 / (seconds * rate)));
}

// One step of the trapezoidal one-pole: returns the low-pass output and advances
// the state; the high-pass output is x minus the result.
inline float onePoleLowPass (float x, float G, float& s) noexcept
{
    const float v = (x - s) * G;
    const float y = s + v;
    s = y + v;
    return y;
}

// A one-pole section held as a value: its coefficient and its state.
struct OnePoleSection
{
    float coefficient = 0.0f;
    float state = 0.0f;

    float lowPass (float x) noexcept { return onePoleLowPass (x, coefficient, state); }
};

// Two one-pole sections, one per lane (0 and 1), each lane exactly as the
// single step, with coefficients and states held in registers: ticks in a row
// keep them there. The pair is four consecutive floats: both coefficients and
// states are read with one load and written with one store. Two pairs that
// hear the same signal fill all four lanes (0 and 1, then 2 and 3).
struct OnePolePair
{
    Float4 g, s;

    [[gnu::always_inline]] explicit OnePolePair (const OnePoleSection (&sections)[2]) noexcept
    {
        static_assert (sizeof (OnePoleSection) == 2 * sizeof (float), "two sections are four floats");
        const Float4 packed = Float4::load (&sections[0].coefficient);
        g = shuffle<0, 2, 0, 2> (packed, packed);
        s = shuffle<1, 3, 1, 3> (packed, packed);
    }

    [[gnu::always_inline]] OnePolePair (const OnePoleSection (&first)[2], const OnePoleSection (&second)[2]) noexcept
    {
        const Float4 firstPacked = Float4::load (&first[0].coefficient);
        const Float4 secondPacked = Float4::load (&second[0].coefficient);
        g = shuffle<0, 2, 0, 2> (firstPacked, secondPacked);
        s = shuffle<1, 3, 1, 3> (firstPacked, secondPacked);
    }

    [[gnu::always_inline]] Float4 lowPass (Float4 x) noexcept
    {
        const Float4 v = (x - s) * g;
        const Float4 y = s + v;
        s = y + v;
        return y;
    }

    [[gnu::always_inline]] void store (OnePoleSection (&sections)[2]) const noexcept
    {
        interleaveLow (g, s).store (&sections[0].coefficient);
    }

    [[gnu::always_inline]] void store (OnePoleSection (&first)[2], OnePoleSection (&second)[2]) const noexcept
    {
        interleaveLow (g, s).store (&first[0].coefficient);
        interleaveHigh (g, s).store (&second[0].coefficient);
    }
};

// One tick of a pair of one-pole sections, from and back to their memory.
inline Float4 onePoleLowPass (OnePoleSection (&sections)[2], Float4 x) noexcept
{
    OnePolePair pair (sections);
    const Float4 y = pair.lowPass (x);
    pair.store (sections);
    return y;
}
} // namespace vorla
