/*
 * A trapezoidal state-variable filter section. design turns a frequency, a q and a sample rate
 * into three coefficients and the damping k. tick advances the two integrator states and returns
 * the band-pass and low-pass outputs, and highPass derives its output from those two.
 * designButterworth4 and highPass4 cascade two sections with the Butterworth q values into a
 * fourth-order high-pass. clear zeroes the states, and flush passes them through flushTiny.
 */
#pragma once

#include "MathConstants.h"
#include "SampleSafety.h"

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
        // Frequencies are clamped to between 1 Hz and 0.49 of the sample rate, so the tan below
        // stays finite. For example, 30 kHz at 48 kHz becomes 23520 Hz.
        const double f = frequency > nyquistLimit ? nyquistLimit : (frequency < 1.0 ? 1.0 : frequency);
        const double g = std::tan (pi * f / sampleRate);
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
        // Trapezoidal update: each integrator's state becomes twice its new output minus its old
        // state.
        ic1eq = 2.0f * bp - ic1eq;
        ic2eq = 2.0f * lp - ic2eq;
        return { bp, lp };
    }

    float highPass (float x) noexcept
    {
        const auto o = tick (x);
        // Uses the identity x = hp + k·bp + lp of the state-variable form.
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
    // Section 0 runs first and section 1 runs on its output.
    return sections[1].highPass (sections[0].highPass (x));
}
} // namespace vorla
