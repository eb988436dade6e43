#pragma once

#include <xmmintrin.h>

namespace vorla
{
// 1/sqrt(8): scales the eight-point transforms so that they keep the energy.
inline constexpr float hadamardScale = 0.35355338f;

// Eight-point Walsh-Hadamard transform in natural (Sylvester) order, scaled so
// that it is orthonormal and therefore its own inverse, on channels 0..3 in
// `low` and 4..7 in `high`. Butterflies of span 1 and 2 within each half, then
// span 4 across the halves; each sum and difference is computed exactly as
// x[j] + x[j + h] and x[j] - x[j + h].
inline void hadamard8 (__m128& low, __m128& high) noexcept
{
    const __m128 alternate = _mm_setr_ps (1.0f, -1.0f, 1.0f, -1.0f);
    const __m128 pairwise = _mm_setr_ps (1.0f, 1.0f, -1.0f, -1.0f);

    const auto withinHalf = [&] (__m128 v) noexcept
    {
        v = _mm_add_ps (_mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 2, 0, 0)),
                        _mm_mul_ps (_mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 1, 1)), alternate));
        return _mm_add_ps (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 1, 0)),
                           _mm_mul_ps (_mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 2, 3, 2)), pairwise));
    };

    const __m128 l = withinHalf (low);
    const __m128 h = withinHalf (high);
    const __m128 scale = _mm_set1_ps (hadamardScale);
    low = _mm_mul_ps (_mm_add_ps (l, h), scale);
    high = _mm_mul_ps (_mm_sub_ps (l, h), scale);
}

// The same transform in place on eight floats.
inline void hadamard8 (float (&x)[8]) noexcept
{
    __m128 low = _mm_loadu_ps (x);
    __m128 high = _mm_loadu_ps (x + 4);
    hadamard8 (low, high);
    _mm_storeu_ps (x, low);
    _mm_storeu_ps (x + 4, high);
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
inline __m128 downmix8to2Twice (__m128 aLow, __m128 aHigh, __m128 bLow, __m128 bHigh) noexcept
{
    // Four channels' a and b twice over, {a, a, b, b} each.
    const auto spread = [] (__m128 a, __m128 b, __m128 (&c)[4]) noexcept
    {
        const __m128 low = _mm_unpacklo_ps (a, b);
        const __m128 high = _mm_unpackhi_ps (a, b);
        c[0] = _mm_shuffle_ps (low, low, _MM_SHUFFLE (1, 1, 0, 0));
        c[1] = _mm_shuffle_ps (low, low, _MM_SHUFFLE (3, 3, 2, 2));
        c[2] = _mm_shuffle_ps (high, high, _MM_SHUFFLE (1, 1, 0, 0));
        c[3] = _mm_shuffle_ps (high, high, _MM_SHUFFLE (3, 3, 2, 2));
    };
    __m128 first[4], second[4];
    spread (aLow, bLow, first);
    spread (aHigh, bHigh, second);

    // The signs of channels 0..3 in rows 1 and 2; channels 4..7 repeat them.
    const __m128 minus = _mm_set1_ps (-0.0f);
    const __m128 signs[4] { _mm_setzero_ps(), _mm_unpacklo_ps (minus, _mm_setzero_ps()),
                            _mm_unpacklo_ps (_mm_setzero_ps(), minus), minus };
    __m128 sum = first[0];
    for (int k = 1; k < 4; ++k)
        sum = _mm_add_ps (sum, _mm_xor_ps (first[k], signs[k]));
    for (int k = 0; k < 4; ++k)
        sum = _mm_add_ps (sum, _mm_xor_ps (second[k], signs[k]));
    return _mm_mul_ps (sum, _mm_set1_ps (hadamardScale));
}
} // namespace vorla
