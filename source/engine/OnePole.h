#pragma once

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
} // namespace vorla
