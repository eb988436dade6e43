#pragma once

#include "blocks/Lanes.h"

namespace vorla
{
// 1/sqrt(8): scales the eight-point transforms so that they keep the energy.
inline constexpr float hadamardScale = 0.35355338f;

// Eight-point Walsh-Hadamard transform in natural (Sylvester) order, scaled so
// that it is orthonormal and therefore its own inverse, on channels 0..3 in
// `low` and 4..7 in `high`. Butterflies of span 1 and 2 within each half, then
// span 4 across the halves; each sum and difference is computed exactly as
// x[j] + x[j + h] and x[j] - x[j + h].
inline void hadamard8 (Float4& low, Float4& high) noexcept
{
    const Float4 alternate = Float4::of (1.0f, -1.0f, 1.0f, -1.0f);
    const Float4 pairwise = Float4::of (1.0f, 1.0f, -1.0f, -1.0f);

    const auto withinHalf = [&] (Float4 v) noexcept
    {
        v = shuffle<0, 0, 2, 2> (v, v) + shuffle<1, 1, 3, 3> (v, v) * alternate;
        return shuffle<0, 1, 0, 1> (v, v) + shuffle<2, 3, 2, 3> (v, v) * pairwise;
    };

    const Float4 l = withinHalf (low);
    const Float4 h = withinHalf (high);
    const Float4 scale = Float4::fill (hadamardScale);
    low = (l + h) * scale;
    high = (l - h) * scale;
}

// The same transform in place on eight floats.
inline void hadamard8 (float (&x)[8]) noexcept
{
    Float4 low = Float4::load (x);
    Float4 high = Float4::load (x + 4);
    hadamard8 (low, high);
    low.store (x);
    high.store (x + 4);
}

// Rows 1 and 2 of the scaled transform: two decorrelated stereo outputs of eight
// channels. A signal common to all eight channels cancels on both sides.
inline void downmix8to2 (const float (&in)[8], float* left, float* right) noexcept
{
    *left = hadamardScale * (in[0] - in[1] + in[2] - in[3] + in[4] - in[5] + in[6] - in[7]);
    *right = hadamardScale * (in[0] + in[1] - in[2] - in[3] + in[4] + in[5] - in[6] - in[7]);
}

// downmix8to2 of the channels a (0..3 in aLow, 4..7 in aHigh) and b at once:
// {a left, a right, b left, b right}. Each sum runs in the same order, a
// difference as the sum with the negated term, which IEEE arithmetic makes the same.
inline Float4 downmix8to2Twice (Float4 aLow, Float4 aHigh, Float4 bLow, Float4 bHigh) noexcept
{
    // Four channels' a and b twice over, {a, a, b, b} each.
    const auto spread = [] (Float4 a, Float4 b, Float4 (&c)[4]) noexcept
    {
        const Float4 low = interleaveLow (a, b);
        const Float4 high = interleaveHigh (a, b);
        c[0] = shuffle<0, 0, 1, 1> (low, low);
        c[1] = shuffle<2, 2, 3, 3> (low, low);
        c[2] = shuffle<0, 0, 1, 1> (high, high);
        c[3] = shuffle<2, 2, 3, 3> (high, high);
    };
    Float4 first[4], second[4];
    spread (aLow, bLow, first);
    spread (aHigh, bHigh, second);

    // The signs of channels 0..3 in rows 1 and 2; channels 4..7 repeat them.
    const Float4 signs[4] { Float4::fill (0.0f), Float4::of (-0.0f, 0.0f, -0.0f, 0.0f), Float4::of (0.0f, -0.0f, 0.0f, -0.0f),
                            Float4::fill (-0.0f) };
    Float4 sum = first[0];
    for (int k = 1; k < 4; ++k)
        sum = sum + flipSigns (first[k], signs[k]);
    for (int k = 0; k < 4; ++k)
        sum = sum + flipSigns (second[k], signs[k]);
    return sum * Float4::fill (hadamardScale);
}
} // namespace vorla
