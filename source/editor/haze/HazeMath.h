#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>

// Single-precision arithmetic the haze picture is made of, written so that it is inlined.
namespace vorla::ui::hazemath
{
inline float quintic (float t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); }
inline float smoothstep (float t) { return t * t * (3.0f - 2.0f * t); }
inline float lerp (float a, float b, float t) { return a + (b - a) * t; }

// std::floor without a library call: the same value, zeros and non-finite values included.
inline float floor (float x)
{
    if (! (std::abs (x) < 8388608.0f) || x == 0.0f) // integral already, or not a number
        return x;

    const auto t = (float) (int32_t) x;
    return t > x ? t - 1.0f : t;
}

// std::exp, with the underflow taken early: below -110 every single-precision exp is zero, and
// libm reaches that zero through a slow path.
inline float exp (float x) { return x < -110.0f ? 0.0f : std::exp (x); }

// (int32_t) x as the processor converts it: truncation, and INT32_MIN for what does not fit,
// where the language leaves the cast undefined.
inline int32_t truncate (float x) { return _mm_cvtt_ss2si (_mm_set_ss (x)); }

// A whole number that a cast to int32_t keeps.
inline bool fitsInt32 (float whole) { return whole >= -2147483648.0f && whole < 2147483648.0f; }
} // namespace vorla::ui::hazemath
