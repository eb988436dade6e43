#pragma once

#include "Lanes.h"
#include "MathConstants.h"

#include <cmath>

namespace vorla
{
// Coefficient G = g / (1 + g) of the trapezoidal one-pole at fc.
inline float onePoleCoefficient (double fc, double sampleRate) noexcept
{
    const double g = std::tan (pi * fc / sampleRate);
    return static_cast<float> (g / (1.0 + g));
}

// Pole of an exponential smoother with the given time constant, run at `rate`
// steps per second.
inline float smoothingCoefficient (double seconds, double rate) noexcept
{
    return static_cast<float> (std::exp (-1.0 / (seconds * rate)));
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

// onePoleLowPass of two sections at once, one per lane (0 and 1), each lane
// exactly as the single step. The pair is four consecutive floats: both
// coefficients and states are read with one load and written with one store.
inline Float4 onePoleLowPass (OnePoleSection (&sections)[2], Float4 x) noexcept
{
    static_assert (sizeof (OnePoleSection) == 2 * sizeof (float), "two sections are four floats");
    float* const data = &sections[0].coefficient;
    const Float4 packed = Float4::load (data);
    const Float4 g = shuffle<0, 2, 0, 2> (packed, packed);
    const Float4 s = shuffle<1, 3, 1, 3> (packed, packed);
    const Float4 v = (x - s) * g;
    const Float4 y = s + v;
    interleaveLow (g, y + v).store (data);
    return y;
}
} // namespace vorla
